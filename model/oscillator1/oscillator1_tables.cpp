// Static tables of Oscillator1 and the size of its data block.
#include "model_data_block.h"
#include "model_interface.h"

extern "C" {

// No external libraries.
const char* const model_library_list[] = {nullptr};

// No Jacobian column groups.
const int JacobianGroups[] = {0};
const int JacobianGroupRows[] = {0};

size_t model_block_size_(void) { return ModelDataSize(); }

}  // extern "C"
