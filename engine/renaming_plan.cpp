// Plan and check of the renaming run, and its dry run. What the check guards against:
// - names that would reach outside the working folder (separators, "." and ".."), a new name
//   that is the temporary folder's or one of the run's names for half-made copies, and old names
//   that are links, folders or devices;
// - two entries on one new name, or one file listed twice (names compared as the system
//   compares them: on Windows without case);
// - a new name held by a file outside the job, or by an old file that will not go: such an
//   entry is refused before anything is done, so that nothing is ever replaced;
// - a "Zididozo" that is a symbolic link or a file, which is never written into;
// - on a folder that finds names in any case (a card), two spellings of one name taken for two
//   names, a case-only rename taken for a clash, and new names the card cannot hold: names are
//   compared by their keys (name_keys.h), as the folder compares them.
// It also decides each entry's route: in place when no other entry depends on it nor it on
// another, in a chain's order, in a cycle's, or (a name that stays) through the temporary folder.
// For the dry run it checks the companion files too, as the run will meet them after the
// renames: a companion name held by a file outside the job, an old file that stays, a leftover,
// a renamed file or an earlier companion is reported, as the run reports it.
#include "renaming_plan.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dry_run.h"
#include "look_ahead.h"
#include "name_index.h"
#include "name_keys.h"
#include "text.h"

namespace pelmo::detail {

namespace {

bool IsMissing(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory;
}

// Also without case: on a FAT card "zididozo" is the temporary folder.
bool SameNameAsTemp(std::string_view name) { return NameKeyEqual{true}(name, kTempFolderName); }

constexpr std::size_t kNone = kNoPosition;

std::string_view OldNameAt(const void* entries, std::size_t i) {
  return (*static_cast<const std::vector<Entry>*>(entries))[i].old_name;
}
std::string_view NewNameAt(const void* entries, std::size_t i) {
  return (*static_cast<const std::vector<Entry>*>(entries))[i].new_name;
}
std::string_view ListedNameAt(const void* listing, std::size_t i) {
  return static_cast<const Listing*>(listing)->name(i);
}
std::string_view StringAt(const void* names, std::size_t i) {
  return (*static_cast<const std::vector<std::string>*>(names))[i];
}

void Refuse(Entry& entry, Status status, std::error_code cause = {}) {
  entry.refusal = status;
  entry.refusal_cause = cause;
  Advance(entry, State::kRefused);
}

void Refuse(Entry& entry, const Verdict& verdict) { Refuse(entry, verdict.status, verdict.cause); }

// Each entry on its own: its names and its old file. The old file of every entry whose old name
// is a name of the folder is found, also where its new name is refused, so that which old files
// are in the job never depends on the new names.
void CheckEachEntry(FileLayer& files, Plan& plan, NameIndex& by_old_name) {
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    Entry& entry = plan.entries[i];
    if (!IsPlainFileName(entry.old_name)) {
      Refuse(entry, Status::kOldNameNotPlain);
    } else if (by_old_name.Insert(entry.old_name, i) != kNone) {
      Refuse(entry, Status::kListedTwice);
    } else {
      const Verdict old_file = CheckOldFile(files, plan, entry);
      if (const Verdict new_name = CheckNewName(plan, entry); new_name.refuses()) {
        Refuse(entry, new_name);
      } else if (old_file.refuses()) {
        Refuse(entry, old_file);
      }
    }
  }
}

// Entry later has the new name of entry earlier, which keeps it: each names the other (the
// earlier one the first of the later ones).
void NoteClash(Plan& plan, std::size_t earlier, std::size_t later) {
  Entry& kept = plan.entries[earlier];
  Entry& refused = plan.entries[later];
  refused.clash = static_cast<std::int32_t>(earlier);
  if (kept.clash < 0) {
    kept.clash = static_cast<std::int32_t>(later);
  }
}

// One entry per new name, no leftover of that name. The entries that it leaves without a target
// have a destination that is no old name of the job, which must be looked up in the folder.
void CheckNewNames(Plan& plan, const NameIndex& by_old_name) {
  const bool fold = plan.names.fold_case;
  NameIndex by_new_name(&plan.entries, NewNameAt, plan.entries.size(), fold);
  NameIndex leftovers(&plan.leftovers, StringAt, plan.leftovers.size(), fold);
  for (std::size_t k = 0; k < plan.leftovers.size(); ++k) leftovers.Insert(plan.leftovers[k], k);
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    Entry& entry = plan.entries[i];
    if (entry.refused()) continue;
    if (const std::size_t earlier = by_new_name.Insert(entry.new_name, i); earlier != kNone) {
      Refuse(entry, Status::kDuplicateNewName);
      NoteClash(plan, earlier, i);
    } else if (leftovers.Find(entry.new_name) != kNone) {
      Refuse(entry, Status::kLeftoverInTemp);
    } else if (const std::size_t found = by_old_name.Find(entry.new_name); found != kNone) {
      entry.target = static_cast<int>(found);  // a shift, a swap, or the same name
    }
  }
}

