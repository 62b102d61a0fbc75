// The data block of Oscillator1 instances, every byte of it, through the loaded library: a
// new instance's block is the pristine default image, a snapshot's block holds what a
// whole-block copy of the instance's would hold, and a restore brings the instance's block
// back to exactly what it was when the snapshot was taken. Also with a host allocator that
// hands out memory it had handed out before, cleared as calloc clears it or not at all.
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "data_block_reference.h"
#include "fmu_fixture.h"

namespace {

ModelDataBlock* block_of(fmi2FMUstate state) {
  return static_cast<ModelInstance*>(state)->dataBlock;
}

// The pristine image as the instance's block holds it right after instantiation: tied to
// the instance's shared arrays and to the instance.
::testing::AssertionResult is_new_block_of(const ModelInstance* instance) {
  ReferenceBlock expected = pristine_image();
  expected->sharedRealsLink = instance->sharedReals;
  expected->sharedIntsLink = instance->sharedInts;
  expected->owner = const_cast<ModelInstance*>(instance);
  return same_block(instance->dataBlock, expected.get());
}

class DataBlockBytesTest : public FmuTest {
 protected:
  void set(fmi2ValueReference vr, double value) {
    ASSERT_EQ(fmi2OK, fmi.setReal(component, &vr, 1, &value));
  }

  // Moves the instance on from wherever it is, so that its block changes.
  void advance(double t) {
    if (component->state == Instantiated) {
      set(kC1, 1.0 + t);
    } else if (component->fmuType == fmi2CoSimulation) {
      ASSERT_EQ(fmi2OK, fmi.doStep(component, component->time, 0.01, fmi2True));
    } else {
      const double x[2] = {t, -t};
      double der[2];
      ASSERT_EQ(fmi2OK, fmi.setTime(component, t));
      ASSERT_EQ(fmi2OK, fmi.setContinuousStates(component, x, 2));
      ASSERT_EQ(fmi2OK, fmi.getDerivatives(component, der, 2));
    }
  }

  // Runs fk := 0.5 and c1 := 2.5 through an event, then a few cycles.
  void input_and_parameter_event() {
    set(kFk, 0.5);
    ASSERT_EQ(fmi2OK, fmi.enterEventMode(component));
    set(kC1, 2.5);
    ASSERT_NO_FATAL_FAILURE(enter_continuous_time());
    for (double t : {0.1, 0.2}) ASSERT_NO_FATAL_FAILURE(advance(t));
  }

  void tear_down_state() {
    if (state != nullptr) fmi.freeFMUstate(component, &state);
  }
  void TearDown() override {
    tear_down_state();
    FmuTest::TearDown();
  }

  fmi2FMUstate state = nullptr;
};

enum class Stage { Instantiated, Running, AfterEvent, TerminatedAndReset };

struct RoundTrip {
  const char* name;
  fmi2Type type;
  Stage stage;
};

// Take a new snapshot, move on, take it again into the same FMUstate, move on, restore: the
// snapshot's block and the restored instance's block match whole-block copies every time.
TEST_F(DataBlockBytesTest, SnapshotsAndRestoresCopyTheBlockExactly) {
  const RoundTrip trips[] = {
      {"model exchange, instantiated", fmi2ModelExchange, Stage::Instantiated},
      {"model exchange, continuous time", fmi2ModelExchange, Stage::Running},
      {"model exchange, after an input and a parameter event", fmi2ModelExchange,
       Stage::AfterEvent},
      {"co-simulation, stepping", fmi2CoSimulation, Stage::Running},
      {"co-simulation, terminated and reset", fmi2CoSimulation, Stage::TerminatedAndReset},
  };
  for (const RoundTrip& trip : trips) {
    SCOPED_TRACE(trip.name);
    component = instantiate("bytes", trip.type, fmi2False);
    ASSERT_NE(nullptr, component);
    EXPECT_TRUE(is_new_block_of(component));
    if (trip.stage != Stage::Instantiated) {
      ASSERT_TRUE(start_instance(fmi, component, trip.type));
      ASSERT_NO_FATAL_FAILURE(advance(0.05));
    }
    if (trip.stage == Stage::AfterEvent) {
      ASSERT_NO_FATAL_FAILURE(input_and_parameter_event());
    }
    if (trip.stage == Stage::TerminatedAndReset) {
      ASSERT_EQ(fmi2OK, fmi.terminate(component));
      ASSERT_EQ(fmi2OK, fmi.reset(component));
    }
    ModelDataBlock* const block = component->dataBlock;

    ASSERT_EQ(fmi2OK, fmi.getFMUstate(component, &state));
    EXPECT_TRUE(holds_copy_of(block_of(state), block)) << "new snapshot";
    ASSERT_NO_FATAL_FAILURE(advance(0.3));
    const ReferenceBlock taken = whole_copy_onto(block, block);
    ASSERT_EQ(fmi2OK, fmi.getFMUstate(component, &state));
    EXPECT_TRUE(holds_copy_of(block_of(state), block)) << "snapshot taken again";

    ASSERT_NO_FATAL_FAILURE(advance(0.6));
    ASSERT_EQ(fmi2OK, fmi.setFMUstate(component, state));
    EXPECT_TRUE(holds_copy_of(block, block_of(state))) << "restored";
    EXPECT_TRUE(holds_copy_of(block, taken.get())) << "restored";

    tear_down_state();
    release_component();
  }
}

// A host allocator that keeps what is freed and hands it out again for a request of the
// same size: cleared (as calloc clears reused memory) or as it was left.
struct RecyclingAllocator {
  static inline bool clears = true;
  static inline std::multimap<size_t, void*> kept;

