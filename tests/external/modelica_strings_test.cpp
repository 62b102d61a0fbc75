// String scanning external functions: white space, identifiers, integers, reals, quoted
// strings and the string hash.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "buffer_pools.h"
#include "modelica_strings.h"
#include "runtime_test_support.h"

namespace {

using ExternalScanning = PoolsTest;

TEST_F(ExternalScanning, SkipWhiteSpaceAndCountDigits) {
  EXPECT_EQ(3, ModelicaStrings_skipWhiteSpace("  x", 1));
  EXPECT_EQ(4, ModelicaStrings_skipWhiteSpace(" \t\n", 1));
  EXPECT_EQ(3, ModelicaStrings_skipWhiteSpace("a b", 2));
  EXPECT_EQ(3, CountDigits("ab123x", 3));
  EXPECT_EQ(0, CountDigits("ab123x", 1));
  EXPECT_EQ(0, CountDigits("12", 3));  // the terminator
  // Indices outside the string are left as they are and never read.
  EXPECT_EQ(0, ModelicaStrings_skipWhiteSpace("  x", 0));
  EXPECT_EQ(9, ModelicaStrings_skipWhiteSpace("  x", 9));
  EXPECT_EQ(1, ModelicaStrings_skipWhiteSpace(nullptr, 1));
  EXPECT_EQ(0, CountDigits("12", 0));
}

TEST_F(ExternalScanning, IntegersAndTheirFailures) {
  struct Case {
    const char* text;
    int start;
    int isUnsigned;
    int next;
    int number;
  };
  const Case cases[] = {
      {" -12 rest", 1, 0, 5, -12},
      {" -12 rest", 1, 1, 1, 0},
      {"+7", 1, 0, 3, 7},
      {"x 42,", 2, 1, 5, 42},
      {"12.5", 1, 0, 1, 0},
      {"12e", 1, 0, 1, 0},
      {"12E3", 1, 0, 1, 0},
      {"-", 1, 0, 1, 0},
      {"abc", 1, 0, 1, 0},
      {"", 1, 0, 1, 0},
      {"2147483647", 1, 0, 11, 2147483647},
      {"-2147483648", 1, 0, 12, -2147483647 - 1},
      {"0000000000002147483647", 1, 0, 23, 2147483647},
      {"2147483648", 1, 0, 1, 0},
      {"-2147483649", 1, 0, 1, 0},
      {"99999999999999999999", 1, 0, 1, 0},
      {"12", 0, 0, 0, 0},
      {"12", 4, 0, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " from " + std::to_string(c.start));
    ScanIntegerResult r = ScanIntegerCall(c.text, c.start, c.isUnsigned);
    EXPECT_EQ(c.next, r.nextIndex);
    EXPECT_EQ(c.number, r.number);
  }
  std::string hundred(100, '1');
  EXPECT_EQ(1, ScanIntegerCall(hundred.c_str(), 1, 0).nextIndex);
}

TEST_F(ExternalScanning, RealsAndTheirFailures) {
  struct Case {
    const char* text;
    int isUnsigned;
    int next;
    double number;
  };
  const Case cases[] = {
      {"1.5e3,", 0, 6, 1500.0},   {".5", 0, 3, 0.5},       {"2.", 0, 3, 2.0},
      {"  -0.25e-2x", 0, 11, -0.0025}, {"+3", 1, 1, 0.0},   {"1e", 0, 1, 0.0},
      {"1e+", 0, 1, 0.0},         {"-", 0, 1, 0.0},        {".", 0, 1, 0.0},
      {"-.", 0, 1, 0.0},          {"inf", 0, 1, 0.0},      {"7E+2 ", 1, 5, 700.0},
      {"1,5", 0, 2, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScanRealResult r = ScanRealCall(c.text, 1, c.isUnsigned);
    EXPECT_EQ(c.next, r.nextIndex);
    EXPECT_DOUBLE_EQ(c.number, r.number);
  }
  std::string ninetyNine = "1." + std::string(97, '0');
  EXPECT_EQ(100, ScanRealCall(ninetyNine.c_str(), 1, 0).nextIndex);
  std::string hundred = ninetyNine + "0";
  ScanRealResult tooLong = ScanRealCall(hundred.c_str(), 1, 0);
  EXPECT_EQ(1, tooLong.nextIndex);
  EXPECT_EQ(0.0, tooLong.number);
  EXPECT_EQ(5, ScanRealCall(nullptr, 5, 0).nextIndex);
}

TEST_F(ExternalScanning, QuotedStringsAndIdentifiers) {
  struct Case {
    bool identifier;  // scanned as an identifier, else as a quoted string
    const char* text;
    int start;
    int next;
    const char* result;
  };
  const Case cases[] = {
      {false, " \"say \\\"hi\\\"\" tail", 1, 14, "say \\\"hi\\\""},
      {false, "\"\"", 1, 1, ""},
      {false, "\"open", 1, 1, ""},
      {false, "plain", 1, 1, ""},
      {false, "", 1, 1, ""},
      {true, "a1_b+c", 1, 5, "a1_b"},
      {true, "  x", 1, 4, "x"},
      {true, "  _x", 1, 1, ""},
      {true, "1a", 1, 1, ""},
      {true, "", 1, 1, ""},
      {true, "\xe9t\xe9", 1, 1, ""},
      {true, "abc", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int next = -1;
    const char* result = nullptr;
    if (c.identifier) {
      ScanIdentifierResult r = ScanIdentifierCall(c.text, c.start);
      next = r.nextIndex;
      result = r.identifier;
    } else {
      ScanStringResult r = ScanStringCall(c.text, c.start);
      next = r.nextIndex;
      result = r.string;
    }
    EXPECT_EQ(c.next, next);
    EXPECT_STREQ(c.result, result);
  }
  EXPECT_TRUE(capture.messages().empty());
}

// A failed scan answers its empty text without the pools: with the simple-string pool full
// it still does not raise an error.
TEST_F(ExternalScanning, FailedScansTakeNothingFromAFullPool) {
  ScanIdentifierResult identifier{-1, nullptr};
  ScanStringResult quoted{-1, nullptr};
  ScanIntegerResult integer{-1, -1};
  ScanRealResult real{-1, -1};
  ThreadState* ts = GetThreadState();
  EXPECT_EQ(0, run_model_call(block.block, [&] {
              AllocSimpleString(static_cast<int>(ts->Endsimplestring - ts->stringmark) - 2);
              identifier = ScanIdentifierCall("  1abc", 1);
              quoted = ScanStringCall("\"open", 1);
              integer = ScanIntegerCall("x", 1, 0);
              real = ScanRealCall("-.", 1, 0);
            }));
  EXPECT_EQ(1, identifier.nextIndex);
  EXPECT_STREQ("", identifier.identifier);
  EXPECT_EQ(1, quoted.nextIndex);
  EXPECT_STREQ("", quoted.string);
  EXPECT_EQ(1, integer.nextIndex);
  EXPECT_EQ(1, real.nextIndex);
  EXPECT_TRUE(capture.messages().empty());
  ResetMarks();
}

// A scan looks at the string up to its start index and at what it scans, never at the rest:
// successive numbers of a long string are scanned at a cost that does not grow with the
// string's length. Shown with text that ends at an unreadable page, where reading on to a
// terminator would fault.
TEST_F(ExternalScanning, ScansReadNoFurtherThanWhatTheyScan) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  char* pages = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(MAP_FAILED, pages);
  ASSERT_EQ(0, mprotect(pages + page, page, PROT_NONE));
  const std::string text = " 12 -3.5e1 \"q\" name x";
  char* s = pages + page - text.size();
  memcpy(s, text.data(), text.size());  // no terminator: the next byte is unreadable
  int next = 1;
  const ScanIntegerResult i = ScanIntegerCall(s, next, 0);
  EXPECT_EQ(12, i.number);
  const ScanRealResult r = ScanRealCall(s, i.nextIndex, 0);
  EXPECT_EQ(-35.0, r.number);
  const ScanStringResult q = ScanStringCall(s, r.nextIndex);
  EXPECT_STREQ("q", q.string);
  const ScanIdentifierResult n = ScanIdentifierCall(s, q.nextIndex);
  EXPECT_STREQ("name", n.identifier);
  next = ModelicaStrings_skipWhiteSpace(s, n.nextIndex);
  EXPECT_EQ('x', s[next - 1]);
  EXPECT_EQ(0, CountDigits(s, next));
  munmap(pages, 2 * page);
}

TEST_F(ExternalScanning, HashMatchesTheReferenceValues) {
  // Reference values computed independently with Python.
  EXPECT_EQ(-1431655766, ModelicaStrings_hashString(""));
  EXPECT_EQ(-357913953, ModelicaStrings_hashString("a"));
  EXPECT_EQ(633864072, ModelicaStrings_hashString("abc"));
  EXPECT_EQ(2118346737, ModelicaStrings_hashString("Modelica"));
  EXPECT_EQ(-1198491143, ModelicaStrings_hashString("\xe9t\xe9"));
  EXPECT_EQ(-1431655766, ModelicaStrings_hashString(nullptr));
}

}  // namespace
