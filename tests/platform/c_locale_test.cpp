// The "C"-locale wrappers of the platform: bounded printing and scanning, character classes
// and conversions, and a locale made again after it was freed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "c_locale.h"

namespace {

TEST(CLocale, BoundedPrintAndScanWrappers) {
  char buffer[16];
  memset(buffer, 'x', sizeof buffer);
  // The return value is the full length the text needs, 10, not what was written: with size 4,
  // three characters and the terminator fit.
  EXPECT_EQ(10, CLocale_snprintf(buffer, 4, "%s", "0123456789"));
  EXPECT_STREQ("012", buffer);
  buffer[0] = 'k';
  // With size 0 nothing is written, so buffer[0] keeps the 'k' checked below, yet the needed
  // length 3 is still returned.
  EXPECT_EQ(3, CLocale_snprintf(buffer, 0, "%d", 123));
  // A null buffer with a negative size writes nothing and still yields the needed length.
  EXPECT_EQ(-0 + 3, CLocale_snprintf(nullptr, -5, "%d", 123));
  EXPECT_EQ('k', buffer[0]);

  std::string longWord(400, 'w');
  char word[256];
  int count = 0;
  // The 400-character word is cut at 255 so that it fits word[256] with its terminator, and count
  // reports those 255 characters consumed.
  EXPECT_EQ(1, CLocale_sscanfWordCount(longWord.c_str(), word, &count));
  EXPECT_EQ(255u, strlen(word));
  EXPECT_EQ(255, count);

  FILE* file = tmpfile();
  ASSERT_NE(nullptr, file);
  fputs((std::string(300, 'a') + "[rest").c_str(), file);
  rewind(file);
  char text[256], bracket[2];
  // Of the 300 characters before the bracket only 255 are kept, leaving room for text's
  // terminator.
  CLocale_fscanfUntilBracket(file, text, bracket);
  EXPECT_EQ(255u, strlen(text));
  fclose(file);

  char op[256], rest[256];
  // The leading blank is skipped, and the operator and the remainder fill the two fields.
  EXPECT_EQ(2, CLocale_sscanfRelation(" <= x)", op, rest));
  EXPECT_STREQ("<=", op);
  EXPECT_STREQ("x)", rest);
}

TEST(CLocale, ClassesConversionsAndRecreation) {
  EXPECT_NE(0, CLocale_isalpha('a'));
  EXPECT_EQ(0, CLocale_isalpha('1'));
  EXPECT_NE(0, CLocale_isdigit('7'));
  EXPECT_NE(0, CLocale_isspace('\t'));
  EXPECT_NE(0, CLocale_isalnum('Z'));
  EXPECT_NE(0, CLocale_isupper('Q'));
  EXPECT_NE(0, CLocale_islower('q'));
  // Bytes above 127 are no letters in the "C" locale, and never index out of range.
  EXPECT_EQ(0, CLocale_isalpha(static_cast<char>(0xE4)));
  EXPECT_EQ(0, CLocale_isspace(EOF));
  EXPECT_EQ('A', CLocale_toupper('a'));
  EXPECT_EQ('b', CLocale_tolower('B'));
  EXPECT_EQ(0, CLocale_stricmp("AbC", "aBc"));
  EXPECT_EQ(42, CLocale_atoi(" 42x"));
  // A number beyond the int range saturates at 2147483647 instead of wrapping.
  EXPECT_EQ(2147483647, CLocale_atoi("99999999999"));
  EXPECT_STREQ("", TextOrEmpty(nullptr));

  // After CLocale_free, the next CLocale_get makes the locale anew, and the scan below must still
  // work with it.
  locale_t first = *CLocale_get();
  EXPECT_NE(static_cast<locale_t>(0), first);
  CLocale_free();
  EXPECT_NE(static_cast<locale_t>(0), *CLocale_get());
  int a = 0, b = 0, c = 0;
  EXPECT_EQ(3, CLocale_sscanfSlash3("1/2/3", &a, &b, &c));
  EXPECT_EQ(6, a + b + c);
}

}  // namespace
