// String() conversions of Real, Integer, Boolean and enumeration values, and copies of
// simple strings that must outlive the model call.
//
// Every conversion returns a new simple string (AllocSimpleString, buffer_pools.h) holding
// exactly the formatted text; simple strings live until the thread's pools are reset at
// the end of the equation evaluation. Numbers are printed in the "C" locale. Widths and
// precisions must be below 40 (a negative width left-justifies, its size below 40 too);
// a violation fails an assertion that unwinds to the model call.
#pragma once

#include "array_records.h"

extern "C" {

// s followed by t, as a new simple string (NULL counts as empty).
char* SimpleStringConcat(const char* s, const char* t) noexcept;

char* StringReal(double x, int leftJustified, int minimumLength, int significantDigits) noexcept;
char* StringRealDefault(double x, int leftJustified, int minimumLength) noexcept;
char* StringRealRight(double x, int minimumLength, int significantDigits) noexcept;
// x printed with "%" followed by format (e.g. "10.3f"). The format must hold exactly one
// floating-point conversion (flags, width, precision, optional 'l', one of eEfFgGaA) and
// otherwise plain text or "%%"; the printed text must stay below 100 characters.
char* StringRealFormat(double x, const char* format) noexcept;
char* StringInteger(int i, int leftJustified, int minimumLength) noexcept;
char* StringIntegerDigits(int i, int minimumLength, int digits) noexcept;
char* StringBoolean(int b, int leftJustified, int minimumLength) noexcept;
// names.data[x-1] padded to minimumLength; names must be 1-D and 1 <= x <= names.dims[0].
char* StringEnumeration(int x, int leftJustified, int minimumLength, StringArray names) noexcept;

// A copy of s in the process-wide character pool when s is a simple string of the calling
// thread; otherwise s itself.
char* StringCopyNon(char* s) noexcept;
// Replaces every element of a (in a's own pointer array) by StringCopyNon of it.
StringArray StringArrayCopyNon(StringArray a) noexcept;

}  // extern "C"
