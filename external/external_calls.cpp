// Runtime wrappers through which generated code calls the file, directory and environment
// functions: output arguments become returned records, result arrays come from the pools.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "array_shape.h"
#include "buffer_pools.h"
#include "file_cache.h"
#include "modelica_internal.h"
#include "runtime_messages.h"
#include "text_lines.h"
#include "thread_state.h"

namespace {

char g_emptyName[] = "";

}  // namespace

extern "C" {

ReadLineResult ReadLineCall(const char* fileName, int lineNumber) noexcept {
  ReadLineResult result;
  result.string = ModelicaInternal_readLine(fileName, lineNumber, &result.endOfFile);
  return result;
}

StringArray ReadFileCall(const char* fileName) noexcept {
  // The file is opened once: a pipe cannot be opened a second time (its writer is gone).
  FILE* fp = ReadableAgain(OpenCachedFile(fileName, 0), fileName);
  const int n = CountLinesOf(fp, fileName);
  if (fseek(fp, 0, SEEK_SET) != 0) {
    const int error = errno;
    fclose(fp);
    ModelicaFormatError("Error when reading file\n\"%s\":\n%s\n", fileName, strerror(error));
  }
  // An array that does not fit is reported by its allocation, once the file is closed.
  if (!SizesFit(1) || !StringPointersFit(n)) fclose(fp);
  StringArray lines = StringArray1(n);
  ReadLinesOf(fp, fileName, lines.data, static_cast<size_t>(n));
  return lines;
}

GetenvResult GetenvCall(const char* name, int convertToSlash) noexcept {
  GetenvResult result;
  ThreadState* ts = GetThreadState();
  if (!ts) {
    ModelicaInternal_getenv(name, convertToSlash, &result.content, &result.exist);
    return result;
  }
  // The node lives in this frame; an error report prints and unlinks it before unwinding.
  int savedState = ts->externalState;
  FunctionNameNode node = {"ModelicaInternal_getenv", ts->functionNameStack};
  ts->functionNameStack = &node;
  ModelicaInternal_getenv(name, convertToSlash, &result.content, &result.exist);
  ts->functionNameStack = node.next;
  ts->externalState = savedState;
  return result;
}

StringArray ReadDirectoryCall(const char* directory, int nFiles) noexcept {
  PushMark();
  StringArray names = StringArrayDims(1, nFiles);
  BufferMark mark = PushMark();  // only this mark is restored; the names stay allocated
  StringSetAll(names, g_emptyName);
  ModelicaInternal_readDirectory(directory, nFiles, names.data);
  PopMark(mark);
  return names;
}

}  // extern "C"
