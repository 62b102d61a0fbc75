// Subscripting and assignment subscripting: checks over the subscript list, then recursive
// walks over the decoded descriptors that move whole trailing blocks.
#include "array_subscript.h"

#include "array_family.h"

namespace {

using namespace array_family;

// Reads one item of the list. Kinds outside 0..5 are refused: the list could not be read on.
void ReadSubscript(ArgList& args, SubscriptDescriptor& d) noexcept {
  // The kind comes first, and it decides which fields follow it in the list; fields a kind does
  // not read are left as they were in d.
  d.kind = va_arg(args.list, int);
  switch (d.kind) {
    case ArraySubscriptWhole:
    case ArraySubscriptEnd:
      break;
    case ArraySubscriptRange:
      d.start = va_arg(args.list, int);
      // A two-part range always steps by 1, so both range kinds share one count and one walk.
      d.step = 1;
      d.stop = va_arg(args.list, int);
      break;
    case ArraySubscriptStrided:
      d.start = va_arg(args.list, int);
      d.step = va_arg(args.list, int);
      d.stop = va_arg(args.list, int);
      break;
    case ArraySubscriptVector:
      // The record is copied out of the pointer the list holds, but its sizes and entries stay the
      // caller's.
      d.vector = *va_arg(args.list, const IntegerArray*);
      break;
    case ArraySubscriptIndex:
      d.index = va_arg(args.list, int);
      break;
    default:
      RuntimeAssert(0, "(kind>=0)&&(kind<=5)", "Unknown kind of array subscript");
  }
}

// The checks of a range that selects anything, with their condition texts and messages.
struct RangeBoundChecks {
  // Condition text and message passed to RuntimeAssert when start fails its bounds; the stop pair
  // is used the same way.
  const char* startCondition;
  const char* startMessage;
  const char* stopCondition;
  const char* stopMessage;
};

// Texts for reads, naming a and a_dim.
constexpr RangeBoundChecks kReadRangeChecks = {
    "(start>=1)&&(start<=a.dims[a_dim])", "Range subscripting: start out of range",
    "(stop >=1)&&(stop <=a.dims[a_dim])", "Range subscripting: end out of range"};
// Texts for assignment, naming out and out_dim.
constexpr RangeBoundChecks kAssignRangeChecks = {
    "(start>=1)&&(start<=out.dims[out_dim])",
    "Assignment array subscripting: start of range out of bounds",
    "(stop>=1)&&(stop<=out.dims[out_dim])",
    "Assignment array subscripting: end of range out of bounds"};

// Indices a range subscript selects in a dimension of the given size, 0 when it is empty; a
// range that selects anything must start and stop inside the dimension. The count can
// exceed an int (2147483647:-1:-2147483648 selects 2^32 indices): it is kept in 64 bits until
// start and stop have passed their checks, after which it is at most the size. A zero step
// has no count and is refused.
int CheckedRangeCount(const SubscriptDescriptor& d, int size,
                      const RangeBoundChecks& checks) noexcept {
  RuntimeAssert(d.step != 0, "step!=0", "Range subscripting: step must not be zero");
  // The count is (stop - start + step) / step, with C++ division truncating toward zero. For
  // example, 2:3:9 gives (9-2+3)/3 = 3 (indices 2, 5, 8), and 9:-2:1 gives (1-9-2)/-2 = 5. The
  // range 5:1 gives (1-5+1)/1 = -3, so it is empty.
  const int64_t num = (static_cast<int64_t>(d.stop) - d.start + d.step) / d.step;
  // An empty range returns before the bound checks, so 5:1 is accepted even in a dimension of size
  // 3.
  if (num < 1) return 0;
  RuntimeAssert((d.start >= 1) && (d.start <= size), checks.startCondition, checks.startMessage);
  RuntimeAssert((d.stop >= 1) && (d.stop <= size), checks.stopCondition, checks.stopMessage);
  // Both ends lie in 1..size here, so the count is at most size and the narrowing is exact.
  return static_cast<int>(num);
}

// One pass over the items up to the end marker, from a copy of the list.
template <class Visit>
void ForEachSubscript(ArgList& args, Visit visit) noexcept {
  ArgList pass;
  // Each pass reads a copy, so args stays at the first item and can be read again by another pass
  // or by DecodeSubscripts.
  va_copy(pass.list, args.list);
  SubscriptDescriptor d;
  // The end marker itself is never passed to visit.
  for (ReadSubscript(pass, d); d.kind != ArraySubscriptEnd; ReadSubscript(pass, d)) visit(d);
  va_end(pass.list);
}

// Takes one descriptor per call. A kind that keeps a dimension loops over the result's positions
// in it, extending the row-major offsets o in r and p in s; a scalar index fixes p without
// touching o or q. At the end marker, o and p count whole trailing blocks. Example: a sized
// {4,5,6} with [2, 1:3] gives r sized {3,6} and block 6. The index sets p = 1, the range then
// walks p = 5..7, and a's blocks 5..7 are copied to r's blocks 0..2.
template <class A>
void SubscriptWalk(const A& r, int64_t o, int q, const A& s, int64_t p, int d, int64_t block,
                   const SubscriptDescriptor* desc) noexcept {
  switch (desc->kind) {
    case ArraySubscriptWhole: {
      const int64_t m = s.dims[d];
      for (int64_t i = 0; i < m; ++i)
        SubscriptWalk(r, o * m + i, q + 1, s, p * m + i, d + 1, block, desc + 1);
      break;
    }
    case ArraySubscriptRange:
    case ArraySubscriptStrided: {
      // The count is read from r, where Subscript stored CheckedRangeCount. t starts at start-1 in
      // this source dimension and moves by step, including negative steps.
      const int64_t c = r.dims[q];
      int64_t t = p * s.dims[d] + desc->start - 1;
      for (int64_t i = 0; i < c; ++i, t += desc->step)
        SubscriptWalk(r, o * c + i, q + 1, s, t, d + 1, block, desc + 1);
      break;
    }
    case ArraySubscriptVector:
      // Vector entries are 1-based and were checked against the dimension size before the walk.
      for (int64_t i = 0; i < desc->vector.dims[0]; ++i)
        SubscriptWalk(r, o * r.dims[q] + i, q + 1, s,
                      p * s.dims[d] + desc->vector.data[i] - 1, d + 1, block, desc + 1);
      break;
    case ArraySubscriptIndex:
      SubscriptWalk(r, o, q, s, p * s.dims[d] + desc->index - 1, d + 1, block, desc + 1);
      break;
    default:
      // At the end marker, block elements are copied at once.
      CopyElements(r.data + o * block, s.data + p * block, block);
  }
}

// Mirrors SubscriptWalk with the roles swapped: the subscripts pick positions in the destination a
// (offset o, dimension q), while b is read densely (offset p, dimension d). A scalar index
// therefore advances q and fixes o, but leaves p and d alone. Example: a sized {4,5}, b sized {3},
// and a[2, 1:3] := b. The index gives o = 1 and q = 1, the range walks t = 5..7 with p = 0..2, and
// block is 1, so a.data[5..7] receive b.data[0..2].
template <class A>
void AssignSubscriptWalk(const A& a, int64_t o, int q, const A& b, int64_t p, int d,
                         int64_t block, const SubscriptDescriptor* desc) noexcept {
  switch (desc->kind) {
    case ArraySubscriptWhole: {
      // b's size is used for both offsets, because AssignSubscript required it to equal a's size
      // in this dimension.
      const int64_t m = b.dims[d];
      for (int64_t i = 0; i < m; ++i)
        AssignSubscriptWalk(a, o * m + i, q + 1, b, p * m + i, d + 1, block, desc + 1);
      break;
    }
    case ArraySubscriptRange:
    case ArraySubscriptStrided: {
      // b's size in this dimension was checked to equal the range count.
      const int64_t c = b.dims[d];
      int64_t t = o * a.dims[q] + desc->start - 1;
      for (int64_t i = 0; i < c; ++i, t += desc->step)
        AssignSubscriptWalk(a, t, q + 1, b, p * c + i, d + 1, block, desc + 1);
      break;
    }
    case ArraySubscriptVector:
      for (int64_t i = 0; i < desc->vector.dims[0]; ++i)
        AssignSubscriptWalk(a, o * a.dims[q] + desc->vector.data[i] - 1, q + 1, b,
                            p * b.dims[d] + i, d + 1, block, desc + 1);
      break;
    case ArraySubscriptIndex:
      AssignSubscriptWalk(a, o * a.dims[q] + desc->index - 1, q + 1, b, p, d, block,
                          desc + 1);
      break;
    default:
      CopyElements(a.data + o * block, b.data + p * block, block);
  }
}

template <class A>
void ReverseDimsWalk(const A& out, int64_t o, const A& in, int64_t p, int64_t stride,
                     int depth) noexcept {
  // m is out's size at this depth, which is in's size at dimension ndims-1-depth. stride is the
  // distance in in between steps of that dimension, which is the product of in's later sizes.
  const int64_t m = out.dims[depth];
  // Example: in sized {2,3} and out sized {3,2}. Depth 0 loops i over 3 with p = i and passes
  // stride 3. Depth 1 then writes out.data[i*2+j] = in.data[i + j*3], the transpose.
  if (depth < in.ndims - 1) {
    for (int64_t i = 0; i < m; ++i)
      ReverseDimsWalk(out, o * m + i, in, p + i * stride, stride * m, depth + 1);
    return;
  }
  for (int64_t j = 0; j < m; ++j) out.data[o * m + j] = in.data[p + j * stride];
}

template <class F>
typename F::Array Subscript(const typename F::Array& a, ArgList& args) noexcept {
  // The first pass counts the subscripts and drops one result dimension per scalar index, so the
  // result can be shaped.
  int nargs = 0;
  int n = a.ndims;
  ForEachSubscript(args, [&](const SubscriptDescriptor& d) {
    ++nargs;
    if (d.kind == ArraySubscriptIndex) {
      // Keeps n from going negative before the subscript count is compared with ndims.
      RuntimeAssert(n > 0, "ndims>0", "Internal error in subscriptring of array");
      --n;
    }
  });
  RuntimeAssert(nargs <= a.ndims, "nargs<=a.ndims", "Too many subscripts for array");
  typename F::Array r = Shaped<F>(n);
  int a_dim = 0, r_dim = 0;
  // The second pass fills the result sizes and checks each subscript against a's size. a_dim
  // advances for every kind, r_dim only for kinds that keep the dimension.
  ForEachSubscript(args, [&](const SubscriptDescriptor& d) {
    const int size = a.dims[a_dim];
    switch (d.kind) {
      case ArraySubscriptWhole:
        r.dims[r_dim++] = size;
        break;
      case ArraySubscriptRange:
      case ArraySubscriptStrided:
        r.dims[r_dim++] = CheckedRangeCount(d, size, kReadRangeChecks);
        break;
      case ArraySubscriptVector:
        RuntimeAssert(d.vector.ndims == 1, "v.ndims==1",
                      "Array subscripting: only vectors (and scalars) allowed as indicies");
        r.dims[r_dim++] = d.vector.dims[0];
        for (int i = 0; i < d.vector.dims[0]; ++i)
          RuntimeAssert((d.vector.data[i] >= 1) && (d.vector.data[i] <= size),
                        "(v.data[i]>=1)&&(v.data[i]<=a.dims[a_dim])",
                        "Array subscripting: vector index out of range");
        break;
      default:
        RuntimeAssert((d.index >= 1) && (d.index <= size), "(i>=1)&&(i<=a.dims[a_dim])",
                      "Array subscripting: scalar index out of range");
    }
    ++a_dim;
  });
  int64_t block = 1;
  // Dimensions after the last subscript are taken whole; their product is the contiguous block the
  // walk copies in one go.
  for (; a_dim < a.ndims; ++a_dim) {
    r.dims[r_dim++] = a.dims[a_dim];
    block *= a.dims[a_dim];
  }
  AllocElements<F>(r);
  SubscriptDescriptor table[num_VA_handler];
  // The table is decoded only after every check has passed; its end marker is what stops the walk.
  DecodeSubscripts(args.list, table, num_VA_handler);
  SubscriptWalk(r, 0, 0, a, 0, 0, block, table);
  return r;
}

template <class F>
void AssignSubscript(const typename F::Array& value, const typename F::Array& out,
                     ArgList& args) noexcept {
  // Read the value completely before writing: it may share elements with the destination.
  const typename F::Array b = Copy<F>(value);
  // out_dim advances for every subscript, but a_dim (into b) only for kinds that keep a dimension,
  // since a scalar index drops that dimension from the shape b must match.
  int out_dim = 0, a_dim = 0;
  auto dimensionChecks = [&](const char* outMessage, const char* aMessage) {
    RuntimeAssert(out_dim < out.ndims, "out_dim<out.ndims", outMessage);
    RuntimeAssert(a_dim < b.ndims, "a_dim<a.ndims", aMessage);
  };
  ForEachSubscript(args, [&](const SubscriptDescriptor& d) {
    switch (d.kind) {
      case ArraySubscriptWhole:
        dimensionChecks("Internal error in subscripting (:)",
                        "Internal error in subscripting (:)");
        RuntimeAssert(out.dims[out_dim] == b.dims[a_dim], "out.dims[out_dim]==a.dims[a_dim]",
                      "Assignment array subscripting: A[:]=B must have identical sizes");
        ++out_dim;
        ++a_dim;
        break;
      case ArraySubscriptRange:
      case ArraySubscriptStrided: {
        dimensionChecks("Internal error in subscripting: range",
                        "Internal error in subscripting: range ");
        const int num = CheckedRangeCount(d, out.dims[out_dim], kAssignRangeChecks);
        RuntimeAssert(b.dims[a_dim] == num, "a.dims[a_dim]==num",
                      "Assignment array subscripting: A[a:b]=B must have identical sizes");
        ++out_dim;
        ++a_dim;
        break;
      }
      case ArraySubscriptVector:
        dimensionChecks("Internal error in vector subscripting",
                        "Internal error in vector subscripting");
        RuntimeAssert(d.vector.ndims == 1, "v.ndims==1",
                      "Assignment array subscripting: array index must be a vector");
        RuntimeAssert(b.dims[a_dim] == d.vector.dims[0], "a.dims[a_dim]==v.dims[0]",
                      "Assignment array subscripting: A[vect]=B must have identical sizes");
        for (int i = 0; i < d.vector.dims[0]; ++i)
          RuntimeAssert((d.vector.data[i] >= 1) && (d.vector.data[i] <= out.dims[out_dim]),
                        "(v.data[i]>=1)&&(v.data[i]<=out.dims[out_dim])",
                        "Assignment array subscripting: vector index out of bounds");
        ++out_dim;
        ++a_dim;
        break;
      default:
        RuntimeAssert(out_dim < out.ndims, "out_dim<out.ndims",
                      "Internal error in scalar subscripting");
        RuntimeAssert((d.index >= 1) && (d.index <= out.dims[out_dim]),
                      "(i>=1)&&(i<=out.dims[out_dim])",
                      "Assignment array subscripting: scalar index out of bounds");
        ++out_dim;
    }
  });
  // A negative ndims in b counts as zero dimensions.
  const int bDims = b.ndims < 0 ? 0 : b.ndims;
  // After the subscripts, b and out must have the same number of remaining dimensions, equal in
  // size one by one. Their product is the block.
  RuntimeAssert(bDims - a_dim == out.ndims - out_dim, "a.ndims-a_dim==out.ndims-out_dim",
                "Assignment array subscripting: unequal number of dimensions");
  int64_t block = 1;
  for (int i = a_dim; i < bDims; ++i) {
    block *= b.dims[i];
    RuntimeAssert(b.dims[i] == out.dims[(i - a_dim) + out_dim],
                  "a.dims[i]==out.dims[(i-a_dim)+out_dim]", "Internal error in subscripting");
  }
  SubscriptDescriptor table[num_VA_handler];
  DecodeSubscripts(args.list, table, num_VA_handler);
  AssignSubscriptWalk(out, 0, 0, b, 0, 0, block, table);
}

}  // namespace

