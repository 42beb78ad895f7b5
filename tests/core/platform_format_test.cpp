/*
 * Checks the number conversions in both directions: doubles to the text kept in files and to the
 * text shown, and text back to doubles and 32-bit integers. Most tests are a table of cases run in
 * one loop, with the row's text streamed into the failure message to tell which row broke. The
 * locale and the decimal separator are process-wide, so the tests that change them put the earlier
 * setting back for those that follow.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "platform/formatSettings.h"

namespace {

// File text has at most 16 significant digits and a point. A number whose whole part needs more
// digits goes to exponent form: 9999999999999998 has 16 and stays plain, 1e16 would need 17. At
// the small end 0.0001 is still plain and 0.00001 becomes 1e-05. Negative zero loses its sign.
TEST(FloatText, FileForm) {
  const struct {
    double Value;
    const char* Text;
  } cases[] = {
      {3, "3"},
      {0.1, "0.1"},
      {0.000025, "2.5e-05"},
      {1e16, "1e+16"},
      {1234.5, "1234.5"},
      {-0.25, "-0.25"},
      {0, "0"},
      {-0.0, "0"},
      {1e100, "1e+100"},
      {1.5e20, "1.5e+20"},
      {1e-5, "1e-05"},
      {0.0001, "0.0001"},
      {123.45, "123.45"},
      {12.5, "12.5"},
      {9999999999999998, "9999999999999998"},  // 16 digits stay plain
      {0.1 + 0.2, "0.3"},                       // 16 digits: 0.3000000000000000
      {1.0 / 3, "0.3333333333333333"},
      {2.0 / 3, "0.6666666666666666"},  // 0.66666666666666663 rounded
      {0.7, "0.7"},
      {-1e-300, "-1e-300"},
      {std::numeric_limits<double>::max(), "1.797693134862316e+308"},
      {5e-324, "4.940656458412465e-324"},
      {123456789012345678.0, "1.234567890123457e+17"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToFileText(c.Value), c.Text) << c.Text;
}

// One digit fewer than the file form moves the switch to an exponent: 999999999999999 has 15
// digits and stays plain, 1e15 would need 16. The separator also replaces the point in the
// mantissa of an exponent form.
TEST(FloatText, ShownFormHas15DigitsAndTheSeparator) {
  const struct {
    double Value;
    char Separator;
    const char* Text;
  } cases[] = {
      {12.5, ',', "12,5"},
      {3, ',', "3"},
      {0.000025, ',', "2,5e-05"},
      {-1234.5, '.', "-1234.5"},
      {0.1 + 0.2, '.', "0.3"},
      {1.0 / 3, ',', "0,333333333333333"},
      {1e15, '.', "1e+15"},
      {999999999999999, '.', "999999999999999"},
      {1.5e20, ',', "1,5e+20"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FloatToText15(c.Value, c.Separator), c.Text) << c.Text;
}

TEST(FloatText, IndependentOfProcessLocale) {
  // Only C locales may be installed; the test then checks nothing beyond the plain case.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string that the pointer refers to.
  const std::string saved = previous ? previous : "C";
  // setlocale returns null for a locale that is not installed, so the loop stops at the first one
  // that took effect.
  for (const char* name : {"de_DE.UTF-8", "cs_CZ.UTF-8", "fr_FR.UTF-8"})
    if (std::setlocale(LC_NUMERIC, name)) break;
  EXPECT_EQ(FloatToFileText(12.5), "12.5");
  double value = 0;
  EXPECT_TRUE(TextToFloat("12.5", '.', value));
  EXPECT_EQ(value, 12.5);
  // Without this the tests run later in the process would inherit a comma locale.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(FloatText, FileFormReadsBackExactly) {
  for (double v : {0.1, 1.0 / 3, 1e-310, 123456.789, -2.5e-05, 1e300}) {
    double back = 0;
    ASSERT_TRUE(TextToFloat(FloatToFileText(v), '.', back)) << v;
    // 16 digits are one short of what identifies each double, hence a relative tolerance. For
    // 1e-310 the product underflows to zero, so that value has to come back exactly.
    EXPECT_NEAR(back, v, std::fabs(v) * 1e-15) << v;
  }
}

// Spaces around the number are allowed, inside it not, and only the given separator counts.
// Overflow (1e400) is refused, while underflow (1e-400) is accepted as zero. The words inf and nan
// and hexadecimal are refused, though strtod would take them.
TEST(TextToFloat, Cases) {
  const struct {
    const char* Text;
    char Separator;
    bool Ok;
    double Value;
  } cases[] = {
      {"12.5", '.', true, 12.5},   {" 12,5 ", ',', true, 12.5}, {"12.5", ',', false, 0},
      {"-3", '.', true, -3},       {"+3", '.', true, 3},        {"1e3", '.', true, 1000},
      {"2,5E-05", ',', true, 2.5e-05}, {".5", '.', true, 0.5},  {"5.", '.', true, 5},
      {"", '.', false, 0},         {"  ", '.', false, 0},       {"abc", '.', false, 0},
      {"1e", '.', false, 0},       {"1.2.3", '.', false, 0},    {"1 000", '.', false, 0},
      {"inf", '.', false, 0},      {"nan", '.', false, 0},      {"1e400", '.', false, 0},
      {"1e-400", '.', true, 0},    {".", '.', false, 0},        {"0x10", '.', false, 0},
  };
  for (const auto& c : cases) {
    // No row expects -99, so a call that reports success without storing a result fails the
    // comparison.
    double value = -99;
    EXPECT_EQ(TextToFloat(c.Text, c.Separator, value), c.Ok) << c.Text;
    if (c.Ok) EXPECT_EQ(value, c.Value) << c.Text;
  }
}

// The largest double shows as 1.79769313486232e+308 (15 digits) and is written to the file as
// 1.797693134862316e+308 (16 digits); both round past it, yet each is that value. Anything up to
// the shown text reads as the largest double, anything beyond is an overflow.
TEST(TextToFloat, TheLargestDoubleAsShownAndAsWritten) {
  // The limit must be judged by value, not by spelling: 15 digits followed by 294 zeros,
  // 0.000179769313486232e312 and 17976931348623.2000e295 are all 1.79769313486232e308.
  const double max = std::numeric_limits<double>::max();
  const struct {
    std::string Text;
    char Separator;
    bool Ok;
    double Value;
  } cases[] = {
      {"1.79769313486232e+308", '.', true, max},
      {"-1.79769313486232e+308", '.', true, -max},
      {"1,79769313486232E308", ',', true, max},
      {"1.797693134862316e+308", '.', true, max},
      {"-1.797693134862316e+308", '.', true, -max},
      {"1.7976931348623158e308", '.', true, max},
      {"179769313486232" + std::string(294, '0'), '.', true, max},
      {"0.000179769313486232e312", '.', true, max},
      {"17976931348623.2000e295", '.', true, max},
      {"1.797693134862320000000001e308", '.', false, 0},
      {"1.79769313486233e+308", '.', false, 0},
      {"-1.79769313486233e+308", '.', false, 0},
      {"1e309", '.', false, 0},
      {"1e+999999999999999999999", '.', false, 0},
      {"2e308", '.', false, 0},
      {"1.79769313486232e-308", '.', true, 1.79769313486232e-308},
  };
  for (const auto& c : cases) {
    double value = -99;
    EXPECT_EQ(TextToFloat(c.Text, c.Separator, value), c.Ok) << c.Text;
    if (c.Ok) EXPECT_EQ(value, c.Value) << c.Text;
  }
}

// The lower limit reaches one further than the upper, so -2147483648 passes while 2147483648 does
// not. Text that only starts with a number, such as 12a or 1.5, is refused whole.
TEST(TextToInteger, Cases) {
  const struct {
    const char* Text;
    bool Ok;
    int32_t Value;
  } cases[] = {
      {"42", true, 42},         {" -7 ", true, -7},      {"+5", true, 5},
      {"2147483647", true, INT32_MAX},                   {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0}, {"-2147483649", false, 0},
      {"99999999999999999999", false, 0},                {"", false, 0},
      {"-", false, 0},          {"1.5", false, 0},       {"12a", false, 0},
      {"$1E", false, 0},        {"1 2", false, 0},
  };
  for (const auto& c : cases) {
    int32_t value = -99;
    EXPECT_EQ(TextToInteger(c.Text, value), c.Ok) << c.Text;
    if (c.Ok) EXPECT_EQ(value, c.Value) << c.Text;
  }
}

TEST(DecimalSeparator, CanBeSetByTests) {
  const char chosen = DecimalSeparator();
  EXPECT_TRUE(chosen == '.' || chosen == ',') << chosen;
  SetDecimalSeparator(',');
  EXPECT_EQ(DecimalSeparator(), ',');
  // The separator is shared by the whole process, so the one found at the start is put back.
  SetDecimalSeparator(chosen);
}

}  // namespace
