// Hosts that call back into the library from their callbacks, and hosts that let their
// callback record go once fmi2Instantiate has returned.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fmu_fixture.h"
#include "threaded_host.h"

namespace {

using HostCallbacks = FmuTest;

constexpr const char* kErrorHeader = "The following error was detected at time:";

bool is_error_header(const HeardMessage& m) { return m.text.rfind(kErrorHeader, 0) == 0; }

// A model-exchange instance in continuous-time mode at `time`; m1 = 0 makes every
// evaluation fail.
fmi2Component start_model_exchange(const FmuFunctions& fmi, const char* name, Listener& listener,
                                   double time, bool failing) {
  fmi2Component c = fmi.instantiate(name, fmi2ModelExchange, kGuid, "", listener.callbacks(),
                                    fmi2False, fmi2True);
  const double zero = 0.0;
  if (!start_instance(fmi, c, fmi2ModelExchange) || fmi.setTime(c, time) != fmi2OK ||
      (failing && fmi.setReal(c, &kM1, 1, &zero) != fmi2OK))
    return nullptr;
  return c;
}

// What the logger of the first instance does on its error report: it evaluates other
// instances (one healthy, one failing), takes and frees a snapshot and makes and frees an
// instance, all on the thread of the call still in progress.
struct NestedCalls {
  const FmuFunctions* fmi;
  fmi2Component healthy;
  fmi2Component failing;
  bool done = false;
  std::vector<fmi2Status> statuses;
  double derivatives[2] = {-9, -9};
  double output = -9;
  Listener created;

