// The life cycle of an instance after instantiation: entering and leaving initialization,
// terminate with the common error path and the profiling report, and reset to the state
// after instantiation.
#pragma once

#include "model_instance.h"

// ---- initialization ----
// Instantiated to InitializationMode: the initialization model call, and for co-simulation
// the integrator's set-up.
fmi2Status fmiEnterInitializationMode(ModelInstance* instance) noexcept;
// InitializationMode to EventMode (model exchange) or ContinuousTimeMode (co-simulation).
fmi2Status fmiExitInitializationMode(ModelInstance* instance) noexcept;

// ---- terminate ----
fmi2Status fmiTerminateModel(ModelInstance* instance) noexcept;
fmi2Status fmiTerminateSlave(ModelInstance* instance) noexcept;
// fmiTerminateSlave or fmiTerminateModel, by the instance's fmuType.
fmi2Status fmiTerminate(ModelInstance* instance) noexcept;
// Common error path after a failed model call: ends the instance Terminated; fmi2Error.
fmi2Status terminate_on_error(ModelInstance* instance) noexcept;
// Logs the block profiling table of the instance's model, when it has entries with calls.
void profiling_report(ModelInstance* instance) noexcept;

// ---- reset ----
// Back to Instantiated with the start values; a running instance is terminated first.
fmi2Status fmiReset(ModelInstance* instance) noexcept;
