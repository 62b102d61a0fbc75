// The result recorder of the loaded library, switched on in the instance record (nothing in
// the library turns it on): a model-exchange host and a co-simulation master drive
// Oscillator1, scipy reads the result file back, and the oscillator still follows its closed
// form while the recorder's declare passes run.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "closed_form.h"
#include "command_output.h"
#include "fmu_fixture.h"
#include "temp_folder_fixture.h"

namespace {

namespace fs = std::filesystem;

class ResultRecorderFmuTest : public TempFolderTest<FmuTest> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempFolderTest::SetUp());
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    release_component();  // before leaving the folder: a free may still write there
    fs::current_path(previous_);
    TempFolderTest::TearDown();
  }

  // Instantiated with recording switched on, and initialized.
  void start(const char* name, fmi2Type type) {
    component = instantiate(name, type);
    ASSERT_NE(nullptr, component);
    EXPECT_EQ(0, component->resultRecordingOn);
    component->resultRecordingOn = 1;
    ASSERT_EQ(fmi2OK, fmi.setupExperiment(component, fmi2True, 1e-8, 0.0, fmi2False, 0.0));
    initialize();
  }

  // The only result file of the run, found by its name's beginning.
  std::string result_file(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.compare(0, prefix.size(), prefix) == 0 && entry.path().extension() == ".mat")
        found.push_back(name);
    }
    EXPECT_EQ(1u, found.size()) << prefix;
    return found.empty() ? "" : found[0];
  }

  // "name|description|dataInfo|data_1" and the times of data_2, as scipy reads the file.
  std::string read_back(const std::string& file, std::vector<double>* times) const {
    const std::string script = dir_ + "/read.py";
    std::ofstream(script)
        << "import sys, scipy.io\n"
           "c = scipy.io.loadmat(sys.argv[1], chars_as_strings=False)\n"
           "text = lambda k: ''.join(c[k][:, 0]).rstrip(' \\x00')\n"
           "print(text('name'), text('description'), c['dataInfo'].T.tolist(),\n"
           "      c['data_1'].T.tolist(), c['data_2'].dtype, sep='|')\n"
           "print(' '.join(repr(float(v)) for v in c['data_2'][0]))\n";
    std::istringstream lines(
        run_command("/usr/bin/python3 " + script + " " + dir_ + "/" + file + " 2>&1").output);
    std::string header, timeLine;
    std::getline(lines, header);
    std::getline(lines, timeLine);
    std::istringstream values(timeLine);
    for (double t; values >> t;) times->push_back(t);
    return header;
  }

  fs::path previous_;
};

constexpr const char* kLayout =
    "Time|Time in seconds|[[0, 1, 0, -1]]|[[0.0], [9.999999717180685e-10]]|float32";

// A model-exchange host that steps the states along the closed form; every fifth step it
// promises not to go back, which writes the stored points out.
TEST_F(ResultRecorderFmuTest, ModelExchangeRunIsRecorded) {
  start("osc/me", fmi2ModelExchange);
  ASSERT_NO_FATAL_FAILURE(enter_continuous_time());
  std::vector<double> expected = {0.0, 0.0, 0.0};  // set-up, event iteration, continuous time
  for (int k = 1; k <= 200; ++k) {
    const double t = 0.05 * k;
    const double x[2] = {closed_form_x1(t), closed_form_v1(t)};
    ASSERT_EQ(fmi2OK, fmi.setTime(component, t));
    ASSERT_EQ(fmi2OK, fmi.setContinuousStates(component, x, 2));
    fmi2Boolean enterEventMode = fmi2True, terminate = fmi2True;
    ASSERT_EQ(fmi2OK, fmi.completedIntegratorStep(component, k % 5 == 0 ? fmi2True : fmi2False,
                                                &enterEventMode, &terminate));
    expected.push_back(static_cast<float>(t));
  }
  ASSERT_EQ(fmi2OK, fmi.terminate(component));
  EXPECT_EQ(1u, host.count("Setting up result generation", fmi2OK));
  std::vector<double> times;
  EXPECT_EQ(kLayout, read_back(result_file("osc_me_internal"), &times));
  EXPECT_EQ(expected, times);
}

// A co-simulation master that never promises: the ring fills and is written in chunks of
// 64, with one warning. The recording leaves the states on the closed form.
TEST_F(ResultRecorderFmuTest, CoSimulationRunIsRecordedAndStaysOnTheClosedForm) {
  start("osc_cs", fmi2CoSimulation);
  std::vector<double> expected = {0.0};
  double worst = 0.0;
  for (int k = 0; k < 500; ++k) {
    const double t = 0.02 * k;
    ASSERT_EQ(fmi2OK, fmi.doStep(component, t, 0.02, fmi2False));
    double x1 = 0.0;
    ASSERT_EQ(fmi2OK, fmi.getReal(component, &kX1, 1, &x1));
    worst = std::max(worst, std::fabs(x1 - closed_form_x1(t + 0.02)));
    expected.push_back(static_cast<float>(t + 0.02));
  }
  EXPECT_LT(worst, 1e-6);
  ASSERT_EQ(fmi2OK, fmi.terminate(component));
  size_t warnings = 0;
  for (const LogRecord& r : host.log)
    warnings += r.message.rfind("Result generation:: buffer full at t = 7.6800", 0) == 0;
  EXPECT_EQ(1u, warnings);
  std::vector<double> times;
  EXPECT_EQ(kLayout, read_back(result_file("osc_cs_internal"), &times));
  EXPECT_EQ(expected, times);
}

}  // namespace
