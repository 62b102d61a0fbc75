// Directory listing over opendir/readdir/closedir of the C library.
#include "directory_stream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

// Ends the open listing, if any; returns the result of closing it.
int EndListing(DirectoryStream* stream) noexcept {
  // The result is -1 only when closedir fails, but the handle is cleared either way, so a later
  // rewind, seek or close never closes it twice.
  int result = 0;
  if (stream->handle && closedir(stream->handle) != 0) result = -1;
  stream->handle = nullptr;
  return result;
}

}  // namespace

extern "C" {

// Opening only checks the path with stat and keeps a copy of it; the directory itself is opened by
// the first read.
DirectoryStream* OpenDirectoryStream(const char* path) noexcept {
  errno = 0;
  if (!path) {
    errno = EFAULT;
    return nullptr;
  }
  if (!*path) {
    errno = ENOTDIR;
    return nullptr;
  }
  struct stat status;
  if (stat(path, &status) != 0) {
    // Every stat failure is reported as ENOENT, whatever the system's reason was.
    errno = ENOENT;
    return nullptr;
  }
  if (!S_ISDIR(status.st_mode)) {
    errno = ENOTDIR;
    return nullptr;
  }
  size_t length = strlen(path);
  // One block holds the record with the path copy right behind it, so the single free in
  // CloseDirectoryStream releases both.
  DirectoryStream* stream = static_cast<DirectoryStream*>(malloc(sizeof *stream + length + 1));
  if (!stream) {
    errno = ENOMEM;
    return nullptr;
  }
  stream->foundName[0] = '\0';
  stream->entry.inode = 0;
  stream->entry.recordLength = 0;
  stream->entry.nameLength = 0;
  stream->entry.name = stream->foundName;
  stream->handle = nullptr;
  stream->position = 0;
  stream->path = reinterpret_cast<char*>(stream + 1);
  memcpy(stream->path, path, length + 1);
  return stream;
}

DirectoryEntry* ReadDirectoryStream(DirectoryStream* stream) noexcept {
  errno = 0;
  if (!stream) {
    errno = EFAULT;
    return nullptr;
  }
  // A name pointer that no longer points into the stream's own storage marks a damaged stream.
  if (stream->entry.name != stream->foundName) {
    errno = EINVAL;
    return nullptr;
  }
  // Past the end, every read answers NULL with errno 0 until a rewind or seek.
  if (stream->position == -1) return nullptr;
  // Position 0 with no handle is the state after opening or rewinding, so the listing is opened
  // here.
  if (stream->position == 0 && !stream->handle) {
    stream->handle = opendir(stream->path);
    if (!stream->handle) {  // vanished or unreadable since it was opened: errno says why
      stream->position = -1;
      return nullptr;
    }
  }
  errno = 0;
  const struct dirent* found = readdir(stream->handle);
  if (!found) {
    int error = errno;  // 0 at the end of the listing
    EndListing(stream);
    stream->position = -1;
    errno = error;
    return nullptr;
  }
  // Capping at NAME_MAX keeps the copy and its terminator within foundName's NAME_MAX + 1 bytes.
  size_t length = strnlen(found->d_name, NAME_MAX);
  memcpy(stream->foundName, found->d_name, length);
  stream->foundName[length] = '\0';
  stream->entry.nameLength = static_cast<uint16_t>(length);
  ++stream->position;
  return &stream->entry;
}

int CloseDirectoryStream(DirectoryStream* stream) noexcept {
  errno = 0;
  if (!stream) {
    errno = EFAULT;
    return -1;
  }
  int result = EndListing(stream);
  free(stream);
  return result;
}

void RewindDirectoryStream(DirectoryStream* stream) noexcept {
  errno = 0;
  if (!stream) {
    errno = EFAULT;
    return;
  }
  EndListing(stream);
  stream->position = 0;
}

int TellDirectoryStream(DirectoryStream* stream) noexcept {
  errno = 0;
  if (!stream) {
    errno = EFAULT;
    return -1;
  }
  return stream->position;
}

void SeekDirectoryStream(DirectoryStream* stream, int position) noexcept {
  errno = 0;
  if (!stream) {
    errno = EFAULT;
    return;
  }
  if (position < -1) {
    errno = EINVAL;
    return;
  }
  if (position == -1) {
    EndListing(stream);
    stream->position = -1;
    return;
  }
  // Seeking replays from the start: seeking to 2 reads two entries, so the next read gives the
  // third; a shorter listing stops early at -1.
  RewindDirectoryStream(stream);
  while (stream->position < position && ReadDirectoryStream(stream)) {
  }
}

}  // extern "C"
