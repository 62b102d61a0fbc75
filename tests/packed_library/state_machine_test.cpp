// Every FMI function in every state a host can bring an instance to, against the state
// tables of the FMI 2.0 standard (model exchange and co-simulation): a call the standard
// allows is answered as in any other allowed state, a call it forbids is refused with
// fmi2Warning, its own message and nothing changed. Where the library knowingly departs
// from the standard the cell says so and why; such a cell without a reason fails.
#include <array>
#include <string>

#include "fmu_fixture.h"

namespace {

// What the FMI 2.0 state table says of a call in a state. Paired with Library, the two decide
// whether a cell is a deviation, and check() demands a reason exactly for the deviations.
enum class Standard { Allows, Forbids };
// How the library is expected to answer. Accepts means the row's answer status. Refuses means
// fmi2Warning, a single warning in the log with the refusal text, and the instance's state and
// time left as they were.
enum class Library { Accepts, Refuses };

// One state's expectation for one call. Cells are aggregates built by the helpers below, so the
// two text fields stay null unless a helper fills them.
struct Cell {
  Standard standard;
  Library library;
  const char* deviation = nullptr;  // why the library departs from the standard here
  const char* refusal = nullptr;    // the refusal's text when it is not the row's
};

// The two cells where library and standard agree, so neither carries a reason. A refusal in an N
// cell uses the row's text.
constexpr Cell Y{Standard::Allows, Library::Accepts};
constexpr Cell N{Standard::Forbids, Library::Refuses};
// Forbidden and refused, with a text of its own.
constexpr Cell refused(const char* text) {
  // Standard and library agree here, so the reason stays null; only the text replaces the row's
  // refusal, as for the state-numbered refusals of fmi2EnterInitializationMode.
  return {Standard::Forbids, Library::Refuses, nullptr, text};
}
// The library takes a call the standard forbids.
constexpr Cell accepts(const char* why) { return {Standard::Forbids, Library::Accepts, why}; }
// The library refuses a call the standard allows.
constexpr Cell refuses(const char* why, const char* text = nullptr) {
  // The text defaults to null so that the row's refusal applies, as in the two event-mode cells of
  // fmi2EnterEventMode. It is given where the library refuses with a message of another row or
  // call.
  return {Standard::Allows, Library::Refuses, why, text};
}

using Invoke = fmi2Status (*)(const FmuFunctions&, ModelInstance*, fmi2FMUstate snapshot);

// States is the number of columns: kMe or kCs, the size of the matching StateDrive list, so
// cells[s] belongs to the state at index s of that list.
template <size_t States>
struct Row {
  // Only used in the trace message of each check.
  const char* name;
  // Makes the call once on the driven instance; its status is compared with the cell.
  Invoke invoke;
  const char* refusal;          // the text of a refusal in a wrong state
  // In the column order of the state list of the same interface.
  std::array<Cell, States> cells;
  fmi2Status answer = fmi2OK;   // the answer where the call is accepted
  const char* message = nullptr;  // a message the accepted call always gives
};

// Reasons shared by several cells.
constexpr const char* kSetAnyTime =
    "values are stored in every state; the model takes them in at its next call";
constexpr const char* kStartOfResults =
    "a start value for a computed variable may be given before initialization";
constexpr const char* kAuxiliaryDuringInitialization =
    "auxiliaries may be given until initialization ends";
constexpr const char* kTerminateEarly = "terminate ends the instance from any state it is in";
// Used for fmi2CompletedIntegratorStep, which is accepted in every state of model exchange.
constexpr const char* kNoStateCheck = "answered in every state";
constexpr const char* kNoIntegrator =
    "the integrator is released at terminate: nothing is left to estimate from";
// Also the reason for every fmi2CancelStep cell, which the standard allows in none of the states
// this table reaches.
constexpr const char* kStatusQuery = "the status queries answer in every state";

// ---- the calls, as a host makes them; `snapshot` is the instance as instantiated ----

fmi2Status set_debug_logging(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  // Logging switched off with an empty category list; the rows expect this to be accepted in every
  // state.
  return f.setDebugLogging(c, fmi2False, 0, nullptr);
}
fmi2Status setup_experiment(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  // The same experiment as initialize() below sets up: no tolerance, start time 0, no stop time.
  return f.setupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0);
}
fmi2Status enter_initialization(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  return f.enterInitializationMode(c);
}
fmi2Status exit_initialization(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  return f.exitInitializationMode(c);
}
fmi2Status terminate(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  return f.terminate(c);
}
fmi2Status reset(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) { return f.reset(c); }
fmi2Status get_real(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  // The values read are dropped; only the status and the log count.
  const fmi2ValueReference vr[] = {kDerV1, kY1};
  fmi2Real value[2];
  return f.getReal(c, vr, 2, value);
}
fmi2Status get_integer(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  const fmi2ValueReference vr = kY1;
  fmi2Integer value;
  return f.getInteger(c, &vr, 1, &value);
}
fmi2Status get_boolean(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  const fmi2ValueReference vr = kY2;
  fmi2Boolean value;
  return f.getBoolean(c, &vr, 1, &value);
}
// The model has no string variables: an empty list still meets the state check.
fmi2Status get_string(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  // A null list of length zero: no value is touched, so the answer depends on the state check
  // alone.
  return f.getString(c, nullptr, 0, nullptr);
}
// One body serves every kind of real variable; the rows differ only by the reference, since the
// library's answer depends on the variable's kind. Each call writes 0.5.
template <fmi2ValueReference Reference>
fmi2Status set_real(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  const fmi2ValueReference vr = Reference;
  const fmi2Real value = 0.5;
  return f.setReal(c, &vr, 1, &value);
}
fmi2Status set_integer(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  const fmi2ValueReference vr = kFk;
  const fmi2Integer value = 2;
  return f.setInteger(c, &vr, 1, &value);
}
fmi2Status set_boolean(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  const fmi2ValueReference vr = kFk;
  const fmi2Boolean value = fmi2True;
  return f.setBoolean(c, &vr, 1, &value);
}
fmi2Status set_string(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  return f.setString(c, nullptr, 0, nullptr);
}
fmi2Status get_fmu_state(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  // Starts null so that the free runs only when a state was produced; only the status of the take
  // is checked.
  fmi2FMUstate taken = nullptr;
  const fmi2Status status = f.getFMUstate(c, &taken);
  if (taken != nullptr) f.freeFMUstate(c, &taken);
  return status;
}
fmi2Status set_fmu_state(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate snapshot) {
  // snapshot is the state taken in check() right after instantiation, so a restore puts back the
  // instance as instantiated, from whatever state it was driven to.
  return f.setFMUstate(c, snapshot);
}
fmi2Status free_fmu_state(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  // A pointer to a null state, which the rows expect to be answered with fmi2OK in every state.
  fmi2FMUstate none = nullptr;
  return f.freeFMUstate(c, &none);
}
fmi2Status serialized_size(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate snapshot) {
  // The rows expect fmi2Warning with a "not supported" message, so the size written is never read.
  size_t size = 0;
  return f.serializedFMUstateSize(c, snapshot, &size);
}
fmi2Status serialize(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate snapshot) {
  // Eight bytes; the rows expect the call to be refused as not supported before any byte is
  // written.
  fmi2Byte bytes[8];
  return f.serializeFMUstate(c, snapshot, bytes, sizeof bytes);
}
fmi2Status deserialize(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  // The bytes are never read: the rows expect the call to be refused as not supported.
  const fmi2Byte bytes[8] = {};
  fmi2FMUstate made = nullptr;
  return f.deSerializeFMUstate(c, bytes, sizeof bytes, &made);
}
fmi2Status directional_derivative(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  // Sensitivity of der(v1) to x1 with seed 1; the row comment below explains why its refusal text
  // is that of fmi2GetReal.
  const fmi2ValueReference unknown = kDerV1, known = kX1;
  const fmi2Real seed = 1.0;
  fmi2Real result = 0.0;
  return f.getDirectionalDerivative(c, &unknown, 1, &known, 1, &seed, &result);
}
fmi2Status enter_event_mode(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  return f.enterEventMode(c);
}
fmi2Status new_discrete_states(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  // Zero-initialized so that the call starts from a defined event info.
  fmi2EventInfo info{};
  return f.newDiscreteStates(c, &info);
}
fmi2Status enter_continuous_time(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  return f.enterContinuousTimeMode(c);
}
fmi2Status completed_integrator_step(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  // The two out flags are written by an accepted call and never read.
  fmi2Boolean enterEventMode, terminateSimulation;
  return f.completedIntegratorStep(c, fmi2True, &enterEventMode, &terminateSimulation);
}
fmi2Status set_time(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  // Moves time half a unit past the instance's current time, so a refused call that still changed
  // time would fail the time comparison in check().
  return f.setTime(c, c->time + 0.5);
}
fmi2Status set_continuous_states(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  // Arbitrary states; in every state the cells expect them to be taken or refused without a model
  // failure.
  const fmi2Real x[2] = {0.5, 0.25};
  return f.setContinuousStates(c, x, 2);
}
fmi2Status get_derivatives(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  fmi2Real derivatives[2];
  return f.getDerivatives(c, derivatives, 2);
}
fmi2Status get_event_indicators(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  // Zero indicators into a null array: like get_string, only the state check is exercised.
  return f.getEventIndicators(c, nullptr, 0);
}
fmi2Status get_continuous_states(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  fmi2Real x[2];
  return f.getContinuousStates(c, x, 2);
}
fmi2Status get_nominals(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  fmi2Real nominals[2];
  return f.getNominalsOfContinuousStates(c, nominals, 2);
}
fmi2Status set_input_derivatives(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  const fmi2ValueReference vr = kFk;
  // A first-order derivative of the input fk, held by the co-simulation integrator.
  const fmi2Integer order = 1;
  const fmi2Real value = 1.0;
  return f.setRealInputDerivatives(c, &vr, 1, &order, &value);
}
fmi2Status get_output_derivatives(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  const fmi2ValueReference vr = kY1;
  const fmi2Integer order = 1;
  fmi2Real value = 0.0;
  return f.getRealOutputDerivatives(c, &vr, 1, &order, &value);
}
fmi2Status do_step(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  // A 0.1 step from the instance's own time, so the communication point always matches the current
  // time.
  return f.doStep(c, c->time, 0.1, fmi2True);
}
fmi2Status cancel_step(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  return f.cancelStep(c);
}
// A status query of the kind, through the table's member `Query` of type `Type`.
template <typename Type, Type* FmuFunctions::*Query, typename Value, fmi2StatusKind Kind>
fmi2Status status_query(const FmuFunctions& f, ModelInstance* c, fmi2FMUstate) {
  // Query points to the member of the function table that holds this query's function pointer;
  // (f.*Query) reads it and calls it with the kind. The value written is discarded.
  Value value;
  return (f.*Query)(c, Kind, &value);
}
// The five status queries differ only in the table member, the value type and the kind asked for.
constexpr Invoke get_status = status_query<fmi2GetStatusTYPE, &FmuFunctions::getStatus,
                                           fmi2Status, fmi2DoStepStatus>;
