// Matrix file writer: text and binary layouts, class matrix, row-wise writing, failures.
// Binary files are checked byte by byte and read back by scipy.io.loadmat.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "amat.h"
#include "matfile_test_support.h"

namespace {

using matfile_test::Contents;
using matfile_test::Mat;
using matfile_test::Python;

// Each test writes into its own temporary folder through Path.
class AmatWriter : public TempFolderTest<> {
 protected:
  // Writes one matrix to a fresh text file (no class) and returns the text after "#1".
  std::string TextOf(AmatMatrix m, const char* description = nullptr,
                     const char* const* comments = nullptr, int indent = 0) {
    // The same t.txt is overwritten by every call.
    std::string path = Path("t.txt");
    AmatPutFile f;
    // Uses text format 0, normal storage, and no class, version or description.
    EXPECT_EQ(amatOk, amatPutOpen(path.c_str(), 0, binNormal, nullptr, nullptr, nullptr, &f));
    // EXPECT is used rather than ASSERT, because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    EXPECT_EQ(amatOk, amatPutMatrixDoc(&f, m, description, comments, indent)) << amatErrorMessage;
    EXPECT_EQ(amatOk, amatPutClose(&f));
    std::string all = Contents(path);
    // Every text file starts with "#1\n", which is cut off before returning.
    EXPECT_EQ("#1\n", all.substr(0, 3));
    return all.substr(3);
  }
};

TEST(AmatRecord, FreeLeavesAFreshRecordAndSetTakesPointersOver) {
  AmatMatrix m;
  char** rows = static_cast<char**>(malloc(2 * sizeof(char*)));
  rows[0] = strdup("ab");
  rows[1] = strdup("abcd");
  // The record takes over the heap name and rows, and data is the very array passed in.
  amatSetMatrix(strdup("c"), 2, 4, charMatrix, rows, &m);
  EXPECT_EQ(rows, m.data);
  // rowCount is set so the comparison also shows that freeing resets it.
  m.rowCount = 3;
  amatFreeMatrix(&m);
  AmatMatrix fresh;
  // The 0x5a fill makes the memcmp fail unless amatInitMatrix sets every byte the same way
  // amatFreeMatrix left the freed record.
  memset(&fresh, 0x5a, sizeof fresh);
  amatInitMatrix(&fresh);
  EXPECT_EQ(0, memcmp(&fresh, &m, sizeof m));

  double** blocks = static_cast<double**>(malloc(2 * sizeof(double*)));
  blocks[0] = static_cast<double*>(malloc(8));
  blocks[1] = static_cast<double*>(malloc(8));
  // A double row matrix owns each row block as well as the pointer array.
  amatSetMatrix(strdup("r"), 2, 1, doubleRowMatrix, blocks, &m);
  amatFreeMatrix(&m);  // the sanitizer build proves every block freed
  // The free and init calls accept null pointers.
  amatFreeStrings(nullptr, 3);
  amatFreeMatrix(nullptr);
  amatInitMatrix(nullptr);
}

TEST(AmatRecord, DemandCheck) {
  AmatGetFile file{};
  // Only the file name is needed, to build the messages.
  file.name = const_cast<char*>("f.mat");
  // Each case pairs a found header with a demand. A demand of 0 rows or columns asks for nothing,
  // a negative one is an upper bound, and voidMatrix leaves the type open. Negative found
  // dimensions are a bad format whatever is demanded.
  struct Case {
    int foundType, nrow, ncol, demandType, demandRows, demandCols;
    AmatReturnCode code;
    const char* message;
  } cases[] = {
      {charMatrix, 1, 2, doubleMatrix, 0, 0, amatMismatch,
       "Error when reading matrix \"M(1,2)\" from file \"f.mat\",\nbecause matrix should be of type "
       "\"integer\", \"real\" or \"double\"\nand not of type \"char\".\n"},
      {realMatrix, 1, 2, charMatrix, 0, 0, amatMismatch,
       "Error when reading matrix \"M(1,2)\" from file \"f.mat\",\nbecause matrix should be of type "
       "\"char\" and not of type \"real\".\n"},
      {doubleMatrix, -1, 2, doubleMatrix, 0, 0, amatBadFormat,
       "Wrong row dimension (= -1) of matrix \"M\" on file \"f.mat\".\nDimension must be >= 0.\n"},
      {doubleMatrix, 1, -2, voidMatrix, 0, 0, amatBadFormat,
       "Wrong column dimension (= -2) of matrix \"M\" on file \"f.mat\".\nDimension must be >= 0.\n"},
      {doubleMatrix, 0, 3, doubleMatrix, 5, 0, amatError,
       "Error when reading matrix \"M(0,3)\" from file \"f.mat\",\nbecause number of matrix elements is zero.\n"},
      {doubleMatrix, 2, 3, doubleMatrix, 3, 0, amatMismatch,
       "Error when reading matrix \"M(2,3)\" from file \"f.mat\",\nbecause row dimension = 3 required.\n"},
      {doubleMatrix, 2, 3, doubleMatrix, 2, 4, amatMismatch,
       "Error when reading matrix \"M(2,3)\" from file \"f.mat\",\nbecause column dimension = 4 required.\n"},
      {doubleMatrix, 10, 3, doubleMatrix, -10, 0, amatOk, nullptr},
      {integerMatrix, 11, 3, doubleMatrix, -10, 0, amatMismatch,
       "Error when reading matrix \"M(11,3)\" from file \"f.mat\",\nbecause row dimension <= 10 required.\n"},
      {integerMatrix, 1, 3, voidMatrix, 0, -2, amatMismatch,
       "Error when reading matrix \"M(1,3)\" from file \"f.mat\",\nbecause column dimension <= 2 required.\n"},
      // 65536 * 65536 wraps to 0 in 32 bits; the matrix is not empty.
      {doubleMatrix, 65536, 65536, voidMatrix, 0, 0, amatOk, nullptr},
  };
  for (const Case& c : cases) {
    // The message is preset, so cases that pass can show it untouched.
    strcpy(amatErrorMessage, "unchanged");
    // Mat builds records with no data, because only header fields are compared.
    AmatMatrix found = Mat("M", c.nrow, c.ncol, c.foundType, nullptr);
    AmatMatrix demand = Mat(nullptr, c.demandRows, c.demandCols, c.demandType, nullptr);
    EXPECT_EQ(c.code, amatCheckDemand(&file, &found, &demand)) << c.nrow << "x" << c.ncol;
    EXPECT_STREQ(c.message ? c.message : "unchanged", amatErrorMessage);
  }
  // A null file is refused and sets a fixed message.
  AmatMatrix any{};
  EXPECT_EQ(amatBadFormat, amatCheckDemand(nullptr, &any, &any));
  EXPECT_STREQ("Unexpected null-pointer", amatErrorMessage);
}

TEST_F(AmatWriter, IntegerTextLayout) {
  int32_t a[] = {1, 2, 3, 4, 5, 6};
  // Each value takes the width of the widest value plus one leading blank, and each row of the
  // column-major data becomes a line.
  EXPECT_EQ("int A(2,3)\n 1 3 5\n 2 4 6\n\n", TextOf(Mat("A", 2, 3, integerMatrix, a)));
  int32_t b[] = {-12, 5};
  // -12 sets the width to 3, so 5 is padded to "  5".
  EXPECT_EQ("int B(1,2)\n -12   5\n\n", TextOf(Mat("B", 1, 2, integerMatrix, b)));
  int32_t c[] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Of eight values, seven fill the first line and the eighth goes to an indented continuation
  // line.
  EXPECT_EQ("int C(1,8)\n 1 2 3 4 5 6 7\n     8\n\n", TextOf(Mat("C", 1, 8, integerMatrix, c)));
  int32_t extreme[] = {INT32_MIN, INT32_MAX};
  // INT32_MIN needs 11 characters, which sets the width for both rows.
  EXPECT_EQ("int E(2,1)\n -2147483648\n  2147483647\n\n", TextOf(Mat("E", 2, 1, integerMatrix, extreme)));
}

TEST_F(AmatWriter, FloatAndDoubleTextLayout) {
  // Integral values are written plainly inside their field, the others with 8 significant digits.
  // Infinity comes out as 3.4028235E+38, and the sixth value starts a continuation line.
  float f[] = {2.5f, 3.0f, 200000.0f, -7.0f, std::numeric_limits<float>::infinity(), 1, 2};
  EXPECT_EQ(
      "float F(1,7)\n  2.5000000E+00       3         2.0000000E+05      -7         3.4028235E+38\n"
      "           1              2       \n\n",
      TextOf(Mat("F", 1, 7, realMatrix, f)));
  // Column 1 integral (width 3), column 2 not.
  double d[] = {1, 20, 300, 0.5, 4, 1e6};
  // Doubles get 17 significant digits in a 24-character field. The integral 4 in the second column
  // is written plainly in the same field width.
  EXPECT_EQ("double D(3,2)\n    1  5.0000000000000000E-01\n   20       4                \n"
            "  300  1.0000000000000000E+06\n\n",
            TextOf(Mat("D", 3, 2, doubleMatrix, d)));
  // Four non-integer columns: the line breaks once its width passes 70.
  double w[] = {0.5, 0.25, 0.125, 0.0625};
  EXPECT_EQ("double W(1,4)\n  5.0000000000000000E-01  2.5000000000000000E-01  1.2500000000000000E-01\n"
            "  6.2500000000000000E-02\n\n",
            TextOf(Mat("W", 1, 4, doubleMatrix, w)));
  // A row matrix is laid out the same way from its row pointers: w and w + 2 give the rows {0.5,
  // 0.25} and {0.125, 0.0625}.
  double* rows[] = {w, w + 2};
  EXPECT_EQ("double R(2,2)\n  5.0000000000000000E-01  2.5000000000000000E-01\n"
            "  1.2500000000000000E-01  6.2500000000000000E-02\n\n",
            TextOf(Mat("R", 2, 2, doubleRowMatrix, rows)));
}

TEST_F(AmatWriter, CharactersAndCommentsInText) {
  // A null row is written as an empty line, and newline and backslash are escaped.
  const char* rows[] = {"ab", nullptr, "a\nb\\c"};
  // The description line goes before the declaration. Width 0 becomes 5, the length of "a\nb\\c".
  EXPECT_EQ("Some text\nchar S(3,5)\nab\n\na\\nb\\\\c\n\n",
            TextOf(Mat("S", 3, 0, charMatrix, rows), "Some text"));
  // A declared width shorter than the rows is raised to the longest row.
  EXPECT_EQ("char S(3,5)\nab\n\na\\nb\\\\c\n\n", TextOf(Mat("S", 3, 2, charMatrix, rows)));
  // A width wider than every row is kept.
  EXPECT_EQ("char S(3,9)\nab\n\na\\nb\\\\c\n\n", TextOf(Mat("S", 3, 9, charMatrix, rows)));

  // One comment is added per row. With indent 4 each is set off by "   # " and escaped; with
  // indent 0 it is appended as it stands.
  int32_t info[] = {0, 1, 1, 2, 0, 0, -1, -1};
  const char* names[] = {"time", "x\ny"};
  EXPECT_EQ("int I(2,4)\n  0  1  0 -1   # time\n  1  2  0 -1   # x\\ny\n\n",
            TextOf(Mat("I", 2, 4, integerMatrix, info), nullptr, names, 4));
  EXPECT_EQ("int I(2,4)\n  0  1  0 -1time\n  1  2  0 -1x\ny\n\n",
            TextOf(Mat("I", 2, 4, integerMatrix, info), nullptr, names, 0));
}

TEST_F(AmatWriter, BinaryCharacterLayout) {
  const char* rows[] = {"ab", "abcd"};
  // With trans 0 the 2 x 4 block is stored column by column. With trans 1 it is stored row by row,
  // with rows and columns swapped in the header.
  for (int trans : {0, 1}) {
    std::string path = Path("c.mat");
    AmatPutFile f;
    ASSERT_EQ(amatOk, amatPutOpen(path.c_str(), 1, binNormal, nullptr, nullptr, nullptr, &f));
    f.bstruct = trans;  // the storage structure of later matrices
    // Rows shorter than the width are padded with '.'.
    ASSERT_EQ(amatOk, amatPutMatrixPad(&f, Mat("c", 2, 0, charMatrix, rows), '.'));
    ASSERT_EQ(amatOk, amatPutClose(&f));
    std::string bytes = Contents(path);
    int32_t header[5];
    memcpy(header, bytes.data(), 20);
    EXPECT_EQ(51, header[0]);
    EXPECT_EQ(trans ? 4 : 2, header[1]);
    EXPECT_EQ(trans ? 2 : 4, header[2]);
    EXPECT_EQ(0, header[3]);
    // The name length 2 counts the trailing NUL of "c".
    EXPECT_EQ(2, header[4]);
    EXPECT_EQ(std::string("c\0", 2), bytes.substr(20, 2));
    // Column by column, "ab" is ended by a NUL before the padding: a a, b b, NUL c, . d. Row by
    // row, the padding follows "ab" directly.
    EXPECT_EQ(trans ? std::string("ab..abcd") : std::string("aabb\0c.d", 8), bytes.substr(22));
  }
}

TEST_F(AmatWriter, BinaryFileReadByScipy) {
  std::string path = Path("all.mat");
  int32_t ints[] = {1, -2, 3, 4, 5, 6};
  float floats[] = {0.5f, -1.25f};
  double doubles[] = {0.1, 2, 1e300, -3.5};
  double row0[] = {1, 2, 3};
  double row1[] = {4, 5, 6};
  double* rows[] = {row0, row1};
  const char* texts[] = {"ab", "abcd"};
  AmatPutFile f;
  ASSERT_EQ(amatOk, amatPutOpen(path.c_str(), 1, binNormal, nullptr, nullptr, nullptr, &f));
  // One binary file holds an integer, a float and a double matrix, a row matrix and a text matrix.
  ASSERT_EQ(amatOk, amatPutMatrix(&f, Mat("ints", 2, 3, integerMatrix, ints)));
  ASSERT_EQ(amatOk, amatPutMatrix(&f, Mat("floats", 1, 2, realMatrix, floats)));
  ASSERT_EQ(amatOk, amatPutMatrix(&f, Mat("doubles", 2, 2, doubleMatrix, doubles)));
  ASSERT_EQ(amatOk, amatPutMatrix(&f, Mat("rows", 2, 3, doubleRowMatrix, rows)));
  ASSERT_EQ(amatOk, amatPutMatrix(&f, Mat("texts", 2, 0, charMatrix, texts)));
  ASSERT_EQ(amatOk, amatPutClose(&f));
  // loadmat shows the column-major ints {1, -2, 3, 4, 5, 6} as [[1, 3, 5], [-2, 4, 6]] and the row
  // matrix as an ordinary 2 x 3. The texts are shown after the NUL and blank padding is stripped.
  EXPECT_EQ(
      "ints int32 [[1, 3, 5], [-2, 4, 6]]\n"
      "floats float32 [[0.5, -1.25]]\n"
      "doubles float64 [[0.1, 1e+300], [2.0, -3.5]]\n"
      "rows float64 [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]\n"
      "texts ['ab', 'abcd']\n",
      Python(dir_, "d = scipy.io.loadmat('" + path + "')\n"
                   "for k in ['ints', 'floats', 'doubles', 'rows']:\n"
                   "    print(k, d[k].dtype, d[k].tolist())\n"
                   "print('texts', [s.rstrip('\\x00 ') for s in d['texts']])\n"));
}

TEST_F(AmatWriter, ClassMatrixAndTransposedStorage) {
  std::string path = Path("class.mat");
  double values[] = {1, 2, 3, 4, 5, 6};  // 2 x 3, column-major
  AmatPutFile f;
  // binTrans with class Atrajectory and version 1.1 gives a four-row class matrix ending in
  // "binTrans".
  ASSERT_EQ(amatOk, amatPutOpen(path.c_str(), 1, binTrans, "Atrajectory", "1.1", nullptr, &f));
  ASSERT_EQ(amatOk, amatPutMatrix(&f, Mat("m", 2, 3, doubleMatrix, values)));
  ASSERT_EQ(amatOk, amatPutClose(&f));
  // The class matrix is stored column by column; m transposed, so scipy sees 3 x 2.
  EXPECT_EQ("['Atrajectory', '1.1', '', 'binTrans']\n[[1.0, 3.0, 5.0], [2.0, 4.0, 6.0]]\n",
            Python(dir_, "d = scipy.io.loadmat('" + path + "')\n"
                         "print([s.strip('\\x00 ') for s in d['Aclass']])\n"
                         "print(d['m'].T.tolist())\n"));

  std::string text = Path("class.txt");
  // A text file with class C, no version and a description. The version row is written as a single
  // blank, and no binTrans row appears.
  ASSERT_EQ(amatOk, amatPutOpen(text.c_str(), 0, binTrans, "C", nullptr, "about", &f));
  ASSERT_EQ(amatOk, amatPutClose(&f));
  EXPECT_EQ("#1\nchar Aclass(3,5)\nC\n \nabout\n\n", Contents(text));
}

TEST_F(AmatWriter, RowWiseTextKeepsTheDeclarationCurrent) {
  std::string path = Path("rows.txt");
  AmatPutFile f;
  // Row-wise writing needs binTrans, and text files accept it as well.
  ASSERT_EQ(amatOk, amatPutOpen(path.c_str(), 0, binTrans, nullptr, nullptr, nullptr, &f));
  ASSERT_EQ(amatOk, amatPutRinit(&f, "x", 3, realMatrix));
  const float r1[] = {1, 2.5f, -3};
  const float r2[] = {4, 5, 6};
  ASSERT_EQ(amatOk, amatPutRrow(&f, r1));
  ASSERT_EQ(amatOk, amatPutRrow(&f, r2));
  // After two rows the declaration already reads x(2,3), followed by 29 blanks, and the rows are
  // written with 8 significant digits.
  const std::string rows =
      "  1.0000000E+00  2.5000000E+00 -3.0000000E+00\n  4.0000000E+00  5.0000000E+00  6.0000000E+00\n";
  EXPECT_EQ("#1\nfloat x(2,3) " + std::string(29, ' ') + "\n" + rows, Contents(path));
  // Ending the row matrix adds the closing blank line and clears rowName.
  ASSERT_EQ(amatOk, amatPutRend(&f));
  EXPECT_EQ(nullptr, f.rowName);
  ASSERT_EQ(amatOk, amatPutClose(&f));
  EXPECT_EQ("#1\nfloat x(2,3) " + std::string(29, ' ') + "\n" + rows + "\n", Contents(path));

  // Six values wrap after the fifth; a double matrix is declared as such.
  ASSERT_EQ(amatOk, amatPutOpen(path.c_str(), 0, binTrans, nullptr, nullptr, nullptr, &f));
  // Rows are passed as floats even for a double matrix.
  ASSERT_EQ(amatOk, amatPutRinit(&f, "y", 6, doubleRowMatrix));
  const float six[] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(amatOk, amatPutRrow(&f, six));
  ASSERT_EQ(amatOk, amatPutRend(&f));
  ASSERT_EQ(amatOk, amatPutClose(&f));
  EXPECT_EQ("#1\ndouble y(1,6) " + std::string(29, ' ') +
                "\n  1.0000000E+00  2.0000000E+00  3.0000000E+00  4.0000000E+00  5.0000000E+00\n"
                "      6.0000000E+00\n\n",
            Contents(path));
}

TEST_F(AmatWriter, RowWiseBinaryIsAValidFileAfterEveryRow) {
  std::string path = Path("rows.mat");
  AmatPutFile f;
  ASSERT_EQ(amatOk, amatPutOpen(path.c_str(), 1, binTrans, nullptr, nullptr, nullptr, &f));
  ASSERT_EQ(amatOk, amatPutRinit(&f, "x", 3, realMatrix));
  const float r1[] = {1, 2, 3};
  const float r2[] = {4, 5, 6.5f};
  ASSERT_EQ(amatOk, amatPutRrow(&f, r1));
  ASSERT_EQ(amatOk, amatPutRrow(&f, r2));
  std::string bytes = Contents(path);
  // The file holds a 20-byte header, "x" with its NUL, and two rows of three 4-byte floats.
  ASSERT_EQ(20u + 2 + 24, bytes.size());
  int32_t header[5];
  memcpy(header, bytes.data(), 20);
  // The header gives 3 rows and 2 columns, the matrix transposed, counting the rows written so
  // far. loadmat reads the data as float32.
  EXPECT_EQ((std::vector<int32_t>{10, 3, 2, 0, 2}), std::vector<int32_t>(header, header + 5));
  EXPECT_EQ("float32 [[1.0, 2.0, 3.0], [4.0, 5.0, 6.5]]\n",
            Python(dir_, "d = scipy.io.loadmat('" + path + "')['x']\nprint(d.dtype, d.T.tolist())\n"));
  // Rows of a double matrix are widened to match the header's type word 0.
  ASSERT_EQ(amatOk, amatPutRinit(&f, "y", 2, doubleMatrix));
  // Only the first two values of r2, 4 and 5, fill the two columns.
  ASSERT_EQ(amatOk, amatPutRrow(&f, r2));
  ASSERT_EQ(amatOk, amatPutRend(&f));
  ASSERT_EQ(amatOk, amatPutClose(&f));
  EXPECT_EQ("float64 [[4.0, 5.0]]\n",
            Python(dir_, "d = scipy.io.loadmat('" + path + "')['y']\nprint(d.dtype, d.T.tolist())\n"));
}

TEST_F(AmatWriter, RowWiseRefusals) {
  std::string path = Path("r.mat");
  AmatPutFile f;
  ASSERT_EQ(amatOk, amatPutOpen(path.c_str(), 1, binTrans, nullptr, nullptr, nullptr, &f));
  // Only real and double matrices can be written row-wise.
  EXPECT_EQ(amatError, amatPutRinit(&f, "x", 3, charMatrix));
  EXPECT_EQ(std::string("Wrong argument \"type\" (= 4) in function amatPutRinit,\nwhen initializing writing of "
                        "matrix \"x\" to file \"") + path +
                "\".\n(type = realMatrix or doubleMatrix required).\n",
            amatErrorMessage);
  // A negative column count is an error, and a null name or a null file is a bad format.
  EXPECT_EQ(amatError, amatPutRinit(&f, "x", -1, realMatrix));
  EXPECT_EQ(amatBadFormat, amatPutRinit(&f, nullptr, 3, realMatrix));
  EXPECT_EQ(amatBadFormat, amatPutRinit(nullptr, "x", 3, realMatrix));
  EXPECT_EQ(amatOk, amatPutClose(&f));

  // The same path reopened with binNormal refuses row-wise writing.
  ASSERT_EQ(amatOk, amatPutOpen(path.c_str(), 1, binNormal, nullptr, nullptr, nullptr, &f));
  EXPECT_EQ(amatError, amatPutRinit(&f, "x", 3, realMatrix));
  EXPECT_EQ("In order to write matrix \"x\" row-wise to file \"" + path +
                "\",\nthe file has to be opened with \"bstruct = binTrans\" and not\nwith \"bstruct = "
                "binNormal\" (function amatPutOpen).\n",
            amatErrorMessage);
  EXPECT_EQ(amatOk, amatPutClose(&f));
}

TEST_F(AmatWriter, StandardOutputGetsTextButNoRowsAndStaysOpen) {
  AmatPutFile f;
  testing::internal::CaptureStdout();
  // An empty path writes to standard output, so there is no file and no name.
  ASSERT_EQ(amatOk, amatPutOpen("", 0, binTrans, nullptr, nullptr, nullptr, &f));
  EXPECT_EQ(0, f.isFile);
  EXPECT_EQ(nullptr, f.name);
  EXPECT_EQ(amatError, amatPutRinit(&f, "x", 3, realMatrix));
  EXPECT_STREQ("Not possible to use functions amatPutRxxx, in order to write\nmatrix \"x\" row-wise, because "
               "output stream is no file, but stdout.\n",
               amatErrorMessage);
  EXPECT_EQ(amatOk, amatPutClose(&f));
  EXPECT_EQ(nullptr, f.fp);
  // Standard output stays usable for the process after the close.
  EXPECT_GE(printf("after\n"), 0);
  // Only the "#1" line reached standard output; the refused row matrix added nothing.
  EXPECT_EQ("#1\nafter\n", testing::internal::GetCapturedStdout());
}

TEST_F(AmatWriter, WholeMatrixRefusals) {
  std::string path = Path("w.txt");
  AmatPutFile f;
  ASSERT_EQ(amatOk, amatPutOpen(path.c_str(), 0, binNormal, nullptr, nullptr, nullptr, &f));
  // voidMatrix gives no element type to write.
  EXPECT_EQ(amatError, amatPutMatrix(&f, Mat("v", 1, 1, voidMatrix, nullptr)));
  EXPECT_EQ("Error when writing matrix \"v(1,1)\" to file \"" + path +
                "\":\nThe datatype of the matrix is not specified (matrix.type = voidMatrix).\n",
            amatErrorMessage);
  EXPECT_EQ(amatError, amatPutMatrix(&f, Mat("v", 1, 1, 9, nullptr)));
  EXPECT_EQ("Error should never occur when writing matrix \"v(1,1)\" to\nfile \"" + path +
                "\" (matrix.type = 9)\n",
            amatErrorMessage);
  double one = 1;
  // A negative row count is an error. Missing data, a missing row, a missing name or a null file
  // are bad formats.
  EXPECT_EQ(amatError, amatPutMatrix(&f, Mat("n", -1, 2, doubleMatrix, &one)));
  EXPECT_EQ(amatBadFormat, amatPutMatrix(&f, Mat("n", 2, 2, doubleMatrix, nullptr)));
  double* missingRow[] = {&one, nullptr};
  EXPECT_EQ(amatBadFormat, amatPutMatrix(&f, Mat("n", 2, 1, doubleRowMatrix, missingRow)));
  EXPECT_EQ(amatBadFormat, amatPutMatrix(&f, Mat(nullptr, 1, 1, doubleMatrix, &one)));
  EXPECT_EQ(amatBadFormat, amatPutMatrix(nullptr, Mat("x", 1, 1, doubleMatrix, &one)));
  EXPECT_EQ("Unexpected null-pointer", std::string(amatErrorMessage));
  EXPECT_EQ(amatOk, amatPutClose(&f));
  EXPECT_EQ("#1\n", Contents(path));  // nothing of the refused matrices reached the file
}

TEST_F(AmatWriter, MessagesStayWithinTheBuffer) {
  std::string longName(3000, 'n');
  double one = 1;
  AmatPutFile f;
  // The path lies under a directory that does not exist, so the open fails.
  std::string longPath = Path("") + std::string(200, 'p');
  ASSERT_EQ(amatError, amatPutOpen((longPath + "/x/y").c_str(), 1, 0, nullptr, nullptr, nullptr, &f));
  EXPECT_EQ(nullptr, f.fp);
  EXPECT_EQ(0, strncmp(amatErrorMessage, "Error opening file \"", 20));
  ASSERT_EQ(amatOk, amatPutOpen(Path("m.txt").c_str(), 0, 0, nullptr, nullptr, nullptr, &f));
  // The 3000-character name is cut to 400 characters in the message, which stays shorter than
  // amatErrorMessageSize.
  EXPECT_EQ(amatError, amatPutMatrix(&f, Mat(longName.c_str(), 1, 1, voidMatrix, &one)));
  std::string message = amatErrorMessage;
  std::string start = "Error when writing matrix \"" + std::string(400, 'n') + "(1,1)\" to file \"";
  EXPECT_EQ(start, message.substr(0, start.size()));
  EXPECT_LT(message.size(), static_cast<size_t>(amatErrorMessageSize));
  EXPECT_EQ(amatOk, amatPutClose(&f));
}

// /dev/full accepts the open and fails every write that reaches it.
TEST_F(AmatWriter, LostWritesAreFailures) {
  float row[] = {1, 2, 3};
  AmatPutFile f;
  // Opening and initializing succeed because nothing has reached the device yet.
  ASSERT_EQ(amatOk, amatPutOpen("/dev/full", 1, binTrans, nullptr, nullptr, nullptr, &f));
  ASSERT_EQ(amatOk, amatPutRinit(&f, "x", 3, realMatrix));
  // The row sits in the stream buffer; the header rewrite pushes it out and fails.
  EXPECT_EQ(amatError, amatPutRrow(&f, row));
  EXPECT_STREQ("Error when writing matrix \"x\" row-wise to file \"/dev/full\":\nNo space left on device\n",
               amatErrorMessage);
  // Closing after the failure still clears fp.
  amatPutClose(&f);
  EXPECT_EQ(nullptr, f.fp);

  double value = 1;
  // A whole-file write fails only when the close flushes the buffered data, as the closing-file
  // message shows.
  EXPECT_EQ(amatError, amatPutFile("/dev/full", 1, Mat("v", 1, 1, doubleMatrix, &value)));
  EXPECT_EQ(0, strncmp(amatErrorMessage, "Error when closing file \"/dev/full\":\n", 37)) << amatErrorMessage;
}

}  // namespace
