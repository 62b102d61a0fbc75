// The line counting and reading behind the text-file external functions, for the runtime
// wrapper that counts and reads a file in one go.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdio>

// The lines of fp from its position on; fp stays open. A read error, a line beyond the limit
// of a stream, or more than maxLines lines (a count an int cannot hold) closes fp and raises
// the error.
int CountLinesOf(FILE* fp, const char* fileName, int maxLines = INT_MAX) noexcept;

// The next nLines lines of fp into string[0..nLines-1] (empty strings past its end); closes
// fp, also before raising an error.
void ReadLinesOf(FILE* fp, const char* fileName, char** string, size_t nLines) noexcept;

// fp itself when it is a regular file; otherwise a copy of what is left of it in a
// temporary file, from which it can be read again (fp is closed). A stream that cannot be
// text (a line beyond the limit) or is too long raises an error, after fp is closed.
FILE* ReadableAgain(FILE* fp, const char* fileName) noexcept;
