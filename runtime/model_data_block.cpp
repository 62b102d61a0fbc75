// The model data block: default image, per-instance copies, reset and accessors.
#include "model_data_block.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "buffer_pools.h"
#include "delay_buffers.h"
#include "runtime_globals.h"
#include "runtime_messages.h"
#include "shared_slots.h"
#include "thread_state.h"

namespace {

// The default image's fields that are not zero.
void WriteImageFields(ModelDataBlock* block) noexcept {
  block->crossLastEventTime = 1e30;
  block->reservedReals[0] = 1.0;
  block->reservedReals[1] = 1.0;
  block->reservedReals[2] = -1e30;
  block->homotopyLambda = 1.0;
  block->homotopyStep = 0.1;
  ClearEventTimeMarks(block);
  block->workBufferCapacity = kBlockWorkBuffer;
  block->crossingControl = kCrossingControlStart;
}

// Writes the pristine default image into block, every byte of it. New blocks always come
// from here or from WriteImageFields, never from the static block, which model calls
// without a block keep changing.
void FillDefaultImage(ModelDataBlock* block) noexcept {
  memset(static_cast<void*>(block), 0, sizeof(ModelDataBlock));
  WriteImageFields(block);
}

// Static storage starts zero: only the fields that are not zero are written, so that the
// pages of the large arrays stay untouched in every loaded copy of the library.
ModelDataBlock g_staticBlock;
const bool g_staticBlockReady =
    (WriteImageFields(&g_staticBlock), g_staticBlock.threadCache.thread = kSharedCacheThread,
     true);

// A process-wide model-sized array cleared by every reset (unused by this model). Every
// instance's reset clears it; only one that finds something in it writes, so instances that
// never use it share nothing.
double g_processReals[kBlockItems];

void ClearProcessReals() noexcept {
  for (double& v : g_processReals)
    if (v != 0.0) v = 0.0;
}

// The two large arrays of the block (880,000 of its 882,920 bytes), which this model and the
// runtime leave zero. Their pages are never written while they stay zero: instantiation,
// reset and snapshots touch only the parts of them that hold something, and a page that is
// only read stays shared with the system's zero page instead of becoming resident.
struct ByteRange {
  size_t offset;
  size_t length;
};
constexpr ByteRange kScratchArrays[] = {
    {offsetof(ModelDataBlock, workBuffer), sizeof(ModelDataBlock::workBuffer)},
    {offsetof(ModelDataBlock, workReals), sizeof(ModelDataBlock::workReals)},
};

constexpr size_t kChunk = 4096;
alignas(64) const unsigned char kZeroChunk[kChunk] = {};

// Calls piece(offset, length, scratch) for the consecutive pieces of the first size bytes
// of a block, split at the bounds of the scratch arrays.
template <typename Piece>
void ForEachPiece(size_t size, Piece piece) noexcept {
  size_t at = 0;
  for (const ByteRange& r : kScratchArrays) {
    const size_t end = r.offset + r.length < size ? r.offset + r.length : size;
    if (r.offset >= size) break;
    if (r.offset > at) piece(at, r.offset - at, false);
    piece(r.offset, end - r.offset, true);
    at = end;
  }
  if (at < size) piece(at, size - at, false);
}

// Length of the chunk at p, at most n: chunks end at multiples of kChunk in the address
// space, so that the chunks written fall on as few pages as the data they hold.
size_t ChunkAt(const unsigned char* p, size_t n) noexcept {
  const size_t toBoundary = kChunk - reinterpret_cast<uintptr_t>(p) % kChunk;
  return n < toBoundary ? n : toBoundary;
}

bool IsZero(const unsigned char* p, size_t n) noexcept {
  for (size_t at = 0, len = 0; at < n; at += len) {
    len = ChunkAt(p + at, n - at);
    if (memcmp(p + at, kZeroChunk, len) != 0) return false;
  }
  return true;
}

// Chunk by chunk: copies the chunks of from that differ from to (everywhere), or that are
// not zero (when to is known to be zero there). Equal chunks are never written.
void CopyChunks(unsigned char* to, const unsigned char* from, size_t n, bool toIsZero) noexcept {
  for (size_t at = 0, len = 0; at < n; at += len) {
    len = ChunkAt(to + at, n - at);
    const unsigned char* known = toIsZero ? kZeroChunk : to + at;
    if (memcmp(from + at, known, len) != 0) memcpy(to + at, from + at, len);
  }
}

void ClearChunks(unsigned char* p, size_t n) noexcept {
  for (size_t at = 0, len = 0; at < n; at += len) {
    len = ChunkAt(p + at, n - at);
    if (memcmp(p + at, kZeroChunk, len) != 0) memset(p + at, 0, len);
  }
}

// The block's bytes outside the scratch arrays are all zero: the memory came zero-filled.
bool ZeroOutsideScratch(const ModelDataBlock* block) noexcept {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(block);
  bool zero = true;
  ForEachPiece(sizeof(ModelDataBlock), [&](size_t at, size_t n, bool scratch) {
    if (!scratch && zero) zero = IsZero(bytes + at, n);
  });
  return zero;
}

// Copies the model's state of from into to, as a whole-block copy would leave it, keeping
// what ties to to its own instance. toIsNew: to comes fresh from ModelDataInit, its scratch
// arrays still zero.
void CopyBlock(ModelDataBlock* to, const ModelDataBlock* from, size_t size, bool toIsNew) noexcept {
  if (!to || !from || to == from) return;
  if (size > sizeof(ModelDataBlock)) size = sizeof(ModelDataBlock);
  double* const reals = to->sharedRealsLink;
  int* const ints = to->sharedIntsLink;
  void* const owner = to->owner;
  const ThreadRecordCache cache = to->threadCache;
  DelayTables* const delays = to->delayTables;
  unsigned char* const target = reinterpret_cast<unsigned char*>(to);
  const unsigned char* const source = reinterpret_cast<const unsigned char*>(from);
  ForEachPiece(size, [&](size_t at, size_t n, bool scratch) {
    CopyChunks(target + at, source + at, n, scratch && toIsNew);
  });
  to->sharedRealsLink = reals;
  to->sharedIntsLink = ints;
  to->owner = owner;
  to->threadCache = cache;
  to->delayTables = delays;
  InitStringSlots(to);
}

template <class T, size_t N>
void Clear(T (&array)[N]) noexcept {
  memset(static_cast<void*>(array), 0, sizeof array);
}

// The one chain behind BlockSharedReals and BlockSharedInts.
template <class T>
T* SharedArrayOf(ModelDataBlock* block, T* ModelDataBlock::*link, T* (*registered)()) noexcept {
  if (block != nullptr && block->*link != nullptr) return block->*link;
  if (T* running = RuntimeCurrentBlock()->*link) return running;
  return registered();
}

}  // namespace

