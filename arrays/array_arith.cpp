// Element-wise array arithmetic, reductions, ranges and evenly spaced vectors.
#include "array_arith.h"

#include <cfloat>
#include <cmath>
#include <type_traits>

#include "array_family.h"

namespace {

using namespace array_family;

template <class F, class Op>
typename F::Array BinaryInto(const typename F::Array& res, const typename F::Array& a,
                             const typename F::Array& b, const char* argumentsMessage,
                             const char* resultMessage, Op op) noexcept {
  RuntimeAssert(Matching(a, b), F::kMatchingAB, argumentsMessage);
  RuntimeAssert(Matching(res, a), F::kMatchingResA, resultMessage);
  const int n = NrElements(a);
  for (int k = 0; k < n; ++k) res.data[k] = op(a.data[k], b.data[k]);
  return res;
}

template <class F, class Op>
typename F::Array UnaryInto(const typename F::Array& res, const typename F::Array& a,
                            const char* resultMessage, Op op) noexcept {
  RuntimeAssert(Matching(res, a), F::kMatchingResA, resultMessage);
  const int n = NrElements(a);
  for (int k = 0; k < n; ++k) res.data[k] = op(a.data[k]);
  return res;
}

constexpr const char* kAddArguments = "Add of arrays require arguments of matching size";
constexpr const char* kAddResult = "Add of arrays require result of matching size";
constexpr const char* kSubtractArguments =
    "Subtract of arrays require arguments of matching size";
constexpr const char* kSubtractResult = "Subtract of arrays require result of matching size";
constexpr const char* kScaleResult = "Array times scalar require result of matching size";
constexpr const char* kNegateResult = "Negating a matrix require result of matching size";

template <class F>
typename F::Array AddInto(const typename F::Array& res, const typename F::Array& a,
                          const typename F::Array& b) noexcept {
  using T = typename F::Element;
  return BinaryInto<F>(res, a, b, kAddArguments, kAddResult,
                       [](T x, T y) { return Plus(x, y); });
}

template <class F>
typename F::Array SubtractInto(const typename F::Array& res, const typename F::Array& a,
                               const typename F::Array& b) noexcept {
  using T = typename F::Element;
  return BinaryInto<F>(res, a, b, kSubtractArguments, kSubtractResult,
                       [](T x, T y) { return Minus(x, y); });
}

template <class F>
typename F::Array ScaleInto(const typename F::Array& res, const typename F::Array& a,
                            typename F::Element x) noexcept {
  using T = typename F::Element;
  return UnaryInto<F>(res, a, kScaleResult, [x](T y) { return Times(x, y); });
}

template <class F>
typename F::Array NegateInto(const typename F::Array& res, const typename F::Array& a) noexcept {
  using T = typename F::Element;
  return UnaryInto<F>(res, a, kNegateResult, [](T y) { return Negated(y); });
}

template <class A, class T, class Op>
T Reduce(const A& a, T start, Op op) noexcept {
  const int n = NrElements(a);
  T s = start;
  for (int k = 0; k < n; ++k) s = op(s, a.data[k]);
  return s;
}

template <class A>
auto Sum(const A& a) noexcept {
  using T = std::remove_pointer_t<decltype(a.data)>;
  return Reduce(a, T(0), [](T s, T x) { return Plus(s, x); });
}
template <class A>
auto SumAbs(const A& a) noexcept {
  using T = std::remove_pointer_t<decltype(a.data)>;
  return Reduce(a, T(0), [](T s, T x) { return x > 0 ? Plus(s, x) : Minus(s, x); });
}
template <class A>
auto Product(const A& a) noexcept {
  using T = std::remove_pointer_t<decltype(a.data)>;
  return Reduce(a, T(1), [](T s, T x) { return Times(s, x); });
}
template <class A, class T>
T Max(const A& a, T start) noexcept {
  return Reduce(a, start, [](T m, T x) { return x > m ? x : m; });
}
template <class A, class T>
T Min(const A& a, T start) noexcept {
  return Reduce(a, start, [](T m, T x) { return x < m ? x : m; });
}

// Elements of a range array whose last element lies `strides` whole strides past its
// first, computed in doubles: beyond the int range the array could not be held, below 0 it
// is empty; not-a-number counts as empty.
int ElementsOverStrides(double strides) noexcept {
  if (!(strides >= -2147483648.0)) return 0;
  if (strides >= 2147483647.0) return CheckedCount(INT64_MAX);
  const int64_t count = static_cast<int64_t>(strides) + 1;
  return count < 0 ? 0 : CheckedCount(count);
}

// Where stop − start exceeds double, the span and step are taken from a quarter of each
// end: the same roundings as with an unbounded exponent, since ends that far apart are far
// from the subnormal range, where quartering would round.
constexpr double kQuarter = 0.25;

// stop − start in the stride's direction, plus the tolerance that lets a stop the strides
// reach only up to rounding count as reached; start and stop are taken times scale.
double RangeSpan(double start, double stop, double stride, double scale) noexcept {
  double diff = stop * scale - start * scale;
  if (stride < 0) diff = -diff;
  double t = 0.0;
  if (floor(stride) != stride) t = fabs(diff);
  if (floor(diff) != diff) t = t + fabs(start * scale) + fabs(stop * scale);
  return t * 1.11022302462516e-16 + diff;
}

// Element k of a range, k·stride + start, where that is not finite although the element
// is: the first element of an infinite stride (0·inf) is start, and where k·stride exceeds
// double the element is rounded once from the exact k·stride + start.
double RangeElement(int k, double start, double stride) noexcept {
  const double e = k * stride + start;
  if (std::isfinite(e) || !std::isfinite(start)) return e;
  if (k == 0) return start;
  return std::isfinite(stride) ? std::fma(k, stride, start) : e;
}

// Element k < n − 1 of an evenly spaced vector, k·step + x1, where that is not finite
// although the element is.
double LinspaceElement(int k, double x1, double x2, double step, double quarterStep) noexcept {
  const double e = k * step + x1;
  if (std::isfinite(e) || std::isnan(x1) || std::isnan(x2)) return e;
  if (k == 0) return x1;  // 0 times an infinite step
  // x2 − x1 or k·step beyond double: k·step + x1 a quarter as large, rounded once.
  if (std::isfinite(x1) && std::isfinite(x2))
    return std::fma(k, quarterStep, x1 * kQuarter) * 4.0;
  // An infinite end: (1 − λ)·x1 + λ·x2 with 0 < λ < 1 is that end in the extended reals,
  // and undefined between opposite infinities.
  if (std::isinf(x1) && std::isinf(x2)) return x1 == x2 ? x1 : NAN;
  return std::isinf(x1) ? x1 : x2;
}

}  // namespace

