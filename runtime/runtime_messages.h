// Messages, asserts and error reports of the model and the runtime.
//
// Every text leaves through one entry that the FMI layer registers, its forward_model_message
// (a test may put its own sink in front with RuntimeSetMessageSink); with none registered a
// message is dropped, as the FMI layer drops one outside its instances' model calls. Errors
// report with the model time and the function-name stack, set the current block's errorFlag
// to kQiEvaluationFailed and unwind to the jump point of the model call in progress; with no
// valid jump point they report and abort.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "model_messages.h"  // forward_model_message, MessageLevel

extern "C" {

typedef void (*RuntimeMessageSinkFn)(const char* text, int complete, int level);
// Makes entry the destination of every runtime message: the FMI layer registers
// forward_model_message when it is loaded. May be called from any thread.
void RuntimeRegisterMessageEntry(RuntimeMessageSinkFn entry) noexcept;
// Replaces the registered entry as the destination of every runtime message (NULL
// restores it); returns the previous sink. For capturing messages in tests.
RuntimeMessageSinkFn RuntimeSetMessageSink(RuntimeMessageSinkFn sink) noexcept;

// Messages.
void RuntimeMessage(const char* text) noexcept;
void RuntimeMessageLevel(int level, const char* text) noexcept;
void RuntimeMessagePart(const char* text) noexcept;
void RuntimeMessageReal(const char* text, double x) noexcept;
void RuntimeMessageLevelReal(int level, const char* text, double x) noexcept;
int RuntimePrintReal(const char* text, double x) noexcept;
void RuntimeMessageInt(const char* text, int i) noexcept;
void RuntimeMessageElement(const char* text, int i, int j, double x) noexcept;
void RuntimeMessageVector(const char* name, const double* values, int n) noexcept;
void RuntimeMessageMatrix(const char* name, const double* values, int rows, int cols,
                          int ld) noexcept;

// Errors and asserts. The error functions unwind to the model call.
[[noreturn]] double RuntimeError(const char* message) noexcept;
void RuntimeAssert(int cond, const char* condText, const char* message) noexcept;
void RuntimeAssertLevel(int cond, const char* condText, const char* message, int level,
                        int* warned) noexcept;
double RuntimeReport(const char* message, int level) noexcept;  // returns only for level 1
[[noreturn]] double RuntimeDivisionByZero(const char* numText, double num,
                                          const char* denText, double den) noexcept;
void RuntimeTerminate(const char* text) noexcept;
void RuntimeSetStopCode(void) noexcept;

// End of every completed equation evaluation: releases the thread's pools to their start,
// empties the function-name stack and clears externalState (for a model call made inside
// another one: back to where the inner call began).
void RuntimeEndOfCall(void) noexcept;
// RuntimeEndOfBlockCall (model_data_block.h) is the same for generated equations, which have
// the call's data block at hand.

// ModelicaUtilities for external C functions.
void ModelicaMessage(const char* string) noexcept;
void ModelicaFormatMessage(const char* format, ...) noexcept
    __attribute__((format(printf, 1, 2)));
void ModelicaVFormatMessage(const char* format, va_list args) noexcept;
[[noreturn]] void ModelicaError(const char* string) noexcept;
[[noreturn]] void ModelicaFormatError(const char* format, ...) noexcept
    __attribute__((format(printf, 1, 2)));
[[noreturn]] void ModelicaVFormatError(const char* format, va_list args) noexcept;
char* ModelicaAllocateString(size_t len) noexcept;
char* ModelicaAllocateStringWithErrorReturn(size_t len) noexcept;

}  // extern "C"
