// Models' access to matrix files: reading named matrices into arrays, sizes and name
// lists, writing matrices and lists of values. Failures must unwind with no file left
// open; written files are read back by scipy.io.loadmat, and files written by scipy are
// read by the runtime.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "amat.h"
#include "array_shape.h"
#include "array_test_support.h"
#include "child_process.h"
#include "matfile_test_support.h"
#include "matrix_file_access.h"

namespace {

using matfile_test::Contents;
using matfile_test::Entries;
using matfile_test::Mat;
using matfile_test::Python;

// Counts the entries of /proc/self/fd, which include ".", "..", and the descriptor opendir itself
// holds, so the number is only meaningful when compared with another call; if the folder cannot be
// opened it returns 0 and both sides of a comparison match.
int OpenFds() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// Each test gets its own temporary folder (Path, dir_) plus the array helpers of ArrayFixture;
// SetUp adds the shared file mats.mat that most reading tests use.
class MatrixFileAccess : public TempFolderTest<ArrayFixture> {
 protected:
  void SetUp() override {
    // The base SetUp must run first because Path depends on the temporary folder;
    // ASSERT_NO_FATAL_FAILURE ends this SetUp if the base one failed.
    ASSERT_NO_FATAL_FAILURE(TempFolderTest::SetUp());
    // Column-major 2 x 3 matrices: int A = [1 3 5; 2 4 6], double B = [1.5 -2 3; 4 5.25 6],
    // float F = [0.5 2; 1 3] (2 x 2), char T = {"ab", "cde"}.
    static int32_t a[] = {1, 2, 3, 4, 5, 6};
    // Column by column: (1.5, 4), (-2, 5.25), (3, 6), which reads row by row as 1.5 -2 3 / 4 5.25
    // 6, the order the reading tests expect.
    static double b[] = {1.5, 4, -2, 5.25, 3, 6};
    static float f[] = {0.5f, 1, 2, 3};
    // T is given 0 columns: ReadMatrixSize later reports T as 2 x 3, so the width comes from the
    // longest text, "cde".
    static const char* t[] = {"ab", "cde"};
    std::string path = Path("mats.mat");
    // The path is kept in the fixture so that c_str() pointers taken from it stay valid for the
    // whole test.
    mats_ = path;
    WriteFile(path, {Mat("A", 2, 3, integerMatrix, a), Mat("B", 2, 3, doubleMatrix, b),
                     Mat("F", 2, 2, realMatrix, f), Mat("T", 2, 0, charMatrix, t)});
  }
  // Writes the matrices in order into a new file and closes it; a failed ASSERT returns from this
  // helper only, so callers go on unless they check for fatal failures themselves.
  static void WriteFile(const std::string& path, std::vector<AmatMatrix> mats, char pad = ' ') {
    AmatPutFile f;
    // amatErrorMessage is streamed so a failing assertion shows the library's own reason.
    ASSERT_EQ(amatOk, amatPutOpen(path.c_str(), 1, binNormal, "", "", "", &f)) << amatErrorMessage;
    // pad fills the shorter rows of character matrices; the string test passes '\0' so that empty
    // rows hold NULs only.
    for (const AmatMatrix& m : mats) ASSERT_EQ(amatOk, amatPutMatrixPad(&f, m, pad)) << amatErrorMessage;
    ASSERT_EQ(amatOk, amatPutClose(&f));
  }

  // Runs f as a model call that must unwind; no file may stay open. Returns the messages.
  template <class F>
  std::vector<std::string> Fails(F f) {
    // Taken before the call so that a file the failing call leaves open shows up as a higher count
    // afterwards.
    const int fds = OpenFds();
    std::vector<std::string> texts = Unwinds(f);
    EXPECT_EQ(fds, OpenFds()) << "a file was left open";
    return texts;
  }
  template <class F>
  void ExpectFails(F f, const std::string& cond, const std::string& message) {
    // The tests read texts[0] as the failed condition and texts[2] as the message; texts[1] is not
    // checked.
    std::vector<std::string> texts = Fails(f);
    // Guards the indexing below; with fewer than three texts the rest of the check is skipped.
    ASSERT_GE(texts.size(), 3u) << message;
    EXPECT_EQ(cond, texts[0]);
    EXPECT_EQ(message, texts[2]);
  }
  // A failure that passes on the matrix-file library's message, which must contain part.
  template <class F>
  void ExpectLibraryFailure(F f, const std::string& cond, const std::string& part) {
    // Like ExpectFails, but the message must be exactly the library's current amatErrorMessage and
    // must contain part.
    std::vector<std::string> texts = Fails(f);
    ASSERT_GE(texts.size(), 3u) << part;
    EXPECT_EQ(cond, texts[0]);
    EXPECT_EQ(std::string(amatErrorMessage), texts[2]);
    EXPECT_NE(std::string::npos, texts[2].find(part)) << texts[2];
  }
  template <class F>
  void Runs(F f) {
    // The counterpart of Fails: the call must finish without unwinding and leave the descriptor
    // count unchanged.
    const int fds = OpenFds();
    ExpectRuns(f);
    EXPECT_EQ(fds, OpenFds());
  }

