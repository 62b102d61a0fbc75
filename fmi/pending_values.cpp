// Placeholders until the get and set operations by value reference land; delete this file then.
#include "fmi_internal.h"

// The eight get and set entry points by value reference each forward to not_available with their
// FMI 2 export name, logging "not available" at fmi2Error and returning fmi2Error. The
// value-reference array, its count and the value array are never read.
fmi2Status fmiGetReal(ModelInstance* instance, const fmi2ValueReference*, size_t,
                      fmi2Real*) noexcept {
  // Nothing is written into the output array, whatever the count.
  return not_available(instance, "fmi2GetReal");
}
fmi2Status fmiGetInteger(ModelInstance* instance, const fmi2ValueReference*, size_t,
                         fmi2Integer*) noexcept {
  return not_available(instance, "fmi2GetInteger");
}
fmi2Status fmiGetBoolean(ModelInstance* instance, const fmi2ValueReference*, size_t,
                         fmi2Boolean*) noexcept {
  return not_available(instance, "fmi2GetBoolean");
}
fmi2Status fmiGetString(ModelInstance* instance, const fmi2ValueReference*, size_t,
                        fmi2String*) noexcept {
  // The instance must not be NULL, since not_available reads its instanceName for the log entry.
  return not_available(instance, "fmi2GetString");
}
fmi2Status fmiSetReal(ModelInstance* instance, const fmi2ValueReference*, size_t,
                      const fmi2Real*) noexcept {
  // No value reaches the instance, and the input array is not read.
  return not_available(instance, "fmi2SetReal");
}
fmi2Status fmiSetInteger(ModelInstance* instance, const fmi2ValueReference*, size_t,
                         const fmi2Integer*) noexcept {
  return not_available(instance, "fmi2SetInteger");
}
fmi2Status fmiSetBoolean(ModelInstance* instance, const fmi2ValueReference*, size_t,
                         const fmi2Boolean*) noexcept {
  return not_available(instance, "fmi2SetBoolean");
}
fmi2Status fmiSetString(ModelInstance* instance, const fmi2ValueReference*, size_t,
                        const fmi2String*) noexcept {
  return not_available(instance, "fmi2SetString");
}
