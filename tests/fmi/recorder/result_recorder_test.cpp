// The result recorder on the stub model, switched on by the tests (nothing in the library
// turns it on): file names, the file layout read back by scipy, the ring of sample points
// (spacing, forced points, roll-back, duplicates, buffer full, failed growth) and failures
// that end the recording while the simulation goes on.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fmi_stub_fixture.h"
#include "result_recorder.h"
#include "temp_folder_fixture.h"

namespace {

namespace fs = std::filesystem;

// A result file as scipy reads it.
struct ResultFile {
  std::string names;         // signal names joined by '|'
  std::string descriptions;  // joined by '|'
  std::string dataInfo;      // rows as a Python list
  std::string data1;         // rows as a Python list
  std::string data2Type;
  std::vector<double> times;  // column 1 of data_2
};

ResultFile read_result_file(const std::string& path) {
  const std::string script = path + ".py";
  std::ofstream(script)
      << "import sys, scipy.io\n"
         "c = scipy.io.loadmat(sys.argv[1], chars_as_strings=False)\n"
         "for k in ['name', 'description']:\n"
         "    print('|'.join(''.join(r).rstrip(' \\x00') for r in c[k].T))\n"
         "print(c['dataInfo'].T.tolist())\n"
         "print(c['data_1'].T.tolist())\n"
         "print(c['data_2'].dtype)\n"
         "print(' '.join(repr(float(v)) for v in c['data_2'].T[:, 0]))\n";
  std::string out;
  FILE* p = popen(("/usr/bin/python3 " + script + " " + path + " 2>&1").c_str(), "r");
  char buffer[4096];
  while (p != nullptr && fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
  if (p != nullptr) pclose(p);
  std::istringstream lines(out);
  ResultFile file;
  std::string timeLine;
  std::getline(lines, file.names);
  std::getline(lines, file.descriptions);
  std::getline(lines, file.dataInfo);
  std::getline(lines, file.data1);
  std::getline(lines, file.data2Type);
  std::getline(lines, timeLine);
  std::istringstream times(timeLine);
  for (double t; times >> t;) file.times.push_back(t);
  if (file.data2Type != "float32") ADD_FAILURE() << "scipy output:\n" << out;
  return file;
}

// Times as the file stores them: 32-bit floats.
std::vector<double> as_stored(const std::vector<double>& times) {
  std::vector<double> stored;
  for (double t : times) stored.push_back(static_cast<float>(t));
  return stored;
}

// The name of the file that the next set-up of an instance with a data block writes.
std::string next_file_name(const std::string& base) {
  const int count = result_setup_count() + 1;
  return base + "_internal" + (count > 1 ? std::to_string(count) : "") + ".mat";
}

class ResultRecorderTest : public TempFolderTest<StubInstanceTest> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempFolderTest::SetUp());
    // The stub writes string start values through the fourth pointer of its declare
    // function whatever the mode; the declare passes hand the recorder there.
    stub_model.sizes[SizeStrings] = 0;
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    release_instance();  // before leaving the folder: the release may still write there
    fs::current_path(previous_);
    TempFolderTest::TearDown();
  }

  // An instance with recording switched on, through enter-initialization (the recorder is
  // set up there) and, for `stepping`, into continuous-time mode or stepping.
  ModelInstance* start(const char* name, fmi2Type type = fmi2ModelExchange, double startTime = 0.0,
                       bool stepping = true) {
    instance_ = instantiate(name, type);
    if (instance_ == nullptr) return nullptr;
    instance_->resultRecordingOn = 1;
    EXPECT_EQ(fmi2OK, fmi2SetupExperiment(instance_, fmi2True, 1e-6, startTime, fmi2False, 0.0));
    EXPECT_EQ(fmi2OK, fmi2EnterInitializationMode(instance_));
    if (!stepping) return instance_;
    EXPECT_EQ(fmi2OK, fmi2ExitInitializationMode(instance_));
    if (type == fmi2ModelExchange) {
      fmi2EventInfo info{};
      EXPECT_EQ(fmi2OK, fmi2NewDiscreteStates(instance_, &info));
      EXPECT_EQ(fmi2OK, fmi2EnterContinuousTimeMode(instance_));
    }
    return instance_;
  }

  // A completed model-exchange integrator step at t.
  void step_to(double t, fmi2Boolean noSetPrior = fmi2False) {
    fmi2Boolean enterEventMode = fmi2False, terminate = fmi2False;
    EXPECT_EQ(fmi2OK, fmi2SetTime(instance_, t));
    EXPECT_EQ(fmi2OK, fmi2CompletedIntegratorStep(instance_, noSetPrior, &enterEventMode, &terminate));
  }

  size_t count_starting(const std::string& prefix) const {
    size_t n = 0;
    for (const LogRecord& r : host.log) n += r.message.compare(0, prefix.size(), prefix) == 0;
    return n;
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      if (entry.path().extension() != ".py") names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path previous_;
};

