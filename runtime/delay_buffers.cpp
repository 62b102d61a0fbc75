// Delay and spatial-distribution buffers.
#include "delay_buffers.h"

#include <climits>
#include <cmath>
#include <cstdlib>

#include "c_locale.h"
#include "model_data_block.h"
#include "runtime_globals.h"
#include "runtime_messages.h"

namespace {

constexpr double kDelayLead = 1e6;            // the first point lies this far before t0
constexpr double kCloseFraction = 0.7;        // points closer than 0.7 / size merge
constexpr double kEdgeOffset = 1e-9;          // the spatial buffer's end points sit this close
constexpr double kInitialPointOffset = 1e-13;
constexpr int kMinPoints = 2;
constexpr double kMaxPoints = INT_MAX / 2;    // keeps 2 * size and the slot arithmetic in int

[[noreturn]] void ReportSizeTooSmall(double size, int needed) noexcept {
  char text[200];
  CLocale_snprintf(text, sizeof text,
                   "The delay buffer size %.16g cannot hold the %d points it needs.\n", size,
                   needed);
  RuntimeError(text);
}

// The number of point slots asked for by size; sizes that cannot hold two points, or that
// no int holds, are runtime errors.
int PointCount(double size) noexcept {
  double s = size + 0.1;
  if (!(s >= kMinPoints)) ReportSizeTooSmall(size, kMinPoints);
  if (!(s <= kMaxPoints)) {
    char text[200];
    CLocale_snprintf(text, sizeof text, "The delay buffer size %.16g is out of range.\n", size);
    RuntimeError(text);
  }
  return static_cast<int>(s);
}

// The tables of the model call in progress; NULL when its block has made no buffer yet.
DelayTables* CurrentTables() noexcept { return BlockDelayTables(RuntimeCurrentBlock(), 0); }

// The buffer of index, or NULL when no existing buffer has that index.
DelayBuffer* FindBuffer(int index) noexcept {
  DelayTables* g = CurrentTables();
  if (!g || index < 0 || index >= kDelayTableSize || index > g->delaysLast) return nullptr;
  DelayBuffer* d = &g->delays[index];
  return d->times ? d : nullptr;
}

int Next(const DelayBuffer* d, int slot) noexcept { return slot + 1 == d->size ? 0 : slot + 1; }
int Prev(const DelayBuffer* d, int slot) noexcept { return slot == 0 ? d->size - 1 : slot - 1; }

bool Close(const DelayBuffer* d, double a, double b) noexcept {
  return std::fabs(a - b) < kCloseFraction / d->size;
}

void Write(DelayBuffer* d, int slot, double position, double value) noexcept {
  d->times[slot] = position;
  d->values[slot] = value;
}

// Which end of the buffer a point enters at: the high end (after the newest point) or the
// low end (before the oldest); the other end is the far one. Outward leads away from the
// buffer's points past the entry end, inward back into them.
enum class EntryEnd { High, Low };

template <EntryEnd kEnd>
int Outward(const DelayBuffer* d, int slot) noexcept {
  return kEnd == EntryEnd::High ? Next(d, slot) : Prev(d, slot);
}
template <EntryEnd kEnd>
int Inward(const DelayBuffer* d, int slot) noexcept {
  return kEnd == EntryEnd::High ? Prev(d, slot) : Next(d, slot);
}
// a lies at b or beyond it, seen from inside the buffer towards the entry end (strictly
// beyond when `strict`).
template <EntryEnd kEnd>
bool Beyond(double a, double b, bool strict) noexcept {
  if (kEnd == EntryEnd::High) return strict ? a > b : a >= b;
  return strict ? a < b : a <= b;
}

// (position, value) enters at the given end. Beyond the end point it becomes the new end
// point (dropping the far end point when the buffer is full); at the end point it replaces
// it. Otherwise (inside the buffer, or too close to the point next to the end) it overwrites
// the innermost point lying beyond it, and the points past that one are dropped.
template <EntryEnd kEnd>
void Insert(DelayBuffer* d, double position, double value) noexcept {
  const double* times = d->times;
  int& end = kEnd == EntryEnd::High ? d->newest : d->oldest;
  int& far = kEnd == EntryEnd::High ? d->oldest : d->newest;
  int e = end;
  int slot = e;
  // With a single point there is no slot next to the end point to compare with.
  bool crowded = e != far && Close(d, times[Inward<kEnd>(d, e)], position);
  if (times[e] == position) {
    slot = e;
  } else if (Beyond<kEnd>(position, times[e], false) && !crowded) {
    slot = Outward<kEnd>(d, e);
    if (slot == far) {  // full: drop the far end point
      if (d->readPos == far) d->readPos = Outward<kEnd>(d, far);
      far = Outward<kEnd>(d, far);
    }
  } else {
    while (e != far && Beyond<kEnd>(times[Inward<kEnd>(d, e)], position, true)) {
      if (d->readPos == e) d->readPos = Inward<kEnd>(d, e);
      e = Inward<kEnd>(d, e);
    }
    slot = e;
  }
  Write(d, slot, position, value);
  end = slot;
}

// The value at c, searched from readPos, which is left where the search ended. strict
// selects the search of the low-end reads (c must lie above a point to pass it). The search
// never goes below the oldest point: there is no point before it, and its slot may never
// have been written.
double Interpolate(DelayBuffer* d, double c, bool strict) noexcept {
  const double* times = d->times;
  int e = d->readPos;
  while (e != d->newest && (strict ? c > times[e] : c >= times[e])) e = Next(d, e);
  while (e != d->oldest && Prev(d, e) != d->oldest &&
         (strict ? c < times[Prev(d, e)] : c <= times[Prev(d, e)]))
    e = Prev(d, e);
  d->readPos = e;
  if (e == d->oldest) return d->values[e];
  int p = Prev(d, e);
  if (times[p] >= c) return d->values[p];
  if (c >= times[e]) return d->values[e];
  return d->values[p] + (d->values[e] - d->values[p]) * (c - times[p]) / (times[e] - times[p]);
}

void FreeTable(DelayBuffer* table, int* last) noexcept {
  for (int i = 0; i <= *last && i < kDelayTableSize; ++i) {
    free(table[i].times);
    table[i].times = nullptr;
    table[i].values = nullptr;
  }
  *last = -1;
}

}  // namespace

