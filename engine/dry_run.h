// The dry run of a renaming job: for every entry the verdict that the run would give it, and,
// with companion files, the verdict on each entry's companion, as the run would meet it after
// the renames. It keeps what it found (the folder's names, the old files, the new names of the
// job by name), so that an edit of one new name checks again only what that name touches: the
// entry itself, the entries that shared its old or its new name, the chains through it and the
// companion files of those names. After any edits its verdicts are exactly those of a new dry
// run of the edited job on the same folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine.h"
#include "file_layer.h"
#include "name_index.h"
#include "renaming_plan.h"

namespace pelmo::detail {

class DryRun {
 public:
  DryRun() = default;
  DryRun(const DryRun&) = delete;
  DryRun& operator=(const DryRun&) = delete;

  // Plans job through files for the answer delete_old (true: OK). The working folder's names
  // are taken from kept where they are still the folder's (FolderNames::StillFits); kept then
  // holds the names this plan used, if it listed the folder. files must stay usable for as
  // long as Edit may be called; no folder stays open between calls.
  void Start(const RenameJob& job, FileLayer& files, bool delete_old,
             std::shared_ptr<const FolderNames>* kept = nullptr);

  // Gives entry i the new name text (an empty text keeps its current name, as in the job) and
  // checks again what that touches. Returns the entries whose verdict, companion verdict or
  // problem lines may differ from before, in ascending order; i is always among them. Where the
  // working folder is no longer as the plan found it (another folder, or its names changed),
  // the whole job is planned again and every entry is returned.
  std::vector<std::size_t> Edit(std::size_t i, std::string_view text);

  std::size_t size() const { return items_.size(); }
  // What the run would do with entry i, its problem line made.
  PlannedEntry Planned(std::size_t i) const;
  // The verdict on entry i and on its companion file (status kDone for none). A duplicate new
  // name names the earlier entry that keeps it (partner).
  Problem Refusal(std::size_t i) const;
  Problem CompanionProblem(std::size_t i) const;
  // The line the user should read beside an entry that would be renamed although a later entry
  // has the same new name (that entry its partner); status kDone for none.
  Problem Note(std::size_t i) const;

 private:
  static constexpr std::uint32_t kNil = UINT32_MAX;

  // One entry as the dry run knows it. The facts about its old file are found once; those
  // about its new name each time the name changes, a look at a file only where it is needed.
  struct Item {
    Verdict old_check;                 // its old name and old file on their own (CheckOldFile)
    bool looked_at = false;            // old_info comes from a look, not the listing
    Status new_check = Status::kDone;  // its new name on its own (CheckNewName)
    bool leftover = false;             // a file of its new name waits in the temporary folder
    std::int32_t by_name = -1;         // the entry whose old name its new name is
    // Its destination outside the job, found when first needed.
    bool outside_known = false;
    Destination outside;
    // The look that a chain needs at its old file, made once when first needed.
    bool look_done = false;
    bool look_read_only = false;
    Verdict look;
    // Resolved.
    Verdict first;             // the refusals before the chains' looks (kDone if none)
    std::int32_t target = -1;  // with first kDone: the entry whose old file holds its new name
    bool chained = false;      // some entry depends on it, or it on another
    bool stays = false;        // its old file stays where it is after OK
    Verdict verdict;           // what the run does with it
    // Lists of entries, each in ascending order, linked through these.
    std::uint32_t next_same_name = kNil;  // the next claimant of the same new name
    std::uint32_t next_waiter = kNil;     // the next entry whose target is the same entry
    std::uint32_t next_companion = kNil;  // the next entry with the same companion name
    std::uint32_t first_waiter = kNil;    // the first entry whose target this entry is
    // The companion file.
    std::string companion_name;
    bool companion_outside_known = false;
    Verdict companion_outside;
    Verdict companion;
  };

