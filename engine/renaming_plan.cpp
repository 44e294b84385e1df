// Plan and check of the renaming run, and its dry run. What the check guards against:
// - names that would reach outside the working folder (separators, "." and ".."), a new name
//   that is the temporary folder's, and old names that are links, folders or devices;
// - two entries on one new name, or one file listed twice (names compared as the system
//   compares them: on Windows without case);
// - a new name held by a file outside the job, or by an old file that will not go: such an
//   entry is refused before anything is done, so that nothing is ever replaced;
// - a "Zididozo" that is a symbolic link or a file, which is never written into.
// It also decides each entry's route: in place when no other entry depends on it nor it on
// another, else through the temporary folder.
#include "renaming_plan.h"

#include <algorithm>
#include <cassert>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "text.h"

namespace pelmo::detail {

namespace {

bool IsMissing(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory;
}

std::string AsciiLower(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

// Also without case: on a FAT card "zididozo" is the temporary folder.
bool SameNameAsTemp(std::string_view name) {
  return AsciiLower(std::string(name)) == AsciiLower(std::string(kTempFolderName));
}

// From how many names to look up the working folder is listed once instead.
constexpr std::size_t kListFolderFrom = 64;

struct IdentityHash {
  std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& id) const {
    return std::hash<std::uint64_t>()(id.first) * 31 + std::hash<std::uint64_t>()(id.second);
  }
};
using ByIdentity =
    std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::size_t, IdentityHash>;
// Keyed by NameKey: on Windows "a.jpg" and "A.JPG" are one name.
using ByName = std::unordered_map<std::string, std::size_t>;

void Refuse(Entry& entry, Status status, std::error_code cause = {}) {
  entry.refusal = {status, cause, entry.old_name, entry.new_name};
  Advance(entry, State::kRefused);
}

// The working folder opened, and what stands under the temporary folder's name in it.
void LookAtFolders(const RenameJob& job, FileLayer& files, Plan& plan) {
  if (job.work_dir.empty()) {  // a relative path would name another folder
    plan.work_status = Status::kNoWorkFolder;
    return;
  }
  if ((plan.work_error = files.OpenFolder(job.work_dir, plan.work))) {
    plan.work_status = Status::kWorkFolderUnusable;
    return;
  }
  FileInfo temp_info;
  plan.temp_error = files.Get(plan.work, kTempFolderName, temp_info);
  if (IsMissing(plan.temp_error)) {
    plan.temp_state = TempState::kAbsent;
  } else if (plan.temp_error) {
    plan.temp_state = TempState::kUnknown;
  } else if (temp_info.kind == FileKind::kFolder) {
    plan.temp_state = TempState::kFolder;
    Folder temp;
    std::vector<ListedName> listed;
    plan.list_error = files.OpenFolderIn(plan.work, kTempFolderName, temp);
    if (!plan.list_error) plan.list_error = files.List(temp, listed);
    for (ListedName& name : listed) plan.leftovers.push_back(std::move(name.name));
    std::sort(plan.leftovers.begin(), plan.leftovers.end(),
              [](const std::string& a, const std::string& b) { return FileNameLess(a, b); });
  } else {
    plan.temp_state = temp_info.kind == FileKind::kLink ? TempState::kLink : TempState::kNotFolder;
  }
}

// Each entry on its own: its names and its old file.
void CheckEachEntry(FileLayer& files, Plan& plan, ByName& by_old_name, ByIdentity& by_identity) {
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    Entry& entry = plan.entries[i];
    if (!IsPlainFileName(entry.old_name)) {
      Refuse(entry, Status::kOldNameNotPlain);
    } else if (!by_old_name.emplace(NameKey(entry.old_name), i).second) {
      Refuse(entry, Status::kListedTwice);
    } else if (!IsPlainFileName(entry.new_name)) {
      Refuse(entry, Status::kNewNameInvalid, std::make_error_code(std::errc::invalid_argument));
    } else if (SameNameAsTemp(entry.new_name)) {
      Refuse(entry, Status::kNewNameIsTemp);
    } else if (const std::error_code error = files.Get(plan.work, entry.old_name, entry.old_info)) {
      Refuse(entry, Status::kOldFileUnreadable, error);
    } else if (entry.old_info.kind != FileKind::kFile) {
      Refuse(entry, Status::kNotPlainFile);
    } else if (entry.old_info.links == 1) {
      by_identity.emplace(std::make_pair(entry.old_info.device, entry.old_info.inode), i);
    }
  }
}

// One entry per new name, no leftover of that name; returns the entries whose destination is
// no old name of the job, which must be looked up in the folder.
std::vector<std::size_t> CheckNewNames(Plan& plan, const ByName& by_old_name) {
  ByName by_new_name;
  by_new_name.reserve(plan.entries.size());
  std::unordered_set<std::string> leftovers;
  for (const std::string& name : plan.leftovers) leftovers.insert(NameKey(name));
  std::vector<std::size_t> to_look_up;
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    Entry& entry = plan.entries[i];
    if (entry.refused()) continue;
    const std::string key = NameKey(entry.new_name);
    if (!by_new_name.emplace(key, i).second) {
      Refuse(entry, Status::kDuplicateNewName);
    } else if (leftovers.count(key) != 0) {
      Refuse(entry, Status::kLeftoverInTemp);
    } else if (const auto found = by_old_name.find(key); found != by_old_name.end()) {
      entry.target = static_cast<int>(found->second);  // a shift, a swap, or the same name
    } else {
      to_look_up.push_back(i);
    }
  }
  return to_look_up;
}

