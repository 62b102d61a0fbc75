// Hostile and foreign matrix files: complex matrices, empty matrices against demands and
// caller storage, absurd row counts, streams of unknown size, counts beyond the int range,
// files written on Windows, and names the text form cannot carry. Each case states the code
// and message the library gives, and where the file goes on, the matrix read after it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "amat.h"
#include "array_test_support.h"
#include "child_process.h"
#include "matfile_test_support.h"
#include "matrix_file_access.h"

namespace {

using matfile_test::MatBytes;
using matfile_test::Mat;
using matfile_test::Python;

constexpr int32_t kMaxRows = 2147483647;

// How a case is read: the demands, and storage supplied by the caller (0: none).
struct Demand {
  int type;
  int nrow;
  int ncol;
  int storage;  // entries of the caller's storage: numbers, texts or rows
};

// Where a case is read from.
enum class Source { kFile, kPipe };

class HostileMatrixFiles : public TempFolderTest<ArrayFixture> {
 protected:
  void TearDown() override {
    Close();
    TempFolderTest::TearDown();
  }

  // Opens content from a file or from a pipe; the path goes into %s of the messages.
  AmatReturnCode Open(const std::string& content, Source source = Source::kFile,
                      const char* className = "NoClass") {
    Close();
    if (source == Source::kFile) {
      path_ = Path("hostile.mat");
      std::ofstream(path_, std::ios::binary) << content;
    } else {
      int fds[2];
      EXPECT_EQ(0, pipe(fds));
      EXPECT_LT(content.size(), 65536u);  // fits the pipe: the write does not wait for a reader
      EXPECT_EQ(static_cast<ssize_t>(content.size()), write(fds[1], content.data(), content.size()));
      close(fds[1]);
      pipe_ = fds[0];
      path_ = "/proc/self/fd/" + std::to_string(pipe_);
    }
    return amatGetOpen(path_.c_str(), className, nullptr, &file_);
  }
  void Close() {
    amatGetClose(&file_);
    amatFreeMatrix(&m_);
    if (pipe_ >= 0) close(pipe_);
    pipe_ = -1;
  }

  // Reads the next matrix; caller storage is made to the size the demand states, so that
  // AddressSanitizer sees every write past it.
  AmatReturnCode Get(const Demand& d) {
    amatFreeMatrix(&m_);
    m_.type = d.type;
    m_.nrow = d.nrow;
    m_.ncol = d.ncol;
    if (d.storage == 0) return amatGetMatrix(&file_, &m_, 0, nullptr, 1);
    std::vector<double> numbers(static_cast<size_t>(d.storage));
    std::vector<double> cells(static_cast<size_t>(d.storage) * 16);
    std::vector<void*> rows(static_cast<size_t>(d.storage));
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = &cells[16 * i];
    const bool perRow = d.type == charMatrix || d.type == realRowMatrix || d.type == doubleRowMatrix;
    m_.data = perRow ? static_cast<void*>(rows.data()) : static_cast<void*>(numbers.data());
    const AmatReturnCode code = amatGetMatrix(&file_, &m_, 0, nullptr, 1);
    if (d.type == charMatrix && code == amatOk) {
      for (int i = 0; i < m_.nrow; ++i) free(rows[i]);
    }
    free(m_.name);
    m_ = AmatMatrix{};
    return code;
  }
  AmatReturnCode Get() { return Get(Demand{voidMatrix, 0, 0, 0}); }

  std::string Message(const std::string& format) const {
    std::string text = format;
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, path_);
    return text;
  }
  std::string Row(int i) const {
    const char* r = static_cast<char**>(m_.data)[i];
    return r ? r : "<absent>";
  }

  std::string path_;
  int pipe_ = -1;
  AmatGetFile file_{};
  AmatMatrix m_{};
};

const std::string kEmptyRows =
    "Error when reading matrix \"rows(2147483647,0)\" from file \"%s\",\n"
    "because a matrix without elements may have at most 65536 rows.\n";
const std::string kWrappingSize =
    "Error when reading numeric data of matrix \"A(2147352580,1073807362)\" from file\n\"%s\"\n";

std::string Declaration(const std::string& line) {
  return "Error scanning the following declaration on file \"%s\":\n" + line +
         "\nExpected is: <type> <name> (<row_dimension>, <column_dimension>)\n"
         "where <type> is \"integer\", \"real\", \"double\" or \"char\" and\n"
         "<name> is the name of the matrix.\n";
}

