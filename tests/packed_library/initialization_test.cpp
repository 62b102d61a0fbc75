// Initialization, terminate, reset and release of Oscillator1 through the loaded library,
// with the exact messages a host receives, and a failing initialization (m1 = 0).
#include <string>
#include <vector>

#include "fmu_fixture.h"
#include "model_data_block.h"

namespace {

using Texts = std::vector<std::string>;

// Compared whole through host.messages() as the last line of a failed initialization, so every
// character, the trailing line break included, has to match what the library sends.
const std::string kInitNote =
    "Unless otherwise indicated by error messages, possible errors are (non-exhaustive):\n"
    "The model references external data that is not present on the target machine, at least "
    "not with the same location.\n";

// Adds one helper to the fixture; the cases below compare whole message lists so that a line
// added, dropped or moved also fails.
class InitializationTest : public FmuTest {
 protected:
  // The logged messages since the last clearLog, each cut at its first line break (the
  // solver statistics carry processor times).
  Texts first_lines() const {
    // One entry per log record, in the order the host received them.
    Texts out;
    // When a message has no line break, find gives npos and substr keeps the whole text; a message
    // that begins with a line break becomes an empty string.
    for (const LogRecord& r : host.log) out.push_back(r.message.substr(0, r.message.find('\n')));
    return out;
  }
};

TEST_F(InitializationTest, LifeCycleOfBothInterfacesLogsEachStep) {
  // The full life cycle run once per interface; expected holds the first line of every message in
  // order, and co-simulation adds the slave lines, a time set and the solver statistics printed by
  // its terminate.
  const struct {
    fmi2Type type;
    Texts expected;
  } cases[] = {
      {fmi2ModelExchange,
       {"fmiInstantiateModel completed", "fmi2SetupExperiment: startTime is set to 0",
        "fmiEnterModelInitializationMode...", "fmiEnterModelInitializationMode completed",
        "fmiExitModelInitializationMode...", "fmiExitModelInitializationMode completed",
        "fmi2Terminate", "fmi2Terminate: already terminated, ignoring call", "fmiReset...",
        "fmiReset completed", "fmiFreeModelInstance"}},
      {fmi2CoSimulation,
       {"fmiInstantiateModel completed", "fmiInstantiateSlave",
        "fmi2SetupExperiment: startTime is set to 0", "fmiEnterSlaveInitializationMode...",
        "fmiSetTime to 0", "fmiEnterSlaveInitializationMode completed",
        "fmiExitSlaveInitializationMode...", "fmiExitSlaveInitializationMode completed",
        "fmi2Terminate...", "Sundials CVode Statistics", "Rejected count",
        "fmi2Terminate completed", "fmi2Terminate...",
        "fmi2Terminate: already terminated, ignoring call", "fmiReset...", "fmiReset completed",
        "fmiFreeModelInstance"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Clears the log so that the comparison below sees only this case's messages.
    host.clearLog();
    ModelInstance* instance = instantiate("osc", c.type);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(fmi.setupExperiment(instance, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
    EXPECT_EQ(fmi.enterInitializationMode(instance), fmi2OK);
    EXPECT_EQ(instance->state, InitializationMode);
    EXPECT_EQ(fmi.exitInitializationMode(instance), fmi2OK);
    // The two interfaces leave initialization in different modes: model exchange in EventMode,
    // co-simulation in ContinuousTimeMode.
    EXPECT_EQ(instance->state, c.type == fmi2ModelExchange ? EventMode : ContinuousTimeMode);
    // Oscillator1 has no relations: the initialization ends after three passes, two of
    // which ran the initial section.
    EXPECT_EQ(instance->dataBlock->eventCount, 3);
    EXPECT_EQ(instance->dataBlock->initCount, 2);
    // A level of 0 after initialization, for both interfaces.
    EXPECT_EQ(instance->computedLevel, 0);
    EXPECT_EQ(fmi.terminate(instance), fmi2OK);
    EXPECT_EQ(instance->state, Terminated);
    // A second terminate is refused with a warning and its "already terminated" line; this is the
    // only record allowed a status other than fmi2OK below.
    EXPECT_EQ(fmi.terminate(instance), fmi2Warning);
    // A reset from Terminated goes back to Instantiated.
    EXPECT_EQ(fmi.reset(instance), fmi2OK);
    EXPECT_EQ(instance->state, Instantiated);
    // freeInstance logs the last expected line, so the log is compared only after it; the check
    // reads only host.log, not the freed instance.
    fmi.freeInstance(instance);
    EXPECT_EQ(first_lines(), c.expected);
    // Every record carries the instance name given at instantiation.
    for (const LogRecord& r : host.log) {
      EXPECT_EQ(r.instanceName, "osc");
      const bool refusal = r.message == "fmi2Terminate: already terminated, ignoring call";
      EXPECT_EQ(r.status, refusal ? fmi2Warning : fmi2OK) << r.message;
    }
  }
}

TEST_F(InitializationTest, EnterInitializationTwiceIsRefused) {
  component = instantiate("osc");
  ASSERT_EQ(fmi.enterInitializationMode(component), fmi2OK);
  // Cleared after the first call so that only the refused second call's messages are compared.
  host.clearLog();
  EXPECT_EQ(fmi.enterInitializationMode(component), fmi2Warning);
  EXPECT_EQ(host.messages(), (Texts{"fmiEnterModelInitializationMode...",
                               "model cannot be initialized in current state(1)"}));
  // The refusal is logged with the same warning status the call returns.
  EXPECT_EQ(host.log.back().status, fmi2Warning);
  EXPECT_EQ(component->state, InitializationMode);
}

// The first event update after initialization starts a new event iteration (CallMode 2):
// its iteration count starts again, so one consistent pass leaves it at 1.
TEST_F(InitializationTest, FirstEventUpdateStartsANewIteration) {
  component = instantiate("osc");
  ASSERT_NO_FATAL_FAILURE(initialize());
  // Initialization leaves the iteration count at 3, matching the three passes that the life cycle
  // test counts as events.
  EXPECT_EQ(component->dataBlock->iterationCount, 3);
  fmi2EventInfo info{};
  ASSERT_EQ(fmi.newDiscreteStates(component, &info), fmi2OK);
  // Back to 1 after the update while the event count grows by one to 4: a single further pass,
  // with no new discrete states needed.
  EXPECT_EQ(component->dataBlock->iterationCount, 1);
  EXPECT_EQ(component->dataBlock->eventCount, 4);
  EXPECT_EQ(info.newDiscreteStatesNeeded, fmi2False);
}

TEST_F(InitializationTest, ZeroMassFailsTheInitialization) {
  const Texts report = {
      "The following error was detected at time: 0",
      "\nModel error - division by zero: (fk-(c1*_StatesForOutputs.x1+d1*_StatesForOutputs.v1))"
      " / (m1) = (-1) / (0)\n"};
  const struct {
    fmi2Type type;
    const char* enterName;
  } cases[] = {{fmi2ModelExchange, "fmiEnterModelInitializationMode..."},
               {fmi2CoSimulation, "fmiEnterSlaveInitializationMode..."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    component = instantiate("osc", c.type);
    ASSERT_NE(component, nullptr);
    const double zero = 0.0;
    // m1 is set to zero before initialization; the log is cleared only afterwards, so the expected
    // list starts with the enter line.
    ASSERT_EQ(fmi.setReal(component, &kM1, 1, &zero), fmi2OK);
    host.clearLog();
    EXPECT_EQ(fmi.enterInitializationMode(component), fmi2Error);
    Texts expected = {c.enterName};
    // Co-simulation logs its time set between the enter line and the error report.
    if (c.type == fmi2CoSimulation) expected.push_back("fmiSetTime to 0");
    expected.insert(expected.end(), report.begin(), report.end());
    expected.push_back("fmiInitialize: dsblock_ failed, QiErr = 1");
    expected.push_back(kInitNote);
    EXPECT_EQ(host.messages(), expected);
    // Only the last four records (two report lines, the dsblock failure and the note) must be
    // errors: model exchange expects 5 lines so k runs from 1, co-simulation expects 6 so k runs
    // from 2.
    for (size_t k = expected.size() - 4; k < host.log.size(); ++k)
      EXPECT_EQ(host.log[k].status, fmi2Error) << host.log[k].message;
    // A failed initialization leaves the instance in Terminated with no integrator, for both
    // interfaces.
    EXPECT_EQ(component->state, Terminated);
    EXPECT_EQ(component->integrator, nullptr);

    // No terminal call after the failure: the model's block is left as the failure left it.
    const int events = component->dataBlock->eventCount;
    host.clearLog();
    EXPECT_EQ(fmi.terminate(component), fmi2Warning);
    EXPECT_EQ(host.log.back().message, "fmi2Terminate: already terminated, ignoring call");
    // An unchanged event count shows the refused terminate did not run the model block again.
    EXPECT_EQ(component->dataBlock->eventCount, events);
    release_component();
  }
}

}  // namespace
