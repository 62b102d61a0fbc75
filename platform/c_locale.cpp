// "C" locale wrappers: newlocale once, the _l functions of glibc where they exist, and
// uselocale around the scanning and printing functions that have no _l form.
#include "c_locale.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <strings.h>

#include "process_fork.h"

namespace {

// The shared handle is zero before first use, after CLocale_free, or when newlocale failed. It is
// written only under kLocaleLock.
locale_t g_locale = static_cast<locale_t>(0);
// Set once creation has been tried, even when it failed, so a failing newlocale is not retried on
// every call until CLocale_free clears it. The release store pairs with the acquire load in
// CLocale_get, so a reader that sees true also sees g_locale.
std::atomic<bool> g_created{false};

// Every wrapper goes through CLocale_get, so the first call of any wrapper creates the locale.
locale_t Handle() noexcept { return *CLocale_get(); }

// Switches the calling thread to the "C" locale for the lifetime of the object. Only
// functions that never report errors run inside, so no error can jump over it.
class InCLocale {
 public:
  InCLocale() noexcept {
    locale_t c = Handle();
    // uselocale returns the thread's previous locale. Without a handle nothing is switched and
    // previous_ stays zero, so the destructor leaves the thread alone.
    previous_ = c ? uselocale(c) : static_cast<locale_t>(0);
  }
  ~InCLocale() {
    // The previous locale may be LC_GLOBAL_LOCALE, which is nonzero and is therefore restored too.
    if (previous_) uselocale(previous_);
  }
  InCLocale(const InCLocale&) = delete;
  InCLocale& operator=(const InCLocale&) = delete;

 private:
  locale_t previous_;
};

int VScan(const char* s, const char* format, va_list args) noexcept {
  // A NULL string gives EOF without reading any of the variable arguments.
  if (!s) return EOF;
  InCLocale c;
  return vsscanf(s, format, args);
}

int Scan(const char* s, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  int n = VScan(s, format, args);
  va_end(args);
  return n;
}

int FScan(FILE* f, const char* format, ...) noexcept {
  if (!f) return EOF;
  va_list args;
  va_start(args, format);
  int n;
  {
    InCLocale c;
    n = vfscanf(f, format, args);
  }
  va_end(args);
  return n;
}

// Character classes take the value as unsigned char (EOF is never a member).
template <int (*WithLocale)(int, locale_t), int (*Plain)(int)>
int Classify(int c) noexcept {
  // Cast to unsigned char, EOF would become 255, a valid character value, so it is rejected first.
  // A negative char such as -23 becomes 233 and stays within the range the classifiers accept.
  if (c == EOF) return 0;
  unsigned char u = static_cast<unsigned char>(c);
  locale_t l = Handle();
  // Without the locale the plain classifiers use the thread's current locale instead.
  return l ? WithLocale(u, l) : Plain(u);
}

}  // namespace

