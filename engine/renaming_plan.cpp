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
#include "renaming_plan.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "name_keys.h"
#include "text.h"

namespace pelmo::detail {

namespace {

bool IsMissing(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory;
}

// Also without case: on a FAT card "zididozo" is the temporary folder.
bool SameNameAsTemp(std::string_view name) { return NameKeyEqual{true}(name, kTempFolderName); }

// From how many names to look up the working folder is listed once instead.
constexpr std::size_t kListFolderFrom = 64;

constexpr std::size_t kNone = SIZE_MAX;

// Where the system compares names without case (Windows: "a.jpg" and "A.JPG" are one name),
// every index of names does too.
#ifdef _WIN32
constexpr bool kSystemIgnoresCase = true;
#else
constexpr bool kSystemIgnoresCase = false;
#endif

// Positions of names in a list, found by the name: an open-addressing table of positions and
// hashes, so that it holds no copies of the names and seldom reads a name to compare it.
class NameIndex {
 public:
  using NameOf = std::string_view (*)(const void* list, std::size_t position);

  // fold: names with the same folded key (name_keys.h) are one name.
  NameIndex(const void* list, NameOf name_of, std::size_t expected, bool fold = false)
      : list_(list), name_of_(name_of), fold_(fold) {
    slots_.assign(std::max<std::size_t>(16, expected + expected / 2), Slot{});
  }

  // The position already held for name, or kNone after taking position for it.
  std::size_t Insert(std::string_view name, std::size_t position) {
    const std::uint32_t hash = Hash(name);
    Slot& slot = slots_[SlotOf(name, hash)];
    if (slot.position != kEmpty) return slot.position;
    slot = {static_cast<std::uint32_t>(position), hash};
    if (++count_ * 3 > slots_.size() * 2) Grow();
    return kNone;
  }

  // The position of name, or kNone.
  std::size_t Find(std::string_view name) const {
    const Slot& slot = slots_[SlotOf(name, Hash(name))];
    return slot.position == kEmpty ? kNone : slot.position;
  }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    std::uint32_t position = kEmpty;
    std::uint32_t hash = 0;
  };

  std::uint32_t Hash(std::string_view name) const {
    if constexpr (kSystemIgnoresCase) return Mixed(NameKey(name), false);
    return Mixed(name, fold_);
  }

  std::uint32_t Mixed(std::string_view name, bool fold) const {
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    if (fold) {
      hash = NameKeyHash{true}(name);
    } else {
      for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    hash ^= hash >> 33;  // mixed, so that every bit of the name reaches the low bits
    hash *= 0xff51afd7ed558ccdULL;
    hash ^= hash >> 33;
    return static_cast<std::uint32_t>(hash);
  }

  bool Same(std::string_view a, std::string_view b) const {
    if constexpr (kSystemIgnoresCase) return NameKey(a) == NameKey(b);
    return NameKeyEqual{fold_}(a, b);
  }

  // The first slot to try for a hash: the table's size times the hash's share of 2^32.
  std::size_t Home(std::uint32_t hash) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(hash) * slots_.size()) >> 32);
  }
  std::size_t Next(std::size_t at) const { return at + 1 == slots_.size() ? 0 : at + 1; }

  std::size_t SlotOf(std::string_view name, std::uint32_t hash) const {
    for (std::size_t at = Home(hash);; at = Next(at)) {
      const Slot& slot = slots_[at];
      if (slot.position == kEmpty ||
          (slot.hash == hash && Same(name_of_(list_, slot.position), name)))
        return at;
    }
  }

  void Grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.position == kEmpty) continue;
      std::size_t at = Home(slot.hash);
      while (slots_[at].position != kEmpty) at = Next(at);
      slots_[at] = slot;
    }
  }

  const void* list_;
  NameOf name_of_;
  bool fold_;
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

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

