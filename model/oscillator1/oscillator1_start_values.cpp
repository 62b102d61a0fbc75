// Start values of Oscillator1. Arrays given as NULL are not written; QiErr is left as the
// caller preset it.
#include "model_interface.h"

extern "C" {

void declare_(double* x, double* p, double* u, void* strings, int* qiErr) {
  declare_ext_(x, p, u, strings, qiErr, 0, nullptr);
}

void declare_ext_(double* x, double* p, double* u, void* strings, int* qiErr, int mode,
                  void* extra) {
  model_start_values_(x, p, u, strings, qiErr, mode, 0, 0, 0, 0, 0, 0, extra);
}

void model_start_values_(double* x, double* p, double* u, void* /*strings*/, int* /*qiErr*/,
                         int /*mode*/, int, int, int, int, int, int, void* /*extra*/) {
  if (p) {
    p[0] = 1.0;  // c1
    p[1] = 1.0;  // d1
    p[2] = 1.0;  // m1
  }
  if (u) u[0] = 0.0;  // fk
  if (x) {
    x[0] = 1.0;  // x1
    x[1] = 0.0;  // v1
  }
}

}  // extern "C"