// Destinations outside the job: free, or refused.
void LookUpDestinations(FileLayer& files, Plan& plan) {
  std::unique_ptr<EntriesByIdentity> by_identity;
  for (Entry& entry : plan.entries) {
    if (entry.refused() || entry.target >= 0) continue;
    const Destination found = LookUpDestination(files, plan, entry.new_name, by_identity);
    if (found.same_entry != kNone) {
      entry.target = static_cast<int>(found.same_entry);
    } else if (found.verdict.refuses()) {
      Refuse(entry, found.verdict);
    }
  }
}

// The entries that other entries depend on, and those that depend on others, go through the
// temporary folder, where whether an old file is read-only decides what the run does: each is
// looked at by itself.
//
// A long chain (a shift of every file by one) is looked at by a few threads at once where the
// layer allows it: the looks come before the journal, so each of them adds to the run's time,
// and looks at files of one folder do not wait on one another (999 files on ext4: 2.5 ms by
// one thread, 1.2 ms by four).
void LookAtChainedEntries(FileLayer& files, Plan& plan) {
  std::vector<char> chained(plan.entries.size(), 0);
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    const Entry& entry = plan.entries[i];
    if (entry.refused() || entry.target < 0) continue;
    chained[i] = 1;
    chained[static_cast<std::size_t>(entry.target)] = 1;
  }
  std::vector<std::size_t> wanted;
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    const Entry& entry = plan.entries[i];
    if (chained[i] != 0 && !entry.looked_at && !entry.refused()) wanted.push_back(i);
  }
  const std::size_t threads = files.LooksAhead() ? LookThreads(wanted.size()) : 0;
  // Each look fills in its own entry only; the refusals follow once every look is taken.
  std::vector<Verdict> looks(wanted.size());
  const auto take = [&](std::size_t first, std::size_t step) {
    for (std::size_t k = first; k < wanted.size(); k += step)
      looks[k] = LookAtChained(files, plan, plan.entries[wanted[k]]);
  };
  if (threads > 1) {
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(take, t, threads);
    take(0, threads);
    for (std::thread& helper : helpers) helper.join();
  } else {
    take(0, 1);
  }
  for (std::size_t k = 0; k < wanted.size(); ++k)
    if (looks[k].refuses()) Refuse(plan.entries[wanted[k]], looks[k]);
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
// of the job (so it was found free). In order: the entries of a chain that ends at such a free
// name (every one takes the next one's old name), moved from the free end back. In a cycle: the
// members of a swap or rotation, each of which takes the next one's old name. Through the
// temporary folder: an entry whose new name is its old name, and whatever is no plain cycle.
void ChooseRoutes(Plan& plan) {
  const std::size_t count = plan.entries.size();
  std::vector<std::size_t> taken_by(count, kNone);
  for (std::size_t i = 0; i < count; ++i) {
    const Entry& entry = plan.entries[i];
    if (!entry.refused() && entry.target >= 0 && static_cast<std::size_t>(entry.target) != i)
      taken_by[static_cast<std::size_t>(entry.target)] = i;
  }
  for (std::size_t i = 0; i < count; ++i) {
    Entry& entry = plan.entries[i];
    if (entry.refused() || entry.target >= 0) continue;
    if (taken_by[i] == kNone) {
      entry.route = Route::kInPlace;
      continue;
    }
    // The free end of a chain: it moves first, then the one that takes its old name, and so on.
    for (std::size_t k = i; k != kNone; k = taken_by[k]) {
      plan.entries[k].route = Route::kInOrder;
      plan.in_order.push_back(k);
    }
  }
  // Every entry still left takes another one's old name along a path that comes back to it: a
  // cycle, from this entry on.
  std::vector<std::size_t> members;
  for (std::size_t i = 0; i < count; ++i) {
    const Entry& entry = plan.entries[i];
    if (entry.refused() || entry.target < 0 || static_cast<std::size_t>(entry.target) == i ||
        entry.route != Route::kThroughTemp)
      continue;
    members.clear();
    std::size_t k = i;
    do {
      members.push_back(k);
      k = taken_by[k];
    } while (k != kNone && k != i && members.size() <= count &&
             plan.entries[k].route == Route::kThroughTemp);
    if (k != i) continue;  // not one closed cycle: each goes through the temporary folder
    plan.cycles.emplace_back(plan.in_cycles.size(), plan.in_cycles.size() + members.size());
    for (const std::size_t member : members) {
      plan.entries[member].route = Route::kInCycle;
      plan.in_cycles.push_back(member);
    }
  }
}

}  // namespace

