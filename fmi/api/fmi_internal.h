// The internal functions behind the exports, each declared in the header of the part that
// defines it. Each takes the export's arguments unchanged, with the instance already checked
// for NULL; names follow the operation names that the library's messages use.
#pragma once

#include "cosimulation.h"
#include "directional_derivative.h"
#include "fmu_state.h"
#include "instance.h"
#include "life_cycle.h"
#include "model_exchange.h"
#include "values.h"