constexpr Invoke get_real_status = status_query<fmi2GetRealStatusTYPE,
                                                &FmuFunctions::getRealStatus, fmi2Real,
                                                fmi2LastSuccessfulTime>;
constexpr Invoke get_integer_status = status_query<fmi2GetIntegerStatusTYPE,
                                                   &FmuFunctions::getIntegerStatus, fmi2Integer,
                                                   fmi2LastSuccessfulTime>;
constexpr Invoke get_boolean_status = status_query<fmi2GetBooleanStatusTYPE,
                                                   &FmuFunctions::getBooleanStatus, fmi2Boolean,
                                                   fmi2Terminated>;
constexpr Invoke get_string_status = status_query<fmi2GetStringStatusTYPE,
                                                  &FmuFunctions::getStringStatus, fmi2String,
                                                  fmi2PendingStatus>;

// The states of a test table, and how an instance gets there.
struct StateDrive {
  // Used in the trace of each check.
  const char* name;
  // Brings a freshly instantiated instance into the state. Its ASSERTs only leave the drive
  // function, so check() tests HasFatalFailure right after calling it.
  void (*drive)(const FmuFunctions&, ModelInstance*);
};

// Leaves the instance in initialization mode. Every drive except Instantiated starts with it, so a
// change here moves every column.
void initialize(const FmuFunctions& f, ModelInstance* c) {
  ASSERT_EQ(fmi2OK, f.setupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0));
  ASSERT_EQ(fmi2OK, f.enterInitializationMode(c));
}

