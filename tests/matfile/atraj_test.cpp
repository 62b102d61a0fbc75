// Trajectory files: records, the file layout with one data matrix written row by row, and
// the result read back by scipy.io.loadmat and by our own reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "amat.h"
#include "atraj.h"
#include "matfile_test_support.h"

namespace {

using matfile_test::Contents;
using matfile_test::Python;

// Returns a malloc'd array of strdup'd copies of the texts, in the order given. The fixture uses
// it as the row data of a charMatrix.
char** Texts(std::initializer_list<const char*> texts) {
  char** rows = static_cast<char**>(malloc(texts.size() * sizeof(char*)));
  int i = 0;
  for (const char* t : texts) rows[i++] = strdup(t);
  return rows;
}

// Copies the values, in order, into a malloc'd array of T. The fixture uses it as the numeric data
// of a matrix.
template <class T>
T* Block(std::initializer_list<T> values) {
  T* block = static_cast<T*>(malloc(values.size() * sizeof(T)));
  int i = 0;
  for (T v : values) block[i++] = v;
  return block;
}

// Each test gets a trajectory record for three signals, built fresh in SetUp. TearDown hands it to
// atrajFree.
class AtrajFile : public TempFolderTest<> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempFolderTest::SetUp());
    // Signals time, x, v: time and x in data_1 (2 x 2), time and v in data_2, written by rows.
    ASSERT_EQ(amatOk, atrajInit(&traj_, 2, 0));
    traj_.trajDescription = strdup("oscillator");
    amatSetMatrix(traj_.name.name, 3, 0, charMatrix, Texts({"time", "x", "v"}), &traj_.name);
    amatSetMatrix(traj_.description.name, 3, 0, charMatrix, Texts({"Time in [s]", "position", ""}),
                  &traj_.description);
    // Values go column by column for the 3 x 4 dataInfo. Row time becomes 0 1 0 -1, row x becomes
    // 1 2 0 -1 and row v becomes 2 2 0 -1, as the scipy and text checks expect.
    amatSetMatrix(traj_.info.name, 3, 4, integerMatrix,
                  Block<int32_t>({0, 1, 2, 1, 2, 2, 0, 0, 0, -1, -1, -1}), &traj_.info);
    // Column-major as well: the time column is 0, 1 and the x column is 0.5, 0.5. scipy prints
    // this, transposed, as [[0.0, 0.5], [1.0, 0.5]].
    amatSetMatrix(traj_.data[0].name, 2, 2, realMatrix, Block<float>({0, 1, 0.5f, 0.5f}), &traj_.data[0]);
    // data_2 starts with a single row. When it is the row-written matrix, its stored row count
    // becomes the number of atrajPutRow calls.
    amatSetMatrix(traj_.data[1].name, 1, 2, realMatrix, Block<float>({0, 0}), &traj_.data[1]);
  }
  void TearDown() override {
    atrajFree(&traj_);
    TempFolderTest::TearDown();
  }
  AtrajObject traj_{};
};

TEST(AtrajRecord, InitResizeAndFree) {
  AtrajObject t;
  ASSERT_EQ(amatOk, atrajInit(&t, 2, 0));
  EXPECT_EQ(201, t.initWord);
  EXPECT_EQ(2, t.nData);
  EXPECT_STREQ("data_1", t.data[0].name);
  EXPECT_STREQ("data_2", t.data[1].name);
  EXPECT_EQ(realMatrix, t.data[1].type);
  EXPECT_STREQ("name", t.name.name);
  EXPECT_EQ(charMatrix, t.description.type);
  EXPECT_STREQ("dataInfo", t.info.name);
  EXPECT_EQ(4, t.info.ncol);
  // atrajResize only accepts a record whose nData is still zero.
  EXPECT_EQ(amatError, atrajResize(&t, 3, 1));
  EXPECT_STREQ("traj->nData (=2) of function atrajResize must be zero.\n", amatErrorMessage);
  atrajFree(&t);
  EXPECT_EQ(0, t.nData);
  EXPECT_EQ(nullptr, t.data);

  EXPECT_EQ(amatError, atrajInit(&t, -1, 0));
  EXPECT_STREQ("Input argument nData=-1 of function atrajInit must be >= 0.\n", amatErrorMessage);
  // An init with no data matrices can then be resized. With 3 as the second argument, the data
  // matrix becomes a doubleRowMatrix, and 4 is refused.
  ASSERT_EQ(amatOk, atrajInit(&t, 0, 3));
  EXPECT_EQ(amatOk, atrajResize(&t, 0, 3));
  EXPECT_EQ(amatError, atrajResize(&t, -2, 3));
  EXPECT_STREQ("Input argument nDataNew=-2 of function atrajResize must be >= 0.\n", amatErrorMessage);
  ASSERT_EQ(amatOk, atrajResize(&t, 1, 3));
  EXPECT_EQ(doubleRowMatrix, t.data[0].type);
  EXPECT_EQ(amatError, atrajResize(&t, 1, 4));
  atrajFree(&t);
  // On a null record, init reports success, resize reports an error, and free returns without
  // failing.
  EXPECT_EQ(amatOk, atrajInit(nullptr, 2, 0));
  EXPECT_EQ(amatError, atrajResize(nullptr, 2, 0));
  atrajFree(nullptr);
}

