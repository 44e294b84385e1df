// Number texts as the windows show them, and the reading of typed numbers: LeadingNumber never
// fails, whatever the text holds, reads only what the text begins with, gives a finite number
// however long the text is, and reads the same under every locale (the period is its decimal
// point even where the user's locale writes a comma).
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "engine.h"

namespace pelmo {

namespace {

constexpr double kLargest = std::numeric_limits<double>::max();

// Exponents are held within this much either way: far beyond the range of double, and small
// enough to add to a count of digits.
constexpr long long kExponentLimit = 1'000'000;

bool IsSkipped(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Reads a whole number in the given base after &H or &O; stops at the first other character.
// A number beyond the range of double is held at the largest finite value.
double ReadBased(std::string_view text, std::size_t pos, int base) {
  double value = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (IsSkipped(c)) continue;
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
      digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    } else {
      break;
    }
    if (digit >= base) break;
    // At the largest value the number stays there; the digits after it are still read past.
    value = value >= (kLargest - digit) / base ? kLargest : value * base + digit;
  }
  return value;
}

// Whether a number too large or too small for double, written as mantissa (digits with at
// most one period, not all of them 0) and a power of ten, is too large.
bool TooLarge(const std::string& mantissa, long long exponent) {
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string::npos) return false;
  // The power of ten of the first digit other than 0.
  const long long power = first < point ? static_cast<long long>(point - first) - 1
                                        : -static_cast<long long>(first - point);
  return power + exponent > 0;
}

}  // namespace

std::string NumberText(long long n) {
  if (n < 0) {
    // Built from the unsigned magnitude so that the smallest long long has a text too.
    const unsigned long long magnitude = 0ULL - static_cast<unsigned long long>(n);
    return "-" + std::to_string(magnitude);
  }
  return " " + std::to_string(n);
}

double LeadingNumber(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && IsSkipped(text[pos])) ++pos;
  if (pos + 1 < text.size() && text[pos] == '&') {
    const char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(text[pos + 1])));
    if (kind == 'H') return ReadBased(text, pos + 2, 16);
    if (kind == 'O') return ReadBased(text, pos + 2, 8);
    return 0;
  }

  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  // The digits and the one point, without the blanks between them.
  std::string mantissa;
  bool digits = false;
  bool point = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (IsSkipped(c)) continue;
    if (c >= '0' && c <= '9') {
      mantissa += c;
      digits = true;
    } else if (c == '.' && !point) {
      mantissa += c;
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return 0;

  long long exponent = 0;
  if (pos < text.size() &&
      (text[pos] == 'E' || text[pos] == 'e' || text[pos] == 'D' || text[pos] == 'd')) {
    std::size_t p = pos + 1;
    while (p < text.size() && IsSkipped(text[p])) ++p;
    bool exponent_negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) exponent_negative = text[p++] == '-';
    bool exponent_digits = false;
    long long read = 0;
    for (; p < text.size(); ++p) {
      const char c = text[p];
      if (IsSkipped(c)) continue;
      if (c < '0' || c > '9') break;
      read = std::min(read * 10 + (c - '0'), kExponentLimit);
      exponent_digits = true;
    }
    // An exponent without digits is not read.
    if (exponent_digits) exponent = exponent_negative ? -read : read;
  }

  // std::from_chars reads the period as the decimal point whatever the C library's locale.
  const std::string clean = mantissa + "e" + std::to_string(exponent);
  double value = 0;
  const auto [end, error] = std::from_chars(clean.data(), clean.data() + clean.size(), value,
                                            std::chars_format::scientific);
  static_cast<void>(end);
  if (error == std::errc::result_out_of_range) {
    // Beyond the range of double: held at the largest finite value, or 0 below the smallest.
    value = TooLarge(mantissa, exponent) ? kLargest : 0;
  }
  return negative ? -value : value;
}

}  // namespace pelmo