// Sets the mass m1. The error drives use it to make the model divide by zero, then put 1 back.
void set_mass(const FmuFunctions& f, ModelInstance* c, fmi2Real mass) {
  const fmi2ValueReference vr = kM1;
  ASSERT_EQ(fmi2OK, f.setReal(c, &vr, 1, &mass));
}

// ---- model exchange ----

void me_event_mode(const FmuFunctions& f, ModelInstance* c) {
  initialize(f, c);
  ASSERT_EQ(fmi2OK, f.exitInitializationMode(c));
}
// The assert on newDiscreteStatesNeeded is what lets me_continuous_time call
// fmi2EnterContinuousTimeMode, which is accepted only from this converged state.
void me_event_converged(const FmuFunctions& f, ModelInstance* c) {
  me_event_mode(f, c);
  fmi2EventInfo info{};
  ASSERT_EQ(fmi2OK, f.newDiscreteStates(c, &info));
  ASSERT_EQ(fmi2False, info.newDiscreteStatesNeeded);
}
void me_continuous_time(const FmuFunctions& f, ModelInstance* c) {
  me_event_converged(f, c);
  ASSERT_EQ(fmi2OK, f.enterContinuousTimeMode(c));
}
void me_terminated(const FmuFunctions& f, ModelInstance* c) {
  me_continuous_time(f, c);
  ASSERT_EQ(fmi2OK, f.terminate(c));
}
// A get that needs the derivatives fails with the mass 0 and ends the instance; the mass is
// put back afterwards, so that what follows is answered by the state, not by the model.
void me_error(const FmuFunctions& f, ModelInstance* c) {
  me_continuous_time(f, c);
  set_mass(f, c, 0.0);
  const fmi2ValueReference vr = kDerV1;
  fmi2Integer value = 0;
  ASSERT_EQ(fmi2Error, f.getInteger(c, &vr, 1, &value));
  set_mass(f, c, 1.0);
}

