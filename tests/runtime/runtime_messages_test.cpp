// Message formats, error reports, asserts and unwinding of the runtime.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "buffer_pools.h"
#include "runtime_globals.h"
#include "runtime_test_support.h"
#include "shared_slots.h"

namespace {

using Texts = std::vector<std::string>;

// Each test gets its own captured messages and a HeapBlock whose shared-array links point at the
// fixture's arrays. The block time of 1.5 is the value the error headers print as "detected at
// time: 1.5".
class RuntimeMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing the message flags turns quiet mode off, so every test starts with full reports; the
    // quiet test sets 0x400 | 2 in the same slot.
    sharedInts_[SharedMessageFlags] = 0;
    // While run_model_call runs on this block, RuntimeSharedReals and RuntimeSharedInts answer
    // these two links before any registered arrays, as the registration tests check.
    block->sharedRealsLink = sharedReals_;
    block->sharedIntsLink = sharedInts_;
    block->time = 1.5;
  }
  MessageCapture capture;
  HeapBlock block;
  double sharedReals_[4] = {0, 1, 1e37, 0};
  int sharedInts_[11] = {};
};

// Each expected message is text, line-end flag and level: RuntimeMessagePart alone gives 0 for the
// flag. Reals print without trailing zeros and with an upper-case exponent (3.0 gives "3",
// -2.5e-300 gives "-2.5E-300").
TEST_F(RuntimeMessages, ValueLinesUseTheirFormatsAndLevels) {
  RuntimeMessage("plain");
  RuntimeMessageLevel(1, "warned");
  RuntimeMessagePart("part");
  RuntimeMessageReal("x is", 0.1);
  RuntimeMessageLevelReal(2, "bad", -2.5e-300);
  EXPECT_EQ(0, RuntimePrintReal("p", 3.0));
  RuntimeMessageInt("count", -7);
  RuntimeMessageElement("A", 2, 3, 0.25);
  std::vector<CapturedMessage> expected = {
      {"plain", 1, 0},
      {"warned", 1, 1},
      {"part", 0, 0},
      {"x is 0.1", 1, 0},
      {"bad -2.5E-300", 1, 2},
      {"p 3", 1, 0},
      {"count -7", 1, 0},
      {"  A[2, 3] = 0.25", 1, 0},
  };
  EXPECT_EQ(expected, capture.messages());
}

// A 500-character name is cut to 160 characters before the value is appended, in both the real
// line and the element line.
TEST_F(RuntimeMessages, LongTextsAreCutNotOverflowed) {
  std::string name(500, 'n');
  RuntimeMessageReal(name.c_str(), 1.0);
  RuntimeMessageElement(name.c_str(), 1, 1, 1.0);
  ASSERT_EQ(2u, capture.messages().size());
  EXPECT_EQ(std::string(160, 'n') + " 1", capture.texts()[0]);
  EXPECT_EQ("  " + std::string(160, 'n') + "[1, 1] = 1", capture.texts()[1]);
}

// 400 values cannot fit one message, so the text is split into several, each under 2000
// characters; joining them must give back exactly the full text, so no split may lose or reorder
// characters.
TEST_F(RuntimeMessages, VectorIsOneLineAndLongOnesAreSplitInOrder) {
  const double v[] = {1, 0.5, -2e10};
  RuntimeMessageVector("v", v, 3);
  EXPECT_EQ(Texts{"v = {1, 0.5, -2E+10}"}, capture.texts());

  capture.clear();
  std::vector<double> many(400);
  std::string joined = "w = {";
  for (int k = 0; k < 400; ++k) {
    many[k] = 1000.0 + k;
    joined += (k ? ", " : "") + std::to_string(1000 + k);
  }
  joined += "}";
  RuntimeMessageVector("w", many.data(), 400);
  std::string all;
  for (const auto& t : capture.texts()) {
    EXPECT_LT(t.size(), 2000u);
    all += t;
  }
  EXPECT_GT(capture.texts().size(), 1u);
  EXPECT_EQ(joined, all);
}