FolderNames::FolderNames(const FileInfo& folder, Listing listing, bool stable_identities)
    : folder_(folder),
      listing_(std::move(listing)),
      stable_identities_(stable_identities),
      listed_at_(std::chrono::system_clock::now()) {}

std::size_t FolderNames::FindExact(std::string_view name) const {
  if (!exact_.made()) {
    exact_ = NameIndex(&listing_, ListedNameAt, listing_.size());
    for (std::size_t k = 0; k < listing_.size(); ++k) exact_.Insert(listing_.name(k), k);
  }
  return exact_.Find(name);
}

std::size_t FolderNames::FindAnyCase(std::string_view name) const {
  if (!any_case_.made()) {
    any_case_ = NameIndex(&listing_, ListedNameAt, listing_.size(), true);
    for (std::size_t k = 0; k < listing_.size(); ++k) any_case_.Insert(listing_.name(k), k);
  }
  return any_case_.Find(name);
}

bool FolderNames::StillFits(const FileInfo& now) const {
  // The coarsest clock of a file system that the folder may be on: FAT keeps times in steps
  // of two seconds.
  const std::int64_t listed_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(listed_at_.time_since_epoch()).count();
  return SameFile(folder_, now) && now.modified_ns == folder_.modified_ns &&
         now.changed_ns == folder_.changed_ns && now.modified_ns != 0 &&
         listed_ns - now.modified_ns > kCoarsestClockNs;
}

void LookAtFolders(const RenameJob& job, FileLayer& files, Plan& plan) {
  if (job.work_dir.empty()) {  // a relative path would name another folder
    plan.work_status = Status::kNoWorkFolder;
    return;
  }
  if ((plan.work_error = files.OpenFolder(job.work_dir, plan.work))) {
    plan.work_status = Status::kWorkFolderUnusable;
    return;
  }
  // A card's driver (FAT, exFAT) numbers a file anew whenever it finds it again: there size and
  // time tell the run's files.
  if (Volume volume; !files.GetVolume(plan.work, volume) && !volume.keeps_numbers)
    plan.stable_identities = false;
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
    for (ListedName& name : listed)
      (IsRunPartName(name.name) ? plan.part_leftovers : plan.leftovers)
          .push_back(std::move(name.name));
    SortFileNames(plan.leftovers);
  } else {
    plan.temp_state = temp_info.kind == FileKind::kLink ? TempState::kLink : TempState::kNotFolder;
  }
}

// Every entry with its names, which the plan keeps in one text of its own. The names are
// copied before the entries are made, and names_taken (where given) is called in between, so
// that a job that lets go of its names then never holds them beside the whole plan.
void TakeNames(const RenameJob& job, Plan& plan, const std::function<void()>& names_taken) {
  const std::size_t count = job.cur_names.size();
  const auto given = [&job](std::size_t i) {
    return i < job.new_names.size() && !job.new_names[i].empty();
  };
  std::size_t size = 0;
  for (std::size_t i = 0; i < count; ++i)
    size += job.cur_names[i].size() + (given(i) ? job.new_names[i].size() : 0);
  plan.text.reserve(size);  // never grows after this, so views into it stay valid
  // Each entry's two lengths, the new one 0 where none is given.
  std::vector<std::uint32_t> lengths(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& old_name = job.cur_names[i];
    plan.text.insert(plan.text.end(), old_name.begin(), old_name.end());
    lengths[2 * i] = static_cast<std::uint32_t>(old_name.size());
    if (!given(i)) continue;
    const std::string& new_name = job.new_names[i];
    plan.text.insert(plan.text.end(), new_name.begin(), new_name.end());
    lengths[2 * i + 1] = static_cast<std::uint32_t>(new_name.size());
  }
  if (names_taken) names_taken();
  plan.entries.resize(count);
  const char* at = plan.text.data();
  for (std::size_t i = 0; i < count; ++i) {
    Entry& entry = plan.entries[i];
    entry.old_name = std::string_view(at, lengths[2 * i]);
    at += lengths[2 * i];
    entry.new_name =
        lengths[2 * i + 1] != 0 ? std::string_view(at, lengths[2 * i + 1]) : entry.old_name;
    at += lengths[2 * i + 1];
  }
}

