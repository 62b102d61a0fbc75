// Hosts that fork while other threads drive instances: the child goes on with those
// instances on threads of its own, one of which may take over the identity (the stack and
// thread control block) of a parent thread that does not exist in the child.
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "fmu_fixture.h"
#include "threaded_host.h"

namespace {

constexpr unsigned kChildSeconds = 120;  // a child that hangs is ended by SIGALRM

uintptr_t thread_identity() { return reinterpret_cast<uintptr_t>(__builtin_thread_pointer()); }

// One thread that runs every job handed to it, so that all of them share its identity; it
// stays alive between jobs, as a host's worker thread does.
class Worker {
 public:
  Worker() : thread_([this] { loop(); }) {}
  ~Worker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs job on the worker and returns when it is done.
  void run(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = std::move(job);
    wake_.notify_all();
    wake_.wait(lock, [this] { return !job_; });
  }
  uintptr_t identity() {
    uintptr_t id = 0;
    run([&id] { id = thread_identity(); });
    return id;
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || job_; });
      if (!job_) return;
      job_();
      job_ = nullptr;
      wake_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::function<void()> job_;
  bool stop_ = false;
  std::thread thread_;
};

// In a forked child: starts new threads until one has the given identity (glibc hands the
// stacks of the parent's other threads to the child's new threads) and runs job on it. The
// threads started before it stay alive until then, so that each new thread takes another
// stack. False when no thread took the identity.
bool run_as_heir(uintptr_t identity, const std::function<void()>& job) {
  std::atomic<bool> release{false};
  std::vector<std::thread> others;
  bool found = false;
  for (int k = 0; k < 64 && !found; ++k) {
    std::atomic<int> verdict{0};  // 1: the heir, done; 2: another identity
    std::thread t([&] {
      if (thread_identity() == identity) {
        job();
        verdict = 1;
        return;
      }
      verdict = 2;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (verdict == 0) std::this_thread::yield();
    found = verdict == 1;
    others.push_back(std::move(t));
  }
  release = true;
  for (std::thread& t : others) t.join();
  return found;
}

size_t count_heard(const Listener& listener, const std::string& part) {
  size_t n = 0;
  for (const HeardMessage& m : listener.heard()) n += m.text.find(part) != std::string::npos;
  return n;
}

using ForkedHost = FmuTest;

// The worker evaluates the instance (its data block remembers the worker's thread record),
// then the main thread forks. In the child a new thread with the worker's identity makes
// every evaluation fail: each must come back as a model error, never as an abort.
TEST_F(ForkedHost, HeirOfALiveThreadGetsTheModelErrorEveryTime) {
  Listener listener;
  Worker worker;
  fmi2Component c = nullptr;
  worker.run([&] {
    c = fmi.instantiate("heir", fmi2ModelExchange, kGuid, "", listener.callbacks(), fmi2False,
                        fmi2True);
    double der[2];
    const double zero = 0.0;
    ASSERT_TRUE(start_instance(fmi, c, fmi2ModelExchange));
    ASSERT_EQ(fmi2OK, fmi.getDerivatives(c, der, 2));
    ASSERT_EQ(fmi2OK, fmi.setReal(c, &kM1, 1, &zero));
  });
  ASSERT_NE(nullptr, c);
  const uintptr_t identity = worker.identity();

  EXPECT_IN_CHILD([&] {
    alarm(kChildSeconds);
    const size_t reportsBefore = count_heard(listener, "division by zero");
    std::vector<fmi2Status> statuses;
    const bool heir = run_as_heir(identity, [&] {
      for (int k = 0; k < 3; ++k) {
        double der[2];
        fmi.setTime(c, 0.5 + k);
        statuses.push_back(fmi.getDerivatives(c, der, 2));
      }
    });
    ASSERT_TRUE(heir) << "no new thread of the child took over the worker's identity";
    ASSERT_EQ(3u, statuses.size());
    for (fmi2Status s : statuses) EXPECT_TRUE(s == fmi2Discard || s == fmi2Error) << s;
    EXPECT_EQ(reportsBefore + 3, count_heard(listener, "division by zero"));
  });
  worker.run([&] { fmi.freeInstance(c); });
}

// A co-simulation run driven by the worker, forked half-way: the parent's worker and the
// child's heir of it both finish the run, each bit-equal to a run that was never forked.
TEST_F(ForkedHost, CoSimulationForkedHalfWayFinishesAlikeInBoth) {
  constexpr int kSteps = 40, kForkAt = 20;
  constexpr double kStep = 0.05;
  const fmi2ValueReference outputs[] = {kY1, kY2};
  // Steps from..to-1 of c, appending both outputs after each step; false at a failure.
  auto steps = [&](fmi2Component c, int from, int to, std::vector<double>& out) {
    for (int k = from; k < to; ++k) {
      double y[2];
      if (fmi.doStep(c, k * kStep, kStep, fmi2True) != fmi2OK ||
          fmi.getReal(c, outputs, 2, y) != fmi2OK)
        return false;
      out.insert(out.end(), y, y + 2);
    }
    return true;
  };
  auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!same_bits(a[i], b[i])) return false;
    return true;
  };

  Listener referenceListener;
  fmi2Component reference = fmi.instantiate("reference", fmi2CoSimulation, kGuid, "",
                                            referenceListener.callbacks(), fmi2False, fmi2True);
  ASSERT_TRUE(start_instance(fmi, reference, fmi2CoSimulation));
  std::vector<double> expected;
  ASSERT_TRUE(steps(reference, 0, kSteps, expected));
  fmi.terminate(reference);
  fmi.freeInstance(reference);

  Listener listener;
  Worker worker;
  fmi2Component c = nullptr;
  std::vector<double> results;
  worker.run([&] {
    c = fmi.instantiate("forked", fmi2CoSimulation, kGuid, "", listener.callbacks(), fmi2False,
                        fmi2True);
    ASSERT_TRUE(start_instance(fmi, c, fmi2CoSimulation));
    ASSERT_TRUE(steps(c, 0, kForkAt, results));
  });
  ASSERT_EQ(2u * kForkAt, results.size());
  const uintptr_t identity = worker.identity();

  EXPECT_IN_CHILD([&] {
    alarm(kChildSeconds);
    bool finished = false;
    const bool heir = run_as_heir(identity, [&] {
      finished = steps(c, kForkAt, kSteps, results) && fmi.terminate(c) == fmi2OK;
      fmi.freeInstance(c);
    });
    ASSERT_TRUE(heir) << "no new thread of the child took over the worker's identity";
    EXPECT_TRUE(finished);
    EXPECT_TRUE(same(expected, results)) << "the child's run differs";
    // The child's processor clock starts at zero after the fork: the solver report still
    // shows no negative time.
    EXPECT_EQ(1u, count_heard(listener, "Sundials CVode Statistics"));
    for (const HeardMessage& m : listener.heard())
      EXPECT_EQ(std::string::npos, m.text.find(": -")) << m.text;
  });
  bool finished = false;
  worker.run([&] {
    finished = steps(c, kForkAt, kSteps, results) && fmi.terminate(c) == fmi2OK;
    fmi.freeInstance(c);
  });
  EXPECT_TRUE(finished);
  EXPECT_TRUE(same(expected, results)) << "the parent's run differs";
}

}  // namespace