struct IdentityHash {
  std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& id) const {
    return std::hash<std::uint64_t>()(id.first) * 31 + std::hash<std::uint64_t>()(id.second);
  }
};
using ByIdentity =
    std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::size_t, IdentityHash>;

void Refuse(Entry& entry, Status status, std::error_code cause = {}) {
  entry.refusal = status;
  entry.refusal_cause = cause;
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
    for (ListedName& name : listed)
      (IsRunPartName(name.name) ? plan.part_leftovers : plan.leftovers)
          .push_back(std::move(name.name));
    std::sort(plan.leftovers.begin(), plan.leftovers.end(),
              [](const std::string& a, const std::string& b) { return FileNameLess(a, b); });
  } else {
    plan.temp_state = temp_info.kind == FileKind::kLink ? TempState::kLink : TempState::kNotFolder;
  }
}

// A large job lists the working folder once: the listing tells each old file's kind and
// identity, and which destinations are taken, without a look at every name.
void ListWorkFolder(FileLayer& files, Plan& plan) {
  if (plan.entries.size() < kListFolderFrom) return;
  FileInfo folder;
  if (files.GetFolder(plan.work, folder)) return;
  // A name that appears after the listing is still never replaced: every move refuses to.
  if (!RecallListing(folder, plan.listing)) {
    std::vector<ListedName> names;
    if (files.List(plan.work, names)) return;
    plan.listing.Assign(names);
  }
  plan.listed = true;
  plan.work_device = folder.device;
  // Some card drivers (FUSE) list other inode numbers than a look at the file gives: where one
  // listed file's number disagrees with its look, the listing tells no identity at all.
  for (std::size_t k = 0; k < plan.listing.size(); ++k) {
    if (plan.listing.kind(k) != FileKind::kFile || plan.listing.inode(k) == 0) continue;
    FileInfo info;
    if (!files.Get(plan.work, plan.listing.name(k), info) && info.inode == plan.listing.inode(k))
      return;
    plan.listing.ForgetInodes();
    plan.stable_identities = false;
    return;
  }
}

// The old file of an entry, from the listing where it tells enough, else by a look at it.
std::error_code FindOldFile(FileLayer& files, Plan& plan, const NameIndex* listed, Entry& entry) {
  if (listed != nullptr) {
    const std::size_t at = listed->Find(entry.old_name);
    if (at == kNone) return std::make_error_code(std::errc::no_such_file_or_directory);
    entry.listed_at = static_cast<std::uint32_t>(at);
    if (plan.listing.kind(at) != FileKind::kUnknown && plan.listing.inode(at) != 0) {
      entry.old_info = SeenFile{};
      entry.old_info.kind = plan.listing.kind(at);
      entry.old_info.device = plan.work_device;
      entry.old_info.inode = plan.listing.inode(at);
      return {};
    }
  }
  entry.looked_at = true;
  FileInfo info;
  const std::error_code error = files.Get(plan.work, entry.old_name, info);
  entry.old_info = SeenFile(info);
  return error;
}

// The entries whose old files are plain files, by identity.
std::unique_ptr<ByIdentity> IdentitiesOf(const Plan& plan) {
  auto by_identity = std::make_unique<ByIdentity>();
  by_identity->reserve(plan.entries.size());
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    const Entry& entry = plan.entries[i];
    if (entry.old_info.kind == FileKind::kFile)
      by_identity->emplace(std::make_pair(entry.old_info.device, entry.old_info.inode), i);
  }
  return by_identity;
}

