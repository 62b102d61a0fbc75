// Time events and the sample operator.
#include "time_events.h"

#include <cmath>

#include "c_locale.h"
#include "model_data_block.h"
#include "runtime_messages.h"
#include "shared_slots.h"

namespace {

constexpr double kEventTolerance = 1.3322676295501878e-15;
constexpr double kSampleTolerance = 5e-14;
constexpr int kSampleSlots =
    static_cast<int>(sizeof(ModelDataBlock::sampleCounters) / sizeof(double));

const char kNoPositiveInterval[] = "Sample did not have positive sample interval";

// An infinite or undefined start would make the event time scale, and with it the tolerance
// of every later registration of the instance, infinite or undefined; an infinite interval
// has no instants after the first.
void CheckFiniteSample(double start, double interval) noexcept {
  if (!std::isfinite(start)) RuntimeError("Sample did not have finite sample start");
  if (!std::isfinite(interval)) RuntimeError("Sample did not have finite sample interval");
}

// Sample index k uses counters k and k + 1 and flag k + 1.
void CheckSampleIndex(int index) noexcept {
  if (index >= 0 && index < kSampleSlots - 1) return;
  char text[160];
  CLocale_snprintf(text, sizeof text,
                   "Sample index %d is outside the sample counters (0 to %d) of the model.",
                   index, kSampleSlots - 2);
  RuntimeError(text);
}

// Counts of instants are doubles; from 2^53 on adding 1 no longer changes them.
constexpr double kExactCounts = 9007199254740992.0;
// Steps that settle an estimated count on the exact instant; the estimate is off by a few
// at most wherever the instants can be told apart.
constexpr int kSettleSteps = 64;

// The instant numbered count (1-based), computed as every service computes it.
double Instant(double start, double interval, double count) noexcept {
  return start + (count - 1) * interval;
}

// The spacing of doubles at x: instants closer than this cannot all be distinct doubles.
double DoubleSpacing(double x) noexcept {
  double a = std::fabs(x);
  return std::nextafter(a, HUGE_VAL) - a;
}

[[noreturn]] void ReportInstantsTogether(int index, double start, double interval,
                                         double t) noexcept {
  char text[300];
  CLocale_snprintf(text, sizeof text,
                   "Sample %d (start %.15g, interval %.15g): its instants near time %.15g "
                   "cannot be told apart in double precision",
                   index, start, interval, t);
  RuntimeError(text);
}

// Refuses a count of instants that can no longer be stepped by one, or whose instant lies
// where the interval is below the spacing of doubles: counting instants there would never
// end or would count instants that are one and the same number.
void CheckInstantsApart(double count, int index, double start, double interval,
                        double t) noexcept {
  if (!(count < kExactCounts)) ReportInstantsTogether(index, start, interval, t);
  double spacing = std::fmax(DoubleSpacing(Instant(start, interval, count)),
                             DoubleSpacing(Instant(start, interval, count - 1)));
  if (!(interval >= spacing)) ReportInstantsTogether(index, start, interval, t);
}

// Starts the counter at the first instant at or after t, or re-synchronises it.
void SyncCounter(double* counter, double* sharedReals, double t, double start,
                 double interval, int index, int mode) noexcept {
  if (sharedReals && !(std::fabs(start) < sharedReals[SharedEventTimeScale]))
    sharedReals[SharedEventTimeScale] = std::fabs(start);
  double n = SampleIndex(t < start ? start : t, start, interval);
  // A time that is not finite starts no count that could run (see PassInstants).
  if (interval > 0 && std::isfinite(t)) CheckInstantsApart(n, index, start, interval, t);
  if (mode != 0 || n > *counter) *counter = n;
}

// The first count above `count` whose instant lies beyond reach: estimated from the
// distance, then settled with the same comparison as the instants themselves, so that the
// result is the count a walk through the instants one by one would stop at.
double FirstCountBeyond(double count, double reach, double t, double start, double interval,
                        int index) noexcept {
  double k = std::floor((reach - start) / interval) + 2;
  if (!(k > count)) k = count + 1;
  CheckInstantsApart(k, index, start, interval, t);
  int steps = 0;
  // The instants grow with the count, so the answer is the one count beyond reach whose
  // predecessor is the starting count or lies within reach.
  while (k - 1 > count && !(reach >= Instant(start, interval, k - 1)) && steps++ < kSettleSteps)
    k -= 1;
  while (reach >= Instant(start, interval, k) && steps++ < kSettleSteps) k += 1;
  if (steps > kSettleSteps) ReportInstantsTogether(index, start, interval, t);
  CheckInstantsApart(k, index, start, interval, t);
  return k;
}

// Moves *count past every instant at or before t (within the tolerance); *next receives the
// first instant after t. Returns 1 when at least one instant was passed.
int PassInstants(double* count, const double* sharedReals, double t, double start,
                 double interval, int index, double* next) noexcept {
  double scale = sharedReals ? sharedReals[SharedEventTimeScale] : 0.0;
  double reach = t + kSampleTolerance * (std::fabs(t) + scale);
  *next = Instant(start, interval, *count);
  // An infinite time is never passed.
  if (!std::isfinite(t) || !(reach >= *next)) return 0;
  if (interval > 0) {
    *count = FirstCountBeyond(*count, reach, t, start, interval, index);
  } else {
    // A non-positive interval (unchecked by AdvanceSampleCounter) has no instant beyond
    // reach: one step.
    *count += 1;
  }
  *next = Instant(start, interval, *count);
  return 1;
}

// The block that keeps the time-event candidate: the one whose shared arrays receive the
// event, so that candidate and next time event always belong to one instance. A block
// without arrays of its own (the static block) writes those of the model call in progress,
// and so registers with that call's block.
ModelDataBlock* CandidateBlock(ModelDataBlock* block) noexcept {
  ModelDataBlock* b = BlockOrCurrent(block);
  return b->sharedRealsLink != nullptr ? b : RuntimeCurrentBlock();
}

// The common part of RuntimeSample and RuntimeSampleNth, on block b. Returns 0 when the call
// must answer 0 without counting; otherwise counter index + 1 holds the instants passed and
// flag index + 1 is set.
int CountSamples(ModelDataBlock* b, double t, double start, double interval, int index,
                 int mode, int active, int* hit, double* next) noexcept {
  CheckSampleIndex(index);
  double* sharedReals = BlockSharedReals(b);
  double* c = b->sampleCounters;
  if (mode != 0 || (active && c[index] == 0)) {
    if (mode == 2) return 0;
    SyncCounter(&c[index], sharedReals, t, start, interval, index, mode);
  }
  if (!active) return 0;
  c[index + 1] = c[index];
  *hit = PassInstants(&c[index + 1], sharedReals, t, start, interval, index, next);
  b->sampleFlags[index + 1] = 1;
  return 1;
}

}  // namespace

