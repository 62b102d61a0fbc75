// External functions for directories and text files: listing, line counting and reading.
//
// The cached file reader refuses character devices before they are read. Any other stream
// that is no regular file (a pipe) may never end: there a line beyond kStreamLineLimit
// characters is an error (no text file), so that an endless writer is refused rather than
// read for ever.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "c_locale.h"
#include "directory_stream.h"
#include "file_cache.h"
#include "modelica_internal.h"
#include "optional_output.h"
#include "runtime_messages.h"
#include "stream_copy.h"
#include "text_lines.h"

namespace {

constexpr size_t kLineHead = 200;  // characters of a line kept while it is scanned

// One line as scanned: its start, its length without the line end, and its first
// kLineHead characters.
struct ScannedLine {
  long start;
  size_t length;  // characters before the newline, a carriage return before it excluded
  bool any;       // at least one character came, or the newline
  char head[kLineHead];
};

constexpr int kShortRead = -1;
constexpr int kLongLine = -2;  // a line of a stream beyond kStreamLineLimit

// The reason for a failure of ScanLine or CopyLine.
const char* FailureText(int error) noexcept {
  return error == kLongLine ? kLongLineText : strerror(error);
}

// Reads up to and including the next newline. Returns the errno of a read error, kLongLine
// for a line beyond the limit of an unsized stream, else 0.
int ScanLine(FILE* fp, bool unsized, ScannedLine* line) noexcept {
  line->start = ftell(fp);
  size_t n = 0;
  int last = 0;
  int c;
  while ((c = getc(fp)) != EOF && c != '\n') {
    if (n < kLineHead) line->head[n] = static_cast<char>(c);
    ++n;
    last = c;
    if (unsized && static_cast<int64_t>(n) > kStreamLineLimit) return kLongLine;
  }
  if (c == '\n' && n > 0 && last == '\r') --n;
  line->length = n;
  line->any = n > 0 || c == '\n';
  if (ferror(fp)) return errno ? errno : EIO;
  return 0;
}

// Stores the scanned line in s (length + 1 characters) and leaves fp just past the line
// end. A line longer than the kept head is read again from its start. Returns 0, the errno
// of a failed seek, or kShortRead.
int CopyLine(FILE* fp, const ScannedLine& line, char* s) noexcept {
  if (line.length <= kLineHead) {
    memcpy(s, line.head, line.length);
  } else {
    errno = 0;
    if (line.start < 0 || fseek(fp, line.start, SEEK_SET) != 0) return errno ? errno : EIO;
    if (fread(s, 1, line.length, fp) != line.length) return kShortRead;
    int c;
    while ((c = getc(fp)) != EOF && c != '\n') {  // the carriage return and the newline
    }
  }
  s[line.length] = '\0';
  return 0;
}

}  // namespace