  static void* allocate(size_t count, size_t size) {
    const size_t bytes = (count != 0 ? count : 1) * (size != 0 ? size : 1);
    void* memory = nullptr;
    if (auto found = kept.find(bytes); found != kept.end()) {
      memory = found->second;
      kept.erase(found);
    } else {
      memory = malloc(bytes);
      if (memory == nullptr) return nullptr;
      if (!clears) memset(memory, 0xA5, bytes);
    }
    if (clears) memset(memory, 0, bytes);
    sizes()[memory] = bytes;
    return memory;
  }
  static void release(void* memory) {
    if (memory == nullptr) return;
    kept.emplace(sizes()[memory], memory);
    sizes().erase(memory);
  }
  static void clear() {
    for (auto& entry : kept) free(entry.second);
    kept.clear();
  }
  static std::map<void*, size_t>& sizes() {
    static std::map<void*, size_t> live;
    return live;
  }
};

// Outputs of a co-simulation run of a few steps from instance creation.
std::vector<double> run_outputs(const FmuFunctions& fmi, fmi2Component c) {
  std::vector<double> values;
  if (!start_instance(fmi, c, fmi2CoSimulation)) return values;
  const fmi2ValueReference outputs[2] = {kY1, kY2};
  for (int k = 0; k < 5; ++k) {
    double y[2] = {0.0, 0.0};
    if (fmi.doStep(c, 0.01 * k, 0.01, fmi2True) != fmi2OK ||
        fmi.getReal(c, outputs, 2, y) != fmi2OK)
      return {};
    values.insert(values.end(), y, y + 2);
  }
  return values;
}

// Instances and snapshots made in memory that an earlier instance and its snapshot used
// start from the pristine image all the same, whether the allocator clears it (as the
// standard requires) or not, and compute the same numbers as a fresh instance.
TEST_F(DataBlockBytesTest, MemoryUsedBeforeMakesTheSameBlocks) {
  const std::vector<double> fresh = run_outputs(fmi, component = instantiate("fresh", 1, fmi2False));
  release_component();
  ASSERT_EQ(10u, fresh.size());
  for (bool clears : {true, false}) {
    SCOPED_TRACE(clears ? "memory cleared" : "memory not cleared");
    RecyclingAllocator::clears = clears;
    const fmi2CallbackFunctions callbacks = {host.callbacks()->logger, RecyclingAllocator::allocate,
                                             RecyclingAllocator::release, nullptr,
                                             host.callbacks()->componentEnvironment};

    component = instantiate("first", fmi2CoSimulation, fmi2False, kGuid, &callbacks);
    ASSERT_NE(nullptr, component);
    ASSERT_EQ(10u, run_outputs(fmi, component).size());
    ASSERT_EQ(fmi2OK, fmi.getFMUstate(component, &state));
    tear_down_state();
    release_component();

    component = instantiate("again", fmi2CoSimulation, fmi2False, kGuid, &callbacks);
    ASSERT_NE(nullptr, component);
    EXPECT_TRUE(is_new_block_of(component));
    EXPECT_EQ(fresh, run_outputs(fmi, component));
    ASSERT_EQ(fmi2OK, fmi.getFMUstate(component, &state));
    EXPECT_TRUE(holds_copy_of(block_of(state), component->dataBlock));
    tear_down_state();
    release_component();
    RecyclingAllocator::clear();
  }
}

}  // namespace
