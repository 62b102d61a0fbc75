// Runtime wrappers through which generated code calls the file, directory and environment
// functions: output arguments become returned records, result arrays come from the pools.
#include "array_shape.h"
#include "buffer_pools.h"
#include "modelica_internal.h"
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
  int n = ModelicaInternal_countLines(fileName);
  StringArray lines = StringArray1(n);
  ModelicaInternal_readFile(fileName, lines.data, static_cast<size_t>(n));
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
