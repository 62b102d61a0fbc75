#include "matrix_file_access_support.h"

#include <cstdlib>

#include "runtime_messages.h"

namespace matrix_file_access {

void Refuse(const char* condText, const char* message) noexcept {
  RuntimeAssert(0, condText, message);
  abort();  // not reached: a failed assertion unwinds
}

}  // namespace matrix_file_access
