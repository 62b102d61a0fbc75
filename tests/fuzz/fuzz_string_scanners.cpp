// The string scanners under libFuzzer: every scanner from a start index given by the input,
// then successive scans along the whole string, checking that every index returned lies
// within the string and that a failed scan returns its start index.
//
// Input: two bytes of the start index (little-endian, signed), one byte of flags (bit 0:
// unsigned numbers), then the string (cut at its first NUL).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "buffer_pools.h"
#include "fuzz_runtime.h"
#include "modelica_strings.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

// A scan from start that returned next: nothing found leaves next at start; anything found
// ends within the string.
void CheckNext(int start, int next, int length, bool found) {
  if (!found) {
    Check(next == start);
  } else {
    Check(next > start && next <= length + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  ModelDataBlock* block = fuzz_runtime::Block();
  const int start = static_cast<int16_t>(data[0] | data[1] << 8);
  const int isUnsigned = data[2] & 1;
  // The string on the heap with exactly its terminator, so that any read past it is seen.
  const size_t length = strnlen(reinterpret_cast<const char*>(data + 3), size - 3);
  char* s = static_cast<char*>(malloc(length + 1));
  memcpy(s, data + 3, length);
  s[length] = '\0';
  const int n = static_cast<int>(length);
  const bool valid = start >= 1 && start <= n + 1;

  ResetMarks();
  const int unwound = run_model_call(block, [&] {
    const int skipped = ModelicaStrings_skipWhiteSpace(s, start);
    Check(valid ? skipped >= start && skipped <= n + 1 : skipped == start);
    const int digits = CountDigits(s, start);
    Check(digits >= 0 && (valid ? digits <= n + 1 - start : digits == 0));
    const ScanIntegerResult i = ScanIntegerCall(s, start, isUnsigned);
    CheckNext(start, i.nextIndex, n, i.nextIndex != start);
    const ScanRealResult r = ScanRealCall(s, start, isUnsigned);
    CheckNext(start, r.nextIndex, n, r.nextIndex != start);
    const ScanStringResult q = ScanStringCall(s, start);
    CheckNext(start, q.nextIndex, n, q.nextIndex != start);
    Check(q.string && (q.nextIndex == start) == (q.string[0] == '\0'));
    const ScanIdentifierResult id = ScanIdentifierCall(s, start);
    CheckNext(start, id.nextIndex, n, id.nextIndex != start);
    Check(id.identifier && (id.nextIndex == start) == (id.identifier[0] == '\0'));
    (void)ModelicaStrings_hashString(s);

    // Successive scans along the string: each either moves on or is followed by a skip.
    for (int at = 1; at <= n;) {
      const int from = ModelicaStrings_skipWhiteSpace(s, at);
      if (from > n) break;
      int next = ScanRealCall(s, from, isUnsigned).nextIndex;
      if (next == from) next = ScanIdentifierCall(s, from).nextIndex;
      if (next == from) next = ScanStringCall(s, from).nextIndex;
      Check(next >= from && next <= n + 1);
      at = next == from ? from + 1 : next;
      ResetMarks();
    }
  });
  // Found strings come from the simple-string pool: only a string longer than the pool may
  // find it full.
  Check(unwound == 0 || n >= kSimpleStringPool - 1);
  block->errorFlag = 0;
  ResetMarks();
  free(s);
  return 0;
}
