// Which FMI call is allowed in which instance state: one row a call (or a family of calls
// that share their rule), with the refusal a call in any other state gets. Every state guard
// of the FMI layer is check_state on its row; the comparisons of the state left in the
// layer are transitions (a call that moves the instance on, by state) and behaviour that
// differs by state, not refusals. A new FMI call gets a row here.
#pragma once

#include <cstdint>
#include <iterator>
#include <utility>

#include "logging.h"
#include "model_instance.h"

// A set of states: bit s for the state s. A value that is none of the seven (only a damaged
// record holds one) counts as the end of the life cycle it lies beyond: below Instantiated as
// Instantiated, above Terminated as Terminated.
using StateMask = uint32_t;

constexpr int kStateCount = 7;
constexpr StateMask kEveryState = (1u << kStateCount) - 1;

// The bit of a state value.
constexpr StateMask state_bit(int32_t state) {
  return state <= Instantiated ? 1u << Instantiated
         : state >= Terminated ? 1u << Terminated
                               : 1u << state;
}

// The states named.
template <typename... States>
constexpr StateMask only(States... states) {
  return (state_bit(states) | ...);
}

// Every state but the ones named.
template <typename... States>
constexpr StateMask all_but(States... states) {
  return kEveryState & ~only(states...);
}

// The calls (and families of calls) that have a row.
enum class FmiCall : uint8_t {
  SetDebugLogging,
  SetupExperiment,
  EnterInitializationMode,
  ExitInitializationMode,
  Terminate,
  Reset,
  GetValues,
  SetValues,
  SetComputedValue,
  SetAuxiliaryValue,
  FmuStates,
  EnterEventMode,
  NewDiscreteStates,
  EnterContinuousTimeMode,
  CompletedIntegratorStep,
  SetTime,
  SetTimeWithStates,
  SetContinuousStates,
  GetDerivatives,
  GetEventIndicators,
  GetContinuousStates,
  GetNominalsOfContinuousStates,
  SetRealInputDerivatives,
  GetRealOutputDerivatives,
  DoStep,
  DoStepAfterEnd,
  StatusQueries,
  Count
};

// A row: the states the call is allowed in, and what a call in any other state gets: the
// message (a printf format; its arguments come from the caller) and the status. A call
// allowed in every state has no refusal and its function no check.
struct StateRule {
  FmiCall call;
  StateMask allowed;
  const char* refusal;
  fmi2Status status;
};

constexpr const char* kBeforeInitialization =
    "%s: fmiEnterInitializationMode must be called before calling %s";
constexpr const char* kMayNotChange =
    "%s: may not change #%c%u# at this stage, setting of variable ignored";

