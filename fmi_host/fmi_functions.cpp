/*
 * Opens the packed library with dlopen and resolves each fmi2 export into the function table,
 * keeping dlerror's text or the names it does not export. close releases the handle and clears the
 * table together. start_instance drives one component through set-up to the point where a host can
 * run it.
 */
#include "fmi_functions.h"

#include <dlfcn.h>

namespace {

template <typename FunctionType>
FunctionType* lookup(void* handle, const char* name) {
  return reinterpret_cast<FunctionType*>(dlsym(handle, name));
}

}  // namespace

FmuLibrary::FmuLibrary(const std::string& path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* message = dlerror();
    error_ = message != nullptr ? message : "dlopen failed";
    return;
  }
// Expands once per table entry: a null lookup is recorded in missing_, and the remaining names are
// still looked up.
#define OSC_FMI2_LOOKUP(member, Name)                                        \
  functions_.member = lookup<fmi2##Name##TYPE>(handle_, "fmi2" #Name);      \
  if (functions_.member == nullptr) missing_.push_back("fmi2" #Name);
  OSC_FMI2_FUNCTIONS(OSC_FMI2_LOOKUP)
#undef OSC_FMI2_LOOKUP
}

FmuLibrary::~FmuLibrary() { close(); }

int FmuLibrary::close() {
  if (handle_ == nullptr) return 0;
  const int answer = dlclose(handle_);
  handle_ = nullptr;
  functions_ = FmuFunctions{};
  return answer;
}

bool start_instance(const FmuFunctions& fmi, fmi2Component c, fmi2Type type) {
  if (c == nullptr || fmi.setupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0) != fmi2OK ||
      fmi.enterInitializationMode(c) != fmi2OK || fmi.exitInitializationMode(c) != fmi2OK)
    return false;
  if (type == fmi2CoSimulation) return true;
  fmi2EventInfo info{};
  info.newDiscreteStatesNeeded = fmi2True;
  // Repeats the event iteration until the model stops asking for new discrete states; any answer
  // other than fmi2OK ends it with false.
  while (info.newDiscreteStatesNeeded)
    if (fmi.newDiscreteStates(c, &info) != fmi2OK) return false;
  return fmi.enterContinuousTimeMode(c) == fmi2OK;
}
