/*
 * The allocator and logger behind TestHost's callback records. tracked_allocate counts every
 * attempt, returns null on the failAt-th one, and records each block it hands out in the live map;
 * tracked_free frees only pointers found in that map and counts any other as foreign. The logger
 * formats the printf-style message and appends it as a LogRecord to the host passed back as
 * componentEnvironment, where count, messages and messageStarting search it. One tracker serves
 * the whole process, so a test resets it before checking allFreed.
 */
#include "test_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void step_finished(fmi2ComponentEnvironment, fmi2Status) {}

}  // namespace

void AllocationTracker::reset(size_t failAtAttempt) {
  allocations = 0;
  frees = 0;
  foreignFrees = 0;
  failAt = failAtAttempt;
  fill = 0;
  live.clear();
}

AllocationTracker& allocation_tracker() {
  static AllocationTracker tracker;
  return tracker;
}

void* tracked_allocate(size_t count, size_t size) {
  AllocationTracker& tracker = allocation_tracker();
  ++tracker.allocations;
  // The attempt is counted before it fails, so with failAt 3 only the third call returns null and
  // the fourth succeeds again.
  if (tracker.failAt != 0 && tracker.allocations == tracker.failAt) return nullptr;
  // A zero count or size still asks calloc for at least one byte, but the block is recorded with
  // count * size, that is 0 bytes.
  void* memory = calloc(count != 0 ? count : 1, size != 0 ? size : 1);
  if (memory != nullptr) {
    if (tracker.fill != 0) memset(memory, tracker.fill, count * size);
    tracker.live[memory] = count * size;
  }
  return memory;
}

void tracked_free(void* pointer) {
  if (pointer == nullptr) return;
  AllocationTracker& tracker = allocation_tracker();
  auto found = tracker.live.find(pointer);
  if (found == tracker.live.end()) {
    ++tracker.foreignFrees;  // never freed: it is not ours
    return;
  }
  tracker.live.erase(found);
  ++tracker.frees;
  free(pointer);
}

// Both records carry this host as componentEnvironment, which logger casts back; only
// stepCallbacks_ sets stepFinished, to a function that does nothing.
TestHost::TestHost()
    : callbacks_{&TestHost::logger, &tracked_allocate, &tracked_free, nullptr, this},
      stepCallbacks_{&TestHost::logger, &tracked_allocate, &tracked_free, &step_finished, this} {}

void TestHost::logger(fmi2ComponentEnvironment environment, fmi2String instanceName,
                      fmi2Status status, fmi2String category, fmi2String message, ...) {
  TestHost* host = static_cast<TestHost*>(environment);
  std::string text;
  if (message != nullptr) {
    va_list args;
    va_start(args, message);
    va_list copy;
    va_copy(copy, args);
    // Measuring with a null buffer consumes a va_list, so it runs on a copy and args stays fresh
    // for the real formatting.
    const int length = vsnprintf(nullptr, 0, message, copy);
    va_end(copy);
    // A message that formats to nothing, or a formatting error (negative length), leaves the
    // recorded text empty.
    if (length > 0) {
      // One extra byte for the terminating null vsnprintf writes, trimmed off again afterwards.
      text.resize(static_cast<size_t>(length) + 1);
      vsnprintf(&text[0], text.size(), message, args);
      text.resize(static_cast<size_t>(length));
    }
    va_end(args);
  }
  // A NULL name or category is recorded as "(null)" so that tests can see it.
  host->log.push_back(LogRecord{instanceName != nullptr ? instanceName : "(null)", status,
                                category != nullptr ? category : "(null)", text});
}

size_t TestHost::count(const std::string& text) const {
  size_t n = 0;
  for (const LogRecord& record : log) n += record.message == text;
  return n;
}

size_t TestHost::count(const std::string& text, fmi2Status status) const {
  size_t n = 0;
  for (const LogRecord& record : log) n += record.message == text && record.status == status;
  return n;
}

std::vector<std::string> TestHost::messages() const {
  std::vector<std::string> out;
  for (const LogRecord& record : log) out.push_back(record.message);
  return out;
}

std::string TestHost::messageStarting(const std::string& prefix) const {
  for (const LogRecord& record : log)
    if (record.message.compare(0, prefix.size(), prefix) == 0) return record.message;
  return "";
}

std::string fmu_binary_path(const std::string& buildDirectory) {
  return buildDirectory + "/Oscillator1.so";
}
