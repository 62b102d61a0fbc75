// Numeric data of one matrix: binary values in the file's storage order, converted from the
// stored element type to the decided one, and text values in row order.
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "amat_internal.h"
#include "c_locale.h"

using amat::Fail;

namespace {

// Number of stored values gathered by one fread in ReadPlaced; the staging array lives on the
// stack, so it is kStaging elements of the stored type (at most 2 KiB for doubles).
constexpr int kStaging = 256;

// Sets the shared message naming the matrix with its dimensions and the file, each text cut at 400
// characters, and returns the caller's code unchanged.
AmatReturnCode NumericDataFailure(const AmatGetFile* file, const AmatMatrix* m, AmatReturnCode code) {
  return Fail(code, "Error when reading numeric data of matrix \"%.400s(%d,%d)\" from file\n\"%.400s\"\n",
              TextOrEmpty(m->name), m->nrow, m->ncol, TextOrEmpty(file->name));
}

AmatReturnCode TypeNeverOccurs(const AmatGetFile* file, int type) {
  return Fail(amatBadFormat, "Error should never occur when reading file \"%.400s\"\n(matrix.type = %d).\n",
              TextOrEmpty(file->name), type);
}

// Nearest float, with the overflow to infinity spelled out rather than left to the cast.
float ToFloat(double v) {
  // FLT_MAX is 2^128 - 2^104, so adding 2^103 gives the midpoint to 2^128; at or beyond it
  // round-to-nearest gives infinity, since FLT_MAX has an odd last digit and ties go to even.
  constexpr double kToInfinity = static_cast<double>(FLT_MAX) + 0x1p103;  // halfway to 2^128
  if (v >= kToInfinity) return HUGE_VALF;
  if (v <= -kToInfinity) return -HUGE_VALF;
  // Between FLT_MAX and the midpoint the nearest float is FLT_MAX; clamping here keeps the cast
  // below from ever seeing a value outside the float range.
  if (v > FLT_MAX) return FLT_MAX;
  if (v < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(v);
}

// Declared only: the three specializations below are the only targets, and any other To fails to
// link.
template <class To>
To Convert(double v);
template <>
int32_t Convert<int32_t>(double v) { return amat::TruncateToInt32(v); }
template <>
float Convert<float>(double v) { return ToFloat(v); }
template <>
double Convert<double>(double v) { return v; }

// Puts stored value number k (in file order) into its place of the decided storage.
template <class To>
struct Placer {
  AmatMatrix* m;
  bool trans;
  // k counts values in file order. A transposed file is row-major (i = k / ncol, j = k % ncol),
  // otherwise column-major (i = k % nrow, j = k / nrow); with nrow 2, ncol 3, k 4 gives (1,1)
  // transposed and (0,2) not. Callers only call it when nrow * ncol is nonzero.
  void operator()(int64_t k, double v) const {
    const int64_t nrow = m->nrow;
    const int64_t ncol = m->ncol;
    const int64_t i = trans ? k / ncol : k % nrow;
    const int64_t j = trans ? k % ncol : k / nrow;
    // Row types keep one pointer per row; the other types keep a single column-major block indexed
    // i + j * nrow.
    if (amat::IsRowType(m->type)) {
      static_cast<To**>(m->data)[i][j] = Convert<To>(v);
    } else {
      static_cast<To*>(m->data)[i + j * nrow] = Convert<To>(v);
    }
  }
};

// Reads count stored values of type From starting with value number first and places them.
template <class From, class To>
bool ReadPlaced(FILE* fp, int64_t first, int64_t count, const Placer<To>& place) {
  From staging[kStaging];
  for (int64_t k = 0; k < count;) {
    // Takes a full staging block until fewer than kStaging values remain: 600 values are read as
    // 256, 256, 88.
    const size_t want = count - k < kStaging ? static_cast<size_t>(count - k) : kStaging;
    // A short read ends the whole read; values placed from earlier blocks stay in the matrix.
    if (fread(staging, sizeof(From), want, fp) != want) return false;
    // Widening to double is exact for int32 and float, so only Convert can change a value.
    for (size_t s = 0; s < want; ++s, ++k) place(first + k, static_cast<double>(staging[s]));
  }
  return true;
}

template <class From, class To>
AmatReturnCode ReadBinaryAs(AmatGetFile* file, AmatMatrix* m) {
  FILE* fp = file->fp;
  const bool trans = file->binTrans != 0;
  const int64_t nrow = m->nrow;
  const int64_t ncol = m->ncol;
  const Placer<To> place{m, trans};
  bool ok = true;
  if (amat::IsRowType(m->type)) {
    // Untransposed files are column-major, so every value of a row type goes through the placer.
    if (!trans) {
      ok = ReadPlaced<From, To>(fp, 0, nrow * ncol, place);
    } else {
      // Rows without columns store nothing: no row is visited for them.
      for (int64_t i = ncol == 0 ? nrow : (m->rowCount < 0 ? 0 : m->rowCount); ok && i < nrow; ++i) {
        // With equal types a stored row is already the storage of a row, so it is read in one
        // call; the loop starts at rowCount so rows filled earlier are not read again.
        if (std::is_same<From, To>::value) {
          To* row = static_cast<To**>(m->data)[i];
          ok = fread(row, sizeof(To), ncol, fp) == static_cast<size_t>(ncol);
        } else {
          ok = ReadPlaced<From, To>(fp, i * ncol, ncol, place);
        }
      }
      // rowCount is set to nrow only on success; a failure leaves its earlier value although some
      // rows may already be filled.
      if (ok) m->rowCount = m->nrow;
    }
  } else if (!trans && std::is_same<From, To>::value) {
    // Same type and same column-major order: the whole block is read in one call.
    ok = fread(m->data, sizeof(To), nrow * ncol, fp) == static_cast<size_t>(nrow * ncol);
  } else {
    ok = ReadPlaced<From, To>(fp, 0, nrow * ncol, place);
  }
  return ok ? amatOk : NumericDataFailure(file, m, amatBadFormat);
}

template <class From>
AmatReturnCode ReadBinary(AmatGetFile* file, AmatMatrix* m) {
  if (!file || !m || !file->fp) return amat::NullPointer(amatBadFormat);
  // m->type is the decided storage type and picks To; From is the stored type chosen by the
  // caller.
  switch (m->type) {
    case integerMatrix: return ReadBinaryAs<From, int32_t>(file, m);
    case realMatrix:
    case realRowMatrix: return ReadBinaryAs<From, float>(file, m);
    case doubleMatrix:
    case doubleRowMatrix: return ReadBinaryAs<From, double>(file, m);
    default: return TypeNeverOccurs(file, m->type);
  }
}

template <class To>
void Store(AmatMatrix* m, int64_t i, int64_t j, To v) {
  if (amat::IsRowType(m->type)) {
    static_cast<To**>(m->data)[i][j] = v;
  } else {
    static_cast<To*>(m->data)[i + j * m->nrow] = v;
  }
}

}  // namespace

extern "C" {

AmatReturnCode amatReadInt32Data(AmatGetFile* file, AmatMatrix* m) noexcept {
  return ReadBinary<int32_t>(file, m);
}
AmatReturnCode amatReadFloat32Data(AmatGetFile* file, AmatMatrix* m) noexcept {
  return ReadBinary<float>(file, m);
}
AmatReturnCode amatReadFloat64Data(AmatGetFile* file, AmatMatrix* m) noexcept {
  return ReadBinary<double>(file, m);
}

// storedType picks the element type read from the file; precisionDigit and trim are passed only to
// the character reader.
AmatReturnCode amatReadBinaryData(AmatGetFile* file, AmatMatrix* m, int storedType,
                                  int precisionDigit, int trim) noexcept {
  if (!file || !m) return amat::NullPointer(amatBadFormat);
  switch (storedType) {
    case integerMatrix: return amatReadInt32Data(file, m);
    case realMatrix: return amatReadFloat32Data(file, m);
    case doubleMatrix: return amatReadFloat64Data(file, m);
    case charMatrix: return amatReadBinaryChars(file, m, precisionDigit, trim);
    default: return TypeNeverOccurs(file, storedType);
  }
}

AmatReturnCode amatReadTextData(AmatGetFile* file, AmatMatrix* m) noexcept {
  if (!file || !m) return amat::NullPointer(amatBadFormat);
  switch (m->type) {
    case integerMatrix:
    case realMatrix:
    case doubleMatrix:
    case realRowMatrix:
    case doubleRowMatrix: return amatReadTextNumbers(file, m);
    case charMatrix: return amatReadTextChars(file, m);
    default: return TypeNeverOccurs(file, m->type);
  }
}

AmatReturnCode amatReadTextNumbers(AmatGetFile* file, AmatMatrix* m) noexcept {
  if (!file || !m || !file->fp) return amat::NullPointer(amatBadFormat);
  const int type = m->type;
  if (type != integerMatrix && type != realMatrix && type != doubleMatrix && !amat::IsRowType(type)) {
    return TypeNeverOccurs(file, type);
  }
  const bool rows = amat::IsRowType(type);
  // Rows without columns hold no values: none is visited for them.
  const int64_t first = m->ncol <= 0 ? m->nrow : (rows && m->rowCount > 0 ? m->rowCount : 0);
  // When ncol is zero the loop starts at nrow and reads nothing; row types resume at a positive
  // rowCount, so with rowCount 3 and nrow 5 only rows 3 and 4 are read.
  for (int64_t i = first; i < m->nrow; ++i) {
    for (int64_t j = 0; j < m->ncol; ++j) {
      // Comments may stand before any value; a failure here returns amatBadFormat without setting
      // a message in this function.
      if (amatSkipComments(file) != amatOk) return amatBadFormat;
      int converted;
      // realMatrix is scanned straight into a float; every other type is scanned as a double and
      // converted, realRowMatrix through ToFloat.
      if (type == realMatrix) {
        float f = 0;
        converted = CLocale_fscanfFloat(file->fp, &f);
        if (converted == 1) Store<float>(m, i, j, f);
      } else {
        double d = 0;
        converted = CLocale_fscanfDouble(file->fp, &d);
        if (converted == 1) {
          if (type == integerMatrix) {
            Store<int32_t>(m, i, j, amat::TruncateToInt32(d));
          } else if (type == realRowMatrix) {
            Store<float>(m, i, j, ToFloat(d));
          } else {
            Store<double>(m, i, j, d);
          }
        }
      }
      // Running out of input gives amatEndOfFile, any other unreadable value amatBadFormat; values
      // stored before stay and rowCount is not advanced.
      if (converted != 1) {
        return NumericDataFailure(file, m, feof(file->fp) ? amatEndOfFile : amatBadFormat);
      }
    }
  }
  if (rows) m->rowCount = m->nrow;
  return amatOk;
}

}  // extern "C"
