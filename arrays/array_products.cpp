// Transpose, outer product, symmetric, diagonal, cross and skew matrices, matrix and
// vector products, identity and integer matrix powers.
#include "array_products.h"

#include "array_family.h"

namespace {

using namespace array_family;

// Swaps only the first two sizes. The trailing sizes are kept, and their product m is the length
// of a block copied as a unit. For a of sizes 2 x 3 x 4, m = 4 and r is 3 x 2 x 4; block r[i, j]
// starts at (i*2 + j)*4 and comes from a[j, i] at (j*3 + i)*4. Only CopyElements touches the
// elements, so the String family can use it too.
template <class F>
typename F::Array Transpose(const typename F::Array& a) noexcept {
  RuntimeAssert(a.ndims >= 2, "a.ndims>=2", "transpose requires ndims>=2");
  typename F::Array r = Shaped<F>(a.ndims);
  r.dims[0] = a.dims[1];
  r.dims[1] = a.dims[0];
  int64_t m = 1;
  // Copies each trailing size into r and multiplies it into m in one step. With exactly two
  // dimensions the loop is empty and m stays 1, one element per block.
  for (int k = 2; k < a.ndims; ++k) m *= r.dims[k] = a.dims[k];
  AllocElements<F>(r);
  for (int64_t i = 0; i < r.dims[0]; ++i)
    for (int64_t j = 0; j < r.dims[1]; ++j)
      CopyElements(r.data + (i * r.dims[1] + j) * m, a.data + (j * a.dims[1] + i) * m, m);
  return r;
}

// r[i, j] = a[i] * b[j], built with the family's Times, giving a matrix of size(a) x size(b).
template <class F>
typename F::Array OuterProduct(const typename F::Array& a, const typename F::Array& b) noexcept {
  RuntimeAssert(a.ndims == 1, "a.ndims==1", "Outerproduct require a vector as first argument");
  RuntimeAssert(b.ndims == 1, "b.ndims==1",
                "Outerproduct require a vector as second argument");
  typename F::Array r = New2<F>(a.dims[0], b.dims[0]);
  for (int64_t i = 0; i < r.dims[0]; ++i)
    for (int64_t j = 0; j < r.dims[1]; ++j)
      r.data[i * r.dims[1] + j] = Times(a.data[i], b.data[j]);
  return r;
}

// Every element on or below the diagonal (j <= i) is taken from its mirror a[j, i] above it, and
// elements above the diagonal are copied as they are, so the lower triangle of a is never read.
// For n = 2, r[1, 0] = a[0, 1].
template <class F>
typename F::Array Symmetric(const typename F::Array& a) noexcept {
  RuntimeAssert(a.ndims == 2, "a.ndims==2", "symmetric requires ndims==2");
  RuntimeAssert(a.dims[0] == a.dims[1], "a.dims[0]==a.dims[1]",
                "symmetric requires square matrix");
  const int64_t n = a.dims[0];
  typename F::Array r = New2<F>(n, n);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < n; ++j) r.data[i * n + j] = j <= i ? a.data[j * n + i] : a.data[i * n + j];
  return r;
}

// An n x n matrix with a on the diagonal and 0 everywhere else.
template <class F>
typename F::Array Diagonal(const typename F::Array& a) noexcept {
  RuntimeAssert(a.ndims == 1, "a.ndims==1", "diagonal requires vector input");
  const int64_t n = a.dims[0];
  typename F::Array r = New2<F>(n, n);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < n; ++j) r.data[i * n + j] = i == j ? a.data[i] : 0;
  return r;
}

