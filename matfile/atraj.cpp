// Trajectory records and the trajectory file writer.
#include <cerrno>
#include <cstdlib>

#include "amat_internal.h"
#include "amat_writer.h"
#include "atraj.h"
#include "c_locale.h"

using amat::Fail;

namespace {

// Indexed by typeIndex, which ValidTypeIndex limits to 0..3.
constexpr int kDataTypes[4] = {realMatrix, doubleMatrix, realRowMatrix, doubleRowMatrix};

// Written as the description of the dataInfo matrix.
constexpr const char* kInfoComment =
    "\n"
    "# Matrix with 4 columns defining the data of the signals:\n"
    "#\n"
    "# dataInfo(i,1)=    j: name i data is stored in matrix \"data_j\".\n"
    "#                      (1,1)=0, means that name(1) is used as abscissa\n"
    "#                      for ALL data matrices!\n"
    "#\n"
    "# dataInfo(i,2)=    k: name i data is stored in column abs(k) of matrix\n"
    "#                      data_j with sign(k) used as sign.\n"
    "#\n"
    "# dataInfo(i,3)=    0: Linear interpolation of the column data\n"
    "#              = 1..4: Piecewise convex hermite spline interpolation\n"
    "#                      of the column data. Curve is differentiable upto\n"
    "#                      order 1..4. The spline is defined by a polygon.\n"
    "#                      It touches the polygon in the middle of every segment\n"
    "#                      and at the beginning and final point. Between such\n"
    "#                      points the spline is convex. The polygon is also the\n"
    "#                      convex envelope of the spline.\n"
    "#\n"
    "# dataInfo(i,4)=   -1: name i is not defined outside of the defined time range\n"
    "#              =    0: Keep first/last value outside of time range\n"
    "#              =    1: Linear interpolation through first/last two points outside\n"
    "#                      of time range.\n"
    "#";

AmatReturnCode StorageFailure(int savedErrno) {
  return Fail(amatError, "Not possible to allocate enough storage for a trajectory:\n%.400s\n",
              amat::ErrnoText(savedErrno));
}

AmatReturnCode CountFailure(const char* argument, int value, const char* function) {
  return Fail(amatError, "Input argument %.400s=%d of function %.400s must be >= 0.\n", argument, value, function);
}

bool ValidTypeIndex(int typeIndex) { return typeIndex >= 0 && typeIndex <= 3; }

AmatReturnCode TypeIndexFailure(int typeIndex, const char* function) {
  return Fail(amatError, "Input argument %.400s=%d of function %.400s must be >= 0 and <= 3.\n", "typeIndex",
              typeIndex, function);
}

// Writes data matrices from to to-1 whole and stops at the first failure.
AmatReturnCode PutWhole(AmatPutFile* file, const AtrajObject* traj, int from, int to) {
  for (int i = from; i < to; ++i) {
    if (amatPutMatrix(file, traj->data[i]) != amatOk) return amatError;
  }
  return amatOk;
}

}  // namespace

