// Files and folders the caller may not read or write: the external functions and the
// matrix-file readers report why, and the writers leave such files as they were. The
// checks run in a child without root's privileges (see child_process.h); the parent
// prepares the files as their owner.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "amat.h"
#include "array_test_support.h"
#include "directory_stream.h"
#include "file_cache.h"
#include "file_cache_test_hooks.h"
#include "matfile_test_support.h"
#include "matrix_file_access.h"
#include "modelica_internal.h"
#include "child_process.h"

namespace {

using matfile_test::Contents;
using matfile_test::Entries;
using matfile_test::Mat;

class Permissions : public TempFolderTest<ArrayFixture> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempFolderTest::SetUp());
    // Others may enter the folder and list it, but not create files in it.
    ASSERT_EQ(0, chmod(dir_.c_str(), 0755));
  }
  void TearDown() override {
    FileCacheClear();
    TempFolderTest::TearDown();
  }

  std::string WriteText(const char* name, const std::string& text, mode_t mode) {
    const std::string path = Path(name);
    std::ofstream(path, std::ios::binary) << text;
    EXPECT_EQ(0, chmod(path.c_str(), mode));
    return path;
  }
  // A matrix file holding A = [1 2].
  std::string WriteMatrixFile(const char* name, mode_t mode) {
    static double a[] = {1, 2};
    const std::string path = Path(name);
    EXPECT_EQ(amatOk, amatPutFile(path.c_str(), 1, Mat("A", 1, 2, doubleMatrix, a)));
    EXPECT_EQ(0, chmod(path.c_str(), mode));
    return path;
  }
  // The text of the error report of the latest model call (after its time line).
  std::string Error() const { return capture.texts().size() > 1 ? capture.texts()[1] : ""; }
  template <class F>
  bool Completes(F f) {
    capture.clear();
    return run_model_call(block.block, f) == 0;
  }
};

TEST_F(Permissions, ExternalFunctionsReportFilesAndFoldersTheyMayNotRead) {
  const std::string secret = WriteText("secret.txt", "one\ntwo\n", 0600);
  const std::string closed = Path("closed");
  ASSERT_EQ(0, mkdir(closed.c_str(), 0700));
  EXPECT_UNPRIVILEGED([&] {
    const std::string denied =
        "Not possible to open file \"" + secret + "\" for reading:\nPermission denied\n";
    int endOfFile = -1;
    EXPECT_FALSE(Completes([&] { ModelicaInternal_readLine(secret.c_str(), 1, &endOfFile); }));
    EXPECT_EQ(denied, Error());
    EXPECT_EQ(-1, endOfFile);
    EXPECT_EQ(-1, FileCacheLookup(secret.c_str(), nullptr));  // nothing parked
    EXPECT_FALSE(Completes([&] { ModelicaInternal_countLines(secret.c_str()); }));
    EXPECT_EQ(denied, Error());
    char* lines[2] = {nullptr, nullptr};
    EXPECT_FALSE(Completes([&] { ModelicaInternal_readFile(secret.c_str(), lines, 2); }));
    EXPECT_EQ(denied, Error());

    // A folder it may not list: the listing opens (as a search that has not started) and
    // its first read says why, rather than passing for an empty folder.
    DirectoryStream* stream = OpenDirectoryStream(closed.c_str());
    ASSERT_NE(nullptr, stream);
    EXPECT_EQ(nullptr, ReadDirectoryStream(stream));
    EXPECT_EQ(EACCES, errno);
    EXPECT_EQ(0, CloseDirectoryStream(stream));
    for (int nFiles : {0, 1}) {
      char* name = nullptr;
      EXPECT_FALSE(
          Completes([&] { ModelicaInternal_readDirectory(closed.c_str(), nFiles, &name); }));
      EXPECT_EQ("Not possible to get file names of \"" + closed + "\":\nPermission denied",
                Error());
    }
  });
}

TEST_F(Permissions, MatrixFileReadersReportFilesTheyMayNotRead) {
  const std::string secret = WriteMatrixFile("secret.mat", 0600);
  EXPECT_UNPRIVILEGED([&] {
    AmatGetFile file{};
    EXPECT_EQ(amatOpenFailed, amatGetOpen(secret.c_str(), "NoClass", nullptr, &file));
    EXPECT_EQ("Not possible to open file \"" + secret + "\": Permission denied\n",
              std::string(amatErrorMessage));
    ExpectAssert([&] { RealReadMatrix(secret.c_str(), "A", 1, 2); }, "ret==0", amatErrorMessage);
    ExpectAssert([&] { ReadMatrixNames(secret.c_str()); }, "ret==0", amatErrorMessage);
  });
}

