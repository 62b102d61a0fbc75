// The life cycle of an instance, through the exports and the stand-in model: entering and
// leaving initialization, terminate with its terminal section, failures, refused calls and
// the profiling report.
#include <string>
#include <vector>

#include "fmi_stub_fixture.h"
#include "model_data_block.h"

namespace {

using Texts = std::vector<std::string>;

// The note logged as one message, newlines included, after the failure message of an
// enter-initialization that fails; it is expected as the very last log entry.
const std::string kInitNote =
    "Unless otherwise indicated by error messages, possible errors are (non-exhaustive):\n"
    "The model references external data that is not present on the target machine, at least "
    "not with the same location.\n";
// The four messages the stub logs, in this order, when one of its equation passes fails. Both
// failed-initialization tests expect them as one block between the operation's start message and
// what follows.
const Texts kStubErrorReport = {"The following error was detected at time: 0",
                                "stub equations failed", "The stack of functions is:",
                                "StubModel.failingFunction"};

// `a` is taken by value, so the constants on the left are never changed. Chains such as Texts{...}
// + kStubErrorReport + Texts{...} build a fresh list from left to right.
Texts operator+(Texts a, const Texts& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class LifeCycleTest : public StubInstanceTest {
 protected:
  // Brings a fresh instance of the given interface to `target` through the fixture. The tests then
  // work on `instance_`, not on the pointer returned here.
  ModelInstance* start(fmi2Type type, InstanceState target) {
    return start_instance(type, target);
  }

  // The stub's count of equation passes. Tests read it before and after an operation, so the
  // difference shows whether and how often the model was called.
  static int passes() { return stub_model.equationsCalls; }
};

// Pairs a trace label with an interface type, so that a test loops over kInterfaces and runs once
// for model exchange and once for co-simulation.
struct Interface {
  const char* name;
  fmi2Type type;
};
constexpr Interface kInterfaces[] = {{"model exchange", fmi2ModelExchange},
                                     {"co-simulation", fmi2CoSimulation}};

// The expected lists are compared only against the front of the log. Co-simulation logs more after
// "fmi2Terminate...", so only its final "fmi2Terminate completed" is checked besides. Model
// exchange logs a single "fmi2Terminate".
TEST_F(LifeCycleTest, InitializationAndTerminateLogTheirSteps) {
  const struct {
    fmi2Type type;
    Texts expected;
  } cases[] = {
      {fmi2ModelExchange,
       {"fmiEnterModelInitializationMode...", "fmiEnterModelInitializationMode completed",
        "fmiExitModelInitializationMode...", "fmiExitModelInitializationMode completed",
        "fmi2Terminate"}},
      {fmi2CoSimulation,
       {"fmiEnterSlaveInitializationMode...", "fmiSetTime to 0",
        "fmiEnterSlaveInitializationMode completed",
        "fmiExitSlaveInitializationMode...", "fmiExitSlaveInitializationMode completed",
        "fmi2Terminate..."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    start(c.type, Instantiated);
    // Drops the messages of instantiation, so the log holds only the three calls below.
    host.clearLog();
    ASSERT_EQ(fmi2EnterInitializationMode(instance_), fmi2OK);
    EXPECT_EQ(instance_->state, InitializationMode);
    ASSERT_EQ(fmi2ExitInitializationMode(instance_), fmi2OK);
    // Exit-initialization leads model exchange into EventMode, but co-simulation straight into
    // ContinuousTimeMode.
    EXPECT_EQ(instance_->state, c.type == fmi2ModelExchange ? EventMode : ContinuousTimeMode);
    ASSERT_EQ(fmi2Terminate(instance_), fmi2OK);
    EXPECT_EQ(instance_->state, Terminated);
    const Texts log = host.messages();
    ASSERT_GE(log.size(), c.expected.size());
    EXPECT_EQ(Texts(log.begin(), log.begin() + c.expected.size()), c.expected);
    if (c.type == fmi2CoSimulation) {
      EXPECT_EQ(log.back(), "fmi2Terminate completed");
    }
    for (const LogRecord& r : host.log) EXPECT_EQ(r.status, fmi2OK) << r.message;
    release_instance();
  }
}

// The first terminate makes exactly one pass, with demand 7. The second is refused with a warning
// and makes no pass, and the state stays Terminated.
TEST_F(LifeCycleTest, SecondTerminateIsIgnored) {
  for (const Interface& i : kInterfaces) {
    SCOPED_TRACE(i.name);
    start(i.type, ContinuousTimeMode);
    int before = passes();
    ASSERT_EQ(fmi2Terminate(instance_), fmi2OK);
    EXPECT_EQ(passes(), before + 1);
    EXPECT_EQ(stub_model.lastDemand, 7);

    host.clearLog();
    before = passes();
    EXPECT_EQ(fmi2Terminate(instance_), fmi2Warning);
    EXPECT_EQ(passes(), before);
    EXPECT_EQ(instance_->state, Terminated);
    // Co-simulation logs its start message even for a refused terminate; model exchange logs only
    // the refusal.
    const Texts expected = i.type == fmi2ModelExchange
                               ? Texts{"fmi2Terminate: already terminated, ignoring call"}
                               : Texts{"fmi2Terminate...",
                                       "fmi2Terminate: already terminated, ignoring call"};
    EXPECT_EQ(host.messages(), expected);
    EXPECT_EQ(host.log.back().status, fmi2Warning);
    release_instance();
  }
}

// A refused call changes nothing: not the model, the state, the flag of a model-ended
// simulation, nor the time.
TEST_F(LifeCycleTest, RefusedInitializationCallsChangeNothing) {
  for (const Interface& i : kInterfaces) {
    SCOPED_TRACE(i.name);
    start(i.type, InitializationMode);
    // The model-ended flag and the time are set away from their values after start, so that any
    // change made by the refused call would show.
    instance_->terminatedByModel = 1;
    instance_->time = 7.0;
    host.clearLog();
    const int before = passes();
    EXPECT_EQ(fmi2EnterInitializationMode(instance_), fmi2Warning);
    const char* name = i.type == fmi2ModelExchange ? "fmiEnterModelInitializationMode..."
                                                   : "fmiEnterSlaveInitializationMode...";
    EXPECT_EQ(host.messages(), (Texts{name, "model cannot be initialized in current state(1)"}));
    EXPECT_EQ(host.log.back().status, fmi2Warning);
    EXPECT_EQ(instance_->state, InitializationMode);
    EXPECT_EQ(instance_->terminatedByModel, 1);
    EXPECT_EQ(instance_->time, 7.0);
    EXPECT_EQ(passes(), before);
    // The second half checks the exit refusal on a new instance in Instantiated.
    fmi2FreeInstance(instance_);

    start(i.type, Instantiated);
    host.clearLog();
    EXPECT_EQ(fmi2ExitInitializationMode(instance_), fmi2Warning);
    const std::string exitName = i.type == fmi2ModelExchange ? "fmiExitModelInitializationMode"
                                                             : "fmiExitSlaveInitializationMode";
    EXPECT_EQ(host.messages(),
              (Texts{exitName + "...", exitName + ": may only called in initialization mode"}));
    EXPECT_EQ(instance_->state, Instantiated);
    // Compared with the count taken in the first half: neither starting the second instance nor
    // its refused exit may add a pass.
    EXPECT_EQ(passes(), before);
    release_instance();
  }
}

// errorAtPass = 1 makes the first equation pass fail. The log then holds the start message, the
// stub's report, the driver's dsblock_ message with QiErr 1 and the note, and the instance ends
// Terminated.
TEST_F(LifeCycleTest, FailedInitializationCallReportsAndTerminates) {
  start(fmi2ModelExchange, Instantiated);
  stub_model.errorAtPass = 1;
  host.clearLog();
  EXPECT_EQ(fmi2EnterInitializationMode(instance_), fmi2Error);
  const Texts expected = Texts{"fmiEnterModelInitializationMode..."} + kStubErrorReport +
                         Texts{"fmiInitialize: dsblock_ failed, QiErr = 1", kInitNote};
  EXPECT_EQ(host.messages(), expected);
  EXPECT_EQ(host.log.back().status, fmi2Error);
  EXPECT_EQ(instance_->state, Terminated);

  // Terminated: no terminal section.
  EXPECT_EQ(fmi2Terminate(instance_), fmi2Warning);
  // Still one pass: the refused terminate did not call the terminal section.
  EXPECT_EQ(passes(), 1);

  // After a reset the initialization is evaluated afresh.
  ASSERT_EQ(fmi2Reset(instance_), fmi2OK);
  EXPECT_EQ(fmi2EnterInitializationMode(instance_), fmi2OK);
  // The reset allows a new enter-initialization, whose pass (the second overall) now succeeds.
  EXPECT_EQ(passes(), 2);
  EXPECT_EQ(instance_->state, InitializationMode);
}

// The driver adds no message of its own; the terminate that follows the failure makes no
// terminal call, and neither does a later fmi2Terminate.
TEST_F(LifeCycleTest, FailedExitInitializationTerminatesWithoutTerminalCall) {
  for (const Interface& i : kInterfaces) {
    SCOPED_TRACE(i.name);
    // The stub is reset for each interface, so passes() and errorAtPass count from zero for this
    // instance.
    stub_model_reset();
    start(i.type, InitializationMode);
    // Makes the next pass fail, which is the first pass of exit-initialization.
    stub_model.errorAtPass = passes() + 1;
    host.clearLog();
    EXPECT_EQ(fmi2ExitInitializationMode(instance_), fmi2Error);
    EXPECT_EQ(instance_->state, Terminated);
    // No pass after the failing one, so the automatic terminate made no terminal call.
    EXPECT_EQ(passes(), stub_model.errorAtPass);
    const Texts log = host.messages();
    if (i.type == fmi2ModelExchange) {
      EXPECT_EQ(log, Texts{"fmiExitModelInitializationMode..."} + kStubErrorReport +
                         Texts{"fmi2Terminate"});
      // The first-event marker set at exit stays 1 for model exchange although the exit failed.
      EXPECT_EQ(instance_->firstEventCall, 1);
    } else {
      // The first six co-simulation messages: exit start, the four report lines, terminate start.
      // Statistics may follow, and the integrator is gone.
      EXPECT_EQ(Texts(log.begin(), log.begin() + 6),
                Texts{"fmiExitSlaveInitializationMode..."} + kStubErrorReport +
                    Texts{"fmi2Terminate..."});
      EXPECT_EQ(log.back(), "fmi2Terminate completed");
      EXPECT_EQ(instance_->integrator, nullptr);
    }
    // Unlike the failed enter-initialization, no dsblock_ failure message may appear anywhere in
    // the log.
    for (const LogRecord& r : host.log)
      EXPECT_EQ(r.message.find("dsblock_ failed"), std::string::npos) << r.message;

    EXPECT_EQ(fmi2Terminate(instance_), fmi2Warning);
    EXPECT_EQ(passes(), stub_model.errorAtPass);
    release_instance();
  }
}

// A reset of a running instance terminates it first (one terminal call) and then restores
// the start values; a terminate that fails ends the reset at once with its status.
TEST_F(LifeCycleTest, ResetOfARunningInstanceTerminatesFirst) {
  // terminalQiErr is what the stub answers in the terminal pass. A nonzero value must end the
  // reset with `status`, leaving the log exactly as `expected`.
  const struct {
    fmi2Type type;
    int terminalQiErr;
    fmi2Status status;
    Texts expected;
  } cases[] = {
      {fmi2ModelExchange, 0, fmi2OK, {"fmiReset...", "fmi2Terminate", "fmiReset completed"}},
      {fmi2CoSimulation, 0, fmi2OK, {"fmiReset...", "fmi2Terminate..."}},
      {fmi2ModelExchange, 3, fmi2Error,
       {"fmiReset...", "fmi2Terminate",
        "fmi2Terminate: calling terminal section of dsblock_ failed, QiErr = 3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.back());
    stub_model_reset();
    start(c.type, ContinuousTimeMode);
    // Moved away from its start value 1.0, so the restore, or its absence after a failure, is
    // visible.
    instance_->states[0] = 7.0;
    stub_model.equationsQiErr = c.terminalQiErr;
    const int before = passes();
    host.clearLog();
    EXPECT_EQ(fmi2Reset(instance_), c.status);
    // The reset makes exactly one pass: the terminal call, with demand 7.
    EXPECT_EQ(passes(), before + 1);
    EXPECT_EQ(stub_model.lastDemand, 7);
    const Texts log = host.messages();
    ASSERT_GE(log.size(), c.expected.size());
    EXPECT_EQ(Texts(log.begin(), log.begin() + c.expected.size()), c.expected);
    // The integrator is released whether the reset succeeds or not.
    EXPECT_EQ(instance_->integrator, nullptr);
    if (c.status == fmi2OK) {
      EXPECT_EQ(log.back(), "fmiReset completed");
      EXPECT_EQ(host.log.back().status, fmi2OK);
      EXPECT_EQ(instance_->state, Instantiated);
      EXPECT_EQ(instance_->states[0], 1.0);
    } else {
      // Nothing is logged after the terminate's failure: the reset stops there.
      EXPECT_EQ(log.size(), c.expected.size());
      EXPECT_EQ(instance_->state, Terminated);
      EXPECT_EQ(instance_->states[0], 7.0);  // start values are not restored
    }
    release_instance();
  }
}

// The terminal section is called directly: CallMode is not adjusted by the state.
TEST_F(LifeCycleTest, TerminateRightAfterInstantiationCallsTheTerminalSection) {
  // Even straight after instantiation, terminate makes one pass with demand 7 and callMode 0.
  for (const Interface& i : kInterfaces) {
    SCOPED_TRACE(i.name);
    stub_model_reset();
    start(i.type, Instantiated);
    host.clearLog();
    EXPECT_EQ(fmi2Terminate(instance_), fmi2OK);
    ASSERT_EQ(passes(), 1);
    for (const LogRecord& r : host.log) EXPECT_EQ(r.status, fmi2OK) << r.message;
    EXPECT_EQ(stub_model.passes[0].demand, 7);
    EXPECT_EQ(stub_model.passes[0].callMode, 0);
    EXPECT_EQ(instance_->state, Terminated);
    release_instance();
  }
}

TEST_F(LifeCycleTest, TerminalSectionFailureIsReportedAndStillTerminates) {
  start(fmi2ModelExchange, ContinuousTimeMode);
  stub_model.equationsQiErr = 3;
  host.clearLog();
  // A failing terminal section answers fmi2Error and logs its QiErr, yet the state still becomes
  // Terminated.
  EXPECT_EQ(fmi2Terminate(instance_), fmi2Error);
  EXPECT_EQ(host.messages(),
            (Texts{"fmi2Terminate", "fmi2Terminate: calling terminal section of dsblock_ failed, "
                                    "QiErr = 3"}));
  EXPECT_EQ(instance_->state, Terminated);
}

// Set once before the loop, so every pass of both instances answers QiErr -993. Start must still
// reach its target with fmi2OK each time, and the instance records 0.
TEST_F(LifeCycleTest, InformationalQiErrCountsAsSuccess) {
  stub_model.equationsQiErr = -993;
  for (const Interface& i : kInterfaces) {
    SCOPED_TRACE(i.name);
    start(i.type, ContinuousTimeMode);  // every step answers fmi2OK
    EXPECT_EQ(instance_->qiErr, 0);
    EXPECT_EQ(instance_->state, i.type == fmi2ModelExchange ? EventMode : ContinuousTimeMode);
    EXPECT_EQ(fmi2Terminate(instance_), fmi2OK);
    release_instance();
  }
}

TEST_F(LifeCycleTest, FirstEventCallAfterInitializationPassesCallMode2) {
  start(fmi2ModelExchange, EventMode);
  EXPECT_EQ(instance_->firstEventCall, 1);
  // A 1-based pass number, hence the index first - 1 into stub_model.passes for the first pass of
  // the event update.
  const int first = passes() + 1;
  fmi2EventInfo info{};
  ASSERT_EQ(fmi2NewDiscreteStates(instance_, &info), fmi2OK);
  ASSERT_GE(passes(), first);
  // The first event call after initialization passes callMode 2 and demand 5. The flag is then
  // cleared, so later calls are ordinary.
  EXPECT_EQ(stub_model.passes[first - 1].callMode, 2);
  EXPECT_EQ(stub_model.passes[first - 1].demand, 5);
  EXPECT_EQ(instance_->firstEventCall, 0);

  // The converged event update computed everything: an output needs no model call.
  EXPECT_EQ(instance_->computedLevel, 5);
  const int after = passes();
  // The value reference of the output whose value must equal states[0]. Reading it after the
  // update must not add a pass.
  const fmi2ValueReference output = 1u << 28 | 4u << 24 | 0u;
  double value = 0.0;
  ASSERT_EQ(fmi2GetReal(instance_, &output, 1, &value), fmi2OK);
  EXPECT_EQ(passes(), after);
  EXPECT_EQ(value, instance_->states[0]);
}

// A model that integrates inline gets no integrator at enter-initialization and no
// integrator teardown at terminate.
TEST_F(LifeCycleTest, InlineIntegrationSkipsTheIntegrator) {
  // With inline integration on, no integrator is built. The CVode statistics only appear at
  // terminate when there was one, and after terminate there is none in either case.
  for (int inlineIntegration : {0, 1}) {
    SCOPED_TRACE(inlineIntegration);
    stub_model_reset();
    stub_model.inlineIntegration = inlineIntegration;
    stub_model.inlineStepSize = 0.1;
    start(fmi2CoSimulation, InitializationMode);
    EXPECT_EQ(instance_->sharedInts[SharedInlineIntegration], inlineIntegration);
    EXPECT_EQ(instance_->integrator != nullptr, inlineIntegration == 0);
    ASSERT_EQ(fmi2ExitInitializationMode(instance_), fmi2OK);
    host.clearLog();
    ASSERT_EQ(fmi2Terminate(instance_), fmi2OK);
    EXPECT_EQ(host.messageStarting("Sundials CVode Statistics") != "", inlineIntegration == 0);
    EXPECT_EQ(instance_->integrator, nullptr);
    release_instance();
  }
}

// Worked numbers for the entry: the mean is 1e-5 s / 4 calls = 2.5 us, less the 1 us overhead =
// 1.50. Min is 1 - 1 = 0.00 and max is 3 - 1 = 2.00. The total is 10 us - 4 * 1 us = 6 us, shown
// as 0.000 s. A table with no entries, or an entry with no calls, logs no report.
TEST_F(LifeCycleTest, ProfilingReportAtTerminate) {
  const std::string header =
      "\nProfiling information for the blocks.\n"
      "Estimated overhead per call        1.00[us] total        0.000[s]\n"
      "the estimated overhead has been subtracted below.\n"
      "Name of block   , Block, Total CPU[s], Mean[us]    ( Min[us]    to Max[us]    ),   "
      "Called\n";
  const std::string entry =
      "blockA          :     0,        0.000,        1.50 (       0.00 to        2.00),        "
      "4\n";
  const struct {
    const char* name;
    int count;
    int calls;
    Texts expected;
  } cases[] = {{"empty table", 0, 4, {"fmi2Terminate"}},
               {"no calls", 1, 0, {"fmi2Terminate"}},
               {"one block", 1, 4, {"fmi2Terminate", header, entry}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(fmi2ModelExchange, ContinuousTimeMode);
    ModelDataBlock* block = instance_->dataBlock;
    block->profilingCount = c.count;
    block->profilingTable[0].calls = c.calls;
    block->profilingTable[0].min = 1e-6;
    block->profilingTable[0].max = 3e-6;
    block->profilingTable[0].total = 1e-5;
    // The block name points at this local array. It is reset to nullptr before release, so the
    // block keeps no pointer to the array once the iteration ends.
    char name[] = "blockA";
    block->profilingTable[0].name = name;
    host.clearLog();
    ASSERT_EQ(fmi2Terminate(instance_), fmi2OK);
    EXPECT_EQ(host.messages(), c.expected);
    // With a report, the header is logged under the instance name "stub" and the entry with an
    // empty instance name.
    if (host.log.size() == 3) {
      EXPECT_EQ(host.log[1].instanceName, "stub");
      EXPECT_EQ(host.log[2].instanceName, "");
    }
    block->profilingTable[0].name = nullptr;
    release_instance();
  }
}

}  // namespace
