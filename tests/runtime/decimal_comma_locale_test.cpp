// Numbers are printed and scanned with '.' whatever locale the host set.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "c_locale.h"
#include "runtime_globals.h"
#include "runtime_test_support.h"

namespace {

// Builds a German locale (decimal comma) in a temporary folder and makes it the process
// locale, as a host might.
class DecimalCommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/rt_locale_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    folder_ = folder;
    std::string command = "localedef -i de_DE -f UTF-8 " + folder_ + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (system(command.c_str()) > 1) {
      GTEST_SKIP() << "localedef could not build de_DE";
    }
    setenv("LOCPATH", folder_.c_str(), 1);
    if (!setlocale(LC_ALL, "de_DE.UTF-8")) {
      GTEST_SKIP() << "locale not usable";
    }
    char probe[32];
    snprintf(probe, sizeof probe, "%g", 0.5);
    ASSERT_STREQ("0,5", probe);
  }
  void TearDown() override {
    setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    std::string command = "rm -rf " + folder_;
    if (!folder_.empty()) {
      EXPECT_EQ(0, system(command.c_str()));
    }
  }
  std::string folder_;
};

TEST_F(DecimalCommaLocale, PrintedAndScannedNumbersUseAPoint) {
  char buffer[64];
  CLocale_sprintf(buffer, "%g", 0.5);
  EXPECT_STREQ("0.5", buffer);
  double x = 0;
  EXPECT_EQ(1, CLocale_sscanfDouble(" 2.25", &x));
  EXPECT_EQ(2.25, x);
  EXPECT_EQ(3.5, CLocale_atof("3.5"));
  float f = 0;
  EXPECT_EQ(1, CLocale_sscanfFloat("1.5", &f));
  EXPECT_EQ(1.5f, f);

  FILE* file = tmpfile();
  ASSERT_NE(nullptr, file);
  CLocale_fprintf(file, "%.2f %g\n", 1.25, 1e-3);
  rewind(file);
  double a = 0, b = 0, c = -1;
  // Two numbers and the end of the file: two fields converted, the third left alone.
  EXPECT_EQ(2, CLocale_fscanfDouble3(file, &a, &b, &c));
  EXPECT_EQ(1.25, a);
  EXPECT_EQ(1e-3, b);
  EXPECT_EQ(-1, c);
  EXPECT_EQ(EOF, CLocale_fscanfDouble3(file, &a, &b, &c));
  fclose(file);

  MessageCapture capture;
  RuntimeMessageReal("t", 0.25);
  double v = 1.5;
  RuntimeLogReal(0, "value", &v, 5);
  EXPECT_EQ((std::vector<std::string>{"t 0.25", "value 1.5"}), capture.texts());
  // The host's locale is unchanged afterwards.
  snprintf(buffer, sizeof buffer, "%g", 0.5);
  EXPECT_STREQ("0,5", buffer);
}

TEST(RuntimeLocale, BoundedPrintAndScanWrappers) {
  char buffer[16];
  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(10, CLocale_snprintf(buffer, 4, "%s", "0123456789"));
  EXPECT_STREQ("012", buffer);
  buffer[0] = 'k';
  EXPECT_EQ(3, CLocale_snprintf(buffer, 0, "%d", 123));
  EXPECT_EQ(-0 + 3, CLocale_snprintf(nullptr, -5, "%d", 123));
  EXPECT_EQ('k', buffer[0]);

  std::string longWord(400, 'w');
  char word[256];
  int count = 0;
  EXPECT_EQ(1, CLocale_sscanfWordCount(longWord.c_str(), word, &count));
  EXPECT_EQ(255u, strlen(word));
  EXPECT_EQ(255, count);

  FILE* file = tmpfile();
  ASSERT_NE(nullptr, file);
  fputs((std::string(300, 'a') + "[rest").c_str(), file);
  rewind(file);
  char text[256], bracket[2];
  CLocale_fscanfUntilBracket(file, text, bracket);
  EXPECT_EQ(255u, strlen(text));
  fclose(file);

  char op[256], rest[256];
  EXPECT_EQ(2, CLocale_sscanfRelation(" <= x)", op, rest));
  EXPECT_STREQ("<=", op);
  EXPECT_STREQ("x)", rest);
}

TEST(RuntimeLocale, ClassesConversionsAndRecreation) {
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
  EXPECT_EQ(2147483647, CLocale_atoi("99999999999"));
  EXPECT_STREQ("", TextOrEmpty(nullptr));

  locale_t first = *CLocale_get();
  EXPECT_NE(static_cast<locale_t>(0), first);
  CLocale_free();
  EXPECT_NE(static_cast<locale_t>(0), *CLocale_get());
  int a = 0, b = 0, c = 0;
  EXPECT_EQ(3, CLocale_sscanfSlash3("1/2/3", &a, &b, &c));
  EXPECT_EQ(6, a + b + c);
}

}  // namespace
