// Bump pools for arrays and temporary strings, released wholesale by marks.
#include "buffer_pools.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "array_allocation.h"
#include "process_fork.h"
#include "runtime_messages.h"
#include "thread_state.h"

namespace {

// Shown when a pool is full; each text serves both the marked and the non-marked allocator of its
// kind.
constexpr const char* kRealsMessage =
    "Out of memory for reals\nIt could due to too large matrices, infinite recursion, or "
    "uninitialized variables.\nYou can change the memory size by setting the variable "
    "Advanced.RealBufferSize.";
constexpr const char* kIntegersMessage =
    "Out of memory for integers\nIt could due to too large matrices, infinite recursion, or "
    "uninitialized variables.\nYou can increase the size of 'Integerbuffer' in "
    "tolvane/source/matrixop.";
constexpr const char* kSizesMessage =
    "Out of memory for array dimensions\nIt could due to too many matrices, infinite "
    "recursion, or uninitialized variables.\nYou can increase the size of 'Sizebuffer' in "
    "tolvane/source/matrixop.";
constexpr const char* kStringsMessage =
    "Out of memory for strings\nIt could due to too large matrices, infinite recursion, or "
    "uninitialized variables.\nYou can increase the size of 'Stringbuffer' in "
    "tolvane/source/matrixop.";

// Storage of the non-marked pools, one set for the whole process; the moving tops are
// currentMarkNon.place and startstringmarkNon.
double g_realNon[kRealPoolNon];
int32_t g_integerNon[kIntegerPoolNon];
int32_t g_sizeNon[kSizePoolNon];
char* g_stringNon[kStringPointerPoolNon];
char g_charNon[kCharPoolNon];

// Takes n elements from [top, end): the room is tested before the top moves, so a refused
// request leaves the pool as it was. At most end - top - 1 elements fit.
template <class T>
T* Bump(T*& top, T* end, int n, const char* condText, const char* message) noexcept {
  // A negative n is refused first, since it would pass the room test and move the top back.
  // Example: with end - top = 10, n = 9 fits and leaves one element, while n = 10 is refused.
  if (n < 0) RuntimeAssert(0, "n>=0", "Negative size requested from the array pools.");
  if (end - top <= n) RuntimeAssert(0, condText, message);
  T* result = top;
  top += n;
  return result;
}

// Takes n elements from [top, end) of a shared pool under the lock, as Bump does; NULL when
// they do not fit, for the caller to report once the lock is released. The non-marked pools
// are shared by every thread; the lock is held only while a top moves.
template <class T>
T* TakeShared(T*& top, T* end, size_t n) noexcept {
  LockProcess(kNonMarkedPoolsLock);
  T* result = nullptr;
  // top never passes end, so end - top is not negative and converts to size_t unchanged; as in
  // Bump, more than n must be left.
  if (static_cast<size_t>(end - top) > n) {
    result = top;
    top += n;
  }
  UnlockProcess(kNonMarkedPoolsLock);
  return result;
}

template <class T>
T* BumpShared(T*& top, T* end, int n, const char* condText, const char* message) noexcept {
  // Checked before the conversion to size_t, so a negative n is reported as such rather than as a
  // full pool.
  if (n < 0) RuntimeAssert(0, "n>=0", "Negative size requested from the array pools.");
  T* result = TakeShared(top, end, static_cast<size_t>(n));
  if (!result) RuntimeAssert(0, condText, message);
  return result;
}

// The calling thread's record with its pools allocated, or an error.
ThreadState* PoolThread() noexcept {
  ThreadState* ts = GetThreadState();
  // EndRealbuffer is set only after all five blocks were had and is cleared by FreeBuffers, so it
  // stands for the whole set of pools.
  if (ts && ts->EndRealbuffer) return ts;
  // AllocateBuffers also returns 0 for a thread without a record; that case is reported with the
  // same text.
  if (!AllocateBuffers()) RuntimeError("Out of memory for the array and string pools.");
  return GetThreadState();
}

template <class Array>
int NrElements(const Array& a) noexcept {
  if (a.ndims <= 0) return 1;
  // Example: sizes 65536 and 65536 multiply to 2^32, which wraps to 0; a negative size wraps the
  // same way.
  uint32_t product = 1;  // 32-bit wrap-around arithmetic
  for (int k = 0; k < a.ndims; ++k) product *= static_cast<uint32_t>(a.dims[k]);
  return static_cast<int32_t>(product);
}

template <class Array>
int MatchingSizes(const Array& a, const Array& b) noexcept {
  // ndims is compared before anything else, so ndims 0 and -1 do not match although both are
  // scalars; two scalars with equal ndims match whatever their dims.
  if (a.ndims != b.ndims) return 0;
  if (a.ndims <= 0) return 1;
  for (int k = 0; k < a.ndims; ++k)
    if (a.dims[k] != b.dims[k]) return 0;
  return 1;
}

void SetShape(void* record, int32_t ndims, int32_t* dims) noexcept {
  static_assert(offsetof(RealArray, dims) == offsetof(IntegerArray, dims) &&
                    offsetof(RealArray, dims) == offsetof(StringArray, dims),
                "array records share their first two fields");
  // Writing by offset sets the two shared fields without naming a record type, so one body serves
  // all three records.
  char* base = static_cast<char*>(record);
  memcpy(base + offsetof(RealArray, ndims), &ndims, sizeof ndims);
  memcpy(base + offsetof(RealArray, dims), &dims, sizeof dims);
}

int32_t* DimsFromList(int ndims, va_list list, int32_t* (*alloc)(int)) noexcept {
  int32_t* dims = alloc(ndims < 0 ? 0 : ndims);
  for (int k = 0; k < ndims; ++k) dims[k] = va_arg(list, int);
  return dims;
}

template <class Array, class Element>
Array FromList(int ndims, va_list list, int32_t* (*allocSizes)(int),
               Element* (*allocData)(int)) noexcept {
  Array a;
  a.ndims = ndims;
  a.dims = DimsFromList(ndims, list, allocSizes);
  // The sizes are taken and filled before the elements, since the element count is computed from
  // them; both come from the pair of pools the caller passed.
  a.data = allocData(ndims <= 0 ? 1 : array_family::CheckedElementCount(ndims, a.dims));
  return a;
}

}  // namespace

