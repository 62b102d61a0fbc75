// Messages, asserts, error reports and the ModelicaUtilities functions.
#include "runtime_messages.h"

#include <atomic>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "buffer_pools.h"
#include "c_locale.h"
#include "model_call_codes.h"
#include "model_data_block.h"
#include "runtime_globals.h"
#include "shared_slots.h"
#include "thread_state.h"

namespace {

// Sized for "%.160s" text plus a value: 160 characters of text, a blank and at most a 16-digit %G
// number stay well inside 208 bytes.
constexpr int kValueLine = 208;
constexpr int kVectorLine = 2000;
constexpr int kMatrixLine = 300;
// A matrix line holding more than 200 characters is sent before the next value is added, so a wide
// row is spread over several lines instead of filling the 300-byte buffer.
constexpr int kMatrixFlushAfter = 200;
constexpr int kDivisionText = 1008;
constexpr int kFormattedText = 4000;

// Set through RuntimeSetMessageSink; while non-null it takes every message and the registered
// entry gets none.
RuntimeMessageSinkFn g_sink = nullptr;
// Registered by the FMI layer at load, read by messages on any thread.
std::atomic<RuntimeMessageSinkFn> g_entry{nullptr};

// complete is 1 for a whole message and 0 for a part (ModelicaMessage). With neither a sink nor an
// entry the text goes nowhere.
void Send(const char* text, int complete, int level) noexcept {
  text = TextOrEmpty(text);
  if (g_sink) {
    g_sink(text, complete, level);
    return;
  }
  const RuntimeMessageSinkFn entry = g_entry.load(std::memory_order_acquire);
  if (entry) entry(text, complete, level);
}

// A bounded line that is sent as a message whenever it is full, so long texts are split
// over several lines instead of overrunning the buffer.
struct SplitLine {
  // Holds length characters; capacity counts the terminator, so at most capacity - 1 characters
  // are held.
  char* buffer;
  int capacity;
  int length;
};

// length never exceeds capacity - 1, so the terminator always fits. The line goes out as a
// complete level-0 message and the buffer starts over.
void LineSend(SplitLine* line) noexcept {
  line->buffer[line->length] = '\0';
  Send(line->buffer, 1, 0);
  line->length = 0;
}

// Text is copied in pieces that fit. Example: capacity 300, length 295, 10 characters to add: room
// is 4, so 4 go in, the full line is sent and the other 6 begin the next line. A word or number
// may be cut across two lines.
void LineAppend(SplitLine* line, const char* text) noexcept {
  size_t left = strlen(text);
  while (left > 0) {
    int room = line->capacity - 1 - line->length;
    if (room == 0) {
      LineSend(line);
      continue;
    }
    int n = left < static_cast<size_t>(room) ? static_cast<int>(left) : room;
    memcpy(line->buffer + line->length, text, static_cast<size_t>(n));
    line->length += n;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

void LineAppendValue(SplitLine* line, double x) noexcept {
  char value[40];
  CLocale_snprintf(value, sizeof value, "%G", x);
  LineAppend(line, value);
}

// Also written to stderr, so the reason is visible even when no sink or entry is set.
[[noreturn]] void AbortWithoutModelCall() noexcept {
  static const char text[] =
      "Runtime error outside a model call: no model call to return to, aborting.";
  Send(text, 1, 2);
  fprintf(stderr, "%s\n", text);
  abort();
}

// Raises the current block's error flag and unwinds to the running model call.
[[noreturn]] void Unwind(ThreadState* ts) noexcept {
  *RuntimeErrorFlag() = kQiEvaluationFailed;
  // The flag is set before the jump so the model call sees the failure once control returns to its
  // jump point; a thread without one has nothing to return to.
  if (ts && ts->jumpPoint) longjmp(*ts->jumpPoint, 1);
  AbortWithoutModelCall();
}

// The names pushed before the model call in progress began (those of an outer call it is
// nested in); a report prints and unlinks only the names above them.
FunctionNameNode* NamesOfOuterCall(const ThreadState* ts) noexcept {
  return ts->nestedCall ? ts->nestedCall->names : nullptr;
}

}  // namespace

extern "C" {

void RuntimeRegisterMessageEntry(RuntimeMessageSinkFn entry) noexcept {
  // Release store, paired with the acquire load in Send, so a thread that sees the entry sees it
  // fully set up.
  g_entry.store(entry, std::memory_order_release);
}

// Returns the previous sink so the caller can put it back.
RuntimeMessageSinkFn RuntimeSetMessageSink(RuntimeMessageSinkFn sink) noexcept {
  RuntimeMessageSinkFn previous = g_sink;
  g_sink = sink;
  return previous;
}

void RuntimeMessage(const char* text) noexcept { Send(text, 1, 0); }
void RuntimeMessageLevel(int level, const char* text) noexcept { Send(text, 1, level); }
void RuntimeMessagePart(const char* text) noexcept { Send(text, 0, 0); }

void RuntimeMessageLevelReal(int level, const char* text, double x) noexcept {
  char line[kValueLine];
  CLocale_snprintf(line, sizeof line, "%.160s %.16G", TextOrEmpty(text), x);
  Send(line, 1, level);
}

void RuntimeMessageReal(const char* text, double x) noexcept {
  RuntimeMessageLevelReal(0, text, x);
}

// Returns 0 so it can stand where an expression is needed.
int RuntimePrintReal(const char* text, double x) noexcept {
  RuntimeMessageReal(text, x);
  return 0;
}

void RuntimeMessageInt(const char* text, int i) noexcept {
  char line[kValueLine];
  CLocale_snprintf(line, sizeof line, "%.160s %i", TextOrEmpty(text), i);
  Send(line, 1, 0);
}

void RuntimeMessageElement(const char* text, int i, int j, double x) noexcept {
  char line[kValueLine];
  CLocale_snprintf(line, sizeof line, "  %.160s[%i, %i] = %G", TextOrEmpty(text), i, j, x);
  Send(line, 1, 0);
}

// NULL values print "name = {}"; a line over 1999 characters is split by LineAppend.
void RuntimeMessageVector(const char* name, const double* values, int n) noexcept {
  char buffer[kVectorLine];
  SplitLine line = {buffer, kVectorLine, 0};
  LineAppend(&line, TextOrEmpty(name));
  LineAppend(&line, " = {");
  for (int k = 0; k < n && values; ++k) {
    if (k > 0) LineAppend(&line, ", ");
    LineAppendValue(&line, values[k]);
  }
  LineAppend(&line, "}");
  LineSend(&line);
}

// Column-major with leading dimension ld: element (r, c) is values[(c-1)*ld + (r-1)]. Example: ld
// 3, element (2, 2) is values[4]. Each row goes out on its own line, framed by empty lines and a
// closing "};".
void RuntimeMessageMatrix(const char* name, const double* values, int rows, int cols,
                          int ld) noexcept {
  char buffer[kMatrixLine];
  SplitLine line = {buffer, kMatrixLine, 0};
  LineAppend(&line, TextOrEmpty(name));
  LineAppend(&line, " = {");
  LineSend(&line);
  Send("", 1, 0);
  for (int r = 1; r <= rows && values; ++r) {
    LineAppend(&line, "{");
    for (int c = 1; c <= cols; ++c) {
      if (c > 1) LineAppend(&line, ", ");
      if (line.length > kMatrixFlushAfter) LineSend(&line);
      LineAppendValue(&line, values[static_cast<long>(c - 1) * ld + (r - 1)]);
    }
    LineAppend(&line, "}");
    if (r < rows) LineAppend(&line, ", ");
    LineSend(&line);
  }
  Send("", 1, 0);
  Send("};", 1, 0);
}

// The quiet bit only silences the text; a level other than 1 still unwinds.
double RuntimeReport(const char* message, int level) noexcept {
  ThreadState* ts = GetThreadState();
  int* sharedInts = RuntimeSharedInts();
  bool quiet = sharedInts && (sharedInts[SharedMessageFlags] & kQuietFlag);
  if (!quiet) {
    RuntimeMessageLevelReal(level,
                            level == 1 ? "The following was detected at time:"
                                       : "The following error was detected at time:",
                            RuntimeCurrentTime());
    RuntimeMessageLevel(level, message);
    FunctionNameNode* const base = ts ? NamesOfOuterCall(ts) : nullptr;
    if (ts && ts->functionNameStack != base) {
      RuntimeMessageLevel(level, "The stack of functions is:");
      while (ts->functionNameStack != base) {
        RuntimeMessageLevel(level, ts->functionNameStack->name);
        ts->functionNameStack = ts->functionNameStack->next;
      }
    }
  }
  // Level 1 is a warning and returns to the caller; every other level resets the name stack and
  // unwinds, never returning.
  if (level == 1) return 0.0;
  // The nodes live in frames that the unwinding discards.
  if (ts) ts->functionNameStack = NamesOfOuterCall(ts);
  Unwind(ts);
}

// Returns double only so it can stand in an expression.
double RuntimeError(const char* message) noexcept {
  RuntimeReport(message, 2);
  AbortWithoutModelCall();  // not reached: level 2 always unwinds
}

// The failed condition's text goes out first as its own level-2 message, then the report for
// message unwinds.
void RuntimeAssert(int cond, const char* condText, const char* message) noexcept {
  if (cond) return;
  RuntimeMessageLevel(2, condText);
  RuntimeError(message);
}

// Level 1 warns at most once per warned flag (every time when warned is NULL); any other level is
// a fatal assert.
void RuntimeAssertLevel(int cond, const char* condText, const char* message, int level,
                        int* warned) noexcept {
  if (cond) return;
  if (level != 1) {
    RuntimeAssert(cond, condText, message);
    return;
  }
  if (warned && *warned == 1) return;
  if (warned) *warned = 1;
  RuntimeMessageLevel(1, condText);
  RuntimeReport(message, 1);
}

// Each expression text is capped at 400 characters so both, the fixed words and two %g values fit
// in 1008 bytes.
double RuntimeDivisionByZero(const char* numText, double num, const char* denText,
                             double den) noexcept {
  char text[kDivisionText];
  CLocale_snprintf(text, sizeof text,
                   "\nModel error - division by zero: (%.400s) / (%.400s) = (%g) / (%g)\n",
                   TextOrEmpty(numText), TextOrEmpty(denText), num, den);
  RuntimeError(text);
}

// Only the first call prints and sets the flag; later calls return at once. Nothing unwinds: the
// model call runs to its end.
void RuntimeTerminate(const char* text) noexcept {
  int* flag = RuntimeErrorFlag();
  if (*flag == kQiTerminated) return;
  RuntimeMessage("Simulation successfully terminated");
  RuntimeMessage(text);
  *flag = kQiTerminated;
}

// Sets the stop code only: no message and no unwinding.
void RuntimeSetStopCode(void) noexcept { *RuntimeErrorFlag() = kQiStopped; }

// Looks up the thread's record; a thread without one has nothing to end.
void RuntimeEndOfCall(void) noexcept {
  if (ThreadState* ts = GetThreadState()) EndOfEvaluation(ts);
}

// Sent as a part (complete 0), unlike RuntimeMessage.
void ModelicaMessage(const char* string) noexcept { RuntimeMessagePart(string); }

void ModelicaVFormatMessage(const char* format, va_list args) noexcept {
  char text[kFormattedText];
  CLocale_vsnprintf(text, sizeof text, TextOrEmpty(format), args);
  RuntimeMessagePart(text);
}

void ModelicaFormatMessage(const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  ModelicaVFormatMessage(format, args);
  va_end(args);
}

void ModelicaError(const char* string) noexcept { RuntimeError(string); }

void ModelicaVFormatError(const char* format, va_list args) noexcept {
  char text[kFormattedText];
  CLocale_vsnprintf(text, sizeof text, TextOrEmpty(format), args);
  RuntimeError(text);
}

void ModelicaFormatError(const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  ModelicaVFormatError(format, args);  // does not return, so there is no va_end
}

// A length of INT_MAX or more fails the assert, which unwinds, so the cast to int cannot overflow.
// The string starts empty.
char* ModelicaAllocateString(size_t len) noexcept {
  if (len >= static_cast<size_t>(INT_MAX))
    RuntimeAssert(0, "stringmark+len+1<Endsimplestring", "Room to allocate string");
  char* s = AllocSimpleString(static_cast<int>(len));
  s[0] = '\0';
  return s;
}

// Failing here gives NULL instead of an error. Needs len + 1 below room: with room 10, len may be
// at most 8. room 0 is tested first so room - 1 cannot wrap around.
char* ModelicaAllocateStringWithErrorReturn(size_t len) noexcept {
  if (!AllocateBuffers()) return nullptr;
  ThreadState* ts = GetThreadState();
  size_t room = static_cast<size_t>(ts->Endsimplestring - ts->stringmark);
  if (room == 0 || len >= room - 1) return nullptr;  // len + 1 must stay below the end
  return ModelicaAllocateString(len);
}

}  // extern "C"