// Each entry on its own: its names and its old file.
void CheckEachEntry(FileLayer& files, Plan& plan, NameIndex& by_old_name) {
  std::unique_ptr<NameIndex> listed;
  if (plan.listed) {
    listed = std::make_unique<NameIndex>(&plan.listing, ListedNameAt, plan.listing.size());
    for (std::size_t k = 0; k < plan.listing.size(); ++k) listed->Insert(plan.listing.name(k), k);
  }
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    Entry& entry = plan.entries[i];
    if (!IsPlainFileName(entry.old_name)) {
      Refuse(entry, Status::kOldNameNotPlain);
    } else if (by_old_name.Insert(entry.old_name, i) != kNone) {
      Refuse(entry, Status::kListedTwice);
    } else if (!IsPlainFileName(entry.new_name)) {
      Refuse(entry, Status::kNewNameInvalid, std::make_error_code(std::errc::invalid_argument));
    } else if (SameNameAsTemp(entry.new_name)) {
      Refuse(entry, Status::kNewNameIsTemp);
    } else if (IsPartName(entry.new_name)) {
      Refuse(entry, Status::kNewNameIsPart);
    } else if (plan.names.card_names && entry.new_name != entry.old_name &&
               !CardCanHold(entry.new_name)) {
      Refuse(entry, Status::kNewNameNotHeld);
    } else if (const std::error_code error = FindOldFile(files, plan, listed.get(), entry)) {
      Refuse(entry, Status::kOldFileUnreadable, error);
    } else if (entry.old_info.kind != FileKind::kFile) {
      Refuse(entry, Status::kNotPlainFile);
    }
  }
}

// Entry later has the new name of entry earlier, which keeps it: each names the other (the
// earlier one the first of the later ones).
void NoteClash(Plan& plan, std::size_t earlier, std::size_t later) {
  Entry& kept = plan.entries[earlier];
  Entry& refused = plan.entries[later];
  refused.clash = static_cast<std::int32_t>(earlier);
  refused.clash_name = kept.old_name;
  if (kept.clash < 0) {
    kept.clash = static_cast<std::int32_t>(later);
    kept.clash_name = refused.old_name;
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

// Destinations outside the job: free, or refused. A name the listing shows (compared without
// case, whatever the folder does) is looked at by itself; without a listing, every one is.
void LookUpDestinations(FileLayer& files, Plan& plan) {
  NameIndex shown(&plan.listing, ListedNameAt, plan.listing.size(), true);
  for (std::size_t k = 0; k < plan.listing.size(); ++k) shown.Insert(plan.listing.name(k), k);
  std::unique_ptr<ByIdentity> by_identity;  // made when a destination is first found taken
  for (Entry& entry : plan.entries) {
    if (entry.refused() || entry.target >= 0) continue;
    if (plan.listed && shown.Find(entry.new_name) == kNone) continue;
    FileInfo there;
    const std::error_code error = files.Get(plan.work, entry.new_name, there);
    if (IsMissing(error)) continue;
    if (error) {
      Refuse(entry, Status::kDestinationTaken, error);
      continue;
    }
    // Where names are compared without case, the destination may be an entry's own old file.
    if (!by_identity) by_identity = IdentitiesOf(plan);
    if (const auto same = by_identity->find({there.device, there.inode});
        same != by_identity->end() && there.kind == FileKind::kFile && there.links == 1) {
      entry.target = static_cast<int>(same->second);
      continue;
    }
    Refuse(entry, Status::kDestinationTaken,
           std::make_error_code(there.kind == FileKind::kFolder ? std::errc::is_a_directory
                                                                : std::errc::file_exists));
  }
}

// The entries that other entries depend on, and those that depend on others, go through the
// temporary folder, where whether an old file is read-only decides what the run does: each is
// looked at by itself, and one that is no longer the file the listing showed is refused.
void LookAtChainedEntries(FileLayer& files, Plan& plan) {
  std::vector<char> chained(plan.entries.size(), 0);
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    const Entry& entry = plan.entries[i];
    if (entry.refused() || entry.target < 0) continue;
    chained[i] = 1;
    chained[static_cast<std::size_t>(entry.target)] = 1;
  }
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    Entry& entry = plan.entries[i];
    if (chained[i] == 0 || entry.looked_at || entry.refused()) continue;
    const SeenFile listed = entry.old_info;
    entry.looked_at = true;
    FileInfo info;
    const std::error_code error = files.Get(plan.work, entry.old_name, info);
    entry.old_info = SeenFile(info);
    if (error) {
      Refuse(entry, Status::kOldFileUnreadable, error);
    } else if (entry.old_info.kind != FileKind::kFile) {
      Refuse(entry, Status::kNotPlainFile);
    } else if (!entry.old_info.Same(listed)) {
      Refuse(entry, Status::kOldFileUnreadable,
             std::make_error_code(std::errc::no_such_file_or_directory));
    }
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

// Every entry with its names, which the plan keeps in one text of its own.
void TakeNames(const RenameJob& job, Plan& plan) {
  const std::size_t count = job.cur_names.size();
  const auto given = [&job](std::size_t i) {
    return i < job.new_names.size() && !job.new_names[i].empty();
  };
  std::size_t size = 0;
  for (std::size_t i = 0; i < count; ++i)
    size += job.cur_names[i].size() + (given(i) ? job.new_names[i].size() : 0);
  plan.text.reserve(size);  // never grows after this, so views into it stay valid
  const auto keep = [&plan](const std::string& name) {
    const std::size_t at = plan.text.size();
    plan.text.insert(plan.text.end(), name.begin(), name.end());
    return std::string_view(plan.text.data() + at, name.size());
  };
  plan.entries.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    Entry& entry = plan.entries[i];
    entry.old_name = keep(job.cur_names[i]);
    entry.new_name = given(i) ? keep(job.new_names[i]) : entry.old_name;
  }
}

}  // namespace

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