// Cross product of two 3-vectors: each component is the difference of two products, e.g. r[0] =
// u[1]*v[2] - u[2]*v[1].
template <class F>
typename F::Array Cross(const typename F::Array& x, const typename F::Array& y) noexcept {
  RuntimeAssert((x.ndims == 1) && (y.ndims == 1), "(x.ndims==1)&&(y.ndims==1)",
                "cross requires vector input");
  RuntimeAssert(x.dims[0] == 3, "x.dims[0]==3",
                "cross requires 3-vector input for first argument");
  RuntimeAssert(y.dims[0] == 3, "y.dims[0]==3",
                "cross requires 3-vector input for second argument");
  typename F::Array r = New1<F>(3);
  const auto* u = x.data;
  const auto* v = y.data;
  r.data[0] = Minus(Times(u[1], v[2]), Times(u[2], v[1]));
  r.data[1] = Minus(Times(u[2], v[0]), Times(u[0], v[2]));
  r.data[2] = Minus(Times(u[0], v[1]), Times(u[1], v[0]));
  return r;
}

// Builds the row-major matrix whose product with a 3-vector y equals Cross(x, y). Its first row
// (0, -v[2], v[1]) times y gives v[1]*y[2] - v[2]*y[1], the first cross-product component. The
// nine elements are laid out in a local table and copied in one call.
template <class F>
typename F::Array Skew(const typename F::Array& x) noexcept {
  RuntimeAssert(x.ndims == 1, "x.ndims==1", "skew requires vector input");
  RuntimeAssert(x.dims[0] == 3, "x.dims[0]==3", "skew requires 3-vector input");
  typename F::Array r = New2<F>(3, 3);
  const auto* v = x.data;
  using T = typename F::Element;
  const T rows[9] = {0,    Negated(v[2]), v[1], v[2], 0, Negated(v[0]),
                     Negated(v[1]), v[0], 0};
  CopyElements(r.data, rows, 9);
  return r;
}

// All sizes are checked before any element is written. Each res[i, j] is the sum over k of a[i,
// k]*b[k, j], accumulated from 0, so an inner size of 0 gives a zero matrix. Elements of res are
// written while later rows and columns of a and b are still being read, which is why res must not
// share elements with them.
template <class F>
typename F::Array MatrixMultiplyInto(const typename F::Array& res, const typename F::Array& a,
                                     const typename F::Array& b) noexcept {
  RuntimeAssert(res.ndims == 2, "res.ndims==2", "Matrix multiply gives a matrix as result");
  RuntimeAssert(a.ndims == 2, "a.ndims==2",
                "Matrix multiply requires that first operand is a matrix");
  RuntimeAssert(b.ndims == 2, "b.ndims==2",
                "Matrix multiply requires that second operand is a matrix");
  RuntimeAssert(res.dims[0] == a.dims[0], "res.dims[0]==a.dims[0]",
                "Matrix multiply requires that first dimension of result and first argument "
                "match");
  RuntimeAssert(res.dims[1] == b.dims[1], "res.dims[1]==b.dims[1]",
                "Matrix multiply requires that second dimension of result and second argument "
                "match");
  RuntimeAssert(a.dims[1] == b.dims[0], "a.dims[1]==b.dims[0]",
                "Matrix multiply requires that inner dimensions of operands match");
  using T = typename F::Element;
  // K is both the row length of a and the number of rows of b; cols is the row length of b and
  // res. So a[i, k] sits at i*K + k and b[k, j] at k*cols + j.
  const int64_t K = a.dims[1], cols = res.dims[1];
  for (int64_t i = 0; i < res.dims[0]; ++i)
    for (int64_t j = 0; j < cols; ++j) {
      T s = 0;
      for (int64_t k = 0; k < K; ++k) s = Plus(s, Times(a.data[i * K + k], b.data[k * cols + j]));
      res.data[i * cols + j] = s;
    }
  return res;
}