TEST_F(ResultRecorderTest, OffByDefaultNothingIsRecorded) {
  for (fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
    instance_ = instantiate("off", type);
    ASSERT_NE(instance_, nullptr);
    EXPECT_EQ(0, instance_->resultRecordingOn);
    fmi2SetupExperiment(instance_, fmi2False, 0.0, 0.0, fmi2False, 0.0);
    EXPECT_EQ(fmi2OK, fmi2EnterInitializationMode(instance_));
    EXPECT_EQ(fmi2OK, fmi2ExitInitializationMode(instance_));
    if (type == fmi2ModelExchange) {
      fmi2EventInfo info{};
      EXPECT_EQ(fmi2OK, fmi2NewDiscreteStates(instance_, &info));
      EXPECT_EQ(fmi2OK, fmi2EnterContinuousTimeMode(instance_));
      step_to(0.5, fmi2True);
    } else {
      EXPECT_EQ(fmi2OK, fmi2DoStep(instance_, 0.0, 0.5, fmi2True));
    }
    EXPECT_EQ(nullptr, instance_->resultRecorder);
    EXPECT_EQ(fmi2OK, fmi2Terminate(instance_));
    release_instance();
  }
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(0u, host.count("Setting up result generation"));
}

// Model exchange from a negative start time: set-up, the event points, spacing, flushing and
// the final point at terminate, with the file layout for a model that declares only Time.
TEST_F(ResultRecorderTest, ModelExchangeRunWritesTheTrajectoryFile) {
  const std::string name = next_file_name("me_a_b");
  start("me/a/b", fmi2ModelExchange, -2.0);
  ASSERT_NE(nullptr, instance_->resultRecorder);
  EXPECT_EQ(1u, host.count("Setting up result generation", fmi2OK));
  step_to(-2.0);     // same time, not forced: skipped
  step_to(-1.9995);  // closer than 1e-3: skipped
  step_to(-1.9);
  step_to(-1.8);
  step_to(-1.7, fmi2True);  // written out now
  EXPECT_EQ(0, instance_->resultRecorder->storedPoints);
  // An event: a point when the iteration starts and when continuous time resumes.
  EXPECT_EQ(fmi2OK, fmi2EnterEventMode(instance_));
  fmi2EventInfo info{};
  EXPECT_EQ(fmi2OK, fmi2NewDiscreteStates(instance_, &info));
  EXPECT_EQ(fmi2OK, fmi2EnterContinuousTimeMode(instance_));
  EXPECT_EQ(fmi2OK, fmi2SetTime(instance_, -1.25));
  EXPECT_EQ(fmi2OK, fmi2Terminate(instance_));  // final point at -1.25
  EXPECT_EQ(nullptr, instance_->resultRecorder);
  EXPECT_EQ(1, instance_->resultRecordingOn);  // left on: a new initialization records again
  EXPECT_EQ(0u, count_starting("Result generation:"));

  ASSERT_EQ(std::vector<std::string>{name}, files());
  const ResultFile file = read_result_file(name);
  EXPECT_EQ("Time", file.names);
  EXPECT_EQ("Time in seconds", file.descriptions);
  EXPECT_EQ("[[0, 1, 0, -1]]", file.dataInfo);
  EXPECT_EQ("[[-2.0], [9.999999717180685e-10]]", file.data1);  // set-up time, 1e-9 as float
  EXPECT_EQ(as_stored({-2.0, -2.0, -2.0, -1.9, -1.8, -1.7, -1.7, -1.7, -1.25}), file.times);
}

