// Pieces shared by the reading and writing halves of the models' matrix-file access.
//
// An error unwinds past every frame of these functions, so nothing may be open or on the
// heap when one is raised: the room checks below let a caller release its file and matrices
// before it calls an allocator that is going to refuse.
#pragma once

#include <climits>
#include <cstdint>

namespace matrix_file_access {

// True when an allocation of n elements from the calling thread's pool would succeed.
bool RealsFit(int64_t n) noexcept;
bool IntegersFit(int64_t n) noexcept;
bool SizesFit(int64_t n) noexcept;
bool StringPointersFit(int64_t n) noexcept;
bool SimpleStringFits(int64_t len) noexcept;  // len characters and the terminator

// A count for the pool allocators (which take int); counts beyond int never fit anyway.
inline int PoolCount(int64_t n) noexcept { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

// A failed assertion: reports and unwinds to the model call.
[[noreturn]] void Refuse(const char* condText, const char* message) noexcept;

}  // namespace matrix_file_access
