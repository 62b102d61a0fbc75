// The platform's dynamic loading helpers.
#include <gtest/gtest.h>

#include <string>

#include "dynamic_library.h"

namespace {

TEST(DynamicLibrary, RemoveFileNameKeepsTheFolder) {
  const struct {
    const char* path;
    const char* folder;
  } cases[] = {{"/a/b/c.so", "/a/b"}, {"/c.so", "/"}, {"c.so", ""}, {"", ""}, {"a/", "a"}};
  for (const auto& c : cases) {
    std::string buffer = c.path;
    PlatformRemoveFileName(&buffer[0]);
    EXPECT_STREQ(buffer.c_str(), c.folder) << c.path;
  }
  // A null path must return without touching memory.
  PlatformRemoveFileName(nullptr);
}

TEST(DynamicLibrary, OwnPathIsTheRunningModule) {
  char path[4096];
  const size_t length = PlatformOwnLibraryPath(path, sizeof path);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(path[0], '/');
  const std::string executable = "/platform_tests";
  ASSERT_GT(length, executable.size());
  // The path ends in the test executable's name, so the module found is the running program
  // itself.
  EXPECT_EQ(std::string(path).substr(length - executable.size()), executable);
  char tiny[4];
  // A 4-byte buffer is too small, so the result is length 0 with an empty string written.
  EXPECT_EQ(PlatformOwnLibraryPath(tiny, sizeof tiny), 0u);  // does not fit
  EXPECT_STREQ(tiny, "");
}

TEST(DynamicLibrary, LoadsByFullPathAndIgnoresMissingHandles) {
  // A library given by full path must load, while a null, an empty or a missing path yields null,
  // and freeing a null handle is accepted.
  void* handle = PlatformLoadLibrary(OSC_TEST_EXTLIB);
  ASSERT_NE(handle, nullptr);
  PlatformFreeLibrary(handle);
  EXPECT_EQ(PlatformLoadLibrary(nullptr), nullptr);
  EXPECT_EQ(PlatformLoadLibrary(""), nullptr);
  EXPECT_EQ(PlatformLoadLibrary("/nonexistent/library.so"), nullptr);
  PlatformFreeLibrary(nullptr);
}

}  // namespace