// A large job lists the working folder once: the listing tells each old file's kind and
// identity, and which destinations are taken, without a look at every name.
void ListWorkFolder(FileLayer& files, Plan& plan, const std::shared_ptr<const FolderNames>& kept,
                    FolderListing* given) {
  if (plan.entries.size() < kListFolderFrom) return;
  FileInfo folder;
  if (files.GetFolder(plan.work, folder)) return;
  if (kept != nullptr && kept->StillFits(folder)) {
    plan.folder_names = kept;
  } else {
    // A name that appears after the listing is still never replaced: every move refuses to.
    Listing listing;
    if (given == nullptr || !TakeListing(*given, folder, listing)) {
      std::vector<ListedName> names;
      if (files.List(plan.work, names)) return;
      listing.Assign(names);
    }
    bool stable = true;
    // Where the file system numbers its files anew (FAT and exFAT), the journal needs every old
    // file's size and time to find it again: each one is looked at.
    if (!plan.stable_identities) {
      listing.ForgetInodes();
    } else {
      // Some card drivers (FUSE) list other inode numbers than a look at the file gives: where one
      // listed file's number disagrees with its look, the listing tells no identity at all.
      for (std::size_t k = 0; k < listing.size(); ++k) {
        if (listing.kind(k) != FileKind::kFile || listing.inode(k) == 0) continue;
        FileInfo info;
        if (files.Get(plan.work, listing.name(k), info) || info.inode != listing.inode(k)) {
          listing.ForgetInodes();
          stable = false;
        }
        break;
      }
    }
    plan.folder_names = std::make_shared<const FolderNames>(folder, std::move(listing), stable);
  }
  plan.listed = true;
  plan.work_device = folder.device;
  plan.stable_identities = plan.stable_identities && plan.folder_names->stable_identities();
}

Verdict CheckOldFile(FileLayer& files, const Plan& plan, Entry& entry) {
  std::error_code error;
  bool found = false;
  if (plan.folder_names != nullptr) {
    const Listing& listing = plan.folder_names->listing();
    const std::size_t at = plan.folder_names->FindExact(entry.old_name);
    if (at == kNone) {
      error = std::make_error_code(std::errc::no_such_file_or_directory);
      found = true;
    } else {
      if (listing.kind(at) != FileKind::kUnknown && listing.inode(at) != 0) {
        entry.old_info = SeenFile{};
        entry.old_info.kind = listing.kind(at);
        entry.old_info.device = plan.work_device;
        entry.old_info.inode = listing.inode(at);
        found = true;
      }
    }
  }
  if (!found) {
    entry.looked_at = true;
    FileInfo info;
    error = files.Get(plan.work, entry.old_name, info);
    entry.old_info = SeenFile(info);
  }
  if (error) return {Status::kOldFileUnreadable, error};
  if (entry.old_info.kind != FileKind::kFile) return {Status::kNotPlainFile, {}};
  return {};
}

Verdict CheckNewName(const Plan& plan, const Entry& entry) {
  if (!IsPlainFileName(entry.new_name))
    return {Status::kNewNameInvalid, std::make_error_code(std::errc::invalid_argument)};
  if (SameNameAsTemp(entry.new_name)) return {Status::kNewNameIsTemp, {}};
  if (IsPartName(entry.new_name)) return {Status::kNewNameIsPart, {}};
  if (plan.names.card_names && entry.new_name != entry.old_name && !CardCanHold(entry.new_name))
    return {Status::kNewNameNotHeld, {}};
  return {};
}

