// Numbers are printed and scanned with '.' whatever locale the host set.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "c_locale.h"
#include "runtime_globals.h"
#include "runtime_test_support.h"
#include "temp_folder_fixture.h"

namespace {

// Builds a German locale (decimal comma) in a temporary folder and makes it the process
// locale, as a host might.
class DecimalCommaLocale : public TempFolderTest<> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempFolderTest::SetUp());
    const std::string command =
        "localedef -i de_DE -f UTF-8 " + Path("de_DE.UTF-8") + " >/dev/null 2>&1";
    if (system(command.c_str()) > 1) {
      GTEST_SKIP() << "localedef could not build de_DE";
    }
    setenv("LOCPATH", dir_.c_str(), 1);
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
    TempFolderTest::TearDown();
  }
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

}  // namespace
