// Matrix file reader: opening and class checks, demands, type decisions and conversions,
// text and binary data, resumed row matrices, and malformed files. Files written by
// scipy.io.savemat are read back as an independent check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "amat.h"
#include "matfile_test_support.h"

namespace {

using matfile_test::MatBytes;

// Each test gets a temporary folder from TempFolderTest. file_ and m_ carry one open reader and
// one matrix record between the helpers, and both are released again after every test.
class AmatReader : public TempFolderTest<> {
 protected:
  // Closes whatever file a test left open before the base class tears down the folder.
  void TearDown() override {
    amatGetClose(&file_);
    TempFolderTest::TearDown();
  }

  // Writes content byte for byte into the temporary folder. Reusing a name replaces the earlier
  // file, so tests with several cases can share one path.
  std::string Write(const std::string& content, const char* name = "f.mat") {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Opens content without class check.
  AmatReturnCode Open(const std::string& content) {
    // path_ keeps the last written path, so error messages that quote it can be compared in full.
    path_ = Write(content);
    return amatGetOpen(path_.c_str(), "NoClass", nullptr, &file_);
  }

  // Reads the next matrix with the given demands into m_ (released by the fixture).
  AmatReturnCode Get(int type = voidMatrix, int nrow = 0, int ncol = 0, const char* name = nullptr,
                     int voidPrecision = 0, int trim = 1) {
    // Releasing the previous result first means each call starts from an empty record, and m_
    // never holds the storage of two matrices.
    amatFreeMatrix(&m_);
    m_.type = type;
    m_.nrow = nrow;
    m_.ncol = ncol;
    // The demanded name is copied to the heap because the record is later released by
    // amatFreeMatrix. A null name demands no particular name.
    m_.name = name ? strdup(name) : nullptr;
    // No resume position is passed. trim 1 cuts trailing blanks from text rows, as the
    // transposed-file test shows.
    return amatGetMatrix(&file_, &m_, voidPrecision, nullptr, trim);
  }

  // Text rows come back as an array of C strings. A null row is shown as "<absent>" so tests can
  // tell it apart from an empty row.
  std::string Row(int i) const {
    const char* r = static_cast<char**>(m_.data)[i];
    return r ? r : "<absent>";
  }
  // Reads element (i, j) of a column-major double block. For nrow 2, D(1, 2) reads index 1 + 2 * 2
  // = 5.
  double D(int i, int j) const { return static_cast<double*>(m_.data)[i + j * m_.nrow]; }

  // m_ is released here, while TearDown only closes the file.
  ~AmatReader() override { amatFreeMatrix(&m_); }

  std::string path_;
  // Zero-initialized, so the first Get and the close in TearDown see null pointers.
  AmatGetFile file_{};
  AmatMatrix m_{};
};

TEST_F(AmatReader, EmptyTextFileAndFirstLineChecks) {
  // A lone "#1" line is a valid text file, format 0, that holds no matrices.
  ASSERT_EQ(amatOk, Open("#1\n"));
  EXPECT_EQ(0, file_.format);
  // Reading past the end keeps returning end-of-file with the same message, three calls in a row.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(amatEndOfFile, Get());
    EXPECT_EQ("Error reading matrix header from file \"" + path_ + "\":\nEnd-of-File reached\n", amatErrorMessage);
  }
  // Closing clears both pointers, so the later close in TearDown meets a file that is already
  // closed.
  amatGetClose(&file_);
  EXPECT_EQ(nullptr, file_.fp);
  EXPECT_EQ(nullptr, file_.name);