// The order of these entries is the column order of every row in kModelExchangeRows; adding,
// removing or moving a state means changing every row's cells.
const StateDrive kModelExchangeStates[] = {
    {"Instantiated", [](const FmuFunctions&, ModelInstance*) {}},
    {"InitializationMode", initialize},
    {"EventMode", me_event_mode},  // before the event iteration
    {"EventModeConverged", me_event_converged},  // newDiscreteStatesNeeded is fmi2False
    {"ContinuousTimeMode", me_continuous_time},
    {"Terminated", me_terminated},
    {"Error", me_error},
};
// Seven columns for model exchange.
constexpr size_t kMe = std::size(kModelExchangeStates);

// Shared by the two event-mode cells of fmi2EnterEventMode.
constexpr const char* kNoEventInEvent =
    "an event is entered from continuous time only; in event mode one is in progress already";

// Columns: Instantiated, InitializationMode, EventMode, EventModeConverged,
// ContinuousTimeMode, Terminated, Error.
const Row<kMe> kModelExchangeRows[] = {
    {"fmi2SetDebugLogging", set_debug_logging, nullptr, {Y, Y, Y, Y, Y, Y, Y}},
    {"fmi2SetupExperiment", setup_experiment,
     "fmi2SetupExperiment: may only be called before fmi2EnterInitializationMode",
     {Y, N, N, N, N, N, N}},
    // The refusal names the state's number.
    {"fmi2EnterInitializationMode", enter_initialization, nullptr,
     {Y, refused("model cannot be initialized in current state(1)"),
      refused("model cannot be initialized in current state(2)"),
      refused("model cannot be initialized in current state(4)"),
      refused("model cannot be initialized in current state(5)"),
      refused("model cannot be initialized in current state(6)"),
      refused("model cannot be initialized in current state(6)")}},
    {"fmi2ExitInitializationMode", exit_initialization,
     "fmiExitModelInitializationMode: may only called in initialization mode",
     {N, Y, N, N, N, N, N}},
    {"fmi2Terminate", terminate, "fmi2Terminate: already terminated, ignoring call",
     {accepts(kTerminateEarly), accepts(kTerminateEarly), Y, Y, Y, N, N}},
    {"fmi2Reset", reset, nullptr, {Y, Y, Y, Y, Y, Y, Y}},
    {"fmi2GetReal", get_real, "fmiGetReal: Not allowed before call of fmiEnterInitializationMode",
     {N, Y, Y, Y, Y, Y, Y}},
    {"fmi2GetInteger", get_integer,
     "fmiGetInteger: Not allowed before call of fmiEnterInitializationMode",
     {N, Y, Y, Y, Y, Y, Y}},
    {"fmi2GetBoolean", get_boolean,
     "fmiGetBoolean: Not allowed before call of fmiEnterInitializationMode",
     {N, Y, Y, Y, Y, Y, Y}},
    {"fmi2GetString", get_string,
     "fmiGetString: Not allowed before call of fmiEnterInitializationMode",
     {N, Y, Y, Y, Y, Y, Y}},
    {"fmi2SetReal of a tunable parameter", set_real<kC1>, nullptr,
     {Y, Y, Y, Y, accepts(kSetAnyTime), accepts(kSetAnyTime), accepts(kSetAnyTime)}},
    {"fmi2SetReal of a continuous input", set_real<kFk>, nullptr,
     {Y, Y, Y, Y, Y, accepts(kSetAnyTime), accepts(kSetAnyTime)}},
    {"fmi2SetReal of a state with a start value", set_real<kX1>, nullptr,
     {Y, Y, accepts(kSetAnyTime), accepts(kSetAnyTime), accepts(kSetAnyTime),
      accepts(kSetAnyTime), accepts(kSetAnyTime)}},
    {"fmi2SetReal of an output", set_real<kY1>,
     "fmiSetReal: may not change #r335544320# at this stage, setting of variable ignored",
     {accepts(kStartOfResults), N, N, N, N, N, N}},
    {"fmi2SetReal of a derivative", set_real<kDerX1>,
     "fmiSetReal: may not change #r587202560# at this stage, setting of variable ignored",
     {accepts(kStartOfResults), N, N, N, N, N, N}},
    {"fmi2SetReal of an auxiliary", set_real<kW1>,
     "fmiSetReal: may not change #r369098752# at this stage, setting of variable ignored",
     {accepts(kStartOfResults), accepts(kAuxiliaryDuringInitialization), N, N, N, N, N}},
    {"fmi2SetInteger of an input", set_integer, nullptr,
     {Y, Y, Y, Y, accepts(kSetAnyTime), accepts(kSetAnyTime), accepts(kSetAnyTime)}},
    {"fmi2SetBoolean of an input", set_boolean, nullptr,
     {Y, Y, Y, Y, accepts(kSetAnyTime), accepts(kSetAnyTime), accepts(kSetAnyTime)}},
    {"fmi2SetString", set_string, nullptr,
     {Y, Y, Y, Y, accepts(kSetAnyTime), accepts(kSetAnyTime), accepts(kSetAnyTime)}},
    {"fmi2GetFMUstate", get_fmu_state, nullptr, {Y, Y, Y, Y, Y, Y, Y}},
    {"fmi2SetFMUstate", set_fmu_state, nullptr, {Y, Y, Y, Y, Y, Y, Y}},
    {"fmi2FreeFMUstate", free_fmu_state, nullptr, {Y, Y, Y, Y, Y, Y, Y}},
    {"fmi2SerializedFMUstateSize", serialized_size, nullptr, {Y, Y, Y, Y, Y, Y, Y}, fmi2Warning,
     "fmiSerializedFMUstateSize: not supported"},
    {"fmi2SerializeFMUstate", serialize, nullptr, {Y, Y, Y, Y, Y, Y, Y}, fmi2Warning,
     "fmiSerializeFMUstate: not supported"},
    {"fmi2DeSerializeFMUstate", deserialize, nullptr, {Y, Y, Y, Y, Y, Y, Y}, fmi2Warning,
     "fmiDeSerializeFMUstate: not supported"},
    // The difference quotient gets its values as fmi2GetReal does, refusal included.
    {"fmi2GetDirectionalDerivative", directional_derivative,
     "fmiGetReal: Not allowed before call of fmiEnterInitializationMode", {N, Y, Y, Y, Y, Y, Y}},
    {"fmi2EnterEventMode", enter_event_mode,
     "fmiEnterEventMode: may only be called in continuous time mode",
     {N, N, refuses(kNoEventInEvent), refuses(kNoEventInEvent), Y, N, N}},
    {"fmi2NewDiscreteStates", new_discrete_states,
     "fmiNewDiscreteStates: may only be called in event mode", {N, N, Y, Y, N, N, N}},
    // Event mode is left only once newDiscreteStatesNeeded is fmi2False.
    {"fmi2EnterContinuousTimeMode", enter_continuous_time,
     "fmiEnterContinuousTimeMode: may only be called when exited event mode",
     {N, N, N, Y, N, N, N}},
    {"fmi2CompletedIntegratorStep", completed_integrator_step, nullptr,
     {accepts(kNoStateCheck), accepts(kNoStateCheck), accepts(kNoStateCheck),
      accepts(kNoStateCheck), Y, accepts(kNoStateCheck), accepts(kNoStateCheck)}},
    {"fmi2SetTime", set_time, "fmiSetTime: not allowed in this state",
     {accepts("the start time may be moved before initialization"), N,
      refuses("time moves in continuous-time mode only; an event happens at one time"),
      refuses("a model with states leaves the event by fmi2EnterContinuousTimeMode",
              "fmiSetTime: only allowed for discrete models when not in continuous time mode"),
      Y, N, N}},
    {"fmi2SetContinuousStates", set_continuous_states, nullptr,
     {accepts(kSetAnyTime), accepts(kSetAnyTime), accepts(kSetAnyTime), accepts(kSetAnyTime), Y,
      accepts(kSetAnyTime), accepts(kSetAnyTime)}},
    {"fmi2GetDerivatives", get_derivatives,
     "fmiGetDerivatives: fmiEnterInitializationMode must be called before calling "
     "fmiGetDerivatives",
     {N, accepts("the derivatives of the initial values are known once initialization began"),
      Y, Y, Y, Y, Y}},
    {"fmi2GetEventIndicators", get_event_indicators,
     "fmiGetEventIndicators: fmiExitInitializationMode must be called before calling "
     "fmiGetEventIndicators",
     {N, refuses("the event indicators are given once initialization has ended"), Y, Y, Y, Y,
      Y}},
    {"fmi2GetContinuousStates", get_continuous_states,
     "fmiGetContinuousStates: fmiEnterInitializationMode must be called before calling "
     "fmiGetContinuousStates",
     {N, Y, Y, Y, Y, Y, Y}},
    {"fmi2GetNominalsOfContinuousStates", get_nominals, nullptr,
     {Y, accepts("the nominals are fixed: they are answered in every state"), Y, Y, Y, Y, Y}},
};

