// Input extrapolation, the output-derivative estimate and the status queries on the stub
// model (x' = -x, outputs y = x, one input).
#include <cmath>

#include "integrator_stub_fixture.h"

namespace {

constexpr fmi2ValueReference kInput = 5u << 24;
constexpr fmi2ValueReference kOutput0 = 4u << 24;
constexpr fmi2ValueReference kOutput1 = (4u << 24) | 1u;
constexpr fmi2ValueReference kState0 = 2u << 24;
constexpr const char* kSetName = "fmiSetRealInputDerivatives";
constexpr const char* kGetName = "fmiGetRealOutputDerivatives";

class CoSimDerivativesTest : public CoSimulationStubTest {
 protected:
  // Builds a co-simulation instance with tolerance 1e-8 and no stop time, then runs it through
  // initialization. The log is cleared afterwards, so host.count sees only messages from the calls
  // a test makes next. The instance is left in instance_ for the fixture, which release_instance
  // frees.
  ModelInstance* start_at(double startTime) {
    instance_ = instantiate("cs", fmi2CoSimulation, fmi2True);
    fmi2SetupExperiment(instance_, fmi2True, 1e-8, startTime, fmi2False, 0.0);
    EXPECT_EQ(fmi2OK, fmi2EnterInitializationMode(instance_));
    EXPECT_EQ(fmi2OK, fmi2ExitInitializationMode(instance_));
    host.clearLog();
    return instance_;
  }
  // Wraps one value reference, one order and one value as arrays of length 1, because the FMI call
  // takes parallel arrays.
  fmi2Status set_derivative(fmi2ValueReference vr, int order, double value) {
    return fmi2SetRealInputDerivatives(instance_, &vr, 1, &order, &value);
  }
  fmi2Status get_derivative(fmi2ValueReference vr, int order, double* value) {
    return fmi2GetRealOutputDerivatives(instance_, &vr, 1, &order, value);
  }
};

// Traced values: the input starts at 20. With a slope of 2, a 0.5 s step gives 20 + 2 * 0.5 = 21.
// The next step holds 21, because the extrapolation flag is used up by one step. Later a slope of
// 4 is set, then the input is set to 30, and a 0.25 s step gives 30 + 4 * 0.25 = 31.
TEST_F(CoSimDerivativesTest, InputsFollowTheirDerivativesForOneStep) {
  start_at(1.0);
  ASSERT_EQ(20.0, instance_->inputs[0]);
  EXPECT_EQ(fmi2OK, set_derivative(kInput, 1, 2.0));
  EXPECT_EQ(1u, host.count(kSetName, fmi2OK));
  // A single accepted call is enough to turn extrapolation on for the next step.
  EXPECT_EQ(1, instance_->integrator->extrapolateInputs);
  EXPECT_EQ(fmi2OK, fmi2DoStep(instance_, 1.0, 0.5, fmi2True));
  EXPECT_EQ(21.0, instance_->inputs[0]);
  EXPECT_EQ(0, instance_->integrator->extrapolateInputs);
  EXPECT_EQ(fmi2OK, fmi2DoStep(instance_, 1.5, 0.5, fmi2True));
  EXPECT_EQ(21.0, instance_->inputs[0]);

  // A set input moves the extrapolation base; the derivative stays.
  EXPECT_EQ(fmi2OK, set_derivative(kInput, 1, 4.0));
  const double u = 30.0;
  // The derivative is set before the value here. This shows that setting the value resets only the
  // base that extrapolation starts from.
  ASSERT_EQ(fmi2OK, fmi2SetReal(instance_, &kInput, 1, &u));
  EXPECT_EQ(30.0, instance_->integrator->inputBase[0]);
  EXPECT_EQ(fmi2OK, fmi2DoStep(instance_, 2.0, 0.25, fmi2True));
  EXPECT_EQ(31.0, instance_->inputs[0]);
}

// Before initialization the call is refused with a warning. After initialization, the shown
// refusals are also warnings: a count other than the one input, order 2, and a reference that is
// not an existing input. A null reference array is an error instead.
TEST_F(CoSimDerivativesTest, RefusedInputDerivatives) {
  instance_ = instantiate("cs", fmi2CoSimulation, fmi2True);
  EXPECT_EQ(fmi2Warning, set_derivative(kInput, 1, 2.0));
  EXPECT_EQ(1u, host.count("fmiSetRealInputDerivatives: fmiEnterInitializationMode must be "
                           "called before calling fmiSetRealInputDerivatives",
                           fmi2Warning));
  // The first instance is freed here because start_at overwrites instance_ with a new one.
  fmi2FreeInstance(instance_);

  start_at(0.0);
  const fmi2ValueReference two[] = {kInput, kInput};
  const int orders[] = {1, 1};
  const double values[] = {1.0, 1.0};
  EXPECT_EQ(fmi2Warning, fmi2SetRealInputDerivatives(instance_, two, 0, orders, values));
  EXPECT_EQ(fmi2Warning, fmi2SetRealInputDerivatives(instance_, two, 2, orders, values));
  EXPECT_EQ(1u, host.count("fmiSetRealInputDerivatives: invalid nvr = 0 (number of inputs = 1), "
                           "ignoring call"));
  EXPECT_EQ(1u, host.count("fmiSetRealInputDerivatives: invalid nvr = 2 (number of inputs = 1), "
                           "ignoring call"));
  EXPECT_EQ(fmi2Warning, set_derivative(kInput, 2, 1.0));
  EXPECT_EQ(1u, host.count("fmiSetRealInputDerivatives: derivative order 2 is not supported"));
  // kInput | 1u names a second input that this model does not have, so it is refused in the same
  // way as a state.
  for (fmi2ValueReference vr : {kState0, kInput | 1u}) {
    host.clearLog();
    EXPECT_EQ(fmi2Warning, set_derivative(vr, 1, 1.0));
    EXPECT_EQ(1u, host.count("fmiSetRealInputDerivatives: variable is not input", fmi2Warning));
  }
  // None of the refused calls turned extrapolation on.
  EXPECT_EQ(0, instance_->integrator->extrapolateInputs);
  EXPECT_EQ(fmi2Error, fmi2SetRealInputDerivatives(instance_, nullptr, 1, orders, values));
}

// Entries before a rejected one keep their derivative; extrapolation stays off.
TEST_F(CoSimDerivativesTest, RejectedSecondEntryKeepsTheFirst) {
  // With two inputs, kInput | 1u is valid, so the second entry is rejected only for its order 2.
  stub_model.sizes[SizeInputs] = 2;
  start_at(0.0);
  const fmi2ValueReference vrs[] = {kInput, kInput | 1u};
  const int orders[] = {1, 2};
  const double values[] = {3.0, 4.0};
  EXPECT_EQ(fmi2Warning, fmi2SetRealInputDerivatives(instance_, vrs, 2, orders, values));
  EXPECT_EQ(3.0, instance_->integrator->inputDerivatives[0]);
  EXPECT_EQ(0.0, instance_->integrator->inputDerivatives[1]);
  EXPECT_EQ(0, instance_->integrator->extrapolateInputs);
}

// The estimate is a difference quotient over the last solver interval. Before any step that
// interval is 0, so 0 is returned with a logged warning, while the call itself still returns
// fmi2OK.
TEST_F(CoSimDerivativesTest, OutputDerivativeEstimate) {
  // Before any solver call there is no estimate, whatever the start time.
  for (double startTime : {0.0, 5.0}) {
    SCOPED_TRACE(startTime);
    start_at(startTime);
    // d is preset to 1.0 so the test can see that the call writes 0 into it.
    double d = 1.0;
    EXPECT_EQ(fmi2OK, get_derivative(kOutput0, 1, &d));
    EXPECT_EQ(0.0, d);
    EXPECT_EQ(1u, host.count("fmiGetRealOutputDerivatives: time interval for estimate is "
                             "0.000000, returning 0",
                             fmi2Warning));
    // The instance is freed so the next loop pass, or the start_at below, can create a fresh one.
    release_instance();
  }
  start_at(5.0);
  ASSERT_EQ(fmi2OK, fmi2DoStep(instance_, 5.0, 0.1, fmi2True));
  const fmi2ValueReference vrs[] = {kOutput0, kOutput1};
  const int orders[] = {1, 1};
  double d[2] = {};
  host.clearLog();
  EXPECT_EQ(fmi2OK, fmi2GetRealOutputDerivatives(instance_, vrs, 2, orders, d));
  // With x' = -x, output 0 goes from 1 at t = 5 to exp(-0.1) at t = 5.1. That gives the quotient
  // (exp(-0.1) - 1) / 0.1, about -0.0952. Output 1 starts at 2, so it gets twice that value,
  // checked with twice the tolerance.
  const double quotient = (std::exp(-0.1) - 1.0) / 0.1;
  EXPECT_NEAR(quotient, d[0], 1e-6);
  EXPECT_NEAR(2.0 * quotient, d[1], 2e-6);
  EXPECT_EQ(1u, host.count(kGetName, fmi2OK));
}

TEST_F(CoSimDerivativesTest, RefusedOutputDerivatives) {
  start_at(0.0);
  double d = 0.0;
  EXPECT_EQ(fmi2Warning, get_derivative(kOutput0, 0, &d));
  EXPECT_EQ(1u, host.count("fmiGetRealOutputDerivatives: derivative order 0 is not allowed"));
  EXPECT_EQ(fmi2Warning, get_derivative(kInput, 1, &d));
  // Index 2 lies past the two outputs, so this reference is refused in the same way as the input
  // reference before it.
  EXPECT_EQ(fmi2Warning, get_derivative((4u << 24) | 2u, 1, &d));
  EXPECT_EQ(2u, host.count("fmiGetRealOutputDerivatives: variable is not output", fmi2Warning));
  const fmi2ValueReference vrs[3] = {kOutput0, kOutput0, kOutput0};
  const int orders[3] = {1, 1, 1};
  double out[3];
  EXPECT_EQ(fmi2Warning, fmi2GetRealOutputDerivatives(instance_, vrs, 3, orders, out));
  EXPECT_EQ(1u, host.count("fmiGetRealOutputDerivatives: invalid nvr = 3 (number of outputs = 2)"));
  // A null value array is an error, not a warning like the refusals above.
  EXPECT_EQ(fmi2Error, fmi2GetRealOutputDerivatives(instance_, vrs, 1, orders, nullptr));

  // An order above the declared maximum (1) is refused as a whole, also behind a valid
  // entry: nothing is delivered and no model call is made.
  ASSERT_EQ(fmi2OK, fmi2DoStep(instance_, 0.0, 0.1, fmi2True));
  const int mixed[2] = {1, 2};
  // The first pass asks for order 2 alone (n = 1). The second pass asks for orders 1 and 2 (n =
  // 2), so the order-2 entry comes after a valid one.
  for (const int* list : {&mixed[1], &mixed[0]}) {
    // list == mixed holds only for &mixed[0], the two-entry list.
    const size_t n = list == mixed ? 2 : 1;
    host.clearLog();
    // Sentinel -7.0: if it is still there after the call, no entry was written, not even the valid
    // first one.
    out[0] = out[1] = -7.0;
    const int calls = stub_model.equationsCalls;
    EXPECT_EQ(fmi2Error, fmi2GetRealOutputDerivatives(instance_, vrs, n, list, out)) << n;
    EXPECT_EQ(1u, host.count("fmiGetRealOutputDerivatives: derivative order 2 is not supported, "
                             "the highest is 1",
                             fmi2Error))
        << n;
    EXPECT_EQ(-7.0, out[0]);
    EXPECT_EQ(-7.0, out[1]);
    EXPECT_EQ(calls, stub_model.equationsCalls);
    // The error leaves the instance in continuous-time mode; it is not terminated.
    EXPECT_EQ(ContinuousTimeMode, instance_->state);
  }
}

// Without an integrator record (after terminate, model exchange) or under inline
// integration both operations refuse and touch no record.
TEST_F(CoSimDerivativesTest, NoIntegratorMeansRefusal) {
  // The text after the function name, shared by every refusal in this test.
  const std::string refusal =
      ": only available for a co-simulation instance with its integrator, ignoring call";
  start_at(0.0);
  // Terminating the instance gives up its integrator record, so both calls below are refused.
  ASSERT_EQ(fmi2OK, fmi2Terminate(instance_));
  host.clearLog();
  double d = 0.0;
  EXPECT_EQ(fmi2Warning, set_derivative(kInput, 1, 1.0));
  EXPECT_EQ(fmi2Warning, get_derivative(kOutput0, 1, &d));
  EXPECT_EQ(1u, host.count(kSetName + refusal, fmi2Warning));
  EXPECT_EQ(1u, host.count(kGetName + refusal, fmi2Warning));
  fmi2FreeInstance(instance_);

  instance_ = instantiate("me", fmi2ModelExchange, fmi2True);
  ASSERT_EQ(fmi2OK, fmi2EnterInitializationMode(instance_));
  host.clearLog();
  EXPECT_EQ(fmi2Warning, set_derivative(kInput, 1, 1.0));
  EXPECT_EQ(fmi2Warning, get_derivative(kOutput0, 1, &d));
  EXPECT_EQ(1u, host.count(kSetName + refusal, fmi2Warning));
  EXPECT_EQ(1u, host.count(kGetName + refusal, fmi2Warning));
  fmi2FreeInstance(instance_);

  // With inline integration the instance is created without an integrator. It is refused with a
  // message of its own, which the test expects as it stands.
  stub_model.inlineIntegration = 1;
  stub_model.inlineStepSize = 0.1;
  start_at(0.0);
  EXPECT_EQ(fmi2Warning, set_derivative(kInput, 1, 1.0));
  EXPECT_EQ(fmi2Warning, get_derivative(kOutput0, 1, &d));
  EXPECT_EQ(1u, host.count("fmiSetRealInputDerivatives is not suported with inline integration"));
  EXPECT_EQ(1u, host.count("fmiGetRealOutputDerivatives is not suported with inline integration"));
}

TEST_F(CoSimDerivativesTest, StatusQueries) {
  start_at(0.0);
  // One 0.5 s step from 0, so the last successful time read below is 0.5.
  ASSERT_EQ(fmi2OK, fmi2DoStep(instance_, 0.0, 0.5, fmi2True));
  host.clearLog();
  double real = 0.0;
  fmi2Boolean boolean = fmi2True;
  EXPECT_EQ(fmi2OK, fmi2GetRealStatus(instance_, fmi2LastSuccessfulTime, &real));
  EXPECT_EQ(0.5, real);
  EXPECT_EQ(fmi2OK, fmi2GetBooleanStatus(instance_, fmi2Terminated, &boolean));
  EXPECT_EQ(fmi2False, boolean);
  // Successful status queries log nothing.
  EXPECT_TRUE(host.log.empty());

  fmi2Status status;
  fmi2Integer integer;
  fmi2String text;
  // Each call in this table runs while the array is being initialized, in the order listed. The
  // loop below only checks the stored answers and the log those calls left.
  const struct {
    fmi2Status answer;
    const char* message;
  } cases[] = {
      {fmi2CancelStep(instance_),
       "fmiCancelStep: asynchronous execution of fmiDoStep is not supported"},
      {fmi2GetStatus(instance_, fmi2DoStepStatus, &status),
       "fmiGetStatus: not supported since asynchronous execution of fmiDoStep is not supported"},
      {fmi2GetRealStatus(instance_, fmi2DoStepStatus, &real),
       "fmiGetRealStatus: fmiStatusKind 0 unknown"},
      {fmi2GetIntegerStatus(instance_, fmi2LastSuccessfulTime, &integer),
       "fmiGetIntegerStatus: fmiStatusKind 2 unknown"},
      {fmi2GetBooleanStatus(instance_, fmi2PendingStatus, &boolean),
       "fmiGetBooleanStatus: fmiStatusKind 1 unknown"},
      {fmi2GetStringStatus(instance_, fmi2PendingStatus, &text),
       "fmiGetStringStatus: not supported since asynchronous execution of fmiDoStep is not "
       "supported"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmi2Discard, c.answer) << c.message;
    EXPECT_EQ(1u, host.count(c.message, fmi2Discard)) << c.message;
  }
  // A null result pointer is an error, unlike the discarded queries above.
  EXPECT_EQ(fmi2Error, fmi2GetRealStatus(instance_, fmi2LastSuccessfulTime, nullptr));
}

}  // namespace