extern "C" {

void RegisterTimeEvent(double t, ModelDataBlock* block) noexcept {
  ModelDataBlock* b = CandidateBlock(block);
  double* sharedReals = BlockSharedReals(b);
  if (!sharedReals) return;
  double next = sharedReals[SharedNextTimeEvent];
  double eps = kEventTolerance * (std::fabs(t) + sharedReals[SharedEventTimeScale]);
  if (next >= kNoRegisteredEventFrom) b->nextTimeEventCandidate = next;
  if (t >= next + eps) return;
  if (b->nextTimeEventCandidate > t) {
    b->nextTimeEventCandidate = t;
    if (next > t + eps) sharedReals[SharedNextTimeEvent] = t;
  } else if (!(b->nextTimeEventCandidate + eps < t) && t > next) {
    // Within the tolerance above the earliest candidate: merge into the later instant.
    sharedReals[SharedNextTimeEvent] = t;
  }
}

void RegisterTimeEventStatic(double t) noexcept { RegisterTimeEvent(t, StaticModelDataBlock()); }

double SampleIndex(double t, double start, double interval) noexcept {
  return std::ceil((t - start) / interval) + 1;
}

int RuntimeSample(ModelDataBlock* block, double t, double start, double interval, int index,
                  int mode, int active) noexcept {
  if (!(interval > 0)) RuntimeError(kNoPositiveInterval);
  CheckFiniteSample(start, interval);
  ModelDataBlock* b = BlockOrCurrent(block);
  int hit = 0;
  double next = 0;
  if (!CountSamples(b, t, start, interval, index, mode, active, &hit, &next)) return 0;
  RegisterTimeEvent(next, b);
  return hit;
}

int RuntimeSampleNth(ModelDataBlock* block, double t, double start, double interval,
                     int shift, int factor, int index, int mode, int active) noexcept {
  if (!(interval > 0) || factor <= 0) RuntimeError(kNoPositiveInterval);
  CheckFiniteSample(start, interval);
  ModelDataBlock* b = BlockOrCurrent(block);
  int hit = 0;
  double next = 0;
  if (!CountSamples(b, t, start, interval, index, mode, active, &hit, &next)) return 0;
  // m - 2 is the number of the latest instant passed (0 for the one at start); the true
  // instants are k = o * factor + lag for o >= 0.
  double m = b->sampleCounters[index + 1];
  double lag = static_cast<double>(factor) - shift - 1;
  double o = std::floor((0.1 + m - 2 - lag) / factor);
  double k = o * factor + lag;
  RegisterTimeEvent(start + (k + factor) * interval, b);
  return hit && k == m - 2 && o >= 0;
}

int AdvanceSampleCounter(ModelDataBlock* block, double t, double start, double interval,
                         int index, int mode, int active) noexcept {
  CheckFiniteSample(start, interval);
  CheckSampleIndex(index);
  ModelDataBlock* b = BlockOrCurrent(block);
  double* sharedReals = BlockSharedReals(b);
  double* c = b->sampleCounters;
  if (mode != 0 || (active && b->sampleFlags[index] == 0))
    SyncCounter(&c[index], sharedReals, t, start, interval, index, mode);
  if (!active) return 0;
  double next = 0;
  int hit = PassInstants(&c[index], sharedReals, t, start, interval, index, &next);
  c[index + 1] = c[index];
  b->sampleFlags[index + 1] = 1;
  RegisterTimeEvent(next, b);
  return hit;
}

}  // extern "C"