extern "C" {

BufferMark currentMarkNon = {{g_realNon, g_integerNon, g_sizeNon, g_stringNon},
                             {g_realNon, g_integerNon, g_sizeNon, g_stringNon}};
char* startstringmarkNon = g_charNon;
double* const EndRealbufferNon = g_realNon + kRealPoolNon;
int32_t* const EndIntegerbufferNon = g_integerNon + kIntegerPoolNon;
int32_t* const EndSizebufferNon = g_sizeNon + kSizePoolNon;
char** const EndStringbufferNon = g_stringNon + kStringPointerPoolNon;
char* const EndstringbufferNon = g_charNon + kCharPoolNon;

int AllocateBuffers(void) noexcept {
  // Nothing is allocated for a thread without a record. All five blocks are had before any field
  // is set; on any failure each is freed (free of NULL does nothing) and the record is left
  // without pools.
  ThreadState* ts = GetThreadState();
  if (!ts) return 0;
  if (ts->EndRealbuffer) return 1;
  double* reals = static_cast<double*>(calloc(kRealPool, sizeof(double)));
  int32_t* integers = static_cast<int32_t*>(calloc(kIntegerPool, sizeof(int32_t)));
  int32_t* sizes = static_cast<int32_t*>(calloc(kSizePool, sizeof(int32_t)));
  char** strings = static_cast<char**>(calloc(kStringPointerPool, sizeof(char*)));
  char* chars = static_cast<char*>(calloc(kSimpleStringPool, 1));
  if (!reals || !integers || !sizes || !strings || !chars) {
    free(reals);
    free(integers);
    free(sizes);
    free(strings);
    free(chars);
    return 0;
  }
  BufferPlace bases = {reals, integers, sizes, strings};
  // startMark keeps the bases for FreeBuffers; currentMark starts as its copy, with both its
  // places at the bases.
  ts->startMark.place = ts->startMark.lastMarkPlace = bases;
  ts->currentMark = ts->startMark;
  ts->Startsimplestring = ts->stringmark = chars;
  ts->Endsimplestring = chars + kSimpleStringPool;
  ts->EndRealbuffer = reals + kRealPool;
  ts->EndIntegerbuffer = integers + kIntegerPool;
  ts->EndSizebuffer = sizes + kSizePool;
  ts->EndStringbuffer = strings + kStringPointerPool;
  return 1;
}

void FreeBuffers(ThreadState* ts) noexcept {
  // Frees through startMark, since currentMark has moved. The fields are nulled afterwards, so a
  // second call does nothing and AllocateBuffers can give the record new pools.
  if (!ts || !ts->EndRealbuffer) return;
  free(ts->startMark.place.Realbuffer);
  free(ts->startMark.place.Integerbuffer);
  free(ts->startMark.place.Sizebuffer);
  free(ts->startMark.place.Stringbuffer);
  free(ts->Startsimplestring);
  ts->startMark = BufferMark{};
  ts->currentMark = BufferMark{};
  ts->stringmark = ts->Startsimplestring = ts->Endsimplestring = nullptr;
  ts->EndRealbuffer = nullptr;
  ts->EndIntegerbuffer = nullptr;
  ts->EndSizebuffer = nullptr;
  ts->EndStringbuffer = nullptr;
}

void FreeThreadBuffers(void) noexcept { FreeBuffers(GetThreadState()); }

BufferMark PushMark(void) noexcept {
  ThreadState* ts = PoolThread();
  // The returned mark is the state before the push, for PopMark; the new lastMarkPlace is the
  // current top, for ReleaseToMark. Example: tops at R and last mark L, push returns {R, L}; after
  // taking up to R + 5, ReleaseToMark sets the top back to R.
  BufferMark mark = ts->currentMark;
  ts->currentMark.lastMarkPlace = ts->currentMark.place;
  return mark;
}

// Both places are restored at once, so the tops and the latest mark return to how they were before
// the matching PushMark.
void PopMark(BufferMark mark) noexcept { PoolThread()->currentMark = mark; }

void PushMarkPlace(BufferPlace* out) noexcept {
  BufferMark mark = PushMark();
  if (out) *out = mark.place;
}

void ReleaseToMark(void) noexcept {
  ThreadState* ts = PoolThread();
  // The latest mark stays in place, so the same release can be repeated.
  ts->currentMark.place = ts->currentMark.lastMarkPlace;
}

void ResetMarks(void) noexcept {
  // Uses GetThreadState rather than PoolThread, so a thread without a record is left alone and no
  // pools are allocated here.
  if (ThreadState* ts = GetThreadState()) ResetMarksOf(ts);
}

char* SimpleStringMark(void) noexcept { return PoolThread()->stringmark; }

void RestoreSimpleStringMark(char* mark) noexcept {
  if (mark) PoolThread()->stringmark = mark;
}

const char* RestoreSimpleStringMarkKeep(const char* str, char* mark) noexcept {
  // Moves str down to mark and keeps it there, releasing the rest since mark. Example: mark at M,
  // stringmark at M + 50, str at M + 40 holding 6 characters: the 7 bytes with the terminator move
  // to M and stringmark becomes M + 7.
  ThreadState* ts = PoolThread();
  if (!mark) return str;
  uintptr_t s = reinterpret_cast<uintptr_t>(str);
  // A str below mark, or at or beyond stringmark, is not in the part being released, so only the
  // mark is restored.
  if (!str || s < reinterpret_cast<uintptr_t>(mark) ||
      s >= reinterpret_cast<uintptr_t>(ts->stringmark)) {
    ts->stringmark = mark;
    return str;
  }
  size_t len = strlen(str) + 1;
  // A string whose terminator lies beyond stringmark is left as it is, with stringmark unchanged.
  if (len > static_cast<size_t>(ts->stringmark - str)) return str;
  memmove(mark, str, len);
  ts->stringmark = mark + len;
  return mark;
}

char* TakeNonMarkedChars(size_t n) noexcept {
  return TakeShared(startstringmarkNon, EndstringbufferNon, n);
}

char* AllocSimpleString(int len) noexcept {
  ThreadState* ts = PoolThread();
  // Checked first for the same reason as in Bump. The room test keeps one character unused: with
  // 10 left, len 8 (9 taken) fits and len 9 is refused.
  if (len < 0) RuntimeAssert(0, "len>=0", "Negative string length.");
  if (ts->Endsimplestring - ts->stringmark <= static_cast<ptrdiff_t>(len) + 1)
    RuntimeAssert(0, "stringmark+len+1<Endsimplestring", "Room to allocate string");
  char* result = ts->stringmark;
  ts->stringmark += len + 1;
  return result;
}

double* AllocReals(int n) noexcept {
  // Each marked allocator goes through PoolThread, so a thread's first allocation creates its
  // pools.
  ThreadState* ts = PoolThread();
  return Bump(ts->currentMark.place.Realbuffer, ts->EndRealbuffer, n,
              "currentMark.place.Realbuffer<EndRealbuffer", kRealsMessage);
}
int32_t* AllocIntegers(int n) noexcept {
  ThreadState* ts = PoolThread();
  return Bump(ts->currentMark.place.Integerbuffer, ts->EndIntegerbuffer, n,
              "currentMark.place.Integerbuffer<EndIntegerbuffer", kIntegersMessage);
}
int32_t* AllocSizes(int n) noexcept {
  ThreadState* ts = PoolThread();
  return Bump(ts->currentMark.place.Sizebuffer, ts->EndSizebuffer, n,
              "currentMark.place.Sizebuffer<EndSizebuffer", kSizesMessage);
}
char** AllocStringPointers(int n) noexcept {
  ThreadState* ts = PoolThread();
  return Bump(ts->currentMark.place.Stringbuffer, ts->EndStringbuffer, n,
              "currentMark.place.Stringbuffer<EndStringbuffer", kStringsMessage);
}
double* AllocRealsNon(int n) noexcept {
  // The non-marked allocators use no thread record and take the process lock for each request.
  return BumpShared(currentMarkNon.place.Realbuffer, EndRealbufferNon, n,
              "currentMarkNon.place.Realbuffer<EndRealbufferNon", kRealsMessage);
}
int32_t* AllocIntegersNon(int n) noexcept {
  return BumpShared(currentMarkNon.place.Integerbuffer, EndIntegerbufferNon, n,
              "currentMarkNon.place.Integerbuffer<EndIntegerbufferNon", kIntegersMessage);
}
int32_t* AllocSizesNon(int n) noexcept {
  return BumpShared(currentMarkNon.place.Sizebuffer, EndSizebufferNon, n,
              "currentMarkNon.place.Sizebuffer<EndSizebufferNon", kSizesMessage);
}
char** AllocStringPointersNon(int n) noexcept {
  return BumpShared(currentMarkNon.place.Stringbuffer, EndStringbufferNon, n,
              "currentMarkNon.place.Stringbuffer<EndStringbufferNon", kStringsMessage);
}

// Sizes, then elements, both from the calling thread's marked pools.
RealArray RealArray1(int n) noexcept { return array_family::New1<array_family::Real>(n); }
RealArray RealArray2(int rows, int cols) noexcept {
  return array_family::New2<array_family::Real>(rows, cols);
}

RealArray RealArrayFromList(int ndims, va_list list) noexcept {
  return FromList<RealArray>(ndims, list, AllocSizes, AllocReals);
}
RealArray RealArrayFromListNon(int ndims, va_list list) noexcept {
  // The Non forms take both sizes and elements from the non-marked pools, which the marks do not
  // release.
  return FromList<RealArray>(ndims, list, AllocSizesNon, AllocRealsNon);
}
IntegerArray IntegerArrayFromListNon(int ndims, va_list list) noexcept {
  return FromList<IntegerArray>(ndims, list, AllocSizesNon, AllocIntegersNon);
}
StringArray StringArrayFromListNon(int ndims, va_list list) noexcept {
  return FromList<StringArray>(ndims, list, AllocSizesNon, AllocStringPointersNon);
}

RealArray RealArrayDims(int ndims, ...) noexcept {
  va_list list;
  va_start(list, ndims);
  RealArray a = RealArrayFromList(ndims, list);
  va_end(list);
  return a;
}
RealArray RealArrayDimsNon(int ndims, ...) noexcept {
  va_list list;
  va_start(list, ndims);
  RealArray a = RealArrayFromListNon(ndims, list);
  va_end(list);
  return a;
}
IntegerArray IntegerArrayDimsNon(int ndims, ...) noexcept {
  va_list list;
  va_start(list, ndims);
  IntegerArray a = IntegerArrayFromListNon(ndims, list);
  va_end(list);
  return a;
}
StringArray StringArrayDimsNon(int ndims, ...) noexcept {
  va_list list;
  va_start(list, ndims);
  StringArray a = StringArrayFromListNon(ndims, list);
  va_end(list);
  return a;
}

RealArray RealArraySameSize(RealArray a) noexcept {
  // The sizes are copied into new Sizebuffer memory, so the result does not share a's dims; the
  // elements are not copied.
  return array_family::SameSize<array_family::Real>(a);
}
IntegerArray IntegerArraySameSize(IntegerArray a) noexcept {
  return array_family::SameSize<array_family::Integer>(a);
}
StringArray StringArraySameSize(StringArray a) noexcept {
  return array_family::SameSize<array_family::String>(a);
}

void ArrayDimsFromList(void* record, int ndims, va_list list) noexcept {
  // Only the shape is set; the record's data field is not touched.
  SetShape(record, ndims, DimsFromList(ndims, list, AllocSizes));
}
void ArrayDimsFromListNon(void* record, int ndims, va_list list) noexcept {
  SetShape(record, ndims, DimsFromList(ndims, list, AllocSizesNon));
}

int RealNrElements(RealArray a) noexcept { return NrElements(a); }
int IntegerNrElements(IntegerArray a) noexcept { return NrElements(a); }
int StringNrElements(StringArray a) noexcept { return NrElements(a); }
int RealMatchingSizes(RealArray a, RealArray b) noexcept { return MatchingSizes(a, b); }
int IntegerMatchingSizes(IntegerArray a, IntegerArray b) noexcept {
  return MatchingSizes(a, b);
}
int StringMatchingSizes(StringArray a, StringArray b) noexcept { return MatchingSizes(a, b); }

int ArrayIndexFromList(int ndims, const int32_t* dims, va_list list) noexcept {
  // Row-major position from 1-based indices, kept in 64 bits between steps. Example: sizes {2, 3}
  // and indices (2, 3) give (2 - 1) * 3 + 3 - 1 = 5, the last of the six elements.
  int64_t position = 0;
  for (int k = 0; k < ndims; ++k) {
    int j = va_arg(list, int);
    int dim = dims[k];
    RuntimeAssert((j >= 1) && (j <= dim), "(j>=1)&&(j<=dim)", "Index out of bounds");
    position = position * dim + j - 1;
  }
  return static_cast<int>(position);
}

int ArrayIndex(int ndims, const int32_t* dims, ...) noexcept {
  va_list list;
  va_start(list, dims);
  int position = ArrayIndexFromList(ndims, dims, list);
  va_end(list);
  return position;
}

}  // extern "C"

