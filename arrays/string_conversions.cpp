// String() conversions and copies of simple strings into the non-marked character pool.
#include "string_conversions.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "buffer_pools.h"
#include "c_locale.h"
#include "runtime_messages.h"
#include "thread_state.h"

namespace {

constexpr int kConversionBuffer = 112;  // formatted text of one conversion
constexpr int kRealFormatLimit = 100;   // text of StringRealFormat must stay below this
constexpr int kMaxWidth = 40;           // widths and precisions must stay below this

// A new simple string holding exactly the text: formatted in a local buffer first, or,
// when the text is longer (long enumeration names), straight into the pool.
char* FormatSimple(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
char* FormatSimple(const char* format, ...) noexcept {
  char buffer[kConversionBuffer];
  va_list args;
  va_start(args, format);
  int n = CLocale_vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) n = 0, buffer[0] = '\0';
  char* s = AllocSimpleString(n);  // may unwind: no argument list is open here
  if (n < kConversionBuffer) {
    memcpy(s, buffer, static_cast<size_t>(n) + 1);
  } else {
    va_start(args, format);
    CLocale_vsnprintf(s, n + 1, format, args);
    va_end(args);
  }
  return s;
}

bool WidthFits(int width) noexcept { return width < kMaxWidth && width > -kMaxWidth; }

void CheckWidthAndPrecision(int width, int precision) noexcept {
  RuntimeAssert(WidthFits(width) && precision < kMaxWidth, "precision<40 && minwidth<40", "");
}

void CheckWidth(int width) noexcept { RuntimeAssert(WidthFits(width), "minwidth<40", ""); }

constexpr int kMaxSignificant = 800;  // a double's exact decimal expansion has fewer digits
constexpr int kNormalFormat = 216;    // "%", flags, "*.*", conversion, text after it

// Digits of a width or precision, saturated well above every useful value.
int ReadCount(const char** p) noexcept {
  int value = 0;
  for (; **p >= '0' && **p <= '9'; ++*p) {
    value = value * 10 + (**p - '0');
    if (value > 100000) value = 100000;
  }
  return value;
}

enum class RealFormatCheck { kInvalid, kTooLong, kValid };

// Checks that format (the text after "%") is one floating-point conversion followed by
// plain text: anything else would read arguments that are not there. A valid format is
// rewritten into out as "%<flags>*.*<conversion><text>" with its width and precision, so
// that a huge width or precision is never handed to the formatter: a width of 100 or more
// makes the text too long anyway; a fixed-digit precision of 100 or more is taken as 100,
// with which every finite value is printed too long as well, while infinities and
// not-a-number print the same whatever the precision; and a general-format precision beyond
// the digits a double has prints the same text as that many digits.
RealFormatCheck NormaliseRealFormat(const char* format, char* out, int* width,
                                    int* precision) noexcept {
  static const char kFlags[] = "-+ #0";
  if (!format) return RealFormatCheck::kInvalid;
  const char* p = format;
  char* o = out;
  *o++ = '%';
  unsigned seen = 0;
  for (const char* flag; *p && (flag = strchr(kFlags, *p)) != nullptr; ++p) {
    unsigned bit = 1u << (flag - kFlags);
    if (!(seen & bit)) *o++ = *p;
    seen |= bit;
  }
  bool alternate = (seen & (1u << 3)) != 0;
  *width = ReadCount(&p);
  *precision = -1;  // none
  if (*p == '.') {
    ++p;
    *precision = ReadCount(&p);
  }
  if (*p == 'l') ++p;
  if (!*p || !strchr("eEfFgGaA", *p)) return RealFormatCheck::kInvalid;
  char conversion = *p++;
  const char* text = p;
  for (; *p; ++p) {
    if (*p != '%') continue;
    if (p[1] != '%') return RealFormatCheck::kInvalid;
    ++p;
  }
  size_t textLength = static_cast<size_t>(p - text);
  bool general = conversion == 'g' || conversion == 'G';
  if (*width >= kRealFormatLimit || textLength >= 2 * kRealFormatLimit) return RealFormatCheck::kTooLong;
  if (*precision >= kRealFormatLimit && (!general || alternate)) *precision = kRealFormatLimit;
  if (*precision > kMaxSignificant) *precision = kMaxSignificant;
  memcpy(o, "*.*", 3);
  o += 3;
  *o++ = conversion;
  memcpy(o, text, textLength + 1);
  return RealFormatCheck::kValid;
}

// Whether p lies in the calling thread's simple-string pool (never allocates the pools).
bool InSimpleStringPool(const char* p) noexcept {
  ThreadState* ts = GetThreadState();
  if (!p || !ts || !ts->Startsimplestring) return false;
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  return a >= reinterpret_cast<uintptr_t>(ts->Startsimplestring) &&
         a < reinterpret_cast<uintptr_t>(ts->Endsimplestring);
}

}  // namespace

