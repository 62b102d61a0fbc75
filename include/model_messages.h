// The one entry through which the model and its runtime hand text to the host. The FMI
// layer routes it to the instance whose model call is running and maps the level to a
// host status.
#pragma once

extern "C" {

// Message levels of the runtime.
enum MessageLevel { MessageInfo = 0, MessageWarning = 1, MessageError = 2 };

// text: NUL-terminated; complete: nonzero for a whole message, 0 for partial text that the
// next whole message carries in front of it; level: a MessageLevel (other values count as
// errors).
void forward_model_message(const char* text, int complete, int level) noexcept;

}  // extern "C"
