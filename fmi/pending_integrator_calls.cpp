// Stand-ins until the co-simulation integrator lands; its definitions replace these.
#include "integrator.h"

__attribute__((weak)) int setup_integrator(ModelInstance*, double) noexcept { return 0; }
__attribute__((weak)) void terminate_integrator(ModelInstance*) noexcept {}
