// Number texts as the windows show them, and the reading of typed numbers: LeadingNumber never
// fails, whatever the text holds, and reads only what the text begins with.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "engine.h"

namespace pelmo {

namespace {

bool IsSkipped(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Reads a whole number in the given base after &H or &O; stops at the first other character.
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
    value = value * base + digit;
  }
  return value;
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
  auto skip = [&] {
    while (pos < text.size() && IsSkipped(text[pos])) ++pos;
  };
  skip();
  if (pos + 1 < text.size() && text[pos] == '&') {
    const char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(text[pos + 1])));
    if (kind == 'H') return ReadBased(text, pos + 2, 16);
    if (kind == 'O') return ReadBased(text, pos + 2, 8);
    return 0;
  }

  // Collect sign, digits, one point and an exponent into a clean text for strtod.
  std::string clean;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    if (text[pos] == '-') clean += '-';
    ++pos;
  }
  bool digits = false;
  bool point = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (IsSkipped(c)) continue;
    if (c >= '0' && c <= '9') {
      clean += c;
      digits = true;
    } else if (c == '.' && !point) {
      clean += c;
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return 0;

  if (pos < text.size() &&
      (text[pos] == 'E' || text[pos] == 'e' || text[pos] == 'D' || text[pos] == 'd')) {
    std::string exponent = "e";
    std::size_t p = pos + 1;
    while (p < text.size() && IsSkipped(text[p])) ++p;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) exponent += text[p++];
    bool exponent_digits = false;
    for (; p < text.size(); ++p) {
      const char c = text[p];
      if (IsSkipped(c)) continue;
      if (c < '0' || c > '9') break;
      exponent += c;
      exponent_digits = true;
    }
    if (exponent_digits) clean += exponent;
  }
  const double value = std::strtod(clean.c_str(), nullptr);
  // An exponent beyond the range of double is held at the largest finite value.
  if (std::isinf(value)) return std::copysign(std::numeric_limits<double>::max(), value);
  return value;
}

}  // namespace pelmo
