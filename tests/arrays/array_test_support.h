// Helpers for the array runtime tests: arrays from lists, their contents as vectors, and a
// fixture that runs operations as model calls and checks the assert they fail.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "array_records.h"
#include "buffer_pools.h"
#include "runtime_test_support.h"

inline void AllocData(RealArray& a, int n) { a.data = AllocReals(n); }
inline void AllocData(IntegerArray& a, int n) { a.data = AllocIntegers(n); }
inline void AllocData(StringArray& a, int n) { a.data = AllocStringPointers(n); }

// An array in the pools with the given sizes and elements (at least one element's room).
template <class A, class T>
A MakeArray(std::initializer_list<int> dims, std::initializer_list<T> values) {
  A a;
  a.ndims = static_cast<int>(dims.size());
  a.dims = AllocSizes(a.ndims);
  int k = 0;
  for (int d : dims) a.dims[k++] = d;
  AllocData(a, static_cast<int>(values.size()) + 1);
  k = 0;
  for (const T& v : values) a.data[k++] = (std::remove_pointer_t<decltype(a.data)>)(v);
  return a;
}

inline RealArray Reals(std::initializer_list<int> dims, std::initializer_list<double> values) {
  return MakeArray<RealArray>(dims, values);
}
inline IntegerArray Ints(std::initializer_list<int> dims, std::initializer_list<int> values) {
  return MakeArray<IntegerArray>(dims, values);
}
inline StringArray Strings(std::initializer_list<int> dims,
                           std::initializer_list<const char*> values) {
  return MakeArray<StringArray>(dims, values);
}

template <class A>
std::vector<int> DimsOf(const A& a) {
  return std::vector<int>(a.dims, a.dims + (a.ndims > 0 ? a.ndims : 0));
}
inline std::vector<double> ValuesOf(const RealArray& a) {
  return std::vector<double>(a.data, a.data + RealNrElements(a));
}
inline std::vector<int> ValuesOf(const IntegerArray& a) {
  return std::vector<int>(a.data, a.data + IntegerNrElements(a));
}
inline std::vector<std::string> ValuesOf(const StringArray& a) {
  return std::vector<std::string>(a.data, a.data + StringNrElements(a));
}

using Dims = std::vector<int>;
using Doubles = std::vector<double>;
using Ints32 = std::vector<int>;
using Texts = std::vector<std::string>;

class ArrayFixture : public PoolsTest {
 protected:
  // Runs f as a model call that must unwind; returns the messages it left.
  template <class F>
  std::vector<std::string> Unwinds(F f, const std::string& context = "") {
    capture.clear();
    // The unwinding releases the pools to their start; keep the arrays made before.
    ThreadState* ts = GetThreadState();
    const BufferMark before = ts->currentMark;
    EXPECT_EQ(1, run_model_call(block.block, f)) << context;
    ts->currentMark = before;
    block->errorFlag = 0;
    return capture.texts();
  }
  // Runs f as a model call; it must unwind after failing the assert cond with message.
  template <class F>
  void ExpectAssert(F f, const std::string& cond, const std::string& message) {
    const std::vector<std::string> texts = Unwinds(f, message);
    // Messages of the failed operation itself may come first; the assert's condition text
    // opens the report, and the message follows the time line.
    size_t at = 0;
    while (at < texts.size() && texts[at] != cond) ++at;
    ASSERT_LT(at + 2, texts.size()) << message;
    EXPECT_EQ(message, texts[at + 2]);
  }
  // Runs f as a model call that must complete.
  template <class F>
  void ExpectRuns(F f) {
    EXPECT_EQ(0, run_model_call(block.block, f));
  }
};
