// The model entry driven directly through the stand-in equations: initialization
// bookkeeping, level caching, the event iteration and its limit, homotopy continuation,
// errors unwinding to the call, and the inline-integration shortcut.
#include <gtest/gtest.h>

#include <unistd.h>

#include <limits>
#include <string>
#include <vector>

#include "child_process.h"
#include "model_interface.h"
#include "runtime_test_support.h"
#include "shared_slots.h"
#include "stub_model.h"

namespace {

constexpr int kLevel1 = 1 << 1, kLevel2 = 1 << 2, kLevel3 = 1 << 3;
constexpr int kAllLevels = kLevel1 | kLevel2 | kLevel3;
constexpr const char* kHomotopyStart =
    "Trying to solve non-linear system using global homotopy-method.";

using Texts = std::vector<std::string>;

// One stand-in instance's arrays (stub defaults: 2 states, 1 input, 3 parameters, 2 outputs,
// 2 auxiliaries, 1 relation) and its own data block.
class ModelEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stub_model_reset();
    block->sharedRealsLink = sharedReals;
    block->sharedIntsLink = sharedInts;
    sharedReals[SharedDerivativeScale] = 1.0;
    sharedReals[SharedNextTimeEvent] = 1e100;
  }

  // One model call with the given demand and CallMode; returns QiErr.
  int call(int demandLevel, int callMode) {
    SetCallMode(block.block, callMode);
    demand = demandLevel;
    qiErr = 0;
    dsblock_data_(&demand, &computedLevel, &time, states, nullptr, inputs, parameters, nullptr,
                  nullptr, derivatives, outputs, auxiliaries, crossings, sharedReals,
                  sharedInts, strings, block.block, &qiErr, 0);
    return qiErr;
  }

  // The two initialization calls a host makes: entering (CallMode 2) and leaving (4).
  void initialize() {
    ASSERT_EQ(call(0, 2), 0);
    ASSERT_EQ(call(0, 4), 0);
    capture.clear();
  }

  // A fresh stand-in, initialized at time 0, then an event update at time 2.5 with the given
  // message flags in which the first eventPasses passes mark an event (the first
  // reinitPasses request a re-initialization, the first repeatPasses ask for another pass);
  // further calls in CallMode 3 follow while the model asks for them. Returns QiErr of the
  // last call and the number of calls in *calls.
  int eventUpdateAt2_5(int flags, int eventPasses, int firstCallMode, int* calls,
                       int reinitPasses = 0, int repeatPasses = 0) {
    stub_model_reset();
    time = 0.0;
    initialize();
    time = 2.5;
    sharedInts[SharedMessageFlags] = flags;
    stub_model.eventPasses = eventPasses;
    stub_model.reinitPasses = reinitPasses;
    stub_model.repeatPasses = repeatPasses;
    int result = call(5, firstCallMode);
    for (*calls = 1; result == 0 && GetCallMode(block.block) == 3 && *calls < 40; ++*calls)
      result = call(5, 3);
    return result;
  }

  static const StubPass& pass(int k) { return stub_model.passes[k - 1]; }
  static int passes() { return stub_model.equationsCalls; }

  MessageCapture capture;
  HeapBlock block;
  double time = 0.0;
  double states[2] = {1.0, 2.0};
  double inputs[1] = {0.0};
  double parameters[3] = {10.0, 11.0, 12.0};
  double derivatives[2] = {};
  double outputs[2] = {};
  double auxiliaries[2] = {};
  double crossings[2] = {};
  double sharedReals[4] = {};
  int sharedInts[11] = {};
  char* strings[2] = {};
  int demand = 0;
  int computedLevel = -1;
  int qiErr = 0;
};