// With leading dimension 2, element (r, c) sits at m[r + 2c], so row 0 reads m[0], m[2], m[4] = 1,
// 3, 5. The output is header, blank, one text per row ending in ", " except the last, blank,
// closing "};".
TEST_F(RuntimeMessages, MatrixRowsAreColumnMajorAndSplitAfter200Characters) {
  const double m[] = {1, 2, 3, 4, 5, 6};  // 2 x 3, column-major, ld 2
  RuntimeMessageMatrix("M", m, 2, 3, 2);
  EXPECT_EQ((Texts{"M = {", "", "{1, 3, 5}, ", "{2, 4, 6}", "", "};"}), capture.texts());

  // One row of 100 six-digit values is about 800 characters, so it is split into pieces of at most
  // 212. The loop skips the first two and last two texts, which are the header, blanks and closer.
  capture.clear();
  std::vector<double> row(100);
  for (int c = 0; c < 100; ++c) row[c] = 123456 + c;
  RuntimeMessageMatrix("R", row.data(), 1, 100, 1);
  Texts t = capture.texts();
  ASSERT_GT(t.size(), 5u);
  std::string joined;
  for (size_t k = 2; k + 2 < t.size(); ++k) {
    EXPECT_LE(t[k].size(), 212u);
    joined += t[k];
  }
  std::string expected = "{";
  for (int c = 0; c < 100; ++c) expected += (c ? ", " : "") + std::to_string(123456 + c);
  expected += "}";
  EXPECT_EQ(expected, joined);
}

// A true condition sends nothing. A false one leaves the lambda by the runtime's jump, so
// run_model_call returns 1, the line after the assert never runs and the block's errorFlag becomes
// 1.
TEST_F(RuntimeMessages, FailedAssertReportsConditionTimeMessageAndUnwinds) {
  RuntimeAssert(1, "never", "never");
  EXPECT_TRUE(capture.messages().empty());

  int reached = 0;
  int unwound = run_model_call(block.block, [&] {
    RuntimeAssert(0, "a.ndims==2", "Expected a matrix");
    reached = 1;
  });
  EXPECT_EQ(1, unwound);
  EXPECT_EQ(0, reached);
  EXPECT_EQ(1, block->errorFlag);
  std::vector<CapturedMessage> expected = {
      {"a.ndims==2", 1, 2},
      {"The following error was detected at time: 1.5", 1, 2},
      {"Expected a matrix", 1, 2},
  };
  EXPECT_EQ(expected, capture.messages());
}

// The name stack is a list linked from inner to outer and is printed innermost first after the
// message. After the report the stack, the external state and the jump point are all cleared.
TEST_F(RuntimeMessages, ReportPrintsAndEmptiesTheFunctionStackInnermostFirst) {
  int unwound = run_model_call(block.block, [&] {
    ThreadState* ts = GetThreadState();
    static FunctionNameNode outer = {"outer_function", nullptr};
    static FunctionNameNode inner = {"ModelicaInternal_getenv", &outer};
    ts->functionNameStack = &inner;
    ts->externalState = 7;
    ModelicaFormatError("cannot read %s (%d)", "file.txt", 3);
  });
  EXPECT_EQ(1, unwound);
  EXPECT_EQ((Texts{"The following error was detected at time: 1.5", "cannot read file.txt (3)",
                   "The stack of functions is:", "ModelicaInternal_getenv", "outer_function"}),
            capture.texts());
  ThreadState* ts = GetThreadState();
  EXPECT_EQ(nullptr, ts->functionNameStack);
  EXPECT_EQ(0, ts->externalState);
  EXPECT_EQ(nullptr, ts->jumpPoint);
}

// Quiet mode suppresses the time line and the message text but not the condition line, the
// unwinding or the error flag.
TEST_F(RuntimeMessages, QuietModeSendsOnlyTheConditionButStillUnwinds) {
  sharedInts_[SharedMessageFlags] = 0x400 | 2;
  int unwound = run_model_call(block.block, [] { RuntimeAssert(0, "n>0", "hidden"); });
  EXPECT_EQ(1, unwound);
  EXPECT_EQ(1, block->errorFlag);
  EXPECT_EQ((std::vector<CapturedMessage>{{"n>0", 1, 2}}), capture.messages());
}