// res[i] is the sum over k of a[i, k]*b[k], with row i of a read contiguously from i*K.
template <class F>
typename F::Array MatrixVectorInto(const typename F::Array& res, const typename F::Array& a,
                                   const typename F::Array& b) noexcept {
  RuntimeAssert(a.ndims == 2, "a.ndims==2",
                "Matrix times vector requires a matrix as first operand");
  RuntimeAssert(b.ndims == 1, "b.ndims==1",
                "Matrix times vector requires a vector as second operand");
  RuntimeAssert(res.ndims == 1, "res.ndims==1", "Matrix times vector gives a vector result");
  RuntimeAssert(res.dims[0] == a.dims[0], "res.dims[0]==a.dims[0]",
                "Matrix times vector: requires size(M*v,1)=size(M,1)");
  RuntimeAssert(a.dims[1] == b.dims[0], "a.dims[1]==b.dims[0]",
                "Matrix times vector: requires size(M,2)==size(v,1)");
  using T = typename F::Element;
  const int64_t K = a.dims[1];
  for (int64_t i = 0; i < a.dims[0]; ++i) {
    T s = 0;
    for (int64_t k = 0; k < K; ++k) s = Plus(s, Times(a.data[i * K + k], b.data[k]));
    res.data[i] = s;
  }
  return res;
}

// res[j] is the sum over k of a[k]*b[k, j], walking column j of b with stride cols.
template <class F>
typename F::Array VectorMatrixInto(const typename F::Array& res, const typename F::Array& a,
                                   const typename F::Array& b) noexcept {
  RuntimeAssert(a.ndims == 1, "a.ndims==1",
                "Vector times matrix requires a vector as first operand");
  RuntimeAssert(b.ndims == 2, "b.ndims==2",
                "Vector times matrix requires a matrix as second operand");
  RuntimeAssert(res.ndims == 1, "res.ndims==1", "Vector times matrix gives a vector result");
  RuntimeAssert(res.dims[0] == b.dims[1], "res.dims[0]==b.dims[1]",
                "Vector times matrix: requires size(v*M,1)=size(M,2)");
  RuntimeAssert(a.dims[0] == b.dims[0], "a.dims[0]==b.dims[0]",
                "Vector times matrix: requires size(v,1)=size(M,1)");
  using T = typename F::Element;
  const int64_t cols = b.dims[1];
  for (int64_t j = 0; j < cols; ++j) {
    T s = 0;
    for (int64_t k = 0; k < b.dims[0]; ++k) s = Plus(s, Times(a.data[k], b.data[k * cols + j]));
    res.data[j] = s;
  }
  return res;
}

// Sum of the element-wise products, starting from 0, so two empty vectors give 0.
template <class F>
typename F::Element ScalarProduct(const typename F::Array& a,
                                  const typename F::Array& b) noexcept {
  RuntimeAssert(a.ndims == 1, "a.ndims==1", "Scalar product requires vector as first operand");
  RuntimeAssert(b.ndims == 1, "b.ndims==1",
                "Scalar product requires vector as second operand");
  RuntimeAssert(a.dims[0] == b.dims[0], "a.dims[0]==b.dims[0]",
                "Scalar product requires vectors of matching size");
  typename F::Element s = 0;
  for (int64_t k = 0; k < a.dims[0]; ++k) s = Plus(s, Times(a.data[k], b.data[k]));
  return s;
}

// An n x n matrix with 1 on the diagonal and 0 elsewhere; MatrixPower uses it for n = 0.
template <class F>
typename F::Array Identity(int n) noexcept {
  typename F::Array r = New2<F>(n, n);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < n; ++j) r.data[i * n + j] = i == j ? 1 : 0;
  return r;
}

// The allocating product forms size the result from the operands; an operand without that
// dimension gives 0 here and then fails the Into form's check for that operand.
template <class F>
typename F::Array MatrixMultiply(const typename F::Array& a, const typename F::Array& b) noexcept {
  return MatrixMultiplyInto<F>(New2<F>(SizeOr0(a, 0), SizeOr0(b, 1)), a, b);
}

