// File and directory external functions and the cached file reader, on temporary folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "buffer_pools.h"
#include "directory_stream.h"
#include "file_cache.h"
#include "file_cache_test_hooks.h"
#include "modelica_internal.h"
#include "runtime_test_support.h"
#include "temp_folder_fixture.h"
#include "text_lines.h"

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// Counts the entries of /proc/self/fd. The iterator's own descriptor is counted on every call, so
// it cancels out when two counts are compared.
int OpenDescriptorCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class ExternalFiles : public TempFolderTest<PoolsTest> {
 protected:
  void SetUp() override {
    // The base set-up runs first, so the temporary folder exists before its path is copied.
    ASSERT_NO_FATAL_FAILURE(TempFolderTest::SetUp());
    folder = dir_;
    // The baseline is taken after the base set-up, so descriptors opened by the fixtures
    // themselves are not reported as leaks in TearDown.
    descriptors = OpenDescriptorCount();
  }
  void TearDown() override {
    // Files parked in the cache are still open. They are closed here, before the descriptor count
    // is compared, so only descriptors leaked outside the cache fail the check.
    FileCacheClear();
    TempFolderTest::TearDown();
    EXPECT_EQ(descriptors, OpenDescriptorCount());  // every file and listing was closed
  }

  std::string Write(const std::string& name, const std::string& content) {
    // Each call rewrites the file from the start, because the stream truncates. Binary mode keeps
    // "\r\n" exactly as written.
    std::string path = (folder / name).string();
    // The temporary stream is destroyed at the end of this statement, so the content is flushed
    // and the file closed before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Runs f as a model call; true when it completed.
  template <class F>
  bool Call(F f) {
    return run_model_call(block.block, f) == 0;
  }

  std::string ReadLine(const std::string& path, int n, int* eof) {
    char* s = nullptr;
    // The "unwound" marker stands for a call that raised an error. Otherwise the returned string
    // is copied into a std::string.
    if (!Call([&] { s = ModelicaInternal_readLine(path.c_str(), n, eof); })) return "unwound";
    return s;
  }

  Texts ReadFile(const std::string& path, size_t n) {
    // Holds n null slots for the external function to fill with line strings.
    std::vector<char*> lines(n, nullptr);
    if (!Call([&] { ModelicaInternal_readFile(path.c_str(), lines.data(), n); }))
      return {"unwound"};
    return Texts(lines.begin(), lines.end());
  }

  int CountLines(const std::string& path) {
    int n = -1;
    // The result stays -1 when the call unwinds, because the assignment inside the lambda never
    // runs.
    Call([&] { n = ModelicaInternal_countLines(path.c_str()); });
    return n;
  }

  // The text of the error report (after its time line).
  std::string Error() const { return capture.texts().size() > 1 ? capture.texts()[1] : ""; }

  // The temporary folder of the current test. All files written by Write go here.
  fs::path folder;
  // Number of open descriptors after SetUp, compared again in TearDown.
  int descriptors = 0;
};

TEST_F(ExternalFiles, CountLines) {
  struct Case {
    const char* content;
    int lines;
  };
  // A final newline does not start another line, so "a\nb" and "a\nb\n" both count 2. An empty
  // file counts 0, "\n" counts one empty line, and "\r\n" counts like "\n".
  const Case cases[] = {{"a\nb", 2}, {"a\nb\n", 2}, {"", 0}, {"\n", 1}, {"\n\n", 2},
                        {"a\r\nb\r\n", 2}};
  for (const Case& c : cases) EXPECT_EQ(c.lines, CountLines(Write("count.txt", c.content)));
}

// A count an int cannot hold is refused, not wrapped. A file of 2^31 lines is too large to
// write here; the count takes its bound as an argument, and a bound of 3 shows the refusal
// at the line one past it (the file is closed: see TearDown).
TEST_F(ExternalFiles, CountBeyondTheBoundIsRefused) {
  struct Case {
    const char* content;
    int lines;  // -1: refused
  };
  // With a bound of 3, three lines are accepted with or without a final newline. A fourth line is
  // refused, whether it is the unterminated "d" or the fourth of four empty lines.
  const Case cases[] = {{"a\nb\nc", 3}, {"a\nb\nc\n", 3}, {"a\nb\nc\nd", -1}, {"\n\n\n\n", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string path = Write("bound.txt", c.content);
    int n = -1;
    // Clearing the capture keeps Error() limited to this case's report.
    capture.clear();
    const bool counted = Call([&] {
      FILE* fp = fopen(path.c_str(), "r");
      n = CountLinesOf(fp, path.c_str(), 3);
      fclose(fp);
    });
    // On refusal the call unwinds, so counted is false and n keeps its initial -1.
    EXPECT_EQ(c.lines >= 0, counted);
    EXPECT_EQ(c.lines, n);
    if (!counted) {
      EXPECT_EQ("Error when reading file\n\"" + path + "\":\nmore than 3 lines\n", Error());
    }
  }
}

TEST_F(ExternalFiles, SequentialReadLineParksTheFileAndTheEndDropsIt) {
  std::string path = Write("lines.txt", "one\ntwo\r\n\nfour");
  const Texts expected = {"one", "two", "", "four"};
  int line = 0;
  // After each line is read, the file stays parked in the cache. The lookup then returns 1 and
  // reports the number of the line just read.
  for (int n = 1; n <= 4; ++n) {
    int eof = -1;
    EXPECT_EQ(expected[n - 1], ReadLine(path, n, &eof));
    EXPECT_EQ(0, eof);
    EXPECT_EQ(1, FileCacheLookup(path.c_str(), &line));
    EXPECT_EQ(n, line);
  }
  int eof = -1;
  EXPECT_EQ("", ReadLine(path, 5, &eof));
  EXPECT_EQ(1, eof);
  EXPECT_EQ(-1, FileCacheLookup(path.c_str(), nullptr));

  // A backward jump rewinds and skips from the start.
  EXPECT_EQ("four", ReadLine(path, 4, &eof));
  EXPECT_EQ("two", ReadLine(path, 2, &eof));
  EXPECT_EQ("", ReadLine(path, 3, &eof));
  EXPECT_EQ(1, FileCacheLookup(path.c_str(), &line));
  EXPECT_EQ(3, line);

  // Line numbers below 1 skip to the end.
  for (int n : {0, -5, -2147483647 - 1}) {
    EXPECT_EQ("", ReadLine(path, n, &eof));
    EXPECT_EQ(1, eof);
    EXPECT_EQ(-1, FileCacheLookup(path.c_str(), nullptr));
  }
  // Reaching the end of the file, or asking for a line number out of range, reports nothing.
  EXPECT_TRUE(capture.messages().empty());
}

TEST_F(ExternalFiles, LongLinesAreReturnedWholeWithEitherLineEnd) {
  std::string a(300, 'a'), b(300, 'b'), c(201, 'c');
  // Mixes "\r\n" and "\n" endings, and the last line has no newline at all.
  std::string path = Write("long.txt", a + "\r\n" + b + "\nshort\r\n" + c);
  const Texts expected = {a, b, "short", c};
  int eof = -1;
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(expected[n - 1], ReadLine(path, n, &eof));
  EXPECT_EQ("", ReadLine(path, 5, &eof));
  EXPECT_EQ(expected, ReadFile(path, 4));
  // More lines than the file holds: empty strings for the missing ones.
  EXPECT_EQ((Texts{a, b, "short", c, "", ""}), ReadFile(path, 6));
  EXPECT_EQ(4, CountLines(path));
}

TEST_F(ExternalFiles, ReadFileCallReturnsEveryLine) {
  std::string path = Write("all.txt", "x\ny\n\nz\n");
  // Zero-initialised, so its fields hold defined values until the call assigns them.
  StringArray lines = {};
  ASSERT_TRUE(Call([&] { lines = ReadFileCall(path.c_str()); }));
  ASSERT_EQ(1, lines.ndims);
  ASSERT_EQ(4, lines.dims[0]);
  EXPECT_EQ((Texts{"x", "y", "", "z"}), Texts(lines.data, lines.data + 4));
  StringArray none = {};
  // An empty file yields a one-dimensional array of length 0.
  ASSERT_TRUE(Call([&] { none = ReadFileCall(Write("empty.txt", "").c_str()); }));
  EXPECT_EQ(0, none.dims[0]);
}

TEST_F(ExternalFiles, UnreadableFilesRaiseTheOpenError) {
  std::string missing = (folder / "missing.txt").string();
  std::string missingText =
      "Not possible to open file \"" + missing + "\" for reading:\nNo such file or directory\n";
  // A missing file gives the same open error from all three readers, and ReadLine leaves no cache
  // entry behind.
  int eof = -1;
  EXPECT_EQ("unwound", ReadLine(missing, 1, &eof));
  EXPECT_EQ(missingText, Error());
  EXPECT_EQ(-1, FileCacheLookup(missing.c_str(), nullptr));
  capture.clear();
  EXPECT_EQ(-1, CountLines(missing));
  EXPECT_EQ(missingText, Error());
  capture.clear();
  EXPECT_EQ(Texts{"unwound"}, ReadFile(missing, 1));
  EXPECT_EQ(missingText, Error());

  capture.clear();
  // The folder itself is refused with the system's "Is a directory" text.
  EXPECT_EQ("unwound", ReadLine(folder.string(), 1, &eof));
  EXPECT_EQ("Not possible to open file \"" + folder.string() +
                "\" for reading:\nIs a directory\n",
            Error());
  capture.clear();
  // A null name is printed as empty quotes, and the reason is EFAULT's "Bad address".
  EXPECT_FALSE(Call([] { ModelicaInternal_countLines(nullptr); }));
  EXPECT_EQ("Not possible to open file \"\" for reading:\nBad address\n", Error());
}

TEST_F(ExternalFiles, ReadErrorsCloseTheFileAndDropTheEntry) {
  std::string path = Write("big.txt", std::string(3000, 'x') + "\n" + std::string(3000, 'y'));
  int eof = -1;
  EXPECT_EQ(std::string(3000, 'x'), ReadLine(path, 1, &eof));
  // Leave too little of the simple-string pool for the next line.
  ASSERT_TRUE(Call([] { AllocSimpleString(kSimpleStringPool - 6002); }));  // 3000 left
  EXPECT_EQ("unwound", ReadLine(path, 2, &eof));
  // Unlike the open errors, this report carries no final newline.
  EXPECT_EQ("Error when reading line 2 from file\n\"" + path + "\":\nCannot allocate memory",
            Error());
  // The failed read closes the file and removes its entry.
  EXPECT_EQ(-1, FileCacheLookup(path.c_str(), nullptr));

  ResetMarks();
  // After ResetMarks, all but 3100 bytes are reserved. The first 3001-byte line fits, which leaves
  // 99 bytes, and the second does not.
  ASSERT_TRUE(Call([] { AllocSimpleString(kSimpleStringPool - 3100); }));
  capture.clear();
  EXPECT_EQ(Texts{"unwound"}, ReadFile(path, 2));
  // ReadFile counts the lines first, so its report can name the total of 2.
  EXPECT_EQ("Not enough memory to allocate string for reading line 2 from file\n\"" + path +
                "\".\n(this file contains 2 lines)\n",
            Error());
}

TEST_F(ExternalFiles, CacheRewindsSkipsAndReturnsFilesAtTheirEnd) {
  std::string path = Write("cache.txt", "1\n2\n3\n");
  FILE* fp = nullptr;
  ASSERT_TRUE(Call([&] { fp = OpenCachedFile(path.c_str(), 1); }));
  EXPECT_EQ('2', getc(fp));
  ungetc('2', fp);
  CacheFileForReading(fp, path.c_str(), 1);
  // Forward: the same file, only the difference skipped.
  FILE* again = nullptr;
  ASSERT_TRUE(Call([&] { again = OpenCachedFile(path.c_str(), 2); }));
  EXPECT_EQ(fp, again);
  EXPECT_EQ('3', getc(again));
  EXPECT_EQ(0, FileCacheLookup(path.c_str(), nullptr));  // the reader holds the file
  CacheFileForReading(again, path.c_str(), 3);
  // Line 0 rewinds the parked file.
  ASSERT_TRUE(Call([&] { again = OpenCachedFile(path.c_str(), 0); }));
  EXPECT_EQ(fp, again);
  EXPECT_EQ('1', getc(again));
  EXPECT_EQ(0, FileCacheLookup(path.c_str(), nullptr));
  // The file is closed here because it is not parked again.
  fclose(again);
  // More lines than the file holds: at its end.
  ASSERT_TRUE(Call([&] { again = OpenCachedFile(path.c_str(), 10); }));
  EXPECT_EQ(EOF, getc(again));
  // A NULL name only closes; an unknown name closes nothing.
  CacheFileForReading(again, nullptr, 3);
  CloseCachedFile((folder / "unknown").c_str());
  CloseCachedFile(nullptr);
  EXPECT_EQ(0, FileCacheLookup(path.c_str(), nullptr));
}

TEST_F(ExternalFiles, ParkedFileIsNotUsedOnceTheNameChangesOrVanishes) {
  std::string path = Write("moving.txt", "old 1\nold 2\n");
  int eof = -1;
  EXPECT_EQ("old 1", ReadLine(path, 1, &eof));
  std::string replacement = Write("replacement.txt", "new 1\nnew 2\n");
  fs::rename(replacement, path);
  EXPECT_EQ("new 2", ReadLine(path, 2, &eof));

  Write("moving.txt", "rewritten 1\nrewritten 2\nrewritten 3\n");  // same file, new content
  EXPECT_EQ("rewritten 3", ReadLine(path, 3, &eof));

  fs::remove(path);
  // Once the file is removed, the read fails with the open error and leaves no entry.
  EXPECT_EQ("unwound", ReadLine(path, 4, &eof));
  EXPECT_EQ(0u, Error().find("Not possible to open file"));
  EXPECT_EQ(-1, FileCacheLookup(path.c_str(), nullptr));
}

int g_allocations = 0;
int g_failFrom = 0;
// Counts calls and fails from the g_failFrom-th call on. With g_failFrom 2, the first call is
// served and every later one returns nullptr.
void* FailingAlloc(size_t size) { return ++g_allocations >= g_failFrom ? nullptr : malloc(size); }

TEST_F(ExternalFiles, CacheOutOfMemoryStillReadsCorrectly) {
  std::string path = Write("oom.txt", "a\nb\nc\n");
  int eof = -1;
  // 1: entry, 2: name copy, 3: the table of the first entry.
  for (int failFrom : {1, 2, 3}) {
    SCOPED_TRACE(failFrom);
    capture.clear();
    g_allocations = 0;
    g_failFrom = failFrom;
    FileCacheAllocFn previous = FileCacheSetAllocator(FailingAlloc);
    // Reading still works when the cache cannot allocate; the file is simply not kept.
    EXPECT_EQ("a", ReadLine(path, 1, &eof));
    EXPECT_EQ("b", ReadLine(path, 2, &eof));
    FileCacheSetAllocator(previous);
    // No entry survives a failed allocation.
    EXPECT_EQ(-1, FileCacheLookup(path.c_str(), nullptr));
    if (failFrom == 3) {  // only the first reading got as far as the table
      EXPECT_EQ((std::vector<CapturedMessage>{{"Error: out of memory\n", 0, 0}}),
                capture.messages());
    } else {
      EXPECT_TRUE(capture.messages().empty());
    }
  }
  EXPECT_EQ("c", ReadLine(path, 3, &eof));
  EXPECT_EQ(1, FileCacheLookup(path.c_str(), nullptr));
}

TEST_F(ExternalFiles, ConcurrentReadersOfOneFileEachGetEveryLine) {
  std::string content;
  for (int n = 1; n <= 200; ++n) content += "line " + std::to_string(n) + "\n";
  std::string path = Write("shared.txt", content);
  // Starts at -1, so a thread that never stores its count shows up as a mismatch.
  std::vector<int> mismatches(4, -1);
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      // Each thread runs its model calls in its own block, while all four share the one cache
      // entry.
      HeapBlock threadBlock;
      int bad = 0;
      for (int n = 1; n <= 200; ++n) {
        char* s = nullptr;
        int eof = -1;
        if (run_model_call(threadBlock.block,
                           [&] { s = ModelicaInternal_readLine(path.c_str(), n, &eof); }) != 0 ||
            eof != 0 || "line " + std::to_string(n) != s)
          ++bad;
        // ResetMarks runs after every line, once the returned string has been compared.
        ResetMarks();
      }
      mismatches[t] = bad;
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), mismatches);
}

