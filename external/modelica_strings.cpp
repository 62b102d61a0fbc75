// String scanning external functions: white space, identifiers, numbers, quoted strings
// and a string hash.
#include "modelica_strings.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "c_locale.h"
#include "optional_output.h"
#include "runtime_messages.h"

namespace {

constexpr int kNumberBuffer = 100;  // a number of 100 characters or more is not scanned

// The character at 1-based index i (the caller keeps i within 1 .. strlen + 1).
int At(const char* s, int i) noexcept { return static_cast<unsigned char>(s[i - 1]); }

// Whether i lies within 1 .. strlen + 1. Only the characters before i are looked at, so a
// scan near the start of a long string does not pay for its whole length. Checked once by
// each entry point; the helpers below take the index as valid.
bool ValidIndex(const char* s, int i) noexcept {
  return s && i >= 1 && memchr(s, '\0', static_cast<size_t>(i - 1)) == nullptr;
}

// The value of a failed scan: an empty text that takes nothing from the pools, so that a
// scan never raises an error, not even with the simple-string pool full.
char kNothingFound[1] = "";

int SkipWhiteSpace(const char* string, int i) noexcept {
  while (At(string, i) != 0 && CLocale_isspace(At(string, i))) ++i;
  return i;
}

int DigitsAt(const char* string, int i) noexcept {
  int n = 0;
  while (At(string, i + n) != 0 && CLocale_isdigit(At(string, i + n))) ++n;
  return n;
}

bool IsSign(int c) noexcept { return c == '+' || c == '-'; }

// A new simple string of the len characters from index i.
char* CopyOut(const char* s, int i, int len) noexcept {
  char* r = ModelicaAllocateString(static_cast<size_t>(len));
  memcpy(r, s + i - 1, static_cast<size_t>(len));
  r[len] = '\0';
  return r;
}

// Whether the sign (or none) and the n digits that follow fit a 32-bit int.
bool FitsInt(const char* text, int sign, int n) noexcept {
  const char* digits = text + sign;
  while (n > 1 && *digits == '0') ++digits, --n;
  if (n > 10) return false;
  int64_t value = 0;
  for (int k = 0; k < n; ++k) value = value * 10 + (digits[k] - '0');
  return value <= (sign && text[0] == '-' ? -static_cast<int64_t>(INT_MIN) : INT_MAX);
}

}  // namespace

