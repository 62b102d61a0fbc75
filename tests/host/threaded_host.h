// A host whose instances live side by side: each instance gets its own logger record that
// collects what reaches it, safe to fill from any thread, so that a message delivered to the
// wrong instance shows up as such instead of racing.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "fmi2/fmi2Functions.h"

struct HeardMessage {
  std::string instanceName;
  fmi2Status status;
  std::string text;
};

// One instance's listener: its callbacks carry the listener as componentEnvironment.
class Listener {
 public:
  Listener() : callbacks_{&Listener::logger, &calloc, &free, nullptr, this} {}
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  const fmi2CallbackFunctions* callbacks() const { return &callbacks_; }

  std::vector<HeardMessage> heard() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
  }

  // Called after each message is recorded, on the thread of the call that sent it.
  void (*onMessage)(Listener* listener, const HeardMessage& message) = nullptr;
  void* user = nullptr;

 private:
  static void logger(fmi2ComponentEnvironment environment, fmi2String instanceName,
                     fmi2Status status, fmi2String, fmi2String message, ...) {
    Listener* self = static_cast<Listener*>(environment);
    char text[8192] = "";
    if (message != nullptr) {
      va_list args;
      va_start(args, message);
      vsnprintf(text, sizeof text, message, args);
      va_end(args);
    }
    HeardMessage heard{instanceName != nullptr ? instanceName : "(null)", status, text};
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->heard_.push_back(heard);
    }
    if (self->onMessage != nullptr) self->onMessage(self, heard);
  }

  const fmi2CallbackFunctions callbacks_;
  mutable std::mutex mutex_;
  std::vector<HeardMessage> heard_;
};
