// Placeholder until the result recorder lands; delete this file then.
#include "model_instance.h"
#include "result_recorder.h"

// Nothing creates a recorder yet.
void close_result_generation(ModelInstance* instance) noexcept {
  instance->resultRecorder = nullptr;
}
