// The two small arrays an instance shares with its model besides the argument list of a
// model call, sharedReals and sharedInts: what each slot holds, who writes it and who reads
// it. The FMI layer owns the arrays; the model entry, the equations and the runtime services
// index them with these names.
#pragma once

// sharedReals: four doubles per instance.
enum SharedRealSlot : int {
  // Step size of inline integration; the model writes it when it asks for inline
  // integration, co-simulation stepping reads it.
  SharedInlineStepSize = 0,
  // Factor the crossing step control scales the derivatives by; 1.0 when none.
  SharedDerivativeScale = 1,
  // Next time event: the model entry sets kNoTimeEvent at every event pass and each
  // registered time event lowers it.
  SharedNextTimeEvent = 2,
  // Time scale of the event-time tolerances: the sample operators raise it to the largest
  // magnitude of a sample start.
  SharedEventTimeScale = 3
};
constexpr int kSharedRealCount = 4;

// sharedInts: eleven ints per instance. Slots 2 and 7 are not used.
enum SharedIntSlot : int {
  // Crossing step control: 0 off; 1 on, scaling the state derivatives; any other value on,
  // scaling none. Nothing in the library sets it (an environment may).
  SharedCrossingControl = 0,
  // Message flags (kDiagnosticsFlag, kQuietFlag); every initialization call clears them.
  SharedMessageFlags = 1,
  // 1 while values are perturbed for a Jacobian (directional derivative, integrator).
  SharedJacobianInProgress = 3,
  // Equation option read with inline integration in a full recomputation; the co-simulation
  // integrator's set-up clears it.
  SharedEquationOption = 4,
  // The model asks for fixed-step integration inside the library.
  SharedInlineIntegration = 5,
  // The model asks the integrator to stop after the current step.
  SharedStepEventRequest = 6,
  // Parameter changes counted by the FMI layer; a value the model has not seen yet is a
  // parameter change.
  SharedParameterChanges = 8,
  // 1 when the current call handles an event; nothing in the library reads it.
  SharedEventFlag = 9,
  // Nonzero: the initial section leaves the start values alone. Nothing in the library sets
  // it.
  SharedSkipInitialSection = 10
};
constexpr int kSharedIntCount = 11;

// sharedInts[SharedCrossingControl] that scales the state derivatives (other nonzero values
// scale none).
constexpr int kCrossingControlScalesStates = 1;

// Bits of sharedInts[SharedMessageFlags].
constexpr int kDiagnosticsFlag = 2;   // set when an event iteration reaches its limit
constexpr int kQuietFlag = 0x400;     // no homotopy, final-iteration or error-report text

// Next-time-event values. The model entry writes kNoTimeEvent at every event pass. The FMI
// layer reads any value from kNoTimeEventLimit on as "no time event" (and reports that
// value when there is none). A registration that finds a value from kNoRegisteredEventFrom
// on is the first of its pass.
constexpr double kNoTimeEvent = 1e100;
constexpr double kNoTimeEventLimit = 1e37;
constexpr double kNoRegisteredEventFrom = 1e30;
