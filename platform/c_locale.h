// Number and text conversions through one "C" locale, whatever locale the host process set.
//
// Scanning wrappers return the number of converted fields (or EOF); print wrappers the
// number of characters; class tests nonzero for true. Every %s and %[ conversion of the
// fixed formats is bounded to 255 characters, so string outputs need room for 256.
#pragma once

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <locale.h>

extern "C" {

// The "C" locale, created on first use; NULL when it could not be created (the wrappers
// then use the thread's current locale).
locale_t* CLocale_get(void) noexcept;
// Frees the locale; a later use creates it again.
void CLocale_free(void) noexcept;
const char* TextOrEmpty(const char* text) noexcept;

double CLocale_atof(const char* s) noexcept;
int CLocale_atoi(const char* s) noexcept;  // saturates at the int range
int CLocale_atoi2(const char* s) noexcept;
int CLocale_stricmp(const char* a, const char* b) noexcept;

int CLocale_isalnum(int c) noexcept;
int CLocale_isalpha(int c) noexcept;
int CLocale_isdigit(int c) noexcept;
int CLocale_islower(int c) noexcept;
int CLocale_isupper(int c) noexcept;
int CLocale_isspace(int c) noexcept;
int CLocale_toupper(int c) noexcept;
int CLocale_tolower(int c) noexcept;

int CLocale_fscanfWord(FILE* f, char* word) noexcept;
int CLocale_fscanfUntilBracket(FILE* f, char* text, char* bracket) noexcept;
int CLocale_fscanfDouble(FILE* f, double* x) noexcept;
int CLocale_fscanfDouble3(FILE* f, double* a, double* b, double* c) noexcept;
int CLocale_fscanfFloat(FILE* f, float* x) noexcept;
int CLocale_fscanfInt(FILE* f, int* i) noexcept;
int CLocale_fscanfUnsigned3(FILE* f, unsigned* a, unsigned* b, unsigned* c) noexcept;
int CLocale_fscanfInt3(FILE* f, int* a, int* b, int* c) noexcept;
int CLocale_fscanfRelation(FILE* f, char* op, char* quoted, char* rest) noexcept;

int CLocale_sscanfInt(const char* s, int* i) noexcept;
int CLocale_sscanfIntAny(const char* s, int* i) noexcept;
int CLocale_sscanfInt5(const char* s, int* a, int* b, int* c, int* d, int* e) noexcept;
int CLocale_sscanfSlash3(const char* s, int* a, int* b, int* c) noexcept;
int CLocale_sscanfSlash2(const char* s, int* a, int* b) noexcept;
int CLocale_sscanfDoubleSlash(const char* s, int* a, int* b) noexcept;
int CLocale_sscanfFloat(const char* s, float* x) noexcept;
int CLocale_sscanfUnsignedLong(const char* s, unsigned long* x) noexcept;
int CLocale_sscanfInclude(const char* s, char* file) noexcept;
int CLocale_sscanfVersion(const char* s, char* version) noexcept;
int CLocale_sscanfFloatComma(const char* s, float* x) noexcept;
int CLocale_sscanfDouble(const char* s, double* x) noexcept;
int CLocale_sscanfDoubleWord(const char* s, double* x, char* word50) noexcept;
int CLocale_sscanfRelation(const char* s, char* op, char* rest) noexcept;
int CLocale_sscanfUnsigned(const char* s, unsigned* x) noexcept;
int CLocale_sscanfFloat4(const char* s, float* a, float* b, float* c, float* d) noexcept;
int CLocale_sscanfInt4(const char* s, int* a, int* b, int* c, int* d) noexcept;
int CLocale_sscanfDoubleChar(const char* s, double* x, char* c) noexcept;
int CLocale_sscanfWordCount(const char* s, char* word, int* count) noexcept;
int CLocale_sscanfWord(const char* s, char* word) noexcept;
// Caller-supplied formats.
int CLocale_sscanf1(const char* s, const char* format, void* a) noexcept;
int CLocale_sscanf2(const char* s, const char* format, void* a, void* b) noexcept;
int CLocale_sscanf3(const char* s, const char* format, void* a, void* b, void* c) noexcept;
int CLocale_sscanf4(const char* s, const char* format, void* a, void* b, void* c,
                    void* d) noexcept;
int CLocale_sscanf5(const char* s, const char* format, void* a, void* b, void* c, void* d,
                    void* e) noexcept;

// Unbounded: the caller sizes the buffer for the longest text it formats.
int CLocale_sprintf(char* buffer, const char* format, ...) noexcept
    __attribute__((format(printf, 2, 3)));
int CLocale_fprintf(FILE* f, const char* format, ...) noexcept
    __attribute__((format(printf, 2, 3)));
int CLocale_vfprintf(FILE* f, const char* format, va_list args) noexcept;
// At most len - 1 characters and a terminator; nothing is written when len is not positive.
// Returns the length of the full text.
int CLocale_vsnprintf(char* buffer, int len, const char* format, va_list args) noexcept;
int CLocale_snprintf(char* buffer, int len, const char* format, ...) noexcept
    __attribute__((format(printf, 3, 4)));

}  // extern "C"