Plan MakePlan(const RenameJob& job, FileLayer& files) {
  Plan plan;
  LookAtFolders(job, files, plan);
  TakeNames(job, plan);
  if (!plan.usable()) {
    const Problem problem = UnusablePlanProblem(plan);
    for (Entry& entry : plan.entries) {
      entry.refusal = problem.status;
      entry.refusal_cause = problem.cause;
      Advance(entry, State::kRefused);
    }
    return plan;
  }
  plan.names = FindNameRules(files, plan.work, job.cur_names);
  ListWorkFolder(files, plan);
  {
    NameIndex by_old_name(&plan.entries, OldNameAt, plan.entries.size(), plan.names.fold_case);
    CheckEachEntry(files, plan, by_old_name);
    CheckNewNames(plan, by_old_name);
  }
  LookUpDestinations(files, plan);
  plan.listing.Clear();  // the run needs only each entry's place in it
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
  // The plan's verdicts only, so that the plan is gone before the lines are made.
  struct Verdict {
    Status status = Status::kDone;
    std::error_code cause;
    std::int32_t clash = -1;  // the entry that the line names beside this one
  };
  std::vector<Verdict> verdicts;
  Problem unusable;
  {
    const detail::Plan plan = detail::MakePlan(job, files);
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
  }
  const auto new_name_of = [&](std::size_t i) -> const std::string& {
    return i < job.new_names.size() && !job.new_names[i].empty() ? job.new_names[i]
                                                                 : job.cur_names[i];
  };
  std::vector<PlannedEntry> planned;
  planned.reserve(verdicts.size());
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    const std::string& old_name = job.cur_names[i];
    const std::string& new_name = new_name_of(i);
    const Verdict& verdict = verdicts[i];
    const std::string partner =
        verdict.clash >= 0 ? job.cur_names[static_cast<std::size_t>(verdict.clash)] : std::string();
    Problem problem = unusable;
    if (problem.status == Status::kDone) {
      problem = {verdict.status, verdict.cause, old_name, new_name};
      if (verdict.status == Status::kDuplicateNewName) problem.partner = partner;
    }
    PlannedEntry entry{old_name, new_name, ProblemLine(problem), problem.status, {}};
    if (problem.status == Status::kDone && verdict.clash >= 0)
      entry.note = ProblemLine({Status::kNewNameAlsoLater, {}, old_name, new_name, partner});
    planned.push_back(std::move(entry));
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
