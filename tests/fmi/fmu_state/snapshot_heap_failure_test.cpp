// Process-heap failures while an FMU state is taken. The process heap's functions are
// wrapped at link time (tests/CMakeLists.txt) for everything linked statically, the solver
// library included: while armed, the n-th call answers NULL. A take makes the snapshot's
// blocks through the host and clones the integrator's vectors on the process heap; every
// failure must answer fmi2Error and leave nothing behind, and none may crash. Each failure
// runs in a child process of its own, so that a crash shows as the failure of its case.
#include <cstddef>

#include "child_process.h"
#include "integrator_stub_fixture.h"

namespace {

bool heapArmed = false;
size_t heapCalls = 0;   // heap calls seen while armed
size_t heapFailAt = 0;  // 1-based call that answers NULL; 0 none
long liveBlocks = 0;    // blocks of the wrapped calls not yet freed

bool heap_fails() { return heapArmed && ++heapCalls == heapFailAt; }

}  // namespace

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* pointer, size_t size);
void __real_free(void* pointer);

void* __wrap_malloc(size_t size) {
  if (heap_fails()) return nullptr;
  void* p = __real_malloc(size);
  if (p != nullptr) ++liveBlocks;
  return p;
}
void* __wrap_calloc(size_t count, size_t size) {
  if (heap_fails()) return nullptr;
  void* p = __real_calloc(count, size);
  if (p != nullptr) ++liveBlocks;
  return p;
}
void* __wrap_realloc(void* pointer, size_t size) {
  if (heap_fails()) return nullptr;
  void* p = __real_realloc(pointer, size);
  if (pointer == nullptr && p != nullptr) ++liveBlocks;
  return p;
}
void __wrap_free(void* pointer) {
  if (pointer != nullptr) --liveBlocks;
  __real_free(pointer);
}
}

namespace {

class SnapshotHeapFailureTest : public CoSimulationStubTest {
 protected:
  // A stepping instance that has taken one step, the snapshot taken with the n-th heap call
  // failing (none for 0); answers the take's status and the heap calls it made.
  fmi2Status take(size_t failAt, size_t* heapCallsMade) {
    start();
    EXPECT_EQ(fmi2OK, fmi2DoStep(instance_, 0.0, 0.5, fmi2True));
    host.clearLog();
    heapCalls = 0;
    heapFailAt = failAt;
    heapArmed = true;
    const fmi2Status status = fmi2GetFMUstate(instance_, &snapshot_);
    heapArmed = false;
    *heapCallsMade = heapCalls;
    return status;
  }
  void release() {
    if (snapshot_ != nullptr) fmi2FreeFMUstate(instance_, &snapshot_);
    release_instance();
  }

  fmi2FMUstate snapshot_ = nullptr;
};

TEST_F(SnapshotHeapFailureTest, EveryFailureWhileTakingIsAnError) {
  size_t total = 0;
  ASSERT_EQ(fmi2OK, take(0, &total));
  release();
  // The snapshot's blocks through the host, and five vectors of four blocks each.
  ASSERT_GE(total, 20u);

  for (size_t failAt = 1; failAt <= total; ++failAt) {
    SCOPED_TRACE(failAt);
    EXPECT_IN_CHILD([&] {
      const long before = liveBlocks;
      size_t made = 0;
      EXPECT_EQ(fmi2Error, take(failAt, &made));
      EXPECT_GE(made, failAt);
      EXPECT_EQ(1u, host.count("memory allocation failed", fmi2Error));
      EXPECT_EQ(Terminated, instance_->state);
      release();
      EXPECT_TRUE(allocation_tracker().allFreed());
      EXPECT_EQ(before, liveBlocks);
    });
  }
}

}  // namespace
