// Matrix records: initialise, set, free, and the demand check of the reader.
#include <cstdlib>

#include "amat_internal.h"
#include "c_locale.h"

using amat::Fail;

extern "C" {

// Value-initialises every field. A null record is ignored. amatFreeMatrix ends here, so a freed
// record reads as empty.
void amatInitMatrix(AmatMatrix* m) noexcept {
  if (!m) return;
  *m = AmatMatrix{};
}

// Stores name and data as given, without copying, so whoever later frees the record frees these
// pointers. The row bookkeeping (rowCapacity, rowCount) is reset to zero.
void amatSetMatrix(char* name, int nrow, int ncol, int type, void* data, AmatMatrix* m) noexcept {
  if (!m) return;
  m->name = name;
  m->nrow = nrow;
  m->ncol = ncol;
  m->type = type;
  m->data = data;
  m->rowCapacity = 0;
  m->rowCount = 0;
}

// Frees the first n entries and then the array itself; null entries cost nothing, and a null array
// is ignored.
void amatFreeStrings(char** strings, int n) noexcept {
  if (!strings) return;
  for (int i = 0; i < n; ++i) free(strings[i]);
  free(strings);
}

void amatFreeMatrix(AmatMatrix* m) noexcept {
  if (!m) return;
  free(m->name);
  // Char and row types hold an array of nrow row pointers, each freed on its own; every other type
  // holds one block. The reset afterwards leaves null pointers, so a second call frees nothing.
  switch (m->type) {
    case charMatrix:
    case realRowMatrix:
    case doubleRowMatrix:
      amatFreeStrings(static_cast<char**>(m->data), m->nrow);
      break;
    default:
      free(m->data);
      break;
  }
  amatInitMatrix(m);
}

// Checks in a fixed order: type, then the sign of each dimension, then a zero element count, then
// the dimension demands. The first failure sets the message and returns its code.
AmatReturnCode amatCheckDemand(const AmatGetFile* file, const AmatMatrix* found,
                               const AmatMatrix* demand) noexcept {
  if (!file || !found || !demand) return amat::NullPointer(amatBadFormat);
  const char* path = TextOrEmpty(file->name);
  const char* name = TextOrEmpty(found->name);
  const int nrow = found->nrow;
  const int ncol = found->ncol;
  const int want = demand->type;
  // Relies on integerMatrix to doubleMatrix being one contiguous range; row types fall outside it
  // and count as not numeric here.
  const bool foundNumeric = found->type >= integerMatrix && found->type <= doubleMatrix;

  // Any numeric or row demand accepts any numeric found type. A demand of any other type than
  // these and char passes the type check untouched.
  if ((want >= integerMatrix && want <= doubleMatrix) || amat::IsRowType(want)) {
    if (!foundNumeric) {
      return Fail(amatMismatch,
                  "Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\n"
                  "because matrix should be of type \"integer\", \"real\" or \"double\"\n"
                  "and not of type \"%.400s\".\n",
                  name, nrow, ncol, path, found->type == charMatrix ? "char" : "unknown");
    }
  } else if (want == charMatrix && found->type != charMatrix) {
    // Names the found type for the message; the row types report as their element type, "real" or
    // "double".
    const char* kind = "unknown";
    switch (found->type) {
      case integerMatrix: kind = "integer"; break;
      case realMatrix:
      case realRowMatrix: kind = "real"; break;
      case doubleMatrix:
      case doubleRowMatrix: kind = "double"; break;
      default: break;
    }
    return Fail(amatMismatch,
                "Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\n"
                "because matrix should be of type \"char\" and not of type \"%.400s\".\n",
                name, nrow, ncol, path, kind);
  }

  if (nrow < 0) {
    return Fail(amatBadFormat,
                "Wrong row dimension (= %d) of matrix \"%.400s\" on file \"%.400s\".\n"
                "Dimension must be >= 0.\n",
                nrow, name, path);
  }
  if (ncol < 0) {
    return Fail(amatBadFormat,
                "Wrong column dimension (= %d) of matrix \"%.400s\" on file \"%.400s\".\n"
                "Dimension must be >= 0.\n",
                ncol, name, path);
  }
  // Counted in 64 bits: 65536 x 65536 is not an empty matrix.
  if (static_cast<int64_t>(nrow) * ncol == 0) {
    // Refused as amatError even when no dimension is demanded. Storage per row supplied by the
    // caller is checked with CheckDimensionDemands alone.
    return Fail(amatError,
                "Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\n"
                "because number of matrix elements is zero.\n",
                name, nrow, ncol, path);
  }

  return amat::CheckDimensionDemands(file, found, demand);
}

}  // extern "C"

namespace amat {

// A positive demand is an exact count, zero demands nothing, and a negative demand is a maximum;
// rows and columns are checked independently.
AmatReturnCode CheckDimensionDemands(const AmatGetFile* file, const AmatMatrix* found,
                                     const AmatMatrix* demand) noexcept {
  if (!file || !found || !demand) return NullPointer(amatBadFormat);
  const char* path = TextOrEmpty(file->name);
  const char* name = TextOrEmpty(found->name);
  const int nrow = found->nrow;
  const int ncol = found->ncol;
  // Example: demand nrow 3 and found nrow 4 fail here with amatMismatch.
  if (demand->nrow > 0 && demand->nrow != nrow) {
    return Fail(amatMismatch,
                "Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\n"
                "because row dimension = %d required.\n",
                name, nrow, ncol, path, demand->nrow);
  }
  if (demand->ncol > 0 && demand->ncol != ncol) {
    return Fail(amatMismatch,
                "Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\n"
                "because column dimension = %d required.\n",
                name, nrow, ncol, path, demand->ncol);
  }
  // A demand of -k allows at most k; -INT_MIN is not representable, so compare negated.
  if (demand->nrow < 0 && -static_cast<int64_t>(demand->nrow) < nrow) {
    // Example: demand nrow -10 allows up to 10 rows; a found nrow of 11 fails and the message
    // shows 10.
    return Fail(amatMismatch,
                "Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\n"
                "because row dimension <= %lld required.\n",
                name, nrow, ncol, path, -static_cast<long long>(demand->nrow));
  }
  if (demand->ncol < 0 && -static_cast<int64_t>(demand->ncol) < ncol) {
    return Fail(amatMismatch,
                "Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\n"
                "because column dimension <= %lld required.\n",
                name, nrow, ncol, path, -static_cast<long long>(demand->ncol));
  }
  return amatOk;
}

}  // namespace amat