TEST_F(ModelEntryTest, InitializationCallsInCallMode2Then4) {
  // Message flags are cleared by every initialization call.
  sharedInts[SharedMessageFlags] = 1024 | 2;
  ASSERT_EQ(call(0, 2), 0);
  EXPECT_EQ(passes(), 1);
  EXPECT_EQ(pass(1).initCall, 1);
  EXPECT_EQ(pass(1).eventInCall, 1);
  EXPECT_EQ(pass(1).computedLevel, 0);  // the counter bump counts as a parameter change
  EXPECT_EQ(GetCallMode(block.block), 3);  // not consistent after the initial pass
  EXPECT_EQ(computedLevel, 0);
  EXPECT_EQ(block->initCount, 1);
  EXPECT_EQ(block->iterationCount, 1);
  EXPECT_EQ(block->eventCount, 1);
  EXPECT_EQ(block->initCall, 0);
  EXPECT_EQ(block->initPending, 1);
  EXPECT_EQ(sharedInts[SharedParameterChanges], 1);
  EXPECT_EQ(block->lastParameterCount, 1);
  EXPECT_EQ(sharedInts[SharedEventFlag], 1);
  EXPECT_EQ(sharedInts[SharedMessageFlags], 0);
  EXPECT_EQ(block->maxIterations, 25);
  EXPECT_EQ(crossings[0], 1.0);  // crossings and their saved values start at 1
  EXPECT_EQ(crossings[1], 1.0);
  EXPECT_EQ(block->relationValues[1], 1.0);

  ASSERT_EQ(call(0, 4), 0);
  EXPECT_EQ(passes(), 3);  // the continued pass is not consistent, CallMode 4 turns into 0
  EXPECT_EQ(pass(2).callMode, 4);
  EXPECT_EQ(pass(2).initCall, 1);
  EXPECT_EQ(pass(3).callMode, 0);
  EXPECT_EQ(pass(3).initCall, 0);
  EXPECT_EQ(GetCallMode(block.block), 0);
  EXPECT_EQ(computedLevel, 0);
  EXPECT_EQ(block->initCount, 2);
  EXPECT_EQ(block->iterationCount, 3);
  EXPECT_EQ(block->eventCount, 3);
  EXPECT_EQ(sharedInts[SharedParameterChanges], 1);  // CallMode 4 adds nothing to the counter
  EXPECT_EQ(block->initCall, 1);  // restored from initPending at the consistent end
  EXPECT_EQ(block->initPending, 0);
  EXPECT_TRUE(capture.messages().empty());
}

TEST_F(ModelEntryTest, LevelsAreEvaluatedOnlyWhenDue) {
  initialize();
  const struct {
    int demand, callMode, sections, levelAfter;
  } cases[] = {{1, 0, kLevel1, 1},
               {2, 0, kLevel2, 2},  // level 1 is still valid
               {4, 0, kAllLevels, 4},
               {5, 2, kAllLevels, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.demand);
    const int before = passes();
    ASSERT_EQ(call(c.demand, c.callMode), 0);
    ASSERT_EQ(passes(), before + 1);
    EXPECT_EQ(pass(passes()).sections, c.sections);
    EXPECT_EQ(computedLevel, c.levelAfter);
    EXPECT_EQ(GetCallMode(block.block), 0);
  }
}

TEST_F(ModelEntryTest, ParameterChangeIsSeenOnlyThroughTheCounter) {
  initialize();
  ASSERT_EQ(call(1, 0), 0);
  const int events = block->eventCount;
  parameters[0] = 99.0;  // changed without telling the model
  ASSERT_EQ(call(1, 0), 0);
  EXPECT_EQ(pass(passes()).sections, 0);
  EXPECT_EQ(pass(passes()).eventInCall, 0);
  EXPECT_EQ(sharedInts[SharedEventFlag], 0);
  EXPECT_EQ(block->eventCount, events);

  sharedInts[SharedParameterChanges] += 1;
  ASSERT_EQ(call(1, 0), 0);
  EXPECT_EQ(pass(passes()).computedLevel, 0);
  EXPECT_EQ(pass(passes()).eventInCall, 1);
  EXPECT_EQ(pass(passes()).sections, kAllLevels);
  EXPECT_EQ(sharedInts[SharedEventFlag], 1);
  EXPECT_EQ(block->eventCount, events + 1);
  EXPECT_EQ(block->lastParameterCount, sharedInts[SharedParameterChanges]);
  EXPECT_EQ(computedLevel, 1);
}

TEST_F(ModelEntryTest, CallMode5MakesASinglePass) {
  initialize();
  const int events = block->eventCount, iterations = block->iterationCount;
  ASSERT_EQ(call(5, 5), 0);
  EXPECT_EQ(passes(), 4);
  EXPECT_EQ(GetCallMode(block.block), 0);
  EXPECT_EQ(computedLevel, 5);
  EXPECT_EQ(block->eventCount, events);  // no event start, no pass prologue
  EXPECT_EQ(block->iterationCount, iterations);
  EXPECT_EQ(block->eventHandled, 0);

  stub_model.eventPasses = 1;
  ASSERT_EQ(call(5, 5), 0);
  EXPECT_EQ(passes(), 5);
  EXPECT_EQ(GetCallMode(block.block), 3);  // another pass is needed
  EXPECT_EQ(computedLevel, 0);
}

