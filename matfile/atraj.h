// Trajectory files: matrix files of class "Atrajectory", version "1.1", holding the signal
// names, descriptions, the dataInfo table and the data matrices data_1 .. data_n, one of
// which may be written row by row while a simulation runs.
#pragma once

#include "amat.h"

extern "C" {

// Evaluation record of a trajectory reader; this library never builds one.
struct AtrajEval {
  void* blocks[2];  // owned, freed with the record
};

struct AtrajObject {
  char* trajDescription;  // owned; NULL writes " "
  int nData;
  AmatMatrix name;         // charMatrix "name": one row per signal
  AmatMatrix description;  // charMatrix "description": one row per signal
  AmatMatrix info;         // integerMatrix "dataInfo": 4 columns, one row per signal
  AmatMatrix* data;        // nData matrices "data_1", ...; owned
  AtrajEval* eval;         // owned; NULL here
  int initWord;            // 201 after atrajInit
};

// Default name of a result trajectory file.
constexpr const char* atrajDefaultResultFile = "dsres.mat";

// Type indexes of atrajInit and atrajResize: realMatrix, doubleMatrix, realRowMatrix,
// doubleRowMatrix.
AmatReturnCode atrajInit(AtrajObject* traj, int nData, int typeIndex) noexcept;
AmatReturnCode atrajResize(AtrajObject* traj, int nDataNew, int typeIndex) noexcept;
void atrajFree(AtrajObject* traj) noexcept;

// rowIndex >= 0: data matrix rowIndex+1 is written row by row (the file stays open);
// negative: every data matrix is written whole and the file closed.
AmatReturnCode atrajPutOpen(const char* path, AtrajObject* traj, int rowIndex, int format,
                            AmatPutFile* file) noexcept;
AmatReturnCode atrajPutRow(AmatPutFile* file, const float* row) noexcept;
// Ends the row-wise matrix, writes the data matrices after it, releases the data of
// data_1 .. data_(rowIndex+1) (keeping their names) and closes the file.
AmatReturnCode atrajPutClose(AmatPutFile* file, AtrajObject* traj, int rowIndex) noexcept;

}  // extern "C"
