// Directory listing for the external functions: an open/read/close interface over the
// system's directory reader, with names of our own (the C library owns opendir etc.).
//
// Every operation first sets errno to 0. Failures answer NULL or -1 with errno set:
// EFAULT for a NULL stream or path, ENOTDIR for an empty path or one that is not a
// directory, ENOENT for a path without status, ENOMEM, EINVAL for a damaged stream or a
// position below -1. The end of a listing leaves errno 0; a directory that cannot be read
// when the listing starts (it vanished since it was opened) leaves the system's errno.
// The listing yields "." and ".." like every other entry, in the system's order.
#pragma once

#include <climits>
#include <cstdint>
#include <dirent.h>

struct DirectoryEntry {
  int inode;              // always 0
  int16_t recordLength;   // always 0
  uint16_t nameLength;    // length of name, set each time the entry is returned
  char* name;             // points into the stream's own name storage
};

struct DirectoryStream {
  char foundName[NAME_MAX + 1];  // name of the entry returned last
  DirectoryEntry entry;
  DIR* handle;                   // NULL while no listing is open
  int position;                  // -1 after the end, 0 before the start, else entries returned
  char* path;                    // the directory, stored behind the record
};

extern "C" {

DirectoryStream* OpenDirectoryStream(const char* path) noexcept;
// The next entry (inside the stream, overwritten by the next call), or NULL.
DirectoryEntry* ReadDirectoryStream(DirectoryStream* stream) noexcept;
// 0, or -1 when closing the listing fails (or for NULL); frees the stream.
int CloseDirectoryStream(DirectoryStream* stream) noexcept;
// Closes the listing; the next read starts from the first entry.
void RewindDirectoryStream(DirectoryStream* stream) noexcept;
int TellDirectoryStream(DirectoryStream* stream) noexcept;
// -1: the next read gives NULL; n >= 0: the next read gives entry n + 1.
void SeekDirectoryStream(DirectoryStream* stream, int position) noexcept;

}  // extern "C"