  using Heads = std::unordered_map<std::string_view, std::uint32_t, PlanNameHash, PlanNameEqual>;
  enum class List : std::uint8_t { kNewName, kCompanion };
  // An entry that an edit touched, with its verdicts before.
  struct Touched {
    std::uint32_t entry;
    Verdict verdict;
    Verdict companion;
    std::uint32_t partner;
  };
  // What an edited entry left behind on the lists of its former new name.
  struct LeftName {
    std::string_view name;     // the former new name
    bool was_first = false;    // it was the name's first claimant
    std::int32_t target = -1;  // its target then, -1 where it was refused before the looks
  };

  Entry& EntryOf(std::size_t i) { return plan_.entries[i]; }
  const Entry& EntryOf(std::size_t i) const { return plan_.entries[i]; }

  // Lists of entries by name, each in job order: the claimants of a new name, the entries of a
  // companion name.
  std::string_view KeyOf(List list, std::uint32_t i) const;
  std::uint32_t& NextOf(List list, std::uint32_t i);
  Heads& HeadsOf(List list);
  std::uint32_t FirstOf(List list, std::string_view key) const;
  void Insert(List list, std::uint32_t i);
  void Remove(List list, std::uint32_t i);
  // The entries whose new name is an entry's old name.
  void AddWaiter(std::size_t target, std::size_t i);
  void RemoveWaiter(std::size_t target, std::size_t i);

  Verdict OnItsOwn(std::size_t i) const;
  bool Claims(std::size_t i) const;  // takes part in the check of new names
  // The entry that the lines of entry i name beside it: for a duplicate the claimant that keeps
  // the name, for that one (where the run renames it) the first later claimant; else kNil.
  std::uint32_t PartnerOf(std::size_t i) const;
  void TouchClaimants(std::string_view name);  // every claimant of a new name
  std::int32_t TargetCandidate(std::size_t i) const;
  void SetNewName(std::size_t i, std::string_view name);
  void Resolve(std::size_t i);  // first and target
  bool FindChained(std::size_t i) const;
  void EnsureLook(std::size_t i);
  Verdict Looked(std::size_t i) const;
  bool ReadOnly(std::size_t i) const;
  bool StaysByItself(std::size_t i) const;
  bool WalkStays(std::size_t i);
  void UpdateStays(std::size_t i);
  void FindAllStays();
  void SetVerdict(std::size_t i);
  bool OldFileStands(std::size_t k);
  void CheckCompanions(std::string_view key);
  void Touch(std::size_t i);
  void TouchCompanionNamesOf(std::size_t i);

  // The stages of Start.
  void ResetItems();
  void CheckAllOldNames();
  void LinkAllNewNames();
  void FindAllChains();
  void CheckAllCompanions();

  // The stages of Edit.
  void BeginEdit();
  LeftName LeaveNewName(std::size_t i);
  std::uint32_t JoinNewName(std::size_t i, std::string_view name);
  std::vector<std::uint32_t> ResolveEdited(std::size_t i, const LeftName& left,
                                           std::uint32_t held_before);
  void RechainEdited(const std::vector<std::uint32_t>& chain_ends);
  void RecheckEditedCompanions();
  void AddChanged(std::size_t i, std::vector<std::size_t>& changed) const;

  void Restart();
  bool FolderUnchanged();

  FileLayer* files_ = nullptr;
  std::filesystem::path work_dir_;
  FileInfo work_info_;  // the working folder as the plan found it
  Plan plan_;
  Problem unusable_;  // status kDone when the plan is usable
  bool delete_old_ = true;
  bool companions_ = false;
  std::vector<Item> items_;
  NameIndex by_old_name_;
  NameIndex leftovers_;
  std::unique_ptr<EntriesByIdentity> by_identity_;
  Heads by_new_name_;                     // claimants of each new name
  Heads by_companion_;                    // entries of each companion name
  std::deque<std::string> edited_names_;  // the new names given by Edit, where views point
  // The work of one edit: the entries it touched with their verdicts before, the companion
  // names to check again, the old files looked at meanwhile.
  std::vector<Touched> touched_;
  std::vector<std::uint32_t> touch_mark_;
  std::uint32_t touch_round_ = 0;
  std::vector<std::string> companion_names_;
  std::vector<std::uint32_t> looked_now_;
  std::vector<std::uint32_t> walk_mark_;
  std::uint32_t walk_round_ = 0;
};

}  // namespace pelmo::detail
