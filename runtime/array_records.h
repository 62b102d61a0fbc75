// Modelica array records and the pool places of the array runtime.
#pragma once

#include <cstdint>

// Arrays are small value records; the memory they point to belongs to a pool. Elements are
// stored row-major; ndims 0 (or less) is a scalar with one element.
struct RealArray {
  int32_t ndims;
  int32_t* dims;
  double* data;
};

struct IntegerArray {
  int32_t ndims;
  int32_t* dims;
  int32_t* data;
};

struct StringArray {
  int32_t ndims;
  int32_t* dims;
  char** data;
};

// The four pool tops.
struct BufferPlace {
  double* Realbuffer;
  int32_t* Integerbuffer;
  int32_t* Sizebuffer;
  char** Stringbuffer;
};

// The current tops and the tops at the latest PushMark.
struct BufferMark {
  BufferPlace place;
  BufferPlace lastMarkPlace;
};