namespace {

// True when n more elements fit between the pool's top and its end: the allocators refuse
// a request that would reach the end.
template <class T, class Place>
bool Fits(Place place, T* ThreadState::*end, int64_t n) noexcept {
  // Allocates the pools first, as the allocators would, so the test is made on the pools they will
  // use; a negative n gives false.
  if (n < 0 || !AllocateBuffers()) return false;
  ThreadState* ts = GetThreadState();
  // The same rule as Bump: more than n must be left.
  return ts && ts->*end - place(ts) > n;
}

}  // namespace

bool RealsFit(int64_t n) noexcept {
  return Fits([](ThreadState* ts) { return ts->currentMark.place.Realbuffer; },
              &ThreadState::EndRealbuffer, n);
}
bool IntegersFit(int64_t n) noexcept {
  return Fits([](ThreadState* ts) { return ts->currentMark.place.Integerbuffer; },
              &ThreadState::EndIntegerbuffer, n);
}
bool SizesFit(int64_t n) noexcept {
  return Fits([](ThreadState* ts) { return ts->currentMark.place.Sizebuffer; },
              &ThreadState::EndSizebuffer, n);
}
bool StringPointersFit(int64_t n) noexcept {
  return Fits([](ThreadState* ts) { return ts->currentMark.place.Stringbuffer; },
              &ThreadState::EndStringbuffer, n);
}
bool SimpleStringFits(int64_t len) noexcept {
  // len + 1 counts the terminator, matching AllocSimpleString's own test.
  return len >= 0 &&
         Fits([](ThreadState* ts) { return ts->stringmark; }, &ThreadState::Endsimplestring, len + 1);
}
