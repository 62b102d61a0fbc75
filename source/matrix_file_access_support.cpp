#include "matrix_file_access_support.h"

#include <cstdlib>

#include "buffer_pools.h"
#include "runtime_messages.h"
#include "thread_state.h"

namespace matrix_file_access {

namespace {

// True when n more elements fit between the pool's top and its end: the allocators refuse
// a request that would reach the end. False when the pools cannot be had (the allocators
// then report that themselves).
template <class T, class Place>
bool Fits(Place place, T* ThreadState::*end, int64_t n) noexcept {
  if (n < 0 || !AllocateBuffers()) return false;
  ThreadState* ts = GetThreadState();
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
  return len >= 0 &&
         Fits([](ThreadState* ts) { return ts->stringmark; }, &ThreadState::Endsimplestring, len + 1);
}

void Refuse(const char* condText, const char* message) noexcept {
  RuntimeAssert(0, condText, message);
  abort();  // not reached: a failed assertion unwinds
}

}  // namespace matrix_file_access
