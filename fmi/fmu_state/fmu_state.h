// FMU states: snapshots of an instance in memory, taken, restored and freed; they are not
// serialized. A snapshot of a co-simulation instance that integrates with the solver carries
// a clone of the integrator record (work vectors, input extrapolation, saved outputs and
// statistics). The solver memory itself is not cloned; a restore restarts the solver at the
// restored time and states.
#pragma once

#include <cstddef>

#include "model_instance.h"

// ---- the FMU-state operations ----
fmi2Status fmiGetFMUstate(ModelInstance* instance, fmi2FMUstate* FMUstate) noexcept;
fmi2Status fmiSetFMUstate(ModelInstance* instance, fmi2FMUstate FMUstate) noexcept;
fmi2Status fmiFreeFMUstate(ModelInstance* instance, fmi2FMUstate* FMUstate) noexcept;
fmi2Status fmiSerializedFMUstateSize(ModelInstance* instance, fmi2FMUstate FMUstate,
                                     size_t* size) noexcept;
fmi2Status fmiSerializeFMUstate(ModelInstance* instance, fmi2FMUstate FMUstate,
                                fmi2Byte serializedState[], size_t size) noexcept;
fmi2Status fmiDeSerializeFMUstate(ModelInstance* instance, const fmi2Byte serializedState[],
                                  size_t size, fmi2FMUstate* FMUstate) noexcept;

// ---- the integrator's clone ----

// Clones the instance's integrator record into the snapshot, or drops a clone left from an
// earlier use when the instance has no record. fmi2OK, or fmi2Error after "memory
// allocation failed" (the snapshot then holds no clone).
fmi2Status snapshot_integrator(ModelInstance* instance, ModelInstance* snapshot) noexcept;

// Brings the instance's integrator to the snapshot's: copies the clone into the instance's
// record, creating the record and solver at the restored time and states when the instance
// has none, books the undone work and restarts the solver. A snapshot without clone
// releases the instance's record. fmi2OK, or the result of terminate_on_error.
fmi2Status restore_integrator(ModelInstance* snapshot, ModelInstance* instance) noexcept;

// Releases the snapshot's clone with the instance's callbacks; nothing when it has none.
void free_integrator_snapshot(ModelInstance* instance, ModelInstance* snapshot) noexcept;
