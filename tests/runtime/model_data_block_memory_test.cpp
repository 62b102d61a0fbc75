// The data block made, copied and reset without writing what already holds the right bytes:
// every result is byte for byte that of writing the whole block, whatever the memory held
// before, and the pages of the large scratch arrays are written only where they hold
// something.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>

#include "data_block_reference.h"
#include "runtime_test_support.h"

namespace {

// Places in the scratch arrays, at their ends and around the boundaries of the chunks in
// which copies compare.
constexpr int kWorkBufferPlaces[] = {0, 511, 512, 513, 50000, kBlockWorkBuffer - 1};
constexpr int kWorkRealsPlaces[] = {0, 4095, 4096, kBlockWorkReals - 1};

// Model state outside the scratch arrays, as model calls leave it.
void write_model_state(ModelDataBlock* b, double seed) {
  b->callMode = 3;
  b->time = seed;
  b->initTime = seed / 2;
  b->homotopyLambda = seed / 8;
  b->initCount = static_cast<int>(seed);
  b->relationValues[3] = -seed;
  b->relationFlags[2] = 1;
  b->crossHistory[1][4] = seed * 3;
  b->sampleCounters[5] = seed + 1;
  b->eventCount = 7;
  b->crossingControl.stepRatio = seed;
  InitStringSlots(b);
  SetStringVariable(b, seed > 2 ? "later" : "earlier", 0);
}

void write_scratch(ModelDataBlock* b, double value) {
  for (int k : kWorkBufferPlaces) b->workBuffer[k] = value + k;
  for (int k : kWorkRealsPlaces) b->workReals[k] = value - k;
}

enum class Held { Zero, ZeroAfterUse, Garbage, OldBlock, StrayByteInTail };

struct InitCase {
  const char* name;
  Held held;
};

// ModelDataInit on memory as an allocator hands it out: zero-filled (fresh, or after use,
// as calloc clears memory it hands out again), or not zero-filled at all.
TEST(DataBlockMemory, NewBlockIsTheWholeDefaultImageWhateverTheMemoryHeld) {
  const InitCase cases[] = {
      {"zero-filled fresh", Held::Zero},
      {"zero-filled after use", Held::ZeroAfterUse},
      {"not zero-filled", Held::Garbage},
      {"an old block, not zero-filled", Held::OldBlock},
      {"zero but one byte at the end", Held::StrayByteInTail},
  };
  const ReferenceBlock image = pristine_image();
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.name);
    ReferenceBlock memory = new_reference_block();
    unsigned char* bytes = reinterpret_cast<unsigned char*>(memory.get());
    switch (c.held) {
      case Held::Zero:
        break;
      case Held::ZeroAfterUse:
        memset(bytes, 0xA5, sizeof(ModelDataBlock));
        memset(bytes, 0, sizeof(ModelDataBlock));
        break;
      case Held::Garbage:
        memset(bytes, 0xA5, sizeof(ModelDataBlock));
        break;
      case Held::OldBlock:
        memcpy(bytes, image.get(), sizeof(ModelDataBlock));
        write_model_state(memory.get(), 4.0);
        write_scratch(memory.get(), 9.0);
        break;
      case Held::StrayByteInTail:
        bytes[sizeof(ModelDataBlock) - 1] = 1;
        break;
    }
    ModelDataInit(memory.get());
    EXPECT_TRUE(same_block(memory.get(), image.get()));
  }
}

// What the library relies on: the FMI standard has the host's allocator zero-fill. Memory
// that holds something outside the scratch arrays is seen not to be zero-filled and is
// written whole; something only inside them is not looked for (that would touch every
// page) and stays, where nothing in the library reads it.
TEST(DataBlockMemory, WhatIsOnlyInsideTheScratchArraysIsNotLookedFor) {
  ReferenceBlock memory = new_reference_block();
  write_scratch(memory.get(), 5.0);
  ModelDataInit(memory.get());
  ReferenceBlock expected = pristine_image();
  write_scratch(expected.get(), 5.0);
  EXPECT_TRUE(same_block(memory.get(), expected.get()));
}

struct CopyCase {
  const char* name;
  bool toNew;          // the target comes fresh from ModelDataInit (a new snapshot)
  double fromScratch;  // 0: the source's scratch arrays hold zeros
  double toScratch;    // what the target's scratch arrays hold before (not for a new target)
};

