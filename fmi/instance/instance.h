// The instance record's birth and death: instantiation of both interfaces, the set-up of the
// experiment, and freeing.
#pragma once

#include "model_instance.h"

// The model's identity; fmi2Instantiate accepts exactly this GUID.
constexpr const char* kModelGuid = "{b9a6f0c4-d497-4270-82bd-b3082ab8b5ed}";

ModelInstance* fmiInstantiateModel(fmi2String instanceName, fmi2String fmuGUID,
                                   fmi2String fmuResourceLocation,
                                   const fmi2CallbackFunctions* functions, fmi2Boolean visible,
                                   fmi2Boolean loggingOn) noexcept;
ModelInstance* fmiInstantiateSlave(fmi2String instanceName, fmi2String fmuGUID,
                                   fmi2String fmuResourceLocation,
                                   const fmi2CallbackFunctions* functions, fmi2Boolean visible,
                                   fmi2Boolean loggingOn) noexcept;
void fmiFreeModelInstance(ModelInstance* instance) noexcept;
// Releases everything the instance holds and the record itself, without a message.
void release_instance(ModelInstance* instance) noexcept;
fmi2Status setup_experiment(ModelInstance* instance, fmi2Boolean toleranceDefined,
                            fmi2Real tolerance, fmi2Real startTime,
                            fmi2Boolean stopTimeDefined, fmi2Real stopTime) noexcept;
