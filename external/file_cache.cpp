// Cached file reader: a uthash table of parked files keyed by file name.
#include "file_cache.h"
#include "file_cache_test_hooks.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "process_fork.h"
#include "runtime_messages.h"
#include "stream_copy.h"

namespace {

void* DefaultAlloc(size_t size) { return malloc(size); }

FileCacheAllocFn g_alloc = DefaultAlloc;
int g_tableOutOfMemory = 0;  // set by uthash when the table could not grow; under the lock

void* CacheAlloc(size_t size) noexcept { return g_alloc(size); }

}  // namespace

// The table must survive a failed allocation: the default hook would end the process.
#define HASH_NONFATAL_OOM 1
#define uthash_malloc(size) CacheAlloc(size)
#define uthash_free(ptr, size) free(ptr)
#define uthash_nonfatal_oom(element) (g_tableOutOfMemory = 1)
#include <uthash.h>

namespace {

// What the name referred to when its file was parked.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  off_t size;
  struct timespec modified;
};

struct FileCacheEntry {
  char* fileName;  // the key, owned by the entry
  FILE* fp;        // NULL while a reader holds the file
  int line;
  FileIdentity identity;
  UT_hash_handle hh;
};

FileCacheEntry* fileCache = nullptr;
void Lock() noexcept { LockProcess(kFileCacheLock); }
void Unlock() noexcept { UnlockProcess(kFileCacheLock); }

FileCacheEntry* Find(const char* fileName) noexcept {
  FileCacheEntry* entry = nullptr;
  HASH_FIND(hh, fileCache, fileName, static_cast<unsigned>(strlen(fileName)), entry);
  return entry;
}

// A regular file is the same while its size and time are. A pipe's size and time change as
// its writer writes, and opening it anew cannot give back what was read (its writer may be
// gone): a pipe is the same while the name refers to it.
FileIdentity IdentityOf(const struct stat& status) noexcept {
  if (!S_ISREG(status.st_mode)) return {status.st_dev, status.st_ino, 0, {0, 0}};
  return {status.st_dev, status.st_ino, status.st_size, status.st_mtim};
}

bool SameIdentity(const FileIdentity& a, const FileIdentity& b) noexcept {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

// Whether fileName still names the file that was parked with identity.
bool StillTheSameFile(const char* fileName, const FileIdentity& identity) noexcept {
  struct stat status;
  return stat(fileName, &status) == 0 && SameIdentity(IdentityOf(status), identity);
}

// Takes the parked file of fileName out of the cache; the entry stays.
FILE* TakeParked(const char* fileName, int* parkedLine, FileIdentity* identity) noexcept {
  FILE* fp = nullptr;
  Lock();
  FileCacheEntry* entry = Find(fileName);
  if (entry && entry->fp) {
    fp = entry->fp;
    *parkedLine = entry->line;
    *identity = entry->identity;
    entry->fp = nullptr;
  }
  Unlock();
  return fp;
}

// Skips line lines (all of them when line is negative), stopping at the end of the file.
// Returns 0, or the number of a line of an unsized stream that is longer than the limit
// (where the skipping stopped).
int SkipLines(FILE* fp, int line) noexcept {
  const bool unsized = line != 0 && IsUnsizedStream(fp);
  int64_t length = 0;
  // Skipping to the end may pass more lines than an int counts; the number of a long line
  // stops at INT_MAX.
  for (int64_t skipped = 0; line < 0 || skipped < line; ++skipped) {
    int c;
    while ((c = getc(fp)) != EOF && c != '\n') {
      if (unsized && !LineWithinLimit(&length, c))
        return static_cast<int>(std::min<int64_t>(skipped + 1, INT_MAX));
    }
    if (c == EOF) return 0;
    length = 0;
  }
  return 0;
}

// Why the file that status describes is no text file, known before a byte is read; NULL when
// it may be one. A character device (a terminal, /dev/zero, /dev/urandom, /dev/null) gives
// bytes that need not end nor form lines, so counting them or skipping to a far line could
// go on for ever. A pipe stays readable: its writer ends it.
const char* WhyNoTextFile(const struct stat& status) noexcept {
  return S_ISCHR(status.st_mode) ? "a character device: no text file" : nullptr;
}

[[noreturn]] void RaiseOpenError(const char* fileName, int error) noexcept {
  ModelicaFormatError("Not possible to open file \"%s\" for reading:\n%s\n",
                      fileName ? fileName : "", strerror(error));
}

// Opens fileName for reading lines, or raises why it cannot be read: the open error, a
// directory, or what makes it no text file (before anything is read). A refused name keeps
// no entry.
FILE* OpenTextFile(const char* fileName) noexcept {
  FILE* fp = fopen(fileName, "r");
  int error = fp ? 0 : errno;
  struct stat status;
  const bool known = fp && fstat(fileno(fp), &status) == 0;
  if (known && S_ISDIR(status.st_mode)) error = EISDIR;
  const char* noText = known ? WhyNoTextFile(status) : nullptr;
  if (error == 0 && !noText) return fp;
  if (fp) fclose(fp);
  CloseCachedFile(fileName);
  if (noText) ModelicaFormatError("Error when reading file\n\"%s\":\n%s\n", fileName, noText);
  RaiseOpenError(fileName, error);
}

void FreeEntry(FileCacheEntry* entry) noexcept {
  if (entry->fp) fclose(entry->fp);
  free(entry->fileName);
  free(entry);
}

// Closes every parked file when the library is unloaded, so a host that loads and unloads
// the library repeatedly keeps no open files.
__attribute__((destructor)) void FileCacheAtUnload() { FileCacheClear(); }

}  // namespace