// Destinations outside the job: free, or refused. For many entries one listing of the folder
// is cheaper than asking for each name that is not there; a name it shows (letters compared
// without case) is then looked at by itself.
void LookUpDestinations(FileLayer& files, Plan& plan, const std::vector<std::size_t>& to_look_up,
                        const ByIdentity& by_identity) {
  std::unordered_set<std::string> shown;
  bool listed = false;
  if (to_look_up.size() >= kListFolderFrom) {
    std::vector<ListedName> names;
    if (!files.List(plan.work, names)) {
      listed = true;
      shown.reserve(names.size());
      for (ListedName& name : names) shown.insert(AsciiLower(NameKey(name.name)));
    }
  }
  for (const std::size_t i : to_look_up) {
    Entry& entry = plan.entries[i];
    if (listed && shown.count(AsciiLower(NameKey(entry.new_name))) == 0) continue;
    FileInfo there;
    const std::error_code error = files.Get(plan.work, entry.new_name, there);
    if (IsMissing(error)) continue;
    if (error) {
      Refuse(entry, Status::kDestinationTaken, error);
      continue;
    }
    // Where names are compared without case, the destination may be an entry's own old file.
    if (const auto same = by_identity.find({there.device, there.inode});
        same != by_identity.end() && there.kind == FileKind::kFile && there.links == 1) {
      entry.target = static_cast<int>(same->second);
      continue;
    }
    Refuse(entry, Status::kDestinationTaken,
           std::make_error_code(there.kind == FileKind::kFolder ? std::errc::is_a_directory
                                                                : std::errc::file_exists));
  }
}

// A destination held by an old file that will not go stays taken: its entry is refused too,
// and so on along the chain.
void RefuseBehindStayers(Plan& plan) {
  const std::size_t count = plan.entries.size();
  std::unordered_map<std::size_t, std::vector<std::size_t>> waiting_on;
  std::vector<std::size_t> stayers;
  for (std::size_t i = 0; i < count; ++i) {
    const Entry& entry = plan.entries[i];
    if (entry.target >= 0 && static_cast<std::size_t>(entry.target) != i && !entry.refused())
      waiting_on[static_cast<std::size_t>(entry.target)].push_back(i);
    if (entry.stays()) stayers.push_back(i);
  }
  while (!stayers.empty()) {
    const std::size_t stayer = stayers.back();
    stayers.pop_back();
    const auto found = waiting_on.find(stayer);
    if (found == waiting_on.end()) continue;
    for (const std::size_t i : found->second) {
      Entry& entry = plan.entries[i];
      if (entry.refused()) continue;
      Refuse(entry, Status::kDestinationStays);
      stayers.push_back(i);
    }
  }
}

// In place: no entry that will be renamed takes the old name, and the new name is no old name
// of the job (so it was found free).
void ChooseRoutes(Plan& plan) {
  const std::size_t count = plan.entries.size();
  std::vector<char> taken(count, 0);
  for (const Entry& entry : plan.entries)
    if (!entry.refused() && entry.target >= 0) taken[static_cast<std::size_t>(entry.target)] = 1;
  for (std::size_t i = 0; i < count; ++i) {
    Entry& entry = plan.entries[i];
    if (!entry.refused() && entry.target < 0 && taken[i] == 0) entry.route = Route::kInPlace;
  }
}

}  // namespace

Problem UnusablePlanProblem(const Plan& plan) {
  if (plan.work_status != Status::kDone) return {plan.work_status, plan.work_error, {}, {}};
  switch (plan.temp_state) {
    case TempState::kLink:
      return {Status::kTempIsLink, {}, {}, {}};
    case TempState::kNotFolder:
      return {Status::kTempIsFile, {}, {}, {}};
    case TempState::kUnknown:
      return {Status::kTempUnknown, plan.temp_error, {}, {}};
    default:
      return {};
  }
}

