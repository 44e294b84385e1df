// The dry run, kept for edits. It makes the plan's checks (renaming_plan.h) entry by entry and
// keeps their results with the indexes that tie entries together:
// - the claimants of each new name (entries not refused on their own), in job order: the first
//   one keeps the name, every later one is refused as a duplicate;
// - for each entry, the entries whose new name is its old name (its waiters): a chain or cycle
//   through it, whose members the run looks at, and which is refused behind an old file that
//   stays;
// - the entries of each companion name, in job order: the run writes the companions after the
//   renames, so a companion is refused where the name then holds a file outside the job, an old
//   file that stays, a renamed file or an earlier companion.
// What the run would do with an entry depends on nothing else, so an edit of one new name checks
// again only the entries on those lists of its old and its new name, and what hangs on them.
#include "dry_run.h"

#include <algorithm>
#include <utility>

#include "text.h"

namespace pelmo::detail {

namespace {

std::string_view OldNameAt(const void* entries, std::size_t i) {
  return (*static_cast<const std::vector<Entry>*>(entries))[i].old_name;
}
std::string_view StringAt(const void* names, std::size_t i) {
  return (*static_cast<const std::vector<std::string>*>(names))[i];
}

bool IsMissing(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory;
}

}  // namespace

// ---- Lists -----------------------------------------------------------------------------------

std::string_view DryRun::KeyOf(List list, std::uint32_t i) const {
  return list == List::kNewName ? EntryOf(i).new_name : std::string_view(items_[i].companion_name);
}

std::uint32_t& DryRun::NextOf(List list, std::uint32_t i) {
  return list == List::kNewName ? items_[i].next_same_name : items_[i].next_companion;
}

DryRun::Heads& DryRun::HeadsOf(List list) {
  return list == List::kNewName ? by_new_name_ : by_companion_;
}

std::uint32_t DryRun::FirstOf(List list, std::string_view key) const {
  const Heads& heads = list == List::kNewName ? by_new_name_ : by_companion_;
  const auto found = heads.find(key);
  return found == heads.end() ? kNil : found->second;
}

// The map's key always views the name of the list's first entry, which lives as long as the
// entry is on the list.
void DryRun::Insert(List list, std::uint32_t i) {
  Heads& heads = HeadsOf(list);
  const auto [at, inserted] = heads.try_emplace(KeyOf(list, i), i);
  NextOf(list, i) = kNil;
  if (inserted) return;
  const std::uint32_t head = at->second;
  if (i < head) {
    NextOf(list, i) = head;
    auto node = heads.extract(at);
    node.key() = KeyOf(list, i);
    node.mapped() = i;
    heads.insert(std::move(node));
    return;
  }
  std::uint32_t before = head;
  while (NextOf(list, before) != kNil && NextOf(list, before) < i) before = NextOf(list, before);
  NextOf(list, i) = NextOf(list, before);
  NextOf(list, before) = i;
}

void DryRun::Remove(List list, std::uint32_t i) {
  Heads& heads = HeadsOf(list);
  const auto at = heads.find(KeyOf(list, i));
  if (at == heads.end()) return;
  if (at->second == i) {
    const std::uint32_t next = NextOf(list, i);
    auto node = heads.extract(at);
    if (next != kNil) {
      node.key() = KeyOf(list, next);
      node.mapped() = next;
      heads.insert(std::move(node));
    }
  } else {
    std::uint32_t before = at->second;
    while (NextOf(list, before) != kNil && NextOf(list, before) != i) before = NextOf(list, before);
    if (NextOf(list, before) == i) NextOf(list, before) = NextOf(list, i);
  }
  NextOf(list, i) = kNil;
}

void DryRun::AddWaiter(std::size_t target, std::size_t i) {
  items_[i].next_waiter = items_[target].first_waiter;
  items_[target].first_waiter = static_cast<std::uint32_t>(i);
}

void DryRun::RemoveWaiter(std::size_t target, std::size_t i) {
  std::uint32_t* link = &items_[target].first_waiter;
  while (*link != kNil && *link != i) link = &items_[*link].next_waiter;
  if (*link == i) *link = items_[i].next_waiter;
  items_[i].next_waiter = kNil;
}

// ---- The checks of one entry -----------------------------------------------------------------

// The refusal of an entry on its own, in the order in which the plan checks: its old name,
// its new name, its old file.
Verdict DryRun::OnItsOwn(std::size_t i) const {
  const Item& item = items_[i];
  if (item.old_check.status == Status::kOldNameNotPlain ||
      item.old_check.status == Status::kListedTwice)
    return item.old_check;
  if (item.new_check != Status::kDone) {
    return {item.new_check, item.new_check == Status::kNewNameInvalid
                                ? std::make_error_code(std::errc::invalid_argument)
                                : std::error_code()};
  }
  return item.old_check;
}

bool DryRun::Claims(std::size_t i) const { return !OnItsOwn(i).refuses(); }

std::uint32_t DryRun::PartnerOf(std::size_t i) const {
  if (unusable_.status != Status::kDone) return kNil;
  const Item& item = items_[i];
  if (item.verdict.status == Status::kDuplicateNewName)
    return FirstOf(List::kNewName, EntryOf(i).new_name);
  if (item.verdict.refuses() || !Claims(i) || FirstOf(List::kNewName, EntryOf(i).new_name) != i)
    return kNil;
  return item.next_same_name;
}

std::int32_t DryRun::TargetCandidate(std::size_t i) const {
  const Item& item = items_[i];
  if (item.by_name >= 0) return item.by_name;
  if (item.outside_known && item.outside.same_entry != kNoPosition)
    return static_cast<std::int32_t>(item.outside.same_entry);
  return -1;
}

void DryRun::SetNewName(std::size_t i, std::string_view name) {
  Entry& entry = EntryOf(i);
  Item& item = items_[i];
  entry.new_name = name;
  item.new_check = CheckNewName(plan_, entry).status;
  item.leftover = leftovers_.Find(name) != kNoPosition;
  const std::size_t by_name = by_old_name_.Find(name);
  item.by_name = by_name == kNoPosition ? -1 : static_cast<std::int32_t>(by_name);
  item.outside_known = false;
  item.outside = {};
  if (item.by_name >= 0) AddWaiter(static_cast<std::size_t>(item.by_name), i);
  if (companions_) item.companion_name = CompanionFileName(name);
  item.companion_outside_known = false;
}

// The refusals that come before the chains' looks, and the target: as the plan checks the new
// names (one entry per name, no leftover of it) and then the destinations outside the job.
void DryRun::Resolve(std::size_t i) {
  Item& item = items_[i];
  item.target = -1;
  item.first = OnItsOwn(i);
  if (item.first.refuses()) return;
  if (FirstOf(List::kNewName, EntryOf(i).new_name) != i) {
    item.first = {Status::kDuplicateNewName, {}};
    return;
  }
  if (item.leftover) {
    item.first = {Status::kLeftoverInTemp, {}};
    return;
  }
  if (item.by_name >= 0) {
    item.target = item.by_name;
    return;
  }
  if (!item.outside_known) {
    item.outside = LookUpDestination(*files_, plan_, EntryOf(i).new_name, by_identity_);
    item.outside_known = true;
    if (item.outside.same_entry != kNoPosition) AddWaiter(item.outside.same_entry, i);
  }
  if (item.outside.same_entry != kNoPosition) {
    item.target = static_cast<std::int32_t>(item.outside.same_entry);
  } else {
    item.first = item.outside.verdict;
  }
}

bool DryRun::FindChained(std::size_t i) const {
  const Item& item = items_[i];
  if (!item.first.refuses() && item.target >= 0) return true;
  for (std::uint32_t w = item.first_waiter; w != kNil; w = items_[w].next_waiter)
    if (!items_[w].first.refuses() && items_[w].target == static_cast<std::int32_t>(i)) return true;
  return false;
}

void DryRun::EnsureLook(std::size_t i) {
  Item& item = items_[i];
  if (item.look_done) return;
  Entry copy = EntryOf(i);  // the entry keeps what the listing showed
  item.look = LookAtChained(*files_, plan_, copy);
  item.look_read_only = copy.old_info.read_only;
  item.look_done = true;
  looked_now_.push_back(static_cast<std::uint32_t>(i));
}

// The refusals up to the chains' looks: a chained entry that was only listed is looked at.
Verdict DryRun::Looked(std::size_t i) const {
  const Item& item = items_[i];
  if (item.first.refuses()) return item.first;
  if (item.chained && !item.looked_at && item.look_done) return item.look;
  return {};
}

bool DryRun::ReadOnly(std::size_t i) const {
  const Item& item = items_[i];
  if (item.looked_at) return EntryOf(i).old_info.read_only;
  return item.look_done && item.look_read_only;
}

// Whether the entry's old file stays by itself: refused, or read-only.
bool DryRun::StaysByItself(std::size_t i) const { return Looked(i).refuses() || ReadOnly(i); }

// Whether the entry's old file stays after OK: by itself, or because its new name is held by
// an old file that stays, along its chain (a cycle of entries that all go does not stay).
bool DryRun::WalkStays(std::size_t i) {
  if (++walk_round_ == 0) {
    std::fill(walk_mark_.begin(), walk_mark_.end(), 0);
    walk_round_ = 1;
  }
  for (std::size_t at = i;;) {
    if (StaysByItself(at)) return true;
    const std::int32_t target = items_[at].target;
    if (target < 0 || static_cast<std::size_t>(target) == at) return false;
    walk_mark_[at] = walk_round_;
    at = static_cast<std::size_t>(target);
    if (walk_mark_[at] == walk_round_) return false;
  }
}

// Takes a new stays value for i to the entries that wait on it, and on along their chains.
void DryRun::UpdateStays(std::size_t i) {
  Touch(i);
  const bool stays = WalkStays(i);
  if (stays == items_[i].stays) return;
  items_[i].stays = stays;
  std::vector<std::uint32_t> changed{static_cast<std::uint32_t>(i)};
  while (!changed.empty()) {
    const std::uint32_t at = changed.back();
    changed.pop_back();
    for (std::uint32_t w = items_[at].first_waiter; w != kNil; w = items_[w].next_waiter) {
      Touch(w);
      Item& waiter = items_[w];
      const bool waits =
          !Looked(w).refuses() && waiter.target == static_cast<std::int32_t>(at) && w != at;
      const bool now = StaysByItself(w) || (waits && items_[at].stays);
      if (now == waiter.stays) continue;
      waiter.stays = now;
      changed.push_back(w);
    }
  }
}

void DryRun::SetVerdict(std::size_t i) {
  Item& item = items_[i];
  if (unusable_.status != Status::kDone) {
    item.verdict = {unusable_.status, unusable_.cause};
    return;
  }
  item.verdict = Looked(i);
  if (item.verdict.refuses()) return;
  const std::int32_t target = item.target;
  if (target < 0 || static_cast<std::size_t>(target) == i) return;
  if (items_[static_cast<std::size_t>(target)].stays) {
    item.verdict = {Status::kDestinationStays, {}};
  } else if (!delete_old_) {
    item.verdict = {Status::kWaitsInTemp, {}};
  }
}

// ---- Companion files -------------------------------------------------------------------------

// Whether a file stands under the old name of entry k when the run writes the companions.
bool DryRun::OldFileStands(std::size_t k) {
  const Item& item = items_[k];
  if (item.old_check.status == Status::kOldFileUnreadable && IsMissing(item.old_check.cause))
    return false;
  if (!delete_old_ || item.verdict.refuses()) return true;
  if (item.target == static_cast<std::int32_t>(k)) return true;  // it keeps its name
  if (item.looked_at) return EntryOf(k).old_info.read_only;
  EnsureLook(k);  // a read-only old file is not deleted
  return items_[k].look_read_only;
}

// The companions of one name, in job order: the first that the run would write takes the name,
// unless a file outside the job, an old file that stays, a leftover or a renamed file holds it.
void DryRun::CheckCompanions(std::string_view key) {
  const std::uint32_t first = FirstOf(List::kCompanion, key);
  bool any_arrives = false;
  for (std::uint32_t m = first; m != kNil; m = items_[m].next_companion) {
    Touch(m);
    if (!items_[m].verdict.refuses()) any_arrives = true;
  }
  if (!any_arrives) {
    for (std::uint32_t m = first; m != kNil; m = items_[m].next_companion) items_[m].companion = {};
    return;
  }
  const std::error_code exists = std::make_error_code(std::errc::file_exists);
  Verdict held;
  if (const std::size_t k = by_old_name_.Find(key); k != kNoPosition) {
    if (OldFileStands(k)) held = {Status::kCompanionNotMade, exists};
  } else {
    Item& head = items_[first];
    if (!head.companion_outside_known) {
      const Destination there = LookUpDestination(*files_, plan_, key, by_identity_);
      if (there.same_entry != kNoPosition) {
        head.companion_outside = OldFileStands(there.same_entry)
                                     ? Verdict{Status::kCompanionNotMade, exists}
                                     : Verdict{};
      } else if (there.verdict.refuses()) {
        const std::error_code cause =
            there.verdict.cause == std::errc::is_a_directory ? exists : there.verdict.cause;
        head.companion_outside = {Status::kCompanionNotMade, cause};
      } else {
        head.companion_outside = {};
      }
      head.companion_outside_known = true;
    }
    held = head.companion_outside;
  }
  if (!held.refuses() && leftovers_.Find(key) != kNoPosition)
    held = {Status::kCompanionNotMade, exists};
  if (const std::uint32_t renamed = FirstOf(List::kNewName, key);
      !held.refuses() && renamed != kNil && !items_[renamed].verdict.refuses())
    held = {Status::kCompanionNotMade, exists};
  bool written = false;
  std::string bytes;
  for (std::uint32_t m = first; m != kNil; m = items_[m].next_companion) {
    Item& item = items_[m];
    if (item.verdict.refuses()) {
      item.companion = {};
    } else if (!IsPlainFileName(item.companion_name)) {
      item.companion = {Status::kCompanionNotMade,
                        std::make_error_code(std::errc::invalid_argument)};
    } else if (!TextFileBytes(EntryOf(m).new_name, bytes)) {
      item.companion = {Status::kCompanionNotInCodePage, {}};
    } else if (held.refuses() || written) {
      item.companion = held.refuses() ? held : Verdict{Status::kCompanionNotMade, exists};
    } else {
      item.companion = {};
      written = true;
    }
  }
}

// ---- Edits -----------------------------------------------------------------------------------

void DryRun::Touch(std::size_t i) {
  if (touch_mark_[i] == touch_round_) return;
  touch_mark_[i] = touch_round_;
  touched_.push_back(
      {static_cast<std::uint32_t>(i), items_[i].verdict, items_[i].companion, PartnerOf(i)});
}

void DryRun::TouchClaimants(std::string_view name) {
  for (std::uint32_t m = FirstOf(List::kNewName, name); m != kNil; m = items_[m].next_same_name)
    Touch(m);
}

// The names whose companions an entry's change of verdict touches: its own companion's, and
// the names of its old and its new file, which companions may take.
void DryRun::TouchCompanionNamesOf(std::size_t i) {
  if (!companions_) return;
  companion_names_.emplace_back(items_[i].companion_name);
  companion_names_.emplace_back(EntryOf(i).new_name);
  companion_names_.emplace_back(EntryOf(i).old_name);
}

// ---- Start -----------------------------------------------------------------------------------

void DryRun::Start(const RenameJob& job, FileLayer& files, bool delete_old,
                   std::shared_ptr<const FolderNames>* kept) {
  files_ = &files;
  delete_old_ = delete_old;
  companions_ = job.txt_flag == 1;
  work_dir_ = job.work_dir;
  work_info_ = {};
  edited_names_.clear();
  plan_ = Plan();
  LookAtFolders(job, files, plan_);
  if (plan_.work.is_open()) files.GetFolder(plan_.work, work_info_);
  TakeNames(job, plan_);
  ResetItems();
  if (!plan_.usable()) {
    unusable_ = UnusablePlanProblem(plan_);
    for (std::size_t i = 0; i < items_.size(); ++i) SetVerdict(i);
    plan_.work.Close();
    return;
  }
  plan_.names = FindNameRules(files, plan_.work, job.cur_names);
  ListWorkFolder(files, plan_, kept != nullptr ? *kept : nullptr);
  if (kept != nullptr && plan_.folder_names != nullptr) *kept = plan_.folder_names;
  CheckAllOldNames();
  LinkAllNewNames();
  FindAllChains();
  for (std::size_t i = 0; i < items_.size(); ++i) SetVerdict(i);
  if (companions_) CheckAllCompanions();
  looked_now_.clear();
  plan_.work.Close();  // opened again by each edit
}

// One fresh item for each of the plan's entries, no marks, and the plan taken as usable.
void DryRun::ResetItems() {
  const std::size_t count = plan_.entries.size();
  items_.assign(count, Item{});
  touch_mark_.assign(count, 0);
  walk_mark_.assign(count, 0);
  touch_round_ = 0;
  walk_round_ = 0;
  unusable_ = {};
}

// The old names and old files, each on its own, and the index of the old names and of the
// leftovers in the temporary folder.
void DryRun::CheckAllOldNames() {
  const std::size_t count = items_.size();
  const bool fold = plan_.names.fold_case;
  by_old_name_ = NameIndex(&plan_.entries, OldNameAt, count, fold);
  for (std::size_t i = 0; i < count; ++i) {
    Entry& entry = EntryOf(i);
    Item& item = items_[i];
    if (!IsPlainFileName(entry.old_name)) {
      item.old_check = {Status::kOldNameNotPlain, {}};
    } else if (by_old_name_.Insert(entry.old_name, i) != kNoPosition) {
      item.old_check = {Status::kListedTwice, {}};
    } else {
      item.old_check = CheckOldFile(*files_, plan_, entry);
      item.looked_at = entry.looked_at;
    }
  }
  leftovers_ = NameIndex(&plan_.leftovers, StringAt, plan_.leftovers.size(), fold);
  for (std::size_t k = 0; k < plan_.leftovers.size(); ++k) leftovers_.Insert(plan_.leftovers[k], k);
  by_identity_.reset();
}

// The new names, the lists that tie entries together, and every entry resolved.
void DryRun::LinkAllNewNames() {
  const std::size_t count = items_.size();
  const bool fold = plan_.names.fold_case;
  by_new_name_ = Heads(count, PlanNameHash{fold}, PlanNameEqual{fold});
  by_companion_ = Heads(companions_ ? count : 0, PlanNameHash{fold}, PlanNameEqual{fold});
  for (std::size_t i = 0; i < count; ++i) {
    SetNewName(i, EntryOf(i).new_name);
    if (Claims(i)) Insert(List::kNewName, static_cast<std::uint32_t>(i));
    if (companions_) Insert(List::kCompanion, static_cast<std::uint32_t>(i));
  }
  for (std::size_t i = 0; i < count; ++i) Resolve(i);
}

// The chains, their looks, and the old files that stay, for the resolved entries.
void DryRun::FindAllChains() {
  const std::size_t count = items_.size();
  for (std::size_t i = 0; i < count; ++i) {
    const Item& item = items_[i];
    if (item.first.refuses() || item.target < 0) continue;
    items_[i].chained = true;
    items_[static_cast<std::size_t>(item.target)].chained = true;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const Item& item = items_[i];
    if (item.chained && !item.first.refuses() && !item.looked_at) EnsureLook(i);
  }
  FindAllStays();
}

// The companions of every companion name, for entries with their verdicts set.
void DryRun::CheckAllCompanions() {
  std::vector<std::string_view> names;
  names.reserve(by_companion_.size());
  for (const auto& [name, first] : by_companion_) names.push_back(name);
  ++touch_round_;
  for (const std::string_view name : names) CheckCompanions(name);
  for (const std::uint32_t y : looked_now_) UpdateStays(y);  // (see Edit)
  touched_.clear();
}

void DryRun::Restart() {
  RenameJob job;
  job.work_dir = work_dir_;
  job.txt_flag = companions_ ? 1 : 0;
  for (const Entry& entry : plan_.entries) {
    job.cur_names.emplace_back(entry.old_name);
    job.new_names.emplace_back(entry.new_name);
  }
  FileLayer& files = *files_;
  Start(job, files, delete_old_);
}

// Opens the working folder again for an edit: false where it is no longer the folder the plan
// found, with the same names.
bool DryRun::FolderUnchanged() {
  Folder work;
  FileInfo now;
  if (files_->OpenFolder(work_dir_, work) || files_->GetFolder(work, now)) return false;
  if (!SameFile(now, work_info_) || now.modified_ns != work_info_.modified_ns ||
      now.changed_ns != work_info_.changed_ns)
    return false;
  plan_.work = std::move(work);
  return true;
}

// The stays value of every entry at once: each chain is followed once, and all of it gets the
// value found at its end.
void DryRun::FindAllStays() {
  const std::size_t count = items_.size();
  std::vector<std::uint8_t> state(count, 0);  // 0 not yet, 1 on the path now, 2 done
  std::vector<std::uint32_t> path;
  for (std::size_t i = 0; i < count; ++i) {
    if (state[i] != 0) continue;
    path.clear();
    bool stays = false;
    for (std::size_t at = i;;) {
      if (state[at] == 2) {
        stays = items_[at].stays;
        break;
      }
      if (state[at] == 1) break;  // a cycle of entries that all go
      state[at] = 1;
      path.push_back(static_cast<std::uint32_t>(at));
      if (StaysByItself(at)) {
        stays = true;
        break;
      }
      const std::int32_t target = items_[at].target;
      if (target < 0 || static_cast<std::size_t>(target) == at) break;
      at = static_cast<std::size_t>(target);
    }
    for (const std::uint32_t at : path) {
      // An entry that stays by itself stays whatever follows it.
      items_[at].stays = stays || StaysByItself(at);
      state[at] = 2;
    }
  }
}

// ---- Edit ------------------------------------------------------------------------------------

std::vector<std::size_t> DryRun::Edit(std::size_t i, std::string_view text) {
  std::vector<std::size_t> changed;
  if (i >= items_.size()) return changed;
  changed.push_back(i);
  Entry& entry = EntryOf(i);
  const std::string_view name = text.empty() ? entry.old_name : text;
  if (name == entry.new_name) return changed;
  const std::string_view kept = edited_names_.emplace_back(name);
  if (unusable_.status != Status::kDone || !FolderUnchanged()) {
    entry.new_name = kept;
    Restart();
    changed.resize(items_.size());
    for (std::size_t k = 0; k < changed.size(); ++k) changed[k] = k;
    return changed;
  }
  BeginEdit();
  Touch(i);
  // The claimants of both names, whose partners may change, as they are before the edit.
  TouchClaimants(entry.new_name);
  TouchClaimants(kept);
  const LeftName left = LeaveNewName(i);
  const std::uint32_t held_before = JoinNewName(i, kept);
  RechainEdited(ResolveEdited(i, left, held_before));
  for (const Touched& t : touched_) SetVerdict(t.entry);
  if (companions_) RecheckEditedCompanions();
  plan_.work.Close();
  AddChanged(i, changed);
  std::sort(changed.begin(), changed.end());
  return changed;
}

// A fresh round of marks for an edit: no entry touched, no companion name to check again, no
// old file looked at.
void DryRun::BeginEdit() {
  if (++touch_round_ == 0) {
    std::fill(touch_mark_.begin(), touch_mark_.end(), 0);
    touch_round_ = 1;
  }
  touched_.clear();
  companion_names_.clear();
  looked_now_.clear();
}

// Takes entry i off the lists of its new name; returns that name, whether i held it, and the
// target i had.
DryRun::LeftName DryRun::LeaveNewName(std::size_t i) {
  Item& item = items_[i];
  LeftName left;
  left.name = EntryOf(i).new_name;
  const bool claimed = Claims(i);
  left.was_first = claimed && FirstOf(List::kNewName, left.name) == i;
  if (claimed) Remove(List::kNewName, static_cast<std::uint32_t>(i));
  if (const std::int32_t candidate = TargetCandidate(i); candidate >= 0)
    RemoveWaiter(static_cast<std::size_t>(candidate), i);
  left.target = item.first.refuses() ? -1 : item.target;
  if (companions_) {
    companion_names_.emplace_back(item.companion_name);
    companion_names_.emplace_back(left.name);
    Remove(List::kCompanion, static_cast<std::uint32_t>(i));
  }
  return left;
}

// Gives entry i the new name name and puts it on that name's lists; returns the claimant that
// held the name before it, kNil where there was none or i does not claim the name.
std::uint32_t DryRun::JoinNewName(std::size_t i, std::string_view name) {
  SetNewName(i, name);
  if (companions_) {
    Insert(List::kCompanion, static_cast<std::uint32_t>(i));
    companion_names_.emplace_back(items_[i].companion_name);
    companion_names_.emplace_back(name);
  }
  const bool claims = Claims(i);
  const std::uint32_t first_before = FirstOf(List::kNewName, name);
  if (claims) Insert(List::kNewName, static_cast<std::uint32_t>(i));
  return claims ? first_before : kNil;
}

// Resolves again the entries whose refusals before the looks the edit of i may change: i, the
// next claimant of its old name where it held that name, and the one that held its new name
// before it. Returns the ends of their targets before and after, sorted, each once.
std::vector<std::uint32_t> DryRun::ResolveEdited(std::size_t i, const LeftName& left,
                                                 std::uint32_t held_before) {
  std::vector<std::uint32_t> resolved{static_cast<std::uint32_t>(i)};
  if (left.was_first) {
    if (const std::uint32_t next = FirstOf(List::kNewName, left.name); next != kNil)
      resolved.push_back(next);
  }
  if (held_before != kNil && held_before > i) resolved.push_back(held_before);
  std::vector<std::uint32_t> chain_ends;
  for (const std::uint32_t x : resolved) {
    Touch(x);
    const std::int32_t before =
        x == i ? left.target : (items_[x].first.refuses() ? -1 : items_[x].target);
    Resolve(x);
    const std::int32_t after = items_[x].first.refuses() ? -1 : items_[x].target;
    chain_ends.push_back(x);
    if (before >= 0) chain_ends.push_back(static_cast<std::uint32_t>(before));
    if (after >= 0) chain_ends.push_back(static_cast<std::uint32_t>(after));
  }
  std::sort(chain_ends.begin(), chain_ends.end());
  chain_ends.erase(std::unique(chain_ends.begin(), chain_ends.end()), chain_ends.end());
  return chain_ends;
}

// Which of chain_ends are chained, looked at, and stay, with the stays values taken along their
// chains, and those of every old file looked at meanwhile.
void DryRun::RechainEdited(const std::vector<std::uint32_t>& chain_ends) {
  for (const std::uint32_t y : chain_ends) {
    Touch(y);
    Item& at = items_[y];
    at.chained = FindChained(y);
    if (at.chained && !at.first.refuses() && !at.looked_at) EnsureLook(y);
  }
  for (const std::uint32_t y : chain_ends) UpdateStays(y);
  for (const std::uint32_t y : looked_now_) {
    UpdateStays(y);
    TouchCompanionNamesOf(y);  // a read-only old file stays beside its renamed copy
  }
  looked_now_.clear();
}

// The companions of every name whose holders the edit changed, checked again.
void DryRun::RecheckEditedCompanions() {
  for (const Touched& t : touched_) {
    if (t.verdict.refuses() != items_[t.entry].verdict.refuses()) TouchCompanionNamesOf(t.entry);
  }
  for (std::size_t k = 0; k < companion_names_.size(); ++k) {
    const std::string name = companion_names_[k];
    CheckCompanions(name);
    // A look at an old file for a companion tells whether it is read-only: that changes no
    // verdict, since no entry that the run would rename waits on an entry that is not
    // chained, but the old file's stays value is kept true to it.
    for (const std::uint32_t y : looked_now_) UpdateStays(y);
    looked_now_.clear();
  }
}

// Adds to changed every entry but i that the edit touched whose verdict, companion verdict or
// partner is not what it was before.
void DryRun::AddChanged(std::size_t i, std::vector<std::size_t>& changed) const {
  for (const Touched& t : touched_) {
    const Item& now = items_[t.entry];
    if (t.entry != i && (t.verdict != now.verdict || t.companion != now.companion ||
                         t.partner != PartnerOf(t.entry)))
      changed.push_back(t.entry);
  }
}

// ---- Results ---------------------------------------------------------------------------------

Problem DryRun::Refusal(std::size_t i) const {
  if (unusable_.status != Status::kDone) return unusable_;
  const Item& item = items_[i];
  if (!item.verdict.refuses()) return {};
  Problem refusal{item.verdict.status, item.verdict.cause, std::string(EntryOf(i).old_name),
                  std::string(EntryOf(i).new_name)};
  if (const std::uint32_t partner = PartnerOf(i); partner != kNil)
    refusal.partner = EntryOf(partner).old_name;
  return refusal;
}

Problem DryRun::Note(std::size_t i) const {
  if (items_[i].verdict.refuses()) return {};
  const std::uint32_t partner = PartnerOf(i);
  if (partner == kNil) return {};
  return {Status::kNewNameAlsoLater,
          {},
          std::string(EntryOf(i).old_name),
          std::string(EntryOf(i).new_name),
          std::string(EntryOf(partner).old_name)};
}

Problem DryRun::CompanionProblem(std::size_t i) const {
  const Item& item = items_[i];
  if (!item.companion.refuses()) return {};
  return {item.companion.status, item.companion.cause, item.companion_name,
          item.companion.status == Status::kCompanionNotInCodePage
              ? std::string(EntryOf(i).new_name)
              : std::string()};
}

PlannedEntry DryRun::Planned(std::size_t i) const {
  PlannedEntry planned;
  planned.old_name = EntryOf(i).old_name;
  planned.new_name = EntryOf(i).new_name;
  const Problem refusal = Refusal(i);
  planned.problem = ProblemLine(refusal);
  planned.status = refusal.status;
  planned.cause = refusal.cause;
  const Problem companion = CompanionProblem(i);
  planned.companion_status = companion.status;
  planned.companion_cause = companion.cause;
  planned.note = ProblemLine(Note(i));
  return planned;
}

}  // namespace pelmo::detail
