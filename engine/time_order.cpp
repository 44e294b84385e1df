// Ordering the current names by a time per entry (the shooting time that the photo library
// reads). A stable order, so that entries of one moment keep the order the user gave them; with
// pairs a group never falls apart.
#include <algorithm>
#include <numeric>

#include "engine.h"

namespace pelmo {

std::vector<std::size_t> OrderByTimes(RenameJob& job, const std::vector<std::int64_t>& times) {
  const std::size_t count = job.cur_names.size();
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (times.size() != count) return order;

  // Each group at the time of its earliest entry; groups are numbered by first appearance, so
  // a stable sort of the group numbers keeps groups of one time in the list's order.
  const std::vector<std::size_t> groups = NumberGroups(job);
  const std::size_t group_count =
      count == 0 ? 0 : *std::max_element(groups.begin(), groups.end()) + 1;
  std::vector<std::int64_t> group_time(group_count, INT64_MAX);
  for (std::size_t i = 0; i < count; ++i) {
    group_time[groups[i]] = std::min(group_time[groups[i]], times[i]);
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const std::int64_t ta = group_time[groups[a]];
    const std::int64_t tb = group_time[groups[b]];
    if (ta != tb) return ta < tb;
    return groups[a] < groups[b];
  });

  std::vector<std::string> names;
  names.reserve(count);
  for (const std::size_t old : order) names.push_back(std::move(job.cur_names[old]));
  job.cur_names = std::move(names);
  job.new_names.clear();
  return order;
}

}  // namespace pelmo
