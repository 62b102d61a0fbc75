// The entry points every generated model provides, and the model call the FMI layer makes.
// Generic parts (dsblock_, dsblock_data_) live in model/, the data block in runtime/; the
// entry points below marked "model specific" are generated per model (model/oscillator1/
// here, a configurable stand-in in the tests).
#pragma once

#include <cstddef>

struct ModelDataBlock;
struct ThreadState;

extern "C" {

// Model call, 17 arguments: the table of the model call without the data block and the
// trailing reserved int. Returns 0; the result is in *qiErr.
int dsblock_(int* demand, int* computedLevel, double* time, double* states, void* reserved5,
             double* inputs, double* parameters, void* reserved8, void* reserved9,
             double* derivatives, double* outputs, double* auxiliaries, double* crossings,
             double* sharedReals, int* sharedInts, char** stringValues, int* qiErr) noexcept;

// Model call with the instance's own data block, 19 arguments. Returns 0.
int dsblock_data_(int* demand, int* computedLevel, double* time, double* states,
                  void* reserved5, double* inputs, double* parameters, void* reserved8,
                  void* reserved9, double* derivatives, double* outputs, double* auxiliaries,
                  double* crossings, double* sharedReals, int* sharedInts,
                  char** stringValues, ModelDataBlock* dataBlock, int* qiErr, int reserved) noexcept;

// ---- the driver's road ----

// The arguments of one model call in one record, in the order of the argument list. The
// FMI layer's driver hands the model entry this record instead of the argument list, and
// the entry hands it on to the equations: the arguments are stored once per call rather
// than pushed twice.
struct ModelCallArgs {
  int* demand;
  int* computedLevel;
  double* time;
  double* states;
  void* reserved5;
  double* inputs;
  double* parameters;
  void* reserved8;
  void* reserved9;
  double* derivatives;
  double* outputs;
  double* auxiliaries;
  double* crossings;
  double* sharedReals;
  int* sharedInts;
  char** stringValues;
  ModelDataBlock* dataBlock;
  int* qiErr;
};

// dsblock_data_ with its arguments in a record (the trailing reserved int is 0); the same
// call in every respect.
void dsblock_args_(const ModelCallArgs* call) noexcept;

// ---- model specific ----

// The counts of model_sizes_ by their place among its outputs, for callers that gather them
// in an array.
enum ModelSizeIndex : int {
  SizeStates = 0,
  SizeUnused2 = 1,
  SizeInputs = 2,
  SizeOutputs = 3,
  SizeAuxiliaries = 4,
  SizeParameters = 5,
  SizeStrings = 6,
  SizeCrossingControlled = 7,  // relations whose crossing functions the step control watches
  SizeRelations = 8,           // each has two crossing values
  SizeUnused10 = 9,
  SizeUnused11 = 10,
  ModelSizeCount = 11
};

// model_equations_ with its arguments in a record; the same pass in every respect. `thread`
// is the calling thread's runtime record when the model entry knows it (the end of the
// evaluation then needs no lookup), else NULL.
void model_equations_args_(const ModelCallArgs* call, ThreadState* thread);

void model_sizes_(int* nx, int* unused2, int* nu, int* ny, int* nw, int* np, int* ns,
                  int* nCrossControl, int* nRelations, int* unused10, int* unused11);
// The first six outputs are those of model_sizes_.
void model_sizes9_(int* nx, int* unused2, int* nu, int* ny, int* nw, int* np, int* o7,
                   int* o8, int* o9);
void model_sizes10_(int* o1, int* o2, int* o3, int* o4, int* o5, int* o6, int* o7, int* o8,
                    int* o9, int* o10);

void declare_(double* x, double* p, double* u, void* strings, int* qiErr);
void declare_ext_(double* x, double* p, double* u, void* strings, int* qiErr, int mode,
                  void* extra);
void model_start_values_(double* x, double* p, double* u, void* strings, int* qiErr, int mode,
                         int i1, int i2, int i3, int i4, int i5, int i6, void* extra);

void model_equations_(int* demand, int* computedLevel, double* time, double* x,
                      void* reserved5, double* u, double* p, void* reserved8, void* reserved9,
                      double* derivatives, double* y, double* w, double* crossings,
                      double* sharedReals, int* sharedInts, char** stringValues,
                      ModelDataBlock* dataBlock, int* qiErr);

void model_section_hook_(double* time, double* x, void* reserved5, double* u, double* p,
                         void* reserved8, void* reserved9, double* derivatives, double* y,
                         double* w, double* crossings, double* sharedReals, int* sharedInts,
                         char** stringValues, ModelDataBlock* dataBlock, int section,
                         int flag);
void model_homotopy_hook_(double* time, double* x, void* reserved5, double* u, double* p,
                          void* reserved8, void* reserved9, double* derivatives, double* y,
                          double* w, double* crossings, double* sharedReals, int* sharedInts,
                          char** stringValues, ModelDataBlock* dataBlock);
void model_event_hook_(ModelDataBlock* dataBlock);

void model_section_entry_(double* time, double* x, void* reserved5, double* u, double* p,
                          void* reserved8, void* reserved9, double* derivatives, double* y,
                          double* w, double* crossings, double* sharedReals, int* sharedInts,
                          char** stringValues, int section, int initCall, int eventInCall,
                          int flag);
void model_noop_(void);
int model_zero_(void);
void model_state_delta_(int flag, double* a, double* b);

// Size in bytes of the per-instance data block; 0 for a model without one (then only a
// single instance may exist).
size_t model_block_size_(void);

// NULL-terminated list of external libraries the model needs loaded.
extern const char* const model_library_list[];

// Jacobian column groups: JacobianGroups[0] = G, then per group its column count and
// one-based column numbers; JacobianGroupRows: G x nx entries, group-major.
extern const int JacobianGroups[];
extern const int JacobianGroupRows[];

}  // extern "C"