TEST_F(AtrajFile, BinaryWithOneMatrixWrittenByRows) {
  std::string path = dir_ + "/" + atrajDefaultResultFile;
  AmatPutFile f;
  // Row index 1 selects data_2 for row writing, and the fourth argument 1 gives a binary file.
  ASSERT_EQ(amatOk, atrajPutOpen(path.c_str(), &traj_, 1, 1, &f)) << amatErrorMessage;
  EXPECT_STREQ("data_2", f.rowName);
  for (int i = 0; i < 3; ++i) {
    // For i = 0 the second value is -1.0f * 0, which is -0.0. That is why scipy prints "-0.0".
    float row[] = {0.5f * i, -1.0f * i};
    ASSERT_EQ(amatOk, atrajPutRow(&f, row));
  }
  // After closing, the data arrays are released and the types are set to voidMatrix, while the
  // matrix names stay.
  ASSERT_EQ(amatOk, atrajPutClose(&f, &traj_, 1));
  EXPECT_EQ(nullptr, f.fp);
  for (int i = 0; i < 2; ++i) {  // data released, names kept
    EXPECT_EQ(nullptr, traj_.data[i].data);
    EXPECT_EQ(voidMatrix, traj_.data[i].type);
  }
  EXPECT_STREQ("data_2", traj_.data[1].name);

  // name and description are read as character arrays and joined per column, so each text fills
  // one column padded with blanks. Aclass entries are stripped of blanks and NULs.
  EXPECT_EQ(
      "['Atrajectory', '1.1', 'oscillator', 'binTrans']\n"
      "['time', 'x', 'v']\n"
      "['Time in [s]', 'position', '']\n"
      "[[0, 1, 0, -1], [1, 2, 0, -1], [2, 2, 0, -1]]\n"
      "[[0.0, 0.5], [1.0, 0.5]]\n"
      "[[0.0, -0.0], [0.5, -1.0], [1.0, -2.0]]\n",
      Python(dir_, "d = scipy.io.loadmat('" + path + "')\n"
                   "print([s.rstrip(' \\x00') for s in d['Aclass']])\n"
                   "c = scipy.io.loadmat('" + path + "', chars_as_strings=False)\n"
                   "for k in ['name', 'description']:\n"
                   "    print([''.join(r).rstrip(' ') for r in c[k].T])\n"
                   "for k in ['dataInfo', 'data_1', 'data_2']:\n"
                   "    print(d[k].T.tolist())\n"));

  // Our reader takes it with the class check and finds the matrices in order.
  AmatGetFile in;
  // The open checks the class name and version. binTrans reports the transposed binary layout
  // produced by row writing.
  ASSERT_EQ(amatOk, amatGetOpen(path.c_str(), "Atrajectory", "1.1", &in));
  EXPECT_EQ(1, in.binTrans);
  const char* order[] = {"name", "description", "dataInfo", "data_1", "data_2"};
  for (const char* name : order) {
    AmatMatrix m{};
    ASSERT_EQ(amatOk, amatGetMatrixTrim(&in, &m)) << amatErrorMessage;
    EXPECT_STREQ(name, m.name);
    if (strcmp(name, "data_2") == 0) {
      // The stored row count is the three rows written, not the record's one.
      EXPECT_EQ(3, m.nrow);
    }
    amatFreeMatrix(&m);
  }
  amatGetClose(&in);
}