TEST_F(ResultRecorderTest, FileNamesFollowTheInstanceNameAndTheSetupCount) {
  struct Case {
    const char* instanceName;
    const char* base;
  };
  for (const Case& c : {Case{"a/b", "a_b"}, Case{"", "dres"}}) {
    const std::string expected = next_file_name(c.base);
    start(c.instanceName, fmi2ModelExchange, 0.0, false);
    ASSERT_NE(nullptr, instance_->resultRecorder);
    EXPECT_STREQ(expected.c_str(), instance_->resultRecorder->resultPath);
    // A reset and a new initialization record into a new file.
    const std::string again = next_file_name(c.base);
    EXPECT_EQ(fmi2OK, fmi2Reset(instance_));
    EXPECT_EQ(fmi2OK, fmi2EnterInitializationMode(instance_));
    ASSERT_NE(nullptr, instance_->resultRecorder);
    EXPECT_STREQ(again.c_str(), instance_->resultRecorder->resultPath);
    release_instance();  // without terminate: the release closes the file
    EXPECT_TRUE(fs::exists(dir_ + "/" + expected));
    EXPECT_TRUE(fs::exists(dir_ + "/" + again));
  }
  // A model without a data block has no set-up count in its file names.
  stub_model.blockSize = 0;
  start("single", fmi2ModelExchange, 0.0, false);
  ASSERT_NE(nullptr, instance_->resultRecorder);
  EXPECT_STREQ("single_internal.mat", instance_->resultRecorder->resultPath);
}

TEST_F(ResultRecorderTest, FreeWithoutTerminateWritesTheStoredPoints) {
  const std::string name = next_file_name("free");
  start("free");
  step_to(0.1);
  release_instance();
  EXPECT_EQ(as_stored({0.0, 0.0, 0.0, 0.1}), read_result_file(name).times);
}

// Going back in time (as after restoring an FMU state): stored points after the new time are
// dropped, written points stay and later points up to them are neglected with one warning
// per written time.
TEST_F(ResultRecorderTest, RollBackDropsNewerPointsAndNeglectsWrittenTimes) {
  const std::string name = next_file_name("back");
  start("back", fmi2ModelExchange, 1.0);
  step_to(1.1);
  step_to(1.2);
  step_to(1.3);
  step_to(1.15);  // drops 1.2 and 1.3
  step_to(1.25, fmi2True);
  host.clearLog();
  step_to(1.2);
  step_to(1.22);
  step_to(1.25);
  EXPECT_EQ(1u, host.count("Result generation:: duplicate sample point at t = 1.2000 (and others "
                           "at t < 1.250000) neglected.",
                           fmi2Warning));
  EXPECT_EQ(1u, count_starting("Result generation:"));
  step_to(1.3);
  step_to(1.4);
  step_to(1.24);  // before the written points: neglected, and 1.3 and 1.4 are dropped
  EXPECT_EQ(0, instance_->resultRecorder->storedPoints);
  EXPECT_EQ(fmi2OK, fmi2Terminate(instance_));
  EXPECT_EQ(as_stored({1.0, 1.0, 1.0, 1.1, 1.15, 1.25}), read_result_file(name).times);
}

