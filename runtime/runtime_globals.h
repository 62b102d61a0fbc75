// Process-wide runtime record: message streams, delay-buffer tables, the shared arrays of
// the registered instance, and the runtime's own log functions.
#pragma once

#include <cstdio>

// One buffer of (position, value) points for time delays and spatial distributions.
struct DelayBuffer {
  double* times;   // one heap block of 2 * size doubles; NULL when the buffer does not exist
  double* values;  // times + size
  double maxDelay;
  int size;
  int oldest;
  int readPos;
  int newest;
};

constexpr int kDelayTableSize = 2000;

// The delay and spatial-distribution buffers of one model: each instance's data block has
// its own (made with its first buffer); the process-wide record holds those of model calls
// without a block.
struct DelayTables {
  DelayBuffer delays[kDelayTableSize];
  DelayBuffer delays2[kDelayTableSize];
  int delaysLast;   // last used index of delays, -1 when empty
  int delays2Last;  // last used index of delays2, -1 when empty
  int delayCounters[2];
};

struct RuntimeGlobals {
  FILE* infoStream;     // level-0 log text
  FILE* messageStream;  // warnings and errors
  const char* reservedText;
  const char* modelName;
  int linePrefix;  // when set, every line written to a stream starts with modelName and " | "
  DelayTables delayTables;
  double reserved[8];
  // Written and read atomically: instances are created and freed on any thread.
  double* registeredSharedReals;
  int* registeredSharedInts;
  int (*messageHook)(int level, const char* text);
};

extern "C" {

// The record in use: the one the override pointer names, else the static one.
RuntimeGlobals* GetRuntimeGlobals(void) noexcept;
// Replaces the static record (NULL restores it); nothing in the library sets it.
void SetRuntimeGlobalsOverride(RuntimeGlobals* record) noexcept;

// Registration of the shared arrays of the instance created last.
void RuntimeRegisterShared(double* sharedReals, int* sharedInts) noexcept;
// When the given arrays are the registered ones, the registration moves to NULL; an
// instance being freed calls this so nothing reads its freed arrays.
void RuntimeUnregisterShared(double* sharedReals, int* sharedInts) noexcept;
// The registered shared arrays, as they stand. May be NULL.
double* RegisteredSharedReals(void) noexcept;
int* RegisteredSharedInts(void) noexcept;
// The shared arrays of the instance whose model call runs on this thread; outside a model
// call of an instance, the registered ones (BlockSharedReals and BlockSharedInts without a
// block). May be NULL.
double* RuntimeSharedReals(void) noexcept;
int* RuntimeSharedInts(void) noexcept;

// Frees every delay and spatial-distribution buffer of both tables of the model call in
// progress (of the process-wide record outside one) and empties them (defined with the
// delay buffers).
void RuntimeFreeDelays(void) noexcept;
// Clears the two delay counters of the same tables (defined with the delay buffers).
void RuntimeResetDelayCounters(void) noexcept;

// Log output of the runtime (streams, hook, fixed-length blank-padded texts).
void RuntimeLogWrite(int level, const char* text) noexcept;
void RuntimeLogMessage(const int* level, const char* text, int len) noexcept;
int RuntimeLogInfo(const char* text, int len) noexcept;
void RuntimeLogText(int level, const char* text, int len) noexcept;
void RuntimeLogReal(int level, const char* text, const double* value, int len) noexcept;
void RuntimeLogInt(int level, const char* text, const int* value, int len) noexcept;
void RuntimeLogIntInfo(const char* text, const int* value, int len) noexcept;

}  // extern "C"
