// Placeholders until the FMU-state snapshots land; delete this file then.
#include "fmi_internal.h"

// Each FMU-state entry point refuses through not_available with its FMI 2 export name: one
// fmi2Error log entry and an fmi2Error return. No snapshot is taken, restored, freed or
// serialized.
fmi2Status fmiGetFMUstate(ModelInstance* instance, fmi2FMUstate*) noexcept {
  return not_available(instance, "fmi2GetFMUstate");
}
fmi2Status fmiSetFMUstate(ModelInstance* instance, fmi2FMUstate) noexcept {
  return not_available(instance, "fmi2SetFMUstate");
}
fmi2Status fmiFreeFMUstate(ModelInstance* instance, fmi2FMUstate*) noexcept {
  // The state pointer passed in is neither freed nor set to NULL.
  return not_available(instance, "fmi2FreeFMUstate");
}
fmi2Status fmiSerializedFMUstateSize(ModelInstance* instance, fmi2FMUstate, size_t*) noexcept {
  return not_available(instance, "fmi2SerializedFMUstateSize");
}
fmi2Status fmiSerializeFMUstate(ModelInstance* instance, fmi2FMUstate, fmi2Byte*,
                                size_t) noexcept {
  return not_available(instance, "fmi2SerializeFMUstate");
}
fmi2Status fmiDeSerializeFMUstate(ModelInstance* instance, const fmi2Byte*, size_t,
                                  fmi2FMUstate*) noexcept {
  return not_available(instance, "fmi2DeSerializeFMUstate");
}
