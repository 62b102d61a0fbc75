// Files that are no regular files: named pipes, which can be opened and read only once, and
// devices that never end. Every reader of matrix files and of text lines must answer such a
// file with its result or with an error, never wait for a writer that is gone nor read on
// for ever; a device costs a bounded amount of reading, writing and memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "amat.h"
#include "array_test_support.h"
#include "child_process.h"
#include "file_cache.h"
#include "file_cache_test_hooks.h"
#include "matfile_test_support.h"
#include "matrix_file_access.h"
#include "modelica_internal.h"
#include "runtime_messages.h"

namespace {

using matfile_test::MatBytes;

constexpr long long kHundredMegabytes = 100LL << 20;

class UnsizedStreams : public TempFolderTest<ArrayFixture> {
 protected:
  void TearDown() override {
    FileCacheClear();
    TempFolderTest::TearDown();
  }

  // The error report of a call that unwound: its lines joined, and amatErrorMessage.
  template <class F>
  std::string FailureOf(F f) {
    const std::vector<std::string> texts = Unwinds(f);
    std::string joined;
    for (const std::string& t : texts) joined += t + "\n";
    return joined + amatErrorMessage;
  }

  // A named pipe fed by a thread of this process: the thread waits for a reader, writes
  // content and closes its end, as a producer that is then gone.
  std::string Fifo(const char* name) {
    const std::string path = Path(name);
    EXPECT_EQ(0, mkfifo(path.c_str(), 0600));
    return path;
  }
  static std::thread Feed(const std::string& path, const std::string& content) {
    return std::thread([path, content] {
      const int fd = open(path.c_str(), O_WRONLY);
      if (fd < 0) return;
      for (size_t at = 0; at < content.size();) {
        const ssize_t n = write(fd, content.data() + at, content.size() - at);
        if (n <= 0) break;  // the reader has gone
        at += static_cast<size_t>(n);
      }
      close(fd);
    });
  }
  // An anonymous pipe holding content, written by a thread (content may exceed what the
  // pipe buffers); the path reaches it through /proc.
  struct FedPipe {
    std::string path;
    int readEnd;
    std::thread writer;
  };
  static FedPipe Pipe(const std::string& content) {
    int ends[2];
    EXPECT_EQ(0, pipe(ends));
    const int writeEnd = ends[1];
    std::thread writer([writeEnd, content] {
      for (size_t at = 0; at < content.size();) {
        const ssize_t n = write(writeEnd, content.data() + at, content.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      close(writeEnd);
    });
    return {"/proc/self/fd/" + std::to_string(ends[0]), ends[0], std::move(writer)};
  }
  static void Done(FedPipe& p) {
    close(p.readEnd);  // a writer still blocked gets EPIPE
    p.writer.join();
  }
};

// Named pipes: the lists and whole-file reads that used to open the file twice read it once.
TEST_F(UnsizedStreams, NamedPipesAreReadOnce) {
  const std::string matrices = MatBytes()
                                   .Matrix<double>(0, "a", 1, 2, {1.5, 2.5})
                                   .Matrix<int32_t>(20, "i", 1, 1, {7})
                                   .Chars("t", {"xy"})
                                   .bytes;
  const std::string names = Fifo("names.fifo");
  const std::string lines = Fifo("lines.fifo");
  EXPECT_IN_CHILD([&] {
    signal(SIGPIPE, SIG_IGN);
    alarm(kHangSeconds);
    std::thread feeder = Feed(names, matrices);
    StringArray list{};
    ExpectRuns([&] { list = ReadMatrixNames(names.c_str()); });
    feeder.join();
    EXPECT_EQ(Texts({"a", "Real", "i", "Integer", "t", "Unknown"}), ValuesOf(list));

    feeder = Feed(lines, "one\r\ntwo\n\nfour");
    StringArray all{};
    ExpectRuns([&] { all = ReadFileCall(lines.c_str()); });
    feeder.join();
    EXPECT_EQ(Texts({"one", "two", "", "four"}), ValuesOf(all));
  });
}

// The same bytes give the same matrices from a pipe as from a regular file: a binary stream
// is copied up to the header that the reader cannot read past (with as much of its name as
// the reader reads to refuse it), so the matrices before that header are read, and the
// refusal is the file's. Each case lists what reading to the end gives: each matrix's name
// or the code that ends the reading.
TEST_F(UnsizedStreams, PipeAndFileGiveTheSameMatrices) {
  const MatBytes a = MatBytes().Matrix<double>(0, "a", 1, 1, {1.5});
  const std::string junk(1 << 20, '\x7f');  // more than a pipe holds: the copy must stop
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> read;  // names of the matrices, then "code <n>" when not 3
  };
  const Case cases[] = {
      {"a header without a name or elements", a.bytes + MatBytes().Header(0, 0, 0, 0).bytes, {"a", ""}},
      {"a name of length 0 before a matrix",
       MatBytes().Header(0, 1, 1, 0).Values<double>({2.5}).bytes + a.bytes, {"", "a"}},
      {"a negative row count after a matrix", a.bytes + MatBytes().Header(0, -1, 1, 2).Raw(std::string("n\0", 2)).bytes + junk,
       {"a", "code 4"}},
      {"a type word of another format after a matrix",
       a.bytes + MatBytes().Header(1000, 1, 1, 2).Raw(std::string("n\0", 2)).bytes + junk, {"a", "code 4"}},
      {"a type word of another format first", MatBytes().Header(1000, 1, 1, 2).bytes + junk, {"code 4"}},
      {"a wrong type flag after a matrix",
       a.bytes + MatBytes().Header(3, 1, 1, 2).Raw(std::string("n\0", 2)).bytes + junk, {"a", "code 4"}},
      {"a negative name length after a matrix", a.bytes + MatBytes().Header(0, 1, 1, -5).bytes + junk,
       {"a", "code 4"}},
      {"characters of an unknown precision after a matrix",
       a.bytes + MatBytes().Header(31, 1, 2, 2).Raw(std::string("n\0", 2)).Raw("xy").bytes + junk, {"a", "code 4"}},
      {"a complex matrix, sized with its imaginary part",
       MatBytes().Header(0, 1, 1, 2, 1).Raw(std::string("z\0", 2)).Values<double>({1, 2}).bytes + a.bytes,
       {"code 2", "a"}},
      {"a sparse matrix", MatBytes().Sparse("s", 3, 2, {{3, 1, -1, 0}, {1, 2, 2.5, 0}}).bytes + a.bytes,
       {"code 2", "a"}},
      {"a header cut short", a.bytes + "\x01\x02", {"a", "code 4"}},
  };
  EXPECT_IN_CHILD([&] {
    signal(SIGPIPE, SIG_IGN);
    alarm(kHangSeconds);
    const std::string path = Path("same.mat");
    // Reads every matrix; the messages of failed reads are taken with the path replaced, so
    // that both sources compare.
    auto readAll = [](const std::string& from, std::vector<std::string>* messages) {
      std::vector<std::string> read;
      AmatGetFile file{};
      EXPECT_EQ(amatOk, amatGetOpen(from.c_str(), "NoClass", nullptr, &file)) << amatErrorMessage;
      for (int k = 0; k < 10 && file.fp; ++k) {
        AmatMatrix m{};
        const AmatReturnCode code = amatGetMatrix(&file, &m, 0, nullptr, 1);
        if (code != amatOk) {
          std::string message = amatErrorMessage;
          for (size_t at; (at = message.find(from)) != std::string::npos;) message.replace(at, from.size(), "%s");
          messages->push_back(message);
        }
        if (code == amatEndOfFile) break;
        read.push_back(code == amatOk ? m.name : "code " + std::to_string(code));
        amatFreeMatrix(&m);
        if (code > amatMismatch) break;
      }
      amatGetClose(&file);
      return read;
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::ofstream(path, std::ios::binary) << c.content;
      std::vector<std::string> fromFile, fromPipe;
      EXPECT_EQ(c.read, readAll(path, &fromFile));
      FedPipe p = Pipe(c.content);
      EXPECT_EQ(c.read, readAll(p.path, &fromPipe));
      EXPECT_EQ(fromFile, fromPipe);
      Done(p);
    }
  });
}

// A text stream is refused as it is copied when a line is longer than 16 MiB.
TEST_F(UnsizedStreams, TextStreamsWithEndlessLinesAreRefusedAsTheyAreCopied) {
  struct Case {
    const char* what;
    std::string content;
    std::string message;  // after the path's line; empty: opened
  };
  const Case cases[] = {
      {"text with an endless line", "#1\n# " + std::string(17 << 20, 'x'),
       "because it is no regular file and its line at byte 3 is longer than 16777216 characters.\n"},
      {"text lines of 16 MiB", "#1\n#" + std::string((16 << 20) - 1, 'x') + "\ndouble a(1,1)\n 1\n", ""},
  };
  EXPECT_IN_CHILD([&] {
    signal(SIGPIPE, SIG_IGN);
    alarm(kHangSeconds);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      FedPipe p = Pipe(c.content);
      AmatGetFile file{};
      const AmatReturnCode code = amatGetOpen(p.path.c_str(), "NoClass", nullptr, &file);
      if (c.message.empty()) {
        EXPECT_EQ(amatOk, code) << amatErrorMessage;
      } else {
        EXPECT_EQ(amatOpenFailed, code);
        EXPECT_EQ(nullptr, file.fp);
        EXPECT_EQ("Not possible to read matrices from file \"" + p.path + "\",\n" + c.message,
                  amatErrorMessage);
      }
      amatGetClose(&file);
      Done(p);
    }
  });
}

// A stream that can be a matrix file is copied whole; where the copy cannot be written (here
// a file-size limit, as a full disk would) the open is refused with the reason.
TEST_F(UnsizedStreams, CopyThatCannotBeWrittenRefusesTheOpen) {
  std::string text = "#1\n";
  while (text.size() < (2u << 20)) text += "# a comment line that is copied with the rest\n";
  EXPECT_IN_CHILD([&] {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    alarm(kHangSeconds);
    const rlimit limit{1 << 20, 1 << 20};
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
    FedPipe p = Pipe(text);
    AmatGetFile file{};
    EXPECT_EQ(amatOpenFailed, amatGetOpen(p.path.c_str(), "NoClass", nullptr, &file));
    EXPECT_EQ(nullptr, file.fp);
    EXPECT_EQ("Not possible to open file \"" + p.path + "\": File too large\n",
              std::string(amatErrorMessage));
    Done(p);
  });
}

// /dev/zero through every reader of matrix files, and /dev/urandom through the matrix reader:
// each answers an error at once, having read, written and held far less than 100 MB.
// (Readers of lines refuse a character device before reading: see
// CharacterDevicesAreRefusedByEveryLineReaderBeforeReading.)
TEST_F(UnsizedStreams, EndlessDeviceGivesEveryMatrixReaderAnErrorWithBoundedWork) {
  const char* zero = "/dev/zero";
  // Zeros read as matrices of a bare header each, without a name or elements.
  const std::string noMatrix = "holds more than 65536 matrices without a name or elements";
  struct Case {
    const char* reader;
    std::function<void()> call;
    std::string reason;  // part of the report or of amatErrorMessage
  };
  const std::vector<Case> cases = {
      {"amatGetOpen", [&] {
         AmatGetFile file{};
         RuntimeAssert(amatGetOpen(zero, "NoClass", nullptr, &file) == amatOk, "opened", amatErrorMessage);
       }, noMatrix},
      // Random bytes hold no header the reader can read past: the copy ends after the first.
      {"amatGetMatrix of /dev/urandom", [&] {
         AmatGetFile file{};
         AmatMatrix m{};
         const bool read = amatGetOpen("/dev/urandom", "NoClass", nullptr, &file) == amatOk &&
                           amatGetMatrix(&file, &m, 0, nullptr, 1) == amatOk;
         amatFreeMatrix(&m);
         amatGetClose(&file);
         RuntimeAssert(read, "read", amatErrorMessage);
       }, "file \"/dev/urandom\""},
      {"RealReadMatrix", [&] { RealReadMatrix(zero, "a", 1, 1); }, noMatrix},
      {"RealReadArray", [&] { RealReadArray(zero, "a", 2); }, noMatrix},
      {"RealReadScalar", [&] { RealReadScalar(zero, "a"); }, noMatrix},
      {"IntegerReadArray", [&] { IntegerReadArray(zero, "a", 2); }, noMatrix},
      {"IntegerReadScalar", [&] { IntegerReadScalar(zero, "a"); }, noMatrix},
      {"StringReadArray", [&] { StringReadArray(zero, "a", 1); }, noMatrix},
      {"StringReadScalar", [&] { StringReadScalar(zero, "a"); }, noMatrix},
      {"ReadMatrixSize", [&] { ReadMatrixSize(zero, "a"); }, noMatrix},
      {"ReadMatrixNames", [&] { ReadMatrixNames(zero); }, noMatrix},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reader);
    long grownKb = 0;
    const int status = RunMeasuredInChild(
        [&] {
          alarm(kHangSeconds);
          const TransferredBytes before = Transferred();
          const std::string failure = FailureOf(c.call);
          const TransferredBytes after = Transferred();
          int faults = 0;
          if (failure.find(c.reason) == std::string::npos) {
            fprintf(stderr, "%s: no \"%s\" in:\n%s\n", c.reader, c.reason.c_str(), failure.c_str());
            ++faults;
          }
          if (after.read - before.read >= kHundredMegabytes || after.written - before.written >= kHundredMegabytes) {
            fprintf(stderr, "%s: read %lld and wrote %lld bytes\n", c.reader, after.read - before.read,
                    after.written - before.written);
            ++faults;
          }
          return faults;
        },
        &grownKb);
    EXPECT_EQ(0, status);
    EXPECT_LT(grownKb, 100 * 1024);
  }
}