// A file the caller may read but not write, in a folder it may not write: every writer
// refuses and the file keeps its contents; nothing new appears in the folder.
TEST_F(Permissions, MatrixFileWritersLeaveFilesTheyMayNotWrite) {
  const std::string locked = WriteMatrixFile("locked.mat", 0644);
  const std::string fresh = Path("fresh.mat");
  const std::string before = Contents(locked);
  const std::vector<std::string> entries = Entries(dir_);
  EXPECT_UNPRIVILEGED([&] {
    static double b[] = {3};
    AmatPutFile file{};
    EXPECT_EQ(amatError, amatPutOpen(locked.c_str(), 1, binNormal, "", "", "", &file));
    EXPECT_EQ("Error opening file \"" + locked + "\": Permission denied\n",
              std::string(amatErrorMessage));
    EXPECT_EQ(amatError, amatPutFile(fresh.c_str(), 1, Mat("B", 1, 1, doubleMatrix, b)));
    EXPECT_EQ("Error opening file \"" + fresh + "\": Permission denied\n",
              std::string(amatErrorMessage));
    RealArray m = Reals({1, 1}, {5});
    int written[3] = {-1, -1, -1};
    ExpectRuns([&] {
      written[0] = RealWriteMatrix(locked.c_str(), "M", m, 0);
      written[1] = RealWriteMatrix(locked.c_str(), "M", m, 1);
      written[2] = RealWriteMatrix(fresh.c_str(), "M", m, 1);
    });
    EXPECT_EQ(0, written[0]);
    EXPECT_EQ(0, written[1]);
    EXPECT_EQ(0, written[2]);
    ExpectAssert([&] { WriteMatrices(fresh.c_str(), 1, "x", doubleMatrix, 0, 1.5); }, "false",
                 "failed to open output file");
  });
  EXPECT_EQ(before, Contents(locked));
  EXPECT_EQ(entries, Entries(dir_));
}

// Appending to a file the caller may not write, in a folder it may write: the file could be
// replaced through the folder, but it is refused as a plain write is, and the file keeps
// its contents and its owner.
TEST_F(Permissions, AppendLeavesAFileItMayNotWriteInAFolderItMayWrite) {
  const std::string folder = Path("open");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0777));
  ASSERT_EQ(0, chmod(folder.c_str(), 0777));  // whatever the process's file mask
  const std::string locked = folder + "/locked.mat";
  static double a[] = {1, 2};
  ASSERT_EQ(amatOk, amatPutFile(locked.c_str(), 1, Mat("A", 1, 2, doubleMatrix, a)));
  ASSERT_EQ(0, chmod(locked.c_str(), 0644));
  const std::string before = Contents(locked);
  struct stat old {};
  ASSERT_EQ(0, stat(locked.c_str(), &old));
  EXPECT_UNPRIVILEGED([&] {
    RealArray m = Reals({1, 1}, {5});
    int written = -1;
    ExpectRuns([&] { written = RealWriteMatrix(locked.c_str(), "M", m, 1); });
    EXPECT_EQ(0, written);
    EXPECT_EQ("Error opening file \"" + locked + "\": Permission denied\n",
              std::string(amatErrorMessage));
  });
  EXPECT_EQ(before, Contents(locked));
  struct stat now {};
  ASSERT_EQ(0, stat(locked.c_str(), &now));
  EXPECT_EQ(old.st_ino, now.st_ino);
  EXPECT_EQ(old.st_uid, now.st_uid);
  EXPECT_EQ(std::vector<std::string>{"locked.mat"}, Entries(folder));
}

// Appending to a file the caller may write, in a folder where it may not make the temporary
// file: the file is rewritten in place, keeping its owner and permissions.
TEST_F(Permissions, AppendInAFolderItMayNotWriteRewritesTheFileInPlace) {
  const std::string shared = WriteMatrixFile("shared.mat", 0666);
  const std::vector<std::string> entries = Entries(dir_);
  struct stat old {};
  ASSERT_EQ(0, stat(shared.c_str(), &old));
  EXPECT_UNPRIVILEGED([&] {
    RealArray m = Reals({1, 1}, {5});
    int written = -1;
    StringArray names{};
    ExpectRuns([&] {
      written = RealWriteMatrix(shared.c_str(), "M", m, 1);
      names = ReadMatrixNames(shared.c_str());
    });
    EXPECT_EQ(1, written) << amatErrorMessage;
    EXPECT_EQ(Texts({"A", "Real", "M", "Real"}), ValuesOf(names));
  });
  struct stat now {};
  ASSERT_EQ(0, stat(shared.c_str(), &now));
  EXPECT_EQ(old.st_ino, now.st_ino);
  EXPECT_EQ(old.st_uid, now.st_uid);
  EXPECT_EQ(0666u, now.st_mode & 07777);
  EXPECT_EQ(entries, Entries(dir_));
}

// A file the caller may write but not read cannot be appended to: its matrices could not be
// kept, so the file is left alone rather than rewritten with the new matrix only.
TEST_F(Permissions, AppendRefusesAFileItMayNotRead) {
  const std::string blind = WriteMatrixFile("blind.mat", 0622);
  const std::string before = Contents(blind);
  EXPECT_UNPRIVILEGED([&] {
    RealArray m = Reals({1, 1}, {5});
    int written = -1;
    ExpectRuns([&] { written = RealWriteMatrix(blind.c_str(), "M", m, 1); });
    EXPECT_EQ(0, written);
  });
  EXPECT_EQ(before, Contents(blind));
}

}  // namespace