extern "C" {

// Every field is reset before nData is checked, so atrajFree can be called on the record after any
// failure; a null traj is accepted and nothing is done.
AmatReturnCode atrajInit(AtrajObject* traj, int nData, int typeIndex) noexcept {
  if (!traj) return amatOk;
  traj->initWord = 201;
  traj->trajDescription = nullptr;
  traj->data = nullptr;
  traj->eval = nullptr;
  traj->nData = 0;
  amatInitMatrix(&traj->name);
  amatInitMatrix(&traj->description);
  amatInitMatrix(&traj->info);
  if (nData < 0) return CountFailure("nData", nData, "atrajInit");

  // Cleared so StorageFailure reports the errno of a failed allocation, or EIO through ErrnoText
  // when none was set.
  errno = 0;
  traj->name.name = amat::CopyText("name");
  traj->description.name = amat::CopyText("description");
  traj->info.name = amat::CopyText("dataInfo");
  traj->name.type = charMatrix;
  traj->description.type = charMatrix;
  traj->info.type = integerMatrix;
  traj->info.ncol = 4;
  if (!traj->name.name || !traj->description.name || !traj->info.name) {
    AmatReturnCode code = StorageFailure(errno);
    atrajFree(traj);
    return code;
  }
  // typeIndex is checked even when nData is 0, so an invalid index fails atrajInit with no data
  // matrices.
  if (atrajResize(traj, nData, typeIndex) != amatOk) {
    atrajFree(traj);
    return amatError;
  }
  return amatOk;
}

AmatReturnCode atrajResize(AtrajObject* traj, int nDataNew, int typeIndex) noexcept {
  // typeIndex is checked before traj and before nDataNew, so a zero count with a bad index still
  // fails.
  if (!ValidTypeIndex(typeIndex)) return TypeIndexFailure(typeIndex, "atrajResize");
  if (!traj) return amat::NullPointer(amatError);
  if (nDataNew == 0) return amatOk;
  if (nDataNew < 0) return CountFailure("nDataNew", nDataNew, "atrajResize");
  // The data matrices are only ever allocated once; nData must be zero, so there is no growing or
  // shrinking.
  if (traj->nData != 0) {
    return Fail(amatError, "traj->nData (=%d) of function %.400s must be zero.\n", traj->nData, "atrajResize");
  }
  errno = 0;
  traj->data = static_cast<AmatMatrix*>(calloc(nDataNew, sizeof(AmatMatrix)));
  if (!traj->data) return StorageFailure(errno);
  // nData is set before the names are made, so after a failed name the caller's atrajFree releases
  // every matrix already set up.
  traj->nData = nDataNew;
  for (int i = 0; i < nDataNew; ++i) {
    amatInitMatrix(&traj->data[i]);
    traj->data[i].type = kDataTypes[typeIndex];
    char name[24];
    CLocale_snprintf(name, sizeof name, "data_%d", i + 1);
    traj->data[i].name = amat::CopyText(name);
    if (!traj->data[i].name) return StorageFailure(errno);
  }
  return amatOk;
}

void atrajFree(AtrajObject* traj) noexcept {
  if (!traj) return;
  free(traj->trajDescription);
  traj->trajDescription = nullptr;
  amatFreeMatrix(&traj->name);
  amatFreeMatrix(&traj->description);
  amatFreeMatrix(&traj->info);
  if (traj->eval) {
    free(traj->eval->blocks[0]);
    free(traj->eval->blocks[1]);
    free(traj->eval);
    traj->eval = nullptr;
  }
  for (int i = 0; traj->data && i < traj->nData; ++i) amatFreeMatrix(&traj->data[i]);
  free(traj->data);
  traj->data = nullptr;
  traj->nData = 0;
}

AmatReturnCode atrajPutOpen(const char* path, AtrajObject* traj, int rowIndex, int format,
                            AmatPutFile* file) noexcept {
  if (!traj) return amat::NullPointer(amatError);
  // binTrans is chosen for any non-negative rowIndex, even one that is not below nData.
  if (amatPutOpen(path, format, rowIndex >= 0 ? binTrans : binNormal, "Atrajectory", "1.1",
                  traj->trajDescription, file) != amatOk) {
    return amatError;
  }
  if (amatPutMatrix(file, traj->name) != amatOk || amatPutMatrix(file, traj->description) != amatOk) {
    return amatPutCloseAfterFailure(file);
  }
  // The signal names comment the dataInfo rows; a name matrix with fewer rows leaves the
  // remaining rows without comment.
  const bool named = traj->name.type == charMatrix && traj->name.data;
  // Four columns of indent and blank padding; the name rows, when present, become the row
  // comments.
  if (amat::PutMatrixCommented(file, traj->info, kInfoComment,
                               named ? static_cast<const char* const*>(traj->name.data) : nullptr,
                               named ? traj->name.nrow : 0, 4, ' ') != amatOk) {
    return amatPutCloseAfterFailure(file);
  }
  // With rowIndex 2 and nData 5 data_1 and data_2 are written here; a rowIndex that is negative or
  // not below nData writes all of them and closes the file.
  const int whole = rowIndex >= 0 && rowIndex < traj->nData ? rowIndex : traj->nData;
  if (PutWhole(file, traj, 0, whole) != amatOk) return amatPutCloseAfterFailure(file);
  if (rowIndex >= 0 && rowIndex < traj->nData) {
    const AmatMatrix& rows = traj->data[rowIndex];
    // Starts the row-wise matrix from its name, column count and type, and leaves the file open
    // for atrajPutRow.
    if (amatPutRinit(file, rows.name, rows.ncol, rows.type) != amatOk)
      return amatPutCloseAfterFailure(file);
    return amatOk;
  }
  return amatPutClose(file);
}

AmatReturnCode atrajPutRow(AmatPutFile* file, const float* row) noexcept { return amatPutRrow(file, row); }

AmatReturnCode atrajPutClose(AmatPutFile* file, AtrajObject* traj, int rowIndex) noexcept {
  // The message is set first so the close after failure reports the null record.
  if (!traj) {
    amat::NullPointer(amatError);
    return amatPutCloseAfterFailure(file);
  }
  if (amatPutRend(file) != amatOk) return amatPutCloseAfterFailure(file);
  // With rowIndex 2 and nData 5 this writes data_4 and data_5; a negative rowIndex starts at 0 and
  // writes every data matrix.
  const int from = rowIndex + 1 > 0 ? rowIndex + 1 : 0;
  if (PutWhole(file, traj, from < traj->nData ? from : traj->nData, traj->nData) != amatOk) {
    return amatPutCloseAfterFailure(file);
  }
  // The name is detached before amatFreeMatrix and put back afterwards, so data_1 ..
  // data_(rowIndex+1) lose their data but keep their names.
  for (int i = 0; rowIndex >= 0 && i <= rowIndex && i < traj->nData; ++i) {
    char* name = traj->data[i].name;
    traj->data[i].name = nullptr;
    amatFreeMatrix(&traj->data[i]);
    traj->data[i].name = name;
  }
  return amatPutClose(file);
}

}  // extern "C"
