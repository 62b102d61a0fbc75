// Array constructor of arrays, concatenation, printing and record slices.
//
// Results are new arrays in the calling thread's marked pools; every check is an assert that
// reports and unwinds to the model call. String results share the element strings.
#pragma once

#include <cstdint>

#include "array_records.h"

extern "C" {

// {first, next, ...}: count arrays of equal sizes under a new leading dimension; the arrays
// after first follow as further arguments of the same record type.
RealArray RealArrayArray(int count, RealArray first, ...) noexcept;
IntegerArray IntegerArrayArray(int count, IntegerArray first, ...) noexcept;
StringArray StringArrayArray(int count, StringArray first, ...) noexcept;

// cat(k, first, ...): count arrays joined along dimension k (1-based).
RealArray RealCat(int k, int count, RealArray first, ...) noexcept;
IntegerArray IntegerCat(int k, int count, IntegerArray first, ...) noexcept;
StringArray StringCat(int k, int count, StringArray first, ...) noexcept;

// The sizes and elements as runtime messages, one line each.
void RealArrayPrint(RealArray a) noexcept;
void IntegerArrayPrint(IntegerArray a) noexcept;
void StringArrayPrint(StringArray a) noexcept;

// Record arrays: records one after another in runs of 8-byte slots, the last size counting
// the slots of one record. A slice gathers the member at byte offset `offset` of every
// record: a scalar member, or an array record stored by value (its elements joined).
RealArray RealRecordSlice(RealArray records, uint64_t offset) noexcept;
IntegerArray IntegerRecordSlice(RealArray records, uint64_t offset) noexcept;
StringArray StringRecordSlice(RealArray records, uint64_t offset) noexcept;
RealArray RealRecordArraySlice(RealArray records, uint64_t offset) noexcept;
IntegerArray IntegerRecordArraySlice(RealArray records, uint64_t offset) noexcept;
StringArray StringRecordArraySlice(RealArray records, uint64_t offset) noexcept;

}  // extern "C"
