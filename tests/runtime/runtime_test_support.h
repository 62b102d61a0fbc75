// Helpers for the runtime tests: a capturing message sink and a minimal model call with a
// jump point, standing in for the model entry.
#pragma once

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <string>
#include <vector>

#include "buffer_pools.h"
#include "model_data_block.h"
#include "runtime_messages.h"
#include "shared_slots.h"
#include "thread_state.h"

struct CapturedMessage {
  std::string text;
  int complete;
  int level;
  bool operator==(const CapturedMessage& o) const {
    return text == o.text && complete == o.complete && level == o.level;
  }
};

inline std::vector<CapturedMessage>& captured_messages() {
  static std::vector<CapturedMessage> messages;
  return messages;
}

inline void capture_sink(const char* text, int complete, int level) {
  captured_messages().push_back({text, complete, level});
}

// Routes every runtime message into captured_messages() while it lives.
class MessageCapture {
 public:
  MessageCapture() {
    captured_messages().clear();
    previous_ = RuntimeSetMessageSink(capture_sink);
  }
  ~MessageCapture() { RuntimeSetMessageSink(previous_); }
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  const std::vector<CapturedMessage>& messages() const { return captured_messages(); }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& m : captured_messages()) out.push_back(m.text);
    return out;
  }
  void clear() { captured_messages().clear(); }

 private:
  RuntimeMessageSinkFn previous_;
};

// A data block on the heap (the record is large), made by ModelDataInit from zero-filled
// memory as a host's allocator gives it.
struct HeapBlock {
  HeapBlock() : block(static_cast<ModelDataBlock*>(calloc(1, sizeof(ModelDataBlock)))) {
    ModelDataInit(block);
  }
  ~HeapBlock() {
    ClearThreadDataBlock(block);
    ModelDataRelease(block);
    free(block);
  }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  ModelDataBlock* operator->() const { return block; }
  ModelDataBlock* block;
};

// An instance's block linked to its own shared arrays (next time event none).
struct InstanceBlock {
  InstanceBlock() {
    block->sharedRealsLink = reals;
    block->sharedIntsLink = ints;
  }
  HeapBlock block;
  double reals[kSharedRealCount] = {0, 1.0, kNoTimeEvent, 0};
  int ints[kSharedIntCount] = {};
};

// Runs body(arg) as a model call on block, bracketed as the model entry brackets one:
// current block and jump point while it runs, the unwinding landing on error. Returns 1
// when the call was unwound, 0 otherwise.
inline int run_model_call(ModelDataBlock* block, void (*body)(void*), void* arg) {
  ThreadState* ts = GetThreadState();
  if (!ts) return -1;
  ModelCallFrame frame;
  EnterModelCall(ts, &frame, block);
  jmp_buf landing;
  if (setjmp(landing)) {
    UnwindModelCall(ts, &frame);
    return 1;
  }
  ts->jumpPoint = &landing;
  body(arg);
  LeaveModelCall(ts, &frame);
  return 0;
}

// The same with a capture-less lambda or any callable taking no arguments.
template <class F>
int run_model_call(ModelDataBlock* block, F f) {
  return run_model_call(
      block, [](void* p) { (*static_cast<F*>(p))(); }, &f);
}

// Tests of code that takes arrays and strings from the calling thread's pools: the pools
// exist and are empty at the start and the end of each test, messages are captured, and
// `block` serves the model calls.
class PoolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, AllocateBuffers());
    ResetMarks();
  }
  void TearDown() override { ResetMarks(); }

  MessageCapture capture;
  HeapBlock block;
};
