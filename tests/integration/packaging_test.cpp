// The packed FMU as a host receives it, and the command-line host that runs it.
#include <cstdio>
#include <set>
#include <string>

#include "fmu_fixture.h"

namespace {

// Output and exit status of a shell command.
std::string run(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  // If popen fails the output is empty and *status keeps whatever the caller put there, which is
  // why the tests start it at -1 so that their status checks fail.
  if (pipe == nullptr) return output;
  // The whole output is read in chunks of 4096 bytes until fread returns 0. *status then takes
  // pclose's wait status, which is 0 only when the command exited normally with code 0.
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  *status = pclose(pipe);
  return output;
}

const std::string kFmu = std::string(OSC_BINARY_DIR) + "/Oscillator1.fmu";

TEST_F(FmuTest, ArchiveHoldsDescriptionBinaryAndResources) {
  int status = -1;
  // unzip -Z1 prints one entry name per line. The loop below cuts the listing at each newline and
  // puts the names into a set, so each entry can be looked up by its exact name.
  const std::string listing = run("unzip -Z1 '" + kFmu + "'", &status);
  ASSERT_EQ(status, 0) << listing;
  std::set<std::string> entries;
  size_t start = 0;
  for (size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1)
    entries.insert(listing.substr(start, end - start));
  EXPECT_TRUE(entries.count("modelDescription.xml"));
  EXPECT_TRUE(entries.count("binaries/linux64/Oscillator1.so"));
  // The resources folder is checked as its own directory entry, with a trailing slash.
  EXPECT_TRUE(entries.count("resources/"));

  // The description's GUID is the one the library accepts.
  const std::string xml = run("unzip -p '" + kFmu + "' modelDescription.xml", &status);
  ASSERT_EQ(status, 0);
  EXPECT_NE(xml.find(std::string("guid=\"") + kGuid + "\""), std::string::npos);
  EXPECT_NE(xml.find("modelIdentifier=\"Oscillator1\""), std::string::npos);
}

TEST_F(FmuTest, CommandLineHostRunsTheFmu) {
  // 2>&1 merges standard error into the captured text, so the host's log lines and its printed
  // state can both be searched. The run is expected to report the state at t = 0.
  int status = -1;
  const std::string output = run(std::string(OSC_BINARY_DIR) + "/tools/fmu_run --me --log --stop 0 '" +
                                     kFmu + "' 2>&1",
                                 &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[ok] Oscillator1: fmiInstantiateModel completed"), std::string::npos)
      << output;
  EXPECT_NE(output.find("Oscillator1 at t = 0:"), std::string::npos) << output;
}

}  // namespace
