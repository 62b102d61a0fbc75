// Checks of the arrays and counts a host passes: refusals of NULL arrays and of counts no
// array can have, and the count an array operation works with when the host's differs from
// the instance's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "logging.h"
#include "model_instance.h"

// Refuses an array argument that is NULL while its count says there are elements.
fmi2Status refuse_null_argument(ModelInstance* instance, const char* name,
                                const char* argument) noexcept;

// A count that no array of T can have: its elements would not fit in the address space (a
// negative number passed as size_t, for instance). Such a count is refused before anything
// is read.
template <typename T>
constexpr bool impossible_count(size_t count) noexcept {
  return count > static_cast<size_t>(PTRDIFF_MAX) / sizeof(T);
}
// Logs the refusal of an impossible count; fmi2Error.
fmi2Status refuse_count(ModelInstance* instance, const char* name, const char* countName,
                        size_t count) noexcept;

// The element count an array operation works with: `given` when it matches the instance's
// `expected` count; otherwise, after a warning naming `countName`, the smaller of the two,
// and *status becomes fmi2Warning. An impossible count is refused: *status becomes
// fmi2Error and nothing may be read.
inline size_t checked_count(ModelInstance* instance, const char* name, const char* countName,
                            size_t given, int64_t expected, fmi2Status* status) noexcept {
  const size_t want = static_cast<size_t>(expected);
  if (given == want) return given;
  if (impossible_count<double>(given)) {
    *status = refuse_count(instance, name, countName, given);
    return 0;
  }
  *status = log_warning(instance, "%s: argument %s = %zu is incorrect, should be %zu", name,
                        countName, given, want);
  return given < want ? given : want;
}
