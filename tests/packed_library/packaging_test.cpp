// The packed FMU as a host receives it, and the command-line host that runs it.
#include <set>
#include <string>

#include "command_output.h"
#include "fmu_fixture.h"
#include "temp_folder.h"

namespace {

using Packaging = FmuTest;

const std::string kFmu = std::string(OSC_BINARY_DIR) + "/Oscillator1.fmu";

TEST_F(Packaging, ArchiveHoldsDescriptionBinaryAndResources) {
  const CommandResult unzipped = run_command("unzip -Z1 '" + kFmu + "'");
  ASSERT_EQ(unzipped.exitCode, 0) << unzipped.output;
  const std::string& listing = unzipped.output;
  std::set<std::string> entries;
  size_t start = 0;
  for (size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1)
    entries.insert(listing.substr(start, end - start));
  EXPECT_TRUE(entries.count("modelDescription.xml"));
  EXPECT_TRUE(entries.count("binaries/linux64/Oscillator1.so"));
  EXPECT_TRUE(entries.count("resources/"));

  // The description's GUID is the one the library accepts.
  const CommandResult description = run_command("unzip -p '" + kFmu + "' modelDescription.xml");
  ASSERT_EQ(description.exitCode, 0);
  const std::string& xml = description.output;
  EXPECT_NE(xml.find(std::string("guid=\"") + kGuid + "\""), std::string::npos);
  EXPECT_NE(xml.find("modelIdentifier=\"Oscillator1\""), std::string::npos);
}

TEST_F(Packaging, CommandLineHostRunsTheFmu) {
  // The result file goes to a folder of the test's own, not the current directory.
  TempFolder folder;
  ASSERT_TRUE(folder.made());
  const CommandResult run =
      run_command(std::string(OSC_BINARY_DIR) + "/tools/fmu_run --me --log --stop 0 --csv '" +
                  (folder / "Oscillator1.csv") + "' '" + kFmu + "' 2>&1");
  const std::string& output = run.output;
  EXPECT_EQ(run.exitCode, 0) << output;
  EXPECT_NE(output.find("[ok] Oscillator1: fmiInstantiateModel completed"), std::string::npos)
      << output;
  EXPECT_NE(output.find("Oscillator1 at t = 0:"), std::string::npos) << output;
}

}  // namespace