// Copies in both directions and onto new blocks leave exactly what a whole-block copy
// leaves, and never change the source.
TEST(DataBlockMemory, CopyLeavesWhatAWholeBlockCopyLeaves) {
  const CopyCase cases[] = {
      {"new target, zero scratch", true, 0.0, 0.0},
      {"new target, scratch in use", true, 3.0, 0.0},
      {"zero scratch on both sides", false, 0.0, 0.0},
      {"scratch only in the target", false, 0.0, 6.0},
      {"scratch only in the source", false, 3.0, 0.0},
      {"different scratch on both sides", false, 3.0, 6.0},
      {"the same scratch on both sides", false, 3.0, 3.0},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    HeapBlock from, to;
    write_model_state(from.block, 2.0);
    if (c.fromScratch != 0.0) write_scratch(from.block, c.fromScratch);
    if (!c.toNew) {
      write_model_state(to.block, 5.0);
      if (c.toScratch != 0.0) write_scratch(to.block, c.toScratch);
    }
    double reals[4];
    int owner = 0;
    to->sharedRealsLink = reals;
    to->owner = &owner;
    const ReferenceBlock source = whole_copy_onto(from.block, from.block);
    const ReferenceBlock expected = whole_copy_onto(to.block, from.block);

    (c.toNew ? ModelDataCopyToNew : ModelDataCopy)(to.block, from.block, sizeof(ModelDataBlock));
    EXPECT_TRUE(same_block(to.block, expected.get()));
    EXPECT_TRUE(same_block(from.block, source.get())) << "the source changed";
  }
}

// Reset clears its arrays (the large one only where it holds something), the time marks,
// the external objects and the profiling calls, and leaves every other byte as it was.
TEST(DataBlockMemory, ResetChangesExactlyWhatItClears) {
  HeapBlock block;
  write_model_state(block.block, 3.0);
  write_scratch(block.block, 8.0);
  for (double* a : {block->spareReals, block->initArrays[1], block->spareArrays[0],
                    block->spareArrays5[4], block->crossHistory[3]})
    a[0] = 1.5;
  block->spareInts[0] = 2;
  block->iterationArrays[1][0] = 3;
  block->spareIntArray[0] = 4;
  block->relationActive[kBlockRelations] = 1;
  block->sampleFlags[kBlockSamples + 1] = 1;
  block->eventTimeMarks[1] = 4.0;
  block->profilingCount = 1;
  block->profilingTable[0].calls = 5;
  block->profilingTable[0].total = 0.25;

  ReferenceBlock expected = whole_copy_onto(block.block, block.block);
  ModelDataBlock* e = expected.get();
  memset(e->workReals, 0, sizeof e->workReals);
  memset(e->initArrays, 0, sizeof e->initArrays);
  memset(e->spareArrays, 0, sizeof e->spareArrays);
  memset(e->iterationArrays, 0, sizeof e->iterationArrays);
  memset(e->spareReals, 0, sizeof e->spareReals);
  memset(e->spareInts, 0, sizeof e->spareInts);
  memset(e->spareArrays5, 0, sizeof e->spareArrays5);
  memset(e->relationValues, 0, sizeof e->relationValues);
  memset(e->crossHistory, 0, sizeof e->crossHistory);
  memset(e->sampleCounters, 0, sizeof e->sampleCounters);
  memset(e->sampleFlags, 0, sizeof e->sampleFlags);
  memset(e->relationActive, 0, sizeof e->relationActive);
  memset(e->relationFlags, 0, sizeof e->relationFlags);
  memset(e->spareIntArray, 0, sizeof e->spareIntArray);
  e->eventTimeMarks[0] = e->eventTimeMarks[1] = -1e33;
  e->profilingTable[0].calls = 0;

  ResetModelData(block.block);
  EXPECT_TRUE(same_block(block.block, e));
}

// A block alone in a mapping of its own, placed 16 bytes into its first page as an
// allocator's header places it. The mapping is fresh (zero, nothing resident) and kept to
// small pages, so that its resident size counts exactly the pages written.
class MappedBlock {
 public:
  MappedBlock() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    length_ = (kPlace + sizeof(ModelDataBlock) + page_ - 1) / page_ * page_;
    // Inaccessible pages on both sides keep the mapping from merging with a neighbour.
    void* all = mmap(nullptr, length_ + 2 * page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (all == MAP_FAILED) return;
    start_ = static_cast<unsigned char*>(all) + page_;
    if (mprotect(start_, length_, PROT_READ | PROT_WRITE) != 0) return;
    madvise(start_, length_, MADV_NOHUGEPAGE);
    block = reinterpret_cast<ModelDataBlock*>(start_ + kPlace);
  }
  ~MappedBlock() {
    if (start_ != nullptr) munmap(start_ - page_, length_ + 2 * page_);
  }
  MappedBlock(const MappedBlock&) = delete;
  MappedBlock& operator=(const MappedBlock&) = delete;

