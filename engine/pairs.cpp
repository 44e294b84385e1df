// Pairs: the files of one shot (DSC0001.ARW, DSC0001.JPG, DSC0001.ARW.xmp) share the part of
// their names before the first "." and, with pair_flag on, one number. Groups are numbered by
// their first appearance, wherever their other entries stand.
#include <string_view>
#include <unordered_map>

#include "engine.h"

namespace pelmo {

std::string_view PairKeyOf(std::string_view name) { return name.substr(0, name.find('.')); }

std::vector<std::size_t> NumberGroups(const RenameJob& job) {
  const std::size_t count = job.cur_names.size();
  std::vector<std::size_t> groups(count);
  if (job.pair_flag != 1) {
    for (std::size_t i = 0; i < count; ++i) groups[i] = i;
    return groups;
  }
  std::unordered_map<std::string_view, std::size_t> group_of_key;
  group_of_key.reserve(count);
  std::size_t next = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view key = PairKeyOf(job.cur_names[i]);
    // An empty key (a name that begins with ".") ties nothing together.
    if (key.empty()) {
      groups[i] = next++;
      continue;
    }
    const auto [it, added] = group_of_key.try_emplace(key, next);
    if (added) ++next;
    groups[i] = it->second;
  }
  return groups;
}

}  // namespace pelmo