EntriesByIdentity::EntriesByIdentity(const std::vector<Entry>& entries) {
  entries_.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    if (entry.old_info.kind == FileKind::kFile)
      entries_.emplace(std::make_pair(entry.old_info.device, entry.old_info.inode), i);
  }
}

std::size_t EntriesByIdentity::Find(const FileInfo& info) const {
  const auto found = entries_.find({info.device, info.inode});
  return found == entries_.end() ? kNone : found->second;
}

// A name the listing shows (compared without case, whatever the folder does) is looked at by
// itself; without a listing, every one is.
Destination LookUpDestination(FileLayer& files, const Plan& plan, std::string_view name,
                              std::unique_ptr<EntriesByIdentity>& by_identity) {
  if (plan.folder_names != nullptr && plan.folder_names->FindAnyCase(name) == kNone) return {};
  FileInfo there;
  const std::error_code error = files.Get(plan.work, name, there);
  if (IsMissing(error)) return {};
  if (error) return {{Status::kDestinationTaken, error}};
  // Where names are compared without case, the destination may be an entry's own old file.
  if (!by_identity) by_identity = std::make_unique<EntriesByIdentity>(plan.entries);
  if (const std::size_t same = by_identity->Find(there);
      same != kNone && there.kind == FileKind::kFile && there.links == 1)
    return {{}, same};
  return {{Status::kDestinationTaken,
           std::make_error_code(there.kind == FileKind::kFolder ? std::errc::is_a_directory
                                                                : std::errc::file_exists)}};
}

Verdict LookAtChained(FileLayer& files, const Plan& plan, Entry& entry) {
  const SeenFile listed = entry.old_info;
  entry.looked_at = true;
  FileInfo info;
  const std::error_code error = files.Get(plan.work, entry.old_name, info);
  entry.old_info = SeenFile(info);
  if (error) return {Status::kOldFileUnreadable, error};
  if (entry.old_info.kind != FileKind::kFile) return {Status::kNotPlainFile, {}};
  if (!entry.old_info.Same(listed))
    return {Status::kOldFileUnreadable, std::make_error_code(std::errc::no_such_file_or_directory)};
  return {};
}

std::vector<std::pair<std::size_t, Problem>> CompanionProblems(FileLayer& files, Plan& plan,
                                                               const std::vector<char>& arrives,
                                                               bool delete_old) {
  std::vector<std::pair<std::size_t, Problem>> problems;
  const bool fold = plan.names.fold_case;
  const std::size_t count = plan.entries.size();
  NameIndex by_old_name(&plan.entries, OldNameAt, count, fold);
  NameIndex renamed(&plan.entries, NewNameAt, count, fold);
  for (std::size_t i = 0; i < count; ++i) {
    if (IsPlainFileName(plan.entries[i].old_name)) by_old_name.Insert(plan.entries[i].old_name, i);
    if (arrives[i] != 0) renamed.Insert(plan.entries[i].new_name, i);
  }
  NameIndex leftovers(&plan.leftovers, StringAt, plan.leftovers.size(), fold);
  for (std::size_t k = 0; k < plan.leftovers.size(); ++k) leftovers.Insert(plan.leftovers[k], k);
  std::vector<std::string> written;
  NameIndex by_written(&written, StringAt, count, fold);
  std::unique_ptr<EntriesByIdentity> by_identity;
  // Whether a file stands under entry k's old name when the run writes the companions.
  const auto stands = [&](std::size_t k) {
    const Entry& entry = plan.entries[k];
    if (entry.refusal == Status::kOldFileUnreadable && IsMissing(entry.refusal_cause)) return false;
    if (!delete_old || arrives[k] == 0) return true;
    if (entry.target == static_cast<int>(k)) return true;  // it keeps its name
    if (entry.looked_at) return entry.old_info.read_only;
    FileInfo info;
    return !files.Get(plan.work, entry.old_name, info) && info.read_only;
  };
  const std::error_code exists = std::make_error_code(std::errc::file_exists);
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) {
    if (arrives[i] == 0) continue;
    const std::string_view new_name = plan.entries[i].new_name;
    std::string name = CompanionFileName(new_name);
    Problem problem{Status::kCompanionNotMade, {}, name, {}};
    if (!IsPlainFileName(name)) {
      problem.cause = std::make_error_code(std::errc::invalid_argument);
    } else if (!TextFileBytes(new_name, bytes)) {
      problem = {Status::kCompanionNotInCodePage, {}, name, std::string(new_name)};
    } else if (const std::size_t k = by_old_name.Find(name); k != kNone) {
      if (stands(k)) problem.cause = exists;
    } else {
      const Destination there = LookUpDestination(files, plan, name, by_identity);
      if (there.same_entry != kNone) {
        if (stands(there.same_entry)) problem.cause = exists;
      } else if (there.verdict.refuses()) {
        problem.cause =
            there.verdict.cause == std::errc::is_a_directory ? exists : there.verdict.cause;
      }
    }
    if (problem.status == Status::kCompanionNotMade && !problem.cause &&
        (leftovers.Find(name) != kNone || renamed.Find(name) != kNone ||
         by_written.Find(name) != kNone))
      problem.cause = exists;
    if (problem.status == Status::kCompanionNotMade && !problem.cause) {
      written.push_back(std::move(name));
      by_written.Insert(written.back(), written.size() - 1);
    } else {
      problems.emplace_back(i, std::move(problem));
    }
  }
  return problems;
}

