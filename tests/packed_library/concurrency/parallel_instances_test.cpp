// Instances driven in parallel threads, each by one thread, as parallel co-simulation
// masters do: every message reaches its own instance's logger and every result equals the
// one of a serial run to the last bit.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fmu_fixture.h"
#include "threaded_host.h"

namespace {

using ParallelInstances = FmuTest;

constexpr int kSteps = 200;
constexpr double kStep = 0.05;
constexpr int kFailures = 2000;

// Holds every lane back until all have arrived, so that their calls really overlap.
class StartGate {
 public:
  explicit StartGate(int lanes) : waiting_(lanes) {}
  void pass() {
    if (waiting_ == 0) return;  // serial run
    waiting_.fetch_sub(1);
    while (waiting_.load() > 0) std::this_thread::yield();
  }
  static StartGate open() { return StartGate(0); }

 private:
  std::atomic<int> waiting_;
};

// What one lane did: its statuses, its results and what its logger heard.
struct LaneRecord {
  std::vector<fmi2Status> statuses;
  std::vector<double> results;
  std::vector<HeardMessage> heard;
};

struct Lane {
  std::string name;
  int type;            // fmi2CoSimulation: stepped; fmi2ModelExchange: fails on every call
  double stiffness;    // c1
  int failAtStep;      // co-simulation: m1 := 0 before this step (-1: never)
  double failureTime;  // model exchange: time of the first failing call, one more each call
};

void run_lane(const FmuFunctions& fmi, const Lane& lane, StartGate& gate, LaneRecord& out) {
  Listener listener;
  fmi2Component c = fmi.instantiate(lane.name.c_str(), static_cast<fmi2Type>(lane.type), kGuid,
                                    "", listener.callbacks(), fmi2False, fmi2True);
  const double zero = 0.0;
  const fmi2Type type = static_cast<fmi2Type>(lane.type);
  const bool ready = c != nullptr && fmi.setReal(c, &kC1, 1, &lane.stiffness) == fmi2OK &&
                     start_instance(fmi, c, type) &&
                     (type == fmi2CoSimulation || fmi.setReal(c, &kM1, 1, &zero) == fmi2OK);
  out.statuses.push_back(ready ? fmi2OK : fmi2Fatal);
  gate.pass();
  if (ready && lane.type == fmi2CoSimulation) {
    const fmi2ValueReference outputs[] = {kY1, kY2};
    for (int k = 0; k < kSteps; ++k) {
      if (k == lane.failAtStep) fmi.setReal(c, &kM1, 1, &zero);
      const fmi2Status status = fmi.doStep(c, k * kStep, kStep, fmi2True);
      out.statuses.push_back(status);
      if (status != fmi2OK) break;
      double y[2] = {0, 0};
      out.statuses.push_back(fmi.getReal(c, outputs, 2, y));
      out.results.insert(out.results.end(), y, y + 2);
    }
  } else if (ready) {
    double der[2] = {0, 0};
    for (int k = 0; k < kFailures; ++k) {
      out.statuses.push_back(fmi.setTime(c, lane.failureTime + k));
      out.statuses.push_back(fmi.getDerivatives(c, der, 2));
    }
  }
  if (c != nullptr) {
    fmi.terminate(c);
    fmi.freeInstance(c);
  }
  out.heard = listener.heard();
}

const Lane kLanes[] = {
    {"steady-1", fmi2CoSimulation, 1.0, -1, 0},
    {"steady-2", fmi2CoSimulation, 2.0, -1, 0},
    {"breaks-at-5s", fmi2CoSimulation, 3.0, 100, 0},
    {"failing-A", fmi2ModelExchange, 1.0, -1, 1000},
    {"failing-B", fmi2ModelExchange, 1.0, -1, 5000},
};
constexpr int kLaneCount = sizeof kLanes / sizeof kLanes[0];

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!::same_bits(a[i], b[i])) return false;
  return true;
}

// The solver statistics report processor times, which differ from run to run.
std::string without_times(const std::string& text) {
  static const std::regex seconds("[0-9]+\\.[0-9]+ s\\b");
  return std::regex_replace(text, seconds, "<time> s");
}

constexpr const char* kErrorHeader = "The following error was detected at time:";

std::string error_header(double time) {
  char text[96];
  snprintf(text, sizeof text, "%s %.16G", kErrorHeader, time);
  return text;
}

TEST_F(ParallelInstances, InstancesInParallelThreadsKeepTheirMessagesAndResults) {
  std::vector<LaneRecord> serial(kLaneCount), parallel(kLaneCount);
  StartGate none = StartGate::open();
  for (int i = 0; i < kLaneCount; ++i) run_lane(fmi, kLanes[i], none, serial[i]);

  StartGate gate(kLaneCount);
  std::vector<std::thread> threads;
  for (int i = 0; i < kLaneCount; ++i)
    threads.emplace_back([&, i] { run_lane(fmi, kLanes[i], gate, parallel[i]); });
  for (std::thread& t : threads) t.join();

  for (int i = 0; i < kLaneCount; ++i) {
    const Lane& lane = kLanes[i];
    SCOPED_TRACE(lane.name);
    const LaneRecord& s = serial[i];
    const LaneRecord& p = parallel[i];
    ASSERT_FALSE(s.statuses.empty());
    ASSERT_EQ(fmi2OK, s.statuses[0]);
    EXPECT_EQ(s.statuses, p.statuses);
    EXPECT_TRUE(same_bits(s.results, p.results));

    // Everything this logger heard was for this instance, and it heard all of it.
    ASSERT_EQ(s.heard.size(), p.heard.size());
    for (size_t k = 0; k < p.heard.size(); ++k) {
      EXPECT_EQ(lane.name, p.heard[k].instanceName) << k;
      EXPECT_EQ(without_times(s.heard[k].text), without_times(p.heard[k].text)) << k;
      EXPECT_EQ(s.heard[k].status, p.heard[k].status) << k;
    }

    // The model's error reports: the failing lanes' at their own times, one for the lane
    // that breaks, none for the others.
    std::vector<std::string> reports;
    for (const HeardMessage& m : p.heard)
      if (m.text.rfind(kErrorHeader, 0) == 0) reports.push_back(m.text);
    if (lane.type == fmi2ModelExchange) {
      std::vector<std::string> expected;
      for (int k = 0; k < kFailures; ++k) expected.push_back(error_header(lane.failureTime + k));
      EXPECT_EQ(expected, reports);
      const auto discards = std::count(p.statuses.begin(), p.statuses.end(), fmi2Discard);
      EXPECT_EQ(kFailures, discards);
    } else if (lane.failAtStep >= 0) {
      EXPECT_EQ(1u, reports.size());
      EXPECT_EQ(fmi2Error, p.statuses.back());
      EXPECT_EQ(static_cast<size_t>(2 * lane.failAtStep), p.results.size());
    } else {
      EXPECT_TRUE(reports.empty());
      EXPECT_EQ(static_cast<size_t>(2 * kSteps), p.results.size());
    }
  }
  // Parameters differ per lane, so equal results would mean crossed instances.
  EXPECT_FALSE(same_bits(parallel[0].results, parallel[1].results));
}

}  // namespace
