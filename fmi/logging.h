// Messages of the FMI layer and of the model, delivered through the host's logger.
#pragma once

#include <cstdarg>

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
// per-instance data block; the current model-call instance is set by the model-call driver
// just before it calls the model and cleared right after.
ModelInstance* single_instance() noexcept;
void set_single_instance(ModelInstance* instance) noexcept;
// The current model-call instance is set and cleared around every model call, so its
// accessors are inline.
extern ModelInstance* g_callInstance;
inline ModelInstance* current_call_instance() noexcept { return g_callInstance; }
inline void set_current_call_instance(ModelInstance* instance) noexcept {
  g_callInstance = instance;
}
