// What an instance of the packed library costs in memory, and what its life-cycle calls cost
// in time: resident memory per extra initialized instance over 1,000 instances (model
// exchange and co-simulation), instantiate plus free, terminate plus reset, and taking and
// restoring FMU-state snapshots. Target: at most 64 KiB resident per extra instance.
//
// The host's allocator returns zero-filled memory, as the FMI standard asks, the way glibc's
// calloc does for a block it maps fresh: small blocks come from calloc, large ones straight
// from mmap and go back with munmap. glibc itself would serve a large block from freed heap
// memory as soon as it has some, and clear it by writing, which makes it resident whatever
// the library does; the fixed rule measures the library, not the heap's history.
// "faults" counts the minor page faults per call: each is a page touched for the first
// time, a cost that no instruction count shows.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fmi_functions.h"
#include "oscillator1_variables.h"

namespace {

constexpr int kInstances = 1000;

void quiet_logger(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String, fmi2String,
                  ...) {}
// Every block carries its length in front, so that free knows how it was made.
constexpr size_t kHeader = 16;
constexpr size_t kMapped = 128 * 1024;

void* host_allocate(size_t count, size_t size) {
  if (size != 0 && count > (SIZE_MAX - kHeader) / size) return nullptr;
  const size_t bytes = count * size + kHeader;
  void* memory = nullptr;
  if (bytes >= kMapped) {
    memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
  } else {
    memory = calloc(1, bytes);
    if (memory == nullptr) return nullptr;
  }
  *static_cast<size_t*>(memory) = bytes;
  return static_cast<char*>(memory) + kHeader;
}

void host_free(void* pointer) {
  if (pointer == nullptr) return;
  char* memory = static_cast<char*>(pointer) - kHeader;
  const size_t bytes = *reinterpret_cast<size_t*>(memory);
  if (bytes >= kMapped)
    munmap(memory, bytes);
  else
    free(memory);
}

const fmi2CallbackFunctions kCallbacks = {quiet_logger, host_allocate, host_free, nullptr,
                                          nullptr};

const FmuLibrary& library() {
  static const FmuLibrary loaded(OSC_FMU_BINARY);
  return loaded;
}
const FmuFunctions& fmi() { return library().functions(); }

bool loaded(benchmark::State& state) {
  if (library().loaded()) return true;
  state.SkipWithError("cannot load Oscillator1");
  return false;
}

fmi2Component start(fmi2Type type) {
  fmi2Component c = fmi().instantiate("bench", type, kGuid, "", &kCallbacks, fmi2False, fmi2False);
  if (c != nullptr && !start_instance(fmi(), c, type)) {
    fmi().freeInstance(c);
    return nullptr;
  }
  return c;
}

long resident_kib() {
  long pages = 0, resident = 0;
  if (FILE* f = fopen("/proc/self/statm", "r")) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Page faults per iteration since start (a minor_faults() reading before the timed loop).
void count_faults(benchmark::State& state, long start) {
  state.counters["faults"] = benchmark::Counter(static_cast<double>(minor_faults() - start),
                                                benchmark::Counter::kAvgIterations);
}

// Resident memory added by 1,000 initialized instances (a co-simulation instance also takes
// one communication step, so that its integrator has done real work), divided by their
// number.
void BM_ResidentPerInstance(benchmark::State& state) {
  if (!loaded(state)) return;
  const fmi2Type type = static_cast<fmi2Type>(state.range(0));
  // One instance first: what every process pays once (thread record, pools, solver context
  // code paths) is not an instance's.
  fmi2Component first = start(type);
  std::vector<fmi2Component> instances(kInstances, nullptr);
  for (auto _ : state) {
    const long before = resident_kib();
    for (fmi2Component& c : instances) {
      c = start(type);
      if (c != nullptr && type == fmi2CoSimulation && fmi().doStep(c, 0.0, 1e-3, fmi2True) != fmi2OK)
        state.SkipWithError("fmi2DoStep failed");
      if (c == nullptr) state.SkipWithError("an instance did not start");
    }
    const long after = resident_kib();
    state.counters["KiB_per_instance"] = static_cast<double>(after - before) / kInstances;
    state.PauseTiming();
    for (fmi2Component& c : instances) {
      if (c != nullptr) fmi().freeInstance(c);
      c = nullptr;
    }
    state.ResumeTiming();
  }
  if (first != nullptr) fmi().freeInstance(first);
}
BENCHMARK(BM_ResidentPerInstance)
    ->Arg(fmi2ModelExchange)
    ->Arg(fmi2CoSimulation)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_InstantiateFree(benchmark::State& state) {
  if (!loaded(state)) return;
  const fmi2Type type = static_cast<fmi2Type>(state.range(0));
  const long faults = minor_faults();
  for (auto _ : state) {
    fmi2Component c = fmi().instantiate("bench", type, kGuid, "", &kCallbacks, fmi2False, fmi2False);
    if (c == nullptr) {
      state.SkipWithError("fmi2Instantiate failed");
      break;
    }
    fmi().freeInstance(c);
  }
  count_faults(state, faults);
}
BENCHMARK(BM_InstantiateFree)->Arg(fmi2ModelExchange)->Arg(fmi2CoSimulation);

// A whole life: instantiate, initialize, (take and free one snapshot,) terminate and free.
void BM_InstanceLife(benchmark::State& state) {
  if (!loaded(state)) return;
  const fmi2Type type = static_cast<fmi2Type>(state.range(0));
  const bool snapshot = state.range(1) != 0;
  const long faults = minor_faults();
  for (auto _ : state) {
    fmi2Component c = start(type);
    if (c == nullptr) {
      state.SkipWithError("an instance did not start");
      break;
    }
    if (snapshot) {
      fmi2FMUstate taken = nullptr;
      if (fmi().getFMUstate(c, &taken) != fmi2OK) state.SkipWithError("fmi2GetFMUstate failed");
      fmi().freeFMUstate(c, &taken);
    }
    fmi().terminate(c);
    fmi().freeInstance(c);
  }
  count_faults(state, faults);
}
BENCHMARK(BM_InstanceLife)
    ->ArgNames({"type", "snapshot"})
    ->Args({fmi2ModelExchange, 0})
    ->Args({fmi2CoSimulation, 0})
    ->Args({fmi2ModelExchange, 1});

// Terminate (which resets the data block) and reset, then initialization again: the cycle a
// host runs to repeat a simulation with the same instance.
void BM_TerminateResetInitialize(benchmark::State& state) {
  if (!loaded(state)) return;
  const fmi2Type type = static_cast<fmi2Type>(state.range(0));
  fmi2Component c = start(type);
  if (c == nullptr) {
    state.SkipWithError("the instance did not start");
    return;
  }
  const long faults = minor_faults();
  for (auto _ : state) {
    if (fmi().terminate(c) != fmi2OK || fmi().reset(c) != fmi2OK || !start_instance(fmi(), c, type)) {
      state.SkipWithError("terminate, reset or initialization failed");
      break;
    }
  }
  count_faults(state, faults);
  fmi().freeInstance(c);
}
BENCHMARK(BM_TerminateResetInitialize)->Arg(fmi2ModelExchange)->Arg(fmi2CoSimulation);

// Snapshots of a model-exchange instance: a new one taken and freed, one taken again into
// the same FMUstate (as a co-simulation master rolling back each step does), and a restore.
void BM_Snapshot(benchmark::State& state) {
  if (!loaded(state)) return;
  fmi2Component c = start(fmi2ModelExchange);
  fmi2FMUstate kept = nullptr;
  if (c == nullptr || fmi().getFMUstate(c, &kept) != fmi2OK) {
    state.SkipWithError("the instance did not start");
    return;
  }
  const int kind = static_cast<int>(state.range(0));
  const long faults = minor_faults();
  for (auto _ : state) {
    fmi2Status status = fmi2OK;
    if (kind == 0) {
      fmi2FMUstate fresh = nullptr;
      status = fmi().getFMUstate(c, &fresh);
      fmi().freeFMUstate(c, &fresh);
    } else if (kind == 1) {
      status = fmi().getFMUstate(c, &kept);
    } else {
      status = fmi().setFMUstate(c, kept);
    }
    if (status != fmi2OK) {
      state.SkipWithError("snapshot call failed");
      break;
    }
  }
  count_faults(state, faults);
  fmi().freeFMUstate(c, &kept);
  fmi().freeInstance(c);
}
BENCHMARK(BM_Snapshot)->ArgName("new_again_restore")->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