// Exponentiation by squaring: an odd n multiplies a^(n-1) by a, and an even n squares a^(n/2). For
// n = 5 the chain is a^4*a, a^4 = (a^2)^2, a^2 = a*a, three multiplications instead of four. Each
// level allocates a new product from the pools and repeats the checks. n = 0 gives an identity of
// a's size.
template <class F>
typename F::Array MatrixPower(const typename F::Array& a, int n) noexcept {
  RuntimeAssert(n >= 0, "n>=0", "Matrices can only be raised to positive integer");
  RuntimeAssert(a.ndims == 2, "a.ndims==2",
                "Matrix raised to a positive integer requires a matrix as first operand");
  RuntimeAssert(a.dims[0] == a.dims[1], "a.dims[0]==a.dims[1]",
                "Matrix raised to a positive integer requires a square matrix as first "
                "operand");
  if (n == 1) return a;
  if (n == 0) return Identity<F>(a.dims[0]);
  if (n % 2 == 1) return MatrixMultiply<F>(MatrixPower<F>(a, n - 1), a);
  const typename F::Array t = MatrixPower<F>(a, n / 2);
  return MatrixMultiply<F>(t, t);
}

}  // namespace

// Defines the extern "C" entry points for operations without arithmetic. Transpose and Symmetric
// only move elements, so they serve String as well.
#define PRODUCT_FAMILY(F)                                                                  \
  F::Array F##Transpose(F::Array a) noexcept { return Transpose<F>(a); }                   \
  F::Array F##Symmetric(F::Array a) noexcept { return Symmetric<F>(a); }
// Entry points that need Times, Plus, Minus or the literals 0 and 1, expanded only for Real and
// Integer. Scalar is the C return type of the scalar product. The allocating vector forms size
// their result with SizeOr0, just as MatrixMultiply does.
#define NUMERIC_PRODUCT_FAMILY(F, Scalar)                                                  \
  F::Array F##OuterProduct(F::Array a, F::Array b) noexcept {                              \
    return OuterProduct<F>(a, b);                                                          \
  }                                                                                        \
  F::Array F##Diagonal(F::Array a) noexcept { return Diagonal<F>(a); }                     \
  F::Array F##Cross(F::Array x, F::Array y) noexcept { return Cross<F>(x, y); }            \
  F::Array F##Skew(F::Array x) noexcept { return Skew<F>(x); }                             \
  F::Array F##MatrixMultiplyInto(F::Array res, F::Array a, F::Array b) noexcept {          \
    return MatrixMultiplyInto<F>(res, a, b);                                               \
  }                                                                                        \
  F::Array F##MatrixMultiply(F::Array a, F::Array b) noexcept {                            \
    return MatrixMultiply<F>(a, b);                                                        \
  }                                                                                        \
  F::Array F##MatrixVectorInto(F::Array res, F::Array a, F::Array b) noexcept {            \
    return MatrixVectorInto<F>(res, a, b);                                                 \
  }                                                                                        \
  F::Array F##MatrixVector(F::Array a, F::Array b) noexcept {                              \
    return MatrixVectorInto<F>(New1<F>(SizeOr0(a, 0)), a, b);                              \
  }                                                                                        \
  F::Array F##VectorMatrixInto(F::Array res, F::Array a, F::Array b) noexcept {            \
    return VectorMatrixInto<F>(res, a, b);                                                 \
  }                                                                                        \
  F::Array F##VectorMatrix(F::Array a, F::Array b) noexcept {                              \
    return VectorMatrixInto<F>(New1<F>(SizeOr0(b, 1)), a, b);                              \
  }                                                                                        \
  Scalar F##ScalarProduct(F::Array a, F::Array b) noexcept {                               \
    return ScalarProduct<F>(a, b);                                                         \
  }                                                                                        \
  F::Array F##Identity(int n) noexcept { return Identity<F>(n); }                          \
  F::Array F##MatrixPower(F::Array a, int n) noexcept { return MatrixPower<F>(a, n); }

extern "C" {

// Each expansion pastes the family name in front, giving RealTranspose, IntegerTranspose and so
// on, the names declared in the header.
PRODUCT_FAMILY(Real)
PRODUCT_FAMILY(Integer)
PRODUCT_FAMILY(String)
NUMERIC_PRODUCT_FAMILY(Real, double)
NUMERIC_PRODUCT_FAMILY(Integer, int)

}  // extern "C"
