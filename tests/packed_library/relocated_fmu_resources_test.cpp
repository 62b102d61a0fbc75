// The resource folder of a relocated copy of the unpacked FMU: the loaded library's own
// path, canonical as the runtime sees it, leads to the copy's resources/ folder.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "fmi_functions.h"
#include "resource_folder.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

TEST(ResourceFolderIntegrationTest, CopyOfTheUnpackedFmuFindsItsOwnResources) {
  const fs::path unpacked = fs::path(OSC_BINARY_DIR) / "fmu";
  ASSERT_TRUE(fs::exists(unpacked / "binaries/linux64/Oscillator1.so"));
  TempFolder temporary;
  ASSERT_TRUE(temporary.made());
  const fs::path root = fs::canonical(temporary.path());
  const fs::path copy = root / "Oscillator1 copy";
  fs::copy(unpacked, copy, fs::copy_options::recursive);
  // Loaded through a link: the folder comes from the canonical path, not the link.
  const fs::path link = root / "link";
  fs::create_directory_symlink(copy, link);

  FmuLibrary library((link / "binaries/linux64/Oscillator1.so").string());
  ASSERT_TRUE(library.loaded()) << library.error();
  fmi2GetVersionTYPE* version = library.functions().getVersion;
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version(), "2.0");

  Dl_info info;
  ASSERT_NE(dladdr(reinterpret_cast<void*>(version), &info), 0);
  char canonical[PATH_MAX];
  ASSERT_NE(realpath(info.dli_fname, canonical), nullptr);
  EXPECT_EQ(fs::path(canonical), copy / "binaries/linux64/Oscillator1.so");

  char folder[kResourcePathSize];
  ASSERT_TRUE(ResourceFolderFromLibraryPath(canonical, folder, sizeof folder));
  EXPECT_EQ(std::string(folder), (copy / "resources").string() + "/");
  EXPECT_TRUE(fs::is_directory(folder));
}

}  // namespace
