// Writer steps of the result recorder. The trajectory owns every buffer handed to its
// matrices (heap memory) except the signal texts, which are constants of the declaring code.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "model_interface.h"
#include "model_call_codes.h"
#include "result_recorder_writer.h"

namespace {

constexpr int kBinaryFormat = 1;
constexpr int kRowWiseData = 1;  // data_2 (index 1) is written row by row
constexpr int kDeclarePassMode = 1;  // tells declare_ext_ that the recorder calls

struct ModelSizes {
  int nx, nu, ny, nw, np;
};

ModelSizes model_sizes() noexcept {
  int s[ModelSizeCount] = {};
  int further[3] = {};  // the query's last three outputs, which the recorder does not need
  model_sizes9_(&s[SizeStates], &s[SizeUnused2], &s[SizeInputs], &s[SizeOutputs],
                &s[SizeAuxiliaries], &s[SizeParameters], &further[0], &further[1], &further[2]);
  auto count = [](int n) { return n > 0 ? n : 0; };
  return ModelSizes{count(s[SizeStates]), count(s[SizeInputs]), count(s[SizeOutputs]),
                    count(s[SizeAuxiliaries]), count(s[SizeParameters])};
}

// One element more than asked, so that an empty array still exists.
template <typename T>
T* heap_array(int count) noexcept {
  return static_cast<T*>(calloc(static_cast<size_t>(count) + 1, sizeof(T)));
}

// Values are stored as 32-bit floats; beyond the float range they become infinite.
float stored_float(double value) noexcept {
  if (value > FLT_MAX) return HUGE_VALF;
  if (value < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(value);
}

void copy_slots(ResultRecorder* r) noexcept {
  memcpy(r->declareSlots, r->categorySlots, sizeof r->declareSlots);
}

void clear_declare_view(ResultRecorder* r) noexcept {
  memset(r->declareSlots, 0, sizeof r->declareSlots);
  memset(r->declareSources, 0, sizeof r->declareSources);
  r->currentRow = nullptr;
}

void set_sources(ResultRecorder* r, const ResultArrays* arrays) noexcept {
  r->declareSources[0] = nullptr;
  for (int i = 0; i < ResultArrayCount; ++i)
    r->declareSources[i + 1] = arrays != nullptr ? (*arrays)[i] : nullptr;
}

// A clean writer part (the ring of points stays) and the marks the declare pass may set.
ResultFailure clear_writer(ResultRecorder* r) noexcept {
  memset(r, 0, offsetof(ResultRecorder, lastStoredTime));
  r->currentStep = WriterClear;
  const ModelSizes n = model_sizes();
  r->auxiliaryMarks = heap_array<unsigned char>(n.nw);
  r->stateMarks = heap_array<unsigned char>(n.nx);
  r->derivativeMarks = heap_array<unsigned char>(n.nx);
  r->parameterMarks = heap_array<unsigned char>(n.np);
  if (!r->auxiliaryMarks || !r->stateMarks || !r->derivativeMarks || !r->parameterMarks)
    return ResultOutOfMemory;
  return ResultOk;
}

// Default file name, no signals yet, and a slot table per value-reference category for the
// declare pass to fill.
ResultFailure prepare_slots(ResultRecorder* r) noexcept {
  r->resultPath = atrajDefaultResultFile;
  r->fileOpen = r->matricesReady = 0;
  r->data1Signals = r->infoOnlySignals = r->data2Signals = 0;
  const ModelSizes n = model_sizes();
  const int counts[kResultCategories] = {0, n.np, n.nx, n.nx, n.ny, n.nu, n.nw};
  for (int c = 1; c < kResultCategories; ++c) {
    r->categorySlots[c] = heap_array<int>(counts[c]);
    if (r->categorySlots[c] == nullptr) return ResultOutOfMemory;
  }
  r->slotTable = r->categorySlots;
  copy_slots(r);
  return ResultOk;
}

// The trajectory with its five matrices, sized by the counts the declare pass reported. The
// buffers exist all together or not at all.
ResultFailure build_matrices(ResultRecorder* r) noexcept {
  if (r->data1Signals < 0 || r->infoOnlySignals < 0 || r->data2Signals < 0)
    return ResultInternalError;
  if (atrajInit(&r->trajectory, 2, 0) != amatOk) return ResultOutOfMemory;
  r->matricesReady = 1;
  r->signalCount = r->data1Signals + r->data2Signals + r->infoOnlySignals + 1;
  const int count = r->signalCount;
  char** names = heap_array<char*>(count);
  char** descriptions = heap_array<char*>(count);
  int* info = static_cast<int*>(calloc(static_cast<size_t>(count) * 4, sizeof(int)));
  float* data1 = static_cast<float*>(calloc(2 * (static_cast<size_t>(r->data1Signals) + 1), sizeof(float)));
  float* row = heap_array<float>(r->data2Signals + 1);
  if (!names || !descriptions || !info || !data1 || !row) {
    free(names);
    free(descriptions);
    free(info);
    free(data1);
    free(row);
    return ResultOutOfMemory;
  }
  AtrajObject& t = r->trajectory;
  // The matrices keep the names that atrajInit gave them.
  amatSetMatrix(t.name.name, count, 0, charMatrix, names, &t.name);
  amatSetMatrix(t.description.name, count, 0, charMatrix, descriptions, &t.description);
  amatSetMatrix(t.info.name, count, 4, integerMatrix, info, &t.info);
  amatSetMatrix(t.data[0].name, 2, r->data1Signals + 1, realMatrix, data1, &t.data[0]);
  amatSetMatrix(t.data[1].name, 1, r->data2Signals + 1, realMatrix, row, &t.data[1]);
  r->signalNames = names;
  r->signalDescriptions = descriptions;
  r->signalInfo = info;
  r->data1Values = data1;
  r->data2Row = row;
  return ResultOk;
}

// Signal 1 is Time, the abscissa of all data matrices; the declare pass adds the others.
void declare_time(ResultRecorder* r) noexcept {
  copy_slots(r);
  const int count = r->signalCount;
  r->signalNames[0] = const_cast<char*>("Time");
  r->signalDescriptions[0] = const_cast<char*>("Time in seconds");
  const int timeInfo[4] = {0, 1, 0, -1};
  for (int column = 0; column < 4; ++column) r->signalInfo[column * count] = timeInfo[column];
  r->nameTable = r->signalNames;
  r->descriptionTable = r->signalDescriptions;
  r->infoTable = r->signalInfo;
  r->declaredSignals = 1;
}

// A row of data_1 or data_2 starts with the time; the declare pass fills the rest from the
// sample point's arrays.
void start_row(ResultRecorder* r, float* row, double time, const ResultArrays* arrays) noexcept {
  copy_slots(r);
  r->currentRow = row;
  row[0] = stored_float(time);
  set_sources(r, arrays);
}

// data_1 is complete: the file opens with it, and data_2 is written to it row by row.
ResultFailure open_file(ResultRecorder* r, double time, double secondTime) noexcept {
  float* row = r->currentRow;
  clear_declare_view(r);
  if (row != nullptr) row[1] = stored_float(secondTime);
  if (r->resultPath == nullptr) return ResultNoPath;
  if (atrajPutOpen(r->resultPath, &r->trajectory, kRowWiseData, kBinaryFormat, &r->resultFile) !=
      amatOk)
    return ResultOpenFailed;
  r->fileOpen = 1;
  r->openTime = time;
  return ResultOk;
}

// The row of data_2 the declare pass filled goes to the file.
ResultFailure put_row(ResultRecorder* r) noexcept {
  clear_declare_view(r);
  if (!r->fileOpen) return ResultOk;
  return atrajPutRow(&r->resultFile, r->data2Row) == amatOk ? ResultOk : ResultWriteFailed;
}

template <typename T>
void free_heap(T*& pointer) noexcept {
  free(pointer);
  pointer = nullptr;
}

// Closes the file and frees the trajectory and every buffer of the writer part; reports a
// failed close, but releases in every case.
ResultFailure close_file(ResultRecorder* r) noexcept {
  ResultFailure result = ResultOk;
  AtrajObject& t = r->trajectory;
  if (r->fileOpen) {
    if (atrajPutClose(&r->resultFile, &t, kRowWiseData) != amatOk) result = ResultCloseFailed;
    r->fileOpen = 0;
  }
  if (r->matricesReady) {
    // The signal texts are constants: only the row arrays are ours to free.
    free(t.name.data);
    free(t.description.data);
    t.name.data = t.description.data = nullptr;
    t.name.nrow = t.description.nrow = 0;
    atrajFree(&t);  // names, dataInfo and whatever data the close left
    r->matricesReady = 0;
  }
  r->signalNames = r->signalDescriptions = r->nameTable = r->descriptionTable = nullptr;
  r->signalInfo = r->infoTable = nullptr;
  r->data1Values = r->data2Row = r->currentRow = nullptr;
  for (int*& slots : r->categorySlots) free_heap(slots);
  memset(r->declareSlots, 0, sizeof r->declareSlots);
  free_heap(r->auxiliaryMarks);
  free_heap(r->stateMarks);
  free_heap(r->derivativeMarks);
  free_heap(r->parameterMarks);
  r->currentStep = WriterIdle;
  return result;
}

}  // namespace

ResultFailure result_writer_step(ResultWriterStep step, ResultRecorder* r, double time,
                                 double secondTime, const ResultArrays* arrays) noexcept {
  if (r == nullptr) return ResultOk;
  r->currentStep = step;
  switch (step) {
    case WriterClear: return clear_writer(r);
    case WriterPrepareSlots: return prepare_slots(r);
    case WriterBuildMatrices: return build_matrices(r);
    case WriterDeclareTime: declare_time(r); return ResultOk;
    case WriterCheckSignals:
      return r->declaredSignals == r->signalCount ? ResultOk : ResultInternalError;
    case WriterStartData1Row: start_row(r, r->data1Values, time, arrays); return ResultOk;
    case WriterOpenFile: return open_file(r, time, secondTime);
    case WriterStartData2Row: start_row(r, r->data2Row, time, arrays); return ResultOk;
    case WriterPutRow: return put_row(r);
    case WriterCloseFile: return close_file(r);
    default: return ResultInternalError;
  }
}

void result_declare_pass(ResultRecorder* recorder) noexcept {
  int qiErr = kQiSuccess;
  // No value arrays: the declare function must not reset the instance's start values.
  declare_ext_(nullptr, nullptr, nullptr, recorder, &qiErr, kDeclarePassMode, nullptr);
}

ResultFailure result_setup_signals(ResultRecorder* r) noexcept {
  ResultFailure f = result_writer_step(WriterClear, r, 0.0, 0.0, nullptr);
  if (f != ResultOk) return f;
  result_declare_pass(r);
  if ((f = result_writer_step(WriterPrepareSlots, r, 0.0, 0.0, nullptr)) != ResultOk) return f;
  result_declare_pass(r);
  return result_writer_step(WriterBuildMatrices, r, 0.0, 0.0, nullptr);
}

ResultFailure result_open_file(ResultRecorder* r, double time, double secondTime,
                               const ResultArrays* arrays) noexcept {
  result_writer_step(WriterDeclareTime, r, time, secondTime, arrays);
  result_declare_pass(r);
  ResultFailure f = result_writer_step(WriterCheckSignals, r, time, secondTime, arrays);
  if (f != ResultOk) return f;
  result_writer_step(WriterStartData1Row, r, time, secondTime, arrays);
  result_declare_pass(r);
  return result_writer_step(WriterOpenFile, r, time, secondTime, arrays);
}

ResultFailure result_write_row(ResultRecorder* r, double time, double secondTime,
                               const ResultArrays* arrays) noexcept {
  result_writer_step(WriterStartData2Row, r, time, secondTime, arrays);
  result_declare_pass(r);
  return result_writer_step(WriterPutRow, r, time, secondTime, arrays);
}

ResultFailure result_close_file(ResultRecorder* r) noexcept {
  return result_writer_step(WriterCloseFile, r, 0.0, 0.0, nullptr);
}
