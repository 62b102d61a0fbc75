// Appends to one matrix file from several threads and from several processes at once, while
// others read it: every append must survive (each one reads, changes and replaces the whole
// file, so two at the same time could each drop the other's matrix), and every read must see
// a whole file, or no file before the first append.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "amat.h"
#include "array_test_support.h"
#include "matfile_test_support.h"
#include "matrix_file_access.h"

namespace {

constexpr int kAppendsEach = 100;

// The value of matrix "w<writer>_<k>": both numbers, so a matrix read back can be checked.
double ValueOf(int writer, int k) { return writer * 1000.0 + k; }

// Appends matrix "w<writer>_<k>" in a model call on the pools of block; true when written.
bool AppendOne(HeapBlock& block, const std::string& path, int writer, int k) {
  const std::string name = "w" + std::to_string(writer) + "_" + std::to_string(k);
  int written = 0;
  const bool ran = run_model_call(block.block, [&] {
                     RealArray m = RealArray2(1, 1);
                     m.data[0] = ValueOf(writer, k);
                     written = RealWriteMatrix(path.c_str(), name.c_str(), m, 1);
                   }) == 0;
  ResetMarks();
  return ran && written == 1;
}

// Appends writer's kAppendsEach matrices; returns how many appends were not written.
int AppendAll(const std::string& path, int writer) {
  HeapBlock block;  // the pools of this thread
  int failed = 0;
  for (int k = 0; k < kAppendsEach; ++k) failed += AppendOne(block, path, writer, k) ? 0 : 1;
  return failed;
}

// Appends writer's first matrix "w<writer>_0"; true when written.
bool AppendFirst(const std::string& path, int writer) {
  HeapBlock block;
  return AppendOne(block, path, writer, 0);
}

// What a reader found in one pass over the file.
struct Pass {
  bool whole;  // every matrix read, up to the file's end
  std::set<std::string> names;
};

// Reads every matrix of the file and checks that each holds the value its name says.
Pass ReadWhole(const std::string& path) {
  Pass pass{true, {}};
  AmatGetFile file{};
  if (amatGetOpen(path.c_str(), "NoClass", nullptr, &file) != amatOk) {
    // Only the empty file that the test starts with has no first character.
    return {strstr(amatErrorMessage, "Error reading first character") != nullptr &&
                strstr(amatErrorMessage, "End-Of-File reached.") != nullptr,
            {}};
  }
  AmatReturnCode code;
  for (;;) {
    AmatMatrix m{};
    code = amatGetMatrix(&file, &m, 0, nullptr, 1);
    if (code != amatOk) break;
    int writer = -1, k = -1;
    if (sscanf(m.name, "w%d_%d", &writer, &k) != 2 || m.type != doubleMatrix || m.nrow != 1 ||
        m.ncol != 1 || static_cast<double*>(m.data)[0] != ValueOf(writer, k)) {
      pass.whole = false;
    }
    pass.names.insert(m.name);
    amatFreeMatrix(&m);
  }
  amatGetClose(&file);
  pass.whole = pass.whole && code == amatEndOfFile;
  return pass;
}

// Reads the file until done is set: counts the passes that saw a broken file, or fewer
// matrices than a pass before (a matrix lost).
struct ReaderResult {
  int passes = 0;
  int broken = 0;
  int shrunk = 0;
};
ReaderResult ReadUntil(const std::string& path, const std::atomic<bool>& done) {
  ReaderResult r;
  size_t seen = 0;
  while (!done.load()) {
    const Pass pass = ReadWhole(path);
    ++r.passes;
    if (!pass.whole) ++r.broken;
    if (pass.names.size() < seen) ++r.shrunk;
    seen = std::max(seen, pass.names.size());
  }
  return r;
}

std::set<std::string> AllNames(int writers) {
  std::set<std::string> names;
  for (int w = 0; w < writers; ++w) {
    for (int k = 0; k < kAppendsEach; ++k) names.insert("w" + std::to_string(w) + "_" + std::to_string(k));
  }
  return names;
}

class ConcurrentAppends : public TempFolderTest<ArrayFixture> {
 protected:
  // The file starts empty, so that readers find it from the first moment.
  std::string EmptyFile() {
    const std::string path = Path("shared.mat");
    FILE* f = fopen(path.c_str(), "w");
    EXPECT_NE(nullptr, f);
    if (f) fclose(f);
    return path;
  }
};

TEST_F(ConcurrentAppends, EightThreadsLoseNoMatrixAndReadersSeeWholeFiles) {
  constexpr int kWriters = 8;
  const std::string path = EmptyFile();
  std::atomic<bool> done{false};
  std::vector<ReaderResult> readers(2);
  std::vector<std::thread> readerThreads;
  for (auto& r : readers) readerThreads.emplace_back([&] { r = ReadUntil(path, done); });
  std::vector<int> failed(kWriters, -1);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) writers.emplace_back([&, w] { failed[w] = AppendAll(path, w); });
  for (auto& t : writers) t.join();
  done = true;
  for (auto& t : readerThreads) t.join();

