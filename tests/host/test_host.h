// Test host: records every logger call and provides an allocator that counts, can fail the
// n-th allocation and proves that all memory came back.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "fmi2/fmi2Functions.h"

struct LogRecord {
  std::string instanceName;
  fmi2Status status;
  std::string category;
  std::string message;  // the text as a printf-style host shows it
};

// The host's memory: zero-filled blocks (or, for a host that does not clear them, blocks
// filled with `fill`), counted and tracked by address.
struct AllocationTracker {
  size_t allocations = 0;  // successful and failed attempts
  size_t frees = 0;
  size_t failAt = 0;  // 1-based number of the attempt that fails; 0 never
  unsigned char fill = 0;  // byte every new block is filled with
  size_t foreignFrees = 0;  // frees of pointers this allocator did not hand out
  std::map<void*, size_t> live;  // address -> bytes

  void reset(size_t failAtAttempt = 0);
  bool allFreed() const { return live.empty() && foreignFrees == 0; }
};

AllocationTracker& allocation_tracker();
void* tracked_allocate(size_t count, size_t size);
void tracked_free(void* pointer);

// One host: a callback record whose componentEnvironment is the host, and the records of
// every logger call.
class TestHost {
 public:
  TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  const fmi2CallbackFunctions* callbacks() const { return &callbacks_; }
  // The same callbacks with a stepFinished function set.
  const fmi2CallbackFunctions* callbacksWithStepFinished() const { return &stepCallbacks_; }

  std::vector<LogRecord> log;
  void clearLog() { log.clear(); }
  // Number of records whose message equals text (and status, when given).
  size_t count(const std::string& text) const;
  size_t count(const std::string& text, fmi2Status status) const;
  // The messages in the order they came.
  std::vector<std::string> messages() const;
  // The first message that begins with prefix, or "".
  std::string messageStarting(const std::string& prefix) const;

 private:
  static void logger(fmi2ComponentEnvironment environment, fmi2String instanceName,
                     fmi2Status status, fmi2String category, fmi2String message, ...);
  const fmi2CallbackFunctions callbacks_;
  const fmi2CallbackFunctions stepCallbacks_;
};

// The path of the packed library in a build folder.
std::string fmu_binary_path(const std::string& buildDirectory);