extern "C" {

// Reads a copy of the list, so the caller's list is not advanced.
SubscriptDescriptor* DecodeSubscripts(va_list list, SubscriptDescriptor* table,
                                      int capacity) noexcept {
  ArgList args;
  va_copy(args.list, list);
  for (int i = 0;; ++i) {
    SubscriptDescriptor d;
    ReadSubscript(args, d);
    // The check comes before the store, so i stays below capacity-4. With 100 entries, at most 96
    // are written, the end marker included.
    RuntimeAssert(i + 4 < capacity, "i+4<num_VA_handler", "Out of memory for va_list");
    table[i] = d;
    if (d.kind == ArraySubscriptEnd) break;
  }
  va_end(args.list);
  return table;
}

// Gives each family F its extern "C" entry points. The two variadic operations start the list
// after their last fixed argument and pass it on as an ArgList; the walks forward to the
// templates.
#define SUBSCRIPT_FAMILY(F)                                                                \
  F::Array F##Subscript(F::Array a, ...) noexcept {                                        \
    ArgList args;                                                                          \
    va_start(args.list, a);                                                                \
    F::Array r = Subscript<F>(a, args);                                                    \
    va_end(args.list);                                                                     \
    return r;                                                                              \
  }                                                                                        \
  void F##AssignSubscript(F::Array b, F::Array a, ...) noexcept {                          \
    ArgList args;                                                                          \
    va_start(args.list, a);                                                                \
    AssignSubscript<F>(b, a, args);                                                        \
    va_end(args.list);                                                                     \
  }                                                                                        \
  void F##SubscriptWalk(F::Array r, int64_t o, int q, F::Array s, int64_t p, int d,        \
                        int64_t block, const SubscriptDescriptor* desc) noexcept {         \
    SubscriptWalk(r, o, q, s, p, d, block, desc);                                          \
  }                                                                                        \
  void F##AssignSubscriptWalk(F::Array a, int64_t o, int q, F::Array b, int64_t p, int d,  \
                              int64_t block, const SubscriptDescriptor* desc) noexcept {   \
    AssignSubscriptWalk(a, o, q, b, p, d, block, desc);                                    \
  }                                                                                        \
  void F##ReverseDimsWalk(F::Array out, int64_t o, F::Array in, int64_t p, int64_t stride, \
                          int depth) noexcept {                                            \
    ReverseDimsWalk(out, o, in, p, stride, depth);                                         \
  }

SUBSCRIPT_FAMILY(Real)
SUBSCRIPT_FAMILY(Integer)
SUBSCRIPT_FAMILY(String)

}  // extern "C"