// ---- co-simulation ----

void cs_step_complete(const FmuFunctions& f, ModelInstance* c) {
  // One 0.1 step from time 0 completes, leaving the instance in step-complete state.
  initialize(f, c);
  ASSERT_EQ(fmi2OK, f.exitInitializationMode(c));
  ASSERT_EQ(fmi2OK, f.doStep(c, 0.0, 0.1, fmi2True));
}
void cs_terminated(const FmuFunctions& f, ModelInstance* c) {
  cs_step_complete(f, c);
  ASSERT_EQ(fmi2OK, f.terminate(c));
}
// A step with the mass 0 fails and ends the instance; the mass is put back afterwards.
void cs_error(const FmuFunctions& f, ModelInstance* c) {
  cs_step_complete(f, c);
  set_mass(f, c, 0.0);
  // The failing step starts at the instance's own time, so the failure comes from the division,
  // not from a wrong communication point.
  ASSERT_EQ(fmi2Error, f.doStep(c, c->time, 0.1, fmi2True));
  set_mass(f, c, 1.0);
}

// The column order of every row in kCoSimulationRows; this list and the rows change together.
const StateDrive kCoSimulationStates[] = {
    {"Instantiated", [](const FmuFunctions&, ModelInstance*) {}},
    {"InitializationMode", initialize},
    {"StepComplete", cs_step_complete},
    {"Terminated", cs_terminated},
    {"Error", cs_error},
};
// Five columns for co-simulation.
constexpr size_t kCs = std::size(kCoSimulationStates);