// With the block's int link null, the quiet flag comes from the registered arrays, so "one"
// produces nothing. After unregistering, both accessors give null outside a call, and null counts
// as not quiet, so "two" is reported.
TEST_F(RuntimeMessages, QuietSwitchFallsBackToRegistrationAndNullMeansNotQuiet) {
  block->sharedIntsLink = nullptr;
  int quiet[11] = {0, 0x400};
  RuntimeRegisterShared(sharedReals_, quiet);
  run_model_call(block.block, [] { RuntimeError("one"); });
  EXPECT_TRUE(capture.messages().empty());

  RuntimeUnregisterShared(sharedReals_, quiet);
  EXPECT_EQ(nullptr, RuntimeSharedInts());
  EXPECT_EQ(nullptr, RuntimeSharedReals());
  run_model_call(block.block, [] { RuntimeError("two"); });
  EXPECT_EQ((Texts{"The following error was detected at time: 1.5", "two"}), capture.texts());
}

// Unregistering a pair that is not the current registration leaves the current one in place. The
// last line unregisters the other pair so it does not reach later tests.
TEST_F(RuntimeMessages, UnregisterLeavesAnotherInstancesRegistration) {
  double otherReals[4] = {};
  int otherInts[11] = {};
  RuntimeRegisterShared(otherReals, otherInts);
  RuntimeUnregisterShared(sharedReals_, sharedInts_);
  EXPECT_EQ(otherReals, RuntimeSharedReals());
  EXPECT_EQ(otherInts, RuntimeSharedInts());
  RuntimeUnregisterShared(otherReals, otherInts);
}

// Inside a model call the shared arrays are those of the call's own instance, whichever
// instance was registered last.
TEST_F(RuntimeMessages, SharedArraysOfTheRunningCallComeBeforeTheRegistration) {
  double otherReals[4] = {};
  int otherInts[11] = {};
  RuntimeRegisterShared(otherReals, otherInts);
  run_model_call(block.block, [&] {
    EXPECT_EQ(sharedReals_, RuntimeSharedReals());
    EXPECT_EQ(sharedInts_, RuntimeSharedInts());
  });
  EXPECT_EQ(otherReals, RuntimeSharedReals());
  RuntimeUnregisterShared(otherReals, otherInts);
}

// Level 1 warns with "The following was detected", without "error". The first call sets warned to
// 1, so the second call sends nothing; the body goes on and errorFlag stays 0.
TEST_F(RuntimeMessages, AssertLevelOneWarnsOnceAndContinues) {
  int warned = 0;
  int reached = 0;
  run_model_call(block.block, [&] {
    RuntimeAssertLevel(0, "x>=0", "x is negative", 1, &warned);
    RuntimeAssertLevel(0, "x>=0", "x is negative", 1, &warned);
    reached = 1;
  });
  EXPECT_EQ(1, reached);
  EXPECT_EQ(1, warned);
  EXPECT_EQ(0, block->errorFlag);
  std::vector<CapturedMessage> expected = {
      {"x>=0", 1, 1},
      {"The following was detected at time: 1.5", 1, 1},
      {"x is negative", 1, 1},
  };
  EXPECT_EQ(expected, capture.messages());

  capture.clear();
  // Level 2 with a null warned pointer behaves as an error and unwinds.
  EXPECT_EQ(1, run_model_call(block.block, [] {
              RuntimeAssertLevel(0, "y", "level two", 2, nullptr);
            }));
  EXPECT_EQ("y", capture.texts().front());
}

// Only the first terminate produces messages; it leaves -999 in errorFlag. The stop code needs
// errorFlag cleared first and leaves -998.
TEST_F(RuntimeMessages, TerminateOnceAndStopCode) {
  run_model_call(block.block, [] {
    RuntimeTerminate("reached the end");
    RuntimeTerminate("again");
  });
  EXPECT_EQ(-999, block->errorFlag);
  EXPECT_EQ((Texts{"Simulation successfully terminated", "reached the end"}), capture.texts());

  block->errorFlag = 0;
  run_model_call(block.block, [] { RuntimeSetStopCode(); });
  EXPECT_EQ(-998, block->errorFlag);
}

