// Writing the runtime's arrays into matrix files.
//
// Arrays are row-major and the file column-major, so the writer gets the data of a copy
// with all dimensions reversed, taken from the pools between PushMark and PopMark. Files are
// binary, stored column by column, without a class matrix.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "amat.h"
#include "array_logic.h"
#include "array_shape.h"
#include "buffer_pools.h"
#include "c_locale.h"
#include "file_lock.h"
#include "matrix_file_access.h"
#include "matrix_file_access_support.h"
#include "runtime_messages.h"

using namespace matrix_file_access;

namespace {

constexpr int kBinary = 1;
constexpr int kUnknownTypeCode = 100;  // a type code that cannot be written
constexpr int kOutOfPools = 101;       // the copy would not fit the pools (reported by them)

// An absent or empty path would make the writer use (and close) standard output.
bool NamedFile(const char* fileName) noexcept { return fileName && *fileName; }

int OpenOutput(const char* fileName, AmatPutFile* file) noexcept {
  *file = AmatPutFile{};
  if (!NamedFile(fileName)) return amatError;
  return amatPutOpen(fileName, kBinary, binNormal, "", "", "", file);
}

AmatMatrix Matrix(const char* name, int nrow, int ncol, int type, void* data) noexcept {
  AmatMatrix m{};
  m.name = const_cast<char*>(name);  // the writer only reads it
  m.nrow = nrow;
  m.ncol = ncol;
  m.type = type;
  m.data = data;
  return m;
}

// ---- Appending: the file's other matrices, held on the heap while the file is rewritten.

struct HeldMatrices {
  AmatMatrix* items;
  int count;
  int capacity;
  // Matrices from this index on are written in the file's layout: a file that opens with a
  // class matrix whose storage row is "binTrans" keeps its transposed layout.
  int transposedFrom;
};

void FreeHeld(HeldMatrices& held) noexcept {
  for (int i = 0; i < held.count; ++i) amatFreeMatrix(&held.items[i]);
  free(held.items);
  held = HeldMatrices{};
}

bool Hold(HeldMatrices& held, AmatMatrix* m) noexcept {
  if (!RoomForOne(held.items, held.count, held.capacity)) return false;
  held.items[held.count++] = *m;
  amatInitMatrix(m);
  return true;
}

// Whether m is a class matrix whose storage row (the fourth) says "binTrans". Rows are read
// with their trailing blanks, which the class check of the reader does not count either.
bool SaysTransposed(const AmatMatrix& m) noexcept {
  if (m.type != charMatrix || m.nrow < 4 || !m.data || !m.name) return false;
  if (strcmp(m.name, "Aclass") != 0 && strcmp(m.name, "class") != 0) return false;
  const char* row = static_cast<char* const*>(m.data)[3];
  if (!row) return false;
  size_t length = strlen(row);
  while (length > 0 && CLocale_isspace(static_cast<unsigned char>(row[length - 1]))) --length;
  return length == 8 && strncmp(row, "binTrans", 8) == 0;
}

// Reads every matrix of fileName except those named skip. A file that is not there (or is
// empty, or is no regular file) holds nothing; one that cannot be read to its end as a
// matrix file is refused (false), since rewriting it would lose what could not be read.
// Character rows keep their trailing blanks, so they are written back as they were.
bool ReadOthers(const char* fileName, const char* skip, HeldMatrices& held) noexcept {
  held.transposedFrom = INT_MAX;
  AmatGetFile file{};
  if (amatGetOpen(fileName, "NoClass", "0.0", &file) != 0) {
    struct stat st;
    return !(stat(fileName, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0);
  }
  AmatMatrix m{};
  bool ok = true;
  for (bool first = true;; first = false) {
    const int ret = amatGetMatrix(&file, &m, 0, nullptr, 0);
    if (ret != 0) {
      ok = ret == amatEndOfFile;
      break;
    }
    // The class matrix itself is stored as is; what follows it in its layout.
    const bool transposed = first && SaysTransposed(m);
    if (transposed) file.binTrans = 1;
    if (strcmp(m.name, skip) == 0) {
      amatFreeMatrix(&m);
    } else if (!Hold(held, &m)) {
      amatFreeMatrix(&m);
      ok = false;
      break;
    } else if (transposed) {
      held.transposedFrom = held.count;
    }
  }
  amatGetClose(&file);
  return ok;
}

// ---- Rewriting: a file that exists is replaced whole, and a file that does not is created
// whole. The new contents go to a temporary file beside it, which takes the file's name only
// once it is complete, on the disk and closed; a failed write (a full disk) removes the
// temporary file and leaves the old one. Readers see the old file (or none) or the new one,
// never a part of it. Where no temporary file can be made beside it (a folder without write
// permission), an existing file is rewritten in place instead.

constexpr char kTemporarySuffix[] = ".tmpXXXXXX";
constexpr size_t kTemporaryStemMax = 200;  // keeps the temporary name under NAME_MAX

// A new name in target's folder: target's own name (cut short when long) and the suffix.
char* TemporaryName(const char* target) noexcept {
  const char* base = strrchr(target, '/');
  base = base ? base + 1 : target;
  const size_t folder = static_cast<size_t>(base - target);
  size_t stem = strlen(base);
  if (stem > kTemporaryStemMax) stem = kTemporaryStemMax;
  char* name = static_cast<char*>(malloc(folder + stem + sizeof kTemporarySuffix));
  if (!name) return nullptr;
  memcpy(name, target, folder + stem);
  memcpy(name + folder + stem, kTemporarySuffix, sizeof kTemporarySuffix);
  return name;
}

// Fills x with count letters and digits that differ from call to call and from process to
// process.
void FillUnique(char* x, size_t count) noexcept {
  static std::atomic<uint64_t> calls{0};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t v = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
               (static_cast<uint64_t>(getpid()) << 40) ^ (calls.fetch_add(1) * 0x9E3779B97F4A7C15u);
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (size_t i = 0; i < count; ++i) {
    x[i] = kLetters[v % (sizeof kLetters - 1)];
    v /= sizeof kLetters - 1;
  }
}

// Creates a new file beside target under a name of its own, with the permissions any new
// file gets there (0666 less the umask, or the folder's default ACL). Returns its descriptor
// and its name in *temporary (the caller frees it), or -1 and NULL.
int CreateTemporary(const char* target, char** temporary) noexcept {
  constexpr size_t kUnique = sizeof kTemporarySuffix - sizeof ".tmp";
  constexpr int kAttempts = 100;
  char* name = TemporaryName(target);
  int fd = -1;
  for (int attempt = 0; name && fd < 0 && attempt < kAttempts; ++attempt) {
    FillUnique(name + strlen(name) - kUnique, kUnique);
    fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    free(name);
    name = nullptr;
  }
  *temporary = name;
  return fd;
}

// Gives the complete file temporary the name target, unless a file has that name already.
// Returns 0, EEXIST, or the errno of another failure.
int NameNewFile(const char* temporary, const char* target) noexcept {
  if (renameat2(AT_FDCWD, temporary, AT_FDCWD, target, RENAME_NOREPLACE) == 0) return 0;
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
    // A file system without the exclusive rename: a second link, which fails on a name
    // that is taken, and the temporary name goes.
    if (link(temporary, target) == 0) {
      unlink(temporary);
      return 0;
    }
  }
  return errno != 0 ? errno : EIO;
}

// Leaves the writer's open or close message for fileName in amatErrorMessage.
void LeaveMessage(const char* fileName, int savedErrno, bool opening) noexcept {
  const char* reason = strerror(savedErrno != 0 ? savedErrno : EIO);
  if (opening) {
    CLocale_snprintf(amatErrorMessage, amatErrorMessageSize,
                     "Error opening file \"%.400s\": %.400s\n", fileName, reason);
  } else {
    CLocale_snprintf(amatErrorMessage, amatErrorMessageSize,
                     "Error when closing file \"%.400s\":\n%.400s\n", fileName, reason);
  }
}

// Puts the contents on the disk before they replace the old file, so that a crash cannot
// leave the new name on an empty file.
bool Sync(AmatPutFile* file) noexcept {
  errno = 0;
  if (fflush(file->fp) == 0 && fsync(fileno(file->fp)) == 0) return true;
  LeaveMessage(file->name, errno, false);
  return false;
}

// Writes the held matrices, then m, and closes the file; true when all of it was written.
// A failed write keeps its own message rather than the close's.
bool PutAllAndClose(AmatPutFile* file, const HeldMatrices& held, const AmatMatrix& m,
                    bool sync) noexcept {
  bool ok = true;
  for (int i = 0; i < held.count && ok; ++i) {
    if (i == held.transposedFrom) file->bstruct = binTrans;
    ok = amatPutMatrix(file, held.items[i]) == 0;
  }
  if (held.count >= held.transposedFrom) file->bstruct = binTrans;
  if (ok) ok = amatPutMatrix(file, m) == 0;
  if (ok && sync) ok = Sync(file);
  if (ok) return amatPutClose(file) == 0;
  amatPutCloseAfterFailure(file);
  return false;
}

// Writes fileName from its start: a file that is not there (or is a device) has nothing to
// lose, and an existing file is rewritten in place when it cannot be replaced.
int WriteDirectly(const char* fileName, const HeldMatrices& held, const AmatMatrix& m) noexcept {
  AmatPutFile file;
  if (OpenOutput(fileName, &file) != 0) return 0;
  return PutAllAndClose(&file, held, m, false) ? 1 : 0;
}

// Writes the held matrices and m into the new file temporary, puts them on the disk and
// closes it; true when all of it was written. Messages name fileName, not the temporary
// file.
bool WriteNewFile(const char* fileName, const char* temporary, const HeldMatrices& held,
                  const AmatMatrix& m) noexcept {
  AmatPutFile file;
  if (OpenOutput(temporary, &file) != 0) {
    LeaveMessage(fileName, errno, true);
    return false;
  }
  if (char* name = strdup(fileName)) {
    free(file.name);
    file.name = name;
  }
  return PutAllAndClose(&file, held, m, true);
}

// Replaces the regular file fileName (described by old). A link is followed: the file it
// points to is replaced, the link stays.
int Replace(const char* fileName, const struct stat& old, const HeldMatrices& held,
            const AmatMatrix& m) noexcept {
  char* target = realpath(fileName, nullptr);
  if (!target) {
    LeaveMessage(fileName, errno, true);
    return 0;
  }
  // A file the caller may not write is not replaced through its folder either: it is
  // refused as a plain write of it is.
  if (faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0) {
    LeaveMessage(fileName, errno, true);
    free(target);
    return 0;
  }
  char* temporary = nullptr;
  const int fd = CreateTemporary(target, &temporary);
  if (fd < 0) {
    const int written = WriteDirectly(target, held, m);
    free(target);
    return written;
  }
  // The new file keeps the old one's permissions and, where allowed, its owner; the write
  // goes on without them when the system refuses.
  if (fchmod(fd, old.st_mode & 07777) != 0) errno = 0;
  if (fchown(fd, old.st_uid, old.st_gid) != 0) errno = 0;
  close(fd);
  bool ok = WriteNewFile(fileName, temporary, held, m);
  if (ok && rename(temporary, target) != 0) {
    LeaveMessage(fileName, errno, false);
    ok = false;
  }
  if (!ok) unlink(temporary);
  free(temporary);
  free(target);
  return ok ? 1 : 0;
}

// What CreateWith answers when another writer made the file first.
constexpr int kMadeByAnother = -1;

// Creates the missing file fileName holding m alone: 1 when written, 0 when not, or
// kMadeByAnother when a file took the name meanwhile (m is then not written).
int CreateWith(const char* fileName, const AmatMatrix& m) noexcept {
  const HeldMatrices none{nullptr, 0, 0, INT_MAX};
  char* temporary = nullptr;
  const int fd = CreateTemporary(fileName, &temporary);
  if (fd < 0) return WriteDirectly(fileName, none, m);  // fails as a plain write does
  close(fd);
  int written = 0;
  if (WriteNewFile(fileName, temporary, none, m)) {
    const int named = NameNewFile(temporary, fileName);
    if (named == 0) written = 1;
    if (named == EEXIST) written = kMadeByAnother;
    if (named != 0 && named != EEXIST) LeaveMessage(fileName, named, false);
  }
  if (written != 1) unlink(temporary);
  free(temporary);
  return written;
}

// Rewrites fileName as its other matrices followed by m; 1 when all of it was written. An
// existing file is locked from the read to its replacement, so that appends at the same
// time (from threads or processes) follow one another and none loses the others' matrices.
// A missing file is not locked but created whole under its name only when no other append
// made it first; otherwise the append goes to the file the other one made.
int RewriteWith(const char* fileName, const AmatMatrix& m) noexcept {
  for (;;) {
    const int lock = LockFileForUpdate(fileName);
    if (lock < 0 && errno == ENOENT) {
      struct stat named;
      if (lstat(fileName, &named) != 0) {
        const int created = CreateWith(fileName, m);
        if (created == kMadeByAnother) continue;
        return created;
      }
      // Another append made the file after the lock found none: it is locked like any
      // other. A name that is taken but leads nowhere (a link to nothing) is written
      // through, as before.
      struct stat target;
      if (stat(fileName, &target) == 0 && S_ISREG(target.st_mode)) continue;
    }
    HeldMatrices held{};
    int written = 0;
    if (ReadOthers(fileName, m.name, held)) {
      struct stat old;
      if (stat(fileName, &old) == 0 && S_ISREG(old.st_mode)) {
        written = Replace(fileName, old, held, m);
      } else {
        written = WriteDirectly(fileName, held, m);
      }
    }
    FreeHeld(held);
    UnlockFile(lock);
    return written;
  }
}

// ---- Groups of WriteMatrices.

struct RealFamily {
  using Array = RealArray;
  static constexpr int typeCode = doubleMatrix;
  static int Count(Array a) noexcept { return RealNrElements(a); }
  static bool Fit(int64_t n) noexcept { return RealsFit(n); }
  static Array View(Array a) noexcept { return RealMatrix(a); }
  static Array Reversed(Array a) noexcept { return RealTransposeAll(a); }
};

struct IntegerFamily {
  using Array = IntegerArray;
  static constexpr int typeCode = integerMatrix;
  static int Count(Array a) noexcept { return IntegerNrElements(a); }
  static bool Fit(int64_t n) noexcept { return IntegersFit(n); }
  static Array View(Array a) noexcept { return IntegerMatrix(a); }
  static Array Reversed(Array a) noexcept { return IntegerTransposeAll(a); }
};

struct StringFamily {
  using Array = StringArray;
  static constexpr int typeCode = charMatrix;
  static int Count(Array a) noexcept { return StringNrElements(a); }
  static bool Fit(int64_t n) noexcept { return StringPointersFit(n); }
  static Array View(Array a) noexcept { return StringMatrix(a); }
  static Array Reversed(Array a) noexcept { return StringTransposeAll(a); }
};

// True when the 2-dimensional view of a and its reversed copy can be made without an
// error: the view keeps every element and the pools have room.
template <class F>
bool CopyWillSucceed(const typename F::Array& a) noexcept {
  int32_t sizes[2] = {a.ndims >= 1 ? a.dims[0] : 1, a.ndims >= 2 ? a.dims[1] : 1};
  if (sizes[0] < 0 || sizes[1] < 0) return false;
  const int64_t n = static_cast<int64_t>(sizes[0]) * sizes[1];
  typename F::Array view{};
  view.ndims = 2;
  view.dims = sizes;
  return n <= INT_MAX && F::Count(a) == F::Count(view) && SizesFit(4) && F::Fit(n);
}

// Writes one array group. An error raised by the view or the copy would leave the file
// open: the file is then closed first and the pools report.
template <class F>
int PutArray(AmatPutFile* file, const char* name, const typename F::Array* a) noexcept {
  if (!a) return amatBadFormat;
  const bool safe = CopyWillSucceed<F>(*a);
  if (!safe) amatPutClose(file);
  const BufferMark mark = PushMark();
  const typename F::Array view = F::View(*a);
  const typename F::Array reversed = F::Reversed(view);
  int code = kOutOfPools;
  if (safe) {
    const int nrow = view.dims[0];
    const int ncol = view.dims[1];
    // A character matrix holds one text per row: more (or fewer) texts than rows would be
    // lost (or read past the array).
    if (F::typeCode == charMatrix && ncol != 1 && nrow != 0) {
      code = amatError;
    } else {
      code = amatPutMatrix(file, Matrix(name, nrow, ncol, F::typeCode, reversed.data));
    }
  }
  PopMark(mark);
  return code;
}

int PutArrayGroup(AmatPutFile* file, const char* name, int type, const void* value) noexcept {
  switch (type) {
    case integerMatrix:
      return PutArray<IntegerFamily>(file, name, static_cast<const IntegerArray*>(value));
    case doubleMatrix:
      return PutArray<RealFamily>(file, name, static_cast<const RealArray*>(value));
    case charMatrix:
      return PutArray<StringFamily>(file, name, static_cast<const StringArray*>(value));
    default:
      return kUnknownTypeCode;
  }
}

[[noreturn]] void FailWrite(AmatPutFile* file, const char* condText, const char* message) noexcept {
  amatPutClose(file);
  Refuse(condText, message);
}

}  // namespace

