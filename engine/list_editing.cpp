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

namespace {

// Which entries of a list of count entries the indexes name; those outside are left out.
std::vector<bool> Chosen(std::size_t count, const std::vector<int>& indexes) {
  std::vector<bool> chosen(count, false);
  for (const int index : indexes) {
    if (index >= 0 && static_cast<std::size_t>(index) < count) chosen[index] = true;
  }
  return chosen;
}

}  // namespace

bool MoveEntries(RenameJob& job, const std::vector<int>& indexes, int gap) {
  const std::size_t count = job.cur_names.size();
  if (gap < 0 || static_cast<std::size_t>(gap) > count) return false;
  const std::vector<bool> chosen = Chosen(count, indexes);
  // The entries left in place before the gap, the moved ones, the rest: a stable partition
  // of each side of the gap.
  std::vector<std::size_t> order;
  order.reserve(count);
  for (std::size_t i = 0; i < static_cast<std::size_t>(gap); ++i)
    if (!chosen[i]) order.push_back(i);
  for (std::size_t i = 0; i < count; ++i)
    if (chosen[i]) order.push_back(i);
  for (std::size_t i = gap; i < count; ++i)
    if (!chosen[i]) order.push_back(i);
  bool changed = false;
  for (std::size_t i = 0; i < count && !changed; ++i) changed = order[i] != i;
  if (!changed) return false;
  std::vector<std::string> moved;
  moved.reserve(count);
  for (const std::size_t from : order) moved.push_back(std::move(job.cur_names[from]));
  job.cur_names = std::move(moved);
  job.new_names.clear();
  return true;
}

std::size_t RemoveEntries(RenameJob& job, const std::vector<int>& indexes) {
  const std::vector<bool> chosen = Chosen(job.cur_names.size(), indexes);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < job.cur_names.size(); ++i) {
    if (chosen[i]) continue;
    if (kept != i) job.cur_names[kept] = std::move(job.cur_names[i]);
    ++kept;
  }
  const std::size_t removed = job.cur_names.size() - kept;
  job.cur_names.resize(kept);
  if (removed > 0) job.new_names.clear();
  return removed;
}

void ReplaceNewName(RenameJob& job, int index, std::string_view text) {
  if (!Within(job.new_names, index)) return;
  job.new_names[static_cast<std::size_t>(index)] = std::string(text);
}

}  // namespace pelmo