extern "C" {

void ModelicaInternal_readDirectory(const char* directory, int nFiles, char** files) noexcept {
  DirectoryStream* stream = OpenDirectoryStream(directory);
  if (!stream)
    ModelicaFormatError("1: Not possible to get file names of \"%s\":\n%s", TextOrEmpty(directory),
                        strerror(errno));
  errno = 0;
  int count = 0;
  const DirectoryEntry* entry;
  while ((entry = ReadDirectoryStream(stream)) != nullptr) {
    if (strcmp(entry->name, ".") == 0 || strcmp(entry->name, "..") == 0) continue;
    if (count >= nFiles) {
      CloseDirectoryStream(stream);
      ModelicaFormatError(
          "Not possible to get file names of \"%s\":\nMore files in this directory as "
          "reported by nFiles (= %i)",
          directory, nFiles);
    }
    char* name = ModelicaAllocateStringWithErrorReturn(entry->nameLength);
    if (!name) {
      int error = errno;
      CloseDirectoryStream(stream);
      if (error != 0)
        ModelicaFormatError("Not possible to get file names of \"%s\":\n%s", directory,
                            strerror(error));
      ModelicaFormatError("Not possible to get file names of \"%s\":\nNot enough storage",
                          directory);
    }
    memcpy(name, entry->name, static_cast<size_t>(entry->nameLength) + 1);
    files[count++] = name;
  }
  int error = errno;  // 0 when the listing simply ended
  if (error != 0) {
    CloseDirectoryStream(stream);
    ModelicaFormatError("Not possible to get file names of \"%s\":\n%s", directory,
                        strerror(error));
  }
  if (count != nFiles) {
    CloseDirectoryStream(stream);
    ModelicaFormatError(
        "Not possible to get file names of \"%s\":\nLess files (= %d) found as defined by "
        "argument nNames (= %d)",
        directory, count, nFiles);
  }
  if (CloseDirectoryStream(stream) != 0)
    ModelicaFormatError("Not possible to get file names of \"%s\":\n%s", directory,
                        strerror(errno));
}

int ModelicaInternal_countLines(const char* fileName) noexcept {
  FILE* fp = OpenCachedFile(fileName, 0);
  const int count = CountLinesOf(fp, fileName);
  fclose(fp);
  return count;
}

void ModelicaInternal_readFile(const char* fileName, char** string, size_t nLines) noexcept {
  ReadLinesOf(OpenCachedFile(fileName, 0), fileName, string, nLines);
}

char* ModelicaInternal_readLine(const char* fileName, int lineNumber, int* endOfFile) noexcept {
  // A line number below 1 skips to the end of the file.
  FILE* fp = OpenCachedFile(fileName, lineNumber >= 1 ? lineNumber - 1 : -1);
  ScannedLine line;
  int error = ScanLine(fp, IsUnsizedStream(fp), &line);
  if (!error && line.any) {
    char* s = ModelicaAllocateStringWithErrorReturn(line.length);
    if (!s) error = ENOMEM;
    else error = CopyLine(fp, line, s);
    if (error == kShortRead) error = errno ? errno : EIO;
    if (!error) {
      CacheFileForReading(fp, fileName, lineNumber);
      Put(endOfFile, 0);
      return s;
    }
  }
  fclose(fp);
  CloseCachedFile(fileName);
  if (!error) {
    Put(endOfFile, 1);
    return ModelicaAllocateString(0);
  }
  ModelicaFormatError("Error when reading line %i from file\n\"%s\":\n%s", lineNumber, fileName,
                      FailureText(error));
}

}  // extern "C"

int CountLinesOf(FILE* fp, const char* fileName, int maxLines) noexcept {
  const bool unsized = IsUnsizedStream(fp);
  int count = 0;
  int previous = '\n';
  int64_t length = 0;
  int c;
  int error = 0;
  while ((c = getc(fp)) != EOF) {
    if (previous == '\n') {
      if (count == maxLines) {
        fclose(fp);
        ModelicaFormatError("Error when reading file\n\"%s\":\nmore than %i lines\n", fileName,
                            maxLines);
      }
      ++count;
    }
    previous = c;
    if (unsized && !LineWithinLimit(&length, c)) {
      error = kLongLine;
      break;
    }
  }
  if (!error && ferror(fp)) error = errno ? errno : EIO;
  if (error != 0) {
    fclose(fp);
    ModelicaFormatError("Error when reading file\n\"%s\":\n%s\n", fileName, FailureText(error));
  }
  return count;
}

void ReadLinesOf(FILE* fp, const char* fileName, char** string, size_t nLines) noexcept {
  const bool unsized = IsUnsizedStream(fp);
  for (size_t i = 1; i <= nLines; ++i) {
    ScannedLine line;
    int error = ScanLine(fp, unsized, &line);
    char* s = error ? nullptr : ModelicaAllocateStringWithErrorReturn(line.length);
    if (!error && !s) {
      fclose(fp);
      ModelicaFormatError(
          "Not enough memory to allocate string for reading line %zu from file\n\"%s\".\n"
          "(this file contains %zu lines)\n",
          i, fileName, nLines);
    }
    if (!error) error = CopyLine(fp, line, s);
    if (error == kShortRead) {
      fclose(fp);
      ModelicaFormatError("Error when reading line %zu from file\n\"%s\"\n", i, fileName);
    }
    if (error != 0) {
      fclose(fp);
      ModelicaFormatError("Error when reading line %zu from file\n\"%s\":\n%s\n", i, fileName,
                          FailureText(error));
    }
    string[i - 1] = s;
  }
  fclose(fp);
}

FILE* ReadableAgain(FILE* fp, const char* fileName) noexcept {
  if (!IsUnsizedStream(fp)) return fp;
  LineLengths lines{};
  FILE* copy = nullptr;
  int savedErrno = 0;
  const StreamCopy result = CopyStreamToTemporary(fp, TakeTextBlock, &lines, &copy, &savedErrno);
  fclose(fp);
  if (result == StreamCopy::kCopied) return copy;
  ModelicaFormatError("Error when reading file\n\"%s\":\n%s\n", fileName,
                      result == StreamCopy::kRefused   ? kLongLineText
                      : result == StreamCopy::kTooLong ? kLongStreamText
                                                       : strerror(savedErrno));
}