  // The first line must be exactly "#1". "#2" is refused at open and leaves no stream open, a lone
  // "#" is a bad format, and an empty file fails on its very first character.
  EXPECT_EQ(amatOpenFailed, Open("#2\n"));
  EXPECT_EQ("Error reading format and version information in first line of \nfile \"" + path_ +
                "\": \"#1\" expected, but \"#2\" found.\n",
            amatErrorMessage);
  EXPECT_EQ(nullptr, file_.fp);
  EXPECT_EQ(amatBadFormat, Open("#"));
  EXPECT_EQ(amatOpenFailed, Open(""));
  EXPECT_EQ("Error reading first character from file \"" + path_ + "\":\nEnd-Of-File reached.\n", amatErrorMessage);
  // A missing file reports the system's reason text. A null path is a bad format rather than an
  // open failure.
  EXPECT_EQ(amatOpenFailed, amatGetOpen((dir_ + "/missing").c_str(), "NoClass", nullptr, &file_));
  EXPECT_EQ("Not possible to open file \"" + dir_ + "/missing\": No such file or directory\n", amatErrorMessage);
  EXPECT_EQ(amatBadFormat, amatGetOpen(nullptr, "NoClass", nullptr, &file_));
}

TEST_F(AmatReader, ClassMatrixChecks) {
  MatBytes file;
  // The class matrix rows are class name, version and description. A fourth row "binTrans"
  // switches the file to transposed storage, which is read back below as binTrans 1 and nrow 4.
  file.Chars("Aclass", {"Atrajectory", "1.1", "about", "binTrans"});
  file.Matrix<double>(0, "m", 3, 2, {1, 2, 3, 4, 5, 6});  // transposed: 2 rows of 3
  std::string path = Write(file.bytes);
  ASSERT_EQ(amatOk, amatGetOpen(path.c_str(), "Atrajectory", "1.1", &file_));
  EXPECT_EQ(1, file_.binTrans);
  EXPECT_STREQ("Aclass", file_.classMatrix.name);
  EXPECT_EQ(4, file_.classMatrix.nrow);
  ASSERT_EQ(amatOk, Get(doubleMatrix));
  EXPECT_EQ(2, m_.nrow);
  EXPECT_EQ(3, m_.ncol);
  // D walks row 0 and then row 1, so this equality shows that the stored values come out in row
  // order after the transposition.
  EXPECT_EQ((std::vector<double>{1, 2, 3, 4, 5, 6}), (std::vector<double>{D(0, 0), D(0, 1), D(0, 2), D(1, 0), D(1, 1), D(1, 2)}));
  amatGetClose(&file_);

  // A wrong required version fails the open with amatEndOfFile, and the stream is closed again.
  EXPECT_EQ(amatEndOfFile, amatGetOpen(path.c_str(), "Atrajectory", "1.0", &file_));
  EXPECT_EQ("Not possible to read matrices from file \"" + path +
                "\",\nbecause the version number  (= \"1.1\") does not correspond to\nthe required version number "
                "(= \"1.0\").\nNote, that the version number is stored in the second row\nof the first matrix "
                "\"Aclass\" on file.\n",
            amatErrorMessage);
  EXPECT_EQ(nullptr, file_.fp);
  // A null required class is compared as an empty name and gives a mismatch.
  EXPECT_EQ(amatMismatch, amatGetOpen(path.c_str(), nullptr, nullptr, &file_));
  EXPECT_EQ("Not possible to read matrices from file \"" + path +
                "\",\nbecause the class name (= \"Atrajectory\") does not correspond to\nthe required class name "
                "(= \"\").\nNote, that the class name is stored in the first row\nof the first matrix \"Aclass\" "
                "on file.\n",
            amatErrorMessage);

  // Every case opens with class "C" and version "1". A blank stored version is treated like a
  // version mismatch, and a numeric first matrix is an error. A class matrix named "other" is a
  // mismatch, while one named "class" is accepted. A class matrix of only two rows fails the open,
  // and so does a header whose name runs past the end of the file.
  struct Case {
    std::string content;
    AmatReturnCode code;
  } cases[] = {
      {MatBytes().Chars("Aclass", {"C", " ", "d"}).bytes, amatEndOfFile},  // blank stored version
      {MatBytes().Matrix<double>(0, "Aclass", 1, 1, {1}).bytes, amatError},
      {MatBytes().Chars("other", {"C", "1", "d"}).bytes, amatMismatch},
      {MatBytes().Chars("class", {"C", "1"}).bytes, amatOpenFailed},
      {MatBytes().Chars("class", {"C", "1", "d"}).bytes, amatOk},
      {MatBytes().Header(51, 3, 1, 7).Raw("Aclass").bytes, amatOpenFailed},  // cut inside the name
  };
  // The shared file name is rewritten for each case, and the close after each one leaves file_
  // ready for the next open.
  for (const Case& c : cases) {
    std::string p = Write(c.content, "class.mat");
    EXPECT_EQ(c.code, amatGetOpen(p.c_str(), "C", "1", &file_)) << amatErrorMessage;
    amatGetClose(&file_);
  }
}

TEST_F(AmatReader, TextMatricesAndDemands) {
  // The text mixes comment lines, blank lines and values spread over several lines. Comments and
  // blanks between values are skipped, and values are read row by row.
  ASSERT_EQ(amatOk, Open("#1\n# comment\nfloat e(0,3)\n\nint i(2,2)\n 2.7 -2.7\n# between\n 3\n\n  4\n"
                         "char c(3,2)\na\\nb\n\\\\\n\ndouble d(6,1)\n1\n2\n3\n4\n5\n6\n"));
  ASSERT_EQ(amatOk, Get(realMatrix, 5, 3)) << amatErrorMessage;  // zero elements: demands not compared
  EXPECT_EQ(0, m_.nrow);
  EXPECT_EQ(3, m_.ncol);
  // The int text rows "2.7 -2.7" and "3 4" are cut toward zero and stored column-major as {2, 3,
  // -2, 4}.
  ASSERT_EQ(amatOk, Get(integerMatrix));
  const int32_t* ints = static_cast<int32_t*>(m_.data);
  EXPECT_EQ((std::vector<int32_t>{2, 3, -2, 4}), std::vector<int32_t>(ints, ints + 4));
  ASSERT_EQ(amatOk, Get(charMatrix, 0, 0, nullptr)) << amatErrorMessage;
  EXPECT_EQ("a\nb", Row(0));
  EXPECT_EQ("\\", Row(1));
  EXPECT_EQ("", Row(2));  // an empty line is an empty text, not an absent row
  EXPECT_EQ(3, m_.ncol);
  // A negative row demand is an upper bound: -5 asks for at most 5 rows, and d has 6.
  EXPECT_EQ(amatMismatch, Get(doubleMatrix, -5));
  EXPECT_EQ("Error when reading matrix \"d(6,1)\" from file \"" + path_ + "\",\nbecause row dimension <= 5 required.\n",
            amatErrorMessage);
  EXPECT_EQ(nullptr, m_.name);  // nothing handed over
}

TEST_F(AmatReader, TextFailures) {
  // Each case holds a declaration or data the reader must refuse. Only the start of the message is
  // compared, and no data may be handed over.
  struct Case {
    const char* content;
    AmatReturnCode code;
    const char* messageStart;
  } cases[] = {
      {"#1\ndouble x(1,2)\n 1\n", amatBadFormat, "Error reading matrix header from file"},
      {"#1\ndouble x(1,2)\n 1 abc\n", amatBadFormat, "Error when reading numeric data of matrix \"x(1,2)\""},
      {"#1\ndouble x(1,2)\n 1 -", amatEndOfFile, "Error when reading numeric data of matrix \"x(1,2)\""},
      {"#1\nmatrix x(1,2)\n 1 2\n", amatBadFormat, "Error scanning the following declaration on file"},
      {"#1\ndouble x 1,2\n 1 2\n", amatBadFormat, "Error scanning the following declaration on file"},
      {"#1\ndouble x(-1,2)\n", amatBadFormat, "Wrong row dimension (= -1)"},
      // More elements than the rest of the file could hold.
      {"#1\ndouble x(1000000,1000000)\n 1 2\n", amatBadFormat, "Error when reading numeric data"},
      {"#1\nchar x(100000,1)\na\n", amatBadFormat, "Error reading data of text matrix \"x(100000,1)\""},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(amatOk, Open(c.content));
    EXPECT_EQ(c.code, Get()) << c.content;
    // strncmp over the prefix length checks only how the message begins, since its tail quotes the
    // temporary path.
    EXPECT_EQ(0, strncmp(amatErrorMessage, c.messageStart, strlen(c.messageStart))) << amatErrorMessage;
    EXPECT_EQ(nullptr, m_.data);
    amatGetClose(&file_);
  }
  ASSERT_EQ(amatOk, Open("#1\ndouble x(1,2)\n 1 2\n"));
  // The declaration names x, but the demanded name is y.
  EXPECT_EQ(amatMismatch, Get(voidMatrix, 0, 0, "y"));
  EXPECT_EQ("Error scanning the following declaration on file \"" + path_ +
                "\":\ndouble x(1,2)\nName of matrix is wrong, should be \"y\".\n",
            amatErrorMessage);
  amatGetClose(&file_);
  // A 101-character name in a text declaration is refused as a bad format.
  std::string longName(101, 'n');
  ASSERT_EQ(amatOk, Open("#1\ndouble " + longName + "(1,1)\n 1\n"));
  EXPECT_EQ(amatBadFormat, Get());
}

TEST_F(AmatReader, LongTextRowsAreCutAndAbsurdWidthsAreBounded) {
  // Declared width 2: a line holds at most 5 characters; the rest of it is skipped.
  ASSERT_EQ(amatOk, Open("#1\nchar c(2,2)\nabcdefgh\nxy\n\nchar w(1,2147483647)\nwide\n"));
  ASSERT_EQ(amatOk, Get(charMatrix));
  EXPECT_EQ("abcde", Row(0));
  EXPECT_EQ("xy", Row(1));
  // The resulting width follows what was kept: 5, not the declared 2.
  EXPECT_EQ(5, m_.ncol);
  // A declared width of 2147483647 does not stop the read: the single row still comes back as
  // "wide".
  ASSERT_EQ(amatOk, Get(charMatrix));
  EXPECT_EQ("wide", Row(0));
}

TEST_F(AmatReader, BinaryHeaderChecks) {
  // Each case stores a 1 x 1 matrix "m" holding 7 under a different type word. The messages show
  // that 30 and 31 carry precision 3 and that 3 is an unknown type flag. Word 2 is skipped as a
  // sparse matrix with a mismatch, and word 20 is accepted.
  struct Case {
    int32_t typeWord;
    AmatReturnCode code;
    const char* messageStart;
  } cases[] = {
      {1010, amatBadFormat, "Cannot read matrix from file"},
      {30, amatBadFormat, "Wrong precision flag (= 3) of numeric matrix \"m\""},
      {31, amatBadFormat, "Wrong precision flag (= 3) of character matrix \"m(1,1)\""},
      {3, amatBadFormat, "Wrong type flag (= 3) of matrix \"m\""},
      {2, amatMismatch, "Error when reading matrix \"m(1,1)\" from file \""},  // sparse: passed over
      {20, amatOk, ""},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(amatOk, Open(MatBytes().Matrix<int32_t>(c.typeWord, "m", 1, 1, {7}).Values<int32_t>({0}).bytes));
    EXPECT_EQ(c.code, Get()) << c.typeWord;
    // An empty expected prefix makes strncmp compare nothing, so the accepted case is checked only
    // by its code and its data.
    EXPECT_EQ(0, strncmp(amatErrorMessage, c.messageStart, strlen(c.messageStart))) << amatErrorMessage;
    // Type word 20 yields an integer matrix holding the stored 7.
    if (c.code == amatOk) {
      EXPECT_EQ(integerMatrix, m_.type);
      EXPECT_EQ(7, static_cast<int32_t*>(m_.data)[0]);
    }
    amatGetClose(&file_);
  }
}

TEST_F(AmatReader, StoredNamesAgainstDemands) {
  // A stored name of 150 characters is followed by a second matrix x.
  std::string stored(150, 'a');
  ASSERT_EQ(amatOk, Open(MatBytes().Matrix<double>(0, stored, 1, 1, {1}).Matrix<double>(0, "x", 1, 1, {2}).bytes));
  EXPECT_EQ(amatOk, Get(voidMatrix, 0, 0, std::string(100, 'a').c_str()));  // first 100 compared
  // The second matrix, x, is refused because "y" was demanded.
  EXPECT_EQ(amatMismatch, Get(voidMatrix, 0, 0, "y"));
  EXPECT_EQ("Error when reading matrix \"x\" from file \"" + path_ + "\",\nbecause matrix-name = \"y\" required.\n",
            amatErrorMessage);
  amatGetClose(&file_);

  // A name whose bytes carry no NUL is still a terminated text.
  ASSERT_EQ(amatOk, Open(MatBytes().Header(0, 1, 1, 3).Raw("abc").Values<double>({5}).bytes));
  ASSERT_EQ(amatOk, Get());
  EXPECT_STREQ("abc", m_.name);
  EXPECT_EQ(5, D(0, 0));
}

TEST_F(AmatReader, MalformedBinaryFilesGiveClearCodes) {
  // Each malformed header or body must be refused on the first Get as a bad format.
  struct Case {
    std::string content;
    AmatReturnCode code;
  } cases[] = {
      {std::string(10, '\0'), amatBadFormat},                                        // header cut short
      {MatBytes().Header(0, 1, 1, -5).bytes, amatBadFormat},                         // negative name length
      {MatBytes().Header(0, 1, 1, 2147483647).Raw("x").bytes, amatBadFormat},        // name beyond the file
      {MatBytes().Matrix<double>(0, "m", 1073741824, 1073741824, {1}).bytes, amatBadFormat},  // absurd size
      {MatBytes().Matrix<int32_t>(20, "m", 65536, 65536, {1}).bytes, amatBadFormat},  // wraps to 0 in 32 bits
      {MatBytes().Matrix<double>(0, "m", 2, 2, {1, 2, 3}).bytes, amatBadFormat},     // data cut short
      {MatBytes().Matrix<double>(0, "m", -2, 2, {}).bytes, amatBadFormat},
      {MatBytes().Chars("c", {"ab"}).bytes.substr(0, 23), amatBadFormat},
      {MatBytes().Header(51, 2147483647, 1, 2).Raw(std::string("c\0a", 3)).bytes, amatBadFormat},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(amatOk, Open(c.content));
    EXPECT_EQ(c.code, Get()) << amatErrorMessage;
    // No partial result is handed over: m_ keeps null data and a null name after each refusal.
    EXPECT_EQ(nullptr, m_.data);
    EXPECT_EQ(nullptr, m_.name);
    amatGetClose(&file_);
  }
  // Characters of an unknown precision are refused before any storage is asked for, with
  // the precision message whether or not the file holds their data.
  ASSERT_EQ(amatOk, Open(MatBytes().Header(21, 671088641, 1818630666, 1).Raw(std::string(1, '\0')).bytes));
  EXPECT_EQ(amatBadFormat, Get());
  EXPECT_NE(nullptr, strstr(amatErrorMessage, "Wrong precision flag (= 2) of character matrix")) << amatErrorMessage;
  amatGetClose(&file_);
  // One good matrix is followed by four zero bytes. The first read succeeds and the second finds a
  // header cut short.
  ASSERT_EQ(amatOk, Open(MatBytes().Matrix<double>(0, "m", 1, 1, {1}).Raw(std::string(4, '\0')).bytes));
  EXPECT_EQ(amatOk, Get());
  EXPECT_EQ(amatBadFormat, Get());
  EXPECT_EQ("Error reading matrix header from file \"" + path_ + "\":\nEnd-Of-File reached.\n", amatErrorMessage);
}

TEST_F(AmatReader, StoredTypesConvertToTheDecidedType) {
  MatBytes file;
  // Seven matrices are stored, each read below with a different demand in the order they appear in
  // the file.
  file.Matrix<int32_t>(20, "i", 2, 3, {1, 4, 2, 5, 3, 6});
  file.Matrix<double>(0, "d", 1, 4, {2.9, -2.9, NAN, 1e300});
  file.Matrix<double>(0, "t", 1, 1, {0.1});
  file.Matrix<float>(10, "f", 1, 1, {0.5f});
  file.Matrix<float>(10, "f", 1, 1, {0.5f});
  file.Matrix<float>(10, "f", 1, 1, {0.5f});
  file.Matrix<double>(0, "big", 1, 1, {1e300});
  ASSERT_EQ(amatOk, Open(file.bytes));
  // The integers stored column-major as {1, 4, 2, 5, 3, 6} in a 2 x 3 matrix are read as doubles,
  // with row 0 = 1, 2, 3.
  ASSERT_EQ(amatOk, Get(doubleMatrix));
  EXPECT_EQ((std::vector<double>{1, 2, 3, 4}), (std::vector<double>{D(0, 0), D(0, 1), D(0, 2), D(1, 0)}));
  // From doubles to integers, 2.9 and -2.9 are cut toward zero, NaN becomes 0, and 1e300 is capped
  // at INT32_MAX.
  ASSERT_EQ(amatOk, Get(integerMatrix));
  const int32_t* ints = static_cast<int32_t*>(m_.data);
  EXPECT_EQ((std::vector<int32_t>{2, -2, 0, INT32_MAX}), std::vector<int32_t>(ints, ints + 4));
  // A double is read into a float row matrix, so 0.1 comes back as 0.1f.
  ASSERT_EQ(amatOk, Get(realRowMatrix));
  EXPECT_EQ(0.1f, static_cast<float**>(m_.data)[0][0]);
  EXPECT_EQ(0, m_.rowCount);  // counted only where rows follow one another
  // A row matrix read in one go gets room for 10 rows even though it holds one.
  EXPECT_EQ(10, m_.rowCapacity);
  // voidMatrix takes the stored type, and a voidPrecision of doubleMatrix widens the stored float
  // to double.
  ASSERT_EQ(amatOk, Get(voidMatrix, 0, 0, nullptr, doubleMatrix));
  EXPECT_EQ(doubleMatrix, m_.type);
  EXPECT_EQ(0.5, D(0, 0));
  ASSERT_EQ(amatOk, Get(doubleMatrix));
  EXPECT_EQ(realMatrix, m_.type);  // the stored precision is kept
  // Storage supplied by the caller holds the demanded doubles whatever the file stores.
  double supplied = 0;
  // own points at a stack double, so it must not go through amatFreeMatrix. Only the name that
  // amatGetMatrix fills in is freed below.
  AmatMatrix own{};
  own.type = doubleMatrix;
  own.nrow = 1;
  own.ncol = 1;
  own.data = &supplied;
  ASSERT_EQ(amatOk, amatGetMatrix(&file_, &own, 0, nullptr, 1));
  EXPECT_EQ(doubleMatrix, own.type);
  EXPECT_EQ(0.5, supplied);
  free(own.name);
  // 1e300 is beyond the float range, so the real matrix holds infinity.
  ASSERT_EQ(amatOk, Get(realMatrix));
  EXPECT_TRUE(std::isinf(static_cast<float*>(m_.data)[0]));
}

TEST_F(AmatReader, TransposedFilesAndCharacterRows) {
  MatBytes file;
  // The fourth class row "binTrans" makes the matrices after it stored transposed.
  file.Chars("Aclass", {"C", "1", "d", "binTrans"});
  file.Matrix<int32_t>(20, "i", 3, 2, {1, 2, 3, 4, 5, 6});  // stored row after row
  // Character matrix c is stored transposed as 4 x 3, so it holds three rows of width 4: "ab  ",
  // four blanks, and "ab" followed by two NULs.
  file.Header(51, 4, 3, 2).Raw(std::string("c\0", 2)).Raw("ab  ").Raw("    ").Raw(std::string("ab\0\0", 4));
  std::string path = Write(file.bytes);
  // Each pass reopens the file and reads both matrices, first trimming trailing blanks and then
  // keeping them.
  for (int trim : {1, 0}) {
    ASSERT_EQ(amatOk, amatGetOpen(path.c_str(), "C", nullptr, &file_));
    // The 3 x 2 integer block is read as 2 rows of 3 doubles.
    ASSERT_EQ(amatOk, Get(doubleRowMatrix));
    double** rows = static_cast<double**>(m_.data);
    EXPECT_EQ((std::vector<double>{1, 2, 3, 4, 5, 6}),
              (std::vector<double>{rows[0][0], rows[0][1], rows[0][2], rows[1][0], rows[1][1], rows[1][2]}));
    ASSERT_EQ(amatOk, Get(charMatrix, 0, 0, nullptr, 0, trim));
    // With trimming, the all-blank row becomes a null row, while the width stays 4.
    if (trim) {
      EXPECT_EQ("ab", Row(0));
      EXPECT_EQ("<absent>", Row(1));
      EXPECT_EQ("ab", Row(2));  // NULs are not white space: kept length 4
      EXPECT_EQ(4, m_.ncol);
    } else {
      EXPECT_EQ("ab  ", Row(0));
      EXPECT_EQ("    ", Row(1));
      EXPECT_EQ("ab", Row(2));
      EXPECT_EQ(4, m_.ncol);
    }
    amatGetClose(&file_);
  }
  // Characters stored as doubles.
  ASSERT_EQ(amatOk, Open(MatBytes().Header(1, 1, 2, 2).Raw(std::string("c\0", 2)).Values<double>({65.0, 66.7}).bytes));
  ASSERT_EQ(amatOk, Get(charMatrix));
  EXPECT_EQ("AB", Row(0));
  // The file holds nothing after this matrix.
  EXPECT_EQ(amatEndOfFile, Get());
}

TEST_F(AmatReader, SuppliedStorageNeedsFullDemands) {
  // Storage is supplied with nrow and type set but ncol left at 0, which is reported as a
  // programming error.
  ASSERT_EQ(amatOk, Open(MatBytes().Matrix<double>(0, "m", 1, 1, {1}).bytes));
  double storage = 0;
  m_.data = &storage;
  m_.nrow = 1;
  m_.type = doubleMatrix;
  EXPECT_EQ(amatBadFormat, amatGetMatrix(&file_, &m_, 0, nullptr, 1));
  EXPECT_EQ("Programming error when reading matrix \"m(1,1)\" from file \"" + path_ +
                "\".\nFunction amatGetMatrix is called with storage supplied for the\nmatrix data (matrix.data != "
                "NULL), but row dimension, column dimension\nand matrix type are not all predefined\n"
                "(matrix.nrow = 1, matrix.ncol = 0, matrix.type = doubleMatrix)\n",
            amatErrorMessage);
  // The storage is a stack double, so data is cleared before the fixture frees m_.
  m_.data = nullptr;
  amatGetClose(&file_);
  ASSERT_EQ(amatOk, Open(MatBytes().Matrix<double>(0, "m", 1, 1, {1}).bytes));
  // Type 9 is none of the known matrix types.
  EXPECT_EQ(amatBadFormat, Get(9));
  EXPECT_EQ(0, strncmp(amatErrorMessage, "Error should never occur when reading matrix \"", 46));
  // A null record or a null file pointer is a bad format.
  EXPECT_EQ(amatBadFormat, amatGetMatrix(&file_, nullptr, 0, nullptr, 1));
  EXPECT_EQ(amatBadFormat, amatGetMatrix(nullptr, &m_, 0, nullptr, 1));
}

// A growing row matrix read, extended by the writer, and resumed from the saved position.
TEST_F(AmatReader, ResumedRowMatrixReadsOnlyTheNewRows) {
  // Runs once for a text file and once for a binary file. The writer stays open while the reader
  // reads.
  for (int format : {0, 1}) {
    std::string path = dir_ + (format ? "/grow.mat" : "/grow.txt");
    AmatPutFile out;
    ASSERT_EQ(amatOk, amatPutOpen(path.c_str(), format, binTrans, "G", "1", nullptr, &out));
    // Two columns are written row-wise, and the float rows are stored in a double matrix.
    ASSERT_EQ(amatOk, amatPutRinit(&out, "x", 2, doubleMatrix));
    float r[] = {0, 0};
    for (int i = 0; i < 3; ++i) {
      r[0] = static_cast<float>(i);
      r[1] = static_cast<float>(10 * i);
      ASSERT_EQ(amatOk, amatPutRrow(&out, r));
    }
    // The reader opens the file while the writer still holds it, after three rows.
    ASSERT_EQ(amatOk, amatGetOpen(path.c_str(), "G", "1", &file_));
    fpos_t header;
    // header marks the start of matrix x, just past the class matrix.
    fgetpos(file_.fp, &header);
    ASSERT_EQ(amatOk, Get(doubleRowMatrix)) << amatErrorMessage;
    EXPECT_EQ(3, m_.nrow);
    EXPECT_EQ(3, m_.rowCount);
    fpos_t rows;
    // rows marks where the reader stopped, after the three rows it now holds.
    fgetpos(file_.fp, &rows);

    // The writer adds rows 3 to 24, so the file now declares 25 rows.
    for (int i = 3; i < 25; ++i) {
      r[0] = static_cast<float>(i);
      r[1] = static_cast<float>(10 * i);
      ASSERT_EQ(amatOk, amatPutRrow(&out, r));
    }
    double** before = static_cast<double**>(m_.data);
    before[0][0] = -1;  // a row already held is not read again
    // Rewinding to the header and passing rows makes amatGetMatrix read the header again but fetch
    // only the data after rows.
    fsetpos(file_.fp, &header);
    ASSERT_EQ(amatOk, amatGetMatrix(&file_, &m_, 0, &rows, 1)) << amatErrorMessage;
    EXPECT_EQ(25, m_.nrow);
    EXPECT_EQ(25, m_.rowCount);
    EXPECT_EQ(25, m_.rowCapacity);  // max(2 * 10, 25)
    double** after = static_cast<double**>(m_.data);
    EXPECT_EQ(-1, after[0][0]);
    // Row 2 is one of the three held rows. Rows 3 to 24 are the new ones, and row 24 has 240 in
    // its second column.
    EXPECT_EQ(2, after[2][0]);
    EXPECT_EQ(24, after[24][0]);
    EXPECT_EQ(240, after[24][1]);
    // The writer is finished only after the reader's checks.
    ASSERT_EQ(amatOk, amatPutRend(&out));
    ASSERT_EQ(amatOk, amatPutClose(&out));
    amatGetClose(&file_);
  }
}

// Rows held in ring order (a negative capacity) come back into file order when the matrix is
// resumed: the held rows rotate so that the oldest comes first, those from rowCount on are
// read again from the file, and the rows added since are appended.
TEST_F(AmatReader, RowsHeldInRingOrderComeBackInFileOrder) {
  // Seven single-float rows, 0 to 6, go into a binary file with transposed storage.
  const std::string path = dir_ + "/ring.mat";
  AmatPutFile out;
  ASSERT_EQ(amatOk, amatPutOpen(path.c_str(), 1, binTrans, "G", "1", nullptr, &out));
  ASSERT_EQ(amatOk, amatPutRinit(&out, "x", 1, realMatrix));
  for (int i = 0; i < 7; ++i) {
    const float row = static_cast<float>(i);
    ASSERT_EQ(amatOk, amatPutRrow(&out, &row));
  }
  ASSERT_EQ(amatOk, amatPutRend(&out));
  ASSERT_EQ(amatOk, amatPutClose(&out));

  ASSERT_EQ(amatOk, amatGetOpen(path.c_str(), "G", "1", &file_));
  fpos_t header, third;
  ASSERT_EQ(0, fgetpos(file_.fp, &header));
  const long headerAt = ftell(file_.fp);
  ASSERT_EQ(0, fseek(file_.fp, headerAt + 20 + 2 + 2 * 4, SEEK_SET));  // header, "x", two rows
  // third is the file position of row 2's data, where the rows from rowCount on are read again.
  ASSERT_EQ(0, fgetpos(file_.fp, &third));
  ASSERT_EQ(0, fsetpos(file_.fp, &header));
  // Five rows held, tagged 100 to 104, with the ring's start at row 2.
  float* held[5];
  // ring holds the row pointers that the reader takes over and may reorder.
  void** ring = static_cast<void**>(malloc(5 * sizeof(void*)));
  for (int k = 0; k < 5; ++k) {
    held[k] = static_cast<float*>(malloc(sizeof(float)));
    *held[k] = static_cast<float>(100 + k);
    ring[k] = held[k];
  }
  m_.type = realRowMatrix;
  m_.nrow = 5;
  m_.ncol = 1;
  m_.rowCount = 2;
  m_.rowCapacity = -6;
  m_.data = ring;
  // Passing third makes the reader continue in the file from row 2 instead of from the start of
  // the data.
  ASSERT_EQ(amatOk, amatGetMatrix(&file_, &m_, 0, &third, 1)) << amatErrorMessage;
  EXPECT_EQ(7, m_.nrow);
  EXPECT_EQ(7, m_.rowCount);
  // The capacity stays negative after it grows to fit 7 rows.
  EXPECT_EQ(-8, m_.rowCapacity);
  float** rows = static_cast<float**>(m_.data);
  const std::vector<float*> order(rows, rows + 5);
  // The held blocks tagged 103 and 104 now come first, followed by the three blocks that are
  // reused for rereading.
  EXPECT_EQ((std::vector<float*>{held[3], held[4], held[0], held[1], held[2]}), order);
  std::vector<float> values;
  for (int i = 0; i < 7; ++i) values.push_back(*rows[i]);
  // 103 and 104 are kept as held. Rows 2 to 4 are read again into the reused blocks, and rows 5
  // and 6 are appended.
  EXPECT_EQ((std::vector<float>{103, 104, 2, 3, 4, 5, 6}), values);
}

TEST_F(AmatReader, FilesWrittenByScipy) {
  std::string path = dir_ + "/scipy.mat";
  std::string script = dir_ + "/write.py";
  // savemat with format '4' writes the version 4 layout. The three arrays are a 2 x 3 double
  // matrix, a 1 x 2 int32 matrix and two text rows.
  std::ofstream(script) << "import scipy.io, numpy as np\n"
                           "scipy.io.savemat('" + path + "', {'a': np.array([[1.5, -2.0, 3.25], [4.0, 5.0, 6.0]]),\n"
                           " 'n': np.array([[7, -8]], dtype=np.int32), 'c': np.array(['ab', 'cd'])}, format='4')\n";
  // A nonzero exit, for example when Python or SciPy is not installed, fails the test here.
  ASSERT_EQ(0, system(("/usr/bin/python3 " + script).c_str()));
  ASSERT_EQ(amatOk, amatGetOpen(path.c_str(), "NoClass", nullptr, &file_));
  int seen = 0;
  AmatReturnCode code;
  // Matrices are taken in whatever order the file holds them until Get returns something other
  // than amatOk. The count must come out at 3, with end-of-file as the last code.
  while ((code = Get()) == amatOk) {
    std::string name = m_.name;
    if (name == "a") {
      ASSERT_EQ(doubleMatrix, m_.type);
      EXPECT_EQ((std::vector<double>{1.5, -2.0, 3.25, 4.0, 5.0, 6.0}),
                (std::vector<double>{D(0, 0), D(0, 1), D(0, 2), D(1, 0), D(1, 1), D(1, 2)}));
    } else if (name == "n") {
      ASSERT_EQ(integerMatrix, m_.type);
      // Index 1 is the second element of the 1 x 2 row, -8.
      EXPECT_EQ(-8, static_cast<int32_t*>(m_.data)[1]);
    } else if (name == "c") {
      ASSERT_EQ(charMatrix, m_.type);
      EXPECT_EQ("ab", Row(0));
      EXPECT_EQ("cd", Row(1));
    }
    ++seen;
  }
  EXPECT_EQ(amatEndOfFile, code);
  EXPECT_EQ(3, seen);
}

// The demanded element type is judged after the header met the dimension demands.
TEST_F(AmatReader, UnknownDemandedTypeIsJudgedAfterTheDemandCheck) {
  const std::string content = "#1\ndouble x(2,1)\n 1\n 2\n";
  struct Case {
    int nrow;
    AmatReturnCode code;
    const char* message;
  } cases[] = {
      {3, amatMismatch, "Error when reading matrix \"x(2,1)\" from file \"%s\",\nbecause row dimension = 3 required.\n"},
      {2, amatBadFormat, "Error should never occur when reading matrix \"x(2,1)\"\nfrom file \"%s\" (matrix->type = 9)\n"},
  };
  // Both cases demand type 9. With 3 rows demanded the dimension check fails first; with 2 it
  // passes, and only then is type 9 refused.
  for (const Case& c : cases) {
    ASSERT_EQ(amatOk, Open(content));
    EXPECT_EQ(c.code, Get(9, c.nrow)) << c.nrow;
    char expected[600];
    // The expected text is built with the temporary path, which the messages quote.
    snprintf(expected, sizeof expected, c.message, path_.c_str());
    EXPECT_STREQ(expected, amatErrorMessage);
    EXPECT_EQ(nullptr, m_.data);
    amatGetClose(&file_);
  }
}

// amatPutFile writes no class matrix: only "NoClass" reads its matrix back.
TEST_F(AmatReader, FileWithoutClassMatrixNeedsNoClass) {
  double values[] = {1.5, -2, 3, 4};  // 2 x 2, column-major
  AmatMatrix m{};
  // m points at a literal name and a stack array, so it is never released.
  amatSetMatrix(const_cast<char*>("v"), 2, 2, doubleMatrix, values, &m);
  for (int format : {0, 1}) {
    path_ = dir_ + (format ? "/plain.mat" : "/plain.txt");
    // Writes a whole file holding just matrix v, first as text and then as binary.
    ASSERT_EQ(amatOk, amatPutFile(path_.c_str(), format, m)) << amatErrorMessage;
    // The first matrix is numeric where the class matrix should be.
    EXPECT_EQ(amatError, amatGetOpen(path_.c_str(), "Atrajectory", nullptr, &file_)) << format;
    EXPECT_EQ(nullptr, file_.fp);
    ASSERT_EQ(amatOk, amatGetOpen(path_.c_str(), "NoClass", nullptr, &file_));
    ASSERT_EQ(amatOk, Get()) << amatErrorMessage;
    EXPECT_STREQ("v", m_.name);
    // Column-major order is kept: D(0, 0), D(1, 0), D(0, 1), D(1, 1) walk 1.5, -2, 3, 4.
    EXPECT_EQ((std::vector<double>{1.5, -2, 3, 4}), (std::vector<double>{D(0, 0), D(1, 0), D(0, 1), D(1, 1)}));
    // v is the only matrix in the file.
    EXPECT_EQ(amatEndOfFile, Get());
    amatGetClose(&file_);
  }
}

}  // namespace
