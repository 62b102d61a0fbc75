// Cached file reader: per file name, the open file and the number of lines already read,
// so that reading a file line by line costs one line per call.
//
// Process-wide, guarded by one lock that is never held across an error report or a
// message. A parked file is reused only while its name still refers to the same, unchanged
// file; otherwise the name is opened anew, so the cache never changes what is read. A parked
// pipe is reused while its name refers to it, however much its writer has written since.
#pragma once

#include <cstddef>
#include <cstdio>

extern "C" {

// The file, positioned after line lines (at its end when it has fewer; a negative line
// skips to the end). Never NULL: a file that cannot be opened raises
// "Not possible to open file ..." and unwinds to the model call; a character device, which
// is no text file, raises "Error when reading file ..." before anything is read; a stream
// (no regular file) with a line to skip beyond kStreamLineLimit raises
// "Error when reading line ...".
FILE* OpenCachedFile(const char* fileName, int line) noexcept;

// Hands fp back as the file of fileName after line lines. A NULL fileName only closes fp.
// When the cache cannot take it (out of memory) the file is closed.
void CacheFileForReading(FILE* fp, const char* fileName, int line) noexcept;

// Removes the entry of fileName, closing its file; nothing happens when there is none.
void CloseCachedFile(const char* fileName) noexcept;

// Removes every entry and closes every parked file (also done when the library unloads).
void FileCacheClear(void) noexcept;

}  // extern "C"