Plan MakePlan(const RenameJob& job, FileLayer& files) {
  Plan plan;
  LookAtFolders(job, files, plan);
  const std::size_t count = job.cur_names.size();
  plan.entries.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    Entry& entry = plan.entries[i];
    entry.old_name = job.cur_names[i];
    entry.new_name =
        i < job.new_names.size() && !job.new_names[i].empty() ? job.new_names[i] : entry.old_name;
  }
  if (!plan.usable()) {
    const Problem problem = UnusablePlanProblem(plan);
    for (Entry& entry : plan.entries) {
      entry.refusal = problem;
      Advance(entry, State::kRefused);
    }
    return plan;
  }
  ByName by_old_name;
  by_old_name.reserve(count);
  ByIdentity by_identity;
  by_identity.reserve(count);
  CheckEachEntry(files, plan, by_old_name, by_identity);
  const std::vector<std::size_t> to_look_up = CheckNewNames(plan, by_old_name);
  LookUpDestinations(files, plan, to_look_up, by_identity);
  RefuseBehindStayers(plan);
  ChooseRoutes(plan);
  return plan;
}

const char* StateName(State state) {
  static const char* const kNames[] = {
      "refused",           "planned",       "waits in place",     "not made",
      "linked in temp",    "moved to temp", "copied to temp",     "old name removed",
      "restored",          "arrived",       "arrived beside old", "waiting",
      "waiting beside old"};
  return kNames[static_cast<int>(state)];
}

bool OldFileStands(State state) {
  switch (state) {
    case State::kRefused:
    case State::kPlanned:
    case State::kWaitsInPlace:
    case State::kNotMade:
    case State::kLinkedInTemp:
    case State::kCopiedToTemp:
    case State::kRestored:
    case State::kArrivedBesideOld:
    case State::kWaitingBesideOld:
      return true;
    default:
      return false;
  }
}

bool HasArrived(State state) {
  return state == State::kArrived || state == State::kArrivedBesideOld;
}

namespace {

// Whether the run may take an entry from one state to the other.
bool Allowed(State from, State to) {
  switch (from) {
    case State::kPlanned:
      return to == State::kRefused || to == State::kWaitsInPlace || to == State::kNotMade ||
             to == State::kLinkedInTemp || to == State::kMovedToTemp || to == State::kCopiedToTemp;
    case State::kWaitsInPlace:
      return to == State::kArrived || to == State::kArrivedBesideOld || to == State::kNotMade;
    case State::kLinkedInTemp:
    case State::kCopiedToTemp:
      return to == State::kOldNameRemoved || to == State::kArrivedBesideOld ||
             to == State::kWaitingBesideOld;
    case State::kMovedToTemp:
      return to == State::kOldNameRemoved || to == State::kRestored || to == State::kWaiting;
    case State::kOldNameRemoved:
      return to == State::kArrived || to == State::kWaiting;
    case State::kRestored:
      return to == State::kArrived || to == State::kArrivedBesideOld ||
             to == State::kWaitingBesideOld || to == State::kNotMade;
    default:
      return false;  // refused, not made, arrived and waiting are where an entry ends
  }
}

}  // namespace

void Advance(Entry& entry, State to) {
  assert(Allowed(entry.state, to) && "a transition the run does not know");
  if (Allowed(entry.state, to)) entry.state = to;
}

}  // namespace pelmo::detail

namespace pelmo {

std::vector<PlannedEntry> PlanRenaming(const RenameJob& job, bool delete_old, FileLayer& files) {
  const detail::Plan plan = detail::MakePlan(job, files);
  std::vector<PlannedEntry> planned;
  planned.reserve(plan.entries.size());
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    const detail::Entry& entry = plan.entries[i];
    Problem problem = entry.refusal;
    // Without the deletion, a destination that is another entry's old file stays taken.
    if (!entry.refused() && !delete_old && entry.target >= 0 &&
        static_cast<std::size_t>(entry.target) != i)
      problem = {Status::kWaitsInTemp, {}, entry.old_name, entry.new_name};
    planned.push_back({entry.old_name, entry.new_name, ProblemLine(problem), problem.status});
  }
  return planned;
}

std::vector<PlannedEntry> PlanRenaming(const RenameJob& job, bool delete_old) {
  return PlanRenaming(job, delete_old, SystemFiles());
}

}  // namespace pelmo