TEST_F(ModelEntryTest, EventOnEveryPassFailsAfterTheDiagnosticPass) {
  const Texts loud = {"", "On the final iteration for restart conditions we get:", "",
                      "ERROR: Finding consistent restart conditions failed at time:  2.5", ""};
  const Texts quiet = {"", "ERROR: Finding consistent restart conditions failed at time:  2.5",
                       ""};
  const struct {
    const char* name;
    int firstCallMode;  // 0 iterates inside one call; 2 returns after each pass
    int quiet;
    const Texts& messages;
  } cases[] = {{"one call", 0, 0, loud}, {"quiet", 0, 1, quiet}, {"spread", 2, 0, loud}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    EXPECT_EQ(eventUpdateAt2_5(c.quiet ? 1024 : 0, 1000, c.firstCallMode, &calls), 1);
    EXPECT_EQ(stub_model.eventUpdateCalls, 26);
    EXPECT_EQ(calls, c.firstCallMode == 0 ? 1 : 26);
    EXPECT_EQ(capture.texts(), c.messages);
    // Diagnostics on for the last pass.
    EXPECT_EQ(sharedInts[SharedMessageFlags] & 2, c.quiet ? 0 : 2);
  }
}

// Equations that request a re-initialization or another pass on every pass are held to the
// iteration limit like events on every pass: the limit's passes, the diagnostic pass and the
// same failure, with nothing of the requests left for the next call. Requests that stop
// converge as before. Run in a child with a time limit, since the fault is a call that never
// returns.
TEST_F(ModelEntryTest, RequestsOnEveryPassFailAtTheIterationLimit) {
  constexpr int kEveryPass = std::numeric_limits<int>::max();
  const Texts failure = {"", "On the final iteration for restart conditions we get:", "",
                         "ERROR: Finding consistent restart conditions failed at time:  2.5",
                         ""};
  const struct {
    const char* name;
    int reinitPasses, repeatPasses;
    int firstCallMode;  // 0 iterates inside one call; 2 returns after each iteration
    int qiErr, passes, calls;
    const Texts& messages;
  } cases[] = {
      {"re-initialization on every pass", kEveryPass, 0, 0, 1, 26, 1, failure},
      {"re-initialization on every pass, spread", kEveryPass, 0, 2, 1, 26, 26, failure},
      {"another pass on every pass", 0, kEveryPass, 0, 1, 26, 1, failure},
      {"another pass on every pass, spread", 0, kEveryPass, 2, 1, 26, 1, failure},
      {"both on every pass", kEveryPass, kEveryPass, 0, 1, 26, 1, failure},
      // Three repeated passes, then the re-initialization's two.
      {"both a few times", 1, 3, 0, 0, 6, 1, {}},
  };
  EXPECT_IN_CHILD([&] {
    alarm(kHangSeconds);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      int calls = 0;
      EXPECT_EQ(eventUpdateAt2_5(0, 0, c.firstCallMode, &calls, c.reinitPasses, c.repeatPasses),
                c.qiErr);
      EXPECT_EQ(stub_model.eventUpdateCalls, c.passes);
      EXPECT_EQ(calls, c.calls);
      EXPECT_EQ(capture.texts(), c.messages);
      EXPECT_EQ(block->reinitRequest, 0);
      EXPECT_EQ(block->repeatPass, 0);

      // The next event update, asking for nothing, is consistent after one pass.
      stub_model.reinitPasses = stub_model.repeatPasses = 0;
      const int before = passes();
      EXPECT_EQ(call(5, 0), 0);
      EXPECT_EQ(passes(), before + 1);
      EXPECT_EQ(GetCallMode(block.block), 0);
      EXPECT_EQ(computedLevel, 5);
    }
  });
}

