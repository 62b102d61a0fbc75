// A small library for the external-library loader tests: the stub model lists it.
extern "C" __attribute__((visibility("default"))) int osc_test_extlib_marker(void) { return 42; }