extern "C" {

int RealWriteMatrix(const char* fileName, const char* matrixName, RealArray matrix,
                    int append) noexcept {
  RuntimeAssert(matrix.ndims == 2, "mat.ndims==2", "Only writing of matrices");
  // Refused before the file is touched: the writer would truncate it and then fail.
  if (!NamedFile(fileName) || !matrixName) return 0;
  // The copy is made before any matrix is held, so that a full pool leaks nothing.
  const BufferMark mark = PushMark();
  const RealArray reversed = RealTransposeAll(matrix);
  const AmatMatrix m = Matrix(matrixName, matrix.dims[0], matrix.dims[1], doubleMatrix,
                              reversed.data);
  int written;
  if (append) {
    written = RewriteWith(fileName, m);
  } else {
    written = amatPutFile(fileName, kBinary, m) == 0 ? 1 : 0;
  }
  PopMark(mark);
  return written;
}

void WriteMatrices(const char* fileName, int count, ...) noexcept {
  AmatPutFile file;
  if (OpenOutput(fileName, &file) != 0) Refuse("false", "failed to open output file");
  va_list args;
  va_start(args, count);
  for (int group = 0; group < count; ++group) {
    const char* name = va_arg(args, const char*);
    const int type = va_arg(args, int);
    const int ndims = va_arg(args, int);
    if (!(ndims >= 0 && ndims <= 2)) {
      va_end(args);
      FailWrite(&file, "ndims>=0 && ndims<=2",
                "Current version can only write scalars, vectors and matrices");
    }
    int ret;
    if (ndims == 0) {
      switch (type) {
        case integerMatrix: {
          int32_t value = va_arg(args, int);
          ret = amatPutMatrix(&file, Matrix(name, 1, 1, integerMatrix, &value));
          break;
        }
        case doubleMatrix: {
          double value = va_arg(args, double);
          ret = amatPutMatrix(&file, Matrix(name, 1, 1, doubleMatrix, &value));
          break;
        }
        case charMatrix: {
          const char* rows[1] = {va_arg(args, const char*)};
          ret = amatPutMatrixPad(&file, Matrix(name, 1, 1, charMatrix, rows), '\0');
          break;
        }
        default:
          ret = kUnknownTypeCode;
          break;
      }
    } else {
      ret = PutArrayGroup(&file, name, type, va_arg(args, const void*));
    }
    if (ret != 0) {
      va_end(args);
      FailWrite(&file, "ret==0", "Write of matrix must succeed");
    }
  }
  va_end(args);
  // A file whose tail could not be flushed has lost matrices.
  if (amatPutClose(&file) != 0) Refuse("ret==0", "Write of matrix must succeed");
}

}  // extern "C"
