// Messages of the FMI layer and of the model, delivered through the host's logger.
#pragma once

#include <cstdarg>

#include "model_data_block.h"
#include "model_instance.h"

constexpr size_t kMessageBufferSize = 4096;  // a finished message holds at most 4094 characters

// Formats one complete message, behind any pending prefix, and hands it to the host.
// Information-level messages (status below fmi2Warning) pass only with loggingOn.
void log_message(ModelInstance* instance, const char* name, fmi2Status status,
                 const char* category, const char* format, ...) noexcept
    __attribute__((format(printf, 5, 6)));
void log_message_v(ModelInstance* instance, const char* name, fmi2Status status,
                   const char* category, const char* format, va_list args) noexcept;

// Collects partial text that the next complete message carries in front of it. `name` and
// `category` are not used; the gate is the one of log_message.
void append_log_prefix(ModelInstance* instance, const char* name, fmi2Status status,
                       const char* category, const char* format, ...) noexcept
    __attribute__((format(printf, 5, 6)));

// Message routing targets. The single instance exists only for a model without a
// per-instance data block. The current model-call instance is the one whose model call runs
// on the calling thread: the owner of the thread's current data block, which the model entry
// sets for the duration of each call (and gives back to an outer call it is nested in).
ModelInstance* single_instance() noexcept;
// Makes instance the single instance; false when another one already is.
bool claim_single_instance(ModelInstance* instance) noexcept;
// Ends instance's time as the single instance (nothing when it is not).
void release_single_instance(ModelInstance* instance) noexcept;
inline ModelInstance* current_call_instance() noexcept {
  return static_cast<ModelInstance*>(RuntimeCurrentOwner());
}

// A warning of the FMI layer under the instance's name; returns fmi2Warning, the status of
// every refused call.
fmi2Status log_warning(ModelInstance* instance, const char* format, ...) noexcept
    __attribute__((format(printf, 2, 3)));

// "memory allocation failed" at fmi2Error: a block the instance needs could not be had from
// the host's allocator or the solver library.
inline void log_allocation_failure(ModelInstance* instance) noexcept {
  log_message(instance, instance->instanceName, fmi2Error, "", "memory allocation failed");
}

// Information-level messages pass only with logging on: the gate is tested here, inline,
// so that a call on a hot path neither formats nor even calls the logger when it is off.
template <typename... Args>
inline void log_info(ModelInstance* instance, const char* format, Args... args) noexcept {
  if (instance->loggingOn != 0)
    log_message(instance, instance->instanceName, fmi2OK, "", format, args...);
}
