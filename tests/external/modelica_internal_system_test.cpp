// Environment variables (with the function-name stack of the wrapper), local time and
// process id.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

#include "buffer_pools.h"
#include "child_process.h"
#include "modelica_internal.h"
#include "runtime_test_support.h"

namespace {

using Texts = std::vector<std::string>;

// Fixture on the pool fixture: before each test it keeps the thread state, sets one variable to a
// path with backslashes and removes another, so each test starts from known environment values.
class ExternalSystem : public PoolsTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PoolsTest::SetUp());
    ts = GetThreadState();
    setenv("OSC_TEST_PATH", "C:\\models\\data", 1);
    unsetenv("OSC_TEST_UNSET");
  }
  void TearDown() override {
    PoolsTest::TearDown();
    unsetenv("OSC_TEST_PATH");
  }
  ThreadState* ts = nullptr;
};

TEST_F(ExternalSystem, GetenvCopiesTheValueAndConvertsBackslashesOnRequest) {
  GetenvResult slashes = {}, kept = {}, unset = {};
  // A nonzero marker: the test expects 5 again after the wrapped calls, so the wrapper must put
  // back the externalState it found.
  ts->externalState = 5;
  ASSERT_EQ(0, run_model_call(block.block, [&] {
              slashes = GetenvCall("OSC_TEST_PATH", 1);
              kept = GetenvCall("OSC_TEST_PATH", 0);
              unset = GetenvCall("OSC_TEST_UNSET", 1);
            }));
  setenv("OSC_TEST_PATH", "changed", 1);  // the results are copies
  EXPECT_STREQ("C:/models/data", slashes.content);
  EXPECT_EQ(1, slashes.exist);
  EXPECT_STREQ("C:\\models\\data", kept.content);
  EXPECT_EQ(1, kept.exist);
  EXPECT_STREQ("", unset.content);
  EXPECT_EQ(0, unset.exist);
  EXPECT_EQ(nullptr, ts->functionNameStack);  // the wrapper restored both
  EXPECT_EQ(5, ts->externalState);
  EXPECT_TRUE(capture.messages().empty());
}

TEST_F(ExternalSystem, GetenvErrorsNameTheFunction) {
  // A null name fails inside the wrapper, so the report ends with the stack heading and the
  // wrapper's own function name.
  EXPECT_EQ(1, run_model_call(block.block, [] { GetenvCall(nullptr, 0); }));
  EXPECT_EQ((Texts{"The following error was detected at time: 0",
                   "Not possible to get environment variable:\nInvalid argument",
                   "The stack of functions is:", "ModelicaInternal_getenv"}),
            capture.texts());

  capture.clear();
  ResetMarks();
  EXPECT_EQ(1, run_model_call(block.block, [] {
              // The value "C:\models\data" has 14 characters and needs 15 bytes with its
              // terminator, more than the 12 left, so copying it fails.
              AllocSimpleString(kSimpleStringPool - 14);  // 12 characters left
              GetenvCall("OSC_TEST_PATH", 0);
            }));
  // The same four lines as the first error: time, message, stack heading and function name.
  ASSERT_EQ(4u, capture.texts().size());
  EXPECT_EQ("Not enough memory to allocate string for copying environment variable "
            "\"OSC_TEST_PATH\".\n",
            capture.texts()[1]);
  EXPECT_EQ(nullptr, ts->functionNameStack);
}

TEST_F(ExternalSystem, TimeFieldsComeFromOneReadingOfTheClock) {
  time_t before = time(nullptr);
  int ms = -1, sec = -1, min = -1, hour = -1, mday = -1, mon = -1, year = -1;
  ModelicaInternal_getTime(&ms, &sec, &min, &hour, &mday, &mon, &year);
  time_t after = time(nullptr);
  EXPECT_GE(ms, 0);
  EXPECT_LE(ms, 999);
  struct tm got = {};
  got.tm_sec = sec;
  got.tm_min = min;
  got.tm_hour = hour;
  got.tm_mday = mday;
  // struct tm counts months from 0 and years from 1900, so the reported month and full year are
  // shifted back before mktime.
  got.tm_mon = mon - 1;
  got.tm_year = year - 1900;
  // -1 lets mktime decide daylight saving, so the result is comparable with the two time()
  // readings.
  got.tm_isdst = -1;
  time_t reading = mktime(&got);
  // The rebuilt seconds lie between the readings taken before and after the call only if every
  // field came from one clock reading.
  EXPECT_GE(reading, before);
  EXPECT_LE(reading, after);
  // Fields passed as null are left out, and the year is still filled.
  ModelicaInternal_getTime(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &year);
  EXPECT_GE(year, 2024);
}

// The id is the calling process's at each call: a child made by fork gets its own, not one
// read once in the parent.
TEST_F(ExternalSystem, ProcessId) {
  const int parent = ModelicaInternal_getpid();
  EXPECT_EQ(static_cast<int>(getpid()), parent);
  EXPECT_IN_CHILD([parent] {
    EXPECT_EQ(static_cast<int>(getpid()), ModelicaInternal_getpid());
    EXPECT_NE(parent, ModelicaInternal_getpid());
  });
}

}  // namespace
