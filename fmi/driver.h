// The one road from the FMI layer to the model, and the initialization and terminate steps
// built on it.
#pragma once

#include "model_instance.h"

// Calls the model with the instance's arrays after adjusting CallMode and the demand to the
// instance's state. Returns the model's QiErr (0 success; -995..-990 count as 0). When
// `name` is given a failure is logged under it; when `converged` is given it receives 1 when
// the model ended consistent (CallMode 0).
int call_dsblock(ModelInstance* instance, int demand, const char* name, int* converged) noexcept;

// Calls the model with the instance's arrays exactly as they stand (no CallMode or demand
// adjustment); the instance receives the model's messages for the duration of the call
// (they are routed through its data block, whose owner it is).
void invoke_model(ModelInstance* instance, int* demand) noexcept;

// QiErr codes -995 to -990 are informational and count as success.
inline bool is_informational(int qiErr) noexcept { return qiErr >= -995 && qiErr <= -990; }

// Logs the block profiling table of the instance's model, when it has entries with calls.
void profiling_report(ModelInstance* instance) noexcept;
