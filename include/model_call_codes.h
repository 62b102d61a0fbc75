// The numbers a model call exchanges besides the shared slots (shared_slots.h): the demand
// level the caller asks for, the computed level the model answers with, the CallMode
// handshake word in the data block, the QiErr result code, the flag bits a relation keeps
// between events, the re-initialization request, and the limits of the event iteration.
// The FMI layer's driver, the model entry, the equations and the runtime services use these
// names.
#pragma once

// What a model call must compute: its first argument, chosen by the FMI layer for what its
// caller needs; the model entry rewrites it under inline integration. A section of the levels
// kDemandOutputs to kDemandCrossings runs when the demand reaches it and the computed level
// is below it, when the call handles an event, or on a full recomputation.
enum DemandLevel : int {
  // Start of initialization: the initialization bookkeeping and the initial section, then
  // everything below. Always an event call.
  kDemandInitialization = 0,
  // Outputs and auxiliary variables.
  kDemandOutputs = 1,
  // State derivatives, and everything of the level below.
  kDemandDerivatives = 2,
  // Crossing functions, and everything of the levels below.
  kDemandCrossings = 3,
  // Event indicators with full recomputation: every section, whatever is computed already.
  // The highest demand a get may ask for.
  kDemandEventIndicators = 4,
  // Event update: one pass of the event iteration, or iteration to a consistent state, as
  // CallMode says. Always an event call.
  kDemandEventUpdate = 5,
  // Terminal section, at the end of the simulation. Always an event call. (6 is not used.)
  kDemandTerminal = 7
};

// The computed level (the second argument, which the instance keeps between calls) is the
// highest demand level whose sections are current; besides the levels it takes two values.
// No section from kDemandOutputs on is current: after a change of time, states, inputs or
// parameters. The model sets it when it sees a parameter change or runs the initial section,
// the FMI layer on every change it is given.
constexpr int kNothingComputed = kDemandInitialization;
// Below every demand, so that any call evaluates: set by the FMI layer before the
// initialization call.
constexpr int kBelowEveryDemand = -1;

// The handshake word in the data block (callMode; GetCallMode and SetCallMode) through which
// the FMI layer tells the model which phase of an event iteration a call belongs to, and the
// model answers whether the call ended consistent.
enum CallMode : int {
  // Set by nothing in this library: the equation sections are skipped for one pass, after
  // which the model entry turns the word into kCallModeIterate.
  kCallModeSkipSections = -1,
  // Written by the FMI layer after every call: no phase given. The model resets the event
  // bookkeeping and the pass count, then iterates internally until consistent.
  kCallModeIterate = 0,
  // Left by the model: the call ended consistent (converged).
  kCallModeConsistent = 0,
  // The FMI layer's initialization call and the first call of a new event: the event
  // bookkeeping and the pass count are reset; one pass, then kCallModeAnotherPass when not
  // consistent.
  kCallModeFirstPass = 2,
  // The FMI layer's further calls of an event iteration: one more pass, nothing reset. Left
  // by the model when another pass is needed.
  kCallModeAnotherPass = 3,
  // The FMI layer at the exit of initialization: the iteration goes on without resets, then
  // iterates internally (the model turns the word into kCallModeIterate at the first pass
  // that is not consistent).
  kCallModeContinue = 4,
  // The FMI layer, for one evaluation inside an event phase: one pass without the event
  // start and the pass prologue, nothing reset.
  kCallModeSinglePass = 5
};

// The model's result code (its qiErr argument). The runtime leaves its codes in the data
// block's errorFlag, which the model call copies into QiErr at its end.
enum QiErr : int {
  kQiSuccess = 0,
  // Evaluation failed: an error was reported and unwound to the call, no consistent restart
  // conditions were found, or the runtime set the error flag.
  kQiEvaluationFailed = 1,
  // The equations' own failure codes run from kQiEvaluationFailed to this one; a failed
  // first pass of an initialization with one of them may start the homotopy method.
  kQiLastEquationFailure = 4,
  // The model terminated the simulation (a terminate in the model): the FMI layer ends the
  // simulation rather than failing.
  kQiTerminated = -999,
  // The model asked to stop (RuntimeSetStopCode); a failure for the FMI layer.
  kQiStopped = -998,
  // Start the homotopy method: made and consumed by the model entry.
  kQiStartHomotopy = -997,
  // A homotopy step was solved, go on: made by the equations, consumed by the model entry.
  kQiHomotopyStepSolved = -996,
  // Informational codes, which the FMI layer turns into kQiSuccess right after the call.
  kQiFirstInformational = -995,
  kQiLastInformational = -990
};

constexpr bool is_informational(int qiErr) noexcept {
  return qiErr >= kQiFirstInformational && qiErr <= kQiLastInformational;
}

// Flag bits of a relation (the data block's relationFlags), set by the equations of models
// with relations. At the consistent end of an event an active relation keeps these two bits
// and no others; an inactive one whose crossing values restart keeps kRelationKeptFlag only.
constexpr int kRelationKeptFlag = 1;
// The relation's two crossing values restart at the crossing reset value at the end of the
// event, unless the relation is active (a crossing value of exactly 0 does the same).
constexpr int kRelationCrossingReset = 2;
constexpr int kRelationFlagBits = kRelationKeptFlag | kRelationCrossingReset;

// A re-initialization the equations ask for (the data block's reinitRequest): while one is
// pending the state is not consistent, and the next pass runs the initial section once more.
enum ReinitRequest : int {
  kNoReinit = 0,
  kReinitRequested = 1,  // set by the equations
  kReinitRunning = 2     // the pass that runs the initial section once more
};

// The event iteration. A call whose discrete state is still not consistent after this many
// passes makes one more with diagnostics on, then fails.
constexpr int kIterationLimit = 25;
// Every this many passes of one iteration the relations' active marks are cleared before
// the pass: marks left by earlier passes may keep an iteration cycling, and once cleared
// only the relations the coming passes find active are marked again. Within the limit that
// happens before the 11th and the 22nd pass.
constexpr int kRelationRestartPeriod = 11;
