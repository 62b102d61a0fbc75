// Resource folder from the library's own path, and the library path itself.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "resource_folder.h"

namespace {

std::string FolderFor(const char* libraryPath) {
  char out[kResourcePathSize];
  if (!ResourceFolderFromLibraryPath(libraryPath, out, sizeof out)) return "<failed>";
  return out;
}

TEST(ResourceFolderTest, FolderTwoLevelsAboveTheLibrary) {
  struct Case {
    const char* library;
    const char* folder;
  };
  const Case cases[] = {
      {"/tmp/x/Oscillator1/binaries/linux64/Oscillator1.so", "/tmp/x/Oscillator1/resources/"},
      {"/fmu/binaries/linux64/Oscillator1.so", "/fmu/resources/"},
      {"fmu/binaries/linux64/Oscillator1.so", "fmu/resources/"},
      {"/binaries/linux64/Oscillator1.so", "/resources/"},
      // Too few folders: the cutting stops where a separator is missing.
      {"/linux64/Oscillator1.so", "resources/"},
      {"/Oscillator1.so", "resources/"},
      {"", "<failed>"},
      {nullptr, "<failed>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FolderFor(c.library), c.folder) << (c.library ? c.library : "NULL");
}

// Paths whose folder does not fit the buffer fail cleanly instead of overrunning it.
TEST(ResourceFolderTest, OverlongPathsFailWithoutWritingPastTheBuffer) {
  auto library = [](size_t rootLength) {
    return "/" + std::string(rootLength, 'a') + "/binaries/linux64/Oscillator1.so";
  };
  // "/" + root + "/" + "resources/" is 999 characters: the largest that fits.
  const std::string fits = library(kResourcePathSize - 13);
  EXPECT_EQ(FolderFor(fits.c_str()), "/" + std::string(kResourcePathSize - 13, 'a') + "/resources/");
  EXPECT_EQ(FolderFor(library(kResourcePathSize - 12).c_str()), "<failed>");
  EXPECT_EQ(FolderFor(library(5000).c_str()), "<failed>");

  char small[16];
  memset(small, '#', sizeof small);
  EXPECT_FALSE(ResourceFolderFromLibraryPath("/fmu/binaries/linux64/O.so", small, 10));
  EXPECT_EQ(small[0], '\0');
  for (size_t k = 1; k < sizeof small; ++k) EXPECT_EQ(small[k], '#') << k;
  EXPECT_TRUE(ResourceFolderFromLibraryPath("/fmu/binaries/linux64/O.so", small, 16));
  EXPECT_STREQ(small, "/fmu/resources/");
  EXPECT_FALSE(ResourceFolderFromLibraryPath("/fmu/binaries/linux64/O.so", nullptr, 16));
}

// In this test program the "library" is the executable itself.
TEST(ResourceFolderTest, OwnPathAndCachedFolder) {
  char expected[PATH_MAX];
  ASSERT_NE(realpath("/proc/self/exe", expected), nullptr);
  const std::string own = GetDllPath();
  EXPECT_EQ(own, expected);

  const char* found = RuntimeResourceFolder();
  EXPECT_EQ(std::string(found), FolderFor(own.c_str()));
  EXPECT_EQ(RuntimeResourceFolder(), found);  // searched once, then cached

  static const char kGiven[] = "/given/resources/";
  SetResourceFolder(kGiven);
  EXPECT_EQ(RuntimeResourceFolder(), kGiven);
  // With nothing cached after the search the fallback answers; no new search is made.
  SetResourceFolder(nullptr);
  EXPECT_STREQ(RuntimeResourceFolder(), "TolvrunResources/");
  SetResourceFolder(found);
}

}  // namespace