// A master restores a snapshot and steps again: the points of the abandoned course at and
// after the time of the first new point give way to the new ones, also when the new step
// ends exactly where the abandoned one did.
TEST_F(ResultRecorderTest, RestoredRunReplacesTheAbandonedPoints) {
  const struct {
    const char* name;
    int abandonedSteps;
  } cases[] = {{"redo", 1}, {"shorter", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = next_file_name(c.name);
    start(c.name, fmi2CoSimulation);
    ASSERT_EQ(fmi2OK, fmi2DoStep(instance_, 0.0, 0.1, fmi2False));
    fmi2FMUstate snapshot = nullptr;
    ASSERT_EQ(fmi2OK, fmi2GetFMUstate(instance_, &snapshot));
    for (int k = 1; k <= c.abandonedSteps; ++k)
      ASSERT_EQ(fmi2OK, fmi2DoStep(instance_, 0.1 * k, 0.1, fmi2False));
    ASSERT_EQ(fmi2OK, fmi2SetFMUstate(instance_, snapshot));
    const fmi2ValueReference x0 = 2u << 24;
    const double moved = 5.0;
    ASSERT_EQ(fmi2OK, fmi2SetReal(instance_, &x0, 1, &moved));
    ASSERT_EQ(fmi2OK, fmi2DoStep(instance_, 0.1, 0.1, fmi2False));
    const ResultRecorder* r = instance_->resultRecorder;
    ASSERT_EQ(3, r->storedPoints);
    const ResultPoint* newest = r->pointSlots[(r->ringStart + 2) % r->allocatedSlots];
    EXPECT_EQ(instance_->states[0], newest->values[ResultStates][0]);
    fmi2FreeFMUstate(instance_, &snapshot);
    EXPECT_EQ(fmi2OK, fmi2Terminate(instance_));
    EXPECT_EQ(as_stored({0.0, 0.1, 0.2}), read_result_file(name).times);
    release_instance();
    stub_model_reset();
    stub_model.sizes[SizeStrings] = 0;
  }
}

// 400 communication steps fill the ring of 384 points. Without the host's promise the oldest
// 64 are written with one warning (co-simulation only); with it every point is written at
// once. The file holds every point in order either way.
TEST_F(ResultRecorderTest, FullRingIsWrittenInChunks) {
  struct Case {
    fmi2Type type;
    fmi2Boolean noSetPrior;
    size_t warnings;
  };
  for (const Case& c : {Case{fmi2CoSimulation, fmi2False, 1}, Case{fmi2CoSimulation, fmi2True, 0},
                        Case{fmi2ModelExchange, fmi2False, 0}}) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " noSetPrior " << c.noSetPrior);
    const std::string name = next_file_name("ring");
    start("ring", c.type);
    std::vector<double> expected = {0.0};
    if (c.type == fmi2ModelExchange) expected = {0.0, 0.0, 0.0};
    double t = 0.0;
    for (int k = 0; k < 400; ++k, t += 0.01) {
      if (c.type == fmi2CoSimulation)
        ASSERT_EQ(fmi2OK, fmi2DoStep(instance_, t, 0.01, c.noSetPrior));
      else
        step_to(t + 0.01, c.noSetPrior);
      expected.push_back(t + 0.01);
    }
    EXPECT_EQ(c.warnings,
              host.count("Result generation:: buffer full at t = 3.8400, forcing file output for "
                         "interval t = 0.0000 ... 0.6300. To avoid this for FMI 2, set "
                         "SetFMUStatePriorToCurrentPoint = fmiTrue in fmiDoStep. Will not warn "
                         "about this again.",
                         fmi2Warning));
    EXPECT_EQ(c.warnings, count_starting("Result generation:"));
    EXPECT_EQ(fmi2OK, fmi2Terminate(instance_));
    release_instance();
    EXPECT_EQ(as_stored(expected), read_result_file(name).times);
    host.clearLog();
  }
}

// Co-simulation stores a point before and after each event of a step and at its end; with
// inline integration, only when the step reached a grid point.
TEST_F(ResultRecorderTest, CoSimulationStepsStoreEventAndEndPoints) {
  stub_model.nextTimeEvent = 0.05;
  stub_model.consumeTimeEvents = 1;  // then no further time event
  std::string name = next_file_name("events");
  start("events", fmi2CoSimulation);
  EXPECT_EQ(fmi2OK, fmi2DoStep(instance_, 0.0, 0.1, fmi2False));
  EXPECT_EQ(fmi2OK, fmi2Terminate(instance_));
  EXPECT_EQ(as_stored({0.0, 0.05, 0.05, 0.1}), read_result_file(name).times);
  release_instance();

  stub_model_reset();
  stub_model.sizes[SizeStrings] = 0;
  stub_model.inlineIntegration = 1;
  stub_model.inlineStepSize = 0.1;
  name = next_file_name("inline");
  start("inline", fmi2CoSimulation);
  EXPECT_EQ(fmi2OK, fmi2DoStep(instance_, 0.0, 0.25, fmi2True));  // grid points 0.1 and 0.2
  EXPECT_EQ(fmi2OK, fmi2DoStep(instance_, 0.2, 0.05, fmi2True));  // no grid point reached
  EXPECT_EQ(fmi2OK, fmi2Terminate(instance_));
  EXPECT_EQ(as_stored({0.0, 0.2}), read_result_file(name).times);
}

