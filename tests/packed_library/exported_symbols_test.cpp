// The packed library exports exactly the 44 functions of the FMI 2.0 interface.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "command_output.h"
#include "fmu_fixture.h"

namespace {

// The X-macro turns each entry of OSC_FMI2_FUNCTIONS into "fmi2" followed by its name, giving the
// set of names that must be exported.
const std::set<std::string> kExports = {
#define OSC_FMI2_NAME(member, Name) "fmi2" #Name,
    OSC_FMI2_FUNCTIONS(OSC_FMI2_NAME)
#undef OSC_FMI2_NAME
};

TEST(ExportedSymbols, ExactlyTheFmiFunctions) {
  // Checks the list itself first, so a change to the macro cannot go unnoticed.
  ASSERT_EQ(kExports.size(), 44u);
  const CommandResult nm =
      run_command(std::string("nm -D --defined-only '") + OSC_BINARY_DIR + "/Oscillator1.so'");
  ASSERT_EQ(nm.exitCode, 0);
  std::set<std::string> defined;
  std::istringstream lines(nm.output);
  for (std::string line; std::getline(lines, line);) {
    // The sscanf widths are one less than the buffer sizes; any line that does not split into
    // three fields is skipped.
    char address[64], kind[8], name[400];
    if (sscanf(line.c_str(), "%63s %7s %399s", address, kind, name) == 3) defined.insert(name);
  }
  // Comparing whole sets fails on an extra export as well as on a missing one.
  EXPECT_EQ(defined, kExports);
}

}  // namespace