// A complex 2 x 2 matrix z (real part, then imaginary part) followed by a real matrix b.
std::string ComplexThenReal(bool imaginaryPart = true) {
  MatBytes f;
  f.Header(0, 2, 2, 2, 1).Raw(std::string("z\0", 2)).Values<double>({1, 2, 3, 4});
  if (imaginaryPart) f.Values<double>({5, 6, 7, 8}).Matrix<double>(0, "b", 1, 1, {7});
  return f.bytes;
}

// A header of 2^31 - 1 rows and no columns with the name "rows": 25 bytes.
std::string AbsurdRows(int32_t typeWord) {
  return MatBytes().Header(typeWord, kMaxRows, 0, 5).Raw(std::string("rows\0", 5)).bytes;
}

TEST_F(HostileMatrixFiles, RefusalsGiveTheirCodeAndMessage) {
  const std::string transposedClass = MatBytes().Chars("Aclass", {"C", "1", "d", "binTrans"}).bytes;
  struct Case {
    const char* what;
    std::string content;
    Source source;
    const char* className;
    Demand demand;
    AmatReturnCode code;
    std::string message;
    const char* next;  // the matrix read after the refusal; NULL: not tried
  };
  const Case cases[] = {
      // Complex matrices are passed over whole: the next matrix is read.
      {"complex", ComplexThenReal(), Source::kFile, "NoClass", {voidMatrix, 0, 0, 0}, amatMismatch,
       "Error when reading matrix \"z(2,2)\" from file \"%s\",\n"
       "because it is a complex matrix (imagf = 1); only real matrices can be read.\n",
       "b"},
      {"complex from a pipe", ComplexThenReal(), Source::kPipe, "NoClass", {doubleMatrix, 0, 0, 0},
       amatMismatch,
       "Error when reading matrix \"z(2,2)\" from file \"%s\",\n"
       "because it is a complex matrix (imagf = 1); only real matrices can be read.\n",
       "b"},
      {"complex without its imaginary part", ComplexThenReal(false), Source::kFile, "NoClass",
       {voidMatrix, 0, 0, 0}, amatBadFormat,
       "Error when reading numeric data of matrix \"z(2,2)\" from file\n\"%s\"\n", nullptr},
      // Empty matrices read into rows the caller supplies stay within the rows demanded.
      {"6 x 0 binary text rows into storage for 2",
       MatBytes().Header(51, 6, 0, 2).Raw(std::string("c\0", 2)).Matrix<double>(0, "b", 1, 1, {7}).bytes,
       Source::kFile, "NoClass", {charMatrix, 2, 0, 2}, amatMismatch,
       "Error when reading matrix \"c(6,0)\" from file \"%s\",\nbecause row dimension = 2 required.\n", "b"},
      {"6 x 0 text rows into storage for 2", "#1\nchar c(6,0)\n\n\n\n\n\n\n", Source::kFile, "NoClass",
       {charMatrix, 2, 0, 2}, amatMismatch,
       "Error when reading matrix \"c(6,0)\" from file \"%s\",\nbecause row dimension = 2 required.\n",
       nullptr},
      {"5 x 0 transposed rows into storage for 2",
       transposedClass + MatBytes().Header(0, 0, 5, 2).Raw(std::string("r\0", 2)).bytes, Source::kFile,
       "C", {doubleRowMatrix, 2, 1, 2}, amatMismatch,
       "Error when reading matrix \"r(5,0)\" from file \"%s\",\nbecause row dimension = 2 required.\n",
       nullptr},
      // 2^31 - 1 empty rows: nothing in the file backs one row pointer each.
      {"absurd empty text rows", AbsurdRows(51), Source::kFile, "NoClass", {voidMatrix, 0, 0, 0},
       amatBadFormat, kEmptyRows, nullptr},
      {"absurd empty double rows", AbsurdRows(0), Source::kFile, "NoClass", {doubleRowMatrix, 0, 0, 0},
       amatBadFormat, kEmptyRows, nullptr},
      {"absurd empty float rows from a pipe", AbsurdRows(10), Source::kPipe, "NoClass",
       {realRowMatrix, 0, 0, 0}, amatBadFormat, kEmptyRows, nullptr},
      {"absurd empty double rows declared in text", "#1\ndouble rows(2147483647,0)\n", Source::kFile,
       "NoClass", {doubleRowMatrix, 0, 0, 0}, amatBadFormat, kEmptyRows, nullptr},
      {"absurd empty text rows declared in text", "#1\nchar rows(2147483647,0)\n", Source::kFile,
       "NoClass", {voidMatrix, 0, 0, 0}, amatBadFormat, kEmptyRows, nullptr},
      // Sizes whose byte count wraps in 64 bits, from a file and from a pipe (whose size
      // the reader knows too: it reads a copy).
      {"wrapping size from a pipe", "#1\ndouble A(2147352580,1073807362)\n 1\n", Source::kPipe, "NoClass",
       {voidMatrix, 0, 0, 0}, amatBadFormat, kWrappingSize, nullptr},
      {"wrapping binary size from a pipe",
       MatBytes().Header(0, 2147352580, 1073807362, 2).Raw(std::string("A\0", 2)).Values<double>({1}).bytes,
       Source::kPipe, "NoClass", {voidMatrix, 0, 0, 0}, amatBadFormat, kWrappingSize, nullptr},
      {"wrapping size from a file", "#1\ndouble A(2147352580,1073807362)\n 1\n", Source::kFile, "NoClass",
       {voidMatrix, 0, 0, 0}, amatBadFormat, kWrappingSize, nullptr},
      // Counts beyond the int range are not wrapped into it.
      {"rows beyond int", "#1\ndouble x(4294967297,1)\n 1\n", Source::kFile, "NoClass",
       {voidMatrix, 0, 0, 0}, amatBadFormat, Declaration("double x(4294967297,1)"), nullptr},
      {"columns below int", "#1\ndouble x(1,-4294967297)\n 1\n", Source::kFile, "NoClass",
       {voidMatrix, 0, 0, 0}, amatBadFormat, Declaration("double x(1,-4294967297)"), nullptr},
      {"rows just beyond int", "#1\nint x(2147483648,1)\n 1\n", Source::kFile, "NoClass",
       {voidMatrix, 0, 0, 0}, amatBadFormat, Declaration("int x(2147483648,1)"), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(amatOk, Open(c.content, c.source, c.className)) << amatErrorMessage;
    EXPECT_EQ(c.code, Get(c.demand));
    EXPECT_EQ(Message(c.message), amatErrorMessage);
    if (c.next) {
      ASSERT_EQ(amatOk, Get()) << amatErrorMessage;
      EXPECT_STREQ(c.next, m_.name);
      EXPECT_EQ(amatEndOfFile, Get());
    }
  }
}

// A matrix without elements passes the dimension demands at once, without being compared
// with them, and nothing is read for it: the next matrix follows. Into numeric storage of
// the caller nothing is written (AddressSanitizer sees every write past the demand's size).
TEST_F(HostileMatrixFiles, EmptyMatricesPassTheDimensionDemandsAtOnce) {
  const std::string b = MatBytes().Matrix<double>(0, "b", 1, 1, {7}).bytes;
  struct Case {
    const char* what;
    std::string content;
    Demand demand;
    int nrow;  // as stored; not looked at with caller storage
    int ncol;
  };
  const Case cases[] = {
      {"text 0 x 3 against 5 x 3", "#1\nfloat e(0,3)\n\ndouble b(1,1)\n 7\n", {realMatrix, 5, 3, 0}, 0, 3},
      {"text 0 x 3 against 2 x 2", "#1\nfloat e(0,3)\n\ndouble b(1,1)\n 7\n", {doubleMatrix, 2, 2, 0}, 0, 3},
      {"binary 0 x 4 against 2 x 2", MatBytes().Header(0, 0, 4, 2).Raw(std::string("e\0", 2)).bytes + b,
       {doubleMatrix, 2, 2, 0}, 0, 4},
      {"binary 3 x 0 against at most 1 x 1", MatBytes().Header(20, 3, 0, 2).Raw(std::string("e\0", 2)).bytes + b,
       {integerMatrix, -1, -1, 0}, 3, 0},
      {"binary 6 x 0 text rows against 2 rows", MatBytes().Header(51, 6, 0, 2).Raw(std::string("e\0", 2)).bytes + b,
       {charMatrix, 2, 0, 0}, 6, 0},
      {"binary 0 x 9 into caller storage for 2 x 2",
       MatBytes().Header(0, 0, 9, 2).Raw(std::string("e\0", 2)).bytes + b, {doubleMatrix, 2, 2, 4}, 0, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(amatOk, Open(c.content)) << amatErrorMessage;
    ASSERT_EQ(amatOk, Get(c.demand)) << amatErrorMessage;
    if (c.demand.storage == 0) {
      EXPECT_STREQ("e", m_.name);
      EXPECT_EQ(c.nrow, m_.nrow);
      EXPECT_EQ(c.ncol, m_.ncol);
    }
    ASSERT_EQ(amatOk, Get()) << amatErrorMessage;
    EXPECT_STREQ("b", m_.name);
    EXPECT_EQ(7.0, static_cast<double*>(m_.data)[0]);
    EXPECT_EQ(amatEndOfFile, Get());
  }
}

TEST_F(HostileMatrixFiles, ForeignFilesAreDelivered) {
  // Written on Windows: the carriage returns end lines, they do not end up in the rows.
  ASSERT_EQ(amatOk, Open("#1\r\nchar c(3,3)\r\nabc\r\nd\r\n\r\n\r\ndouble x(1,2)\r\n 1 2\r\n"));
  ASSERT_EQ(amatOk, Get(Demand{charMatrix, 0, 0, 0})) << amatErrorMessage;
  EXPECT_EQ("abc", Row(0));
  EXPECT_EQ("d", Row(1));
  EXPECT_EQ("", Row(2));
  EXPECT_EQ(3, m_.ncol);
  ASSERT_EQ(amatOk, Get(Demand{doubleMatrix, 1, 2, 0})) << amatErrorMessage;
  EXPECT_EQ(2.0, static_cast<double*>(m_.data)[1]);

  // A binary file from a pipe is read from its first byte on.
  const std::string twoByTwo = MatBytes().Matrix<double>(0, "p", 2, 1, {1.5, -2}).Chars("t", {"ab"}).bytes;
  ASSERT_EQ(amatOk, Open(twoByTwo, Source::kPipe)) << amatErrorMessage;
  ASSERT_EQ(amatOk, Get()) << amatErrorMessage;
  EXPECT_STREQ("p", m_.name);
  EXPECT_EQ(-2.0, static_cast<double*>(m_.data)[1]);
  ASSERT_EQ(amatOk, Get()) << amatErrorMessage;
  EXPECT_EQ("ab", Row(0));
  EXPECT_EQ(amatEndOfFile, Get());

  // 2^31 - 1 rows of no columns, where no storage per row is needed: delivered as they are.
  for (Source source : {Source::kFile, Source::kPipe}) {
    ASSERT_EQ(amatOk, Open(AbsurdRows(0), source)) << amatErrorMessage;
    ASSERT_EQ(amatOk, Get(Demand{doubleMatrix, 0, 0, 0})) << amatErrorMessage;
    EXPECT_EQ(kMaxRows, m_.nrow);
    EXPECT_EQ(0, m_.ncol);
  }
}

// Files written by scipy with a complex matrix between two real ones: the complex matrix is
// refused and the real matrices around it are read.
TEST_F(HostileMatrixFiles, ComplexMatrixOfScipyIsRefusedAndTheNextOneRead) {
  const std::string path = Path("complex.mat");
  ASSERT_EQ("", Python(dir_, "scipy.io.savemat('" + path +
                             "', {'a': np.array([[1.5]]), 'z': np.array([[1+2j, 3-4j]]),"
                             " 'b': np.array([[7.0, 8.0]])}, format='4')\n"));
  ASSERT_EQ(amatOk, amatGetOpen(path.c_str(), "NoClass", nullptr, &file_));
  path_ = path;
  ASSERT_EQ(amatOk, Get());
  EXPECT_STREQ("a", m_.name);
  EXPECT_EQ(amatMismatch, Get());
  EXPECT_EQ(Message("Error when reading matrix \"z(1,2)\" from file \"%s\",\n"
                    "because it is a complex matrix (imagf = 1); only real matrices can be read.\n"),
            amatErrorMessage);
  ASSERT_EQ(amatOk, Get()) << amatErrorMessage;
  EXPECT_STREQ("b", m_.name);
  EXPECT_EQ(8.0, static_cast<double*>(m_.data)[1]);
  EXPECT_EQ(amatEndOfFile, Get());
}

// The 25-byte files that declare 2^31 - 1 rows and no columns, read through every entry point
// that models and callers use, stay within 100 MB: refused before any storage per row, or
// delivered without it.
TEST_F(HostileMatrixFiles, AbsurdEmptyRowCountsStayWithinAHundredMegabytes) {
  const std::string texts = Path("texts.mat");
  const std::string doubles = Path("doubles.mat");
  const std::string declared = Path("declared.txt");
  std::ofstream(texts, std::ios::binary) << AbsurdRows(51);
  std::ofstream(doubles, std::ios::binary) << AbsurdRows(0);
  std::ofstream(declared, std::ios::binary) << "#1\ndouble rows(2147483647,0)\n";
  ASSERT_EQ(25u, matfile_test::Contents(texts).size());

  long grownKb = 0;
  const int failures = RunMeasuredInChild(
      [&] {
        int failed = 0;
        auto expect = [&](bool ok, const char* what) {
          if (!ok) fprintf(stderr, "failed: %s (%s)\n", what, amatErrorMessage);
          failed += ok ? 0 : 1;
        };
        for (const std::string& path : {texts, doubles, declared}) {
          for (int type : {voidMatrix, charMatrix, doubleMatrix, realRowMatrix, doubleRowMatrix}) {
            AmatGetFile file{};
            AmatMatrix m{};
            m.type = type;
            expect(amatGetOpen(path.c_str(), "NoClass", nullptr, &file) == amatOk, "open");
            const AmatReturnCode code = amatGetMatrix(&file, &m, 0, nullptr, 1);
            const bool perRow = type == realRowMatrix || type == doubleRowMatrix || path == texts;
            const bool kindMismatch =
                path == texts ? type != voidMatrix && type != charMatrix : type == charMatrix;
            expect(kindMismatch ? code == amatMismatch
                                : (perRow ? code == amatBadFormat && strstr(amatErrorMessage, "at most 65536 rows")
                                          : code == amatOk && m.nrow == kMaxRows),
                   path.c_str());
            amatFreeMatrix(&m);
            amatGetClose(&file);
          }
        }
        StringArray textNames{}, doubleNames{};
        RealArray array{};
        IntegerArray size{};
        expect(run_model_call(block.block, [&] {
                 textNames = ReadMatrixNames(texts.c_str());
                 doubleNames = ReadMatrixNames(doubles.c_str());
                 array = RealReadArray(declared.c_str(), "rows", 2);
                 size = ReadMatrixSize(doubles.c_str(), "rows");
               }) == 0,
               "model-level readers");
        expect(textNames.dims[0] == 0 && doubleNames.dims[0] == 1, "names");
        expect(array.dims[0] == kMaxRows && array.dims[1] == 0, "array");
        expect(size.data[0] == kMaxRows && size.data[1] == 0, "size");
        expect(run_model_call(block.block, [&] { StringReadArray(texts.c_str(), "rows", 1); }) == 1,
               "texts refused");
        return failed;
      },
      &grownKb);
  EXPECT_EQ(0, failures);
  EXPECT_LT(grownKb, 100 * 1024);
}

// The text writer refuses names that its reader could not scan back, whole matrices and
// row-wise ones alike; the file stays readable and goes on with the next matrix. Binary
// files carry any name.
TEST_F(HostileMatrixFiles, TextWriterRefusesNamesItCannotReadBack) {
  const std::string path = Path("names.txt");
  double value = 1;
  const std::string tooLong(101, 'n');
  const std::string longest(100, 'n');
  const char* refused[] = {"a b", "a\tb", "f(x)", "", "line\nbreak", tooLong.c_str()};
  AmatPutFile out;
  ASSERT_EQ(amatOk, amatPutOpen(path.c_str(), 0, binTrans, "", "", "", &out));
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(amatError, amatPutMatrix(&out, Mat(name, 1, 1, doubleMatrix, &value)));
    EXPECT_EQ("Error when writing matrix \"" + std::string(name) + "(1,1)\" to file \"" + path +
                  "\":\nin a text file the name must have 1 to 100 characters and no blank, tab,\n"
                  "line break or '(', or it cannot be read back\n\n",
              amatErrorMessage);
    EXPECT_EQ(amatError, amatPutRinit(&out, name, 2, doubleMatrix));
    EXPECT_EQ("Error when writing matrix \"" + std::string(name) + "(0,2)\" to file \"" + path +
                  "\":\nin a text file the name must have 1 to 100 characters and no blank, tab,\n"
                  "line break or '(', or it cannot be read back\n\n",
              amatErrorMessage);
  }
  for (const char* name : {longest.c_str(), "a,b)", "x.y"}) {
    ASSERT_EQ(amatOk, amatPutMatrix(&out, Mat(name, 1, 1, doubleMatrix, &value))) << amatErrorMessage;
  }
  ASSERT_EQ(amatOk, amatPutClose(&out));
  ASSERT_EQ(amatOk, Open(matfile_test::Contents(path)));
  for (const char* name : {longest.c_str(), "a,b)", "x.y"}) {
    ASSERT_EQ(amatOk, Get()) << amatErrorMessage;
    EXPECT_STREQ(name, m_.name);
  }
  EXPECT_EQ(amatEndOfFile, Get());

  const std::string binary = Path("names.mat");
  ASSERT_EQ(amatOk, amatPutFile(binary.c_str(), 1, Mat("a b(", 1, 1, doubleMatrix, &value)));
  ASSERT_EQ(amatOk, Open(matfile_test::Contents(binary)));
  ASSERT_EQ(amatOk, Get());
  EXPECT_STREQ("a b(", m_.name);
}

}  // namespace
