// The processor clock read by many threads at once, and in a child forked while they read:
// every thread sees it monotone, and no reading is ahead of the process's processor time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <thread>
#include <vector>

#include "child_process.h"
#include "runtime_operators.h"

namespace {

constexpr int kThreads = 8;
constexpr int kReadings = 100000;
constexpr double kResolutionMs = 1.0;  // the clock counts whole milliseconds

double ProcessorMs() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return 1e3 * static_cast<double>(ts.tv_sec) + 1e-6 * static_cast<double>(ts.tv_nsec);
}

// What one reader saw: readings that went back, and the largest distance of a reading ahead
// of the processor time read just after it, or behind the one read just before it.
struct ReaderRecord {
  int backwards = 0;
  double ahead = -1e300;
  double behind = -1e300;
};

void Read(ReaderRecord& record, std::atomic<int>& waiting) {
  waiting.fetch_sub(1);
  while (waiting.load() > 0) std::this_thread::yield();  // all threads read at once
  double previous = 0.0;
  for (int k = 0; k < kReadings; ++k) {
    const double before = ProcessorMs();
    const double reading = RuntimeClockTicks();
    const double after = ProcessorMs();
    record.backwards += reading < previous;
    record.ahead = std::fmax(record.ahead, reading - after);
    record.behind = std::fmax(record.behind, before - reading);
    previous = reading;
  }
}

// kThreads readers at once; `during` runs on the calling thread once they all read.
template <class During>
std::vector<ReaderRecord> ReadInParallel(During during) {
  std::vector<ReaderRecord> records(kThreads);
  std::atomic<int> waiting{kThreads};
  std::vector<std::thread> threads;
  for (ReaderRecord& r : records) threads.emplace_back([&] { Read(r, waiting); });
  while (waiting.load() > 0) std::this_thread::yield();
  during();
  for (std::thread& t : threads) t.join();
  return records;
}

void ExpectFollowsProcessorTime(const std::vector<ReaderRecord>& records) {
  for (const ReaderRecord& r : records) {
    EXPECT_EQ(0, r.backwards);
    EXPECT_LE(r.ahead, kResolutionMs) << "ms ahead of the processor time";
    EXPECT_LE(r.behind, kResolutionMs) << "ms behind the processor time";
  }
}

// The child is forked while the parent's readers run; in it the clock starts over with the
// child's processor time, and the process timer goes on from where it stood at the fork.
TEST(ProcessorClock, FollowsTheProcessorTimeOnEveryThreadAndInAForkedChild) {
  RuntimeElapsedTime();  // starts the process timer
  ExpectFollowsProcessorTime(ReadInParallel([] {
    const double readingSince = ProcessorMs();
    while (ProcessorMs() < readingSince + 20.0) {
    }
    const double elapsedAtFork = RuntimeElapsedTime();
    EXPECT_IN_CHILD([&] {
      alarm(120);
      const double first = RuntimeClockTicks();
      EXPECT_LE(first, ProcessorMs() + kResolutionMs) << "the child's first reading";
      EXPECT_GE(RuntimeElapsedTime(), elapsedAtFork);
      ExpectFollowsProcessorTime(ReadInParallel([] {}));
    });
  }));
}

}  // namespace
