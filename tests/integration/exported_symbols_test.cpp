// The packed library exports exactly the 44 functions of the FMI 2.0 interface.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// The names as a std::set, so each counts once; a name listed twice would leave 43 and trip the
// size check below.
const std::set<std::string> kExports = {
    "fmi2GetTypesPlatform", "fmi2GetVersion", "fmi2SetDebugLogging", "fmi2Instantiate",
    "fmi2FreeInstance", "fmi2SetupExperiment", "fmi2EnterInitializationMode",
    "fmi2ExitInitializationMode", "fmi2Terminate", "fmi2Reset", "fmi2GetReal",
    "fmi2GetInteger", "fmi2GetBoolean", "fmi2GetString", "fmi2SetReal", "fmi2SetInteger",
    "fmi2SetBoolean", "fmi2SetString", "fmi2GetFMUstate", "fmi2SetFMUstate",
    "fmi2FreeFMUstate", "fmi2SerializedFMUstateSize", "fmi2SerializeFMUstate",
    "fmi2DeSerializeFMUstate", "fmi2GetDirectionalDerivative", "fmi2EnterEventMode",
    "fmi2NewDiscreteStates", "fmi2EnterContinuousTimeMode", "fmi2CompletedIntegratorStep",
    "fmi2SetTime", "fmi2SetContinuousStates", "fmi2GetDerivatives", "fmi2GetEventIndicators",
    "fmi2GetContinuousStates", "fmi2GetNominalsOfContinuousStates",
    "fmi2SetRealInputDerivatives", "fmi2GetRealOutputDerivatives", "fmi2DoStep",
    "fmi2CancelStep", "fmi2GetStatus", "fmi2GetRealStatus", "fmi2GetIntegerStatus",
    "fmi2GetBooleanStatus", "fmi2GetStringStatus"};

TEST(ExportedSymbols, ExactlyTheFmiFunctions) {
  // Checks the list itself, so equality below means exactly the 44 FMI functions are exported and
  // nothing more.
  ASSERT_EQ(kExports.size(), 44u);
  // --defined-only drops the symbols the library imports, so only its own exports are listed; the
  // path is single-quoted for the shell.
  const std::string command =
      std::string("nm -D --defined-only '") + OSC_BINARY_DIR + "/Oscillator1.so'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> defined;
  char line[512];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    char address[64], kind[8], name[400];
    // nm lines read "address type name"; lines that don't give all three fields are skipped.
    if (sscanf(line, "%63s %7s %399s", address, kind, name) == 3) defined.insert(name);
  }
  // A non-zero exit of nm fails the test instead of comparing against an empty set.
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(defined, kExports);
}

}  // namespace
