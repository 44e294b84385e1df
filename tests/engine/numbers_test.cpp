#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "engine.h"

namespace pelmo {
namespace {

TEST(NumberText, BlankOrMinusInFront) {
  struct Case {
    long long n;
    const char* text;
  } cases[] = {{0, " 0"},
               {3, " 3"},
               {12, " 12"},
               {-7, "-7"},
               {1000000, " 1000000"},
               {LLONG_MIN, "-9223372036854775808"},
               {LLONG_MAX, " 9223372036854775807"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(NumberText(c.n), c.text);
  }
}

TEST(LeadingNumber, ReadsWhatTheTextBeginsWith) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"12", 12},
      {" 3", 3},               // NumberText's blank
      {"  1 2\t3\n4x", 1234},  // blanks, tabs and line feeds are skipped everywhere
      {"- 5", -5},             // also after the sign
      {"+7", 7},
      {"-", 0},
      {"3.5", 3.5},
      {"1.2.3", 1.2},  // one decimal point
      {".5", 0.5},
      {"2.5abc", 2.5},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"2D2", 200},  // D as exponent letter
      {"1e", 1},     // an exponent without digits is not read
      {"1e+", 1},
      {"007", 7},
      {"12あ", 12},
      {"&H1F", 31},
      {"&hff", 255},
      {"&O17", 15},
      {"&o8", 0},  // 8 is no octal digit
      {"&H", 0},
      {"&X12", 0},
      {"\r5", 0},  // only blanks, tabs and line feeds are skipped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(LeadingNumber(c.text), c.value);
  }
}

TEST(LeadingNumber, HugeExponentStaysFinite) {
  EXPECT_TRUE(std::isfinite(LeadingNumber("9e999")));
  EXPECT_GT(LeadingNumber("9e999"), 1e300);
  EXPECT_LT(LeadingNumber("-9e999"), -1e300);
}

}  // namespace
}  // namespace pelmo
