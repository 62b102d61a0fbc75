// The result recorder: writes the simulated trajectories to a file when recording is on.
// Its switch is off at instantiation and nothing turns it on.
#pragma once

struct ModelInstance;

struct ResultRecorder {
  void* file;  // the open trajectory file; NULL until recording is set up
};

// Closes the recording of the instance and sets `resultRecorder` to NULL; nothing when
// there is none.
void close_result_generation(ModelInstance* instance) noexcept;
