// String() conversions, simple-string concatenation and copies into the non-marked pool.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "buffer_pools.h"
#include "runtime_test_support.h"
#include "string_conversions.h"

namespace {

// Each test uses the fixture's block, whose model calls unwind when a runtime assertion fails, and
// its capture, which collects the messages reported during those calls.
class StringConversions : public PoolsTest {
 protected:
  // Runs convert as a model call; its text, or "unwound" when it failed.
  std::string Convert(char* (*convert)()) {
    // text stays null when the call unwinds, so the early return keeps std::string from being
    // built from a null pointer.
    char* text = nullptr;
    if (run_model_call(block.block, [&] { text = convert(); }) != 0) return "unwound";
    return text;
  }
};

// The StringArray fields run ndims, dims, data: Names() is one-dimensional with two entries, and
// enumeration values are 1-based, so 1 gives "red" and 2 gives "green"; g_twoDims makes a
// two-dimensional array that must fail the ndims==1 check.
int32_t g_oneDim[] = {2};
int32_t g_twoDims[] = {1, 2};
char g_red[] = "red";
char g_green[] = "green";
char* g_names[] = {g_red, g_green};
StringArray Names() { return {1, g_oneDim, g_names}; }

// A nonzero second argument left-justifies: StringReal(1.5, 1, 6, 3) pads "1.5" on the right to 6
// characters, while 0 pads on the left; a negative width such as -4 also left-justifies, and any
// nonzero Boolean prints "true".
TEST_F(StringConversions, FormatsWithWidthPrecisionAndJustification) {
  struct Case {
    const char* expected;
    char* (*convert)();
  };
  const Case cases[] = {
      {"1.5   ", [] { return StringReal(1.5, 1, 6, 3); }},
      {"   1.5", [] { return StringReal(1.5, 0, 6, 3); }},
      {"3.14159", [] { return StringRealDefault(3.14159265, 0, 0); }},
      {"   2", [] { return StringRealRight(2.0, 4, 6); }},
      {"0.100000000000000005551115123125782702118", [] { return StringReal(0.1, 0, 0, 39); }},
      {"  -42", [] { return StringInteger(-42, 0, 5); }},
      {"-42  ", [] { return StringInteger(-42, 1, 5); }},
      {"3   ", [] { return StringInteger(3, 0, -4); }},
      {"007", [] { return StringIntegerDigits(7, 0, 3); }},
      {"true", [] { return StringBoolean(5, 0, 0); }},
      {"false  ", [] { return StringBoolean(0, 1, 7); }},
      {"green", [] { return StringEnumeration(2, 0, 4, Names()); }},
      {"  red", [] { return StringEnumeration(1, 0, 5, Names()); }},
      {"   2.500", [] { return StringRealFormat(2.5, "8.3f"); }},
      {"2.50e+00 m%", [] { return StringRealFormat(2.5, "-.2le m%%"); }},
      {"ab", [] { return SimpleStringConcat("a", "b"); }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, Convert(c.convert));
  // 39 is the widest width accepted, and the padded text is exactly that long.
  EXPECT_EQ(39u, Convert([] { return StringInteger(1, 0, 39); }).size());
  EXPECT_TRUE(capture.messages().empty());
}

// A width of -40 fails the same check as 40, so the bound applies to the width's magnitude.
TEST_F(StringConversions, OutOfRangeArgumentsFailTheirAssertions) {
  struct Case {
    const char* condition;
    char* (*convert)();
  };
  const Case cases[] = {
      {"precision<40 && minwidth<40", [] { return StringReal(1.0, 0, 40, 6); }},
      {"precision<40 && minwidth<40", [] { return StringReal(1.0, 0, 0, 40); }},
      {"precision<40 && minwidth<40", [] { return StringRealRight(1.0, 40, 6); }},
      {"precision<40 && minwidth<40", [] { return StringIntegerDigits(1, 0, 40); }},
      {"minwidth<40", [] { return StringInteger(1, 0, 40); }},
      {"minwidth<40", [] { return StringInteger(1, 0, -40); }},
      {"minwidth<40", [] { return StringBoolean(1, 0, 40); }},
      {"minwidth<40", [] { return StringEnumeration(1, 0, 40, Names()); }},
      {"names.ndims==1 && x>=1 && x<=names.dims[0]",
       [] { return StringEnumeration(0, 0, 0, Names()); }},
      {"names.ndims==1 && x>=1 && x<=names.dims[0]",
       [] { return StringEnumeration(3, 0, 0, Names()); }},
      {"names.ndims==1 && x>=1 && x<=names.dims[0]",
       [] { return StringEnumeration(1, 0, 0, StringArray{2, g_twoDims, g_names}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    capture.clear();
    EXPECT_EQ("unwound", Convert(c.convert));
    // A failed assertion reports three messages: the condition first, and for these conversions an
    // empty third one.
    ASSERT_EQ(3u, capture.messages().size());
    EXPECT_EQ(c.condition, capture.texts()[0]);
    EXPECT_EQ("", capture.texts()[2]);
  }
}

TEST_F(StringConversions, RealFormatRefusesLongTextsAndFormatsThatReadOtherArguments) {
  // Width 99 is the widest that fits: 96 blanks plus "2.5" fill the 100-byte buffer with its
  // terminator, while width 100 trips the buf[99] check.
  EXPECT_EQ(std::string(96, ' ') + "2.5", Convert([] { return StringRealFormat(2.5, "99.1f"); }));
  // Huge widths and precisions are refused or bounded before anything is formatted.
  for (const char* format : {"100.1f", "1000000000.1f", ".100f", "1.2000000000e", "#.999g"}) {
    SCOPED_TRACE(format);
    capture.clear();
    EXPECT_EQ(1, run_model_call(block.block, [&] { StringRealFormat(2.5, format); }));
    EXPECT_EQ("buf[99]=='\\0'", capture.texts().at(0));
  }
  // Infinities and not-a-number print short texts whatever the precision.
  EXPECT_EQ("-inf", Convert([] { return StringRealFormat(-HUGE_VAL, ".974e"); }));
  EXPECT_EQ("NAN", Convert([] { return StringRealFormat(NAN, "#.150F"); }));
  // With g and no '#', trailing zeros are dropped, so even a huge precision yields only the 55
  // significant digits of 0.1 and fits; '#' keeps the zeros, which is why "#.999g" above is
  // refused.
  EXPECT_EQ("0.1000000000000000055511151231257827021181583404541015625",
            Convert([] { return StringRealFormat(0.1, ".2000000000g"); }));
  // Repeated flags are accepted: '-' left-justifies and '+' adds the sign, padding "+2.5" to 6.
  EXPECT_EQ("+2.5  ", Convert([] { return StringRealFormat(2.5, "-+-+6g"); }));
  // Formats are refused unless they hold exactly one Real conversion and nothing that reads
  // another argument, such as %s, %d, %n, '*' or the L length; the third message quotes the format
  // with its leading '%'.
  for (const char* format : {"s", "d", "", "10.3f%s", "f%n", "*f", "Lf", "g%d"}) {
    SCOPED_TRACE(format);
    capture.clear();
    EXPECT_EQ(1, run_model_call(block.block, [&] { StringRealFormat(2.5, format); }));
    EXPECT_EQ("format holds one Real conversion", capture.texts().at(0));
    EXPECT_EQ("The format \"%" + std::string(format) + "\" of String(Real) must hold one Real "
              "conversion.", capture.texts().at(2));
  }
  EXPECT_EQ(1, run_model_call(block.block, [] { StringRealFormat(2.5, nullptr); }));
}

TEST_F(StringConversions, LongEnumerationNamesAreNotCut) {
  // The width only pads, so a 300-character name is delivered whole even with width 39.
  std::string longName(300, 'n');
  char* names[] = {&longName[0]};
  int32_t dims[] = {1};
  StringArray a = {1, dims, names};
  char* text = nullptr;
  ASSERT_EQ(0, run_model_call(block.block, [&] { text = StringEnumeration(1, 1, 39, a); }));
  EXPECT_EQ(longName, text);
  ASSERT_EQ(0, run_model_call(block.block, [&] { text = SimpleStringConcat(text, "!"); }));
  EXPECT_EQ(longName + "!", text);
}

TEST_F(StringConversions, CopyNonMovesOnlySimpleStrings) {
  char literal[] = "literal";
  // Pointers outside the marked pool, and null, come back unchanged; a copy already in the
  // non-marked pool comes back as is.
  EXPECT_EQ(literal, StringCopyNon(literal));
  EXPECT_EQ(nullptr, StringCopyNon(nullptr));
  char* simple = nullptr;
  ASSERT_EQ(0, run_model_call(block.block, [&] { simple = StringInteger(12, 0, 0); }));
  char* copy = StringCopyNon(simple);
  EXPECT_NE(simple, copy);
  EXPECT_EQ(copy, StringCopyNon(copy));
  ResetMarks();
  // After ResetMarks the marked pool is reused, yet the copy still reads "12".
  ASSERT_EQ(0, run_model_call(block.block, [] { StringInteger(99, 0, 0); }));
  EXPECT_STREQ("12", copy);

  // The array's own pointer array is updated; its sizes stay.
  char* elements[2] = {literal, nullptr};
  ASSERT_EQ(0, run_model_call(block.block, [&] { elements[1] = StringBoolean(1, 0, 0); }));
  char* simpleElement = elements[1];
  int32_t dims[] = {2};
  // The copy rewrites the caller's element pointers in place; the literal element is left alone.
  StringArray copied = StringArrayCopyNon(StringArray{1, dims, elements});
  EXPECT_EQ(elements, copied.data);
  EXPECT_EQ(dims, copied.dims);
  EXPECT_EQ(literal, elements[0]);
  EXPECT_NE(simpleElement, elements[1]);
  EXPECT_STREQ("true", elements[1]);
}

TEST_F(StringConversions, CopyNonRefusesWhenTheCharacterPoolIsFull) {
  char* simple = nullptr;
  ASSERT_EQ(0, run_model_call(block.block, [&] { simple = SimpleStringConcat("abcd", ""); }));
  char* saved = startstringmarkNon;
  // "abcd" needs len+1 = 5 bytes; End-5+5 equals End, so the strict check fails and the mark does
  // not move, while "abc" needs 4, passes with End-1, and is placed at End-5.
  startstringmarkNon = EndstringbufferNon - 5;  // room for 4 characters and a terminator
  EXPECT_EQ(1, run_model_call(block.block, [&] { StringCopyNon(simple); }));
  EXPECT_EQ("startstringmarkNon+len+1<EndstringbufferNon", capture.texts().at(0));
  EXPECT_EQ("Room to allocate string", capture.texts().at(2));
  EXPECT_EQ(EndstringbufferNon - 5, startstringmarkNon);
  ASSERT_EQ(0, run_model_call(block.block, [&] { simple = SimpleStringConcat("abc", ""); }));
  EXPECT_EQ(EndstringbufferNon - 5, StringCopyNon(simple));
  startstringmarkNon = saved;
}

}  // namespace
