// Homotopy, memory operators, enumeration check, smooth steps, shape and colour packing,
// and column-wise matrix building. Errors unwind to the model call, so no frame here owns
// anything with a destructor.
#include "runtime_operators.h"

#include <cmath>
#include <cstring>

#include "c_locale.h"
#include "model_data_block.h"
#include "runtime_messages.h"

// Every call marks the block, whatever lambda is: with lambda 0.25, simplified 2 and actual 6, the
// result is 2 * 0.75 + 6 * 0.25 = 3.
extern "C" double RuntimeHomotopy(double actual, double simplified,
                                  ModelDataBlock* block) noexcept {
  block = BlockOrCurrent(block);
  block->homotopyUsed = 1;
  const double lambda = block->homotopyLambda;
  return simplified * (1 - lambda) + actual * lambda;
}

namespace {

// a and b both 1 describe a scalar, which cannot hold the memory.
void CheckMemoryArgument(const double* memory, int a, int b, const char* message) noexcept {
  if (memory == nullptr || (a == 1 && b == 1)) RuntimeError(message);
}

}  // namespace

extern "C" double getMemory(double* memory, int a, int b) noexcept {
  CheckMemoryArgument(memory, a, b, "Memory argument to getMemory must be a vector.");
  return memory[0];
}

extern "C" double putMemory(int condition, double* memory, int a, int b, double value) noexcept {
  CheckMemoryArgument(memory, a, b, "Memory argument to putMemory must be a vector.");
  if (condition != 0) memory[0] = value;
  return 0.0;
}

extern "C" int CheckEnumeration(int value, int maxEnumValue, const char* message) noexcept {
  RuntimeAssert(value >= 1 && value <= maxEnumValue,
                "toConvert >= 1 && toConvert <= maxEnumValue", TextOrEmpty(message));
  return value;
}

extern "C" double SmoothStep(double x, double w) noexcept {
  // A negative width turns the step round: x = 2 with w = -1 becomes x = -2 with w = 1, so the
  // call gives 0.
  if (w < 0) {
    x = -x;
    w = -w;
  }
  if (x <= -w) return 0.0;
  if (x >= w) return 1.0;
  // asin(1.0) is pi/2, so x / w in (-1, 1) maps into (-pi/2, pi/2), where tan runs to infinity at
  // both ends and tanh to -1 and 1; the step therefore meets 0 and 1 continuously, and x = 0 gives
  // (1 + tanh(0)) / 2 = 0.5.
  return (1 + std::tanh(std::tan(std::asin(1.0) * x / w))) / 2;
}

extern "C" double SmoothStepDer(double x, double w, double dx, double dw) noexcept {
  if (w < 0) {
    x = -x;
    w = -w;
    dx = -dx;
    dw = -dw;
  }
  // Outside the open transition the step is constant, so its derivative is zero.
  if (x <= -w || x >= w) return 0.0;
  const double c = std::asin(1.0);
  const double r = x / w;
  const double z = r * c;
  const double denominator = std::cosh(std::tan(z)) * std::cos(z);
  // The chain rule through tanh, tan and z = c * x / w gives (dx - r * dw) * c / w for dz, times 1
  // / (2 * cosh(tan z)^2 * cos(z)^2).
  return (dx - r * dw) * c / (2 * w) / (denominator * denominator);
}

extern "C" double SmoothBlendDer(double y1, double y2, double x, double w, double dy1,
                                 double dy2, double dx, double dw) noexcept {
  const double s = SmoothStep(x, w);
  // s is exactly 0 or 1 outside the transition, so testing s keeps a product such as 0 * infinity,
  // which is NaN, out of the sum.
  const double first = s > 0 ? s * dy1 : 0.0;
  const double second = s < 1 ? (1 - s) * dy2 : 0.0;
  const double transition = (s > 0 && s < 1) ? SmoothStepDer(x, w, dx, dw) * (y1 - y2) : 0.0;
  return first + second + transition;
}

namespace {

struct ShapeNumber {
  const char* name;
  int number;
};

// Both spellings of the tyre map to the same number.
constexpr ShapeNumber kShapes[] = {
    {"box", 101},      {"sphere", 102},   {"cylinder", 103},     {"cone", 104},
    {"pipe", 105},     {"beam", 106},     {"wirebox", 107},      {"gearwheel", 108},
    {"vector", 109},   {"pipecylinder", 110}, {"spring", 111},   {"tire", 112},
    {"tyre", 112},
};

// Integer part of value * scale - 0.5, limited to 0..top; NaN gives 0. The limits are
// applied before the conversion, which is undefined for values outside the int range.
int PackComponent(double value, double scale, int top) noexcept {
  // r = 0.5 gives 49.5, stored as 49; r = 1 gives 99.5, capped at 99, so PackColor(1, 0, 0, 0) is
  // 9900000.
  const double scaled = value * scale - 0.5;
  if (!(scaled > 0)) return 0;
  if (scaled >= top) return top;
  return static_cast<int>(scaled);
}

}  // namespace

extern "C" double PackShape(const char* text) noexcept {
  if (text == nullptr) return 200.0;
  for (const ShapeNumber& shape : kShapes)
    if (strcmp(text, shape.name) == 0) return shape.number;
  // In double: 200 + a leading integer near the int limit does not overflow.
  return 200.0 + CLocale_atoi(text);
}

extern "C" double PackColor(double r, double g, double b, double specular) noexcept {
  const int red = PackComponent(r, 100, 99);
  const int green = PackComponent(g, 100, 99);
  const int blue = PackComponent(b, 100, 99);
  const int shine = PackComponent(specular, 10, 9);
  return red * 100000 + green * 1000 + blue * 10 + shine;
}

extern "C" void AppendMatrixColumn(double* matrix, int ld, int n, int* column,
                                   const double* values, int count) noexcept {
  char message[200];
  if (column == nullptr) RuntimeError("AppendMatrixColumn: no column counter.");
  // The check is made on the counter before it is incremented, so the new column always lies in
  // 1..ld. The message shows *column + 1 in long long so that the sum cannot overflow.
  if (*column < 0 || *column >= ld) {
    CLocale_snprintf(message, sizeof message,
                     "AppendMatrixColumn: column %lld is outside a matrix of %d columns.",
                     static_cast<long long>(*column) + 1, ld);
    RuntimeError(message);
  }
  // With n at most 0 nothing is written, so null pointers pass; with count at most 0 the column is
  // filled with zeros and values is never read.
  if (n > 0 && (matrix == nullptr || (count > 0 && values == nullptr)))
    RuntimeError("AppendMatrixColumn: no matrix or no values.");
  const int col = ++*column;
  for (int i = 1; i <= n; ++i)
    matrix[(col - 1) + static_cast<int64_t>(ld) * (i - 1)] = i <= count ? values[i - 1] : 0.0;
}
