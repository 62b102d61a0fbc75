// The runtime's own log output: fixed-length texts, streams, hook and line prefixes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "runtime_globals.h"
#include "runtime_test_support.h"

namespace {

std::vector<std::pair<int, std::string>>& hooked() {
  static std::vector<std::pair<int, std::string>> texts;
  return texts;
}

int record_hook(int level, const char* text) {
  hooked().push_back({level, text});
  return 0;
}

std::string read_all(FILE* f) {
  std::string out;
  rewind(f);
  for (int c; (c = fgetc(f)) != EOF;) out += static_cast<char>(c);
  return out;
}

// A private record through the override pointer, so the process record stays untouched.
class RuntimeLog : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = static_cast<RuntimeGlobals*>(calloc(1, sizeof(RuntimeGlobals)));
    record_->modelName = "Osc";
    record_->delayTables.delaysLast = record_->delayTables.delays2Last = -1;
    SetRuntimeGlobalsOverride(record_);
    hooked().clear();
  }
  void TearDown() override {
    SetRuntimeGlobalsOverride(nullptr);
    if (record_->infoStream) fclose(record_->infoStream);
    if (record_->messageStream) fclose(record_->messageStream);
    free(record_);
  }
  MessageCapture capture;
  RuntimeGlobals* record_ = nullptr;
};

// The process record as the library leaves it: without streams or a hook the log functions
// print nothing of their own, while level-0 fixed texts still reach the runtime's messages.
// A hook attached for a moment sees the default model name and no line prefix.
TEST(RuntimeGlobalsDefaults, InitialRecord) {
  MessageCapture capture;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int warning = 1, error = 2;
  RuntimeLogMessage(&warning, "careful", 7);
  RuntimeLogMessage(&error, "failed", 6);
  RuntimeLogWrite(0, "information\n");
  RuntimeLogText(0, "text  ", 6);
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_EQ(std::vector<std::string>{"text"}, capture.texts());

  RuntimeGlobals* g = GetRuntimeGlobals();
  hooked().clear();
  g->messageHook = record_hook;
  RuntimeLogMessage(&warning, "careful", 7);
  RuntimeLogWrite(0, "one\ntwo\n");
  g->messageHook = nullptr;
  EXPECT_EQ((std::vector<std::pair<int, std::string>>{{1, "\n... Warning message from ?????\n"},
                                                       {1, "careful\n"},
                                                       {1, "\n"},
                                                       {0, "one\ntwo\n"}}),
            hooked());
}

TEST_F(RuntimeLog, FixedLengthTextsDropTrailingBlanksAndKeepTheirLimits) {
  RuntimeLogText(0, "eighteen-char-word      ", 24);
  RuntimeLogText(0, "      ", 6);
  std::string longText(300, 'x');
  int value = 42;
  RuntimeLogInt(0, longText.c_str(), &value, 300);  // goes to the hook path: no streams
  RuntimeLogIntInfo(longText.c_str(), &value, 300);
  double real = 0.5;
  RuntimeLogReal(0, longText.c_str(), &real, 300);
  RuntimeLogText(0, "abcdef", 3);
  EXPECT_EQ((std::vector<std::string>{"eighteen-char-word", " ", std::string(183, 'x') + " 42",
                                      std::string(183, 'x') + " 42",
                                      std::string(178, 'x') + " 0.5", "abc"}),
            capture.texts());
}

TEST_F(RuntimeLog, NonzeroLevelsWithoutStreamsOrHookProduceNothing) {
  double value = 1.0;
  RuntimeLogReal(1, "warning", &value, 7);
  RuntimeLogText(2, "error", 5);
  int level = 2;
  RuntimeLogMessage(&level, "text", 4);
  EXPECT_TRUE(capture.messages().empty());
}

TEST_F(RuntimeLog, HookAndStreamsReceiveMessagesWithHeaderAndBoundedBreak) {
  record_->messageHook = record_hook;
  record_->messageStream = tmpfile();
  int level = 1;
  RuntimeLogMessage(&level, "careful", 7);
  EXPECT_EQ("\n... Warning message from Osc\ncareful\n\n", read_all(record_->messageStream));
  ASSERT_EQ(3u, hooked().size());
  EXPECT_EQ("careful\n", hooked()[1].second);

  // A length beyond the buffer puts the break at its end, not past it.
  hooked().clear();
  std::string huge(3000, 'h');
  level = 0;
  EXPECT_EQ(0, RuntimeLogInfo(huge.c_str(), 3000));
  ASSERT_EQ(1u, hooked().size());
  EXPECT_EQ(std::string(998, 'h') + "\n", hooked()[0].second);

  // The break sits after the len-th character: a shorter text ends before it.
  hooked().clear();
  EXPECT_EQ(0, RuntimeLogInfo("ab", 5));
  ASSERT_EQ(1u, hooked().size());
  EXPECT_EQ("ab", hooked()[0].second);

  hooked().clear();
  std::string longName(1000, 'N');
  record_->modelName = longName.c_str();
  level = 2;
  RuntimeLogMessage(&level, "e", 1);
  EXPECT_LT(hooked()[0].second.size(), 300u);
  EXPECT_EQ(0u, hooked()[0].second.find("\n... Error message from NNN"));
}

TEST_F(RuntimeLog, LinePrefixStartsEveryLineButNotAfterTheFinalBreak) {
  record_->infoStream = tmpfile();
  record_->linePrefix = 1;
  RuntimeLogWrite(0, "one\ntwo\n");
  EXPECT_EQ("Osc | one\nOsc | two\n", read_all(record_->infoStream));
}

}  // namespace
