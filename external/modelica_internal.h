// External functions for files, directories, environment variables, time and process id,
// and the runtime wrappers through which generated code calls them.
//
// Returned strings are simple strings, valid until the end of the model call. Errors are
// raised with ModelicaFormatError and unwind to the model call; open files and listings are
// closed first. Line numbers and indices are 1-based. A character device (a terminal,
// /dev/zero) is no text file and is refused before it is read. Any other file that is no
// regular file (a pipe) may never end: a line of it beyond 16 MiB is an error (no text file).
#pragma once

#include <cstddef>

#include "array_records.h"

extern "C" {

// The names of the nFiles entries of directory ("." and ".." left out) in files[0..nFiles-1].
void ModelicaInternal_readDirectory(const char* directory, int nFiles, char** files) noexcept;
// The number of lines of the text file (a last line without newline counts); a file of
// more lines than an int holds is an error.
int ModelicaInternal_countLines(const char* fileName) noexcept;
// The first nLines lines of the file in string[0..nLines-1] (empty strings past its end).
void ModelicaInternal_readFile(const char* fileName, char** string, size_t nLines) noexcept;
// Line lineNumber of the file with *endOfFile 0, or "" with *endOfFile 1 past its end.
char* ModelicaInternal_readLine(const char* fileName, int lineNumber, int* endOfFile) noexcept;
// The variable's value (backslashes turned into slashes when convertToSlash is 1) with
// *exist 1, or "" with *exist 0 when it is not set.
void ModelicaInternal_getenv(const char* name, int convertToSlash, char** content,
                             int* exist) noexcept;
// The local time; month 1 to 12, full year.
void ModelicaInternal_getTime(int* ms, int* sec, int* min, int* hour, int* mday, int* mon,
                              int* year) noexcept;
int ModelicaInternal_getpid(void) noexcept;
void ConvertToSlash(char* s) noexcept;

// Results of the wrappers, returned by value.
struct ReadLineResult {
  char* string;
  int endOfFile;
};
struct GetenvResult {
  char* content;
  int exist;
};

ReadLineResult ReadLineCall(const char* fileName, int lineNumber) noexcept;
// Every line of the file, which is opened once (a pipe can be read only once).
StringArray ReadFileCall(const char* fileName) noexcept;
// Names "ModelicaInternal_getenv" on the function-name stack while the variable is read.
GetenvResult GetenvCall(const char* name, int convertToSlash) noexcept;
StringArray ReadDirectoryCall(const char* directory, int nFiles) noexcept;

}  // extern "C"