extern "C" {

locale_t* CLocale_get(void) noexcept {
  // Double-checked creation: the fast path needs only the acquire load. The relaxed re-check under
  // the lock ensures that two racing threads create only one locale.
  if (!g_created.load(std::memory_order_acquire)) {
    LockProcess(kLocaleLock);
    if (!g_created.load(std::memory_order_relaxed)) {
      // newlocale may return zero; the flag is still set, and the wrappers then fall back to the
      // current locale.
      g_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
      g_created.store(true, std::memory_order_release);
    }
    UnlockProcess(kLocaleLock);
  }
  return &g_locale;
}

void CLocale_free(void) noexcept {
  LockProcess(kLocaleLock);
  if (g_locale) freelocale(g_locale);
  g_locale = static_cast<locale_t>(0);
  // Clearing the flag makes the next CLocale_get create the locale again.
  g_created.store(false, std::memory_order_release);
  UnlockProcess(kLocaleLock);
}

const char* TextOrEmpty(const char* text) noexcept { return text ? text : ""; }

double CLocale_atof(const char* s) noexcept {
  if (!s) return 0.0;
  locale_t l = Handle();
  // No end pointer is kept, so text that is not a number gives 0.0 with no error reported.
  return l ? strtod_l(s, nullptr, l) : strtod(s, nullptr);
}

int CLocale_atoi(const char* s) noexcept {
  if (!s) return 0;
  locale_t l = Handle();
  long v = l ? strtol_l(s, nullptr, 10, l) : strtol(s, nullptr, 10);
  // strtol yields a long, so with a 64-bit long "3000000000" gives 3000000000 and returns INT_MAX
  // here.
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

int CLocale_atoi2(const char* s) noexcept { return CLocale_atoi(s); }

int CLocale_stricmp(const char* a, const char* b) noexcept {
  locale_t l = Handle();
  a = TextOrEmpty(a);
  b = TextOrEmpty(b);
  // NULL compares as an empty string, so CLocale_stricmp(NULL, "") is 0.
  return l ? strcasecmp_l(a, b, l) : strcasecmp(a, b);
}

int CLocale_isalnum(int c) noexcept { return Classify<isalnum_l, isalnum>(c); }
int CLocale_isalpha(int c) noexcept { return Classify<isalpha_l, isalpha>(c); }
int CLocale_isdigit(int c) noexcept { return Classify<isdigit_l, isdigit>(c); }
int CLocale_islower(int c) noexcept { return Classify<islower_l, islower>(c); }
int CLocale_isupper(int c) noexcept { return Classify<isupper_l, isupper>(c); }
int CLocale_isspace(int c) noexcept { return Classify<isspace_l, isspace>(c); }

int CLocale_toupper(int c) noexcept {
  // EOF passes back unchanged. Other values are reduced to unsigned char, so the result is always
  // 0..255 or EOF.
  if (c == EOF) return c;
  locale_t l = Handle();
  unsigned char u = static_cast<unsigned char>(c);
  return l ? toupper_l(u, l) : toupper(u);
}

int CLocale_tolower(int c) noexcept {
  if (c == EOF) return c;
  locale_t l = Handle();
  unsigned char u = static_cast<unsigned char>(c);
  return l ? tolower_l(u, l) : tolower(u);
}

int CLocale_fscanfWord(FILE* f, char* word) noexcept { return FScan(f, "%255s", word); }

int CLocale_fscanfUntilBracket(FILE* f, char* text, char* bracket) noexcept {
  // Reads up to 255 characters other than '['. If the next character is already '[', nothing
  // matches and first is 0 rather than EOF.
  int first = FScan(f, "%255[^[]", text);
  if (first == EOF) return EOF;
  // %1s skips whitespace, then stores one character plus a terminator, so bracket needs 2 bytes.
  // For input "[x" the result is 0 + 1 = 1. An EOF here counts as 0.
  int second = FScan(f, "%1s", bracket);
  return first + (second > 0 ? second : 0);
}

// The leading space skips any whitespace, newlines included, before the number.
int CLocale_fscanfDouble(FILE* f, double* x) noexcept { return FScan(f, " %lg", x); }
int CLocale_fscanfDouble3(FILE* f, double* a, double* b, double* c) noexcept {
  return FScan(f, " %lg %lg %lg", a, b, c);
}
int CLocale_fscanfFloat(FILE* f, float* x) noexcept { return FScan(f, " %g", x); }
int CLocale_fscanfInt(FILE* f, int* i) noexcept { return FScan(f, " %d", i); }
int CLocale_fscanfUnsigned3(FILE* f, unsigned* a, unsigned* b, unsigned* c) noexcept {
  return FScan(f, " %u %u %u", a, b, c);
}
int CLocale_fscanfInt3(FILE* f, int* a, int* b, int* c) noexcept {
  return FScan(f, " %d %d %d", a, b, c);
}
int CLocale_fscanfRelation(FILE* f, char* op, char* quoted, char* rest) noexcept {
  // %255s stops only at whitespace, so a closing parenthesis glued to the word lands in rest. For
  // >= "a" b) the result is 3 with rest "b)", and the literal ")" then fails unnoticed.
  return FScan(f, " %255[<>=] \"%255[^\"]\" %255s)", op, quoted, rest);
}

int CLocale_sscanfInt(const char* s, int* i) noexcept { return Scan(s, " %d", i); }
// %i takes the base from the prefix: "010" gives 8 and "0x1f" gives 31.
int CLocale_sscanfIntAny(const char* s, int* i) noexcept { return Scan(s, "%i", i); }
int CLocale_sscanfInt5(const char* s, int* a, int* b, int* c, int* d, int* e) noexcept {
  return Scan(s, " %d %d %d %d %d", a, b, c, d, e);
}
int CLocale_sscanfSlash3(const char* s, int* a, int* b, int* c) noexcept {
  // For "1/2/3" the result is 3. For "1/2" it is 2, leaving c untouched.
  return Scan(s, "%i/%i/%i", a, b, c);
}
int CLocale_sscanfSlash2(const char* s, int* a, int* b) noexcept {
  return Scan(s, "%i/%i", a, b);
}
int CLocale_sscanfDoubleSlash(const char* s, int* a, int* b) noexcept {
  // For "4//5" the result is 2.
  return Scan(s, "%i//%i", a, b);
}
int CLocale_sscanfFloat(const char* s, float* x) noexcept { return Scan(s, " %g", x); }
int CLocale_sscanfUnsignedLong(const char* s, unsigned long* x) noexcept {
  return Scan(s, "%lu", x);
}
int CLocale_sscanfInclude(const char* s, char* file) noexcept {
  // '#' must be the first character, since only whitespace directives skip whitespace. For
  // #include "a.h" the result is 1 with file "a.h".
  return Scan(s, "#include \"%255[^\"]\"", file);
}
int CLocale_sscanfVersion(const char* s, char* version) noexcept {
  // Each space in the format matches any amount of whitespace, including none, so both ( version =
  // "x" ) and (version="x") give 1.
  return Scan(s, "( version = \"%255[^\"]\" )", version);
}
// The trailing comma is matched but not counted, so the result is at most 1.
int CLocale_sscanfFloatComma(const char* s, float* x) noexcept { return Scan(s, " %g,", x); }
int CLocale_sscanfDouble(const char* s, double* x) noexcept { return Scan(s, " %lg", x); }
int CLocale_sscanfDoubleWord(const char* s, double* x, char* word50) noexcept {
  // word50 needs 50 bytes.
  return Scan(s, "%lg %49s", x, word50);
}
int CLocale_sscanfRelation(const char* s, char* op, char* rest) noexcept {
  return Scan(s, " %255[<>=] %255s)", op, rest);
}
int CLocale_sscanfUnsigned(const char* s, unsigned* x) noexcept { return Scan(s, " %u", x); }
int CLocale_sscanfFloat4(const char* s, float* a, float* b, float* c, float* d) noexcept {
  // For "1,2,3,4," the result is 4; a missing final comma does not change the count.
  return Scan(s, "%g,%g,%g,%g,", a, b, c, d);
}
int CLocale_sscanfInt4(const char* s, int* a, int* b, int* c, int* d) noexcept {
  return Scan(s, "%i,%i,%i,%i,", a, b, c, d);
}
int CLocale_sscanfDoubleChar(const char* s, double* x, char* c) noexcept {
  // %c stores one character with no terminator.
  return Scan(s, "%lg %c", x, c);
}
int CLocale_sscanfWordCount(const char* s, char* word, int* count) noexcept {
  // %n stores the characters consumed so far, leading whitespace included, and is not counted: "
  // ab c" gives word "ab", count 3 and result 1.
  return Scan(s, "%255s%n", word, count);
}
int CLocale_sscanfWord(const char* s, char* word) noexcept { return Scan(s, "%255s", word); }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// The format comes from the caller and must match the pointer types. It is passed on unchecked,
// hence the suppressed warning.
int CLocale_sscanf1(const char* s, const char* format, void* a) noexcept {
  return Scan(s, format, a);
}
int CLocale_sscanf2(const char* s, const char* format, void* a, void* b) noexcept {
  return Scan(s, format, a, b);
}
int CLocale_sscanf3(const char* s, const char* format, void* a, void* b, void* c) noexcept {
  return Scan(s, format, a, b, c);
}
int CLocale_sscanf4(const char* s, const char* format, void* a, void* b, void* c,
                    void* d) noexcept {
  return Scan(s, format, a, b, c, d);
}
int CLocale_sscanf5(const char* s, const char* format, void* a, void* b, void* c, void* d,
                    void* e) noexcept {
  return Scan(s, format, a, b, c, d, e);
}
#pragma GCC diagnostic pop

int CLocale_sprintf(char* buffer, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  int n;
  {
    // Only the formatting runs in the "C" locale, so 1.5 prints as "1.5" even when the host uses a
    // comma decimal separator.
    InCLocale c;
    n = vsprintf(buffer, format, args);
  }
  va_end(args);
  return n;
}

int CLocale_vfprintf(FILE* f, const char* format, va_list args) noexcept {
  // A NULL file gives -1 without reading any of the variable arguments.
  if (!f) return -1;
  InCLocale c;
  return vfprintf(f, format, args);
}

int CLocale_fprintf(FILE* f, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  int n = CLocale_vfprintf(f, format, args);
  va_end(args);
  return n;
}

int CLocale_vsnprintf(char* buffer, int len, const char* format, va_list args) noexcept {
  InCLocale c;
  // In sizing mode, "%d" with 12345 returns 5 and writes nothing, so a caller can allocate n + 1
  // bytes and format again.
  if (len <= 0 || !buffer) return vsnprintf(nullptr, 0, format, args);
  // With len 4, "12345" is written as "123" and 5 is returned, so truncation shows as a result
  // that is at least len.
  int n = vsnprintf(buffer, static_cast<size_t>(len), format, args);
  if (n < 0) buffer[0] = '\0';  // vsnprintf terminates within len otherwise
  return n;
}

int CLocale_snprintf(char* buffer, int len, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  int n = CLocale_vsnprintf(buffer, len, format, args);
  va_end(args);
  return n;
}

}  // extern "C"