// The table, in the order of FmiCall. Arguments of the refusal in brackets.
constexpr StateRule kStateTable[] = {
    {FmiCall::SetDebugLogging, kEveryState, nullptr, fmi2OK},
    // fmi2SetupExperiment: (the name).
    {FmiCall::SetupExperiment, only(Instantiated),
     "%s: may only be called before fmi2EnterInitializationMode", fmi2Warning},
    // (the state's number).
    {FmiCall::EnterInitializationMode, only(Instantiated),
     "model cannot be initialized in current state(%d)", fmi2Warning},
    // (the name of the interface's exit).
    {FmiCall::ExitInitializationMode, only(InitializationMode),
     "%s: may only called in initialization mode", fmi2Warning},
    // (the name). From Instantiated and the modes it ends the instance.
    {FmiCall::Terminate, all_but(Terminated), "%s: already terminated, ignoring call",
     fmi2Warning},
    {FmiCall::Reset, kEveryState, nullptr, fmi2OK},
    // fmi2GetReal, fmi2GetInteger, fmi2GetBoolean, fmi2GetString, and through fmiGetReal
    // fmi2GetDirectionalDerivative: (the name, "fmiEnterInitializationMode").
    {FmiCall::GetValues, all_but(Instantiated), "%s: Not allowed before call of %s",
     fmi2Warning},
    // fmi2SetReal, fmi2SetInteger, fmi2SetBoolean, fmi2SetString; each variable by its kind
    // in the two rows below.
    {FmiCall::SetValues, kEveryState, nullptr, fmi2OK},
    // A derivative or an output, the model's results: (the name, the type letter, the
    // reference). The list stops there; the values before it stay set.
    {FmiCall::SetComputedValue, only(Instantiated), kMayNotChange, fmi2Warning},
    // An auxiliary; also in every state while the model integrates inline: as above.
    {FmiCall::SetAuxiliaryValue, only(Instantiated, InitializationMode), kMayNotChange,
     fmi2Warning},
    // Get, set, free and (not supported) serialize FMU states.
    {FmiCall::FmuStates, kEveryState, nullptr, fmi2OK},
    // (the name).
    {FmiCall::EnterEventMode, only(ContinuousTimeMode),
     "%s: may only be called in continuous time mode", fmi2Warning},
    // (the name). A model without states comes here from ContinuousTimeMode too: a
    // transition to EventMode before the check.
    {FmiCall::NewDiscreteStates, only(EventMode, EventModeIterating, EventModeConverged),
     "%s: may only be called in event mode", fmi2Warning},
    // (the name).
    {FmiCall::EnterContinuousTimeMode, only(EventModeConverged),
     "%s: may only be called when exited event mode", fmi2Warning},
    {FmiCall::CompletedIntegratorStep, kEveryState, nullptr, fmi2OK},
    // (the name). From EventModeConverged a model without states goes on to
    // ContinuousTimeMode.
    {FmiCall::SetTime, only(Instantiated, EventModeConverged, ContinuousTimeMode),
     "%s: not allowed in this state", fmi2Warning},
    // Checked after the row above, for a model with states only: it leaves the event by
    // fmi2EnterContinuousTimeMode, not by a new time. (the name).
    {FmiCall::SetTimeWithStates, all_but(EventModeConverged),
     "%s: only allowed for discrete models when not in continuous time mode", fmi2Warning},
    {FmiCall::SetContinuousStates, kEveryState, nullptr, fmi2OK},
    // (the name twice).
    {FmiCall::GetDerivatives, all_but(Instantiated), kBeforeInitialization, fmi2Warning},
    // (the name twice).
    {FmiCall::GetEventIndicators, all_but(Instantiated, InitializationMode),
     "%s: fmiExitInitializationMode must be called before calling %s", fmi2Warning},
    // (the name twice).
    {FmiCall::GetContinuousStates, all_but(Instantiated), kBeforeInitialization, fmi2Warning},
    {FmiCall::GetNominalsOfContinuousStates, kEveryState, nullptr, fmi2OK},
    // (the name twice). Without an integrator (after terminate) refused on another ground.
    {FmiCall::SetRealInputDerivatives, all_but(Instantiated), kBeforeInitialization,
     fmi2Warning},
    // (the name twice). As above.
    {FmiCall::GetRealOutputDerivatives, all_but(Instantiated), kBeforeInitialization,
     fmi2Warning},
    // No arguments.
    {FmiCall::DoStep, all_but(Instantiated, InitializationMode),
     "fmiDoStep: Initialization must be finished before calling fmiDoStep", fmi2Warning},
    // Checked after the communication point, and also refused once the model ended the
    // simulation: no arguments.
    {FmiCall::DoStepAfterEnd, all_but(Terminated), "fmiDoStep: model terminated in previous step",
     fmi2Warning},
    // fmi2CancelStep and the status queries: steps always end within fmi2DoStep.
    {FmiCall::StatusQueries, kEveryState, nullptr, fmi2OK},
};