extern "C" {

char* SimpleStringConcat(const char* s, const char* t) noexcept {
  s = TextOrEmpty(s);
  t = TextOrEmpty(t);
  size_t ls = strlen(s);
  size_t lt = strlen(t);
  char* r = ModelicaAllocateString(ls + lt);
  memcpy(r, s, ls);
  memcpy(r + ls, t, lt + 1);
  return r;
}

char* StringReal(double x, int leftJustified, int minimumLength,
                 int significantDigits) noexcept {
  CheckWidthAndPrecision(minimumLength, significantDigits);
  return leftJustified ? FormatSimple("%-*.*g", minimumLength, significantDigits, x)
                       : FormatSimple("%*.*g", minimumLength, significantDigits, x);
}

char* StringRealDefault(double x, int leftJustified, int minimumLength) noexcept {
  return StringReal(x, leftJustified, minimumLength, 6);
}

char* StringRealRight(double x, int minimumLength, int significantDigits) noexcept {
  return StringReal(x, 0, minimumLength, significantDigits);
}

char* StringRealFormat(double x, const char* format) noexcept {
  char normal[kNormalFormat];
  int width = 0;
  int precision = -1;
  RealFormatCheck check = NormaliseRealFormat(format, normal, &width, &precision);
  if (check == RealFormatCheck::kInvalid) {
    char message[220];
    CLocale_snprintf(message, sizeof message,
                     "The format \"%%%.160s\" of String(Real) must hold one Real conversion.",
                     TextOrEmpty(format));
    RuntimeAssert(0, "format holds one Real conversion", message);
  }
  char buf[kConversionBuffer];
  int n = check == RealFormatCheck::kValid
              ? CLocale_snprintf(buf, sizeof buf, normal, width, precision, x)
              : -1;
  RuntimeAssert(n >= 0 && n < kRealFormatLimit, "buf[99]=='\\0'", "");
  char* s = AllocSimpleString(n);
  memcpy(s, buf, static_cast<size_t>(n) + 1);
  return s;
}

char* StringInteger(int i, int leftJustified, int minimumLength) noexcept {
  CheckWidth(minimumLength);
  return leftJustified ? FormatSimple("%-*d", minimumLength, i)
                       : FormatSimple("%*d", minimumLength, i);
}

char* StringIntegerDigits(int i, int minimumLength, int digits) noexcept {
  CheckWidthAndPrecision(minimumLength, digits);
  return FormatSimple("%*.*d", minimumLength, digits, i);
}

char* StringBoolean(int b, int leftJustified, int minimumLength) noexcept {
  CheckWidth(minimumLength);
  const char* text = b ? "true" : "false";
  return leftJustified ? FormatSimple("%-*s", minimumLength, text)
                       : FormatSimple("%*s", minimumLength, text);
}

char* StringEnumeration(int x, int leftJustified, int minimumLength,
                        StringArray names) noexcept {
  CheckWidth(minimumLength);
  RuntimeAssert(names.ndims == 1 && names.dims && x >= 1 && x <= names.dims[0],
                "names.ndims==1 && x>=1 && x<=names.dims[0]", "");
  const char* name = TextOrEmpty(names.data ? names.data[x - 1] : nullptr);
  return leftJustified ? FormatSimple("%-*s", minimumLength, name)
                       : FormatSimple("%*s", minimumLength, name);
}

char* StringCopyNon(char* s) noexcept {
  if (!InSimpleStringPool(s)) return s;
  size_t len = strlen(s);
  char* copy = TakeNonMarkedChars(len + 1);
  RuntimeAssert(copy != nullptr, "startstringmarkNon+len+1<EndstringbufferNon",
                "Room to allocate string");
  memcpy(copy, s, len + 1);
  return copy;
}

StringArray StringArrayCopyNon(StringArray a) noexcept {
  int n = StringNrElements(a);
  for (int k = 0; k < n && a.data; ++k) a.data[k] = StringCopyNon(a.data[k]);
  return a;
}

}  // extern "C"
