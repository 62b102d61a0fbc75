// Counts that no host array can have (a negative length passed as size_t, for one) are
// refused by every export that takes a count, before any array is touched.
#include <sys/mman.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fmu_fixture.h"
#include "threaded_host.h"

namespace {

using CountArguments = FmuTest;

// A page that may not be read: any element read from the arrays below would stop the test.
class GuardPage {
 public:
  // The mapping is a single 4096-byte page with PROT_NONE, so any read or write through it faults;
  // if mmap fails, page_ holds MAP_FAILED, which ready() and the destructor both check.
  GuardPage()
      : page_(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
  // Unmaps only a page that was actually mapped, so a failed guard is still destroyed without
  // harm.
  ~GuardPage() {
    if (page_ != MAP_FAILED) munmap(page_, 4096);
  }
  // The test asserts this before any case runs, so no call is ever handed MAP_FAILED as an array.
  bool ready() const { return page_ != MAP_FAILED; }
  template <typename T>
  T* as() const {
    // Every array argument in a case points at this same guarded address, typed as the export
    // expects; the test itself never dereferences it.
    return static_cast<T*>(page_);
  }

 private:
  void* page_;
};

// One export that takes a count, the log text it must give when refusing one, and how to call it
// with a given count.
struct CountCase {
  // The test appends " = " and the decimal count, so for SIZE_MAX the full expected text is
  // "fmiGetReal: invalid argument nvr = 18446744073709551615".
  const char* refusal;  // the message, up to " = " and the count
  // True runs the case on the model-exchange instance; false runs it on the co-simulation
  // instance.
  bool modelExchange;   // the instance it is made on
  // Receives the functions, the instance, the count under test and the guard page, and returns the
  // export's status.
  std::function<fmi2Status(const FmuFunctions&, fmi2Component, size_t, const GuardPage&)> call;
};

using G = const GuardPage&;
using F = const FmuFunctions&;
using C = fmi2Component;
using VR = fmi2ValueReference;

// Built once, on the first call, as a function-local static; the table holds 20 cases.
const std::vector<CountCase>& count_cases() {
  static const std::vector<CountCase> cases = {
      {"fmi2SetDebugLogging: invalid argument nCategories", false,
       [](F f, C c, size_t n, G g) { return f.setDebugLogging(c, fmi2True, n, g.as<fmi2String>()); }},
      {"fmiGetReal: invalid argument nvr", false,
       [](F f, C c, size_t n, G g) { return f.getReal(c, g.as<VR>(), n, g.as<fmi2Real>()); }},
      {"fmiGetInteger: invalid argument nvr", false,
       [](F f, C c, size_t n, G g) { return f.getInteger(c, g.as<VR>(), n, g.as<fmi2Integer>()); }},
      {"fmiGetBoolean: invalid argument nvr", false,
       [](F f, C c, size_t n, G g) { return f.getBoolean(c, g.as<VR>(), n, g.as<fmi2Boolean>()); }},
      {"fmiGetString: invalid argument nvr", false,
       [](F f, C c, size_t n, G g) { return f.getString(c, g.as<VR>(), n, g.as<fmi2String>()); }},
      {"fmiSetReal: invalid argument nvr", false,
       [](F f, C c, size_t n, G g) { return f.setReal(c, g.as<VR>(), n, g.as<fmi2Real>()); }},
      {"fmiSetInteger: invalid argument nvr", false,
       [](F f, C c, size_t n, G g) { return f.setInteger(c, g.as<VR>(), n, g.as<fmi2Integer>()); }},
      {"fmiSetBoolean: invalid argument nvr", false,
       [](F f, C c, size_t n, G g) { return f.setBoolean(c, g.as<VR>(), n, g.as<fmi2Boolean>()); }},
      {"fmiSetString: invalid argument nvr", false,
       [](F f, C c, size_t n, G g) { return f.setString(c, g.as<VR>(), n, g.as<fmi2String>()); }},
      {"fmiGetDirectionalDerivative: invalid argument nUnknown", false,
       [](F f, C c, size_t n, G g) {
         // Only the unknown count takes the bad value; the known count is a plain 1, so the
         // expected refusal can only come from nUnknown.
         return f.getDirectionalDerivative(c, g.as<VR>(), n, g.as<VR>(), 1, g.as<fmi2Real>(),
                                           g.as<fmi2Real>());
       }},
      {"fmiGetDirectionalDerivative: invalid argument nKnown", false,
       [](F f, C c, size_t n, G g) {
         // The mirror of the case above: the unknown count is 1 and only nKnown takes the bad
         // value.
         return f.getDirectionalDerivative(c, g.as<VR>(), 1, g.as<VR>(), n, g.as<fmi2Real>(),
                                           g.as<fmi2Real>());
       }},
      {"fmiSerializeFMUstate: invalid argument size", false,
       [](F f, C c, size_t n, G g) { return f.serializeFMUstate(c, nullptr, g.as<fmi2Byte>(), n); }},
      {"fmiDeSerializeFMUstate: invalid argument size", false,
       [](F f, C c, size_t n, G g) {
         // A local out-parameter; the test never looks at it afterwards.
         fmi2FMUstate state = nullptr;
         return f.deSerializeFMUstate(c, g.as<fmi2Byte>(), n, &state);
       }},
      {"fmiSetRealInputDerivatives: invalid argument nvr", false,
       [](F f, C c, size_t n, G g) {
         return f.setRealInputDerivatives(c, g.as<VR>(), n, g.as<fmi2Integer>(), g.as<fmi2Real>());
       }},
      {"fmiGetRealOutputDerivatives: invalid argument nvr", false,
       [](F f, C c, size_t n, G g) {
         return f.getRealOutputDerivatives(c, g.as<VR>(), n, g.as<fmi2Integer>(),
                                           g.as<fmi2Real>());
       }},
      {"fmiSetContinuousStates: invalid argument nx", true,
       [](F f, C c, size_t n, G g) { return f.setContinuousStates(c, g.as<fmi2Real>(), n); }},
      {"fmiGetDerivatives: invalid argument nx", true,
       [](F f, C c, size_t n, G g) { return f.getDerivatives(c, g.as<fmi2Real>(), n); }},
      {"fmiGetEventIndicators: invalid argument ni", true,
       [](F f, C c, size_t n, G g) { return f.getEventIndicators(c, g.as<fmi2Real>(), n); }},
      {"fmiGetContinuousStates: invalid argument nx", true,
       [](F f, C c, size_t n, G g) { return f.getContinuousStates(c, g.as<fmi2Real>(), n); }},
      {"fmiGetNominalsOfContinuousStates: invalid argument nx", true,
       [](F f, C c, size_t n, G g) {
         return f.getNominalsOfContinuousStates(c, g.as<fmi2Real>(), n);
       }},
  };
  return cases;
}

// Each of the 20 cases is called with 3 counts, 60 calls in all, and every one must fail with
// fmi2Error and log the matching refusal.
TEST_F(CountArguments, CountsNoArrayCanHaveAreRefusedBeforeAnythingIsRead) {
  GuardPage guard;
  ASSERT_TRUE(guard.ready());
  Listener listener;
  // Both instances are made with logging off, so the refusals must reach the listener even then;
  // if start_instance fails, the lambda returns nullptr, which the assertion below catches.
  auto start = [&](fmi2Type type) {
    fmi2Component c = fmi.instantiate("counts", type, kGuid, "", listener.callbacks(), fmi2False,
                                      fmi2False);
    return start_instance(fmi, c, type) ? c : nullptr;
  };
  fmi2Component me = start(fmi2ModelExchange);
  fmi2Component cs = start(fmi2CoSimulation);
  ASSERT_TRUE(me != nullptr && cs != nullptr);

  // SIZE_MAX and SIZE_MAX - 7 are what -1 and -8 become when converted to size_t; 1 << 63 is the
  // smallest count with the top bit set.
  const size_t counts[] = {SIZE_MAX, SIZE_MAX - 7, size_t{1} << 63};
  for (const CountCase& c : count_cases()) {
    for (size_t n : counts) {
      // Labels any failure inside this iteration with the case and the count it used.
      SCOPED_TRACE(std::string(c.refusal) + " = " + std::to_string(n));
      EXPECT_EQ(fmi2Error, c.call(fmi, c.modelExchange ? me : cs, n, guard));
      // This is an ASSERT, so back() below is never called on an empty list.
      ASSERT_FALSE(listener.heard().empty());
      // The last message heard must be exactly the refusal for this case and count, which also
      // shows that no other message was logged after it.
      EXPECT_EQ(std::string(c.refusal) + " = " + std::to_string(n), listener.heard().back().text);
      EXPECT_EQ(fmi2Error, listener.heard().back().status);
    }
  }

  // Nothing was changed or terminated: both instances go on.
  double der[2] = {0, 0};
  // A valid count still succeeds after the 60 refusals, and der[1] matches the value the instance
  // gave before them.
  EXPECT_EQ(fmi2OK, fmi.getDerivatives(me, der, 2));
  EXPECT_EQ(-1.0, der[1]);
  // The co-simulation instance, used by the non-model-exchange cases, can still take a step.
  EXPECT_EQ(fmi2OK, fmi.doStep(cs, 0.0, 0.1, fmi2True));
  fmi.freeInstance(me);
  fmi.freeInstance(cs);
}

}  // namespace