// A macro rather than a constant so that it joins a function name by literal concatenation into
// one refusal text. For example, "fmiSetRealInputDerivatives" followed by the macro gives the
// exact message compared with the log.
#define OSC_WITHOUT_INTEGRATOR \
  ": only available for a co-simulation instance with its integrator, ignoring call"

// Columns: Instantiated, InitializationMode, StepComplete, Terminated, Error. Steps run to
// their end within fmi2DoStep: there is never a step in progress, failed or cancelled.
const Row<kCs> kCoSimulationRows[] = {
    {"fmi2SetDebugLogging", set_debug_logging, nullptr, {Y, Y, Y, Y, Y}},
    {"fmi2SetupExperiment", setup_experiment,
     "fmi2SetupExperiment: may only be called before fmi2EnterInitializationMode",
     {Y, N, N, N, N}},
    {"fmi2EnterInitializationMode", enter_initialization, nullptr,
     {Y, refused("model cannot be initialized in current state(1)"),
      refused("model cannot be initialized in current state(5)"),
      refused("model cannot be initialized in current state(6)"),
      refused("model cannot be initialized in current state(6)")}},
    {"fmi2ExitInitializationMode", exit_initialization,
     "fmiExitSlaveInitializationMode: may only called in initialization mode", {N, Y, N, N, N}},
    {"fmi2Terminate", terminate, "fmi2Terminate: already terminated, ignoring call",
     {accepts(kTerminateEarly), accepts(kTerminateEarly), Y, N, N}},
    {"fmi2Reset", reset, nullptr, {Y, Y, Y, Y, Y}},
    {"fmi2GetReal", get_real, "fmiGetReal: Not allowed before call of fmiEnterInitializationMode",
     {N, Y, Y, Y, Y}},
    {"fmi2GetInteger", get_integer,
     "fmiGetInteger: Not allowed before call of fmiEnterInitializationMode", {N, Y, Y, Y, Y}},
    {"fmi2GetBoolean", get_boolean,
     "fmiGetBoolean: Not allowed before call of fmiEnterInitializationMode", {N, Y, Y, Y, Y}},
    {"fmi2GetString", get_string,
     "fmiGetString: Not allowed before call of fmiEnterInitializationMode", {N, Y, Y, Y, Y}},
    {"fmi2SetReal of a tunable parameter", set_real<kC1>, nullptr,
     {Y, Y, Y, accepts(kSetAnyTime), accepts(kSetAnyTime)}},
    {"fmi2SetReal of an input", set_real<kFk>, nullptr,
     {Y, Y, Y, accepts(kSetAnyTime), accepts(kSetAnyTime)}},
    {"fmi2SetReal of a state with a start value", set_real<kX1>, nullptr,
     {Y, Y, accepts(kSetAnyTime), accepts(kSetAnyTime), accepts(kSetAnyTime)}},
    {"fmi2SetReal of an output", set_real<kY1>,
     "fmiSetReal: may not change #r335544320# at this stage, setting of variable ignored",
     {accepts(kStartOfResults), N, N, N, N}},
    {"fmi2SetReal of a derivative", set_real<kDerX1>,
     "fmiSetReal: may not change #r587202560# at this stage, setting of variable ignored",
     {accepts(kStartOfResults), N, N, N, N}},
    {"fmi2SetReal of an auxiliary", set_real<kW1>,
     "fmiSetReal: may not change #r369098752# at this stage, setting of variable ignored",
     {accepts(kStartOfResults), accepts(kAuxiliaryDuringInitialization), N, N, N}},
    {"fmi2SetInteger of an input", set_integer, nullptr,
     {Y, Y, Y, accepts(kSetAnyTime), accepts(kSetAnyTime)}},
    {"fmi2SetBoolean of an input", set_boolean, nullptr,
     {Y, Y, Y, accepts(kSetAnyTime), accepts(kSetAnyTime)}},
    {"fmi2SetString", set_string, nullptr,
     {Y, Y, Y, accepts(kSetAnyTime), accepts(kSetAnyTime)}},
    {"fmi2GetFMUstate", get_fmu_state, nullptr, {Y, Y, Y, Y, Y}},
    {"fmi2SetFMUstate", set_fmu_state, nullptr, {Y, Y, Y, Y, Y}},
    {"fmi2FreeFMUstate", free_fmu_state, nullptr, {Y, Y, Y, Y, Y}},
    {"fmi2SerializedFMUstateSize", serialized_size, nullptr, {Y, Y, Y, Y, Y}, fmi2Warning,
     "fmiSerializedFMUstateSize: not supported"},
    {"fmi2SerializeFMUstate", serialize, nullptr, {Y, Y, Y, Y, Y}, fmi2Warning,
     "fmiSerializeFMUstate: not supported"},
    {"fmi2DeSerializeFMUstate", deserialize, nullptr, {Y, Y, Y, Y, Y}, fmi2Warning,
     "fmiDeSerializeFMUstate: not supported"},
    {"fmi2GetDirectionalDerivative", directional_derivative,
     "fmiGetReal: Not allowed before call of fmiEnterInitializationMode", {N, Y, Y, Y, Y}},
    // After terminate the integrator is gone: refused, as the standard has it.
    {"fmi2SetRealInputDerivatives", set_input_derivatives,
     "fmiSetRealInputDerivatives: fmiEnterInitializationMode must be called before calling "
     "fmiSetRealInputDerivatives",
     {refuses("the integrator that extrapolates the inputs is made at initialization"), Y, Y,
      refused("fmiSetRealInputDerivatives" OSC_WITHOUT_INTEGRATOR),
      refused("fmiSetRealInputDerivatives" OSC_WITHOUT_INTEGRATOR)}},
    {"fmi2GetRealOutputDerivatives", get_output_derivatives,
     "fmiGetRealOutputDerivatives: fmiEnterInitializationMode must be called before calling "
     "fmiGetRealOutputDerivatives",
     {N, accepts("the estimate is answered (as 0, with a warning) once the integrator exists"), Y,
      refuses(kNoIntegrator, "fmiGetRealOutputDerivatives" OSC_WITHOUT_INTEGRATOR),
      refuses(kNoIntegrator, "fmiGetRealOutputDerivatives" OSC_WITHOUT_INTEGRATOR)}},
    {"fmi2DoStep", do_step, "fmiDoStep: Initialization must be finished before calling fmiDoStep",
     {N, N, Y, refused("fmiDoStep: model terminated in previous step"),
      refused("fmiDoStep: model terminated in previous step")}},
    // Allowed by the standard only while a step is in progress, which never happens here.
    {"fmi2CancelStep", cancel_step, nullptr,
     {accepts(kStatusQuery), accepts(kStatusQuery), accepts(kStatusQuery), accepts(kStatusQuery),
      accepts(kStatusQuery)},
     fmi2Discard, "fmiCancelStep: asynchronous execution of fmiDoStep is not supported"},
    {"fmi2GetStatus", get_status, nullptr,
     {accepts(kStatusQuery), accepts(kStatusQuery), Y, Y, accepts(kStatusQuery)}, fmi2Discard,
     "fmiGetStatus: not supported since asynchronous execution of fmiDoStep is not supported"},
    {"fmi2GetRealStatus", get_real_status, nullptr,
     {accepts(kStatusQuery), accepts(kStatusQuery), Y, Y, accepts(kStatusQuery)}},
    {"fmi2GetIntegerStatus", get_integer_status, nullptr,
     {accepts(kStatusQuery), accepts(kStatusQuery), Y, Y, accepts(kStatusQuery)}, fmi2Discard,
     "fmiGetIntegerStatus: fmiStatusKind 2 unknown"},
    {"fmi2GetBooleanStatus", get_boolean_status, nullptr,
     {accepts(kStatusQuery), accepts(kStatusQuery), Y, Y, accepts(kStatusQuery)}},
    {"fmi2GetStringStatus", get_string_status, nullptr,
     {accepts(kStatusQuery), accepts(kStatusQuery), Y, Y, accepts(kStatusQuery)}, fmi2Discard,
     "fmiGetStringStatus: not supported since asynchronous execution of fmiDoStep is not "
     "supported"},
};

