// Array pools of the runtime: per-thread marked pools released by marks, and process-wide
// non-marked pools for data that must outlive a model call.
//
// Allocation takes n elements from a pool; when they do not fit (at most size - 1 elements
// can be in use), or n is negative, an assert reports the error and unwinds to the model
// call, leaving the pool as it was.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "array_records.h"

struct ThreadState;

// Pool sizes in elements.
constexpr int kRealPool = 500000;
constexpr int kIntegerPool = 50000;
constexpr int kSizePool = 50000;
constexpr int kStringPointerPool = 10000;
constexpr int kSimpleStringPool = 10000;
constexpr int kRealPoolNon = 70000;
constexpr int kIntegerPoolNon = 50000;
constexpr int kSizePoolNon = 50000;
constexpr int kStringPointerPoolNon = 10000;
constexpr int kCharPoolNon = 100000;

extern "C" {

// Process-wide non-marked pools: current tops (place; lastMarkPlace keeps the bases), the
// character pool's place, and the pool ends.
extern BufferMark currentMarkNon;
extern char* startstringmarkNon;
extern double* const EndRealbufferNon;
extern int32_t* const EndIntegerbufferNon;
extern int32_t* const EndSizebufferNon;
extern char** const EndStringbufferNon;
extern char* const EndstringbufferNon;

// Pool life cycle. AllocateBuffers returns 1 when the calling thread's pools exist
// afterwards, 0 when the thread has no record or the memory could not be had.
int AllocateBuffers(void) noexcept;
void FreeBuffers(ThreadState* ts) noexcept;
void FreeThreadBuffers(void) noexcept;

// Marks.
BufferMark PushMark(void) noexcept;
void PopMark(BufferMark mark) noexcept;
void PushMarkPlace(BufferPlace* out) noexcept;
void ReleaseToMark(void) noexcept;
void ResetMarks(void) noexcept;  // releases every marked array and simple string
// ResetMarksOf, the same for a record at hand, is in thread_state.h.

// Simple-string pool.
char* SimpleStringMark(void) noexcept;
void RestoreSimpleStringMark(char* mark) noexcept;
const char* RestoreSimpleStringMarkKeep(const char* str, char* mark) noexcept;
char* AllocSimpleString(int len) noexcept;  // len + 1 characters, not cleared
// n characters of the non-marked character pool, NULL when fewer than n + 1 are left (no
// error is raised: the caller reports it).
char* TakeNonMarkedChars(size_t n) noexcept;

// Allocation (blocks are not cleared).
double* AllocReals(int n) noexcept;
int32_t* AllocIntegers(int n) noexcept;
int32_t* AllocSizes(int n) noexcept;
char** AllocStringPointers(int n) noexcept;
double* AllocRealsNon(int n) noexcept;
int32_t* AllocIntegersNon(int n) noexcept;
int32_t* AllocSizesNon(int n) noexcept;
char** AllocStringPointersNon(int n) noexcept;

// Constructors.
RealArray RealArray1(int n) noexcept;
RealArray RealArray2(int rows, int cols) noexcept;
RealArray RealArrayDims(int ndims, ...) noexcept;
RealArray RealArrayFromList(int ndims, va_list list) noexcept;
RealArray RealArraySameSize(RealArray a) noexcept;
IntegerArray IntegerArraySameSize(IntegerArray a) noexcept;
StringArray StringArraySameSize(StringArray a) noexcept;
RealArray RealArrayDimsNon(int ndims, ...) noexcept;
IntegerArray IntegerArrayDimsNon(int ndims, ...) noexcept;
StringArray StringArrayDimsNon(int ndims, ...) noexcept;
RealArray RealArrayFromListNon(int ndims, va_list list) noexcept;
IntegerArray IntegerArrayFromListNon(int ndims, va_list list) noexcept;
StringArray StringArrayFromListNon(int ndims, va_list list) noexcept;
// Sets ndims and dims of record, which points to a RealArray, IntegerArray or StringArray
// (the three share their first two fields); the sizes come from the marked Sizebuffer
// (the non-marked one for the Non form).
void ArrayDimsFromList(void* record, int ndims, va_list list) noexcept;
void ArrayDimsFromListNon(void* record, int ndims, va_list list) noexcept;

// Queries.
int RealNrElements(RealArray a) noexcept;
int IntegerNrElements(IntegerArray a) noexcept;
int StringNrElements(StringArray a) noexcept;
int RealMatchingSizes(RealArray a, RealArray b) noexcept;
int IntegerMatchingSizes(IntegerArray a, IntegerArray b) noexcept;
int StringMatchingSizes(StringArray a, StringArray b) noexcept;
int ArrayIndex(int ndims, const int32_t* dims, ...) noexcept;
int ArrayIndexFromList(int ndims, const int32_t* dims, va_list list) noexcept;

}  // extern "C"

// Room in the calling thread's pools: whether n elements (len characters and the
// terminator) would be taken now without an error. A caller that holds a file or a heap
// block asks first and releases what it holds before an allocation that is going to
// report. False when the pools cannot be had (the allocators then report that themselves).
bool RealsFit(int64_t n) noexcept;
bool IntegersFit(int64_t n) noexcept;
bool SizesFit(int64_t n) noexcept;
bool StringPointersFit(int64_t n) noexcept;
bool SimpleStringFits(int64_t len) noexcept;
