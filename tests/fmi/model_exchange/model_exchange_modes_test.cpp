// The model-exchange operations over the stub model: time and states, event mode with its
// discrete-state iteration, the array getters and their refusals.
#include <cmath>
#include <limits>
#include <string>

#include "model_exchange_fixture.h"

namespace {

// The reference of the input written in the converged event of EventIterationFollowsTheModel.
const fmi2ValueReference u0 = value_reference(5, 0);

// SetTime is accepted in Instantiated and ContinuousTimeMode, and refused in InitializationMode
// and EventMode. In EventModeConverged it is refused while the model has states; with nx = 0 it is
// accepted and moves to ContinuousTimeMode.
TEST_F(ModelExchangeTest, SetTimeDependsOnTheState) {
  const struct {
    InstanceState state;
    int nx;
    fmi2Status status;
    const char* message;
    InstanceState after;
  } cases[] = {
      {Instantiated, 2, fmi2OK, "fmiSetTime to 1.5", Instantiated},
      {ContinuousTimeMode, 2, fmi2OK, "fmiSetTime to 1.5", ContinuousTimeMode},
      {InitializationMode, 2, fmi2Warning, "fmiSetTime: not allowed in this state",
       InitializationMode},
      {EventMode, 2, fmi2Warning, "fmiSetTime: not allowed in this state", EventMode},
      {EventModeConverged, 2, fmi2Warning,
       "fmiSetTime: only allowed for discrete models when not in continuous time mode",
       EventModeConverged},
      {EventModeConverged, 0, fmi2OK, "fmiSetTime to 1.5", ContinuousTimeMode},
  };
  for (const auto& c : cases) {
    stub_model.sizes[SizeStates] = c.nx;
    start(c.state);
    // Set so that an accepted SetTime shows up: it clears computedLevel to 0 and marks the
    // Jacobian stale (1). A refusal leaves both as set here.
    instance_->computedLevel = 1;
    instance_->jacobianStale = 0;
    host.clearLog();
    EXPECT_EQ(fmi2SetTime(instance_, 1.5), c.status) << c.message;
    EXPECT_EQ(host.count(c.message, c.status), 1u) << c.message;
    EXPECT_EQ(instance_->state, c.after) << c.message;
    const bool accepted = c.status == fmi2OK;
    EXPECT_EQ(instance_->time, accepted ? 1.5 : 0.0) << c.message;
    EXPECT_EQ(instance_->computedLevel, accepted ? 0 : 1) << c.message;
    EXPECT_EQ(instance_->jacobianStale, accepted ? 1 : 0) << c.message;
    // The dirty flag stays 0 even when the time is accepted.
    EXPECT_EQ(instance_->dirty, 0) << c.message;  // time is no value change for the model
    release_instance();
  }
}

// Three values for two states: the first two are copied, a warning names both counts, and
// states[2] stays 0. With one value only states[0] changes.
TEST_F(ModelExchangeTest, SetContinuousStatesCopiesTheSmallerCount) {
  start(ContinuousTimeMode);
  const double x[] = {0.5, 0.25, 9.0};
  EXPECT_EQ(fmi2SetContinuousStates(instance_, x, 3), fmi2Warning);
  EXPECT_EQ(host.count("fmiSetContinuousStates: argument nx = 3 is incorrect, should be 2",
                       fmi2Warning),
            1u);
  EXPECT_EQ(instance_->states[0], 0.5);
  EXPECT_EQ(instance_->states[1], 0.25);
  EXPECT_EQ(instance_->states[2], 0.0);  // the spare element stays untouched
  EXPECT_EQ(instance_->dirty, 1);
  EXPECT_EQ(instance_->computedLevel, 0);

  const double one[] = {7.0};
  EXPECT_EQ(fmi2SetContinuousStates(instance_, one, 1), fmi2Warning);
  EXPECT_EQ(instance_->states[0], 7.0);
  EXPECT_EQ(instance_->states[1], 0.25);
  EXPECT_EQ(fmi2SetContinuousStates(instance_, x, 2), fmi2OK);
  // Each of the three calls logs its OK record, the two miscounted ones as well as their warnings.
  EXPECT_EQ(host.count("fmiSetContinuousStates", fmi2OK), 3u);
}

// The stub's x' = -x at start states 1, 2 gives -1 and -2. After the states 3, 4, der[1] is -4. A
// new state or time makes the next derivative call evaluate again, while a repeated call does not.
TEST_F(ModelExchangeTest, DerivativesAreEvaluatedOnlyWhenStale) {
  start(ContinuousTimeMode);
  double der[2] = {};
  // The converged event update computed everything.
  EXPECT_EQ(passes([&] { EXPECT_EQ(fmi2GetDerivatives(instance_, der, 2), fmi2OK); }), 0);
  EXPECT_EQ(der[0], -1.0);
  EXPECT_EQ(der[1], -2.0);
  EXPECT_EQ(passes([&] { fmi2GetDerivatives(instance_, der, 2); }), 0);

  const double x[] = {3.0, 4.0};
  fmi2SetContinuousStates(instance_, x, 2);
  EXPECT_GT(passes([&] { fmi2GetDerivatives(instance_, der, 2); }), 0);
  EXPECT_EQ(der[1], -4.0);
  fmi2SetTime(instance_, 0.5);
  EXPECT_GT(passes([&] { fmi2GetDerivatives(instance_, der, 2); }), 0);

  double one[1] = {};
  EXPECT_EQ(fmi2GetDerivatives(instance_, one, 1), fmi2Warning);
  // A miscounted call still fills what it can: one element, -3 for the state 3, with a warning.
  EXPECT_EQ(one[0], -3.0);
  EXPECT_EQ(host.count("fmiGetDerivatives: argument nx = 1 is incorrect, should be 2",
                       fmi2Warning),
            1u);
}

TEST_F(ModelExchangeTest, ArrayGettersAndTheirStates) {
  const std::string beforeEnter = "fmiEnterInitializationMode must be called before calling ";
  const std::string beforeExit = "fmiExitInitializationMode must be called before calling ";
  using Getter = fmi2Status (*)(fmi2Component, fmi2Real[], size_t);
  const struct {
    Getter getter;
    const char* name;
    InstanceState state;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {fmi2GetDerivatives, "fmiGetDerivatives", Instantiated, beforeEnter},
      {fmi2GetContinuousStates, "fmiGetContinuousStates", Instantiated, beforeEnter},
      {fmi2GetEventIndicators, "fmiGetEventIndicators", Instantiated, beforeExit},
      {fmi2GetEventIndicators, "fmiGetEventIndicators", InitializationMode, beforeExit},
      {fmi2GetEventIndicators, "fmiGetEventIndicators", EventMode, ""},
      {fmi2GetContinuousStates, "fmiGetContinuousStates", InitializationMode, ""},
      {fmi2GetNominalsOfContinuousStates, "fmiGetNominalsOfContinuousStates", Instantiated, ""},
  };
  for (const auto& c : cases) {
    start(c.state);
    host.clearLog();
    double out[2] = {-7, -7};
    const std::string name = c.name;
    if (c.refusal.empty()) {
      EXPECT_EQ(c.getter(instance_, out, 2), fmi2OK) << name;
      EXPECT_EQ(host.count(name, fmi2OK), 1u) << name;
    } else {
      EXPECT_EQ(c.getter(instance_, out, 2), fmi2Warning) << name;
      // The refusal text names the getter twice, e.g. "fmiGetDerivatives:
      // fmiEnterInitializationMode must be called before calling fmiGetDerivatives". The output
      // array is left untouched.
      EXPECT_EQ(host.count(name + ": " + c.refusal + name, fmi2Warning), 1u) << name;
      EXPECT_EQ(out[0], -7) << name;
    }
    release_instance();
  }

  start(Instantiated);
  double nominals[2] = {};
  EXPECT_EQ(fmi2GetNominalsOfContinuousStates(instance_, nominals, 2), fmi2OK);
  EXPECT_EQ(nominals[0], 1.0);
  EXPECT_EQ(nominals[1], 1.0);
  fmi2FreeInstance(instance_);

  // Asks for three indicators where two are expected, which is answered with a warning giving both
  // counts.
  start(EventMode);  // two crossing values for the stub's one relation
  double indicators[3] = {};
  EXPECT_EQ(fmi2GetEventIndicators(instance_, indicators, 3), fmi2Warning);
  EXPECT_EQ(host.count("fmiGetEventIndicators: argument ni = 3 is incorrect, should be 2",
                       fmi2Warning),
            1u);
}

TEST_F(ModelExchangeTest, FailedDerivativesMayBeRetried) {
  start(ContinuousTimeMode);
  stub_model.equationsQiErr = 1;
  const double x[] = {3.0, 4.0};
  fmi2SetContinuousStates(instance_, x, 2);
  double der[2] = {-7, -7};
  // QiErr 1 is answered with fmi2Discard but logged as an error. The state and the output array
  // stay as they were, and the next call with QiErr 0 evaluates again and succeeds.
  EXPECT_EQ(fmi2GetDerivatives(instance_, der, 2), fmi2Discard);
  EXPECT_EQ(host.count("fmiGetDerivatives: dsblock_ failed, QiErr = 1", fmi2Error), 1u);
  EXPECT_EQ(instance_->state, ContinuousTimeMode);
  EXPECT_EQ(der[0], -7);
  stub_model.equationsQiErr = 0;
  EXPECT_GT(passes([&] { EXPECT_EQ(fmi2GetDerivatives(instance_, der, 2), fmi2OK); }), 0);
  EXPECT_EQ(der[1], -4.0);

  stub_model.equationsQiErr = 3;
  fmi2SetTime(instance_, 1.0);
  // QiErr 3 instead is answered with fmi2Error and terminates the instance.
  EXPECT_EQ(fmi2GetDerivatives(instance_, der, 2), fmi2Error);
  EXPECT_EQ(instance_->state, Terminated);
}

TEST_F(ModelExchangeTest, EventIterationFollowsTheModel) {
  start(EventMode);
  // The first pass of the event asks for another iteration. The first NewDiscreteStates therefore
  // ends in EventModeIterating with callMode 2, and the second converges with callMode 3.
  stub_model.eventPasses = 1;  // the first pass of the event needs another iteration
  fmi2EventInfo info{};
  EXPECT_EQ(fmi2NewDiscreteStates(instance_, &info), fmi2OK);
  EXPECT_EQ(stub_model.lastCallMode, 2);
  EXPECT_EQ(info.newDiscreteStatesNeeded, fmi2True);
  EXPECT_EQ(instance_->state, EventModeIterating);
  EXPECT_EQ(host.count("fmiNewDiscreteStates completed", fmi2OK), 1u);

  EXPECT_EQ(fmi2NewDiscreteStates(instance_, &info), fmi2OK);
  EXPECT_EQ(stub_model.lastCallMode, 3);
  EXPECT_EQ(info.newDiscreteStatesNeeded, fmi2False);
  EXPECT_EQ(info.terminateSimulation, fmi2False);
  EXPECT_EQ(info.valuesOfContinuousStatesChanged, fmi2False);
  EXPECT_EQ(instance_->state, EventModeConverged);

  // Inputs set in the converged event are taken in by a single pass before the iteration,
  // which is a new one: the one before has converged.
  const double input = 30.0;
  fmi2SetReal(instance_, &u0, 1, &input);
  const int first = stub_model.equationsCalls;
  // After convergence an input change costs two passes: callMode 5 takes in the input, then
  // callMode 2 starts a new iteration. A further call without a change makes one callMode 2 pass.
  EXPECT_EQ(passes([&] { fmi2NewDiscreteStates(instance_, &info); }), 2);
  // Guards the indices into the stub's fixed-size pass record.
  ASSERT_LE(first + 2, kStubMaxPasses);
  EXPECT_EQ(stub_model.passes[first].callMode, 5);
  EXPECT_EQ(stub_model.passes[first + 1].callMode, 2);
  EXPECT_EQ(passes([&] { fmi2NewDiscreteStates(instance_, &info); }), 1);
  EXPECT_EQ(stub_model.lastCallMode, 2);

  EXPECT_EQ(fmi2EnterContinuousTimeMode(instance_), fmi2OK);
  EXPECT_EQ(host.count("fmiEnterContinuousTimeMode done", fmi2OK), 1u);
  EXPECT_EQ(fmi2EnterEventMode(instance_), fmi2OK);
  EXPECT_EQ(instance_->firstEventCall, 1);
  EXPECT_EQ(host.count("fmiEnterEventMode done", fmi2OK), 1u);
}

TEST_F(ModelExchangeTest, EventInfoReportsTimeEventsAndStateChanges) {
  start(ContinuousTimeMode);
  fmi2EventInfo info{};
  info.nextEventTime = -7.0;
  fmi2EnterEventMode(instance_);
  // When no time event is defined, nextEventTime is left as the host set it, here -7.
  fmi2NewDiscreteStates(instance_, &info);  // the stub keeps 1e100: no time event
  EXPECT_EQ(info.nextEventTimeDefined, fmi2False);
  EXPECT_EQ(info.nextEventTime, -7.0);
  EXPECT_EQ(info.nominalsOfContinuousStatesChanged, fmi2False);

  stub_model.nextTimeEvent = 3.5;
  fmi2NewDiscreteStates(instance_, &info);
  EXPECT_EQ(info.nextEventTimeDefined, fmi2True);
  EXPECT_EQ(info.nextEventTime, 3.5);

  // A NaN state differs from itself: the host must take the states again.
  const double x[] = {std::numeric_limits<double>::quiet_NaN(), 2.0};
  fmi2SetContinuousStates(instance_, x, 2);
  fmi2NewDiscreteStates(instance_, &info);
  EXPECT_EQ(info.valuesOfContinuousStatesChanged, fmi2True);
}

TEST_F(ModelExchangeTest, ModelTerminatingTheSimulation) {
  start(EventMode);
  // QiErr -999 ends the simulation from the model. The call still answers fmi2OK, but clears
  // newDiscreteStatesNeeded and nextEventTimeDefined, sets nextEventTime to 1e37 and marks the
  // instance terminatedByModel.
  stub_model.equationsQiErr = -999;
  fmi2EventInfo info{};
  info.newDiscreteStatesNeeded = fmi2True;
  info.nextEventTimeDefined = fmi2True;
  EXPECT_EQ(fmi2NewDiscreteStates(instance_, &info), fmi2OK);
  EXPECT_EQ(host.count("fmiNewDiscreteStates: simulation terminated by model", fmi2OK), 1u);
  EXPECT_EQ(info.terminateSimulation, fmi2True);
  EXPECT_EQ(info.newDiscreteStatesNeeded, fmi2False);
  EXPECT_EQ(info.nextEventTimeDefined, fmi2False);
  EXPECT_EQ(info.nextEventTime, 1e37);
  EXPECT_EQ(instance_->state, EventModeConverged);
  EXPECT_EQ(instance_->terminatedByModel, 1);

  stub_model.equationsQiErr = 0;
  fmi2EnterContinuousTimeMode(instance_);
  fmi2Boolean enterEventMode = fmi2True, terminate = fmi2False;
  // Later, with QiErr 0 again, a completed step still reports terminate and no event.
  EXPECT_EQ(fmi2CompletedIntegratorStep(instance_, fmi2True, &enterEventMode, &terminate),
            fmi2OK);
  EXPECT_EQ(terminate, fmi2True);
  EXPECT_EQ(enterEventMode, fmi2False);
}

TEST_F(ModelExchangeTest, FailedEventUpdateTerminates) {
  start(EventMode);
  stub_model.equationsQiErr = 2;
  fmi2EventInfo info{};
  EXPECT_EQ(fmi2NewDiscreteStates(instance_, &info), fmi2Error);
  EXPECT_EQ(host.count("fmiNewDiscreteStates: dsblock_ failed, QiErr = 2", fmi2Error), 1u);
  EXPECT_EQ(instance_->state, Terminated);
}

// Each refused call must leave the state, the pass count, the first-event marker and the event
// states just as they were. statesAtEvent[0] is set to -99 so that any overwrite would show.
TEST_F(ModelExchangeTest, ModeChangesAreRefusedInTheWrongState) {
  using Call = fmi2Status (*)(ModelInstance*);
  const struct {
    InstanceState state;
    Call call;
    const char* message;
  } cases[] = {
      {EventMode, [](ModelInstance* m) { return fmi2EnterEventMode(m); },
       "fmiEnterEventMode: may only be called in continuous time mode"},
      {Instantiated, [](ModelInstance* m) { return fmi2EnterEventMode(m); },
       "fmiEnterEventMode: may only be called in continuous time mode"},
      {EventModeIterating, [](ModelInstance* m) { return fmi2EnterContinuousTimeMode(m); },
       "fmiEnterContinuousTimeMode: may only be called when exited event mode"},
      {ContinuousTimeMode, [](ModelInstance* m) { return fmi2EnterContinuousTimeMode(m); },
       "fmiEnterContinuousTimeMode: may only be called when exited event mode"},
      {ContinuousTimeMode,
       [](ModelInstance* m) {
         fmi2EventInfo info{};
         return fmi2NewDiscreteStates(m, &info);
       },
       "fmiNewDiscreteStates: may only be called in event mode"},
      {InitializationMode,
       [](ModelInstance* m) {
         fmi2EventInfo info{};
         return fmi2NewDiscreteStates(m, &info);
       },
       "fmiNewDiscreteStates: may only be called in event mode"},
      {EventModeIterating, [](ModelInstance* m) { return fmi2ExitInitializationMode(m); },
       "fmiExitModelInitializationMode: may only called in initialization mode"},
  };
  for (const auto& c : cases) {
    // EventModeIterating is reached by starting in EventMode and making one NewDiscreteStates with
    // eventPasses = 1.
    start(c.state == EventModeIterating ? EventMode : c.state);
    if (c.state == EventModeIterating) {
      stub_model.eventPasses = 1;
      fmi2EventInfo info{};
      fmi2NewDiscreteStates(instance_, &info);
      ASSERT_EQ(instance_->state, EventModeIterating);
    }
    host.clearLog();
    const int before = stub_model.equationsCalls;
    const int firstEventCall = instance_->firstEventCall;
    instance_->statesAtEvent[0] = -99.0;
    EXPECT_EQ(c.call(instance_), fmi2Warning) << c.message;
    EXPECT_EQ(host.count(c.message, fmi2Warning), 1u) << c.message;
    EXPECT_EQ(instance_->state, c.state) << c.message;
    EXPECT_EQ(stub_model.equationsCalls, before) << c.message;
    EXPECT_EQ(instance_->firstEventCall, firstEventCall) << c.message;
    EXPECT_EQ(instance_->statesAtEvent[0], -99.0) << c.message;
    if (c.state == EventModeIterating) {
      // The event iteration goes on where it was: one more pass, not a new event.
      fmi2EventInfo info{};
      EXPECT_EQ(fmi2NewDiscreteStates(instance_, &info), fmi2OK) << c.message;
      // After a refusal the iteration goes on with callMode 3 instead of starting a new event with
      // 2.
      EXPECT_EQ(stub_model.lastCallMode, 3) << c.message;
    }
    release_instance();
  }
}

TEST_F(ModelExchangeTest, ModelWithoutStatesMovesBetweenModesDirectly) {
  stub_model.sizes[SizeStates] = 0;
  start(ContinuousTimeMode);
  fmi2EventInfo info{};
  // Without states NewDiscreteStates is accepted even in ContinuousTimeMode, though it is refused
  // there when the model has states. SetTime then leads back to ContinuousTimeMode.
  EXPECT_EQ(fmi2NewDiscreteStates(instance_, &info), fmi2OK);
  EXPECT_EQ(instance_->state, EventModeConverged);
  EXPECT_EQ(fmi2SetTime(instance_, 2.0), fmi2OK);
  EXPECT_EQ(instance_->state, ContinuousTimeMode);
  EXPECT_EQ(fmi2SetContinuousStates(instance_, nullptr, 0), fmi2OK);
}

TEST_F(ModelExchangeTest, CompletedStepReportsTheModelsStepEvent) {
  start(ContinuousTimeMode);
  // Both flags start true, so the call is seen to overwrite them with false. After stepEvent = 1
  // and a derivative evaluation, enterEventMode becomes true.
  fmi2Boolean enterEventMode = fmi2True, terminate = fmi2True;
  EXPECT_EQ(fmi2CompletedIntegratorStep(instance_, fmi2False, &enterEventMode, &terminate),
            fmi2OK);
  EXPECT_EQ(enterEventMode, fmi2False);
  EXPECT_EQ(terminate, fmi2False);
  EXPECT_EQ(host.count("fmiCompletedIntegratorStep", fmi2OK), 1u);

  stub_model.stepEvent = 1;
  fmi2SetTime(instance_, 0.1);
  double der[2];
  fmi2GetDerivatives(instance_, der, 2);
  EXPECT_EQ(fmi2CompletedIntegratorStep(instance_, fmi2False, &enterEventMode, &terminate),
            fmi2OK);
  EXPECT_EQ(enterEventMode, fmi2True);
}

TEST_F(ModelExchangeTest, HostLoopAllocatesAndLogsNothingWithLoggingOff) {
  // Logging off. One hundred explicit Euler steps of size 0.01 through the host calls must
  // allocate nothing and log nothing.
  start(ContinuousTimeMode, fmi2False);
  host.clearLog();
  const size_t allocations = allocation_tracker().allocations;
  double x[2] = {1.0, 0.0}, der[2];
  for (int step = 0; step < 100; ++step) {
    ASSERT_EQ(fmi2SetTime(instance_, step * 0.01), fmi2OK);
    ASSERT_EQ(fmi2SetContinuousStates(instance_, x, 2), fmi2OK);
    ASSERT_EQ(fmi2GetDerivatives(instance_, der, 2), fmi2OK);
    x[0] += 0.01 * der[0];
    x[1] += 0.01 * der[1];
  }
  EXPECT_EQ(allocation_tracker().allocations, allocations);
  EXPECT_TRUE(host.log.empty());
}

// Each null output or input array is refused with fmi2Error, naming its argument, and the state
// stays ContinuousTimeMode.
TEST_F(ModelExchangeTest, NullArraysAreRefused) {
  start(ContinuousTimeMode);
  fmi2Boolean flag = fmi2False;
  EXPECT_EQ(fmi2SetContinuousStates(instance_, nullptr, 2), fmi2Error);
  EXPECT_EQ(fmi2GetDerivatives(instance_, nullptr, 2), fmi2Error);
  EXPECT_EQ(fmi2NewDiscreteStates(instance_, nullptr), fmi2Error);
  EXPECT_EQ(fmi2CompletedIntegratorStep(instance_, fmi2False, &flag, nullptr), fmi2Error);
  EXPECT_EQ(host.count("fmiSetContinuousStates: invalid argument x = NULL", fmi2Error), 1u);
  EXPECT_EQ(host.count("fmiGetDerivatives: invalid argument array = NULL", fmi2Error), 1u);
  EXPECT_EQ(host.count("fmiNewDiscreteStates: invalid argument eventInfo = NULL", fmi2Error), 1u);
  EXPECT_EQ(host.count(
                "fmiCompletedIntegratorStep: invalid argument terminateSimulation = NULL",
                fmi2Error),
            1u);
  EXPECT_EQ(instance_->state, ContinuousTimeMode);
}

}  // namespace
