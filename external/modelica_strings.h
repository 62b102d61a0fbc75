// String scanning external functions and their runtime wrappers.
//
// Positions are 1-based; the index of the terminating NUL is strlen + 1. Characters are
// classified and numbers read in the "C" locale. A scan that does not find what it looks
// for returns the start index unchanged with 0 or "" (a NULL string, or a start index
// outside 1 .. strlen + 1, finds nothing); that "" is a constant empty text, so a failed
// scan takes nothing from the pools and never raises an error. Found strings are simple
// strings. Each call looks at the string only up to the start index and what it scans.
#pragma once

extern "C" {

int ModelicaStrings_skipWhiteSpace(const char* string, int i) noexcept;
void ModelicaStrings_scanIdentifier(const char* string, int startIndex, int* nextIndex,
                                    char** identifier) noexcept;
// isUnsigned 1 forbids a leading sign. Values outside the 32-bit range are not found.
void ModelicaStrings_scanInteger(const char* string, int startIndex, int isUnsigned,
                                 int* nextIndex, int* number) noexcept;
void ModelicaStrings_scanReal(const char* string, int startIndex, int isUnsigned,
                              int* nextIndex, double* number) noexcept;
// The text between double quotes as it stands (a backslash-quote pair is kept).
void ModelicaStrings_scanString(const char* string, int startIndex, int* nextIndex,
                                char** result) noexcept;
int ModelicaStrings_hashString(const char* string) noexcept;
// The number of decimal digits starting at index i.
int CountDigits(const char* string, int i) noexcept;

struct ScanIntegerResult {
  int nextIndex;
  int number;
};
struct ScanRealResult {
  int nextIndex;
  double number;
};
struct ScanStringResult {
  int nextIndex;
  char* string;
};
struct ScanIdentifierResult {
  int nextIndex;
  char* identifier;
};

ScanIntegerResult ScanIntegerCall(const char* string, int startIndex, int isUnsigned) noexcept;
ScanRealResult ScanRealCall(const char* string, int startIndex, int isUnsigned) noexcept;
ScanStringResult ScanStringCall(const char* string, int startIndex) noexcept;
ScanIdentifierResult ScanIdentifierCall(const char* string, int startIndex) noexcept;

}  // extern "C"
