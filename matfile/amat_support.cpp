// The shared message buffer and the small helpers of the matrix-file library.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "amat_internal.h"
#include "c_locale.h"

extern "C" {
// Each thread has its own message, so failures in one thread never overwrite another's text.
thread_local char amatErrorMessage[amatErrorMessageSize] = "No message.";
}

namespace amat {

namespace {
void VSetMessage(const char* format, va_list args) noexcept {
  // The message is cut to fit amatErrorMessageSize, so arguments passed with %.400s keep long
  // names from filling it.
  CLocale_vsnprintf(amatErrorMessage, amatErrorMessageSize, format, args);
}
}  // namespace

void SetMessage(const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  VSetMessage(format, args);
  va_end(args);
}

// Returning the code lets callers write return Fail(...) in one step.
AmatReturnCode Fail(AmatReturnCode code, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  VSetMessage(format, args);
  va_end(args);
  return code;
}

AmatReturnCode NullPointer(AmatReturnCode code) noexcept {
  SetMessage("Unexpected null-pointer");
  return code;
}

const char* ErrnoText(int savedErrno) noexcept {
  // A zero errno maps to EIO, so a failure is never reported with the text for success.
  return strerror(savedErrno != 0 ? savedErrno : EIO);
}

const char* StreamFailureText(FILE* f, int savedErrno) noexcept {
  if (f && feof(f) && !ferror(f)) return "End-Of-File reached.";
  return ErrnoText(savedErrno);
}

// -1 for a null stream, a non-regular file or a failed stat or tell; 0 when the position lies at
// or beyond the end.
int64_t RemainingBytes(FILE* f) noexcept {
  if (!f) return -1;
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  off_t here = ftello(f);
  if (here < 0) return -1;
  return st.st_size > here ? static_cast<int64_t>(st.st_size - here) : 0;
}

bool SkipBytes(FILE* f, int64_t count) noexcept {
  if (count <= 0) return true;
  const int64_t remaining = RemainingBytes(f);
  // A regular file is skipped with a seek, which fails up front if fewer than count bytes remain;
  // other streams are read and discarded 4096 bytes at a time.
  if (remaining >= 0) return count <= remaining && fseeko(f, static_cast<off_t>(count), SEEK_CUR) == 0;
  char discard[4096];
  while (count > 0) {
    const size_t want = count < static_cast<int64_t>(sizeof discard) ? static_cast<size_t>(count) : sizeof discard;
    if (fread(discard, 1, want, f) != want) return false;
    count -= static_cast<int64_t>(want);
  }
  return true;
}

int ElementSize(int type) noexcept {
  switch (type) {
    case integerMatrix:
      return 4;
    case realMatrix:
    case realRowMatrix:
      return 4;
    case doubleMatrix:
    case doubleRowMatrix:
      return 8;
    default:
      return 1;
  }
}

bool IsRowType(int type) noexcept { return type == realRowMatrix || type == doubleRowMatrix; }

// NaN gives 0, out-of-range values saturate, and the rest truncate toward zero: 2147483647.5 gives
// INT32_MAX, -3.9 gives -3.
int32_t TruncateToInt32(double v) noexcept {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Returns a malloc'd copy that the caller frees, or NULL when allocation fails; text must not be
// null.
char* CopyText(const char* text) noexcept {
  size_t n = strlen(text) + 1;
  char* copy = static_cast<char*>(malloc(n));
  if (copy) memcpy(copy, text, n);
  return copy;
}

}  // namespace amat
