// Delivery of messages to the host: gate, prefix, escapes, limits and routing.
#include <string>

#include "fmi_stub_fixture.h"
#include "logging.h"
#include "model_messages.h"

namespace {

// Each test starts with one instance whose data block is the thread's, so model messages are
// routed to it, and with an empty log.
class LoggingTest : public StubInstanceTest {
 protected:
  void SetUp() override {
    StubInstanceTest::SetUp();
    instance = instantiate("inst");
    ASSERT_NE(instance, nullptr);
    SetThreadDataBlock(instance->dataBlock);
    host.clearLog();
  }
  void TearDown() override {
    SetThreadDataBlock(nullptr);
    fmi2FreeInstance(instance);
    StubInstanceTest::TearDown();
  }
  // Expects exactly one record and returns it.
  const LogRecord& only() {
    EXPECT_EQ(host.log.size(), 1u);
    return host.log.back();
  }
  ModelInstance* instance = nullptr;
};

TEST_F(LoggingTest, GateDropsInformationButKeepsPendingPrefix) {
  // With logging off, OK-level messages are dropped and information text is not even collected;
  // warning text is collected and stays pending until a message passes the gate.
  instance->loggingOn = 0;
  log_message(instance, "inst", fmi2OK, "", "quiet");
  forward_model_message("partial info ", 0, MessageInfo);
  EXPECT_TRUE(host.log.empty());
  EXPECT_EQ(instance->logPrefixEnd, instance->logPrefix);  // info text not collected

  forward_model_message("partial warning ", 0, MessageWarning);
  log_message(instance, "inst", fmi2OK, "", "still quiet");
  EXPECT_TRUE(host.log.empty());  // the prefix stays pending
  log_message(instance, "inst", fmi2Warning, "", "loud");
  EXPECT_EQ(only().message, "partial warning loud");
  EXPECT_EQ(only().status, fmi2Warning);
}

TEST_F(LoggingTest, PartialTextPrecedesNextMessageOnce) {
  // A second argument of 0 adds to the pending text, 1 ends the line; the completed message
  // carries the instance's name and an empty category.
  forward_model_message("a ", 0, MessageInfo);
  forward_model_message("b ", 0, MessageInfo);
  forward_model_message("line", 1, MessageInfo);
  forward_model_message("next", 1, MessageInfo);
  ASSERT_EQ(host.log.size(), 2u);
  EXPECT_EQ(host.log[0].message, "a b line");
  EXPECT_EQ(host.log[0].instanceName, "inst");
  EXPECT_EQ(host.log[0].category, "");
  EXPECT_EQ(host.log[1].message, "next");
}

TEST_F(LoggingTest, PrefixThatCannotGrowIsDiscardedWhole) {
  const std::string first(200, 'a');
  forward_model_message(first.c_str(), 0, MessageInfo);
  // 200 + 54 = 254 characters fit; one more makes 255, and then the whole pending text is dropped,
  // the new character included.
  forward_model_message(std::string(54, 'b').c_str(), 0, MessageInfo);  // 254: fits
  EXPECT_EQ(instance->logPrefixEnd - instance->logPrefix, 254);
  forward_model_message("c", 0, MessageInfo);  // 255: the whole pending text goes
  EXPECT_EQ(instance->logPrefixEnd, instance->logPrefix);
  forward_model_message("end", 1, MessageInfo);
  EXPECT_EQ(only().message, "end");

  forward_model_message(std::string(255, 'd').c_str(), 0, MessageInfo);  // never fits
  EXPECT_EQ(instance->logPrefixEnd, instance->logPrefix);

  forward_model_message("pending ", 0, MessageInfo);
  // An empty partial text also drops whatever is pending.
  forward_model_message("", 0, MessageInfo);  // empty partial text: the pending text goes too
  EXPECT_EQ(instance->logPrefixEnd, instance->logPrefix);
}

TEST_F(LoggingTest, TextReachesTheHostUnchangedWhateverItHolds) {
  // Model text is never treated as a format, and each '#' is doubled, so "#r1#" arrives as
  // "##r1##".
  forward_model_message("50% of %s and %d ", 0, MessageWarning);
  forward_model_message("#r1# 100%", 1, MessageWarning);
  log_message(instance, "inst", fmi2Error, "", "%s", "%n %s %%");
  ASSERT_EQ(host.log.size(), 2u);
  EXPECT_EQ(host.log[0].message, "50% of %s and %d ##r1## 100%");
  EXPECT_EQ(host.log[1].message, "%n %s %%");
}

TEST_F(LoggingTest, LongMessagesAreCutTo4094Characters) {
  const std::string model(5000, 'm');
  forward_model_message(model.c_str(), 1, MessageInfo);
  log_message(instance, "inst", fmi2OK, "", "%s", std::string(5000, 'f').c_str());
  log_message(instance, "inst", fmi2OK, "", "%s", std::string(5000, '%').c_str());
  ASSERT_EQ(host.log.size(), 3u);
  EXPECT_EQ(host.log[0].message, model.substr(0, 4094));
  EXPECT_EQ(host.log[1].message, std::string(4094, 'f'));
  EXPECT_EQ(host.log[2].message, std::string(4094, '%'));
}

TEST_F(LoggingTest, HashesAreDoubledUpToTheBufferEnd) {
  // 4094 plain characters, then '#': it reaches position 4094, the last of the copy, and
  // keeps one of its two characters; the host gets 4094 of them.
  std::string text(4094, 'x');
  text += "#";
  forward_model_message(text.c_str(), 1, MessageInfo);
  forward_model_message(std::string(3000, '#').c_str(), 1, MessageInfo);
  ASSERT_EQ(host.log.size(), 2u);
  EXPECT_EQ(host.log[0].message, std::string(4094, 'x'));
  EXPECT_EQ(host.log[1].message, std::string(4094, '#'));
}

TEST_F(LoggingTest, LevelsMapToStatuses) {
  const struct {
    int level;
    fmi2Status status;
  } cases[] = {{0, fmi2OK}, {1, fmi2Warning}, {2, fmi2Error}, {7, fmi2Error}, {-1, fmi2Error}};
  for (const auto& c : cases) {
    host.clearLog();
    forward_model_message("m", 1, c.level);
    ASSERT_EQ(host.log.size(), 1u) << c.level;
    EXPECT_EQ(host.log[0].status, c.status) << c.level;
  }
}

TEST_F(LoggingTest, ModelMessagesOutsideAModelCallAreDropped) {
  ModelInstance* other = instantiate("other");
  ASSERT_NE(other, nullptr);
  // Without a thread data block model messages, null text included, reach no instance and are
  // dropped.
  SetThreadDataBlock(nullptr);
  host.clearLog();
  forward_model_message("nobody", 1, MessageError);
  forward_model_message(nullptr, 1, MessageError);
  EXPECT_TRUE(host.log.empty());

  SetThreadDataBlock(other->dataBlock);
  forward_model_message("to other", 1, MessageError);
  EXPECT_EQ(only().instanceName, "other");
  SetThreadDataBlock(instance->dataBlock);
  fmi2FreeInstance(other);
}

TEST_F(LoggingTest, FreeingTheCallInstanceClearsTheRoute) {
  ModelInstance* other = instantiate("other");
  ASSERT_NE(other, nullptr);
  SetThreadDataBlock(other->dataBlock);
  // Freeing the instance whose block is current clears the route, so later model messages are
  // dropped.
  fmi2FreeInstance(other);
  EXPECT_EQ(current_call_instance(), nullptr);
  host.clearLog();
  forward_model_message("after free", 1, MessageError);
  EXPECT_TRUE(host.log.empty());
}

using LoggingWithoutLogger = StubInstanceTest;

TEST_F(LoggingWithoutLogger, MissingLoggerSkipsMessages) {
  const fmi2CallbackFunctions noLogger{nullptr, tracked_allocate, tracked_free, nullptr, nullptr};
  ModelInstance* instance = instantiate("quiet", fmi2CoSimulation, fmi2True, kModelGuid, &noLogger);
  ASSERT_NE(instance, nullptr);
  // Without a logger, calls that would log still succeed, and the wrong GUID still gives no
  // instance.
  EXPECT_EQ(fmi2SetupExperiment(instance, fmi2True, 1e-6, 0.0, fmi2False, 0.0), fmi2OK);
  EXPECT_EQ(instantiate("bad", fmi2ModelExchange, fmi2True, "{wrong}", &noLogger), nullptr);
  fmi2FreeInstance(instance);
}

}  // namespace