TEST_F(AtrajFile, NegativeRowIndexWritesEverythingWhole) {
  std::string path = dir_ + "/whole.mat";
  AmatPutFile f;
  // A row index of -1 writes every matrix whole and closes the file inside atrajPutOpen. The data
  // stays allocated, and Aclass says binNormal instead of binTrans.
  ASSERT_EQ(amatOk, atrajPutOpen(path.c_str(), &traj_, -1, 1, &f));
  EXPECT_EQ(nullptr, f.fp);  // closed
  EXPECT_NE(nullptr, traj_.data[0].data);
  EXPECT_EQ("binNormal [[0.0, 0.5], [1.0, 0.5]] [[0.0, 0.0]]\n",
            Python(dir_, "d = scipy.io.loadmat('" + path + "')\n"
                         "print(d['Aclass'][3].rstrip(' \\x00'), d['data_1'].tolist(), d['data_2'].tolist())\n"));
}

TEST_F(AtrajFile, TextFileCommentsTheDataInfoRows) {
  std::string path = dir_ + "/t.txt";
  // A name matrix with fewer rows than dataInfo leaves the last row without comment.
  traj_.name.nrow = 2;
  AmatPutFile f;
  // Row index 0 streams data_1, and the fourth argument 0 selects the text format.
  ASSERT_EQ(amatOk, atrajPutOpen(path.c_str(), &traj_, 0, 0, &f));
  float row[] = {1, 2};
  ASSERT_EQ(amatOk, atrajPutRow(&f, row));
  ASSERT_EQ(amatOk, atrajPutClose(&f, &traj_, 0));
  // Restores the row count before TearDown, so the record again matches the three strings it was
  // built with.
  traj_.name.nrow = 3;
  std::string text = Contents(path);
  EXPECT_EQ(0u, text.find("#1\nchar Aclass(3,11)\nAtrajectory\n1.1\noscillator\n\nchar name(2,4)\ntime\nx\n\n"));
  EXPECT_NE(std::string::npos,
            text.find("\n#\n# dataInfo(i,4)=   -1: name i is not defined outside of the defined time range\n"));
  // Only rows that have a name get a "# name" comment, so the third dataInfo row ends bare.
  EXPECT_NE(std::string::npos, text.find("#                      of time range.\n#\nint dataInfo(3,4)\n"
                                         "  0  1  0 -1   # time\n  1  2  0 -1   # x\n  2  2  0 -1\n\n"));
  EXPECT_NE(std::string::npos, text.find("float data_1(1,2) "));
  EXPECT_NE(std::string::npos, text.find("float data_2(1,2)\n"));

  AmatGetFile in;
  ASSERT_EQ(amatOk, amatGetOpen(path.c_str(), "Atrajectory", "1.1", &in));
  int count = 0;
  AmatMatrix m{};
  // The reader walks the text file too, and finds the five matrices that follow Aclass.
  while (amatGetMatrixTrim(&in, &m) == amatOk) {
    ++count;
    amatFreeMatrix(&m);
  }
  EXPECT_EQ(5, count);
  amatGetClose(&in);
}

TEST_F(AtrajFile, FailuresCloseTheFile) {
  AmatPutFile f;
  // The error message starts with "Error opening file".
  EXPECT_EQ(amatError, atrajPutOpen((dir_ + "/no/such/dir.mat").c_str(), &traj_, 1, 1, &f));
  EXPECT_EQ(0, strncmp(amatErrorMessage, "Error opening file", 18));
  EXPECT_EQ(amatError, atrajPutOpen("x.mat", nullptr, 1, 1, &f));
  EXPECT_STREQ("Unexpected null-pointer", amatErrorMessage);
  // A voidMatrix data entry makes writing fail after the file was opened. The following check on
  // f.fp shows the file is closed on that path.
  traj_.data[0].type = voidMatrix;
  EXPECT_EQ(amatError, atrajPutOpen((dir_ + "/v.mat").c_str(), &traj_, 1, 1, &f));
  EXPECT_EQ(nullptr, f.fp);
  EXPECT_EQ(0, strncmp(amatErrorMessage, "Error when writing matrix \"data_1(2,2)\"", 39)) << amatErrorMessage;
  // Restores realMatrix so that TearDown's atrajFree sees the record as SetUp built it.
  traj_.data[0].type = realMatrix;
}

}  // namespace