// An iteration that converges within the limit: consistent on the 25th pass succeeds
// without diagnostics; with diagnostics on (the flag stays set after a failed iteration),
// "Iterating ..." for each inconsistent pass made inside one call and the time of the event
// once the iteration is consistent.
TEST_F(ModelEntryTest, DiagnosticsOfAnIterationThatConverges) {
  const std::string during = "      during event at Time :  2.5";
  const std::string iterating = "Iterating to find consistent restart conditions.";
  const struct {
    const char* name;
    int eventPasses;
    int firstCallMode;
    int flags;  // sharedInts[SharedMessageFlags] before the call
    int passes;
    Texts messages;
  } cases[] = {
      {"consistent on the 25th pass", 24, 0, 0, 25, {}},
      {"diagnostics on, one call", 2, 0, 2, 3, {iterating, iterating, during}},
      {"diagnostics on, spread over calls", 2, 2, 2, 3, {during}},
      {"diagnostics on, consistent at once", 0, 0, 2, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    EXPECT_EQ(eventUpdateAt2_5(c.flags, c.eventPasses, c.firstCallMode, &calls), 0);
    EXPECT_EQ(stub_model.eventUpdateCalls, c.passes);
    EXPECT_EQ(GetCallMode(block.block), 0);
    EXPECT_EQ(computedLevel, 5);
    EXPECT_EQ(capture.texts(), c.messages);
  }
}

TEST_F(ModelEntryTest, HomotopyVisitsTheLambdaSequence) {
  stub_model.homotopy = 1;
  stub_model.passQiErr[0] = 1;  // the actual equations fail on the first pass
  ASSERT_EQ(call(0, 2), 0);
  const double expected[] = {0.0, 0.1, 0.2, 0.30000000000000004, 0.4, 0.5, 0.6, 0.7,
                             0.7999999999999999, 0.8999999999999999, 1.0};
  ASSERT_EQ(passes(), 12);
  EXPECT_EQ(pass(1).lambda, 1.0);
  EXPECT_EQ(pass(1).homotopyActive, 0);
  for (int k = 0; k < 11; ++k) {
    EXPECT_EQ(pass(k + 2).lambda, expected[k]) << "pass " << k + 2;
    EXPECT_EQ(pass(k + 2).homotopyActive, 1);
    EXPECT_EQ(pass(k + 2).callMode, 2);
  }
  EXPECT_EQ(capture.texts(), Texts{kHomotopyStart});
  EXPECT_EQ(block->homotopyActive, 0);
  EXPECT_EQ(block->homotopyLambda, 1.0);
  EXPECT_EQ(block->iterationCount, 1);  // continuation passes are not iterations
}

TEST_F(ModelEntryTest, HomotopyHalvesAFailedStepAndDoublesAfterProgress) {
  stub_model.homotopy = 1;
  stub_model.passQiErr[0] = 1;
  stub_model.passQiErr[4] = 1;  // the step to 0.3 fails once
  ASSERT_EQ(call(0, 2), 0);
  const double expected[] = {0.0,  0.1, 0.2, 0.30000000000000004, 0.25000000000000006,
                             0.30000000000000004, 0.35000000000000003, 0.4, 0.45, 0.5,
                             0.55, 0.65, 0.75, 0.85, 0.95, 1.0};
  ASSERT_EQ(passes(), 17);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(pass(k + 2).lambda, expected[k]) << "pass " << k + 2;
  EXPECT_EQ(capture.texts(), (Texts{kHomotopyStart, "Error: reducing step size for homotopy."}));
  EXPECT_EQ(block->homotopyActive, 0);
}

// A continuation that failed or was unwound leaves nothing behind; the next initialization
// call starts a new one from lambda 0 with the first step.
TEST_F(ModelEntryTest, FailedHomotopyLeavesNothingBehind) {
  const struct {
    const char* name;
    int failingPass;  // 0: none
    int errorPass;    // 0: none
    Texts messages;
  } cases[] = {
      {"fails at lambda 0", 2, 0,
       {kHomotopyStart, "Error: could not solve simplified initialization for homotopy method."}},
      {"unwound at lambda 0.2", 0, 4,
       {kHomotopyStart, "The following error was detected at time: 0", "stub equations failed",
        "The stack of functions is:", "StubModel.failingFunction"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stub_model_reset();
    capture.clear();
    stub_model.homotopy = 1;
    stub_model.passQiErr[0] = 1;
    if (c.failingPass) stub_model.passQiErr[c.failingPass - 1] = 1;
    stub_model.errorAtPass = c.errorPass;
    EXPECT_EQ(call(0, 2), 1);
    EXPECT_EQ(capture.texts(), c.messages);
    EXPECT_EQ(block->homotopyActive, 0);
    EXPECT_EQ(block->homotopyLambda, 1.0);

    // A new initialization: its first pass fails again and a fresh continuation runs.
    const int first = passes() + 1;
    stub_model.passQiErr[first - 1] = 1;
    capture.clear();
    EXPECT_EQ(call(0, 2), 0);
    EXPECT_EQ(capture.texts(), Texts{kHomotopyStart});
    ASSERT_EQ(passes(), first + 11);
    EXPECT_EQ(pass(first + 1).lambda, 0.0);
    EXPECT_EQ(pass(first + 2).lambda, 0.1);
    EXPECT_EQ(pass(first + 11).lambda, 1.0);
  }
}

TEST_F(ModelEntryTest, ErrorUnwindsToTheCallAndARetryEvaluatesAfresh) {
  initialize();
  ASSERT_EQ(call(1, 0), 0);
  ASSERT_EQ(computedLevel, 1);
  time = 1.5;
  stub_model.errorAtPass = passes() + 1;
  EXPECT_EQ(call(2, 2), 1);
  EXPECT_EQ(capture.texts(), (Texts{"The following error was detected at time: 1.5",
                                    "stub equations failed", "The stack of functions is:",
                                    "StubModel.failingFunction"}));
  EXPECT_EQ(capture.messages()[1].level, 2);
  EXPECT_EQ(GetCallMode(block.block), 2);  // nothing after the pass ran
  EXPECT_EQ(computedLevel, 0);

  // The landing reset what the interrupted pass left behind.
  ThreadState* ts = GetThreadState();
  ASSERT_NE(ts, nullptr);
  EXPECT_EQ(ts->jumpPoint, nullptr);
  EXPECT_EQ(ts->functionNameStack, nullptr);
  EXPECT_EQ(ts->externalState, 0);
  EXPECT_EQ(ts->currentMark.place.Realbuffer, ts->startMark.place.Realbuffer);

  capture.clear();
  ASSERT_EQ(call(1, 0), 0);
  EXPECT_EQ(pass(passes()).sections, kLevel1);  // level 1 is evaluated again
  EXPECT_EQ(computedLevel, 1);
  EXPECT_EQ(block->errorFlag, 0);
  EXPECT_TRUE(capture.messages().empty());
}

TEST_F(ModelEntryTest, TerminateInTheEquationsGivesMinus999) {
  initialize();
  stub_model.terminateAtPass = passes() + 1;
  EXPECT_EQ(call(1, 0), -999);
  EXPECT_EQ(capture.texts(), (Texts{"Simulation successfully terminated", "stub asked to stop"}));
  EXPECT_EQ(block->errorFlag, -999);
}

TEST_F(ModelEntryTest, InlineIntegrationTurnsAnEventUpdateWithNothingDueIntoDemand4) {
  const struct {
    const char* name;
    double nextTimeEvent;
    int stepEvent;
    double crossing;  // the relation's first crossing value before the call
    std::vector<int> demands;  // of the passes made
  } cases[] = {{"nothing due", 1e100, 0, 1.0, {4}},
               {"time event due", 0.0, 0, 1.0, {5}},
               {"step event requested", 1e100, 1, 1.0, {5}},
               {"crossing changed sign", 1e100, 0, -1.0, {4, 5}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stub_model_reset();
    initialize();
    SetInlineMode(block.block, 1);
    sharedReals[SharedNextTimeEvent] = c.nextTimeEvent;
    sharedInts[SharedStepEventRequest] = c.stepEvent;
    crossings[0] = c.crossing;
    const int before = passes();
    ASSERT_EQ(call(5, 2), 0);
    std::vector<int> demands;
    for (int k = before + 1; k <= passes(); ++k) demands.push_back(pass(k).demand);
    EXPECT_EQ(demands, c.demands);
    EXPECT_EQ(demand, c.demands.back());
    EXPECT_EQ(computedLevel, c.demands.back());
    EXPECT_EQ(block->eventHandled, c.demands.back() == 5 ? 1 : 0);
    EXPECT_EQ(pass(before + 1).eventInCall, c.demands.front() == 5 ? 1 : 0);
    EXPECT_EQ(block->relationValues[0], c.demands.back() == 5 ? c.crossing : 1.0);
    SetInlineMode(block.block, 0);
  }
}

}  // namespace
