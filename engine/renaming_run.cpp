#include "engine.h"
#include "file_layer.h"

namespace pelmo {

Outcome RunRenaming(RenameJob& job, const std::function<bool()>& delete_old, FileLayer&,
                    const RunProgressFn&) {
  Outcome outcome;
  if (delete_old && delete_old()) job.cur_names.clear();
  job.new_names.clear();
  outcome.failed = true;
  outcome.problems.push_back("未実装");
  return outcome;
}
Outcome RunRenaming(RenameJob& job, const std::function<bool()>& delete_old) {
  return RunRenaming(job, delete_old, SystemFiles());
}
Outcome RunRenaming(RenameJob& job, const std::function<bool()>& delete_old,
                    const RunProgressFn& progress) {
  return RunRenaming(job, delete_old, SystemFiles(), progress);
}
std::vector<PlannedEntry> PlanRenaming(const RenameJob&, bool, FileLayer&) { return {}; }
std::vector<PlannedEntry> PlanRenaming(const RenameJob& job, bool delete_old) {
  return PlanRenaming(job, delete_old, SystemFiles());
}

}  // namespace pelmo