extern "C" {

int ModelicaStrings_skipWhiteSpace(const char* string, int i) noexcept {
  return ValidIndex(string, i) ? SkipWhiteSpace(string, i) : i;
}

int CountDigits(const char* string, int i) noexcept {
  return ValidIndex(string, i) ? DigitsAt(string, i) : 0;
}

void ModelicaStrings_scanIdentifier(const char* string, int startIndex, int* nextIndex,
                                    char** identifier) noexcept {
  if (ValidIndex(string, startIndex)) {
    int i = SkipWhiteSpace(string, startIndex);
    if (At(string, i) != 0 && CLocale_isalpha(At(string, i))) {
      int len = 1;
      for (int c; (c = At(string, i + len)) != 0 &&
                  (CLocale_isalpha(c) || CLocale_isdigit(c) || c == '_');)
        ++len;
      Put(identifier, CopyOut(string, i, len));
      Put(nextIndex, i + len);
      return;
    }
  }
  Put(nextIndex, startIndex);
  Put(identifier, kNothingFound);
}

void ModelicaStrings_scanInteger(const char* string, int startIndex, int isUnsigned,
                                 int* nextIndex, int* number) noexcept {
  if (ValidIndex(string, startIndex)) {
    int i = SkipWhiteSpace(string, startIndex);
    int sign = IsSign(At(string, i)) ? 1 : 0;
    if (!isUnsigned || !sign) {
      int n = DigitsAt(string, i + sign);
      int after = n >= 1 ? At(string, i + sign + n) : 0;
      // An integer must not be the start of a real number.
      if (n >= 1 && sign + n < kNumberBuffer && after != '.' && after != 'e' && after != 'E' &&
          FitsInt(string + i - 1, sign, n)) {
        char buffer[kNumberBuffer];
        memcpy(buffer, string + i - 1, static_cast<size_t>(sign + n));
        buffer[sign + n] = '\0';
        int value = 0;
        if (CLocale_sscanfInt(buffer, &value) == 1) {
          Put(number, value);
          Put(nextIndex, i + sign + n);
          return;
        }
      }
    }
  }
  Put(nextIndex, startIndex);
  Put(number, 0);
}

void ModelicaStrings_scanReal(const char* string, int startIndex, int isUnsigned,
                              int* nextIndex, double* number) noexcept {
  if (ValidIndex(string, startIndex)) {
    int i = SkipWhiteSpace(string, startIndex);
    int len = IsSign(At(string, i)) ? 1 : 0;
    bool ok = !(len == 1 && isUnsigned);
    if (ok) {
      len += DigitsAt(string, i + len);
      if (At(string, i + len) == '.') {
        ++len;
        len += DigitsAt(string, i + len);
      }
      int c = At(string, i + len);
      if (c == 'e' || c == 'E') {
        int prefix = IsSign(At(string, i + len + 1)) ? 2 : 1;
        int d = DigitsAt(string, i + len + prefix);
        if (d == 0) ok = false;
        else len += prefix + d;
      }
    }
    if (ok && len >= 1 && len < kNumberBuffer) {
      char buffer[kNumberBuffer];
      memcpy(buffer, string + i - 1, static_cast<size_t>(len));
      buffer[len] = '\0';
      double value = 0.0;
      if (CLocale_sscanfDouble(buffer, &value) == 1) {
        Put(number, value);
        Put(nextIndex, i + len);
        return;
      }
    }
  }
  Put(nextIndex, startIndex);
  Put(number, 0.0);
}

void ModelicaStrings_scanString(const char* string, int startIndex, int* nextIndex,
                                char** result) noexcept {
  if (ValidIndex(string, startIndex)) {
    int i = SkipWhiteSpace(string, startIndex);
    if (At(string, i) == '"') {
      int j = i + 1;
      while (At(string, j) != 0 && !(At(string, j) == '"' && At(string, j - 1) != '\\')) ++j;
      int len = j - i - 1;
      if (At(string, j) != 0 && len > 0) {
        Put(result, CopyOut(string, i + 1, len));
        Put(nextIndex, j + 1);
        return;
      }
    }
  }
  Put(nextIndex, startIndex);
  Put(result, kNothingFound);
}

int ModelicaStrings_hashString(const char* string) noexcept {
  uint32_t h = 0xAAAAAAAAu;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(string ? string : "");
  for (uint32_t k = 0; p[k] != 0; ++k) {
    uint32_t c = p[k];
    if ((k & 1u) == 0) h ^= (h << 7) ^ (c * (h >> 3));
    else h ^= ~((h << 11) + (c ^ (h >> 5)));
  }
  int32_t result;
  memcpy(&result, &h, sizeof result);
  return result;
}

ScanIntegerResult ScanIntegerCall(const char* string, int startIndex, int isUnsigned) noexcept {
  ScanIntegerResult r;
  ModelicaStrings_scanInteger(string, startIndex, isUnsigned, &r.nextIndex, &r.number);
  return r;
}

ScanRealResult ScanRealCall(const char* string, int startIndex, int isUnsigned) noexcept {
  ScanRealResult r;
  ModelicaStrings_scanReal(string, startIndex, isUnsigned, &r.nextIndex, &r.number);
  return r;
}

ScanStringResult ScanStringCall(const char* string, int startIndex) noexcept {
  ScanStringResult r;
  ModelicaStrings_scanString(string, startIndex, &r.nextIndex, &r.string);
  return r;
}

ScanIdentifierResult ScanIdentifierCall(const char* string, int startIndex) noexcept {
  ScanIdentifierResult r;
  ModelicaStrings_scanIdentifier(string, startIndex, &r.nextIndex, &r.identifier);
  return r;
}

}  // extern "C"
