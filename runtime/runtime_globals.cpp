// Process-wide runtime record, registration of the shared arrays, delay tables reset and
// the runtime's own log output.
#include "runtime_globals.h"

#include <cstring>

#include "c_locale.h"
#include "model_data_block.h"
#include "runtime_messages.h"

namespace {

// Constant-initialized, so the record is valid before any constructor runs.
RuntimeGlobals g_globals = {nullptr, nullptr, "?????", "?????",  0, {{}, {}, -1, -1, {0, 0}},
                            {},      nullptr, nullptr, nullptr};
RuntimeGlobals* g_override = nullptr;

// Writes text to stream, starting every line with the model name when linePrefix is set.
void WritePrefixed(FILE* stream, const RuntimeGlobals* g, const char* text) noexcept {
  fputs(TextOrEmpty(g->modelName), stream);
  fputs(" | ", stream);
  for (const char* p = text; *p; ++p) {
    fputc(*p, stream);
    if (*p == '\n' && p[1] != '\0') {
      fputs(TextOrEmpty(g->modelName), stream);
      fputs(" | ", stream);
    }
  }
}

// Copies at most min(limit, len) characters of text (stopping at a NUL), drops trailing
// blanks but never the first character.
int CopyFixed(char* line, const char* text, int limit, int len) noexcept {
  int n = 0;
  int max = len < limit ? len : limit;
  while (n < max && text[n] != '\0') {
    line[n] = text[n];
    ++n;
  }
  while (n > 1 && line[n - 1] == ' ') --n;
  line[n] = '\0';
  return n;
}

void SendFixed(int level, const char* line) noexcept {
  if (level == 0) {
    RuntimeMessage(line);
    return;
  }
  RuntimeLogWrite(level, line);
  RuntimeLogWrite(level, "\n");
}

constexpr int kFixedLine = 208;

// Moves a registration to NULL only while it still names the given array, so an instance
// freed on one thread never undoes the registration of one created on another.
template <class T>
void Unregister(T** registered, T* array) noexcept {
  if (array) __atomic_compare_exchange_n(registered, &array, nullptr, false, __ATOMIC_ACQ_REL,
                                         __ATOMIC_ACQUIRE);
}

}  // namespace

extern "C" {

RuntimeGlobals* GetRuntimeGlobals(void) noexcept { return g_override ? g_override : &g_globals; }

void SetRuntimeGlobalsOverride(RuntimeGlobals* record) noexcept { g_override = record; }

void RuntimeRegisterShared(double* sharedReals, int* sharedInts) noexcept {
  RuntimeGlobals* g = GetRuntimeGlobals();
  __atomic_store_n(&g->registeredSharedReals, sharedReals, __ATOMIC_RELEASE);
  __atomic_store_n(&g->registeredSharedInts, sharedInts, __ATOMIC_RELEASE);
}

void RuntimeUnregisterShared(double* sharedReals, int* sharedInts) noexcept {
  RuntimeGlobals* g = GetRuntimeGlobals();
  Unregister(&g->registeredSharedReals, sharedReals);
  Unregister(&g->registeredSharedInts, sharedInts);
}

double* RegisteredSharedReals(void) noexcept {
  return __atomic_load_n(&GetRuntimeGlobals()->registeredSharedReals, __ATOMIC_ACQUIRE);
}

int* RegisteredSharedInts(void) noexcept {
  return __atomic_load_n(&GetRuntimeGlobals()->registeredSharedInts, __ATOMIC_ACQUIRE);
}

double* RuntimeSharedReals(void) noexcept { return BlockSharedReals(nullptr); }

int* RuntimeSharedInts(void) noexcept { return BlockSharedInts(nullptr); }

void RuntimeLogWrite(int level, const char* text) noexcept {
  RuntimeGlobals* g = GetRuntimeGlobals();
  text = TextOrEmpty(text);
  if (g->messageHook) g->messageHook(level, text);
  FILE* stream = (level == 1 || level == 2) ? g->messageStream : g->infoStream;
  if (!stream) return;
  if (g->linePrefix) {
    WritePrefixed(stream, g, text);
    return;
  }
  fputs(text, stream);
  FILE* echo = level == 0 ? stdout : stderr;
  if (stream != echo) fputs(text, echo);
}

void RuntimeLogMessage(const int* level, const char* text, int len) noexcept {
  int lv = level ? *level : 0;
  RuntimeGlobals* g = GetRuntimeGlobals();
  if (lv == 1 || lv == 2) {
    char header[300];
    CLocale_snprintf(header, sizeof header,
                     lv == 1 ? "\n... Warning message from %s\n" : "\n... Error message from %s\n",
                     TextOrEmpty(g->modelName));
    RuntimeLogWrite(lv, header);
  }
  // The line break sits after the len-th character, within the buffer.
  char copy[1000];
  int n = len < 0 ? 0 : (len < 998 ? len : 998);
  strncpy(copy, TextOrEmpty(text), static_cast<size_t>(n));
  copy[n] = '\n';
  copy[n + 1] = '\0';
  RuntimeLogWrite(lv, copy);
  if (lv != 0) RuntimeLogWrite(lv, "\n");
}

int RuntimeLogInfo(const char* text, int len) noexcept {
  int level = 0;
  RuntimeLogMessage(&level, text, len);
  return 0;
}

void RuntimeLogText(int level, const char* text, int len) noexcept {
  char line[kFixedLine];
  CopyFixed(line, TextOrEmpty(text), 198, len);
  SendFixed(level, line);
}

void RuntimeLogReal(int level, const char* text, const double* value, int len) noexcept {
  char line[kFixedLine];
  int n = CopyFixed(line, TextOrEmpty(text), 178, len);
  CLocale_snprintf(line + n, kFixedLine - n, " %G", value ? *value : 0.0);
  SendFixed(level, line);
}

void RuntimeLogInt(int level, const char* text, const int* value, int len) noexcept {
  char line[kFixedLine];
  int n = CopyFixed(line, TextOrEmpty(text), 183, len);
  CLocale_snprintf(line + n, kFixedLine - n, " %d", value ? *value : 0);
  SendFixed(level, line);
}

// Level 0 always goes to RuntimeMessage.
void RuntimeLogIntInfo(const char* text, const int* value, int len) noexcept {
  RuntimeLogInt(0, text, value, len);
}

}  // extern "C"
