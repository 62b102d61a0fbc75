// Delivery of messages to the host's logger, and the routing of model messages.
#include "logging.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "c_locale.h"
#include "model_messages.h"
#include "runtime_messages.h"

namespace {

// Read by every model message and written by instantiation and release, on any thread.
std::atomic<ModelInstance*> g_singleInstance{nullptr};

// Numbers in messages are printed the same whatever locale the host process set.
int format_text(char* buffer, size_t size, const char* format, va_list args) {
  locale_t* cLocale = CLocale_get();
  const locale_t previous = cLocale != nullptr ? uselocale(*cLocale) : locale_t{};
  const int length = vsnprintf(buffer, size, format, args);
  if (cLocale != nullptr) uselocale(previous);
  return length;
}

bool passes_gate(const ModelInstance* instance, fmi2Status status) {
  return instance->loggingOn != 0 || status >= fmi2Warning;
}

// The host's logger formats its message argument like printf: every '%' is doubled so
// that the host shows the text as it is and never reads a format from it.
void deliver(const ModelInstance* instance, const char* name, fmi2Status status,
             const char* category, const char* text) {
  const fmi2CallbackFunctions* functions = &instance->functions;
  if (functions->logger == nullptr) return;
  char escaped[2 * kMessageBufferSize];
  size_t out = 0;
  for (const char* p = text; *p != '\0' && out + 2 < sizeof escaped; ++p) {
    escaped[out++] = *p;
    if (*p == '%') escaped[out++] = '%';
  }
  escaped[out] = '\0';
  functions->logger(functions->componentEnvironment, name != nullptr ? name : "", status,
                    category != nullptr ? category : "", escaped);
}

void clear_prefix(ModelInstance* instance) {
  instance->logPrefixEnd = instance->logPrefix;
  instance->logPrefix[0] = '\0';
}

// The runtime hands every message of the model and of itself to forward_model_message; it
// is told so when the library is loaded, before any instance exists.
__attribute__((constructor)) void register_message_entry() {
  RuntimeRegisterMessageEntry(forward_model_message);
}

}  // namespace

void log_message_v(ModelInstance* instance, const char* name, fmi2Status status,
                   const char* category, const char* format, va_list args) noexcept {
  if (instance == nullptr || !passes_gate(instance, status)) return;
  // At most kMessageBufferSize - 2 characters and the terminator.
  constexpr size_t limit = kMessageBufferSize - 1;
  char buffer[kMessageBufferSize];
  size_t pending = static_cast<size_t>(instance->logPrefixEnd - instance->logPrefix);
  if (pending >= limit) pending = 0;
  memcpy(buffer, instance->logPrefix, pending);
  buffer[pending] = '\0';
  format_text(buffer + pending, limit - pending, format, args);
  deliver(instance, name, status, category, buffer);
  clear_prefix(instance);
}

void log_message(ModelInstance* instance, const char* name, fmi2Status status,
                 const char* category, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  log_message_v(instance, name, status, category, format, args);
  va_end(args);
}

fmi2Status log_warning(ModelInstance* instance, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  log_message_v(instance, instance->instanceName, fmi2Warning, "", format, args);
  va_end(args);
  return fmi2Warning;
}

void append_log_prefix(ModelInstance* instance, const char* /*name*/, fmi2Status status,
                       const char* /*category*/, const char* format, ...) noexcept {
  if (instance == nullptr || !passes_gate(instance, status)) return;
  const long room = static_cast<long>(kMaxLogPrefixLength + 1) -
                    (instance->logPrefixEnd - instance->logPrefix);
  if (room > 0) {
    va_list args;
    va_start(args, format);
    const int length =
        format_text(instance->logPrefixEnd, static_cast<size_t>(room), format, args);
    va_end(args);
    if (length > 0 && length < room) {
      instance->logPrefixEnd += length;
      return;
    }
  }
  clear_prefix(instance);
}

extern "C" void forward_model_message(const char* text, int complete, int level) noexcept {
  const fmi2Status status = level == MessageInfo      ? fmi2OK
                            : level == MessageWarning ? fmi2Warning
                                                      : fmi2Error;
  ModelInstance* target = single_instance();
  if (target == nullptr) target = current_call_instance();
  if (target == nullptr) return;

  // '#' is the logger's escape character: a literal one is written twice.
  char buffer[kMessageBufferSize];
  size_t out = 0;
  if (text != nullptr) {
    for (const char* p = text; *p != '\0' && out < kMessageBufferSize - 1; ++p) {
      buffer[out++] = *p;
      if (*p == '#' && out < kMessageBufferSize - 1) buffer[out++] = '#';
    }
  }
  buffer[out] = '\0';

  if (complete)
    log_message(target, target->instanceName, status, "", "%s", buffer);
  else
    append_log_prefix(target, target->instanceName, status, "", "%s", buffer);
}

ModelInstance* single_instance() noexcept {
  return g_singleInstance.load(std::memory_order_acquire);
}

bool claim_single_instance(ModelInstance* instance) noexcept {
  ModelInstance* none = nullptr;
  return g_singleInstance.compare_exchange_strong(none, instance, std::memory_order_acq_rel);
}

void release_single_instance(ModelInstance* instance) noexcept {
  g_singleInstance.compare_exchange_strong(instance, nullptr, std::memory_order_acq_rel);
}
