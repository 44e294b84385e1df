// "Ren": builds every new name from the prefix, a three-digit sequence number and the current
// name's extension. The zero fill keeps characters, never parts of a character, so a UTF-8
// start text always gives valid UTF-8 names.
#include <cmath>
#include <cstdio>
#include <string>

#include "engine.h"
#include "text.h"

namespace pelmo {

namespace {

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

}  // namespace

std::string_view ExtensionOf(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return name.substr(dot);
}

bool BuildNewNames(RenameJob& job, std::string_view prefix, std::string_view start_text) {
  job.new_names.clear();
  std::string sequence(start_text);
  job.new_names.reserve(job.cur_names.size());
  for (const std::string& current : job.cur_names) {
    if (LeadingNumber(sequence) < 10) sequence = "0" + std::string(detail::LastChars(sequence, 1));
    if (LeadingNumber(sequence) < 100) sequence = "0" + std::string(detail::LastChars(sequence, 2));

    std::string name;
    name.reserve(prefix.size() + sequence.size() + 8);
    name.append(prefix).append(sequence).append(ExtensionOf(current));
    job.new_names.push_back(std::move(name));

    sequence = SequenceText(LeadingNumber(sequence) + 1);
    if (LeadingNumber(sequence) > 99) sequence = std::string(detail::LastChars(sequence, 3));
  }
  return !job.cur_names.empty();
}

}  // namespace pelmo