extern "C" {

double RuntimeNewDelay(double maxDelay, double size, double t0, double value) noexcept {
  int n = PointCount(size);
  DelayTables* g = BlockDelayTables(RuntimeCurrentBlock(), 1);
  if (!g) RuntimeError("Failed to allocate memory for the delay tables.\n");
  if (g->delaysLast >= kDelayTableSize - 1) {
    char text[200];
    CLocale_snprintf(text, sizeof text,
                     "The maximum number of delays (= %d) is reached.\n"
                     "No more delay memory is available\n",
                     kDelayTableSize);
    RuntimeError(text);
  }
  // The first point lies |maxDelay| before t0: an infinite or undefined maximum delay or
  // start time, or a distance back from t0 that overflows, would put the points at -inf or
  // NaN and make every read undefined. A start time that is not finite leaves no first
  // point that is.
  const double first = t0 - std::fabs(maxDelay) - kDelayLead;
  if (!std::isfinite(first)) {
    char text[200];
    CLocale_snprintf(text, sizeof text, "Delay %d did not have finite %s (%g).\n",
                     g->delaysLast + 1, std::isfinite(t0) ? "maximum delay" : "start time",
                     std::isfinite(t0) ? maxDelay : t0);
    RuntimeError(text);
  }
  int i = ++g->delaysLast;
  DelayBuffer* d = &g->delays[i];
  d->size = n;
  d->maxDelay = maxDelay;
  d->times = static_cast<double*>(malloc(2 * static_cast<size_t>(n) * sizeof(double)));
  d->values = nullptr;
  if (!d->times) {
    char text[300];
    CLocale_snprintf(text, sizeof text,
                     "Failed to allocate memory for delay.\n"
                     " You might decrease the number of delays\n"
                     "  or the 'double Buffersize=%d;' in tolvane/source/dsblock5\n",
                     n);
    RuntimeError(text);
  }
  d->values = d->times + n;
  d->times[0] = first;
  d->times[1] = t0;
  d->values[0] = d->values[1] = value;
  d->oldest = 0;
  d->readPos = 1;
  d->newest = 1;
  return i;
}

int SpatialDistributionNew(double size, double start, double value) noexcept {
  int n = PointCount(size);
  int m = n / 10;  // interior points; with the two at each end they need m + 4 slots
  if (n < m + 4) ReportSizeTooSmall(size, m + 4);
  int i = static_cast<int>(RuntimeNewDelay(1.0, size, start + 1, value));
  DelayBuffer* d = &CurrentTables()->delays[i];
  Write(d, 0, start, value);
  Write(d, 1, start + kEdgeOffset, value);
  for (int j = 0; j < m; ++j) Write(d, 2 + j, (j + 0.5) / m + start, value);
  Write(d, m + 2, start + 1 - kEdgeOffset, value);
  Write(d, m + 3, start + 1, value);
  d->newest = m + 3;
  return i;
}

void DelayBufferRead(double in0, double in1, double x, int positiveVelocity, int index,
                     double* out0, double* out1) noexcept {
  double r0 = in0;
  double r1 = in1;
  if (DelayBuffer* d = FindBuffer(index)) {
    if (positiveVelocity == 0) r0 = Interpolate(d, x, false);
    else r1 = Interpolate(d, x + 1, true);
  }
  if (out0) *out0 = r0;
  if (out1) *out1 = r1;
}

void DelayBufferInsert(double in0, double in1, double x, int positiveVelocity,
                       int index) noexcept {
  DelayBuffer* d = FindBuffer(index);
  if (!d) return;
  if (positiveVelocity == 0) Insert<EntryEnd::High>(d, x + 1, in1);
  else Insert<EntryEnd::Low>(d, x, in0);
}

void DelayBufferUpdate(double in0, double in1, double x, int positiveVelocity, int index,
                       double* out0, double* out1) noexcept {
  DelayBufferInsert(in0, in1, x, positiveVelocity, index);
  DelayBufferRead(in0, in1, x, positiveVelocity, index, out0, out1);
}

int SpatialDistributionInit(int size, double x, int /*unused*/, RealArray initialPoints,
                            RealArray initialValues) noexcept {
  RuntimeAssert(initialPoints.ndims == 1, "initialPoints.ndims==1",
                "Initial Points should be a vector");
  RuntimeAssert(initialValues.ndims == 1, "initialValues.ndims==1",
                "Initial Values should be a vector");
  RuntimeAssert(initialPoints.dims[0] == initialValues.dims[0],
                "initialPoints.dims[0]==initialValues.dims[0]",
                "Initial Points and Values should have size");
  const int n = initialValues.dims[0];
  if (n <= 0) return SpatialDistributionNew(size, x, 0.0);
  const double* points = initialPoints.data;
  const double* values = initialValues.data;
  int index = SpatialDistributionNew(size, x + points[n - 1], values[n - 1]);
  for (int k = n - 2; k >= 0; --k) {
    double c = x + points[k];
    double v = values[k];
    if (k == 0 && points[0] == 0 && points[1] > kInitialPointOffset)
      DelayBufferUpdate(v, v, c + kInitialPointOffset, 1, index, nullptr, nullptr);
    DelayBufferUpdate(v, v, c, 1, index, nullptr, nullptr);
  }
  return index;
}

SpatialDistributionPair SpatialDistribution(int index, double in0, double in1, double x,
                                            int positiveVelocity) noexcept {
  SpatialDistributionPair out = {in0, in1};
  DelayBufferUpdate(in0, in1, -x, positiveVelocity, index, &out.out0, &out.out1);
  return out;
}

void RuntimeFreeDelays(void) noexcept { FreeDelayTables(CurrentTables()); }

void RuntimeResetDelayCounters(void) noexcept {
  if (DelayTables* g = CurrentTables()) {
    g->delayCounters[0] = 0;
    g->delayCounters[1] = 0;
  }
}

void FreeDelayTables(DelayTables* tables) noexcept {
  if (!tables) return;
  FreeTable(tables->delays, &tables->delaysLast);
  FreeTable(tables->delays2, &tables->delays2Last);
}

DelayTables* BlockDelayTables(ModelDataBlock* block, int create) noexcept {
  if (!block || block == StaticModelDataBlock()) return &GetRuntimeGlobals()->delayTables;
  if (!block->delayTables && create) {
    DelayTables* tables = static_cast<DelayTables*>(calloc(1, sizeof(DelayTables)));
    if (!tables) return nullptr;
    tables->delaysLast = tables->delays2Last = -1;
    block->delayTables = tables;
  }
  return block->delayTables;
}

}  // extern "C"