void Listing::Assign(const std::vector<ListedName>& names) {
  Clear();
  std::size_t size = 0;
  for (const ListedName& name : names) size += name.name.size();
  text_.reserve(size);
  items_.reserve(names.size());
  for (const ListedName& name : names) {
    items_.push_back({name.inode, static_cast<std::uint32_t>(text_.size()),
                      static_cast<std::uint16_t>(name.name.size()),
                      static_cast<std::uint8_t>(name.kind)});
    text_.insert(text_.end(), name.name.begin(), name.name.end());
  }
}

void Listing::Clear() {
  std::vector<char>().swap(text_);
  std::vector<Item>().swap(items_);
}

void Listing::ForgetInodes() {
  for (Item& item : items_) item.inode = 0;
}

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

Plan MakePlan(const RenameJob& job, FileLayer& files, bool keep_folder_names,
              FolderListing* listing, const std::function<void()>& names_taken) {
  Plan plan;
  LookAtFolders(job, files, plan);
  if (plan.usable()) plan.names = FindNameRules(files, plan.work, job.cur_names);
  TakeNames(job, plan, names_taken);
  if (!plan.usable()) {
    const Problem problem = UnusablePlanProblem(plan);
    for (Entry& entry : plan.entries) {
      entry.refusal = problem.status;
      entry.refusal_cause = problem.cause;
      Advance(entry, State::kRefused);
    }
    return plan;
  }
  ListWorkFolder(files, plan, nullptr, listing);
  {
    NameIndex by_old_name(&plan.entries, OldNameAt, plan.entries.size(), plan.names.fold_case);
    CheckEachEntry(files, plan, by_old_name);
    // Old names are done with: the index of names as they are written goes before the next.
    if (plan.folder_names != nullptr) plan.folder_names->ForgetExact();
    CheckNewNames(plan, by_old_name);
  }
  LookUpDestinations(files, plan);
  // The run needs only each entry's place in the listing.
  if (!keep_folder_names) plan.folder_names.reset();
  LookAtChainedEntries(files, plan);
  RefuseBehindStayers(plan);
  ChooseRoutes(plan);
  return plan;
}

bool IsPartName(std::string_view name) {
  if (name.size() < kPartPrefix.size()) return false;
  for (std::size_t i = 0; i < kPartPrefix.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPartPrefix[i]) return false;
  }
  return true;
}

