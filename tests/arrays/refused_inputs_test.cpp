// Inputs the runtime must refuse rather than misread (sample times that are not finite,
// ranges whose index count does not fit an int), and a time-event registration of the static
// block made inside an instance's model call: each refusal reports its own message, and the
// instance's later time events still fire.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "array_subscript.h"
#include "array_test_support.h"
#include "runtime_globals.h"
#include "shared_slots.h"
#include "time_events.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kRange = ArraySubscriptRange;
constexpr int kStrided = ArraySubscriptStrided;
constexpr int kEnd = ArraySubscriptEnd;
constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kIntMin = std::numeric_limits<int>::min();

RealArray Three() { return Reals({3}, {1, 2, 3}); }

// Each case runs in a model call of instance a; then instance b registers an earlier event
// through the static block, and a registers 1.5 the same way, which must become a's next
// event: a's event tolerance is still finite and its candidate is its own.
TEST(RefusedInputs, ReportTheirMessageAndLeaveTheInstancesTimeEventsWorking) {
  ASSERT_EQ(1, AllocateBuffers());
  struct Case {
    const char* name;
    void (*call)();
    const char* message;  // the last text of the refusal's report; nullptr: no refusal
  };
  const Case cases[] = {
      {"sample start NaN", [] { RuntimeSample(nullptr, 0, NAN, 0.5, 0, 1, 1); },
       "Sample did not have finite sample start"},
      {"sample start +inf", [] { RuntimeSample(nullptr, 0, kInf, 0.5, 0, 1, 1); },
       "Sample did not have finite sample start"},
      {"sample start -inf, inactive", [] { RuntimeSample(nullptr, 0, -kInf, 0.5, 0, 1, 0); },
       "Sample did not have finite sample start"},
      {"sample interval +inf", [] { RuntimeSample(nullptr, 0, 0, kInf, 0, 0, 1); },
       "Sample did not have finite sample interval"},
      {"every nth sample, start -inf",
       [] { RuntimeSampleNth(nullptr, 0, -kInf, 1, 0, 2, 0, 1, 1); },
       "Sample did not have finite sample start"},
      {"counter advance, start NaN", [] { AdvanceSampleCounter(nullptr, 0, NAN, 1, 0, 1, 1); },
       "Sample did not have finite sample start"},
      {"static registration in a's call", [] { RegisterTimeEventStatic(2.0); }, nullptr},
      {"range of 2^32 indices",
       [] { RealSubscript(Three(), kStrided, kIntMax, -1, kIntMin, kEnd); },
       "Range subscripting: start out of range"},
      {"range from -2147483647", [] { RealSubscript(Three(), kRange, -kIntMax, 3, kEnd); },
       "Range subscripting: start out of range"},
      {"range from INT_MIN", [] { RealSubscript(Three(), kStrided, kIntMin, 1, 2, kEnd); },
       "Range subscripting: start out of range"},
      {"range to INT_MAX", [] { RealSubscript(Three(), kStrided, 1, 1, kIntMax, kEnd); },
       "Range subscripting: end out of range"},
      {"assigned range of 2^32 indices",
       [] {
         RealAssignSubscript(Reals({0}, {}), Three(), kStrided, kIntMax, -1, kIntMin, kEnd);
       },
       "Assignment array subscripting: start of range out of bounds"},
      {"assigned range from -2147483647",
       [] { RealAssignSubscript(Three(), Three(), kRange, -kIntMax, 3, kEnd); },
       "Assignment array subscripting: start of range out of bounds"},
      {"assigned range to INT_MAX",
       [] { RealAssignSubscript(Three(), Three(), kStrided, 1, 1, kIntMax, kEnd); },
       "Assignment array subscripting: end of range out of bounds"},
  };
  InstanceBlock a, b;
  MessageCapture capture;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.clear();
    a.reals[SharedNextTimeEvent] = b.reals[SharedNextTimeEvent] = kNoTimeEvent;
    EXPECT_EQ(c.message != nullptr ? 1 : 0, run_model_call(a.block.block, c.call));
    const std::vector<std::string> texts = capture.texts();
    EXPECT_EQ(c.message != nullptr ? c.message : "", texts.empty() ? "" : texts.back());
    a.block->errorFlag = 0;
    EXPECT_TRUE(std::isfinite(a.reals[SharedEventTimeScale]));

    run_model_call(b.block.block, [] { RegisterTimeEventStatic(1.0); });
    run_model_call(a.block.block, [] { RegisterTimeEventStatic(1.5); });
    EXPECT_EQ(1.5, a.reals[SharedNextTimeEvent]);
    EXPECT_EQ(1.0, b.reals[SharedNextTimeEvent]);
  }
  ResetMarks();
}

}  // namespace
