// The file side of the result recorder: the writer steps that lay out the trajectory file,
// with the model's declare passes between them.
#pragma once

#include "result_recorder.h"

// Outcome of a writer step; every failure leaves the recorder releasable.
enum ResultFailure : int {
  ResultOk = 0,
  ResultOutOfMemory,
  ResultInternalError,  // the declare passes declared another number of signals
  ResultNoPath,
  ResultOpenFailed,
  ResultWriteFailed,
  ResultCloseFailed,
};

// The six value arrays of a sample point (parameters, states, derivatives, outputs, inputs,
// auxiliaries), as the declare pass reads them.
using ResultArrays = double* const[ResultArrayCount];

// The writer's steps, in the order a recording goes through them. Each step's code is what
// `currentStep` shows the model's declare function while the step is in progress, so that a
// declare pass can tell which part of the layout it is asked for.
enum ResultWriterStep : int {
  WriterIdle = 0,
  WriterClear = 11,          // clean writer part, marks for the declare pass
  WriterPrepareSlots = 1,    // default file name, per-category slot tables
  WriterBuildMatrices = 2,   // the trajectory and its five matrices
  WriterDeclareTime = 3,     // signal 1: Time
  WriterCheckSignals = 4,    // as many signals declared as counted
  WriterStartData1Row = 5,   // the row of data_1 in progress
  WriterOpenFile = 6,        // data_1 complete, file open
  WriterStartData2Row = 7,   // a row of data_2 in progress
  WriterPutRow = 8,          // that row appended to the file
  WriterCloseFile = 9        // file closed, trajectory and buffers freed
};

// One writer step; nothing for an absent recorder.
ResultFailure result_writer_step(ResultWriterStep step, ResultRecorder* recorder, double time,
                                 double secondTime, const ResultArrays* arrays) noexcept;

// Lets the model declare its signals and fill the row in progress.
void result_declare_pass(ResultRecorder* recorder) noexcept;
// Sizes the signal tables and builds the trajectory's matrices.
ResultFailure result_setup_signals(ResultRecorder* recorder) noexcept;
// Declares the signals, fills data_1 and opens the file with data_2 written row by row.
ResultFailure result_open_file(ResultRecorder* recorder, double time, double secondTime,
                               const ResultArrays* arrays) noexcept;
// Appends one row of data_2.
ResultFailure result_write_row(ResultRecorder* recorder, double time, double secondTime,
                               const ResultArrays* arrays) noexcept;
// Ends data_2, closes the file and frees the trajectory and the writer's buffers; reports a
// failed close, but releases in every case.
ResultFailure result_close_file(ResultRecorder* recorder) noexcept;
