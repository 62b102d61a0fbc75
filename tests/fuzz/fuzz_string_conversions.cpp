// The String() conversions under libFuzzer, each against the C library's own formatting of
// the same value: widths and precisions inside and outside their bounds, and formats for
// StringRealFormat built of flags, width, precision, conversion and text after it, some
// broken on purpose. A conversion must give exactly what snprintf gives, or refuse (unwind)
// exactly where its bounds say: a width or precision of 40 or more, a StringRealFormat text
// of 100 characters or more, a format that is not one Real conversion.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "buffer_pools.h"
#include "fuzz_matrices.h"
#include "fuzz_runtime.h"
#include "string_conversions.h"

namespace {

using fuzz_matrices::Check;

double Value(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return in.ConsumeIntegralInRange(-1000000, 1000000);
    case 1: return in.ConsumeFloatingPoint<double>();
    case 2: {
      static const double kSpecial[] = {0.0, -0.0, 1e308, -1e-308, 5e-324, 0.1, 1.0 / 0.0, -1.0 / 0.0, 0.0 / 0.0};
      return kSpecial[in.ConsumeIntegralInRange(0, 8)];
    }
    default: return in.ConsumeFloatingPointInRange(-1.0, 1.0);
  }
}

// A width or precision: mostly within the bounds, sometimes at or beyond them.
int Count(FuzzedDataProvider& in) {
  return in.ConsumeBool() ? in.ConsumeIntegralInRange(-5, 45) : in.ConsumeIntegralInRange(-100, 200);
}

// Formats with the C library into a buffer large enough for any of these texts.
template <class... Args>
std::string Reference(const char* format, Args... args) {
  static char buffer[8192];
  const int n = snprintf(buffer, sizeof buffer, format, args...);
  Check(n >= 0 && n < static_cast<int>(sizeof buffer), "the reference fits its buffer");
  return std::string(buffer, static_cast<size_t>(n));
}

// A StringRealFormat format: "%" + text. valid says whether it holds exactly one Real
// conversion followed by plain text (with "%%" for a percent sign).
std::string RealFormat(FuzzedDataProvider& in, bool* valid) {
  std::string format;
  *valid = true;
  const int flags = in.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < flags; ++i) format += "-+ #0"[in.ConsumeIntegralInRange(0, 4)];
  if (in.ConsumeBool()) format += std::to_string(in.ConsumeBool() ? in.ConsumeIntegralInRange(0, 30) : in.ConsumeIntegralInRange(0, 150));
  if (in.ConsumeBool()) {
    format += ".";
    if (in.ConsumeBool()) format += std::to_string(in.ConsumeBool() ? in.ConsumeIntegralInRange(0, 20) : in.ConsumeIntegralInRange(0, 1200));
  }
  if (in.ConsumeIntegralInRange(0, 3) == 0) format += "l";
  const int conversion = in.ConsumeIntegralInRange(0, 9);
  if (conversion < 8) {
    format += "eEfFgGaA"[conversion];
  } else {
    format += conversion == 8 ? "d" : "s";  // no Real conversion
    *valid = false;
  }
  const int text = in.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < text; ++i) {
    switch (in.ConsumeIntegralInRange(0, 5)) {
      case 0: format += "%%"; break;
      case 1:
        format += in.ConsumeBool() ? "%f" : "%!";  // a second conversion, or a stray percent sign
        *valid = false;
        break;
      case 2: format += std::string(in.ConsumeIntegralInRange(0, 120), 'x'); break;
      default: format += " kg/s"[in.ConsumeIntegralInRange(0, 4)]; break;
    }
  }
  return format;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  ModelDataBlock* block = fuzz_runtime::Block();
  const double x = Value(in);
  const int integer = in.ConsumeIntegral<int>();
  const int width = Count(in);
  const int precision = Count(in);
  const bool left = in.ConsumeBool();
  bool valid = false;
  const std::string format = RealFormat(in, &valid);

  struct Conversion {
    bool refused;          // the bounds say it must unwind
    std::string expected;  // otherwise its text
    const char* result;
  };
  const bool widthFits = width > -40 && width < 40;
  const bool bothFit = widthFits && precision < 40;
  Conversion real{!bothFit, bothFit ? Reference(left ? "%-*.*g" : "%*.*g", width, precision, x) : "", nullptr};
  Conversion real6{!widthFits, widthFits ? Reference(left ? "%-*.*g" : "%*.*g", width, 6, x) : "", nullptr};
  Conversion ints{!widthFits, widthFits ? Reference(left ? "%-*d" : "%*d", width, integer) : "", nullptr};
  Conversion digits{!bothFit, bothFit ? Reference("%*.*d", width, precision, integer) : "", nullptr};
  Conversion boolean{!widthFits, widthFits ? Reference(left ? "%-*s" : "%*s", width, integer ? "true" : "false") : "",
                     nullptr};
  Conversion formatted{true, "", nullptr};
  if (valid) {
    formatted.expected = Reference(("%" + format).c_str(), x);
    formatted.refused = formatted.expected.size() >= 100;
  }

  Conversion* all[] = {&real, &real6, &ints, &digits, &boolean, &formatted};
  for (int which = 0; which < 6; ++which) {
    Conversion* c = all[which];
    const char* fmt = format.c_str();
    ResetMarks();
    const int unwound = run_model_call(block, [&] {
      if (c == &real) c->result = StringReal(x, left, width, precision);
      if (c == &real6) c->result = StringRealDefault(x, left, width);
      if (c == &ints) c->result = StringInteger(integer, left, width);
      if (c == &digits) c->result = StringIntegerDigits(integer, width, precision);
      if (c == &boolean) c->result = StringBoolean(integer, left, width);
      if (c == &formatted) c->result = StringRealFormat(x, fmt);
    });
    block->errorFlag = 0;
    if (unwound != (c->refused ? 1 : 0)) {
      fprintf(stderr, "conversion %d of x = %.17g, integer %d, width %d, precision %d, format \"%%%s\": %s\n",
              which, x, integer, width, precision, format.c_str(),
              unwound ? "refused" : c->result);
    }
    Check(unwound == (c->refused ? 1 : 0), "refused exactly where the bounds say");
    if (!unwound) Check(c->expected == c->result, "the text snprintf gives");
  }
  ResetMarks();
  return 0;
}