// Runs one cell per call of check(): each cell gets an instance of its own, so no cell depends on
// what an earlier call did.
class StateTable : public FmuTest {
 protected:
  // One call of the row in the state: a fresh instance driven there (logging off, so only
  // what a host always sees is logged), a snapshot of it as instantiated for the snapshot
  // calls, the call, and the check of its answer against the cell.
  template <size_t States>
  void check(fmi2Type type, const StateDrive& state, const Row<States>& row, const Cell& cell) {
    SCOPED_TRACE(std::string(row.name) + " in " + state.name);
    // True when exactly one of the two says yes. For example, accepts(kTerminateEarly) is Forbids
    // with Accepts, so false != true gives a deviation, and its reason passes the next check. N is
    // Forbids with Refuses, so false != false gives none.
    const bool deviates = (cell.standard == Standard::Allows) != (cell.library == Library::Accepts);
    EXPECT_EQ(deviates, cell.deviation != nullptr)
        << (deviates ? "a deviation from the standard needs its reason"
                     : "a reason is given where the library follows the standard");
    component = instantiate("state", type, fmi2False);
    ASSERT_NE(component, nullptr);
    fmi2FMUstate snapshot = nullptr;
    // Taken before the drive, so the snapshot holds the instance as instantiated. The snapshot
    // rows restore or serialize it whatever state the instance is driven to.
    ASSERT_EQ(fmi2OK, fmi.getFMUstate(component, &snapshot));
    state.drive(fmi, component);
    // Stops the cell when the drive's own asserts failed, since the state is then unknown.
    if (HasFatalFailure()) return;
    // Kept so that a refusal can be shown to have left both unchanged.
    const int32_t stateBefore = component->state;
    const double timeBefore = component->time;
    // Cleared so that only the messages of the one call below are counted.
    host.clearLog();

    const fmi2Status status = row.invoke(fmi, component, snapshot);

    // A cell's own text takes precedence over the row's.
    const char* refusal = cell.refusal != nullptr ? cell.refusal : row.refusal;
    if (cell.library == Library::Refuses) {
      // Asserted so that the comparison below never gets a null text.
      ASSERT_NE(refusal, nullptr) << "a refused cell needs the refusal's text";
      EXPECT_EQ(status, fmi2Warning);
      // Asserted before log[0] is read: a refusal logs exactly one message.
      ASSERT_EQ(host.log.size(), 1u);
      EXPECT_EQ(host.log[0].status, fmi2Warning);
      EXPECT_EQ(host.log[0].message, refusal);
      EXPECT_EQ(component->state, stateBefore);
      EXPECT_EQ(component->time, timeBefore);
    } else {
      // row.answer is fmi2OK unless the row names another status, such as fmi2Warning for the
      // serialization calls.
      EXPECT_EQ(status, row.answer);
      if (row.message != nullptr) {
        EXPECT_EQ(host.count(row.message), 1u);
      }
      // An accepted call must not log the row's refusal, so an acceptance cannot be a refusal that
      // returned another status.
      if (refusal != nullptr) {
        EXPECT_EQ(host.count(refusal), 0u);
      }
    }
    // The snapshot taken at instantiation is freed from the driven instance, whatever state it is
    // in.
    EXPECT_EQ(fmi2OK, fmi.freeFMUstate(component, &snapshot));
    // Released so that the next cell instantiates afresh.
    release_component();
  }
};

// Every row against all seven model-exchange states.
TEST_F(StateTable, ModelExchangeAnswersAsTheStandardsTableSays) {
  for (const Row<kMe>& row : kModelExchangeRows)
    for (size_t s = 0; s < kMe; ++s)
      check(fmi2ModelExchange, kModelExchangeStates[s], row, row.cells[s]);
}

// Every row against all five co-simulation states.
TEST_F(StateTable, CoSimulationAnswersAsTheStandardsTableSays) {
  for (const Row<kCs>& row : kCoSimulationRows)
    for (size_t s = 0; s < kCs; ++s)
      check(fmi2CoSimulation, kCoSimulationStates[s], row, row.cells[s]);
}

}  // namespace
