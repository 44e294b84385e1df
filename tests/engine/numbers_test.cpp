#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>

#include "engine.h"

namespace pelmo {
namespace {

struct ReadingCase {
  const char* text;
  double value;
};

// What LeadingNumber reads, under any locale.
const ReadingCase kReadings[] = {
    {"", 0},
    {"abc", 0},
    {"12", 12},
    {" 3", 3},               // NumberText's blank
    {"  1 2\t3\n4x", 1234},  // blanks, tabs and line feeds are skipped everywhere
    {"- 5", -5},             // also after the sign
    {"+7", 7},
    {"-", 0},
    {"3.5", 3.5},
    {"2.5", 2.5},
    {"-0.25", -0.25},
    {"2,5", 2},      // a comma is no decimal point, whatever the locale writes
    {"1.2.3", 1.2},  // one decimal point
    {".5", 0.5},
    {"5.", 5},
    {"2.5abc", 2.5},
    {"1e3", 1000},
    {"1E-2", 0.01},
    {"1.5e2", 150},
    {"2D2", 200},  // D as exponent letter
    {"1e", 1},     // an exponent without digits is not read
    {"1e+", 1},
    {"1 e 2", 100},  // blanks also within the exponent
    {"007", 7},
    {"12あ", 12},
    {"1e-400", 0},  // below the smallest double
    {"0e999999999999999999999", 0},
    {"&H1F", 31},
    {"&hff", 255},
    {"&O17", 15},
    {"&o8", 0},  // 8 is no octal digit
    {"&H", 0},
    {"&X12", 0},
    {"\r5", 0},  // only blanks, tabs and line feeds are skipped
};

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
  for (const ReadingCase& c : kReadings) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(LeadingNumber(c.text), c.value);
  }
}

// The window's application sets the C library's locale from the environment; a user whose
// locale writes decimal commas still has "2.5" read as two and a half.
TEST(LeadingNumber, ReadsTheSameUnderADecimalCommaLocale) {
  const std::string before = std::setlocale(LC_ALL, nullptr);
  const char* chosen = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
    if (std::setlocale(LC_ALL, name) != nullptr &&
        std::string(std::localeconv()->decimal_point) == ",") {
      chosen = name;
      break;
    }
  }
  if (chosen == nullptr) {
    std::setlocale(LC_ALL, before.c_str());
    GTEST_SKIP() << "no decimal-comma locale here (scripts/install-deps.sh makes de_DE.UTF-8)";
  }
  SCOPED_TRACE(chosen);
  // The locale is in force: the C library itself now stops at the period.
  EXPECT_EQ(std::strtod("2.5", nullptr), 2.0);
  for (const ReadingCase& c : kReadings) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(LeadingNumber(c.text), c.value);
  }
  std::setlocale(LC_ALL, before.c_str());
}

// Numbers beyond the range of double are held at the largest finite value, decimal, hexadecimal
// and octal alike, however many digits they have.
TEST(LeadingNumber, NumbersBeyondDoubleStayFinite) {
  const std::string many_nines(400, '9');
  struct Case {
    std::string text;
    double value;
  } cases[] = {
      {"9e999", DBL_MAX},
      {"-9e999", -DBL_MAX},
      {"1e99999999999999999999999", DBL_MAX},
      {"1" + std::string(400, '0'), DBL_MAX},
      {"0.000" + many_nines + "e400", DBL_MAX},
      {many_nines + "e-100", 1e300},
      {"0." + std::string(400, '0') + "1", 0},
      {"&H" + std::string(300, 'F'), DBL_MAX},
      {"&hffffffffffffffff", 18446744073709551615.0},
      {"&O" + std::string(400, '7'), DBL_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 24));
    const double read = LeadingNumber(c.text);
    EXPECT_TRUE(std::isfinite(read));
    EXPECT_DOUBLE_EQ(read, c.value);
  }
}

}  // namespace
}  // namespace pelmo
