// Many copies of the library in one process, as hosts that unpack one copy per instance
// load them: each copy is a file of its own, so the dynamic loader maps each one anew.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "fmu_fixture.h"
#include "temp_folder.h"
#include "threaded_host.h"

namespace {

// A folder of copies of the library (without debug information, to keep the files small),
// removed with everything in it at the end.
class CopyFolder {
 public:
  CopyFolder() {
    std::ifstream in(OSC_STRIPPED_BINARY, std::ios::binary);
    image_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  bool ready() const { return folder_.made() && !image_.empty(); }
  // Writes copy number n and returns its path.
  std::string copy(int n) {
    const std::string path = folder_ / ("Oscillator1-" + std::to_string(n) + ".so");
    std::ofstream(path, std::ios::binary).write(image_.data(), image_.size());
    return path;
  }

 private:
  TempFolder folder_;
  std::string image_;
};

// One loaded copy with its functions.
struct LoadedCopy {
  std::unique_ptr<FmuLibrary> library;
  FmuFunctions fmi{};
  fmi2Component instance = nullptr;

  bool load(const std::string& path) {
    library = std::make_unique<FmuLibrary>(path);
    fmi = library->functions();
    return fmi.instantiate != nullptr;
  }
  void unload() {
    if (instance != nullptr) fmi.freeInstance(instance);
    instance = nullptr;
    library.reset();
  }
};

TEST(LibraryCopies, FiveHundredCopiesLoadAndRunInOneProcess) {
  constexpr int kCopies = 500;
  CopyFolder folder;
  ASSERT_TRUE(folder.ready());
  Listener listener;
  std::vector<LoadedCopy> copies(kCopies);
  for (int n = 0; n < kCopies; ++n) {
    LoadedCopy& copy = copies[n];
    ASSERT_TRUE(copy.load(folder.copy(n))) << "copy " << n << ": " << copy.library->error();
    const FmuFunctions& fmi = copy.fmi;
    copy.instance = fmi.instantiate("copy", fmi2ModelExchange, kGuid, "", listener.callbacks(),
                                    fmi2False, fmi2False);
    ASSERT_TRUE(start_instance(fmi, copy.instance, fmi2ModelExchange)) << "copy " << n;
  }
  // All copies are loaded and hold a live instance; each still evaluates its own.
  for (int n = 0; n < kCopies; ++n) {
    const double x[] = {0.5, static_cast<double>(n)};
    double der[2] = {0, 0};
    ASSERT_EQ(fmi2OK, copies[n].fmi.setContinuousStates(copies[n].instance, x, 2));
    ASSERT_EQ(fmi2OK, copies[n].fmi.getDerivatives(copies[n].instance, der, 2));
    EXPECT_EQ(static_cast<double>(n), der[0]);
    EXPECT_EQ(-(0.5 + n), der[1]);
  }
  for (LoadedCopy& copy : copies) copy.unload();
  for (const HeardMessage& m : listener.heard()) EXPECT_LT(m.status, fmi2Warning) << m.text;
}

// A process whose thread-local keys are all taken loads the library, but no instance can be
// made: the host is told why. The case runs in a process of its own: libraries loaded while
// no key is free (the library's own dependencies among them) may fail to make their keys
// and later delete keys that are not theirs, which would break the tests that follow.
TEST(LibraryCopies, CopyLoadedWithoutAFreeThreadKeySaysWhy) {
  EXPECT_IN_CHILD([] {
    CopyFolder folder;
    ASSERT_TRUE(folder.ready());
    std::vector<pthread_key_t> taken;
    for (pthread_key_t key; pthread_key_create(&key, nullptr) == 0;) taken.push_back(key);
    LoadedCopy copy;
    const bool loaded = copy.load(folder.copy(0));
    for (pthread_key_t key : taken) pthread_key_delete(key);
    ASSERT_TRUE(loaded) << copy.library->error();

    Listener listener;
    EXPECT_EQ(nullptr, copy.fmi.instantiate("keyless", fmi2CoSimulation, kGuid, "",
                                            listener.callbacks(), fmi2False, fmi2False));
    const std::vector<HeardMessage> heard = listener.heard();
    ASSERT_EQ(2u, heard.size());
    EXPECT_EQ(fmi2Error, heard[0].status);
    EXPECT_EQ("keyless", heard[0].instanceName);
    EXPECT_EQ(
        "fmiInstantiateModel: the runtime could not create its thread-local storage key when the "
        "library was loaded (Resource temporarily unavailable); no instance can be made",
        heard[0].text);
    EXPECT_EQ(fmi2Fatal, heard[1].status);
    EXPECT_EQ("Instantiation failed", heard[1].text);
    copy.unload();
  });
}

}  // namespace