extern "C" {

FILE* OpenCachedFile(const char* fileName, int line) noexcept {
  if (!fileName) RaiseOpenError(fileName, EFAULT);
  int parkedLine = 0;
  FileIdentity identity;
  FILE* fp = TakeParked(fileName, &parkedLine, &identity);
  int skip = line;
  if (fp) {
    if (!StillTheSameFile(fileName, identity)) {
      fclose(fp);
      fp = nullptr;
    } else if (line != 0 && line >= parkedLine) {
      skip = line - parkedLine;
    } else if (fseek(fp, 0, SEEK_SET) != 0) {
      fclose(fp);
      fp = nullptr;
    }
  }
  if (!fp) fp = OpenTextFile(fileName);
  const int longLine = SkipLines(fp, skip);
  if (longLine != 0) {
    fclose(fp);
    CloseCachedFile(fileName);
    ModelicaFormatError("Error when reading line %i from file\n\"%s\":\n%s",
                        line - skip + longLine, fileName, kLongLineText);
  }
  return fp;
}

void CacheFileForReading(FILE* fp, const char* fileName, int line) noexcept {
  if (!fileName || !fp) {
    if (fp) fclose(fp);
    return;
  }
  struct stat status;
  if (fstat(fileno(fp), &status) != 0) {
    fclose(fp);
    return;
  }
  FileIdentity identity = IdentityOf(status);
  FILE* dropped = nullptr;  // a replaced file, or fp when the cache cannot take it
  bool tableOutOfMemory = false;
  Lock();
  FileCacheEntry* entry = Find(fileName);
  if (entry) {
    dropped = entry->fp;
  } else {
    size_t length = strlen(fileName);
    entry = static_cast<FileCacheEntry*>(CacheAlloc(sizeof *entry));
    char* copy = static_cast<char*>(CacheAlloc(length + 1));
    if (entry && copy) {
      memset(entry, 0, sizeof *entry);
      memcpy(copy, fileName, length + 1);
      entry->fileName = copy;
      g_tableOutOfMemory = 0;
      HASH_ADD_KEYPTR(hh, fileCache, entry->fileName, static_cast<unsigned>(length), entry);
      tableOutOfMemory = g_tableOutOfMemory != 0;
    }
    if (!entry || !copy || tableOutOfMemory) {
      free(copy);
      free(entry);
      entry = nullptr;
      dropped = fp;
    }
  }
  if (entry) {
    entry->fp = fp;
    entry->line = line;
    entry->identity = identity;
  }
  Unlock();
  if (dropped) fclose(dropped);
  if (tableOutOfMemory) ModelicaFormatMessage("Error: %s\n", "out of memory");
}

void CloseCachedFile(const char* fileName) noexcept {
  if (!fileName) return;
  Lock();
  FileCacheEntry* entry = Find(fileName);
  if (entry) HASH_DEL(fileCache, entry);
  Unlock();
  if (entry) FreeEntry(entry);
}

void FileCacheClear(void) noexcept {
  FileCacheEntry* chain = nullptr;  // removed entries, freed after the lock is released
  FileCacheEntry* entry;
  FileCacheEntry* next;
  Lock();
  HASH_ITER(hh, fileCache, entry, next) {
    HASH_DEL(fileCache, entry);
    entry->hh.next = chain;
    chain = entry;
  }
  Unlock();
  for (; chain; chain = next) {
    next = static_cast<FileCacheEntry*>(chain->hh.next);
    FreeEntry(chain);
  }
}

int FileCacheLookup(const char* fileName, int* line) noexcept {
  if (!fileName) return -1;
  Lock();
  FileCacheEntry* entry = Find(fileName);
  int state = !entry ? -1 : entry->fp ? 1 : 0;
  if (entry && line) *line = entry->line;
  Unlock();
  return state;
}

FileCacheAllocFn FileCacheSetAllocator(FileCacheAllocFn alloc) noexcept {
  Lock();
  FileCacheAllocFn previous = g_alloc;
  g_alloc = alloc ? alloc : DefaultAlloc;
  Unlock();
  return previous;
}

}  // extern "C"
