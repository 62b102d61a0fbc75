// The command-line host simulates the packed FMU: end values on stdout, a CSV file that an
// independent reader (numpy) checks against the oscillator's closed form.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "command_output.h"
#include "temp_folder_fixture.h"

namespace {

class FmuRunTest : public TempFolderTest<> {
 protected:
  CommandResult simulate(const std::string& options) {
    return run_command(std::string(OSC_BINARY_DIR) + "/tools/fmu_run --csv '" + dir_ +
                       "/out.csv' " + options + " " + OSC_BINARY_DIR + "/Oscillator1.fmu 2>&1");
  }
  // Largest deviation of x1 and v1 from the closed form over all rows, the row count and
  // the last time, as printed by numpy.
  std::string check_csv(double force) {
    const std::string script =
        "import numpy as np\n"
        "d = np.genfromtxt('" +
        dir_ +
        "/out.csv', delimiter=',', names=True)\n"
        "t = d['time']; w = np.sqrt(3) / 2; f = " +
        std::to_string(force) +
        "\n"
        "x = f + (1 - f) * np.exp(-t / 2) * (np.cos(w * t) + np.sin(w * t) / np.sqrt(3))\n"
        "v = -(1 - f) * (2 / np.sqrt(3)) * np.exp(-t / 2) * np.sin(w * t)\n"
        "e = max(abs(d['x1'] - x).max(), abs(d['v1'] - v).max())\n"
        "print('%d %.3f %s' % (len(t), t[-1], 'ok' if e < 1e-4 else 'error %g' % e))\n";
    FILE* file = fopen((dir_ + "/check.py").c_str(), "w");
    fputs(script.c_str(), file);
    fclose(file);
    return run_command("/usr/bin/python3 '" + dir_ + "/check.py' 2>&1").output;
  }
};

TEST_F(FmuRunTest, DefaultRunPrintsEndValuesAndWritesTheCsv) {
  const CommandResult result = simulate("");
  ASSERT_EQ(0, result.exitCode) << result.output;
  EXPECT_NE(std::string::npos, result.output.find("co-simulation from 0 to 10 s, step 0.01 s"));
  EXPECT_NE(std::string::npos, result.output.find("Oscillator1 at t = 10:"));
  EXPECT_NE(std::string::npos, result.output.find("  x1       = -0.00216"));
  EXPECT_EQ("1001 10.000 ok\n", check_csv(0.0));
}

TEST_F(FmuRunTest, OptionsReachTheSimulation) {
  CommandResult result = simulate("--start 1 --stop 3 --step 0.05 --tolerance 1e-8 --set fk=1");
  ASSERT_EQ(0, result.exitCode) << result.output;
  EXPECT_NE(std::string::npos, result.output.find("co-simulation from 1 to 3 s, step 0.05 s"));
  EXPECT_NE(std::string::npos, result.output.find("Oscillator1 at t = 3:"));
  EXPECT_NE(std::string::npos, result.output.find("  x1       = 1\n"));
  // Model exchange with fixed Runge-Kutta steps of 0.01 s.
  result = simulate("--me");
  ASSERT_EQ(0, result.exitCode) << result.output;
  EXPECT_NE(std::string::npos, result.output.find("model exchange from 0 to 10 s"));
  EXPECT_EQ("1001 10.000 ok\n", check_csv(0.0));
  result = simulate("--set nosuch=1");
  EXPECT_EQ(1, result.exitCode);
  EXPECT_NE(std::string::npos, result.output.find("fmu_run: no variable nosuch"));
  EXPECT_EQ(2, simulate("--step -1").exitCode);
}

}  // namespace
