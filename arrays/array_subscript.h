// Subscripting (a[2, :], a[1:3], a[1:2:9, 4], a[{3, 1}, :]) and assignment into the
// selected elements (a[2:3, :] := b) for Real, Integer and String arrays.
//
// The subscripts follow the fixed arguments as a list of items, one per dimension from the
// first on, closed by ArraySubscriptEnd; dimensions after the last subscript are taken
// whole. Every subscript is checked against the sizes before any element moves.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "array_records.h"

// Subscript kinds, as ints in the list.
enum SubscriptKind {
  ArraySubscriptWhole = 0,     // ':'                    followed by nothing
  ArraySubscriptRange = 1,     // start:stop             followed by start, stop
  ArraySubscriptStrided = 2,   // start:step:stop        followed by start, step, stop
  ArraySubscriptVector = 3,    // {i, j, ...}            followed by const IntegerArray*
  ArraySubscriptIndex = 4,     // i (dimension dropped)  followed by the index
  ArraySubscriptEnd = 5,       // end of the list
};

// One decoded subscript.
struct SubscriptDescriptor {
  int kind;
  int start, step, stop;  // ranges (step 1 for kind 1)
  IntegerArray vector;    // kind 3: shares the caller's sizes and entries
  int index;              // kind 4
};

// Capacity of the decoded table (4 entries kept in reserve: at most 95 subscripts).
constexpr int num_VA_handler = 100;

extern "C" {

// Fills table from the list (positioned at the first item) up to and including the end
// marker; returns table.
SubscriptDescriptor* DecodeSubscripts(va_list list, SubscriptDescriptor* table,
                                      int capacity) noexcept;

// a[subscripts]: a new array holding the selected elements.
RealArray RealSubscript(RealArray a, ...) noexcept;
IntegerArray IntegerSubscript(IntegerArray a, ...) noexcept;
StringArray StringSubscript(StringArray a, ...) noexcept;

// a[subscripts] := b. b is copied first, so it may share elements with a.
void RealAssignSubscript(RealArray b, RealArray a, ...) noexcept;
void IntegerAssignSubscript(IntegerArray b, IntegerArray a, ...) noexcept;
void StringAssignSubscript(StringArray b, StringArray a, ...) noexcept;

// Element walks of the two operations over the decoded table: o and p are row-major
// offsets over the dimensions handled so far, q and d the next dimensions of the result
// (destination) and of the source, block the length of the trailing block.
void RealSubscriptWalk(RealArray r, int64_t o, int q, RealArray s, int64_t p, int d,
    int64_t block, const SubscriptDescriptor* desc) noexcept;
void IntegerSubscriptWalk(IntegerArray r, int64_t o, int q, IntegerArray s, int64_t p, int d,
    int64_t block, const SubscriptDescriptor* desc) noexcept;
void StringSubscriptWalk(StringArray r, int64_t o, int q, StringArray s, int64_t p, int d,
    int64_t block, const SubscriptDescriptor* desc) noexcept;
void RealAssignSubscriptWalk(RealArray a, int64_t o, int q, RealArray b, int64_t p, int d,
    int64_t block, const SubscriptDescriptor* desc) noexcept;
void IntegerAssignSubscriptWalk(IntegerArray a, int64_t o, int q, IntegerArray b, int64_t p, int d,
    int64_t block, const SubscriptDescriptor* desc) noexcept;
void StringAssignSubscriptWalk(StringArray a, int64_t o, int q, StringArray b, int64_t p, int d,
    int64_t block, const SubscriptDescriptor* desc) noexcept;

// out[i1, .., in] = in[in, .., i1], out carrying in's sizes reversed; called with o 0,
// p 0, stride 1, depth 0.
void RealReverseDimsWalk(RealArray out, int64_t o, RealArray in, int64_t p, int64_t stride,
    int depth) noexcept;
void IntegerReverseDimsWalk(IntegerArray out, int64_t o, IntegerArray in, int64_t p, int64_t stride,
    int depth) noexcept;
void StringReverseDimsWalk(StringArray out, int64_t o, StringArray in, int64_t p, int64_t stride,
    int depth) noexcept;

}  // extern "C"
