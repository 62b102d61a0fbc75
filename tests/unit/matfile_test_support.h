// Helpers shared by the matrix-file tests: a fresh folder for each test, a file's bytes, an
// AmatMatrix over caller-owned data, and a Python runner with scipy that reads the files
// back independently.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "amat.h"

namespace matfile_test {

// The whole file as bytes; empty when it cannot be read.
inline std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A matrix record over data the caller keeps; the writer only reads it.
inline AmatMatrix Mat(const char* name, int nrow, int ncol, int type, void* data) {
  AmatMatrix m{};
  m.name = const_cast<char*>(name);
  m.nrow = nrow;
  m.ncol = ncol;
  m.type = type;
  m.data = data;
  return m;
}

// A fixture over Base that gives each test a fresh folder under /tmp, removed with
// everything in it after the test.
template <class Base = ::testing::Test>
class TempFolderTest : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    char folder[] = "/tmp/matfile_test_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    dir_ = folder;
  }
  void TearDown() override {
    EXPECT_EQ(0, system(("rm -rf " + dir_).c_str()));
    Base::TearDown();
  }

  std::string Path(const char* name) const { return dir_ + "/" + name; }

  // Runs a Python script with scipy and numpy imported and returns what it printed.
  std::string Python(const std::string& script) const {
    std::string file = Path("check.py");
    std::ofstream(file) << "import scipy.io, numpy as np\n" << script;
    std::string out;
    FILE* p = popen(("/usr/bin/python3 " + file + " 2>&1").c_str(), "r");
    if (!p) return "popen failed";
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
    return out;
  }

  std::string dir_;
};

}  // namespace matfile_test
