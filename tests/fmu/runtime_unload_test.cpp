// The packed library used from a second thread, unloaded, and then the thread ends.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "fmi2/fmi2Functions.h"
#include "test_host.h"

namespace {

constexpr const char* kGuid = "{b9a6f0c4-d497-4270-82bd-b3082ab8b5ed}";

TEST(RuntimeUnload, ThreadThatUsedTheLibraryEndsAfterTheUnload) {
  const std::string path = fmu_binary_path(OSC_BINARY_DIR);
  // If the packed library has not been built, the test is skipped instead of failed.
  if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << path;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, handle) << dlerror();
  auto* instantiate =
      reinterpret_cast<fmi2InstantiateTYPE*>(dlsym(handle, "fmi2Instantiate"));
  auto* freeInstance =
      reinterpret_cast<fmi2FreeInstanceTYPE*>(dlsym(handle, "fmi2FreeInstance"));
  ASSERT_NE(nullptr, instantiate);
  ASSERT_NE(nullptr, freeInstance);

  TestHost host;
  // The tracker is reset so that allFreed judges only allocations made by this test.
  allocation_tracker().reset();
  std::atomic<int> stage{0};
  // The thread uses the library, then keeps running until the main thread has closed it, so the
  // thread ends only after the unload.
  std::thread user([&] {
    fmi2Component c = instantiate("second", fmi2ModelExchange, kGuid, "file:///tmp",
                                  host.callbacks(), fmi2False, fmi2False);
    EXPECT_NE(nullptr, c);
    freeInstance(c);
    stage = 1;
    while (stage.load() < 2) std::this_thread::yield();
  });
  while (stage.load() < 1) std::this_thread::yield();
  // The library must actually close while the thread still runs.
  EXPECT_EQ(0, dlclose(handle));
  stage = 2;
  user.join();  // the thread's record went with the library; nothing runs at thread end
  // Everything the instance and the thread allocated was freed, with nothing left for thread exit.
  EXPECT_TRUE(allocation_tracker().allFreed());

  // Loading again starts from a fresh thread-local key.
  handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, handle);
  instantiate = reinterpret_cast<fmi2InstantiateTYPE*>(dlsym(handle, "fmi2Instantiate"));
  freeInstance = reinterpret_cast<fmi2FreeInstanceTYPE*>(dlsym(handle, "fmi2FreeInstance"));
  // A new thread checks that the reloaded library instantiates and frees again.
  std::thread again([&] {
    fmi2Component c = instantiate("again", fmi2ModelExchange, kGuid, "file:///tmp",
                                  host.callbacks(), fmi2False, fmi2False);
    EXPECT_NE(nullptr, c);
    freeInstance(c);
  });
  again.join();
  EXPECT_EQ(0, dlclose(handle));
}

}  // namespace
