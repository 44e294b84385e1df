// "Ren": builds every new name from the prefix, a sequence number and the current name's
// extension. The zero fill keeps characters, never parts of a character, so a UTF-8 start text
// always gives valid UTF-8 names. A job of more than 1,000 numbers counts on past 999 with
// wider numbers, so that no two of its entries are given the same number.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "engine.h"
#include "text.h"

namespace pelmo {

namespace {

// The most numbers that three digits give, each its own.
constexpr std::size_t kThreeDigitNumbers = 1000;

// The text of the next sequence number: NumberText for whole numbers; other values (a start
// text such as 99.5 or 1e300) are written in plain decimal notation with the same blank, and
// never pass through a conversion that could overflow.
std::string SequenceText(double value) {
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9e15) {
    return NumberText(static_cast<long long>(value));
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15G", value);
  std::string text = buffer;
  return value < 0 ? text : " " + text;
}

// The two zero-fill steps that a sequence text goes through before it is used in a name.
void ZeroFill(std::string& sequence) {
  if (LeadingNumber(sequence) < 10) sequence = "0" + std::string(detail::LastChars(sequence, 1));
  if (LeadingNumber(sequence) < 100) sequence = "0" + std::string(detail::LastChars(sequence, 2));
}

bool IsThreeDigits(std::string_view text) {
  return text.size() == 3 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Three-digit numbers: the start text zero-filled, then each number one more than the one
// before, wrapping to 000 after 999.
std::vector<std::string> ThreeDigitNumbers(std::string_view start_text, std::size_t count) {
  std::vector<std::string> numbers;
  numbers.reserve(count);
  std::string sequence(start_text);
  for (std::size_t i = 0; i < count; ++i) {
    ZeroFill(sequence);
    numbers.push_back(sequence);
    // Once a number is three plain digits, each next one is the number after it in three
    // digits, 000 after 999: the steps above give no other, so they are not taken again.
    if (IsThreeDigits(sequence)) {
      unsigned value = static_cast<unsigned>(sequence[0] - '0') * 100 +
                       static_cast<unsigned>(sequence[1] - '0') * 10 +
                       static_cast<unsigned>(sequence[2] - '0');
      while (numbers.size() < count) {
        value = (value + 1) % 1000;
        const char digits[3] = {static_cast<char>('0' + value / 100),
                                static_cast<char>('0' + value / 10 % 10),
                                static_cast<char>('0' + value % 10)};
        numbers.emplace_back(digits, 3);
      }
      break;
    }
    sequence = SequenceText(LeadingNumber(sequence) + 1);
    if (LeadingNumber(sequence) > 99) sequence = std::string(detail::LastChars(sequence, 3));
  }
  return numbers;
}

// Numbers that count on from the zero-filled start text without wrapping, every one with as
// many digits as the last needs. A start text that reads as no whole number below 10^15
// (impossible in three characters) counts from its whole part, or from 0.
std::vector<std::string> WideNumbers(std::string_view start_text, std::size_t count) {
  std::string first(start_text);
  ZeroFill(first);
  double start = std::floor(LeadingNumber(first));
  if (!(start >= 0 && start < 1e15)) start = 0;
  const auto from = static_cast<unsigned long long>(start);
  const unsigned long long last = from + count - 1;
  char buffer[24];
  const std::size_t width =
      static_cast<std::size_t>(std::to_chars(buffer, buffer + sizeof buffer, last).ptr - buffer);

  std::vector<std::string> numbers;
  numbers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const char* end = std::to_chars(buffer, buffer + sizeof buffer, from + i).ptr;
    const auto digits = static_cast<std::size_t>(end - buffer);
    std::string number(width - digits, '0');
    number.append(buffer, digits);
    numbers.push_back(std::move(number));
  }
  return numbers;
}

// The name from its first "." to its end: what a member of a group keeps (DSC0001.ARW.xmp
// keeps .ARW.xmp). Empty without a dot.
std::string_view FromFirstDot(std::string_view name) {
  const auto dot = name.find('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

}  // namespace

std::string_view ExtensionOf(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return name.substr(dot);
}

bool BuildNewNames(RenameJob& job, std::string_view prefix, std::string_view start_text) {
  job.new_names.clear();
  const bool pairs = job.pair_flag == 1;
  // Without pairs every entry is its own group, and no grouping needs to be worked out.
  std::vector<std::size_t> groups;
  std::size_t count = job.cur_names.size();
  if (pairs) {
    groups = NumberGroups(job);
    count = groups.empty() ? 0 : *std::max_element(groups.begin(), groups.end()) + 1;
  }
  const std::vector<std::string> numbers = count <= kThreeDigitNumbers
                                               ? ThreeDigitNumbers(start_text, count)
                                               : WideNumbers(start_text, count);

  job.new_names.reserve(job.cur_names.size());
  for (std::size_t i = 0; i < job.cur_names.size(); ++i) {
    const std::string& current = job.cur_names[i];
    const std::string& number = numbers[pairs ? groups[i] : i];
    const std::string_view ending = pairs ? FromFirstDot(current) : ExtensionOf(current);
    std::string name;
    name.reserve(prefix.size() + number.size() + ending.size());
    name.append(prefix).append(number).append(ending);
    job.new_names.push_back(std::move(name));
  }
  return !job.cur_names.empty();
}

}  // namespace pelmo