  // Pages of the mapping that are resident, from the kernel's account of it.
  long residentPages() const {
    FILE* f = fopen("/proc/self/smaps", "r");
    if (f == nullptr) return -1;
    char line[512];
    bool inside = false;
    long kib = -1;
    while (fgets(line, sizeof line, f) != nullptr) {
      unsigned long from = 0, to = 0;
      if (sscanf(line, "%lx-%lx ", &from, &to) == 2 && strchr(line, ':') != nullptr &&
          line[strspn(line, "0123456789abcdef")] == '-') {
        inside = from == reinterpret_cast<uintptr_t>(start_);
        continue;
      }
      if (inside && sscanf(line, "Rss: %ld kB", &kib) == 1) break;
    }
    fclose(f);
    return kib < 0 ? -1 : kib * 1024 / static_cast<long>(page_);
  }

  // Pages that hold a byte of the block outside the scratch arrays, plus the pages of the
  // given places in them.
  long pagesOutsideScratch(std::initializer_list<const void*> places = {}) const {
    std::set<uintptr_t> pages;
    const uintptr_t base = reinterpret_cast<uintptr_t>(block);
    auto add = [&](size_t from, size_t to) {
      for (uintptr_t p = (base + from) / page_; p <= (base + to - 1) / page_; ++p) pages.insert(p);
    };
    const size_t buffer = offsetof(ModelDataBlock, workBuffer);
    const size_t reals = offsetof(ModelDataBlock, workReals);
    add(0, buffer);
    add(buffer + sizeof block->workBuffer, reals);
    add(reals + sizeof block->workReals, sizeof(ModelDataBlock));
    for (const void* place : places) pages.insert(reinterpret_cast<uintptr_t>(place) / page_);
    return static_cast<long>(pages.size());
  }

  ModelDataBlock* block = nullptr;

 private:
  static constexpr size_t kPlace = 16;
  size_t page_ = 4096;
  size_t length_ = 0;
  unsigned char* start_ = nullptr;
};

// Making, copying (onto a new block, again, back) and resetting blocks whose scratch arrays
// hold zeros writes none of the arrays' pages; a value in them costs its own page only.
TEST(DataBlockMemory, PagesOfZeroScratchArraysAreNeverWritten) {
  MappedBlock instance, snapshot;
  ASSERT_NE(nullptr, instance.block);
  ASSERT_NE(nullptr, snapshot.block);
  ASSERT_EQ(0, instance.residentPages());
  const long small = instance.pagesOutsideScratch();
  ASSERT_LT(small, 8) << "the block's small parts fill only a few pages";

  ModelDataInit(instance.block);
  write_model_state(instance.block, 2.0);
  EXPECT_LE(instance.residentPages(), small);

  ModelDataInit(snapshot.block);
  ModelDataCopyToNew(snapshot.block, instance.block, sizeof(ModelDataBlock));
  EXPECT_LE(snapshot.residentPages(), small);

  write_model_state(instance.block, 5.0);
  ModelDataCopy(snapshot.block, instance.block, sizeof(ModelDataBlock));
  EXPECT_LE(snapshot.residentPages(), small);
  write_model_state(instance.block, 7.0);
  ModelDataCopy(instance.block, snapshot.block, sizeof(ModelDataBlock));
  EXPECT_LE(instance.residentPages(), small);
  ResetModelData(instance.block);
  EXPECT_LE(instance.residentPages(), small);

  double* used = &instance.block->workBuffer[kBlockWorkBuffer / 2];
  *used = 1.0;
  ModelDataCopy(snapshot.block, instance.block, sizeof(ModelDataBlock));
  EXPECT_LE(snapshot.residentPages(),
            snapshot.pagesOutsideScratch({&snapshot.block->workBuffer[kBlockWorkBuffer / 2]}));
  EXPECT_EQ(1.0, snapshot.block->workBuffer[kBlockWorkBuffer / 2]);
  EXPECT_TRUE(holds_copy_of(snapshot.block, instance.block));
}

}  // namespace
