// Helpers shared by the matrix-file tests: a file's bytes, the bytes of a binary file built
// matrix by matrix, an AmatMatrix over caller-owned data, and a Python runner with scipy that
// reads the files back independently; the tests' folders come from TempFolderTest.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "amat.h"
#include "temp_folder_fixture.h"

namespace matfile_test {

// The whole file as bytes; empty when it cannot be read.
inline std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names in a folder ("." and ".." left out), sorted.
inline std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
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

// Bytes of a binary matrix file, built matrix by matrix.
struct MatBytes {
  std::string bytes;
  MatBytes& Header(int32_t type, int32_t mrows, int32_t ncols, int32_t namlen, int32_t imagf = 0) {
    int32_t h[5] = {type, mrows, ncols, imagf, namlen};
    bytes.append(reinterpret_cast<const char*>(h), sizeof h);
    return *this;
  }
  MatBytes& Raw(const std::string& s) {
    bytes += s;
    return *this;
  }
  template <class T>
  MatBytes& Values(std::initializer_list<T> values) {
    for (T v : values) bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    return *this;
  }
  // A matrix with its name and NUL.
  template <class T>
  MatBytes& Matrix(int32_t type, const std::string& name, int32_t mrows, int32_t ncols, std::initializer_list<T> values) {
    Header(type, mrows, ncols, static_cast<int32_t>(name.size() + 1));
    bytes += name;
    bytes += '\0';
    return Values(values);
  }
  // A sparse matrix as scipy.io.savemat writes one: type word 2 (float64, T digit 2),
  // mrows = nonzero elements + 1, ncols = 3 (4 with imaginary parts), imagf 0, then the
  // columns in turn: 1-based row indices, 1-based column indices, real parts (and
  // imaginary parts), each column ended by the matrix's row count, column count, 0 (and 0).
  struct Nonzero {
    int row;
    int col;
    double re;
    double im;
  };
  MatBytes& Sparse(const std::string& name, int nrow, int ncol, const std::vector<Nonzero>& nonzeros,
                   bool complex = false) {
    const int32_t rows = static_cast<int32_t>(nonzeros.size() + 1);
    Header(2, rows, complex ? 4 : 3, static_cast<int32_t>(name.size() + 1));
    bytes += name;
    bytes += '\0';
    auto column = [&](double (*of)(const Nonzero&), double last) {
      for (const Nonzero& n : nonzeros) Values<double>({of(n)});
      Values<double>({last});
    };
    column([](const Nonzero& n) { return static_cast<double>(n.row); }, nrow);
    column([](const Nonzero& n) { return static_cast<double>(n.col); }, ncol);
    column([](const Nonzero& n) { return n.re; }, 0);
    if (complex) column([](const Nonzero& n) { return n.im; }, 0);
    return *this;
  }
  MatBytes& Chars(const std::string& name, const std::vector<std::string>& rows) {
    size_t width = 0;
    for (const auto& r : rows) width = std::max(width, r.size());
    Header(51, static_cast<int32_t>(rows.size()), static_cast<int32_t>(width), static_cast<int32_t>(name.size() + 1));
    bytes += name;
    bytes += '\0';
    for (size_t j = 0; j < width; ++j) {
      for (const auto& r : rows) bytes += j < r.size() ? r[j] : ' ';
    }
    return *this;
  }
};

// Runs a Python script with scipy and numpy imported, from a file in folder, and returns
// what it printed.
inline std::string Python(const std::string& folder, const std::string& script) {
  const std::string file = folder + "/check.py";
  std::ofstream(file) << "import scipy.io, numpy as np\n" << script;
  std::string out;
  FILE* p = popen(("/usr/bin/python3 " + file + " 2>&1").c_str(), "r");
  if (!p) return "popen failed";
  char buffer[512];
  while (fgets(buffer, sizeof buffer, p)) out += buffer;
  pclose(p);
  return out;
}

}  // namespace matfile_test