// A character device is no text file: every reader of lines refuses it before reading a
// byte, whether it ends at once (/dev/null), never (/dev/zero), never with lines that could
// be counted (/dev/urandom) or waits for its user (/dev/tty). Each call runs in a child
// that the alarm ends should it read on.
TEST_F(UnsizedStreams, CharacterDevicesAreRefusedByEveryLineReaderBeforeReading) {
  std::vector<std::string> devices = {"/dev/urandom", "/dev/zero", "/dev/null"};
  const int tty = open("/dev/tty", O_RDONLY | O_NONBLOCK);  // only with a terminal to open
  if (tty >= 0) {
    close(tty);
    devices.push_back("/dev/tty");
  } else {
    printf("no terminal: /dev/tty left out (%s)\n", strerror(errno));
  }
  struct Reader {
    const char* name;
    std::function<void(const char*)> call;
  };
  const std::vector<Reader> readers = {
      {"countLines", [](const char* device) { ModelicaInternal_countLines(device); }},
      {"readLine of line 1",
       [](const char* device) {
         int eof = 0;
         ModelicaInternal_readLine(device, 1, &eof);
       }},
      {"readLine of a far line", [](const char* device) { ReadLineCall(device, 1000000000); }},
      {"readFile",
       [](const char* device) {
         char* line = nullptr;
         ModelicaInternal_readFile(device, &line, 1);
       }},
      {"whole-file reader", [](const char* device) { ReadFileCall(device); }},
  };
  for (const std::string& device : devices) {
    for (const Reader& reader : readers) {
      SCOPED_TRACE(device + " by " + reader.name);
      const std::string expected =
          "Error when reading file\n\"" + device + "\":\na character device: no text file\n";
      long grownKb = 0;
      const int status = RunMeasuredInChild(
          [&] {
            alarm(kHangSeconds);
            const TransferredBytes before = Transferred();
            const std::string failure = FailureOf([&] { reader.call(device.c_str()); });
            const TransferredBytes after = Transferred();
            int faults = 0;
            if (failure.find(expected) == std::string::npos) {
              fprintf(stderr, "no \"%s\" in:\n%s\n", expected.c_str(), failure.c_str());
              ++faults;
            }
            // Nothing of the device: less than one buffer of it, and no copy written.
            if (after.read - before.read >= 1024 || after.written != before.written) {
              fprintf(stderr, "read %lld and wrote %lld bytes\n", after.read - before.read,
                      after.written - before.written);
              ++faults;
            }
            if (FileCacheLookup(device.c_str(), nullptr) != -1) {
              fprintf(stderr, "the device has an entry in the cache\n");
              ++faults;
            }
            return faults;
          },
          &grownKb);
      EXPECT_EQ(0, status);
    }
  }
}