constexpr bool table_is_complete() {
  if (std::size(kStateTable) != static_cast<size_t>(FmiCall::Count)) return false;
  for (size_t i = 0; i < std::size(kStateTable); ++i) {
    const StateRule& rule = kStateTable[i];
    if (static_cast<size_t>(rule.call) != i) return false;
    // A row that refuses somewhere says how; one that refuses nowhere has nothing to say.
    if ((rule.allowed == kEveryState) != (rule.refusal == nullptr)) return false;
    if ((rule.refusal == nullptr) != (rule.status == fmi2OK)) return false;
  }
  return true;
}
static_assert(table_is_complete(), "one row a call, in the order of FmiCall, each consistent");

constexpr const StateRule& state_rule(FmiCall call) {
  return kStateTable[static_cast<size_t>(call)];
}

// The state is one of the mask's (transitions that depend on the state ask this).
constexpr bool in_states(StateMask mask, int32_t state) { return (mask & state_bit(state)) != 0; }

// The first and the last state of a mask whose states follow each other without a gap, or
// -1 for both.
struct StateRun {
  int first;
  int last;
};
constexpr StateRun state_run(StateMask mask) {
  int first = 0;
  while (first < kStateCount && (mask & (1u << first)) == 0) ++first;
  int last = first;
  while (last + 1 < kStateCount && (mask & (1u << (last + 1))) != 0) ++last;
  if (first == kStateCount || (mask >> (last + 1)) != 0) return {-1, -1};
  return {first, last};
}

// The call is allowed in the state. The row folds into the code: a row of states without a
// gap that reaches an end of the life cycle, or of one state, is one comparison, as cheap as a
// hand-written test on a hot path; one between the ends adds a subtraction.
template <FmiCall Call>
constexpr bool state_allows(int32_t state) {
  constexpr StateMask allowed = state_rule(Call).allowed;
  constexpr StateRun run = state_run(allowed);
  if constexpr (allowed == kEveryState) {
    return true;
  } else if constexpr (run.first == Instantiated) {
    return state <= run.last;
  } else if constexpr (run.last == Terminated) {
    return state >= run.first;
  } else if constexpr (run.first >= 0 && run.first == run.last) {
    return state == run.first;
  } else if constexpr (run.first >= 0) {
    return static_cast<uint32_t>(state) - static_cast<uint32_t>(run.first) <=
           static_cast<uint32_t>(run.last - run.first);
  } else {
    return (allowed & state_bit(state)) != 0;
  }
}

// Each folded test answers as its row, for every value a state field can hold near the seven.
template <size_t... Calls>
constexpr bool tests_follow_rows(std::index_sequence<Calls...>) {
  for (int32_t state = Instantiated - 2; state <= Terminated + 2; ++state) {
    const bool agree =
        ((state_allows<static_cast<FmiCall>(Calls)>(state) ==
          ((kStateTable[Calls].allowed & state_bit(state)) != 0)) && ...);
    if (!agree) return false;
  }
  return true;
}
static_assert(tests_follow_rows(std::make_index_sequence<std::size(kStateTable)>()));

// The row's refusal, logged under the instance's name with the caller's arguments; the
// row's status.
template <FmiCall Call, typename... Args>
fmi2Status refuse_in_state(ModelInstance* instance, Args... args) noexcept {
  constexpr StateRule rule = state_rule(Call);
  static_assert(rule.refusal != nullptr, "a call allowed in every state is never refused");
  if constexpr (sizeof...(Args) == 0) {
    log_message(instance, instance->instanceName, rule.status, "", "%s", rule.refusal);
  } else {
    log_message(instance, instance->instanceName, rule.status, "", rule.refusal, args...);
  }
  return rule.status;
}

// The one state guard: fmi2OK when the instance's state allows the call, else its refusal.
template <FmiCall Call, typename... Args>
fmi2Status check_state(ModelInstance* instance, Args... args) noexcept {
  if constexpr (state_rule(Call).allowed == kEveryState) {
    (void)instance;
    ((void)args, ...);
    return fmi2OK;
  } else {
    if (state_allows<Call>(instance->state)) return fmi2OK;
    return refuse_in_state<Call>(instance, args...);
  }
}
