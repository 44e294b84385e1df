// "Get": the selected entries of the file list become the current names, in the list's order.
#include <algorithm>

#include "engine.h"

namespace pelmo {

void TakeSelection(RenameJob& job, const std::vector<std::string>& shown,
                   const std::vector<bool>& selected) {
  job.cur_names.clear();
  job.new_names.clear();
  const std::size_t count = std::min(shown.size(), selected.size());
  job.cur_names.reserve(static_cast<std::size_t>(
      std::count(selected.begin(), selected.begin() + static_cast<std::ptrdiff_t>(count), true)));
  for (std::size_t i = 0; i < count; ++i) {
    if (selected[i]) job.cur_names.push_back(shown[i]);
  }
}

}  // namespace pelmo