bool IsRunPartName(std::string_view name) {
  if (!IsPartName(name)) return false;
  std::string_view rest = name.substr(kPartPrefix.size());
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  const auto take = [&](std::string_view word) {
    if (rest.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
      if (lower(rest[i]) != word[i]) return false;
    rest.remove_prefix(word.size());
    return true;
  };
  const auto digits = [&](bool hex) {
    std::size_t n = 0;
    while (n < rest.size() && ((rest[n] >= '0' && rest[n] <= '9') ||
                               (hex && lower(rest[n]) >= 'a' && lower(rest[n]) <= 'f')))
      ++n;
    rest.remove_prefix(n);
    return n > 0;
  };
  if (!take("repair-")) {
    if (!digits(true) || !take("-")) return false;
    take("repair-");
  }
  return digits(false) && rest.empty();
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
    case State::kWaitsInPlace:  // a cycle's member waits in the temporary folder after OK
      return to == State::kArrived || to == State::kArrivedBesideOld || to == State::kNotMade ||
             to == State::kWaitingBesideOld || to == State::kLinkedInTemp ||
             to == State::kMovedToTemp || to == State::kCopiedToTemp;
    case State::kLinkedInTemp:
    case State::kCopiedToTemp:
      return to == State::kOldNameRemoved || to == State::kArrivedBesideOld ||
             to == State::kWaitingBesideOld || to == State::kNotMade;
    case State::kMovedToTemp:  // (not made: a file that was not the one expected went back)
      return to == State::kOldNameRemoved || to == State::kRestored || to == State::kWaiting ||
             to == State::kNotMade;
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
  return PlanRenaming(job, delete_old, files, FolderListing());
}

std::vector<PlannedEntry> PlanRenaming(const RenameJob& job, bool delete_old, FileLayer& files,
                                       FolderListing listing) {
  // The plan's verdicts only, so that the plan is gone before the lines are made.
  struct EntryVerdict {
    Status status = Status::kDone;
    std::error_code cause;
    std::int32_t clash = -1;  // the entry that the line names beside this one
  };
  std::vector<EntryVerdict> verdicts;
  std::vector<std::pair<std::size_t, Problem>> companions;
  Problem unusable;
  {
    detail::Plan plan = detail::MakePlan(job, files, job.txt_flag == 1, &listing);
    unusable = detail::UnusablePlanProblem(plan);
    verdicts.reserve(plan.entries.size());
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
      const detail::Entry& entry = plan.entries[i];
      verdicts.push_back({entry.refusal, entry.refusal_cause, entry.clash});
      // Without the deletion, a destination that is another entry's old file stays taken.
      if (!entry.refused() && !delete_old && entry.target >= 0 &&
          static_cast<std::size_t>(entry.target) != i)
        verdicts.back() = {Status::kWaitsInTemp, {}, entry.clash};
    }
    if (job.txt_flag == 1 && plan.usable()) {
      std::vector<char> arrives(verdicts.size());
      for (std::size_t i = 0; i < verdicts.size(); ++i)
        arrives[i] = verdicts[i].status == Status::kDone ? 1 : 0;
      companions = detail::CompanionProblems(files, plan, arrives, delete_old);
    }
  }
  std::vector<PlannedEntry> planned(verdicts.size());
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    PlannedEntry& entry = planned[i];
    const EntryVerdict& verdict = verdicts[i];
    entry.old_name = job.cur_names[i];
    entry.new_name =
        i < job.new_names.size() && !job.new_names[i].empty() ? job.new_names[i] : entry.old_name;
    const std::string partner =
        verdict.clash >= 0 ? job.cur_names[static_cast<std::size_t>(verdict.clash)] : std::string();
    Problem problem = unusable;
    if (problem.status == Status::kDone) {
      problem = {verdict.status, verdict.cause, entry.old_name, entry.new_name};
      if (verdict.status == Status::kDuplicateNewName) problem.partner = partner;
    }
    entry.status = problem.status;
    entry.cause = problem.cause;
    if (problem.status != Status::kDone) entry.problem = ProblemLine(problem);
    if (problem.status == Status::kDone && verdict.clash >= 0)
      entry.note =
          ProblemLine({Status::kNewNameAlsoLater, {}, entry.old_name, entry.new_name, partner});
  }
  for (auto& [i, problem] : companions) {
    planned[i].companion_status = problem.status;
    planned[i].companion_cause = problem.cause;
  }
  return planned;
}

std::uint64_t CancelCopyBytes(const RenameJob& job, FileLayer& files) {
  const detail::Plan plan = detail::MakePlan(job, files);
  if (!plan.usable()) return 0;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    if (!detail::GetsKeptCopy(plan, i)) continue;
    const detail::Entry& entry = plan.entries[i];
    FileInfo info;
    if (entry.looked_at) {
      bytes += entry.old_info.size;
    } else if (!files.Get(plan.work, entry.old_name, info)) {
      bytes += info.size;
    }
  }
  return bytes;
}

std::uint64_t CancelCopyBytes(const RenameJob& job) { return CancelCopyBytes(job, SystemFiles()); }

std::vector<PlannedEntry> PlanRenaming(const RenameJob& job, bool delete_old) {
  return PlanRenaming(job, delete_old, SystemFiles());
}

}  // namespace pelmo
