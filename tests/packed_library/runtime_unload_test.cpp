// The packed library used from a second thread, unloaded, and then the thread ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "fmi_functions.h"
#include "oscillator1_variables.h"
#include "test_host.h"

namespace {

TEST(RuntimeUnload, ThreadThatUsedTheLibraryEndsAfterTheUnload) {
  const std::string path = fmu_binary_path(OSC_BINARY_DIR);
  if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << path;
  auto library = std::make_unique<FmuLibrary>(path);
  ASSERT_TRUE(library->loaded()) << library->error();
  FmuFunctions fmi = library->functions();
  ASSERT_NE(nullptr, fmi.instantiate);
  ASSERT_NE(nullptr, fmi.freeInstance);

  TestHost host;
  allocation_tracker().reset();
  std::atomic<int> stage{0};
  std::thread user([&] {
    fmi2Component c = fmi.instantiate("second", fmi2ModelExchange, kGuid, "file:///tmp",
                                      host.callbacks(), fmi2False, fmi2False);
    EXPECT_NE(nullptr, c);
    fmi.freeInstance(c);
    stage = 1;
    while (stage.load() < 2) std::this_thread::yield();
  });
  while (stage.load() < 1) std::this_thread::yield();
  EXPECT_EQ(0, library->close());
  stage = 2;
  user.join();  // the thread's record went with the library; nothing runs at thread end
  EXPECT_TRUE(allocation_tracker().allFreed());

  // Loading again starts from a fresh thread-local key.
  library = std::make_unique<FmuLibrary>(path);
  ASSERT_TRUE(library->loaded()) << library->error();
  fmi = library->functions();
  std::thread again([&] {
    fmi2Component c = fmi.instantiate("again", fmi2ModelExchange, kGuid, "file:///tmp",
                                      host.callbacks(), fmi2False, fmi2False);
    EXPECT_NE(nullptr, c);
    fmi.freeInstance(c);
  });
  again.join();
  EXPECT_EQ(0, library->close());
}

}  // namespace