  // Path of mats.mat, written fresh by SetUp for every test.
  std::string mats_;
};

// ---- Reading

TEST_F(MatrixFileAccess, RealReadMatrixGivesRowMajorElementsOfEveryNumericKind) {
  const char* file = mats_.c_str();
  RealArray a{}, b{}, f{};
  // All three reads happen in one model call; the arrays are checked after it ends, so their data
  // must outlive the call.
  Runs([&] {
    a = RealReadMatrix(file, "A", 2, 3);
    b = RealReadMatrix(file, "B", 2, 3);
    f = RealReadMatrix(file, "F", 2, 2);
  });
  EXPECT_EQ(Dims({2, 3}), DimsOf(a));
  // A is stored column-major, so element (r, c) sits at a[r + 2c]: row 0 is a[0], a[2], a[4] = 1 3
  // 5. Integers come back as doubles.
  EXPECT_EQ(Doubles({1, 3, 5, 2, 4, 6}), ValuesOf(a));
  EXPECT_EQ(Doubles({1.5, -2, 3, 4, 5.25, 6}), ValuesOf(b));
  // The float matrix F = {0.5, 1, 2, 3} comes back row by row as 0.5 2 / 1 3.
  EXPECT_EQ(Doubles({0.5, 2, 1, 3}), ValuesOf(f));
}

TEST_F(MatrixFileAccess, RealReadMatrixRefusals) {
  const char* file = mats_.c_str();
  // B is 2 x 3; asking for 3 x 2 is refused even though the element count is the same, because
  // rows and columns are compared separately.
  ExpectFails([&] { RealReadMatrix(file, "B", 3, 2); }, "rows==amatrix.nrow && cols==amatrix.ncol",
              "Matrix dimension incorrect");
  // T is a character matrix; it fails the type check that accepts only the three numeric kinds.
  ExpectFails([&] { RealReadMatrix(file, "T", 2, 3); },
              "amatrix.type==doubleMatrix || amatrix.type==realMatrix || amatrix.type==integerMatrix",
              "No string matrices allowed");
  // No matrix named C exists: the search runs to the end of the file and the library's End-Of-File
  // message is passed on under the condition ret<=1.
  ExpectLibraryFailure([&] { RealReadMatrix(file, "C", 2, 3); }, "ret<=1", "End-Of-File");
  // A null name is reported the same way as a name that is never found.
  ExpectLibraryFailure([&] { RealReadMatrix(file, nullptr, 2, 3); }, "ret<=1", "End-Of-File");
  const std::string missing = Path("missing.mat");
  // A file that cannot be opened fails under ret==0, a different condition from the failed search
  // above.
  ExpectLibraryFailure([&] { RealReadMatrix(missing.c_str(), "B", 2, 3); }, "ret==0",
                       "Not possible to open file");
  // A null file name fails at the open step, with the library's null-pointer message.
  ExpectLibraryFailure([&] { RealReadMatrix(nullptr, "B", 2, 3); }, "ret==0", "null-pointer");
}

TEST_F(MatrixFileAccess, RealReadArrayShapesAndRefusals) {
  // R is a 1 x 4 row vector, S a 1 x 1 scalar, and P a 2 x 1 column.
  static double row[] = {1, 2, 3, 4};
  static double one[] = {7.25};
  static double two[] = {1, 2};
  const std::string path = Path("shapes.mat");
  WriteFile(path, {Mat("R", 1, 4, doubleMatrix, row), Mat("S", 1, 1, doubleMatrix, one),
                   Mat("P", 2, 1, doubleMatrix, two)});
  const char* file = path.c_str();
  const char* mats = mats_.c_str();
  RealArray v{}, m{};
  double s = 0;
  Runs([&] {
    // With ndims 1 the unit dimension of the 1 x 4 matrix is dropped, giving a vector of length 4.
    v = RealReadArray(file, "R", 1);
    // With ndims 2 the matrix is returned with its stored sizes, without the caller naming them as
    // RealReadMatrix requires.
    m = RealReadArray(mats, "B", 2);
    s = RealReadScalar(file, "S");
  });
  EXPECT_EQ(Dims({4}), DimsOf(v));
  EXPECT_EQ(Doubles({1, 2, 3, 4}), ValuesOf(v));
  EXPECT_EQ(Dims({2, 3}), DimsOf(m));
  EXPECT_EQ(Doubles({1.5, -2, 3, 4, 5.25, 6}), ValuesOf(m));
  EXPECT_EQ(7.25, s);

  const char* ndimsMessage = "Current version can only read scalars, vectors, and matrices";
  // Both 3 and 0 fall outside the range 1 to 2 that the check allows.
  ExpectFails([&] { RealReadArray(file, "R", 3); }, "(ndims<=2)&&(ndims>=1)", ndimsMessage);
  ExpectFails([&] { RealReadArray(file, "R", 0); }, "(ndims<=2)&&(ndims>=1)", ndimsMessage);
  // The file is opened before ndims is looked at.
  const std::string missing = Path("missing.mat");
  ExpectLibraryFailure([&] { RealReadArray(missing.c_str(), "R", 3); }, "ret==0", "open");
  // B has two dimensions larger than one (2 and 3), so it cannot be read as a vector.
  ExpectFails([&] { RealReadArray(mats, "B", 1); }, "!found_non_one",
              "vector requires exactly one vector non-unit dimension");
  // P is a valid vector but has two elements; a scalar needs exactly one.
  ExpectFails([&] { RealReadScalar(file, "P"); }, "RealNrElements(a)==1",
              "scalar requires exactly one element");
  // The array reader applies the same numeric-type check as RealReadMatrix.
  ExpectFails([&] { RealReadArray(mats, "T", 2); },
              "amatrix.type==doubleMatrix || amatrix.type==realMatrix || amatrix.type==integerMatrix",
              "No string matrices allowed");
  ExpectLibraryFailure([&] { RealReadArray(file, "nope", 2); }, "ret<=1", "End-Of-File");
}

TEST_F(MatrixFileAccess, IntegerReadsTakeOnlyIntegerMatrices) {
  static int32_t seven[] = {-7};
  const std::string path = Path("int.mat");
  WriteFile(path, {Mat("I", 1, 1, integerMatrix, seven)});
  const char* mats = mats_.c_str();
  const char* file = path.c_str();
  IntegerArray a{}, v{};
  int scalar = 0;
  Runs([&] {
    // Integer matrices come back row by row, like the real reads: 1 3 5 2 4 6.
    a = IntegerReadArray(mats, "A", 2);
    v = IntegerReadArray(file, "I", 1);
    // The same 1 x 1 matrix serves both the vector read (dims {4} style with one element) and the
    // scalar read.
    scalar = IntegerReadScalar(file, "I");
  });
  EXPECT_EQ(Dims({2, 3}), DimsOf(a));
  EXPECT_EQ(Ints32({1, 3, 5, 2, 4, 6}), ValuesOf(a));
  EXPECT_EQ(Ints32({-7}), ValuesOf(v));
  EXPECT_EQ(-7, scalar);

  // Unlike the real reads, which take any numeric kind, integer reads refuse double matrices…
  ExpectFails([&] { IntegerReadArray(mats, "B", 2); }, "amatrix.type==integerMatrix",
              "Integer matrix required");
  // …and float matrices alike.
  ExpectFails([&] { IntegerReadArray(mats, "F", 2); }, "amatrix.type==integerMatrix",
              "Integer matrix required");
  // A missing name, a missing file and a read failure all end in "found".
  ExpectFails([&] { IntegerReadArray(mats, "C", 2); }, "found", "Read of matrix failed");
  const std::string missing = Path("missing.mat");
  // A missing file also ends in the "found" failure, not in the library's open message as real
  // reads report it.
  ExpectFails([&] { IntegerReadArray(missing.c_str(), "A", 2); }, "found", "Read of matrix failed");
  ExpectFails([&] { IntegerReadArray(mats, "A", 3); }, "(ndims<=2)&&(ndims>=1)",
              "Current version can only read scalars, vectors, and matrices");
  // A has six elements, so it is not a scalar.
  ExpectFails([&] { IntegerReadScalar(mats, "A"); }, "IntegerNrElements(a)==1",
              "scalar requires exactly one element");
}

TEST_F(MatrixFileAccess, StringReadsCutTrailingNulsAndKeepBlanks) {
  // Padded with NULs: the empty row is NULs only, the blank row keeps its blanks.
  static const char* rows[] = {"ab", "  ", "", "x  "};
  const std::string path = Path("chars.mat");
  // With NUL padding, each row of the 4-row matrix is stored three wide: "ab" plus one NUL, "" as
  // three NULs. "one" has one row and so takes only the first text, "ab".
  WriteFile(path, {Mat("S", 4, 0, charMatrix, rows), Mat("one", 1, 0, charMatrix, rows)}, '\0');
  const char* file = path.c_str();
  StringArray s{};
  const char* scalar = nullptr;
  Runs([&] {
    // Trailing NULs are cut but blanks are kept: "  " stays two blanks and "x  " keeps both of its
    // blanks.
    s = StringReadArray(file, "S", 1);
    scalar = StringReadScalar(file, "one");
  });
  EXPECT_EQ(Dims({4}), DimsOf(s));
  EXPECT_EQ(Texts({"ab", "  ", "", "x  "}), ValuesOf(s));
  // The scalar pointer is checked after the model call has ended, so the text must stay valid
  // beyond it.
  EXPECT_STREQ("ab", scalar);

  const char* mats = mats_.c_str();
  // String reads accept vectors only, so the allowed range for ndims is just 1.
  ExpectFails([&] { StringReadArray(file, "S", 2); }, "(ndims<=1)&&(ndims>=1)",
              "Current version can only read scalars and vectors");
  ExpectFails([&] { StringReadArray(mats, "A", 1); }, "amatrix.type==charMatrix",
              "Only string matrices allowed");
  // A missing name is passed on as the library's End-Of-File failure…
  ExpectLibraryFailure([&] { StringReadArray(mats, "C", 1); }, "ret<=1", "End-Of-File");
  const std::string missing = Path("missing.mat");
  // …but a missing file ends in the "found" failure, as it does for integer reads.
  ExpectFails([&] { StringReadArray(missing.c_str(), "S", 1); }, "found", "Read of matrix failed");
  // S has four rows, not one.
  ExpectFails([&] { StringReadScalar(file, "S"); }, "StringNrElements(a)==1",
              "scalar requires exactly one element");
}

TEST_F(MatrixFileAccess, ReadMatrixSizeOfEveryKind) {
  const char* mats = mats_.c_str();
  IntegerArray b{}, t{};
  Runs([&] {
    // The size comes back as a two-element integer array, {rows, columns}, for numeric and
    // character matrices alike.
    b = ReadMatrixSize(mats, "B");
    t = ReadMatrixSize(mats, "T");
  });
  EXPECT_EQ(Ints32({2, 3}), ValuesOf(b));
  EXPECT_EQ(Ints32({2, 3}), ValuesOf(t));  // two rows, the longest of 3 characters
  ExpectLibraryFailure([&] { ReadMatrixSize(mats, "C"); }, "ret<=1", "End-Of-File");
}

TEST_F(MatrixFileAccess, ReadMatrixNamesOfAFileWrittenByScipy) {
  const std::string path = Path("scipy.mat");
  // The script prints nothing, so the assertion requires an empty result before the file is used.
  ASSERT_EQ("", Python(dir_, "scipy.io.savemat('" + path +
                             "', {'iv': np.array([[1, 2]], dtype=np.int32), "
                             "'fv': np.array([[0.5]], dtype=np.float32), "
                             "'dv': np.array([[1.5, 2.5], [3.5, 4.5]]), 'cv': np.array(['abc'])}, "
                             "format='4')\n"));
  const char* file = path.c_str();
  StringArray names{};
  RealArray dv{};
  IntegerArray iv{};
  Runs([&] {
    // One row per matrix, with the name first and its kind second; the float32 matrix is listed as
    // Real and the character array as Unknown.
    names = ReadMatrixNames(file);
    dv = RealReadMatrix(file, "dv", 2, 2);
    iv = IntegerReadArray(file, "iv", 1);
  });
  // Four matrices by two columns; the data runs row by row, so the texts alternate between name
  // and kind.
  EXPECT_EQ(Dims({4, 2}), DimsOf(names));
  EXPECT_EQ(Texts({"iv", "Integer", "fv", "Real", "dv", "Real", "cv", "Unknown"}), ValuesOf(names));
  // dv is read back row by row, as scipy wrote it: 1.5 2.5 / 3.5 4.5.
  EXPECT_EQ(Doubles({1.5, 2.5, 3.5, 4.5}), ValuesOf(dv));
  EXPECT_EQ(Ints32({1, 2}), ValuesOf(iv));

  const std::string missing = Path("missing.mat");
  ExpectLibraryFailure([&] { ReadMatrixNames(missing.c_str()); }, "ret==0", "open");
}

TEST_F(MatrixFileAccess, ReadMatrixNamesOfAFileWithoutMatrices) {
  const std::string path = Path("empty.txt");
  // A file holding only this first line and no matrices.
  std::ofstream(path) << "#1\n";
  StringArray names{};
  Runs([&] { names = ReadMatrixNames(path.c_str()); });
  // No matrices gives an empty 0 x 2 list, not a failure.
  EXPECT_EQ(Dims({0, 2}), DimsOf(names));
}

// A sparse matrix, built byte for byte as scipy.io.savemat writes one, is passed over like a
// complex one wherever it stands: the matrices after it are listed and found, and it is
// itself refused as missing.
TEST_F(MatrixFileAccess, SearchesPassOverSparseMatrices) {
  using matfile_test::MatBytes;
  // a is a 1 x 2 double matrix and i a 2 x 1 int32 matrix; they are the matrices the searches must
  // still find.
  const MatBytes a = MatBytes().Matrix<double>(0, "a", 1, 2, {1.5, 2.5});
  const MatBytes i = MatBytes().Matrix<int32_t>(20, "i", 2, 1, {7, -8});
  // s = [0 2.5; 0 0; -1 0]; c = [0 2.5i; 1 0]; e: 4 x 4 without nonzero elements.
  const std::string s = MatBytes().Sparse("s", 3, 2, {{3, 1, -1, 0}, {1, 2, 2.5, 0}}).bytes;
  const std::string c = MatBytes().Sparse("c", 2, 2, {{2, 1, 1, 0}, {1, 2, 0, 2.5}}, true).bytes;
  // A sparse matrix with no entries at all is also checked.
  const std::string e = MatBytes().Sparse("e", 4, 4, {}).bytes;
  struct Case {
    const char* what;
    std::string content;
    const char* sparse;
  };
  // The sparse matrix stands before, between and after the normal ones, and once follows a complex
  // sparse one.
  const Case cases[] = {
      {"sparse first", s + a.bytes + i.bytes, "s"},
      {"sparse between", a.bytes + s + i.bytes, "s"},
      {"sparse last", a.bytes + i.bytes + s, "s"},
      {"two sparse first, one complex", c + s + a.bytes + i.bytes, "c"},
      {"sparse without nonzero elements first", e + a.bytes + i.bytes, "e"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Every case reuses one name; the ofstream truncates it, so each case starts from its own
    // bytes only.
    const std::string path = Path("sparse.mat");
    // Binary mode writes the built bytes unchanged.
    std::ofstream(path, std::ios::binary) << k.content;
    const char* file = path.c_str();
    StringArray names{};
    RealArray matrix{};
    IntegerArray ints{}, size{};
    Runs([&] {
      names = ReadMatrixNames(file);
      matrix = RealReadMatrix(file, "a", 1, 2);
      ints = IntegerReadArray(file, "i", 1);
      size = ReadMatrixSize(file, "i");
    });
    // The sparse matrices are left out of the list; only a and i appear.
    EXPECT_EQ(Texts({"a", "Real", "i", "Integer"}), ValuesOf(names));
    EXPECT_EQ(Doubles({1.5, 2.5}), ValuesOf(matrix));
    EXPECT_EQ(Ints32({7, -8}), ValuesOf(ints));
    EXPECT_EQ(Ints32({2, 1}), ValuesOf(size));
    // Reading the sparse matrix itself fails as if the name were not in the file.
    ExpectLibraryFailure([&] { RealReadArray(file, k.sparse, 2); }, "ret<=1", "End-Of-File");
  }
}

// A matrix that the reader refuses but passes over whole (a complex one) does not end a
// search: the matrices after it are found and listed. One the reader cannot go past (a
// negative row count) still ends it.
TEST_F(MatrixFileAccess, SearchesPassOverComplexMatricesButStopAtUnreadableOnes) {
  const std::string path = Path("complex.mat");
  ASSERT_EQ("", Python(dir_, "scipy.io.savemat('" + path +
                             "', {'a': np.array([[1.5, 2.5]]), 'z': np.array([[1+2j, 3-4j]]), "
                             "'b': np.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.5]]), "
                             "'i': np.array([[7], [-8]], dtype=np.int32)}, format='4')\n"));
  const char* file = path.c_str();
  StringArray names{};
  RealArray matrix{}, array{};
  IntegerArray ints{}, size{};
  Runs([&] {
    names = ReadMatrixNames(file);
    matrix = RealReadMatrix(file, "b", 2, 3);
    // b is found both by the fixed-size and by the array reader after the complex matrix z has
    // been passed over.
    array = RealReadArray(file, "b", 2);
    ints = IntegerReadArray(file, "i", 1);
    size = ReadMatrixSize(file, "b");
  });
  EXPECT_EQ(Texts({"a", "Real", "b", "Real", "i", "Integer"}), ValuesOf(names));
  EXPECT_EQ(Doubles({1, 2, 3, 4, 5, 6.5}), ValuesOf(matrix));
  EXPECT_EQ(Doubles({1, 2, 3, 4, 5, 6.5}), ValuesOf(array));
  EXPECT_EQ(Ints32({7, -8}), ValuesOf(ints));
  EXPECT_EQ(Ints32({2, 3}), ValuesOf(size));
  // The complex matrix itself is refused as missing.
  ExpectLibraryFailure([&] { RealReadArray(file, "z", 2); }, "ret<=1", "End-Of-File");

  // "n" declares -1 rows: the reader cannot know where "b" begins.
  const std::string stuck = Path("stuck.mat");
  // Between a and b stands a header for n, then its name with the terminating NUL; no data for n
  // follows.
  std::ofstream(stuck, std::ios::binary)
      << matfile_test::MatBytes()
             .Matrix<double>(0, "a", 1, 1, {1.5})
             .Header(0, -1, 1, 2)
             .Raw(std::string("n\0", 2))
             .Matrix<double>(0, "b", 1, 1, {2.5})
             .bytes;
  const char* stuckFile = stuck.c_str();
  StringArray listed{};
  Runs([&] { listed = ReadMatrixNames(stuckFile); });
  // The listing stops at n without failing and returns only the matrices before it.
  EXPECT_EQ(Texts({"a", "Real"}), ValuesOf(listed));
  const char* negative = "Wrong row dimension (= -1)";
  // Every reader that passes on the library's message reports the bad row count instead of finding
  // b.
  ExpectLibraryFailure([&] { RealReadMatrix(stuckFile, "b", 1, 1); }, "ret<=1", negative);
  ExpectLibraryFailure([&] { RealReadArray(stuckFile, "b", 2); }, "ret<=1", negative);
  ExpectLibraryFailure([&] { ReadMatrixSize(stuckFile, "b"); }, "ret<=1", negative);
  ExpectLibraryFailure([&] { StringReadArray(stuckFile, "b", 1); }, "ret<=1", negative);
  // The integer reader reports its own "found" failure here, as it does for every failed search.
  ExpectFails([&] { IntegerReadArray(stuckFile, "b", 2); }, "found", "Read of matrix failed");
}

// Rows of a string matrix are not bound by the simple-string pool: 5,000 rows of 100
// characters (far beyond the pool) are returned whole, and they stay valid after further
// reads, after the end of the model call and after the pools are used again.
TEST_F(MatrixFileAccess, StringReadArrayReturnsEveryRowOfALargeMatrixForGood) {
  std::vector<std::string> rows;
  // Each row starts with its index and a colon, so all 5,000 rows differ. For row 0, "0:" is
  // followed by 'a' + 2 = 'c', then 'd', and so on up to 100 characters.
  for (int i = 0; i < 5000; ++i) {
    std::string row = std::to_string(i) + ":";
    while (row.size() < 100) row += static_cast<char>('a' + (i + row.size()) % 26);
    rows.push_back(row);
  }
  std::vector<const char*> texts;
  // The pointers refer to rows, which is not changed afterwards, so they stay valid while
  // WriteFile uses them.
  for (const std::string& r : rows) texts.push_back(r.c_str());
  const std::string path = Path("rows.mat");
  static const char* small[] = {"x", "yz"};
  // The small matrix is written after S, so it is read after the large one in the same call.
  WriteFile(path, {Mat("S", 5000, 0, charMatrix, texts.data()), Mat("small", 2, 0, charMatrix, small)});
  const char* file = path.c_str();
  std::vector<const char*> kept;
  StringArray small2{};
  Runs([&] {
    const StringArray s = StringReadArray(file, "S", 1);
    // Only the pointers are copied out; the texts they point to are compared after the call to
    // show the storage still holds them.
    kept.assign(s.data, s.data + StringNrElements(s));
    small2 = StringReadArray(file, "small", 1);
  });
  ASSERT_EQ(5000u, kept.size());
  EXPECT_EQ(rows, std::vector<std::string>(kept.begin(), kept.end()));
  EXPECT_EQ(Texts({"x", "yz"}), ValuesOf(small2));
  // Another model call reads the matrix again into the pools that the first one used, and
  // writes over the rest of the simple strings.
  ResetMarks();
  StringArray again{};
  Runs([&] {
    again = StringReadArray(file, "S", 1);
    ThreadState* ts = GetThreadState();
    // Overwrites every free byte of the simple-string pool with '#'; rows that lived there would
    // no longer match.
    memset(ts->stringmark, '#', static_cast<size_t>(ts->Endsimplestring - ts->stringmark));
  });
  EXPECT_EQ(rows, ValuesOf(again));
  // The pointers kept from the first call still give the original texts.
  EXPECT_EQ(rows, std::vector<std::string>(kept.begin(), kept.end()));
}

// ---- Writing

TEST_F(MatrixFileAccess, RealWriteMatrixIsReadBackByScipyAndTheRuntime) {
  const std::string path = Path("w.mat");
  RealArray m = Reals({2, 3}, {1, 2, 3, 4, 5, 6.5});
  RealArray back{};
  int written = 0;
  Runs([&] {
    // The last argument 0 writes a new file instead of appending; 1 is returned on success.
    written = RealWriteMatrix(path.c_str(), "M", m, 0);
    back = RealReadMatrix(path.c_str(), "M", 2, 3);
  });
  EXPECT_EQ(1, written);
  EXPECT_EQ(Doubles({1, 2, 3, 4, 5, 6.5}), ValuesOf(back));
  // scipy reads the matrix as float64, 2 x 3, in the same row order as the runtime array.
  EXPECT_EQ("float64 (2, 3) [[1.0, 2.0, 3.0], [4.0, 5.0, 6.5]]\n",
            Python(dir_, "d = scipy.io.loadmat('" + path + "')['M']\n"
                         "print(d.dtype, d.shape, d.tolist())\n"));
}

TEST_F(MatrixFileAccess, RealWriteMatrixAppendKeepsTheOtherMatricesInOrder) {
  const std::string path = Path("append.mat");
  static double old[] = {9};
  static double a[] = {1};
  static double b[] = {2, 3};
  static const char* padded[] = {"x  ", "yz"};
  // M already holds 9 and stands second; the append must replace it and keep A, C and B in their
  // order.
  WriteFile(path, {Mat("A", 1, 1, doubleMatrix, a), Mat("M", 1, 1, doubleMatrix, old),
                   Mat("C", 2, 0, charMatrix, padded), Mat("B", 1, 2, doubleMatrix, b)});
  RealArray m = Reals({1, 2}, {7, 8});
  const std::string missing = Path("new.mat");
  int written = 0, created = 0;
  StringArray names{}, c{};
  Runs([&] {
    written = RealWriteMatrix(path.c_str(), "M", m, 1);
    // Appending to a file that does not exist creates it with the one matrix.
    created = RealWriteMatrix(missing.c_str(), "M", m, 1);
    names = ReadMatrixNames(path.c_str());
    c = StringReadArray(path.c_str(), "C", 1);
  });
  EXPECT_EQ(1, written);
  EXPECT_EQ(1, created);
  // The new M comes last; the character matrix C is listed as Unknown.
  EXPECT_EQ(Texts({"A", "Real", "C", "Unknown", "B", "Real", "M", "Real"}), ValuesOf(names));
  EXPECT_EQ(Texts({"x  ", "yz"}), ValuesOf(c));  // trailing blanks survive the rewrite
  EXPECT_EQ("A [[1.0]]\nB [[2.0, 3.0]]\nM [[7.0, 8.0]]\n",
            Python(dir_, "d = scipy.io.loadmat('" + path + "')\n"
                         "for k in ['A', 'B', 'M']: print(k, d[k].tolist())\n"));
  EXPECT_EQ("M [[7.0, 8.0]]\n", Python(dir_, "d = scipy.io.loadmat('" + missing + "')\n"
                                             "print('M', d['M'].tolist())\n"));
}

TEST_F(MatrixFileAccess, RealWriteMatrixAppendKeepsMoreThanNineteenMatrices) {
  const std::string path = Path("many.mat");
  static double values[25];
  // Static buffers keep the name pointers valid while WriteFile runs; the names m0 to m24 fit in 8
  // bytes.
  static char names[25][8];
  std::vector<AmatMatrix> mats;
  for (int i = 0; i < 25; ++i) {
    values[i] = i;
    snprintf(names[i], sizeof names[i], "m%d", i);
    mats.push_back(Mat(names[i], 1, 1, doubleMatrix, &values[i]));
  }
  WriteFile(path, mats);
  RealArray m = Reals({1, 1}, {99});
  int written = 0;
  StringArray list{};
  double last = 0;
  Runs([&] {
    written = RealWriteMatrix(path.c_str(), "new", m, 1);
    list = ReadMatrixNames(path.c_str());
    last = RealReadScalar(path.c_str(), "m24");
  });
  EXPECT_EQ(1, written);
  // The 25 matrices already in the file plus the new one.
  ASSERT_EQ(Dims({26, 2}), DimsOf(list));
  // Row k's name sits at data[2k]: m24 in row 24, and the new matrix appended as row 25.
  EXPECT_STREQ("m24", list.data[2 * 24]);
  EXPECT_STREQ("new", list.data[2 * 25]);
  EXPECT_EQ(24, last);
}

TEST_F(MatrixFileAccess, RealWriteMatrixLeavesFilesAloneWhenItCannotWrite) {
  const std::string path = Path("keep.mat");
  static double a[] = {1, 2};
  WriteFile(path, {Mat("A", 1, 2, doubleMatrix, a)});
  // A second matrix whose header promises more data than the file holds.
  const std::string corrupt = Path("corrupt.mat");
  {
    std::string bytes = Contents(path);
    // This header, the two-byte name and 16 zero bytes follow the valid matrix; the rest of what
    // the header promises is absent.
    const int32_t header[5] = {0, 10, 10, 0, 2};
    bytes.append(reinterpret_cast<const char*>(header), sizeof header);
    bytes.append("Z\0", 2);
    bytes.append(16, '\0');
    std::ofstream(corrupt, std::ios::binary) << bytes;
  }
  // Snapshots of both files, compared after all the refused writes.
  const std::string before = Contents(path);
  const std::string corruptBefore = Contents(corrupt);
  RealArray vector = Reals({2}, {1, 2});
  RealArray m = Reals({1, 1}, {5});
  // A one-dimensional array is refused for writing with an unwinding failure, before either file
  // is touched.
  ExpectFails([&] { RealWriteMatrix(path.c_str(), "V", vector, 1); }, "mat.ndims==2",
              "Only writing of matrices");
  // Starting at -1 shows that each call really returned 0.
  int results[5] = {-1, -1, -1, -1, -1};
  Runs([&] {
    // The append cannot read past the broken matrix, so it writes nothing and returns 0 instead of
    // unwinding.
    results[0] = RealWriteMatrix(corrupt.c_str(), "M", m, 1);
    results[1] = RealWriteMatrix("", "M", m, 0);  // would be standard output
    // A null file name, a null matrix name and a folder that does not exist each return 0 as well.
    results[2] = RealWriteMatrix(nullptr, "M", m, 1);
    results[3] = RealWriteMatrix(path.c_str(), nullptr, m, 0);
    results[4] = RealWriteMatrix((dir_ + "/no/such/dir.mat").c_str(), "M", m, 0);
  });
  for (int r : results) EXPECT_EQ(0, r);
  EXPECT_EQ(before, Contents(path));
  EXPECT_EQ(corruptBefore, Contents(corrupt));
}

// A rewrite that fails part-way (here: a file-size limit, as a full disk would) must leave
// the original file whole and no partial file beside it.
TEST_F(MatrixFileAccess, RealWriteMatrixAppendThatFailsPartWayKeepsTheOriginal) {
  const std::string path = Path("big.mat");
  // 100 x 100 doubles are 80,000 bytes of data, twice the 40,000-byte limit set below.
  static double big[100 * 100];
  for (int i = 0; i < 100 * 100; ++i) big[i] = i;
  static double a[] = {1};
  WriteFile(path, {Mat("A", 1, 1, doubleMatrix, a), Mat("Big", 100, 100, doubleMatrix, big)});
  const std::string before = Contents(path);
  const std::vector<std::string> entries = Entries(dir_);
  RealArray m = Reals({1, 1}, {5});
  // The limit and the ignored signal are set in a child process, so they do not reach the rest of
  // the tests.
  EXPECT_IN_CHILD([&] {
    // Writes past the limit fail with EFBIG instead of raising SIGXFSZ.
    signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit both 40,000 bytes; the copy of Big alone cannot fit, so the rewrite
    // fails part-way.
    const rlimit limit{40000, 40000};
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
    int written = -1;
    Runs([&] { written = RealWriteMatrix(path.c_str(), "M", m, 1); });
    EXPECT_EQ(0, written);
    // The message names the caller's file.
    EXPECT_NE(nullptr, strstr(amatErrorMessage, path.c_str())) << amatErrorMessage;
  });
  const std::string after = Contents(path);
  // Sizes are compared first for a readable failure, then the full contents.
  EXPECT_EQ(before.size(), after.size());
  EXPECT_TRUE(before == after);
  // The folder's entries are unchanged, so no temporary file was left behind.
  EXPECT_EQ(entries, Entries(dir_));
}

// The rewritten file takes the place of the old one: a link to it stays a link, its
// permissions stay, a name near the system's limit still works, and nothing else is left in
// the folder.
TEST_F(MatrixFileAccess, RealWriteMatrixAppendReplacesTheFileInPlace) {
  const std::string real = Path("real.mat");
  const std::string link = Path("link.mat");
  // A file name of 250 characters inside the temporary folder.
  const std::string longName = Path(std::string(250, 'l').c_str());
  static double a[] = {1};
  WriteFile(real, {Mat("A", 1, 1, doubleMatrix, a)});
  WriteFile(longName, {Mat("A", 1, 1, doubleMatrix, a)});
  // The permissions are set apart from the default so that the check after the rewrite can tell
  // them apart.
  ASSERT_EQ(0, chmod(real.c_str(), 0640));
  // The link's target is relative, in the same folder as the link.
  ASSERT_EQ(0, symlink("real.mat", link.c_str()));
  const std::vector<std::string> entries = Entries(dir_);
  RealArray m = Reals({1, 1}, {5});
  int written[2] = {0, 0};
  StringArray names{}, longNames{};
  Runs([&] {
    // The write goes through the link; the matrices must end up in real.mat.
    written[0] = RealWriteMatrix(link.c_str(), "M", m, 1);
    written[1] = RealWriteMatrix(longName.c_str(), "M", m, 1);
    names = ReadMatrixNames(real.c_str());
    longNames = ReadMatrixNames(longName.c_str());
  });
  EXPECT_EQ(1, written[0]);
  EXPECT_EQ(1, written[1]);
  EXPECT_EQ(Texts({"A", "Real", "M", "Real"}), ValuesOf(names));
  EXPECT_EQ(Texts({"A", "Real", "M", "Real"}), ValuesOf(longNames));
  struct stat st {};
  // lstat looks at the link itself, which must still be a link and not a regular file put in its
  // place.
  ASSERT_EQ(0, lstat(link.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // stat follows the link to real.mat, whose permission bits must still be 0640.
  ASSERT_EQ(0, stat(real.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  EXPECT_EQ(entries, Entries(dir_));
}

// A file whose class matrix says its matrices are stored transposed (a trajectory) gets the
// new matrix in that layout too, so that a reader that knows the class reads every matrix
// the right way round.
TEST_F(MatrixFileAccess, RealWriteMatrixAppendKeepsATransposedLayout) {
  const std::string path = Path("trajectory.mat");
  static double a[] = {1, 4, 2, 5, 3, 6};  // 2 x 3, column-major
  AmatPutFile out;
  // The file is written transposed, with the class, version and third text that amatGetOpen is
  // given again below.
  ASSERT_EQ(amatOk, amatPutOpen(path.c_str(), 1, binTrans, "Atrajectory", "1.1", "d", &out));
  ASSERT_EQ(amatOk, amatPutMatrix(&out, Mat("A", 2, 3, doubleMatrix, a)));
  ASSERT_EQ(amatOk, amatPutClose(&out));
  // M's values are ten times A's, taken row by row.
  RealArray m = Reals({2, 3}, {10, 20, 30, 40, 50, 60});
  int written = 0;
  Runs([&] { written = RealWriteMatrix(path.c_str(), "M", m, 1); });
  ASSERT_EQ(1, written) << amatErrorMessage;

  AmatGetFile file{};
  ASSERT_EQ(amatOk, amatGetOpen(path.c_str(), "Atrajectory", "1.1", &file)) << amatErrorMessage;
  // The rewritten file still records the transposed layout.
  EXPECT_EQ(1, file.binTrans);
  for (const char* name : {"A", "M"}) {
    AmatMatrix read{};
    // The matrices are read in file order, A first and then the appended M.
    ASSERT_EQ(amatOk, amatGetMatrix(&file, &read, 0, nullptr, 1)) << amatErrorMessage;
    EXPECT_STREQ(name, read.name);
    EXPECT_EQ(2, read.nrow);
    EXPECT_EQ(3, read.ncol);
    const double* d = static_cast<double*>(read.data);
    const double scale = name[0] == 'A' ? 1 : 10;
    EXPECT_EQ(Doubles({1 * scale, 2 * scale, 3 * scale, 4 * scale, 5 * scale, 6 * scale}),
              Doubles({d[0], d[2], d[4], d[1], d[3], d[5]}));
    // Each matrix read is freed before the next one is read.
    amatFreeMatrix(&read);
  }
  amatGetClose(&file);
}

// Append reads the file before it rewrites it: a file that is not a matrix file is kept as
// it is and nothing is written; an empty file has nothing to keep.
TEST_F(MatrixFileAccess, RealWriteMatrixAppendKeepsFilesThatAreNoMatrixFiles) {
  struct Case {
    const char* what;
    std::string content;
    int written;
    const char* message;  // start of amatErrorMessage after a refusal
  };
  const Case cases[] = {
      {"script", "#!/bin/sh\necho hello\n", 0, "Error reading format and version information"},
      {"other text format", "#2\ndouble x(1,1)\n 1\n", 0, "Error reading format and version information"},
      {"binary garbage", std::string("\x01\x02garbage", 9), 0, "Error reading matrix header"},
      {"empty file", "", 1, nullptr},
  };
  RealArray m = Reals({1, 1}, {5});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Path("other");
    // trunc makes each case replace the file left by the one before.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    int written = -1;
    Runs([&] { written = RealWriteMatrix(path.c_str(), "M", m, 1); });
    EXPECT_EQ(c.written, written);
    // For refused cases the file's bytes stay as they were, and the message starts with the
    // expected text.
    if (c.written == 0) {
      EXPECT_EQ(c.content, Contents(path));
      // strncmp compares only the start of the message, which may go on with more detail.
      EXPECT_EQ(0, strncmp(amatErrorMessage, c.message, strlen(c.message))) << amatErrorMessage;
    } else {
      EXPECT_EQ("M [[5.0]]\n", Python(dir_, "print('M', scipy.io.loadmat('" + path + "')['M'].tolist())\n"));
    }
  }
}

// Where no temporary file can be made beside the file (here: its name would exceed the
// system's path limit), the file is rewritten in place.
TEST_F(MatrixFileAccess, RealWriteMatrixAppendRewritesInPlaceWithoutATemporaryFile) {
  constexpr size_t kPathMax = 4095;  // longest path the system opens
  std::string folder = dir_;
  // Adds 201-character parts ("/" and 200 letters) while another part and a few more characters
  // still fit under the limit.
  while (folder.size() + 200 + 8 < kPathMax - 10) {
    folder += "/" + std::string(200, 'd');
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  }
  // The file's path is 4090 characters: a temporary name beside it (10 more) is too long.
  folder += "/" + std::string(kPathMax - 5 - folder.size() - 1 - 6, 'e');
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  const std::string path = folder + "/f.mat";
  ASSERT_EQ(kPathMax - 5, path.size());
  static double a[] = {1};
  WriteFile(path, {Mat("A", 1, 1, doubleMatrix, a)});
  RealArray m = Reals({1, 2}, {7, 8});
  int written = 0;
  StringArray names{};
  Runs([&] {
    written = RealWriteMatrix(path.c_str(), "M", m, 1);
    names = ReadMatrixNames(path.c_str());
  });
  EXPECT_EQ(1, written) << amatErrorMessage;
  EXPECT_EQ(Texts({"A", "Real", "M", "Real"}), ValuesOf(names));
  // Only the file itself is in its folder afterwards, so no temporary file was made or left there.
  EXPECT_EQ(std::vector<std::string>{"f.mat"}, Entries(folder));
}

TEST_F(MatrixFileAccess, WriteMatricesGroupsAreReadBackByScipy) {
  const std::string path = Path("groups.mat");
  RealArray vector = Reals({3}, {1.5, 2.5, 3.5});
  RealArray matrix = Reals({2, 3}, {1, 2, 3, 4, 5, 6});
  IntegerArray ints = Ints({2, 2}, {1, -2, 3, 4});
  StringArray texts = Strings({3}, {"one", "", "three"});
  StringArray column = Strings({2, 1}, {"p", "qq"});
  Runs([&] {
    // The count 8 is the number of groups that follow; each group is a name, two numbers and the
    // value.
    WriteMatrices(path.c_str(), 8, "five", 1, 0, 5, "pi", 3, 0, 3.25, "word", 4, 0, "hello",
                  "vector", 3, 1, &vector, "matrix", 3, 2, &matrix, "ints", 1, 2, &ints,
                  "texts", 4, 1, &texts, "column", 4, 2, &column);
  });
  // The three-element vector is stored as a 3 x 1 column, and the 2 x 1 string array as two rows.
  EXPECT_EQ(
      "five int32 [[5]]\npi float64 [[3.25]]\nvector float64 [[1.5], [2.5], [3.5]]\n"
      "matrix float64 [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]\nints int32 [[1, -2], [3, 4]]\n"
      "word ['hello']\ntexts ['one', '', 'three']\ncolumn ['p', 'qq']\n",
      Python(dir_, "d = scipy.io.loadmat('" + path + "')\n"
                   "for k in ['five', 'pi', 'vector', 'matrix', 'ints']:\n"
                   "    print(k, d[k].dtype, d[k].tolist())\n"
                   "for k in ['word', 'texts', 'column']:\n"
                   "    print(k, [s.rstrip('\\x00 ') for s in d[k]])\n"));
  StringArray back{};
  IntegerArray five{};
  const char* word = nullptr;
  Runs([&] {
    back = StringReadArray(path.c_str(), "texts", 1);
    five = ReadMatrixSize(path.c_str(), "five");
    word = StringReadScalar(path.c_str(), "word");
  });
  EXPECT_EQ(Texts({"one", "", "three"}), ValuesOf(back));
  // A scalar is stored as a 1 x 1 matrix.
  EXPECT_EQ(Ints32({1, 1}), ValuesOf(five));
  EXPECT_STREQ("hello", word);
}

TEST_F(MatrixFileAccess, WriteMatricesWithNoGroupsCreatesAnEmptyFile) {
  const std::string path = Path("none.mat");
  // A group count of 0 writes nothing.
  Runs([&] { WriteMatrices(path.c_str(), 0); });
  std::ifstream in(path, std::ios::binary);
  // The file exists even though it is empty.
  ASSERT_TRUE(in.good());
  EXPECT_EQ("", Contents(path));
}

TEST_F(MatrixFileAccess, WriteMatricesRefusals) {
  const std::string path = Path("refused.mat");
  const char* file = path.c_str();
  // 2 x 1 x 2: four elements, with a third dimension larger than one.
  RealArray cube = Reals({2, 1, 2}, {1, 2, 3, 4});
  StringArray wide = Strings({1, 2}, {"a", "b"});
  StringArray hollow = Strings({2, 0}, {});
  const char* failed = "Write of matrix must succeed";
  // This group fails in the writing itself, reported under the write condition ret==0.
  ExpectFails([&] { WriteMatrices(file, 1, "x", 2, 0, 1.0); }, "ret==0", failed);
  // The first group is valid; the second fails the ndims range check and the call unwinds.
  ExpectFails([&] { WriteMatrices(file, 2, "ok", 1, 0, 1, "x", 3, 3, &cube); },
              "ndims>=0 && ndims<=2",
              "Current version can only write scalars, vectors and matrices");
  // Taken as a matrix, the cube's first two sizes give 2 x 1 = 2 elements, not its four, so it is
  // refused.
  ExpectFails([&] { WriteMatrices(file, 1, "x", 3, 2, &cube); }, "RealNrElements(a)==RealNrElements(res)",
              "matrix requires size(x,i)=1 for i>2");
  // A character matrix holds one text per row: a second column would be lost.
  ExpectFails([&] { WriteMatrices(file, 1, "x", 4, 2, &wide); }, "ret==0", failed);
  // A 2 x 0 string array is refused with the same write failure.
  ExpectFails([&] { WriteMatrices(file, 1, "x", 4, 2, &hollow); }, "ret==0", failed);
  // A null array pointer and a null name are both write failures.
  ExpectFails([&] { WriteMatrices(file, 1, "x", 3, 1, static_cast<RealArray*>(nullptr)); },
              "ret==0", failed);
  ExpectFails([&] { WriteMatrices(file, 1, static_cast<const char*>(nullptr), 1, 0, 1); },
              "ret==0", failed);
  const char* openFailed = "failed to open output file";
  // An empty name, a null name and a folder that does not exist all fail on opening the output
  // file.
  ExpectFails([&] { WriteMatrices("", 0); }, "false", openFailed);
  ExpectFails([&] { WriteMatrices(nullptr, 0); }, "false", openFailed);
  const std::string nowhere = dir_ + "/no/such/dir.mat";
  ExpectFails([&] { WriteMatrices(nowhere.c_str(), 0); }, "false", openFailed);
}

TEST_F(MatrixFileAccess, LongNames) {
  const std::string longName(300, 'n');
  const std::string path = Path("long.mat");
  RealArray m = Reals({1, 2}, {1, 2});
  StringArray names{};
  RealArray back{};
  Runs([&] {
    // A 300-character matrix name is written and read back under the same name.
    WriteMatrices(path.c_str(), 1, longName.c_str(), 3, 2, &m);
    names = ReadMatrixNames(path.c_str());
    back = RealReadArray(path.c_str(), longName.c_str(), 2);
  });
  // The name is listed whole.
  EXPECT_EQ(Texts({longName, "Real"}), ValuesOf(names));
  EXPECT_EQ(Doubles({1, 2}), ValuesOf(back));
  // A path far beyond what the system accepts fails cleanly with a bounded message.
  const std::string longPath = dir_ + "/" + std::string(5000, 'p');
  std::vector<std::string> texts = Fails([&] { RealReadArray(longPath.c_str(), "A", 2); });
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ("ret==0", texts[0]);
  // The path is over 5,000 characters, yet the message stays below 1,500.
  EXPECT_LT(texts[2].size(), 1500u);
  ExpectFails([&] { WriteMatrices(longPath.c_str(), 0); }, "false", "failed to open output file");
}

// ---- Full pools: the file is closed and the matrix freed before the pools report.

// Takes all but keep elements of the calling thread's Realbuffer.
void FillReals(int keep) {
  ThreadState* ts = GetThreadState();
  // Takes every free element but keep: with 100 free and keep 6, 94 are taken and 6 stay free.
  AllocReals(static_cast<int>(ts->EndRealbuffer - ts->currentMark.place.Realbuffer) - keep);
}
void FillStringPointers(int keep) {
  ThreadState* ts = GetThreadState();
  // The same for the pool of string pointers.
  AllocStringPointers(static_cast<int>(ts->EndStringbuffer - ts->currentMark.place.Stringbuffer) - keep);
}
void FillSimpleStrings(int keep) {
  ThreadState* ts = GetThreadState();
  // Asks for keep + 1 fewer characters than are free: with 50 free bytes and keep 1, 48 are taken.
  AllocSimpleString(static_cast<int>(ts->Endsimplestring - ts->stringmark) - keep - 1);
}

TEST_F(MatrixFileAccess, FullPoolsReportWithNothingLeftOpen) {
  const char* mats = mats_.c_str();
  // The condition and message that the reals pool reports when it is full.
  const char* reals = "currentMark.place.Realbuffer<EndRealbuffer";
  const char* realsMessage =
      "Out of memory for reals\nIt could due to too large matrices, infinite recursion, or "
      "uninitialized variables.\nYou can change the memory size by setting the variable "
      "Advanced.RealBufferSize.";
  ExpectFails([&] {
    FillReals(6);  // six elements of B do not fit: at most keep - 1 do
    RealReadArray(mats, "B", 2);
  }, reals, realsMessage);
  ExpectFails([&] {
    FillStringPointers(2);  // the two rows of T do not fit
    StringReadArray(mats, "T", 1);
  }, "currentMark.place.Stringbuffer<EndStringbuffer",
     "Out of memory for strings\nIt could due to too large matrices, infinite recursion, or "
     "uninitialized variables.\nYou can increase the size of 'Stringbuffer' in "
     "tolvane/source/matrixop.");
  ExpectFails([&] {
    // With almost no room left in the simple-string pool, copying the first matrix name fails.
    FillSimpleStrings(1);
    ReadMatrixNames(mats);
  }, "stringmark+len+1<Endsimplestring", "Room to allocate string");
  const std::string path = Path("full.mat");
  RealArray m = Reals({2, 3}, {1, 2, 3, 4, 5, 6});
  ExpectFails([&] {
    FillReals(6);
    // Writing needs room in the reals pool for the 2 x 3 matrix, and that room is not there.
    WriteMatrices(path.c_str(), 2, "a", 1, 0, 1, "m", 3, 2, &m);
  }, reals, realsMessage);
  ExpectFails([&] {
    FillReals(6);
    // The append reads the file's existing matrices, runs out of reals and unwinds instead of
    // returning 0.
    RealWriteMatrix(mats, "M", m, 1);
  }, reals, realsMessage);
}

}  // namespace