// The operand texts go inside parentheses with their values after "=". Each 1000-character operand
// is cut to 400 characters.
TEST_F(RuntimeMessages, DivisionByZeroText) {
  run_model_call(block.block, [] { RuntimeDivisionByZero("a-b", -1.0, "m", 0.0); });
  EXPECT_EQ((Texts{"The following error was detected at time: 1.5",
                   "\nModel error - division by zero: (a-b) / (m) = (-1) / (0)\n"}),
            capture.texts());
  capture.clear();
  std::string longText(1000, 'q');
  run_model_call(block.block,
                 [&] { RuntimeDivisionByZero(longText.c_str(), 1, longText.c_str(), 0); });
  EXPECT_EQ("\nModel error - division by zero: (" + std::string(400, 'q') + ") / (" +
                std::string(400, 'q') + ") = (1) / (0)\n",
            capture.texts().at(1));
}

// Modelica messages carry a line-end flag of 0. A 5000-character formatted text is cut to 3999
// characters.
TEST_F(RuntimeMessages, ModelicaMessagesArePartialAndFormattedTextIsCut) {
  ModelicaMessage("a ");
  ModelicaFormatMessage("%d %s", 5, "b");
  std::string big(5000, 'z');
  ModelicaFormatMessage("%s", big.c_str());
  ASSERT_EQ(3u, capture.messages().size());
  EXPECT_EQ((CapturedMessage{"a ", 0, 0}), capture.messages()[0]);
  EXPECT_EQ((CapturedMessage{"5 b", 0, 0}), capture.messages()[1]);
  EXPECT_EQ(std::string(3999, 'z'), capture.messages()[2].text);
}

// AllocateBuffers must succeed before the pools can be used. RuntimeEndOfCall moves the real pool
// and string marks back to their starts and clears the name stack and external state.
TEST_F(RuntimeMessages, EndOfCallResetsPoolsStackAndExternalState) {
  ThreadState* ts = GetThreadState();
  ASSERT_EQ(1, AllocateBuffers());
  AllocReals(10);
  AllocSimpleString(5);
  FunctionNameNode node = {"f", nullptr};
  ts->functionNameStack = &node;
  ts->externalState = 3;
  RuntimeEndOfCall();
  EXPECT_EQ(ts->startMark.place.Realbuffer, ts->currentMark.place.Realbuffer);
  EXPECT_EQ(ts->Startsimplestring, ts->stringmark);
  EXPECT_EQ(nullptr, ts->functionNameStack);
  EXPECT_EQ(0, ts->externalState);
}

// Unwinding resets the pool mark as the end of a call does. errorFlag is not cleared by the
// unwind, so it is reset by hand before the second call, which returns 0 when it completes
// normally.
TEST_F(RuntimeMessages, UnwoundCallLeavesTheThreadReadyForTheNext) {
  ThreadState* ts = GetThreadState();
  EXPECT_EQ(1, run_model_call(block.block, [] {
              AllocReals(1000);
              RuntimeError("first");
            }));
  EXPECT_EQ(ts->startMark.place.Realbuffer, ts->currentMark.place.Realbuffer);
  block->errorFlag = 0;
  int done = 0;
  EXPECT_EQ(0, run_model_call(block.block, [&] { done = 1; }));
  EXPECT_EQ(1, done);
  EXPECT_EQ(0, block->errorFlag);
}

using RuntimeMessagesDeathTest = RuntimeMessages;

// A model call that has finished leaves its jump point behind. A later RuntimeError outside any
// call must abort with "aborting" rather than jump into that stale frame; the threadsafe style
// runs the death test in a freshly started process.
TEST_F(RuntimeMessagesDeathTest, ErrorWithoutAModelCallAbortsInsteadOfJumping) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A jump point that belonged to a finished call must not be used.
  run_model_call(block.block, [] {});
  EXPECT_DEATH(RuntimeError("late error"), "aborting");
}

}  // namespace
