// The resource folder of a relocated copy of the unpacked FMU: the loaded library's own
// path, canonical as the runtime sees it, leads to the copy's resources/ folder.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "resource_folder.h"

namespace fs = std::filesystem;

namespace {

class TemporaryFolder {
 public:
  TemporaryFolder() {
    char pattern[] = "/tmp/resource_folder_test_XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = fs::canonical(pattern);
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(ResourceFolderIntegrationTest, CopyOfTheUnpackedFmuFindsItsOwnResources) {
  const fs::path unpacked = fs::path(OSC_BINARY_DIR) / "fmu";
  ASSERT_TRUE(fs::exists(unpacked / "binaries/linux64/Oscillator1.so"));
  TemporaryFolder temporary;
  ASSERT_FALSE(temporary.path().empty());
  const fs::path copy = temporary.path() / "Oscillator1 copy";
  fs::copy(unpacked, copy, fs::copy_options::recursive);
  // Loaded through a link: the folder comes from the canonical path, not the link.
  const fs::path link = temporary.path() / "link";
  fs::create_directory_symlink(copy, link);

  void* handle = dlopen((link / "binaries/linux64/Oscillator1.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  void* version = dlsym(handle, "fmi2GetVersion");
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char* (*)()>(version)(), "2.0");

  Dl_info info;
  ASSERT_NE(dladdr(version, &info), 0);
  char canonical[PATH_MAX];
  ASSERT_NE(realpath(info.dli_fname, canonical), nullptr);
  EXPECT_EQ(fs::path(canonical), copy / "binaries/linux64/Oscillator1.so");

  char folder[kResourcePathSize];
  ASSERT_TRUE(ResourceFolderFromLibraryPath(canonical, folder, sizeof folder));
  EXPECT_EQ(std::string(folder), (copy / "resources").string() + "/");
  EXPECT_TRUE(fs::is_directory(folder));
  dlclose(handle);
}

}  // namespace
