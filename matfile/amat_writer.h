// Internal pieces of the matrix-file writer shared by its files and the trajectory writer.
#pragma once

#include "amat.h"

namespace amat {

// The file name for messages ("" for standard output).
const char* PutFileName(const AmatPutFile* file) noexcept;

// amatPutMatrixFull with an explicit number of row comments: rows beyond commentCount get
// none, so a comment array shorter than the matrix is never read past its end.
AmatReturnCode PutMatrixCommented(AmatPutFile* file, const AmatMatrix& m,
                                  const char* description, const char* const* rowComments,
                                  int commentCount, int indent, char pad) noexcept;

AmatReturnCode PutTextMatrix(AmatPutFile* file, const AmatMatrix& m, const char* description,
                             const char* const* rowComments, int commentCount,
                             int indent) noexcept;
AmatReturnCode PutBinaryMatrix(AmatPutFile* file, const AmatMatrix& m, char pad) noexcept;

// Whether the text reader can scan name back from a declaration line: 1 to 100
// characters, none of them a blank, a tab, a line break or '('.
bool TextNameScannable(const char* name) noexcept;
// The refusal of a name that the text reader could not scan back (code 1).
AmatReturnCode UnscannableName(const AmatPutFile* file, const char* name, int nrow,
                               int ncol) noexcept;

// Writes text with backslash escapes for newline and backslash; false on failure.
bool PutEscaped(FILE* fp, const char* text) noexcept;

}  // namespace amat