// A named pipe whose writer writes its lines and exits is a text file like any other: each
// reader of lines reads it whole. The writer writes the first line and waits; readLine lets
// it go on after its first line and waits for it to be gone, so the file it parked has grown
// and its writer has left. The other readers let it go on at once.
TEST_F(UnsizedStreams, NamedPipeIsReadWholeByEveryLineReader) {
  const Texts lines = {"one", "two", "", "four"};
  using GoOn = std::function<void()>;
  struct Reader {
    const char* name;
    std::function<Texts(const char*, const GoOn&)> read;  // (path, let the writer go on)
    Texts want;
    bool gated;  // the reader lets the writer go on itself
  };
  const std::vector<Reader> readers = {
      {"countLines",
       [](const char* path, const GoOn&) {
         return Texts{std::to_string(ModelicaInternal_countLines(path))};
       },
       {"4"}, false},
      {"readLine line by line",
       [](const char* path, const GoOn& goOn) {
         Texts got;
         for (int n = 1; n < 10; ++n) {
           const ReadLineResult line = ReadLineCall(path, n);
           if (line.endOfFile) break;
           got.push_back(line.string);
           if (n == 1) goOn();
         }
         return got;
       },
       lines, true},
      {"readFile",
       [](const char* path, const GoOn&) {
         char* got[5] = {};
         ModelicaInternal_readFile(path, got, 5);
         return Texts(got, got + 5);
       },
       {"one", "two", "", "four", ""}, false},
      {"whole-file reader",
       [](const char* path, const GoOn&) { return ValuesOf(ReadFileCall(path)); }, lines,
       false},
  };
  const std::string path = Fifo("lines.fifo");
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    EXPECT_IN_CHILD([&] {
      signal(SIGPIPE, SIG_IGN);
      alarm(kHangSeconds);
      std::promise<void> go;
      std::thread writer([&path, wentOn = go.get_future()]() mutable {
        const int fd = open(path.c_str(), O_WRONLY);
        if (fd < 0) return;
        const std::string first = "one\r\n";
        const std::string rest = "two\n\nfour";
        bool written = write(fd, first.data(), first.size()) == static_cast<ssize_t>(first.size());
        wentOn.wait();
        if (written) written = write(fd, rest.data(), rest.size()) == static_cast<ssize_t>(rest.size());
        close(fd);
        EXPECT_TRUE(written);
      });
      bool wentOn = !reader.gated;
      if (wentOn) go.set_value();
      const GoOn goOnAndWaitTillGone = [&] {
        go.set_value();
        wentOn = true;
        writer.join();
      };
      Texts got;
      ExpectRuns([&] { got = reader.read(path.c_str(), goOnAndWaitTillGone); });
      if (!wentOn) go.set_value();  // the reader failed before its first line
      if (writer.joinable()) writer.join();
      EXPECT_EQ(reader.want, got);
    });
  }
}

// The limit on lines is for streams only: a regular file's long line is read as it is.
TEST_F(UnsizedStreams, RegularFileLinesHaveNoLimit) {
  const std::string path = Path("long.txt");
  {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, f);
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 17; ++i) fputs(chunk.c_str(), f);
    fputs("\nend\n", f);
    fclose(f);
  }
  int count = 0;
  char* second = nullptr;
  ExpectRuns([&] {
    count = ModelicaInternal_countLines(path.c_str());
    second = ReadLineCall(path.c_str(), 2).string;
  });
  EXPECT_EQ(2, count);
  EXPECT_STREQ("end", second);
}

}  // namespace