  static void on_message(Listener* listener, const HeardMessage& message) {
    NestedCalls* self = static_cast<NestedCalls*>(listener->user);
    if (self->done || !is_error_header(message)) return;
    self->done = true;
    const FmuFunctions& fmi = *self->fmi;
    std::vector<fmi2Status>& s = self->statuses;
    s.push_back(fmi.getDerivatives(self->healthy, self->derivatives, 2));
    s.push_back(fmi.getReal(self->healthy, &kY1, 1, &self->output));
    double ignored[2];
    s.push_back(fmi.getDerivatives(self->failing, ignored, 2));
    fmi2FMUstate state = nullptr;
    s.push_back(fmi.getFMUstate(self->healthy, &state));
    s.push_back(fmi.freeFMUstate(self->healthy, &state));
    fmi2Component made = fmi.instantiate("made-in-callback", fmi2CoSimulation, kGuid, "",
                                         self->created.callbacks(), fmi2False, fmi2True);
    s.push_back(made != nullptr ? fmi2OK : fmi2Error);
    fmi.freeInstance(made);
  }
};

TEST_F(HostCallbacks, LoggerThatEvaluatesOtherInstancesDuringAnErrorReport) {
  Listener outer, healthy, failing;
  NestedCalls nested;
  nested.fmi = &fmi;
  fmi2Component a = start_model_exchange(fmi, "A", outer, 0.5, true);
  nested.healthy = start_model_exchange(fmi, "B", healthy, 0.25, false);
  nested.failing = start_model_exchange(fmi, "C", failing, 0.75, true);
  ASSERT_TRUE(a != nullptr && nested.healthy != nullptr && nested.failing != nullptr);
  outer.user = &nested;
  outer.onMessage = &NestedCalls::on_message;

  double der[2] = {0, 0};
  EXPECT_EQ(fmi2Discard, fmi.getDerivatives(a, der, 2));

  // A's report arrived whole, at A, after the nested calls had come and gone.
  ASSERT_TRUE(nested.done);
  std::vector<std::string> heardByA;
  for (const HeardMessage& m : outer.heard()) {
    EXPECT_EQ("A", m.instanceName) << m.text;
    heardByA.push_back(m.text);
  }
  ASSERT_GE(heardByA.size(), 3u);
  const std::vector<std::string> reportOfA(heardByA.end() - 3, heardByA.end());
  EXPECT_EQ(std::string(kErrorHeader) + " 0.5", reportOfA[0]);
  EXPECT_NE(std::string::npos, reportOfA[1].find("division by zero"));
  EXPECT_EQ("fmiGetDerivatives: dsblock_ failed, QiErr = 1", reportOfA[2]);

  // B answered its own values; C failed on its own and told its own logger.
  EXPECT_EQ((std::vector<fmi2Status>{fmi2OK, fmi2OK, fmi2Discard, fmi2OK, fmi2OK, fmi2OK}),
            nested.statuses);
  EXPECT_EQ(0.0, nested.derivatives[0]);
  EXPECT_EQ(-1.0, nested.derivatives[1]);
  EXPECT_EQ(1.0, nested.output);
  size_t reportsOfC = 0;
  for (const HeardMessage& m : failing.heard()) {
    EXPECT_EQ("C", m.instanceName) << m.text;
    reportsOfC += is_error_header(m) && m.text == std::string(kErrorHeader) + " 0.75";
  }
  EXPECT_EQ(1u, reportsOfC);
  for (const HeardMessage& m : healthy.heard()) EXPECT_FALSE(is_error_header(m)) << m.text;
  EXPECT_FALSE(nested.created.heard().empty());

  // A is still sound: once m1 is back, it evaluates.
  const double one = 1.0;
  ASSERT_EQ(fmi2OK, fmi.setReal(a, &kM1, 1, &one));
  EXPECT_EQ(fmi2OK, fmi.getDerivatives(a, der, 2));
  EXPECT_EQ(-1.0, der[1]);
  for (fmi2Component c : {a, nested.healthy, nested.failing}) fmi.freeInstance(c);
}

// The record lives in this frame only; the frame is gone when the instance is used.
__attribute__((noinline)) fmi2Component instantiate_with_frame_record(const FmuFunctions& fmi,
                                                                      const Listener& listener) {
  const fmi2CallbackFunctions record = *listener.callbacks();
  return fmi.instantiate("short-lived", fmi2ModelExchange, kGuid, "", &record, fmi2False,
                         fmi2True);
}

// Fills the stack below the caller with a pattern that is no valid pointer.
__attribute__((noinline)) void overwrite_stack() {
  volatile unsigned char junk[16384];
  for (unsigned char& byte : const_cast<unsigned char(&)[16384]>(junk)) byte = 0xA5;
}

TEST_F(HostCallbacks, CallbackRecordNeedOnlyLastForTheInstantiation) {
  for (bool onHeap : {false, true}) {
    SCOPED_TRACE(onHeap ? "freed heap record" : "record of a returned frame");
    Listener listener;
    fmi2Component c = nullptr;
    if (onHeap) {
      auto record = std::make_unique<fmi2CallbackFunctions>(*listener.callbacks());
      c = fmi.instantiate("short-lived", fmi2ModelExchange, kGuid, "", record.get(), fmi2False,
                          fmi2True);
    } else {
      c = instantiate_with_frame_record(fmi, listener);
      overwrite_stack();
    }
    // Allocation, logging and model messages all go through the host's callbacks.
    ASSERT_TRUE(start_instance(fmi, c, fmi2ModelExchange));
    const double zero = 0.0;
    double der[2];
    fmi2FMUstate state = nullptr;
    EXPECT_EQ(fmi2OK, fmi.getFMUstate(c, &state));
    EXPECT_EQ(fmi2OK, fmi.freeFMUstate(c, &state));
    EXPECT_EQ(fmi2OK, fmi.setReal(c, &kM1, 1, &zero));
    EXPECT_EQ(fmi2Discard, fmi.getDerivatives(c, der, 2));
    EXPECT_EQ(fmi2OK, fmi.terminate(c));
    fmi.freeInstance(c);
    size_t reports = 0;
    for (const HeardMessage& m : listener.heard()) reports += is_error_header(m);
    EXPECT_EQ(1u, reports);
    EXPECT_EQ("fmiFreeModelInstance", listener.heard().back().text);
  }
}

}  // namespace