extern "C" {

ModelDataBlock* StaticModelDataBlock(void) noexcept {
  (void)g_staticBlockReady;
  return &g_staticBlock;
}

void ModelDataInit(ModelDataBlock* block) noexcept {
  if (!block) return;
  // Made from inside a model call (a host callback creating an instance or a snapshot), the
  // running call keeps its block and external state.
  ThreadState* ts = GetThreadState();
  if (ts && !ts->jumpPoint) {
    ts->externalState = 0;
    ts->currentBlock = nullptr;
  }
  // The host's allocator returns zero-filled memory, as the FMI standard requires: then only
  // the fields that are not zero need writing. Memory that is not zero outside the scratch
  // arrays did not come zero-filled and gets the whole image.
  if (ZeroOutsideScratch(block))
    WriteImageFields(block);
  else
    FillDefaultImage(block);
}

void ModelDataRelease(ModelDataBlock* block) noexcept {
  if (!block || block == &g_staticBlock || !block->delayTables) return;
  FreeDelayTables(block->delayTables);
  free(block->delayTables);
  block->delayTables = nullptr;
}

void ModelDataCopy(ModelDataBlock* to, const ModelDataBlock* from, size_t size) noexcept {
  CopyBlock(to, from, size, false);
}

void ModelDataCopyToNew(ModelDataBlock* to, const ModelDataBlock* from, size_t size) noexcept {
  CopyBlock(to, from, size, true);
}

size_t ModelDataSize(void) noexcept { return sizeof(ModelDataBlock); }

void ResetModelData(ModelDataBlock* block) noexcept {
  block = BlockOrStatic(block);
  ClearProcessReals();
  ClearChunks(reinterpret_cast<unsigned char*>(block->workReals), sizeof block->workReals);
  Clear(block->initArrays);
  Clear(block->spareArrays);
  Clear(block->iterationArrays);
  Clear(block->spareReals);
  Clear(block->spareInts);
  Clear(block->spareArrays5);
  Clear(block->relationValues);
  Clear(block->crossHistory);
  Clear(block->sampleCounters);
  Clear(block->sampleFlags);
  Clear(block->relationActive);
  Clear(block->relationFlags);
  Clear(block->spareIntArray);
  ClearEventTimeMarks(block);
  for (int k = kBlockExternalObjects - 1; k >= 0; --k) {
    ExternalObjectSlot& slot = block->externalObjects[k];
    void* object = slot.object;
    slot.object = nullptr;
    if (object && slot.destructor) slot.destructor(object);
    slot.destructor = nullptr;
  }
  int profiled = block->profilingCount < kBlockItems ? block->profilingCount : kBlockItems;
  for (int k = 0; k < profiled; ++k) block->profilingTable[k].calls = 0;
  FreeDelayTables(BlockDelayTables(block, 0));
}

void ResetStaticModelData(void) noexcept { ResetModelData(&g_staticBlock); }

int GetCallMode(ModelDataBlock* block) noexcept { return BlockOrStatic(block)->callMode; }
void SetCallMode(ModelDataBlock* block, int mode) noexcept {
  BlockOrStatic(block)->callMode = mode;
}
void SetInlineMode(ModelDataBlock* block, int on) noexcept {
  BlockOrStatic(block)->inlineIntegration = on;
}
int GetEventFlag(ModelDataBlock* block) noexcept { return BlockOrStatic(block)->eventHandled; }

ProfilingEntry* GetProfilingTable(ModelDataBlock* block, int* count) noexcept {
  block = BlockOrStatic(block);
  if (count) *count = block->profilingCount;
  return block->profilingTable;
}

void StoreLinearizationRequest(ModelDataBlock* block, double* A, double* B, double* C,
                               double* D, int nx, int nu, int ny, int64_t v1, int64_t v2,
                               int64_t v3, int option, int* result) noexcept {
  LinearizationRequest& r = BlockOrStatic(block)->linearizationRequest;
  r.A = A;
  r.B = B;
  r.C = C;
  r.D = D;
  r.nx = nx;
  r.nu = nu;
  r.ny = ny;
  r.values[0] = v1;
  r.values[1] = v2;
  r.values[2] = v3;
  r.option = option;
  r.hasResult = result != nullptr;
  if (result) *result = 0;
}

void SetLinearizationRequest(ModelDataBlock* block, double* A, double* B, double* C, double* D,
                             int nx, int nu, int ny, int64_t v1, int64_t v2, int64_t v3,
                             int option) noexcept {
  StoreLinearizationRequest(block, A, B, C, D, nx, nu, ny, v1, v2, v3, option, nullptr);
}

double* BlockSharedReals(ModelDataBlock* block) noexcept {
  return SharedArrayOf(block, &ModelDataBlock::sharedRealsLink, RegisteredSharedReals);
}

int* BlockSharedInts(ModelDataBlock* block) noexcept {
  return SharedArrayOf(block, &ModelDataBlock::sharedIntsLink, RegisteredSharedInts);
}

ModelDataBlock* RuntimeCurrentBlock(void) noexcept {
  ThreadState* ts = GetThreadState();
  return ts && ts->currentBlock ? ts->currentBlock : &g_staticBlock;
}

void* RuntimeCurrentOwner(void) noexcept {
  ThreadState* ts = GetThreadState();
  return ts && ts->currentBlock ? ts->currentBlock->owner : nullptr;
}

double RuntimeCurrentTime(void) noexcept { return RuntimeCurrentBlock()->time; }
int* RuntimeErrorFlag(void) noexcept { return &RuntimeCurrentBlock()->errorFlag; }
double RuntimeInitialTime(void) noexcept { return RuntimeCurrentBlock()->initTime; }
int RuntimeEventInCall(void) noexcept { return RuntimeCurrentBlock()->eventInCall; }
ExternalObjectSlot* RuntimeExternalObjects(void) noexcept {
  return RuntimeCurrentBlock()->externalObjects;
}

void ResetSharedArrays(double* sharedReals, int* sharedInts) noexcept {
  if (sharedReals) {
    sharedReals[SharedInlineStepSize] = 0.0;
    sharedReals[SharedDerivativeScale] = 1.0;
    sharedReals[SharedEventTimeScale] = 0.0;
  }
  if (sharedInts) sharedInts[SharedInlineIntegration] = 0;
}

// Every slot points into its own block's buffer; a block copied from another block gets
// its slots re-pointed, so no two blocks share string storage.
void InitStringSlots(ModelDataBlock* block) noexcept {
  block = BlockOrStatic(block);
  for (int k = 0; k < kBlockStringSlots; ++k)
    if (block->stringSlots[k] != block->stringBuffers[k])
      block->stringSlots[k] = block->stringBuffers[k];
}

void SetStringVariable(ModelDataBlock* block, const char* text, int index) noexcept {
  block = BlockOrStatic(block);
  InitStringSlots(block);
  if (index < 0 || index >= kBlockStringSlots) {
    RuntimeMessage("Internal error in String handling.");
    return;
  }
  text = text ? text : "";
  char* slot = block->stringSlots[index];
  size_t n = strnlen(text, kBlockStringLength - 1);
  memmove(slot, text, n);
  slot[n] = '\0';
  if (text[n] != '\0') {
    RuntimeMessage("Truncated string variable to");
    RuntimeMessage(slot);
  }
}

void SetStringArray(ModelDataBlock* block, StringArray a, int start) noexcept {
  int n = StringNrElements(a);
  if (start < 0 || n < 0 || static_cast<int64_t>(start) + n > kBlockStringSlots) {
    RuntimeMessage("Internal error in String array handling.");
    return;
  }
  for (int j = 0; j < n; ++j) SetStringVariable(block, a.data[j], start + j);
}

const char* GetStringVariable(ModelDataBlock* block, int index) noexcept {
  block = BlockOrStatic(block);
  InitStringSlots(block);
  if (index < 0 || index >= kBlockStringSlots) return "";
  return block->stringSlots[index];
}

}  // extern "C"