// The ring grows 64 slots at a time; when growing fails the 64 oldest points are written and
// the next growth starts from the wrapped ring. No point is lost or repeated.
TEST_F(ResultRecorderTest, FailedGrowthWritesAChunkAndTheRingGrowsLater) {
  const std::string name = next_file_name("grow");
  start("grow");
  const ResultRecorder* r = instance_->resultRecorder;
  std::vector<double> expected = {0.0, 0.0, 0.0};
  bool failed = false;
  for (int k = 1; r->allocatedSlots < 256; ++k) {
    if (!failed && r->allocatedSlots == 128 && r->storedPoints == 128) {
      allocation_tracker().failAt = allocation_tracker().allocations + 3;
      failed = true;
      step_to(k * 0.01);
      EXPECT_EQ(128, r->allocatedSlots);
      EXPECT_EQ(65, r->storedPoints);
      EXPECT_EQ(1u, count_starting("Result generation:: buffer extension failed at t = "));
    } else {
      step_to(k * 0.01);
    }
    expected.push_back(k * 0.01);
  }
  ASSERT_TRUE(failed);
  EXPECT_EQ(1u, count_starting("Result generation:"));
  EXPECT_EQ(fmi2OK, fmi2Terminate(instance_));
  EXPECT_EQ(as_stored(expected), read_result_file(name).times);
}

// Every failed allocation of the set-up: recording is skipped with a warning, nothing leaks,
// and the initialization itself succeeds.
TEST_F(ResultRecorderTest, FailedSetupAllocationSkipsRecording) {
  for (size_t k = 1;; ++k) {
    instance_ = instantiate("alloc");
    ASSERT_NE(instance_, nullptr);
    instance_->resultRecordingOn = 1;
    host.clearLog();
    allocation_tracker().failAt = allocation_tracker().allocations + k;
    ASSERT_EQ(fmi2OK, fmi2EnterInitializationMode(instance_)) << k;
    const bool skipped = host.count("Failed to setup result generation, skipping it", fmi2Warning) == 1;
    if (skipped) {
      EXPECT_EQ(nullptr, instance_->resultRecorder) << k;
      EXPECT_EQ(0, instance_->resultRecordingOn) << k;
    }
    EXPECT_EQ(fmi2OK, fmi2ExitInitializationMode(instance_)) << k;
    EXPECT_EQ(fmi2OK, fmi2Terminate(instance_)) << k;
    release_instance();
    if (!skipped) {
      EXPECT_GT(k, 2u * kResultRingSlots);  // every allocation of the ring was failed once
      break;
    }
    EXPECT_TRUE(allocation_tracker().allFreed()) << k;
  }
}

TEST_F(ResultRecorderTest, UnusableFileNameOrFileSkipsRecording) {
  // Over 255 characters.
  start(std::string(250, 'n').c_str(), fmi2ModelExchange, 0.0, false);
  EXPECT_EQ(nullptr, instance_->resultRecorder);
  EXPECT_EQ(0, instance_->resultRecordingOn);
  EXPECT_EQ(1u, host.count("Failed to setup result generation, skipping it", fmi2Warning));
  release_instance();

  // A folder where the file should go.
  const std::string name = next_file_name("blocked");
  fs::create_directory(dir_ + "/" + name);
  host.clearLog();
  start("blocked");
  EXPECT_EQ(nullptr, instance_->resultRecorder);
  EXPECT_EQ(0, instance_->resultRecordingOn);
  EXPECT_EQ(1u, host.count("Failed to open result " + name, fmi2Warning));
  EXPECT_EQ(1u, host.count("Failed to setup result generation, skipping it", fmi2Warning));
  step_to(0.1, fmi2True);
  EXPECT_EQ(fmi2OK, fmi2Terminate(instance_));
}

// A row that cannot be written ends the recording with a warning instead of losing the rest
// silently; the simulation goes on.
TEST_F(ResultRecorderTest, FailedWriteStopsRecording) {
  start("full");
  AmatPutFile& file = instance_->resultRecorder->resultFile;
  fclose(file.fp);
  file.fp = fopen("/dev/full", "w");
  ASSERT_NE(nullptr, file.fp);
  host.clearLog();
  step_to(0.1, fmi2True);
  EXPECT_EQ(1u, count_starting("Result generation: Failed to write result full_internal"));
  EXPECT_EQ(1u, host.count("Result generation: recording stopped", fmi2Warning));
  EXPECT_EQ(nullptr, instance_->resultRecorder);
  EXPECT_EQ(0, instance_->resultRecordingOn);
  step_to(0.2, fmi2True);
  EXPECT_EQ(fmi2OK, fmi2Terminate(instance_));
}

}  // namespace