  EXPECT_EQ(std::vector<int>(kWriters, 0), failed);
  const Pass last = ReadWhole(path);
  EXPECT_TRUE(last.whole);
  EXPECT_EQ(AllNames(kWriters), last.names);
  for (const ReaderResult& r : readers) {
    EXPECT_GT(r.passes, 0);
    EXPECT_EQ(0, r.broken);
    EXPECT_EQ(0, r.shrunk);
  }
}

TEST_F(ConcurrentAppends, TwoProcessesLoseNoMatrixAndAReaderSeesWholeFiles) {
  constexpr int kWriters = 2;
  const std::string path = EmptyFile();
  fflush(nullptr);
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    if (pid == 0) _exit(AppendAll(path, w) == 0 ? 0 : 1);
    children.push_back(pid);
  }
  std::atomic<bool> done{false};
  ReaderResult reader;
  std::thread readerThread([&] { reader = ReadUntil(path, done); });
  for (pid_t pid : children) {
    int status = -1;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed to append";
  }
  done = true;
  readerThread.join();

  const Pass last = ReadWhole(path);
  EXPECT_TRUE(last.whole);
  EXPECT_EQ(AllNames(kWriters), last.names);
  EXPECT_GT(reader.passes, 0);
  EXPECT_EQ(0, reader.broken);
  EXPECT_EQ(0, reader.shrunk);
}

// What a reader racing the first append to a missing file finds in one look.
enum class FirstLook { kNoFile, kWhole, kBroken };

// kWhole: every matrix read up to the file's end, each holding the value its name says, and
// count of them at least one.
FirstLook LookAt(const std::string& path, size_t* count) {
  AmatGetFile file{};
  if (amatGetOpen(path.c_str(), "NoClass", nullptr, &file) != amatOk) {
    return strstr(amatErrorMessage, "No such file or directory") ? FirstLook::kNoFile : FirstLook::kBroken;
  }
  amatGetClose(&file);
  const Pass pass = ReadWhole(path);
  *count = pass.names.size();
  return pass.whole && !pass.names.empty() ? FirstLook::kWhole : FirstLook::kBroken;
}

// The first append to a missing file, raced by a reader: the reader finds no file or the
// whole first matrix, never an empty or partial file; appends that race each other to make
// the file all land in it. The appenders are threads or child processes.
TEST_F(ConcurrentAppends, ReadersRacingTheFirstAppendSeeNoFileOrWholeMatrices) {
  struct Case {
    const char* what;
    int writers;
    bool processes;
    int rounds;
  };
  const Case cases[] = {
      {"one thread", 1, false, 150},
      {"three threads", 3, false, 60},
      {"one child process", 1, true, 60},
      {"two child processes", 2, true, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int broken = 0, absent = 0, whole = 0, lost = 0;
    for (int round = 0; round < c.rounds; ++round) {
      const std::string path = Path(std::to_string(c.writers) + (c.processes ? "p" : "t") + std::to_string(round) + ".mat");
      // Writer processes are forked before the reader thread starts (a child forked while
      // another thread holds a lock of the allocator could wait for it for ever), and held
      // at a gate until the reader runs.
      int gate[2] = {-1, -1};
      std::vector<pid_t> children;
      if (c.processes) {
        ASSERT_EQ(0, pipe(gate));
        fflush(nullptr);
        for (int w = 0; w < c.writers; ++w) {
          const pid_t pid = fork();
          if (pid == 0) {
            close(gate[1]);
            char go;
            while (read(gate[0], &go, 1) < 0 && errno == EINTR) {
            }
            _exit(AppendFirst(path, w) ? 0 : 1);
          }
          children.push_back(pid);
        }
        close(gate[0]);
      }
      std::atomic<bool> done{false};
      std::thread reader([&] {
        for (bool last = false; !last;) {
          last = done.load();
          size_t count = 0;
          switch (LookAt(path, &count)) {
            case FirstLook::kNoFile: ++absent; break;
            case FirstLook::kWhole: ++whole; break;
            case FirstLook::kBroken: ++broken; break;
          }
        }
      });
      // Each writer appends matrix "w<writer>_0".
      if (c.processes) {
        close(gate[1]);  // the writers go
        for (pid_t pid : children) {
          int status = -1;
          ASSERT_EQ(pid, waitpid(pid, &status, 0));
          EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed to append";
        }
      } else {
        std::vector<std::thread> writers;
        std::vector<char> appended(c.writers, 0);
        for (int w = 0; w < c.writers; ++w) writers.emplace_back([&, w] { appended[w] = AppendFirst(path, w); });
        for (auto& t : writers) t.join();
        EXPECT_EQ(std::vector<char>(c.writers, 1), appended);
      }
      done = true;
      reader.join();
      size_t count = 0;
      if (LookAt(path, &count) != FirstLook::kWhole || count != static_cast<size_t>(c.writers)) ++lost;
    }
    EXPECT_EQ(0, broken) << "looks at an empty or partial file";
    EXPECT_EQ(0, lost) << "rounds that lost an append";
    EXPECT_GT(absent + whole, 0);
  }
}

}  // namespace