extern "C" {

RealArray RealAddInto(RealArray res, RealArray a, RealArray b) noexcept {
  return AddInto<Real>(res, a, b);
}
RealArray RealAdd(RealArray a, RealArray b) noexcept {
  return AddInto<Real>(RealArraySameSize(a), a, b);
}
IntegerArray IntegerAddInto(IntegerArray res, IntegerArray a, IntegerArray b) noexcept {
  return AddInto<Integer>(res, a, b);
}
IntegerArray IntegerAdd(IntegerArray a, IntegerArray b) noexcept {
  return AddInto<Integer>(IntegerArraySameSize(a), a, b);
}
RealArray RealSubtractInto(RealArray res, RealArray a, RealArray b) noexcept {
  return SubtractInto<Real>(res, a, b);
}
RealArray RealSubtract(RealArray a, RealArray b) noexcept {
  return SubtractInto<Real>(RealArraySameSize(a), a, b);
}
IntegerArray IntegerSubtractInto(IntegerArray res, IntegerArray a, IntegerArray b) noexcept {
  return SubtractInto<Integer>(res, a, b);
}
IntegerArray IntegerSubtract(IntegerArray a, IntegerArray b) noexcept {
  return SubtractInto<Integer>(IntegerArraySameSize(a), a, b);
}
RealArray RealScaleInto(RealArray res, RealArray a, double x) noexcept {
  return ScaleInto<Real>(res, a, x);
}
RealArray RealScale(RealArray a, double x) noexcept {
  return ScaleInto<Real>(RealArraySameSize(a), a, x);
}
IntegerArray IntegerScaleInto(IntegerArray res, IntegerArray a, int x) noexcept {
  return ScaleInto<Integer>(res, a, x);
}
IntegerArray IntegerScale(IntegerArray a, int x) noexcept {
  return ScaleInto<Integer>(IntegerArraySameSize(a), a, x);
}
RealArray RealNegateInto(RealArray res, RealArray a) noexcept {
  return NegateInto<Real>(res, a);
}
RealArray RealNegate(RealArray a) noexcept { return NegateInto<Real>(RealArraySameSize(a), a); }
IntegerArray IntegerNegateInto(IntegerArray res, IntegerArray a) noexcept {
  return NegateInto<Integer>(res, a);
}
IntegerArray IntegerNegate(IntegerArray a) noexcept {
  return NegateInto<Integer>(IntegerArraySameSize(a), a);
}

double RealSum(RealArray a) noexcept { return Sum(a); }
int IntegerSum(IntegerArray a) noexcept { return Sum(a); }
double RealSumAbs(RealArray a) noexcept { return SumAbs(a); }
int IntegerSumAbs(IntegerArray a) noexcept { return SumAbs(a); }
double RealProduct(RealArray a) noexcept { return Product(a); }
int IntegerProduct(IntegerArray a) noexcept { return Product(a); }
double RealMax(RealArray a) noexcept { return Max(a, -DBL_MAX); }
int IntegerMax(IntegerArray a) noexcept { return Max(a, INT32_MIN); }
double RealMin(RealArray a) noexcept { return Min(a, DBL_MAX); }
int IntegerMin(IntegerArray a) noexcept { return Min(a, INT32_MAX); }

double RealDiff(RealArray a, RealArray b) noexcept {
  const int max_elem = RealNrElements(a);
  RuntimeAssert(max_elem == RealNrElements(b), "max_elem==RealNrElements(b)", "Diff");
  double d = 0.0;
  for (int k = 0; k < max_elem; ++k) {
    const double q = (a.data[k] - b.data[k]) / (fabs(a.data[k]) + 1.0);
    d = q > 0 ? d + q : d - q;
  }
  return d;
}

RealArray RealRange(double start, double stop, double stride) noexcept {
  RuntimeAssert(stride != 0, "stride!=0", "range requires non-zero stride");
  double span = RangeSpan(start, stop, stride, 1.0);
  double s = stride < 0 ? -stride : stride;
  if (std::isinf(span) && std::isfinite(start) && std::isfinite(stop)) {
    span = RangeSpan(start, stop, stride, kQuarter);  // stop − start beyond double
    s = s * kQuarter;
  }
  // A span below 0 is empty also where span / s underflows to −0 (an infinite stride).
  const int count = span < 0 ? 0 : ElementsOverStrides(floor(span / s));
  RealArray r = RealArray1(count);
  for (int k = 0; k < count; ++k) r.data[k] = RangeElement(k, start, stride);
  return r;
}

IntegerArray IntegerRange(int start, int stop, int stride) noexcept {
  RuntimeAssert(stride != 0, "stride!=0", "range requires non-zero stride");
  // The difference in 64 bits: in 32 bits it wraps for far-apart ends and loses elements.
  const double diff = static_cast<double>(static_cast<int64_t>(stop) - start);
  const int count = ElementsOverStrides(floor(diff / stride));
  IntegerArray r = New1<Integer>(count);
  int32_t value = start;
  for (int k = 0; k < count; ++k) {
    r.data[k] = value;
    value = Plus(value, stride);
  }
  return r;
}

RealArray RealLinspace(double x1, double x2, int n) noexcept {
  RuntimeAssert(n >= 2, "n>=2", "Linspace number of point>=2");
  RealArray r = RealArray1(n);
  const double step = (x2 - x1) / (n - 1);
  const double quarterStep = (x2 * kQuarter - x1 * kQuarter) / (n - 1);
  for (int k = 0; k < n - 1; ++k) r.data[k] = LinspaceElement(k, x1, x2, step, quarterStep);
  r.data[n - 1] = x2;
  return r;
}

RealArray RealScaleDiv(RealArray a, double t) noexcept {
  RuntimeAssert(t != 0, "t!=0", "Division by zero in function RealScaleDiv");
  // Each element times the reciprocal; where that product is not finite for a finite
  // element (the reciprocal of a t below 1/DBL_MAX overflows), the quotient itself.
  const double factor = 1.0 / t;
  return UnaryInto<Real>(RealArraySameSize(a), a, kScaleResult, [factor, t](double y) {
    const double e = Times(factor, y);
    return std::isfinite(e) || !std::isfinite(y) ? e : y / t;
  });
}

}  // extern "C"
