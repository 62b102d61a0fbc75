// The packed library opened with dlopen, as a host opens it, and the table of its fmi2
// functions looked up by name: what the command-line host, the benchmarks and the tests
// call the library through.
#pragma once

#include <string>
#include <vector>

#include "fmi2/fmi2Functions.h"

// The 44 functions of the interface: X(member, Name) for the export "fmi2<Name>" of type
// fmi2<Name>TYPE.
#define OSC_FMI2_FUNCTIONS(X)                                                                 \
  X(getTypesPlatform, GetTypesPlatform)                                                       \
  X(getVersion, GetVersion)                                                                   \
  X(setDebugLogging, SetDebugLogging)                                                         \
  X(instantiate, Instantiate)                                                                 \
  X(freeInstance, FreeInstance)                                                               \
  X(setupExperiment, SetupExperiment)                                                         \
  X(enterInitializationMode, EnterInitializationMode)                                         \
  X(exitInitializationMode, ExitInitializationMode)                                           \
  X(terminate, Terminate)                                                                     \
  X(reset, Reset)                                                                             \
  X(getReal, GetReal)                                                                         \
  X(getInteger, GetInteger)                                                                   \
  X(getBoolean, GetBoolean)                                                                   \
  X(getString, GetString)                                                                     \
  X(setReal, SetReal)                                                                         \
  X(setInteger, SetInteger)                                                                   \
  X(setBoolean, SetBoolean)                                                                   \
  X(setString, SetString)                                                                     \
  X(getFMUstate, GetFMUstate)                                                                 \
  X(setFMUstate, SetFMUstate)                                                                 \
  X(freeFMUstate, FreeFMUstate)                                                               \
  X(serializedFMUstateSize, SerializedFMUstateSize)                                           \
  X(serializeFMUstate, SerializeFMUstate)                                                     \
  X(deSerializeFMUstate, DeSerializeFMUstate)                                                 \
  X(getDirectionalDerivative, GetDirectionalDerivative)                                       \
  X(enterEventMode, EnterEventMode)                                                           \
  X(newDiscreteStates, NewDiscreteStates)                                                     \
  X(enterContinuousTimeMode, EnterContinuousTimeMode)                                         \
  X(completedIntegratorStep, CompletedIntegratorStep)                                         \
  X(setTime, SetTime)                                                                         \
  X(setContinuousStates, SetContinuousStates)                                                 \
  X(getDerivatives, GetDerivatives)                                                           \
  X(getEventIndicators, GetEventIndicators)                                                   \
  X(getContinuousStates, GetContinuousStates)                                                 \
  X(getNominalsOfContinuousStates, GetNominalsOfContinuousStates)                             \
  X(setRealInputDerivatives, SetRealInputDerivatives)                                         \
  X(getRealOutputDerivatives, GetRealOutputDerivatives)                                       \
  X(doStep, DoStep)                                                                           \
  X(cancelStep, CancelStep)                                                                   \
  X(getStatus, GetStatus)                                                                     \
  X(getRealStatus, GetRealStatus)                                                             \
  X(getIntegerStatus, GetIntegerStatus)                                                       \
  X(getBooleanStatus, GetBooleanStatus)                                                       \
  X(getStringStatus, GetStringStatus)

struct FmuFunctions {
#define OSC_FMI2_MEMBER(member, Name) fmi2##Name##TYPE* member;
  OSC_FMI2_FUNCTIONS(OSC_FMI2_MEMBER)
#undef OSC_FMI2_MEMBER
};

// An instance taken through set-up (start time 0, no stop time, no tolerance) and
// initialization, and for model exchange through the event iteration into continuous-time
// mode; false at the first call that does not answer fmi2OK.
bool start_instance(const FmuFunctions& fmi, fmi2Component c, fmi2Type type);

// A library opened with dlopen (RTLD_NOW | RTLD_LOCAL) for as long as the object lives, with
// its fmi2 functions looked up once.
class FmuLibrary {
 public:
  explicit FmuLibrary(const std::string& path);
  ~FmuLibrary();
  FmuLibrary(const FmuLibrary&) = delete;
  FmuLibrary& operator=(const FmuLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  // Why the library could not be opened.
  const std::string& error() const { return error_; }

  // The fmi2 functions of the loaded library (all null when it could not be opened); one it
  // does not export is null and named in missing().
  const FmuFunctions& functions() const { return functions_; }
  const std::vector<std::string>& missing() const { return missing_; }

  // Closes the library before the object goes, for hosts that watch the unload: dlclose's
  // answer, 0 when it succeeded. The functions are cleared.
  int close();

 private:
  void* handle_ = nullptr;
  std::string error_;
  FmuFunctions functions_{};
  std::vector<std::string> missing_;
};