// ---- directories ----

std::string Sorted(const Texts& names) {
  // Listing order is not defined, so the names are sorted before being joined with ";".
  Texts s = names;
  std::sort(s.begin(), s.end());
  std::string joined;
  for (const auto& n : s) joined += n + ";";
  return joined;
}

TEST_F(ExternalFiles, ReadDirectoryYieldsEveryEntryButDotAndDotDot) {
  Write("a", "");
  fs::create_directory(folder / "b");
  std::string dir = folder.string();
  std::vector<char*> names(2, nullptr);
  // Passing exactly the two entries succeeds; "." and ".." are not returned.
  ASSERT_TRUE(Call([&] { ModelicaInternal_readDirectory(dir.c_str(), 2, names.data()); }));
  EXPECT_EQ("a;b;", Sorted(Texts(names.begin(), names.end())));

  StringArray listed = {};
  ASSERT_TRUE(Call([&] { listed = ReadDirectoryCall(dir.c_str(), 2); }));
  ASSERT_EQ(1, listed.ndims);
  ASSERT_EQ(2, listed.dims[0]);
  EXPECT_EQ("a;b;", Sorted(Texts(listed.data, listed.data + 2)));
  // The result stays allocated: the next allocation comes after it.
  char** next = nullptr;
  ASSERT_TRUE(Call([&] { next = AllocStringPointers(1); }));
  // The next pointer block starts right after the two result pointers, so the listing was not
  // released.
  EXPECT_EQ(listed.data + 2, next);
}

