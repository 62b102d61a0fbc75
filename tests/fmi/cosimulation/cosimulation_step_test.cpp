// fmiDoStep on the stub model (x' = -x, start states 1 and 2): the checks before a step,
// stop-time clipping, bringing the model up to date, the solver loop over time and step
// events, and the inline grid.
#include <cmath>
#include <limits>

#include "cosimulation.h"
#include "integrator_stub_fixture.h"

namespace {

constexpr fmi2ValueReference kX0 = 2u << 24, kU0 = 5u << 24, kP0 = 1u << 24, kS0 = 8u << 24,
                             kY0 = 4u << 24 | 1u << 28;

void set_real(ModelInstance* instance, fmi2ValueReference vr, double value) {
  EXPECT_EQ(fmi2OK, fmi2SetReal(instance, &vr, 1, &value));
}

class CoSimStepTest : public CoSimulationStubTest {
 protected:
  // A stepping co-simulation instance that starts at startTime.
  ModelInstance* start_at(double startTime, fmi2Boolean stopDefined = fmi2False,
                          double stopTime = 0.0, double tolerance = 1e-8) {
    instance_ = instantiate("cs", fmi2CoSimulation, fmi2True);
    EXPECT_EQ(fmi2OK, fmi2SetupExperiment(instance_, fmi2True, tolerance, startTime, stopDefined,
                                          stopTime));
    EXPECT_EQ(fmi2OK, fmi2EnterInitializationMode(instance_));
    EXPECT_EQ(fmi2OK, fmi2ExitInitializationMode(instance_));
    host.clearLog();
    return instance_;
  }
  // The states against x0 * exp(-(t - t0)).
  void expect_decay(double t0, double tolerance) const {
    for (int i = 0; i < 2; ++i)
      EXPECT_NEAR((1.0 + i) * std::exp(-(instance_->time - t0)), instance_->states[i],
                  tolerance * (1.0 + i));
  }
};

TEST_F(CoSimStepTest, RefusedStepsChangeNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  instance_ = instantiate("cs", fmi2CoSimulation, fmi2True);
  EXPECT_EQ(fmi2Warning, fmi2DoStep(instance_, 0.0, 0.1, fmi2True));
  EXPECT_EQ(1u, host.count("fmiDoStep: Initialization must be finished before calling fmiDoStep",
                           fmi2Warning));
  fmi2FreeInstance(instance_);

  start_at(0.0);
  const struct {
    double cp, h;
    const char* message;
  } cases[] = {
      {0.5, 0.1,
       "fmiDoStep: currentCommunicationPoint = 0.5000000000000000, expected "
       "0.0000000000000000"},
      {nan, 0.1, "fmiDoStep: currentCommunicationPoint = nan, expected 0.0000000000000000"},
      {0.0, -0.1, "fmiDoStep: invalid communicationStepSize = -0.1, ignoring call"},
      {0.0, nan, "fmiDoStep: invalid communicationStepSize = nan, ignoring call"},
      {0.0, std::numeric_limits<double>::infinity(),
       "fmiDoStep: invalid communicationStepSize = inf, ignoring call"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    host.clearLog();
    EXPECT_EQ(fmi2Warning, fmi2DoStep(instance_, c.cp, c.h, fmi2True));
    EXPECT_EQ(1u, host.count(c.message, fmi2Warning));
    EXPECT_EQ(0.0, instance_->time);
    EXPECT_EQ(1.0, instance_->states[0]);
  }

  EXPECT_EQ(fmi2OK, fmi2Terminate(instance_));
  host.clearLog();
  EXPECT_EQ(fmi2Warning, fmi2DoStep(instance_, 0.0, 0.1, fmi2True));
  EXPECT_EQ(1u, host.count("fmiDoStep: model terminated in previous step", fmi2Warning));
}

TEST_F(CoSimStepTest, ModelExchangeInstanceIsRefused) {
  instance_ = instantiate("me", fmi2ModelExchange, fmi2True);
  fmi2SetupExperiment(instance_, fmi2False, 0.0, 0.0, fmi2False, 0.0);
  ASSERT_EQ(fmi2OK, fmi2EnterInitializationMode(instance_));
  ASSERT_EQ(fmi2OK, fmi2ExitInitializationMode(instance_));
  EXPECT_EQ(fmi2Warning, fmi2DoStep(instance_, 0.0, 0.1, fmi2True));
  EXPECT_EQ(1u, host.count("fmiDoStep: only available for a co-simulation instance with its "
                           "integrator, ignoring call",
                           fmi2Warning));
  EXPECT_EQ(0.0, instance_->time);
}

TEST_F(CoSimStepTest, StepsFollowTheClosedFormAndEndExactlyAtTheStepEnd) {
  start_at(0.0);
  double t = 0.0;
  for (int k = 0; k < 10; ++k, t += 0.1) ASSERT_EQ(fmi2OK, fmi2DoStep(instance_, t, 0.1, fmi2True));
  EXPECT_EQ(t, instance_->time);
  expect_decay(0.0, 1e-6);
  EXPECT_EQ(10, instance_->integrator->statistics.externalSteps);
  EXPECT_EQ(0, stub_model.eventUpdateCalls);
  EXPECT_EQ(10u, host.count("fmiDoStep", fmi2OK));
}

// Negative times: the step end is checked by the difference, not by magnitudes.
TEST_F(CoSimStepTest, NegativeStartTime) {
  start_at(-3.0);
  double t = -3.0;
  for (int k = 0; k < 20; ++k, t += 0.25)
    ASSERT_EQ(fmi2OK, fmi2DoStep(instance_, t, 0.25, fmi2True));
  EXPECT_EQ(2.0, instance_->time);
  expect_decay(-3.0, 1e-6);
  EXPECT_EQ(0u, host.count("fmiDoStep: integration_step failed"));
}

TEST_F(CoSimStepTest, CommunicationPointWithinRoundingIsAccepted) {
  start_at(1.0);
  const double cp = 1.0 + 4e-16;  // below 2^-50 x (1 + 1)
  EXPECT_EQ(fmi2OK, fmi2DoStep(instance_, cp, 0.5, fmi2True));
  EXPECT_EQ(cp + 0.5, instance_->time);
}

// A communication point accepted within rounding below the instance's time, with a step
// shorter than the gap: the step ends where the instance stands; time never goes back.
TEST_F(CoSimStepTest, AcceptedStepNeverMovesTimeBack) {
  for (const double start : {1.0, -1.0, 100.0}) {
    SCOPED_TRACE(start);
    start_at(start);
    const double cp = std::nextafter(start, -10.0);
    const double h = (start - cp) / 4;
    ASSERT_LT(cp + h, start);
    EXPECT_EQ(fmi2OK, fmi2DoStep(instance_, cp, h, fmi2True));
    EXPECT_EQ(start, instance_->time);
    EXPECT_EQ(1.0, instance_->states[0]);
    EXPECT_EQ(2.0, instance_->states[1]);
    EXPECT_EQ(fmi2OK, fmi2DoStep(instance_, start, 0.5, fmi2True));
    EXPECT_EQ(start + 0.5, instance_->time);
    expect_decay(start, 1e-6);
    release_instance();
  }
}

TEST_F(CoSimStepTest, StopTimeClipsOrRefusesTheStep) {
  start_at(0.0, fmi2True, 1.0);
  EXPECT_EQ(fmi2Warning, fmi2DoStep(instance_, 0.0, 1.5, fmi2True));
  EXPECT_EQ(1u, host.count("fmiDoStep: trying to compute past tStop = 1.000000, to "
                           "1.5000000000000000,  at t = 0.000000",
                           fmi2Warning));
  EXPECT_EQ(0.0, instance_->time);
  EXPECT_EQ(1.0, instance_->states[0]);

  host.clearLog();
  const double h = std::nextafter(1.0, 2.0);  // past the stop time by one rounding step
  EXPECT_EQ(fmi2OK, fmi2DoStep(instance_, 0.0, h, fmi2True));
  EXPECT_EQ(1.0, instance_->time);
  EXPECT_EQ(1u, host.count("t = 0.000000: Reducing communicationStepSize 2.2204460492503131e-16 "
                           "s to avoid passing tStop.\n",
                           fmi2OK));
  expect_decay(0.0, 1e-6);
}

TEST_F(CoSimStepTest, ZeroStepIsAnEventUpdateAndRestartOnly) {
  start_at(0.0);
  EXPECT_EQ(fmi2OK, fmi2DoStep(instance_, 0.0, 0.0, fmi2True));
  EXPECT_EQ(1, stub_model.eventUpdateCalls);
  EXPECT_EQ(0.0, instance_->time);
  EXPECT_EQ(0u, host.count("fmiDoStep"));
  EXPECT_EQ(1, instance_->jacobianStale);
}

TEST_F(CoSimStepTest, SetValuesBringAnEventUpdateBeforeTheStep) {
  start_at(0.0);
  const fmi2ValueReference x0 = 2u << 24;
  const double two = 2.0;
  ASSERT_EQ(fmi2OK, fmi2SetReal(instance_, &x0, 1, &two));
  EXPECT_EQ(fmi2OK, fmi2DoStep(instance_, 0.0, 1.0, fmi2True));
  EXPECT_EQ(1, stub_model.eventUpdateCalls);
  EXPECT_EQ(0, instance_->dirty);
  EXPECT_NEAR(2.0 * std::exp(-1.0), instance_->states[0], 1e-6);
}

// Between two steps a master changes what the solver integrates, or not, in the ways it has,
// and reads the outputs (a model call) or not: the next step begins with an event update and
// a restart exactly when something changed.
TEST_F(CoSimStepTest, ChangesBetweenStepsRestartTheSolver) {
  const struct {
    const char* name;
    void (*change)(ModelInstance*);
    bool restarts;
    bool extrapolates = false;  // the step after the change extrapolates the inputs
  } cases[] = {
      {"nothing", [](ModelInstance*) {}, false},
      {"state", [](ModelInstance* i) { set_real(i, kX0, 3.0); }, true},
      {"input", [](ModelInstance* i) { set_real(i, kU0, 3.0); }, true},
      {"parameter", [](ModelInstance* i) { set_real(i, kP0, 3.0); }, true},
      {"state set to its value", [](ModelInstance* i) { set_real(i, kX0, i->states[0]); }, false},
      {"string",
       [](ModelInstance* i) {
         const fmi2String text = "other";
         EXPECT_EQ(fmi2OK, fmi2SetString(i, &kS0, 1, &text));
       },
       true},
      {"string set to its text",
       [](ModelInstance* i) {
         const fmi2String text = "start";
         EXPECT_EQ(fmi2OK, fmi2SetString(i, &kS0, 1, &text));
       },
       false},
      {"input derivative",
       [](ModelInstance* i) {
         const fmi2Integer order = 1;
         const double slope = 0.5;
         EXPECT_EQ(fmi2OK, fmi2SetRealInputDerivatives(i, &kU0, 1, &order, &slope));
       },
       true, true},
      {"snapshot restored",
       [](ModelInstance* i) {
         fmi2FMUstate snapshot = nullptr;
         EXPECT_EQ(fmi2OK, fmi2GetFMUstate(i, &snapshot));
         EXPECT_EQ(fmi2OK, fmi2SetFMUstate(i, snapshot));
         fmi2FreeFMUstate(i, &snapshot);
       },
       true},
      {"directional derivative",
       [](ModelInstance* i) {
         const double seed = 1.0;
         double dv = 0.0;
         EXPECT_EQ(fmi2OK, fmi2GetDirectionalDerivative(i, &kY0, 1, &kX0, 1, &seed, &dv));
       },
       false},
  };
  for (const auto& c : cases) {
    for (bool read : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (read ? ", outputs read" : ""));
      stub_model_reset();
      start_at(0.0);
      ASSERT_EQ(fmi2OK, fmi2DoStep(instance_, 0.0, 0.5, fmi2True));
      c.change(instance_);
      if (read) {
        double y = 0.0;
        EXPECT_EQ(fmi2OK, fmi2GetReal(instance_, &kY0, 1, &y));
      }
      ASSERT_EQ(0, stub_model.eventUpdateCalls);
      ASSERT_EQ(fmi2OK, fmi2DoStep(instance_, 0.5, 0.5, fmi2True));
      EXPECT_EQ(c.restarts ? 1 : 0, stub_model.eventUpdateCalls);
      EXPECT_EQ(c.extrapolates ? 1 : 0, instance_->restartIntegrator);
      // An extrapolated step leaves the inputs at their value at its end: one restart more.
      stub_model.eventUpdateCalls = 0;
      ASSERT_EQ(fmi2OK, fmi2DoStep(instance_, 1.0, 0.5, fmi2True));
      EXPECT_EQ(c.extrapolates ? 1 : 0, stub_model.eventUpdateCalls);
      release_instance();
    }
  }
}

TEST_F(CoSimStepTest, RequestedStepEventGivesOneMoreEventUpdateAndRestart) {
  start_at(0.0);
  stub_model.stepEventRequests = 1;
  EXPECT_EQ(fmi2OK, fmi2DoStep(instance_, 0.0, 1.0, fmi2True));
  EXPECT_EQ(1, stub_model.eventUpdateCalls);
  EXPECT_GT(stub_model.lastEventUpdateTime, 0.0);
  EXPECT_LT(stub_model.lastEventUpdateTime, 1.0);
  EXPECT_EQ(1.0, instance_->time);
  expect_decay(0.0, 1e-6);
}

// A step event on the internal step that passes tout stops the solver at tout: the event is
// handled there and the step ends, without integrating once more towards the same tout.
TEST_F(CoSimStepTest, StepEventPastToutEndsTheStepThere) {
  start_at(0.0);
  ASSERT_EQ(fmi2OK, fmi2DoStep(instance_, 0.0, 1.0, fmi2True));
  realtype tn = 0.0;
  ASSERT_EQ(0, cvx_CVodeGetCurrentTime(instance_->integrator->cvode_mem, &tn));
  ASSERT_GT(tn, 1.0);  // the last internal step went past the communication point
  const double h = tn - 1.0 + 1e-9;  // the next internal step passes the step end
  const double tEnd = 1.0 + h;
  stub_model.stepEventRequests = 1;
  host.clearLog();
  EXPECT_EQ(fmi2OK, fmi2DoStep(instance_, 1.0, h, fmi2True));
  EXPECT_EQ(1, stub_model.eventUpdateCalls);
  EXPECT_EQ(tEnd, stub_model.lastEventUpdateTime);
  EXPECT_EQ(tEnd, instance_->time);
  EXPECT_EQ("", host.messageStarting("Internal step too small at t = "));
  EXPECT_EQ(0u, host.count("fmiDoStep: integration_step failed"));
  expect_decay(0.0, 1e-6);
  EXPECT_EQ(fmi2OK, fmi2DoStep(instance_, tEnd, 0.5, fmi2True));
  expect_decay(0.0, 1e-6);
}

// A model that asks for a step event after every solver step, in a step too short for the
// restarted solver to start from: the explicit initial step of the one retry passes the step
// end, the event there ends fmiDoStep, and the restarts that follow choose their own initial
// steps again.
TEST_F(CoSimStepTest, StepEventAfterEverySolverStep) {
  start_at(0.0, fmi2False, 0.0, 1e-6);
  ASSERT_EQ(fmi2OK, fmi2DoStep(instance_, 0.0, 0.5, fmi2True));
  ASSERT_EQ(fmi2OK, fmi2DoStep(instance_, 0.5, 0.0, fmi2True));  // restarts at 0.5
  stub_model.stepEvent = 1;
  const double h = std::nextafter(0.5, 1.0) - 0.5;
  host.clearLog();
  ASSERT_EQ(fmi2OK, fmi2DoStep(instance_, 0.5, h, fmi2True));
  EXPECT_NE("", host.messageStarting("Internal step too small at t = 0.500000"));
  EXPECT_EQ(0.5 + h, instance_->time);
  EXPECT_EQ(0.5 + h, stub_model.lastEventUpdateTime);

  stub_model.stepEvent = 0;
  stub_model.stepEventRequests = 20;
  stub_model.eventUpdateCalls = 0;
  ASSERT_EQ(fmi2OK, fmi2DoStep(instance_, 0.5 + h, 0.5, fmi2True));
  ASSERT_EQ(20, stub_model.eventUpdateCalls);
  double last = 0.5 + h;
  for (int k = 0; k < 20; ++k) {
    EXPECT_GT(stub_model.eventUpdateTimes[k] - last, 1e-9) << k;
    last = stub_model.eventUpdateTimes[k];
  }
  expect_decay(0.0, 1e-4);  // one solver step of the first order per restart
}

// Time events inside the step and one exactly at its end are integrated to and handled,
// the last one before the step returns. A time event the model reports at or before the
// current time is handled there, first, without moving time back.
TEST_F(CoSimStepTest, TimeEvents) {
  const struct {
    double cp, event, period;
    int updates;
    double lastUpdate;
  } cases[] = {{0.0, 0.25, 0.25, 4, 1.0}, {0.5, 0.25, 0.0, 1, 0.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cp);
    stub_model_reset();
    start_at(0.0);
    if (c.cp > 0.0) {
      ASSERT_EQ(fmi2OK, fmi2DoStep(instance_, 0.0, c.cp, fmi2True));
    }
    stub_model.nextTimeEvent = c.event;
    stub_model.consumeTimeEvents = 1;
    stub_model.timeEventPeriod = c.period;
    EXPECT_EQ(fmi2OK, fmi2DoStep(instance_, c.cp, 1.0 - c.cp, fmi2True));
    EXPECT_EQ(c.updates, stub_model.eventUpdateCalls);
    EXPECT_EQ(c.lastUpdate, stub_model.lastEventUpdateTime);
    EXPECT_EQ(1.0, instance_->time);
    expect_decay(0.0, 1e-6);
    release_instance();
  }
}

// A step whose time cannot move on ends with an error instead of holding the host for ever:
// an instance left in event mode (which refuses a new time), and a model that reports the
// time event it was just given as due again.
TEST_F(CoSimStepTest, StepThatCannotAdvanceTimeEndsWithAnError) {
  const struct {
    const char* name;
    void (*prepare)(ModelInstance*);
    const char* message;
  } cases[] = {
      {"event mode", [](ModelInstance* i) { i->state = EventMode; },
       "fmiDoStep: time cannot advance to 0.5 in state 2"},
      {"time event kept", [](ModelInstance*) { stub_model.nextTimeEvent = 0.25; },
       "fmiDoStep: time event at t = 0.25 is still due after it was handled at t = 0.25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stub_model_reset();
    start_at(0.0);
    c.prepare(instance_);
    EXPECT_EQ(fmi2Error, fmi2DoStep(instance_, 0.0, 0.5, fmi2True));
    EXPECT_EQ(1u, host.count(c.message, fmi2Error));
    EXPECT_EQ(Terminated, instance_->state);
    release_instance();
  }
}

TEST_F(CoSimStepTest, ModelTerminationEndsTheSimulation) {
  start_at(0.0);
  stub_model.equationsQiErr = -999;
  EXPECT_EQ(fmi2Discard, fmi2DoStep(instance_, 0.0, 0.0, fmi2True));
  EXPECT_EQ(1u, host.count("event updating: simulation terminated by model", fmi2OK));
  EXPECT_EQ(1u, host.count("fmiDoStep: simulation terminated by model", fmi2Discard));
  fmi2Boolean terminated = fmi2False;
  EXPECT_EQ(fmi2OK, fmi2GetBooleanStatus(instance_, fmi2Terminated, &terminated));
  EXPECT_EQ(fmi2True, terminated);
  EXPECT_EQ(fmi2Warning, fmi2DoStep(instance_, 0.0, 0.1, fmi2True));
  EXPECT_EQ(1u, host.count("fmiDoStep: model terminated in previous step", fmi2Warning));
}

TEST_F(CoSimStepTest, FailedModelCalls) {
  // Before integrating, an evaluation failure may be retried.
  start_at(0.0);
  ASSERT_EQ(fmi2OK, fmi2DoStep(instance_, 0.0, 0.1, fmi2True));
  stub_model.equationsQiErr = 1;
  EXPECT_EQ(fmi2Discard, fmi2DoStep(instance_, 0.1, 0.1, fmi2True));
  EXPECT_EQ(1u, host.count("fmiDoStep: dsblock_ failed, QiErr = 1", fmi2Error));
  EXPECT_EQ(ContinuousTimeMode, instance_->state);
  EXPECT_EQ(0.1, instance_->time);
  // A failed event update ends the instance.
  host.clearLog();
  EXPECT_EQ(fmi2Error, fmi2DoStep(instance_, 0.1, 0.0, fmi2True));
  EXPECT_EQ(1u, host.count("event updating: dsblock_ failed, QiErr = 1", fmi2Error));
  EXPECT_EQ(Terminated, instance_->state);
  EXPECT_EQ(nullptr, instance_->integrator);
}

// The solver failing inside the step: every right-hand side fails.
TEST_F(CoSimStepTest, IntegrationFailureTerminatesTheInstance) {
  start_at(0.0);
  ASSERT_EQ(fmi2OK, fmi2DoStep(instance_, 0.0, 0.1, fmi2True));
  stub_model.derivativeFactor = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(fmi2Error, fmi2DoStep(instance_, 0.1, 0.1, fmi2True));
  EXPECT_EQ(1u, host.count("fmiDoStep: integration_step failed", fmi2Error));
  EXPECT_EQ(Terminated, instance_->state);
  EXPECT_EQ(nullptr, instance_->integrator);
}

class InlineStepTest : public CoSimStepTest {
 protected:
  void SetUp() override {
    CoSimStepTest::SetUp();
    stub_model.inlineIntegration = 1;
    stub_model.inlineStepSize = 0.1;
  }
};

TEST_F(InlineStepTest, StepVisitsTheGridPointsBelowTheStepEnd) {
  start_at(0.0);
  ASSERT_EQ(nullptr, instance_->integrator);
  EXPECT_EQ(fmi2OK, fmi2DoStep(instance_, 0.0, 0.35, fmi2True));
  EXPECT_EQ(3, instance_->inlineStepCount);
  EXPECT_DOUBLE_EQ(0.3, instance_->time);
  EXPECT_EQ(3, stub_model.eventUpdateCalls);
  // The host may be up to 1.5 grid steps off the instance's time.
  EXPECT_EQ(fmi2OK, fmi2DoStep(instance_, 0.35, 0.35, fmi2True));
  EXPECT_EQ(7, instance_->inlineStepCount);
  EXPECT_EQ(fmi2Warning, fmi2DoStep(instance_, 0.9, 0.1, fmi2True));
}

TEST_F(InlineStepTest, GridStartsAtTheStartTime) {
  start_at(2.0);
  EXPECT_EQ(fmi2OK, fmi2DoStep(instance_, 2.0, 0.25, fmi2True));
  EXPECT_DOUBLE_EQ(2.2, instance_->time);
  EXPECT_EQ(2, instance_->inlineStepCount);
}

TEST_F(InlineStepTest, NonPositiveGridStepIsRefused) {
  for (double s : {0.0, -0.1}) {
    SCOPED_TRACE(s);
    stub_model.inlineStepSize = s;
    start_at(0.0);
    EXPECT_EQ(fmi2Error, fmi2DoStep(instance_, 0.0, 0.5, fmi2True));
    EXPECT_EQ(1u, host.count(std::string("fmiDoStep: inline step size ") + (s < 0 ? "-0.1" : "0") +
                                 " is not positive, cannot step",
                             fmi2Error));
    EXPECT_EQ(0.0, instance_->time);
    EXPECT_EQ(0, instance_->inlineStepCount);
    release_instance();
  }
}

}  // namespace
