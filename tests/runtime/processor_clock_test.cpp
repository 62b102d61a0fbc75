// The processor clock read by many threads at once, and in a child forked while they read:
// every thread sees it monotone and following the process's processor time; a forked child's
// clock goes on from the parent's reading, so starts taken before the fork stay behind it.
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

// The reader compares with the processor time plus offset, the clock's reading when this
// process's processor time was zero.
void Read(ReaderRecord& record, std::atomic<int>& waiting, double offset) {
  waiting.fetch_sub(1);
  while (waiting.load() > 0) std::this_thread::yield();  // all threads read at once
  double previous = 0.0;
  for (int k = 0; k < kReadings; ++k) {
    const double before = offset + ProcessorMs();
    const double reading = RuntimeClockTicks();
    const double after = offset + ProcessorMs();
    record.backwards += reading < previous;
    record.ahead = std::fmax(record.ahead, reading - after);
    record.behind = std::fmax(record.behind, before - reading);
    previous = reading;
  }
}

// kThreads readers at once; `during` runs on the calling thread once they all read.
template <class During>
std::vector<ReaderRecord> ReadInParallel(double offset, During during) {
  std::vector<ReaderRecord> records(kThreads);
  std::atomic<int> waiting{kThreads};
  std::vector<std::thread> threads;
  for (ReaderRecord& r : records) threads.emplace_back([&] { Read(r, waiting, offset); });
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

// The child is forked while the parent's readers run; in it the clock goes on from the
// parent's reading at the fork (at or after the parent's last reading before it) and then
// follows the child's processor time, and the process timer goes on as well.
TEST(ProcessorClock, FollowsTheProcessorTimeOnEveryThreadAndInAForkedChild) {
  RuntimeElapsedTime();  // starts the process timer
  ExpectFollowsProcessorTime(ReadInParallel(0.0, [] {
    const double readingSince = ProcessorMs();
    while (ProcessorMs() < readingSince + 20.0) {
    }
    const double elapsedAtFork = RuntimeElapsedTime();
    const double ticksAtFork = RuntimeClockTicks();
    EXPECT_IN_CHILD([&] {
      alarm(120);
      const double childMs = ProcessorMs();
      const double first = RuntimeClockTicks();
      const double offset = first - childMs;
      EXPECT_GE(offset, ticksAtFork - kResolutionMs) << "the child's first reading";
      EXPECT_GE(RuntimeElapsedTime(), elapsedAtFork);
      ExpectFollowsProcessorTime(ReadInParallel(offset, [] {}));
    });
  }));
}

// Runs body in a process forked `generations` times over (a child, a grandchild ...);
// *ancestorsMs grows by the processor time each forking process had used at its fork.
template <class Body>
void InDescendant(int generations, double* ancestorsMs, Body body) {
  if (generations == 0) {
    body();
    return;
  }
  *ancestorsMs += ProcessorMs();
  EXPECT_IN_CHILD([&] {
    alarm(120);
    InDescendant(generations - 1, ancestorsMs, body);
  });
}

// A start taken before a fork, read in a child or a grandchild: the seconds of the timer are
// the processor time spent since the start in the parent and in every process after it, not
// a negative count from a clock that restarted at zero.
TEST(ProcessorClock, StartsTakenBeforeAForkStayBehindTheDescendantsReadings) {
  enum Reading { kTimer, kProcessTimer, kTicks };
  struct Case {
    const char* name;
    Reading reading;
    int generations;
  };
  const Case cases[] = {
      {"timer start, read in a child", kTimer, 1},
      {"timer start, read in a grandchild", kTimer, 2},
      {"process timer, read in a child", kProcessTimer, 1},
      {"clock ticks, read in a grandchild", kTicks, 2},
  };
  constexpr double kSlackMs = 50.0;  // processor time of the forks themselves
  RuntimeElapsedTime();  // started: later calls answer seconds
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double start = 0.0;
    RuntimeTimer(&start, 0);
    const double startMs = ProcessorMs();
    const double elapsed = RuntimeElapsedTime();
    const double ticks = RuntimeClockTicks();
    while (ProcessorMs() < startMs + 30.0) {
    }
    double ancestorsMs = -startMs;  // the parent's time counts from the start on
    InDescendant(c.generations, &ancestorsMs, [&] {
      const double spentMs = ancestorsMs + ProcessorMs();
      switch (c.reading) {
        case kTimer: {
          const double seconds = RuntimeTimer(&start, 1);
          EXPECT_GE(seconds, 0.001 * (spentMs - kResolutionMs));
          EXPECT_LE(seconds, 0.001 * (spentMs + kSlackMs));
          break;
        }
        case kProcessTimer:
          EXPECT_GE(RuntimeElapsedTime(), elapsed + 0.001 * (30.0 - kResolutionMs));
          break;
        case kTicks:
          EXPECT_GE(RuntimeClockTicks(), ticks + 30.0 - kResolutionMs);
          break;
      }
    });
  }
}

}  // namespace
