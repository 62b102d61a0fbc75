// Gets and sets by value reference over the stub model: decoding, demand-driven model calls,
// change detection, the parameter counter and every refusal.
#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "model_exchange_fixture.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The stub's variables: 3 parameters, 2 states (derivatives -x), outputs and auxiliaries
// copying the states, 1 input, 2 strings.
const fmi2ValueReference p0 = value_reference(1, 0), x0 = value_reference(2, 0),
                         x1 = value_reference(2, 1), der1 = value_reference(3, 1, 2),
                         y0 = value_reference(4, 0, 1), u0 = value_reference(5, 0),
                         w1 = value_reference(6, 1, 1), s0 = value_reference(8, 0),
                         s1 = value_reference(8, 1);

// Builds the tag that log messages use for a reference: a type letter ('r', 'i', 'b' or 's'), then
// the reference in decimal, between '#' signs. For example, a reference of 5 with 'r' gives
// "#r5#".
std::string ref(char letter, fmi2ValueReference vr) {
  return "#" + std::string(1, letter) + std::to_string(vr) + "#";
}

using ValuesTest = ModelExchangeTest;

// Each expected value comes from the stub: p0 is parameter 10, x1 is state 2, der1 is -x1 = -2, y0
// copies x0 = 1, u0 is input 20 and w1 copies x1 = 2. The log check shows the derivative printed
// as "-2", not "-2.0".
TEST_F(ValuesTest, EveryCategoryIsReadFromItsArray) {
  start(ContinuousTimeMode);
  const fmi2ValueReference vr[] = {p0, x1, der1, y0, u0, w1};
  double value[6] = {};
  EXPECT_EQ(fmi2GetReal(instance_, vr, 6, value), fmi2OK);
  const double expected[] = {10.0, 2.0, -2.0, 1.0, 20.0, 2.0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(value[i], expected[i]) << i;
  EXPECT_EQ(host.count("fmiGetReal: " + ref('r', der1) + " = -2", fmi2OK), 1u);
}

// The cases cover truncation toward zero (-2.7 to -2, 0.99 to 0), NaN to 0, and clamping to
// INT_MAX or INT_MIN for anything outside int range. That includes 2147483647.9, -2147483648.5 and
// infinity.
TEST_F(ValuesTest, IntegersAndBooleansTruncateAndSaturate) {
  start(ContinuousTimeMode);
  const struct {
    double stored;
    int delivered;
  } cases[] = {{-2.7, -2}, {2.0, 2}, {0.99, 0}, {kNaN, 0}, {3e9, INT_MAX}, {-3e9, INT_MIN},
               {2147483647.9, INT_MAX}, {-2147483648.5, INT_MIN}, {INFINITY, INT_MAX}};
  for (const auto& c : cases) {
    ASSERT_EQ(fmi2SetReal(instance_, &x0, 1, &c.stored), fmi2OK);
    // Both outputs start at 7, and no case delivers 7, so a get that wrote nothing would fail the
    // check.
    int integer = 7, boolean = 7;
    EXPECT_EQ(fmi2GetInteger(instance_, &x0, 1, &integer), fmi2OK);
    EXPECT_EQ(fmi2GetBoolean(instance_, &x0, 1, &boolean), fmi2OK);
    EXPECT_EQ(integer, c.delivered) << c.stored;
    EXPECT_EQ(boolean, c.delivered) << c.stored;  // not normalised to 0 or 1
  }
  // Only the first case delivers -2 and only the second delivers 2, so each log line appears
  // exactly once.
  EXPECT_EQ(host.count("fmiGetInteger: " + ref('i', x0) + " = -2"), 1u);
  EXPECT_EQ(host.count("fmiGetBoolean: " + ref('b', x0) + " = 2"), 1u);

  // Setting goes the other way: the int is stored in the state array as a double, and boolean 1 is
  // stored as 1.0.
  const int integer = -5, boolean = 1;
  EXPECT_EQ(fmi2SetInteger(instance_, &x0, 1, &integer), fmi2OK);
  EXPECT_EQ(instance_->states[0], -5.0);
  EXPECT_EQ(fmi2SetBoolean(instance_, &x1, 1, &boolean), fmi2OK);
  EXPECT_EQ(instance_->states[1], 1.0);
  EXPECT_EQ(host.count("fmiSetInteger: " + ref('i', x0) + " = -5"), 1u);
  EXPECT_EQ(host.count("fmiSetBoolean: " + ref('b', x1) + " = 1"), 1u);
}

// Before initialization every get is refused with fmi2Warning. The caller's outputs are left as
// they were, and one warning is logged per function.
TEST_F(ValuesTest, GetsAreRefusedBeforeInitialization) {
  start(Instantiated);
  double real = 7;
  int integer = 7, boolean = 7;
  fmi2String text = "untouched";
  EXPECT_EQ(fmi2GetReal(instance_, &y0, 1, &real), fmi2Warning);
  EXPECT_EQ(fmi2GetInteger(instance_, &y0, 1, &integer), fmi2Warning);
  EXPECT_EQ(fmi2GetBoolean(instance_, &y0, 1, &boolean), fmi2Warning);
  EXPECT_EQ(fmi2GetString(instance_, &s0, 1, &text), fmi2Warning);
  EXPECT_EQ(real, 7);
  EXPECT_EQ(integer, 7);
  EXPECT_EQ(boolean, 7);
  EXPECT_STREQ(text, "untouched");
  for (const char* name : {"fmiGetReal", "fmiGetInteger", "fmiGetBoolean", "fmiGetString"})
    EXPECT_EQ(host.count(std::string(name) +
                             ": Not allowed before call of fmiEnterInitializationMode",
                         fmi2Warning),
              1u)
        << name;
  // No equation call shows that the refusal comes before any model evaluation.
  EXPECT_EQ(stub_model.equationsCalls, 0);
}

TEST_F(ValuesTest, ModelIsCalledOnlyWhenTheDemandIsNotComputed) {
  start(ContinuousTimeMode);
  double value = 0;
  // The converged event update computed everything.
  EXPECT_EQ(passes([&] { fmi2GetReal(instance_, &der1, 1, &value); }), 0);
  // Setting the time, even to the same 0.0, invalidates what was computed, so the next output get
  // has to evaluate again.
  fmi2SetTime(instance_, 0.0);
  EXPECT_GT(passes([&] { fmi2GetReal(instance_, &y0, 1, &value); }), 0);
  EXPECT_EQ(passes([&] { fmi2GetReal(instance_, &y0, 1, &value); }), 0);
  // w1 has the same demand as y0 (1), so it is already computed. der1 has demand 2 and needs one
  // more pass.
  EXPECT_EQ(passes([&] { fmi2GetReal(instance_, &w1, 1, &value); }), 0);  // same level
  EXPECT_GT(passes([&] { fmi2GetReal(instance_, &der1, 1, &value); }), 0);  // higher level
  // A get of zero references with null arrays returns fmi2OK and evaluates nothing.
  EXPECT_EQ(passes([&] { EXPECT_EQ(fmi2GetReal(instance_, nullptr, 0, nullptr), fmi2OK); }), 0);

  const double input = 21.0;
  // A changed input sets dirty. A parameter (demand 0) still needs no pass, but y0 does.
  fmi2SetReal(instance_, &u0, 1, &input);
  EXPECT_EQ(instance_->dirty, 1);
  EXPECT_EQ(passes([&] { fmi2GetReal(instance_, &p0, 1, &value); }), 0);  // demand 0
  EXPECT_GT(passes([&] { fmi2GetReal(instance_, &y0, 1, &value); }), 0);
  // Writing an equal value is not a change, so y0 stays computed.
  fmi2SetReal(instance_, &u0, 1, &input);  // equal value: nothing changes
  EXPECT_EQ(passes([&] { fmi2GetReal(instance_, &y0, 1, &value); }), 0);
}

TEST_F(ValuesTest, ParameterSetInInitializationModeRerunsTheInitializationCall) {
  start(InitializationMode);
  const double parameter = 99.0;
  double value = 0;
  // In initialization mode, the next get runs the model again with demand 0 and delivers the new
  // value 99.
  ASSERT_EQ(fmi2SetReal(instance_, &p0, 1, &parameter), fmi2OK);
  EXPECT_GT(passes([&] { fmi2GetReal(instance_, &p0, 1, &value); }), 0);
  EXPECT_EQ(stub_model.lastDemand, 0);
  EXPECT_EQ(value, 99.0);
}

TEST_F(ValuesTest, ParameterCounterCountsOnlyChanges) {
  start(ContinuousTimeMode);
  double value = 0;
  fmi2SetTime(instance_, 0.0);
  fmi2GetReal(instance_, &y0, 1, &value);
  // This is a reference into sharedInts, so the test can both read the counter and overwrite it to
  // test wrapping.
  int& counter = instance_->sharedInts[SharedParameterChanges];
  const int before = counter;

  // 10.0 equals the stored p0, so nothing is counted, computedLevel stays at the 1 reached by the
  // y0 get, and dirty stays 0.
  const double same = 10.0;
  fmi2SetReal(instance_, &p0, 1, &same);
  EXPECT_EQ(counter, before);
  EXPECT_EQ(instance_->computedLevel, 1);
  EXPECT_EQ(instance_->dirty, 0);

  // NaN differs from 10. A second NaN counts again because NaN never compares equal. Each counted
  // change resets computedLevel to 0 and marks the Jacobian stale.
  fmi2SetReal(instance_, &p0, 1, &kNaN);
  EXPECT_EQ(counter, before + 1);
  fmi2GetReal(instance_, &y0, 1, &value);
  fmi2SetReal(instance_, &p0, 1, &kNaN);  // NaN over NaN is a change
  EXPECT_EQ(counter, before + 2);
  EXPECT_EQ(instance_->computedLevel, 0);
  EXPECT_EQ(instance_->jacobianStale, 1);

  // The counter wraps as an unsigned 32-bit count.
  const struct {
    int from, to;
  } wraps[] = {{-1, 0}, {INT_MAX, INT_MIN}};
  // next grows with each case, so every set differs from the stored p0 and is counted.
  double next = 1.0;
  for (const auto& w : wraps) {
    // From -1 (all bits set) the count wraps to 0. From INT_MAX it wraps to INT_MIN.
    counter = w.from;
    next += 1.0;
    fmi2SetReal(instance_, &p0, 1, &next);
    EXPECT_EQ(counter, w.to);
  }
}

TEST_F(ValuesTest, UnknownReferencesNeverReachTheModel) {
  start(ContinuousTimeMode);
  const double input = 21.0;
  // Unknown categories, indexes at the array's count, and demands a get may not ask for
  // (5 would run an event update, 7 the terminal section).
  const fmi2ValueReference unknown[] = {
      value_reference(0, 0), value_reference(7, 0, 7), value_reference(9, 0),
      value_reference(15, 0, 15), value_reference(1, 3), value_reference(2, 2),
      value_reference(4, 2, 1), value_reference(6, 0xFFFFFF, 1), value_reference(4, 0, 7),
      value_reference(3, 0, 5), s0};
  // Setting u0 back to 21 after the previous iteration's 55 changes the input, so y0 would need a
  // pass. Zero passes shows that the get stops at the bogus reference.
  for (fmi2ValueReference bogus : unknown) {
    fmi2SetReal(instance_, &u0, 1, &input);
    host.clearLog();
    const fmi2ValueReference vr[] = {p0, bogus, y0};
    // The -1 fill shows which slots the get wrote.
    double value[3] = {-1, -1, -1};
    EXPECT_EQ(passes([&] { EXPECT_EQ(fmi2GetReal(instance_, vr, 3, value), fmi2Warning); }), 0)
        << bogus;
    EXPECT_EQ(value[0], 10.0);  // the references before it are delivered
    EXPECT_EQ(value[1], -1);
    EXPECT_EQ(value[2], -1);
    EXPECT_EQ(host.count("fmiGetReal: cannot get " + ref('r', bogus), fmi2Warning), 1u);

    const double given[] = {55.0, 66.0};
    const fmi2ValueReference set[] = {u0, bogus};
    EXPECT_EQ(fmi2SetReal(instance_, set, 2, given), fmi2Warning);
    EXPECT_EQ(host.count("fmiSetReal: cannot set " + ref('r', bogus) + "  ", fmi2Warning), 1u);
    // u0 comes before the bogus reference, so its 55 is stored even though the set is refused.
    EXPECT_EQ(instance_->inputs[0], 55.0);
  }
  // Nothing was written behind the arrays' counts.
  EXPECT_EQ(instance_->parameters[3], 0.0);
  EXPECT_EQ(instance_->states[2], 0.0);
  EXPECT_EQ(instance_->outputs[2], 0.0);

  // String references are refused by integer and boolean calls as well, with their own type letter
  // in the message.
  int integer = 0;
  EXPECT_EQ(fmi2GetInteger(instance_, &s0, 1, &integer), fmi2Warning);
  EXPECT_EQ(host.count("fmiGetInteger: cannot get " + ref('i', s0), fmi2Warning), 1u);
  EXPECT_EQ(fmi2SetBoolean(instance_, &s1, 1, &integer), fmi2Warning);
  EXPECT_EQ(host.count("fmiSetBoolean: cannot set " + ref('b', s1) + "  ", fmi2Warning), 1u);
}

TEST_F(ValuesTest, CategoriesMayBeSetOnlyInTheirStages) {
  // These are local references for the first derivative and auxiliary, with demands 2 and 1.
  const fmi2ValueReference der0 = value_reference(3, 0, 2), w0 = value_reference(6, 0, 1);
  const struct {
    InstanceState state;
    fmi2ValueReference vr;
    bool accepted;
  } cases[] = {{Instantiated, der0, true},       {Instantiated, y0, true},
               {Instantiated, w0, true},         {InitializationMode, w0, true},
               {InitializationMode, y0, false},  {InitializationMode, der0, false},
               {ContinuousTimeMode, w0, false},  {ContinuousTimeMode, x0, true},
               {ContinuousTimeMode, p0, true},   {EventMode, u0, true}};
  for (const auto& c : cases) {
    start(c.state);
    host.clearLog();
    const double given = 42.0;
    EXPECT_EQ(fmi2SetReal(instance_, &c.vr, 1, &given), c.accepted ? fmi2OK : fmi2Warning)
        << c.vr << " in " << c.state;
    int64_t count = 0;
    // category_array gives the storage for the reference's category, and count receives its
    // length. Reading the slot directly shows whether 42 landed.
    const double stored = category_array(instance_, vr_category(c.vr), &count)[vr_index(c.vr)];
    EXPECT_EQ(stored == 42.0, c.accepted) << c.vr << " in " << c.state;
    const std::string refusal = "fmiSetReal: may not change " + ref('r', c.vr) +
                                " at this stage, setting of variable ignored";
    EXPECT_EQ(host.count(refusal, fmi2Warning), c.accepted ? 0u : 1u);
    // Each case starts a fresh instance in its own state, so the previous one is released first.
    release_instance();
  }

  // Auxiliaries stay settable while the model integrates inline.
  start(ContinuousTimeMode);
  // With this flag set, w0 is accepted in continuous-time mode, which the table refuses. The flag
  // is cleared afterwards so it does not carry into later use.
  instance_->sharedInts[SharedInlineIntegration] = 1;
  const double given = 43.0;
  EXPECT_EQ(fmi2SetReal(instance_, &w0, 1, &given), fmi2OK);
  EXPECT_EQ(instance_->auxiliaries[0], 43.0);
  instance_->sharedInts[SharedInlineIntegration] = 0;
}

TEST_F(ValuesTest, RefusedSetKeepsEarlierValuesAndMarksThemChanged) {
  start(ContinuousTimeMode);
  double value = 0;
  fmi2SetTime(instance_, 0.0);
  fmi2GetReal(instance_, &y0, 1, &value);
  ASSERT_EQ(instance_->computedLevel, 1);
  const fmi2ValueReference vr[] = {u0, y0, p0};
  const double given[] = {5.0, 6.0, 7.0};
  // y0 is an output and is refused in this mode. u0 before it is stored, and p0 after it is never
  // reached.
  EXPECT_EQ(fmi2SetReal(instance_, vr, 3, given), fmi2Warning);
  EXPECT_EQ(instance_->inputs[0], 5.0);
  EXPECT_EQ(instance_->outputs[0], 1.0);
  EXPECT_EQ(instance_->parameters[0], 10.0);  // after the refused one: not processed
  // The stored u0 still counts as a change, so the computed level drops to 0 and dirty is set.
  EXPECT_EQ(instance_->computedLevel, 0);
  EXPECT_EQ(instance_->dirty, 1);
}

TEST_F(ValuesTest, StringsAreStoredCutAndCounted) {
  start(Instantiated);
  // Only the first 500 of the 600 characters are kept.
  const std::string longText(600, 'q');
  const fmi2String given[] = {longText.c_str(), "second"};
  const fmi2ValueReference vr[] = {s0, s1};
  const int before = instance_->sharedInts[SharedParameterChanges];
  // Each string set counts as a parameter change without comparing against the old text. Two
  // strings add 2, and setting the first again adds 1 and resets the computed level.
  EXPECT_EQ(fmi2SetString(instance_, vr, 2, given), fmi2OK);  // in every state
  EXPECT_EQ(std::string(instance_->stringValues[0]), longText.substr(0, 500));
  EXPECT_EQ(instance_->sharedInts[SharedParameterChanges], before + 2);
  EXPECT_EQ(fmi2SetString(instance_, vr, 1, given), fmi2OK);  // no comparison: counted again
  EXPECT_EQ(instance_->sharedInts[SharedParameterChanges], before + 3);
  EXPECT_EQ(instance_->computedLevel, 0);
  EXPECT_EQ(host.count("fmiSetString: " + ref('s', s1) + " = second", fmi2OK), 1u);

  // The entry behind the last string is NULL: an index at the count is refused, not written.
  const fmi2ValueReference refused[] = {p0, value_reference(8, 2)};
  // p0 is not a string reference, and index 2 is the string count. Both are refused, and slot 2
  // stays null.
  for (fmi2ValueReference bad : refused) {
    EXPECT_EQ(fmi2SetString(instance_, &bad, 1, given), fmi2Warning);
    EXPECT_EQ(host.count("fmiSetString: cannot set " + ref('s', bad) + "  ", fmi2Warning), 1u);
  }
  EXPECT_EQ(instance_->stringValues[2], nullptr);
  fmi2FreeInstance(instance_);

  // A fresh instance starts both strings at "start". A get hands out pointers to the instance's
  // own storage.
  start(ContinuousTimeMode);
  fmi2String text[2] = {};
  EXPECT_EQ(fmi2GetString(instance_, vr, 2, text), fmi2OK);
  EXPECT_EQ(text[0], instance_->stringValues[0]);  // the instance's own buffer
  EXPECT_STREQ(text[1], "start");
  EXPECT_EQ(host.count("fmiGetString: " + ref('s', s0) + " = start", fmi2OK), 1u);
  // A string get on a real reference is refused with its own message.
  EXPECT_EQ(fmi2GetString(instance_, &p0, 1, text), fmi2Warning);
  EXPECT_EQ(host.count("fmiGetString: cannot get " + ref('s', p0), fmi2Warning), 1u);
}

TEST_F(ValuesTest, FailedRealGetMayBeRetried) {
  start(ContinuousTimeMode);
  const double input = 21.0;
  // Changing the input forces the next get to evaluate, which reaches the stub's error.
  fmi2SetReal(instance_, &u0, 1, &input);
  stub_model.equationsQiErr = 1;
  double value = -1;
  host.clearLog();
  // QiErr 1 on a real get gives fmi2Discard: the instance stays in continuous-time mode and the
  // value is not written.
  EXPECT_EQ(fmi2GetReal(instance_, &y0, 1, &value), fmi2Discard);
  EXPECT_EQ(host.count("fmiGetReal: dsblock_ failed, QiErr = 1", fmi2Discard), 1u);
  EXPECT_EQ(instance_->state, ContinuousTimeMode);
  EXPECT_EQ(value, -1);
  // The retry evaluates again, although the failed pass had raised the computed level.
  EXPECT_GT(passes([&] { EXPECT_EQ(fmi2GetReal(instance_, &y0, 1, &value), fmi2Discard); }), 0);
  stub_model.equationsQiErr = 0;
  // Once the error is cleared, the same get succeeds and delivers y0 = x0 = 1.
  EXPECT_GT(passes([&] { EXPECT_EQ(fmi2GetReal(instance_, &y0, 1, &value), fmi2OK); }), 0);
  EXPECT_EQ(value, 1.0);
}

TEST_F(ValuesTest, OtherFailedGetsTerminate) {
  const struct {
    int qiErr;
    bool integer;
    std::string message;
  } cases[] = {{1, true, "fmiGetInteger: dsblock_ failed, QiErr = 1"},
               {2, false, "fmiGetReal: dsblock_ failed, QiErr = 2"}};
  for (const auto& c : cases) {
    start(ContinuousTimeMode);
    const double input = 21.0;
    fmi2SetReal(instance_, &u0, 1, &input);
    stub_model.equationsQiErr = c.qiErr;
    double real = 0;
    int integer = 0;
    EXPECT_EQ(c.integer ? fmi2GetInteger(instance_, &y0, 1, &integer)
                        : fmi2GetReal(instance_, &y0, 1, &real),
              fmi2Error);
    EXPECT_EQ(host.count(c.message, fmi2Error), 1u);
    EXPECT_EQ(instance_->state, Terminated);
    // The error is cleared before release so that it does not affect the next case.
    stub_model.equationsQiErr = 0;
    release_instance();
  }
}

TEST_F(ValuesTest, NullArraysAreRefused) {
  start(ContinuousTimeMode);
  double value = 0;
  // A null reference array with a nonzero count, or a null value array, is an error rather than a
  // warning. The message names the argument.
  EXPECT_EQ(fmi2GetReal(instance_, nullptr, 1, &value), fmi2Error);
  EXPECT_EQ(fmi2SetReal(instance_, &p0, 1, nullptr), fmi2Error);
  EXPECT_EQ(fmi2SetString(instance_, &s0, 1, nullptr), fmi2Error);
  EXPECT_EQ(host.count("fmiGetReal: invalid argument vr = NULL", fmi2Error), 1u);
  EXPECT_EQ(host.count("fmiSetReal: invalid argument value = NULL", fmi2Error), 1u);
  EXPECT_EQ(host.count("fmiSetString: invalid argument value = NULL", fmi2Error), 1u);
}

}  // namespace