TEST_F(ExternalFiles, ReadDirectoryErrors) {
  Write("a", "");
  Write("b", "");
  std::string dir = folder.string();
  std::string prefix = "Not possible to get file names of \"" + dir + "\":\n";
  struct Case {
    int nFiles;
    std::string text;
  };
  // A count below the two entries, including 0 and -1, reports "More files". A count above them
  // reports "Less files" with the number found.
  const Case cases[] = {
      {1, prefix + "More files in this directory as reported by nFiles (= 1)"},
      {0, prefix + "More files in this directory as reported by nFiles (= 0)"},
      {-1, prefix + "More files in this directory as reported by nFiles (= -1)"},
      {3, prefix + "Less files (= 2) found as defined by argument nNames (= 3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nFiles);
    capture.clear();
    std::vector<char*> names(4, nullptr);
    EXPECT_FALSE(
        Call([&] { ModelicaInternal_readDirectory(dir.c_str(), c.nFiles, names.data()); }));
    EXPECT_EQ(c.text, Error());
    // Slot max(nFiles, 0) stays null. For nFiles 1, names[1] is checked; for nFiles 3, names[3] is
    // checked.
    EXPECT_EQ(nullptr, names[std::max(c.nFiles, 0)]);  // nothing stored beyond nFiles
  }
  std::string missing = (folder / "missing").string();
  std::string file = (folder / "a").string();
  // Open failures carry a "1: " prefix and the system's reason.
  const std::pair<std::string, std::string> opening[] = {
      {missing, "1: Not possible to get file names of \"" + missing +
                    "\":\nNo such file or directory"},
      {file, "1: Not possible to get file names of \"" + file + "\":\nNot a directory"},
  };
  for (const auto& [path, text] : opening) {
    capture.clear();
    char* name = nullptr;
    EXPECT_FALSE(Call([&] { ModelicaInternal_readDirectory(path.c_str(), 1, &name); }));
    EXPECT_EQ(text, Error());
  }
  capture.clear();
  // A null name is printed as empty quotes, with EFAULT's "Bad address".
  EXPECT_FALSE(Call([&] { ReadDirectoryCall(nullptr, 0); }));
  EXPECT_EQ("1: Not possible to get file names of \"\":\nBad address", Error());
}

TEST_F(ExternalFiles, DirectoryStreamPositionsAndErrnoValues) {
  Write("x", "");
  Write("y", "");
  DirectoryStream* s = OpenDirectoryStream(folder.c_str());
  ASSERT_NE(nullptr, s);
  // Tell starts at 0 and counts the entries read so far.
  EXPECT_EQ(0, TellDirectoryStream(s));
  Texts all;
  // Unlike ModelicaInternal_readDirectory, the raw stream also yields "." and "..".
  while (DirectoryEntry* e = ReadDirectoryStream(s)) {
    EXPECT_EQ(strlen(e->name), e->nameLength);
    all.push_back(e->name);
  }
  EXPECT_EQ(0, errno);  // the end of a listing is no error
  EXPECT_EQ(".;..;x;y;", Sorted(all));
  // Tell gives -1 once the listing is exhausted.
  EXPECT_EQ(-1, TellDirectoryStream(s));
  SeekDirectoryStream(s, 1);  // after the end: the next read gives the second entry
  DirectoryEntry* second = ReadDirectoryStream(s);
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(all[1], second->name);
  // One entry was read after seeking to 1, so the position is 2.
  EXPECT_EQ(2, TellDirectoryStream(s));
  // Seeking to -1 moves to the end, so the next read returns null.
  SeekDirectoryStream(s, -1);
  EXPECT_EQ(nullptr, ReadDirectoryStream(s));
  RewindDirectoryStream(s);
  ASSERT_NE(nullptr, ReadDirectoryStream(s));
  ASSERT_NE(nullptr, ReadDirectoryStream(s));
  EXPECT_EQ(2, TellDirectoryStream(s));
  // Only -1 is accepted as a negative position; -2 sets EINVAL.
  SeekDirectoryStream(s, -2);
  EXPECT_EQ(EINVAL, errno);
  s->entry.name = nullptr;  // a damaged stream is refused
  EXPECT_EQ(nullptr, ReadDirectoryStream(s));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(0, CloseDirectoryStream(s));

  // A null stream sets EFAULT in read, close and tell alike.
  EXPECT_EQ(nullptr, ReadDirectoryStream(nullptr));
  EXPECT_EQ(EFAULT, errno);
  EXPECT_EQ(-1, CloseDirectoryStream(nullptr));
  EXPECT_EQ(EFAULT, errno);
  EXPECT_EQ(-1, TellDirectoryStream(nullptr));
  EXPECT_EQ(EFAULT, errno);
  const std::pair<const char*, int> refused[] = {
      {nullptr, EFAULT}, {"", ENOTDIR}, {"/nonexistent/dir", ENOENT}, {"/proc/self/status", ENOTDIR}};
  for (const auto& [path, error] : refused) {
    EXPECT_EQ(nullptr, OpenDirectoryStream(path));
    EXPECT_EQ(error, errno);
  }
}

TEST_F(ExternalFiles, DirectoryThatVanishesBeforeTheListingStartsReportsWhy) {
  fs::path sub = folder / "gone";
  fs::create_directory(sub);
  DirectoryStream* s = OpenDirectoryStream(sub.c_str());
  ASSERT_NE(nullptr, s);
  fs::remove(sub);
  // The stream was opened while the directory existed. The first read still fails with ENOENT,
  // Tell gives -1, and closing succeeds.
  EXPECT_EQ(nullptr, ReadDirectoryStream(s));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_EQ(-1, TellDirectoryStream(s));
  EXPECT_EQ(0, CloseDirectoryStream(s));
}

}  // namespace
