// Sizes of Oscillator1: 2 states, 1 input, 2 outputs, 2 auxiliaries, 3 parameters, no
// string variables and no relations.
#include <initializer_list>

#include "model_interface.h"

namespace {

void Put(int* out, int value) noexcept {
  if (out) *out = value;
}

}  // namespace

extern "C" {

void model_sizes_(int* nx, int* unused2, int* nu, int* ny, int* nw, int* np, int* ns,
                  int* nCrossControl, int* nRelations, int* unused10, int* unused11) {
  Put(nx, 2);
  Put(unused2, 0);
  Put(nu, 1);
  Put(ny, 2);
  Put(nw, 2);
  Put(np, 3);
  Put(ns, 0);
  Put(nCrossControl, 0);
  Put(nRelations, 0);
  Put(unused10, 0);
  Put(unused11, 0);
}

// The first six outputs are those of model_sizes_.
void model_sizes9_(int* nx, int* unused2, int* nu, int* ny, int* nw, int* np, int* o7, int* o8,
                   int* o9) {
  model_sizes_(nx, unused2, nu, ny, nw, np, nullptr, nullptr, nullptr, nullptr, nullptr);
  for (int* out : {o7, o8, o9}) Put(out, 0);
}

void model_sizes10_(int* o1, int* o2, int* o3, int* o4, int* o5, int* o6, int* o7, int* o8,
                    int* o9, int* o10) {
  for (int* out : {o1, o2, o3, o4, o5, o6, o7, o8, o9, o10}) Put(out, 0);
}

}  // extern "C"
