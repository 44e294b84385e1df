// Hand edits of the two lists. Every operation checks its indexes first: one outside the list
// (a dialog left open while another command changed the lists) changes nothing. The lists stay
// aligned: an edit that changes the order of the current names drops the new names, which
// belonged to the old order, so that the run can never give a file the name built for another.
#include <algorithm>
#include <cmath>

#include "engine.h"

namespace pelmo {

namespace {

bool Within(const std::vector<std::string>& list, long long index) {
  return index >= 0 && index < static_cast<long long>(list.size());
}

// The nearest whole number, an exact half going to the even neighbour, whatever the
// floating-point rounding mode is.
double RoundHalfEven(double value) {
  const double lower = std::floor(value);
  const double rest = value - lower;
  if (rest > 0.5) return lower + 1;
  if (rest < 0.5) return lower;
  return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

}  // namespace

void MoveItem(std::vector<std::string>& list, int from, int to) {
  if (from == to || !Within(list, from) || !Within(list, to)) return;
  const auto first = list.begin();
  if (from < to) {
    std::rotate(first + from, first + from + 1, first + to + 1);
  } else {
    std::rotate(first + to, first + from, first + from + 1);
  }
}

void MoveToPosition(RenameJob& job, int source, double target) {
  const long long n = static_cast<long long>(job.cur_names.size());
  if (!Within(job.cur_names, source) || std::isnan(target)) return;
  if (target < 0) target = 0;
  if (target > static_cast<double>(n - 1)) target = static_cast<double>(n - 1);
  // The bounded target lies in [0, n - 1], so its nearest whole number does too.
  MoveCurrentName(job, source, static_cast<int>(RoundHalfEven(target)));
}

void MoveCurrentName(RenameJob& job, int from, int to) {
  if (from == to || !Within(job.cur_names, from) || !Within(job.cur_names, to)) return;
  MoveItem(job.cur_names, from, to);
  job.new_names.clear();
}

void RemoveEntry(RenameJob& job, int index) {
  if (!Within(job.cur_names, index)) return;
  job.cur_names.erase(job.cur_names.begin() + index);
  job.new_names.clear();
}

void ReplaceNewName(RenameJob& job, int index, std::string_view text) {
  if (!Within(job.new_names, index)) return;
  job.new_names[static_cast<std::size_t>(index)] = std::string(text);
}

}  // namespace pelmo
