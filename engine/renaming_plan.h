// The plan of a renaming run, shared by the run and its dry run: every entry with its effective
// new name, the way the run takes it, and its one state, which only Advance changes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine.h"
#include "file_layer.h"
#include "name_index.h"
#include "name_keys.h"

namespace pelmo::detail {

// How the run takes an entry that it renames.
enum class Route : std::uint8_t {
  kInPlace,      // no other entry depends on it nor it on another: one move in place
  kInOrder,      // one of a chain (a shift) that ends at a free name: one move in place, in the
                 // chain's order from its free end, so that each name is free when it is taken
  kInCycle,      // one of a swap or cycle: after OK one member waits in the temporary folder
                 // while the others move in place in the chain's order behind it, then takes
                 // its new name
  kThroughTemp,  // its new name is its own old name: by way of the temporary folder
};

// Where an entry stands. An entry starts refused or planned and only moves forward, through
// the transitions that Advance allows.
enum class State : std::uint8_t {
  kRefused,           // the plan refuses it; nothing is done with it
  kPlanned,           // nothing done yet
  kWaitsInPlace,      // renamed in place once the answer is known
  kNotMade,           // no renamed file could be made; the old file stands as it was
  kLinkedInTemp,      // a hard link under the new name waits in the temporary folder
  kMovedToTemp,       // the old file itself waits in the temporary folder under the new name
  kCopiedToTemp,      // a real copy, on disk, waits in the temporary folder
  kOldNameRemoved,    // the old name is gone; the file waits in the temporary folder
  kRestored,          // a moved old file is back under its old name; no renamed copy yet
  kArrived,           // under its new name in the working folder; the old name is gone
  kArrivedBesideOld,  // a renamed copy is under its new name; the old file stands
  kWaiting,           // the renamed file stays in the temporary folder; the old name is gone
  kWaitingBesideOld,  // a renamed copy stays in the temporary folder; the old file stands
};

const char* StateName(State state);

// Whether the old file still stands under its old name in this state.
bool OldFileStands(State state);

// Whether the entry's renamed file is under its new name in the working folder.
bool HasArrived(State state);

// What the plan saw of an entry's old file: enough to tell it from any other file, and whether
// it may go.
struct SeenFile {
  std::uint64_t device = 0;  // device and inode together tell one file from another
  std::uint64_t inode = 0;
  std::uint64_t size = 0;        // with the time, what tells a file where inodes are not kept
  std::int64_t modified_ns = 0;  // (both 0 where only the listing saw it)
  FileKind kind = FileKind::kNone;
  bool read_only = false;

  SeenFile() = default;
  explicit SeenFile(const FileInfo& info)
      : device(info.device),
        inode(info.inode),
        size(info.size),
        modified_ns(info.modified_ns),
        kind(info.kind),
        read_only(info.read_only) {}
  // Whether both describe the very same file.
  bool Same(const SeenFile& other) const {
    return kind != FileKind::kNone && kind == other.kind && device == other.device &&
           inode == other.inode;
  }
  bool Same(const FileInfo& info) const { return Same(SeenFile(info)); }
};

struct Entry {
  std::string_view old_name;  // both in the plan's text, which lives as long as the plan
  std::string_view new_name;  // the effective new name: the old name where none is given
  SeenFile old_info;          // the old file as the check found it
  std::error_code refusal_cause;
  std::int32_t target = -1;  // the entry whose old file stands at new_name now, if any
  // Another entry with the same new name: for a refused duplicate the earlier entry, which
  // takes the name; for that one the first later entry. -1 where none.
  std::int32_t clash = -1;
  // Whether old_info comes from a look at the file itself; else from the folder's listing,
  // which tells kind and identity but not whether the file is read-only.
  bool looked_at = false;
  // Whether the journal's plan holds old_info's size and time (it was looked at by then).
  bool planned_whole = false;
  Status refusal = Status::kDone;  // why the plan refuses it, with refusal_cause; kDone if not
  Route route = Route::kThroughTemp;
  State state = State::kPlanned;

  bool refused() const { return refusal != Status::kDone; }
  // Whether the old file surely stays after an OK.
  bool stays() const { return refused() || old_info.read_only; }
  // The refusal as a problem line's values, naming the entry (and the other entry with the
  // same new name, among entries, the plan's).
  Problem RefusalProblem(const std::vector<Entry>& entries) const {
    const std::string_view other =
        clash >= 0 ? entries[static_cast<std::size_t>(clash)].old_name : std::string_view();
    return {refusal, refusal_cause, std::string(old_name), std::string(new_name),
            std::string(other)};
  }
};

// The beginning of the names under which the run makes its copies of file data, until a
// copy is whole and gets its name; no file of the user's is ever given such a name.
inline constexpr std::string_view kPartPrefix = ".pelmo-part-";
// The beginning of the hidden names under which old files are set aside, in the temporary
// folder (or beside), just before they go.
inline constexpr std::string_view kAsidePrefix = ".pelmo-old-";

// Whether a name is one of those (its ASCII letters in any case, as a card finds it).
bool IsPartName(std::string_view name);
// Whether a name is of the very shape the run and the repair give their half-made copies: the
// prefix, a run's token (hexadecimal digits), "-" and a number, or "repair-" and a number after
// the token or after the prefix alone. Any other name with the prefix is a user's own file.
bool IsRunPartName(std::string_view name);

// Moves an entry to its next state; a transition the run does not know is a fault of the run
// and stops it in a debug build (the entry keeps its state otherwise).
void Advance(Entry& entry, State to);

// A folder's listing held small: every name in one text, each with its kind and inode number.
class Listing {
 public:
  // Takes over a layer's listing.
  void Assign(const std::vector<ListedName>& names);
  void Clear();
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  std::string_view name(std::size_t i) const {
    return {text_.data() + items_[i].offset, items_[i].size};
  }
  FileKind kind(std::size_t i) const { return static_cast<FileKind>(items_[i].kind); }
  std::uint64_t inode(std::size_t i) const { return items_[i].inode; }
  // Where the inode numbers listed cannot be trusted: every name then tells none.
  void ForgetInodes();

 private:
  struct Item {
    std::uint64_t inode;
    std::uint32_t offset;
    std::uint16_t size;
    std::uint8_t kind;
  };
  std::vector<char> text_;
  std::vector<Item> items_;
};

// The working folder's names as one listing gave them, with the two ways the plan finds a name
// among them: as it is written (an old name) and without case whatever the folder does (a
// destination, which is then looked at by itself). Each index is made when first needed. A dry
// run keeps them for its next plan of the same folder for as long as the folder's names cannot
// have changed. One plan uses them at a time.
class FolderNames {
 public:
  // folder: the folder as a look just before the listing found it.
  FolderNames(const FileInfo& folder, Listing listing, bool stable_identities);
  FolderNames(const FolderNames&) = delete;
  FolderNames& operator=(const FolderNames&) = delete;

  const Listing& listing() const { return listing_; }
  std::uint64_t device() const { return folder_.device; }
  // Whether the inode numbers listed are the files' own (see Plan::stable_identities).
  bool stable_identities() const { return stable_identities_; }
  // The place in the listing of the name as it is written, or kNoPosition.
  std::size_t FindExact(std::string_view name) const;
  // The place of a name that matches without case, or kNoPosition.
  std::size_t FindAnyCase(std::string_view name) const;
  // Frees the index of names as they are written until it is needed again, so that a plan that
  // is done with old names does not hold both indexes at once.
  void ForgetExact() const { exact_ = NameIndex(); }
  // Whether these are still the names of the folder that a look finds now: the same folder, the
  // same times of change, and a listing taken so long after that change that any later one
  // would have given the folder another time, however coarse the file system's clock.
  bool StillFits(const FileInfo& now) const;

 private:
  FileInfo folder_;
  Listing listing_;
  bool stable_identities_;
  std::chrono::system_clock::time_point listed_at_;
  mutable NameIndex exact_;
  mutable NameIndex any_case_;
};

enum class TempState : std::uint8_t { kAbsent, kFolder, kLink, kNotFolder, kUnknown };

struct Plan {
  Folder work;                         // the working folder, open
  Status work_status = Status::kDone;  // why the working folder cannot be used
  std::error_code work_error;
  TempState temp_state = TempState::kUnknown;
  std::error_code temp_error;
  std::vector<std::string> leftovers;       // files in the temporary folder before the run
  std::vector<std::string> part_leftovers;  // ... half-made copies among them, to be removed
  std::error_code list_error;               // ... when it could not be read
  std::vector<char> text;  // every old and new name of the entries, one after the other
  std::vector<Entry> entries;
  NameRules names;                    // how the working folder compares names and which it can hold
  std::vector<std::size_t> in_order;  // the chains' entries, in the order of their moves
  // The cycles' entries, each cycle from the member that waits in the temporary folder and then
  // in the order of the others' moves; cycles holds where each begins and ends in in_cycles.
  std::vector<std::size_t> in_cycles;
  std::vector<std::pair<std::size_t, std::size_t>> cycles;
  // The working folder's names, where the job is large enough to list it once; kept only
  // while the plan is made.
  bool listed = false;
  std::shared_ptr<const FolderNames> folder_names;
  std::uint64_t work_device = 0;
  // Whether a file keeps its device and inode number when it is moved (some card drivers give
  // a file another number at each look); where not, size and modification time tell it.
  bool stable_identities = true;

  bool usable() const {
    return work_status == Status::kDone &&
           (temp_state == TempState::kAbsent || temp_state == TempState::kFolder);
  }
};

// Takes the names of a file list's listing when it is of this folder and the folder's names
// cannot have changed since (the same folder, the same times of change); the listing is used up
// either way.
bool TakeListing(FolderListing& given, const FileInfo& folder, Listing& names);

// Plan and check: the effective new name of every entry and its route, or the reason the run
// must not rename it. Reads the folders (not the working folder's names where a file list's
// listing of it that still fits is given, which it uses up); changes nothing.
// keep_folder_names: the plan keeps the working folder's names (for a check that follows),
// where it listed the folder. names_taken is called once the plan holds every name of the job
// (and needs the job's own no more), before the folder is read.
Plan MakePlan(const RenameJob& job, FileLayer& files, bool keep_folder_names = false,
              FolderListing* listing = nullptr, const std::function<void()>& names_taken = {});

// ---- The checks of one entry, which the dry run (dry_run.h) also makes one at a time --------

// The verdict of one check: kDone, or the refusal with its cause.
struct Verdict {
  Status status = Status::kDone;
  std::error_code cause;
  bool refuses() const { return status != Status::kDone; }
  friend bool operator==(const Verdict&, const Verdict&) = default;
};

// From how many entries a plan lists the working folder once instead of looking up each name.
inline constexpr std::size_t kListFolderFrom = 64;

// The working folder opened, and what stands under the temporary folder's name in it.
void LookAtFolders(const RenameJob& job, FileLayer& files, Plan& plan);
// Every entry with its names, which the plan keeps in one text of its own; names_taken is
// called once the text holds them, before the entries are made.
void TakeNames(const RenameJob& job, Plan& plan, const std::function<void()>& names_taken = {});
// Lists the working folder once, for a job large enough (or takes kept names where they still
// fit the folder, else the file list's listing given where it still fits, which it uses up);
// after a failure the plan looks up each name by itself.
void ListWorkFolder(FileLayer& files, Plan& plan,
                    const std::shared_ptr<const FolderNames>& kept = nullptr,
                    FolderListing* given = nullptr);
// The entry's old file, found in the listing or by a look (which sets entry.looked_at), and
// whether it is one that the run may rename.
Verdict CheckOldFile(FileLayer& files, const Plan& plan, Entry& entry);
// Whether the entry's new name is one that the run may give in this folder.
Verdict CheckNewName(const Plan& plan, const Entry& entry);

// The entries whose old files are plain files, by identity (device and inode).
class EntriesByIdentity {
 public:
  explicit EntriesByIdentity(const std::vector<Entry>& entries);
  std::size_t Find(const FileInfo& info) const;  // the first such entry, or kNoPosition

 private:
  struct Hash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& id) const {
      return std::hash<std::uint64_t>()(id.first) * 31 + std::hash<std::uint64_t>()(id.second);
    }
  };
  std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::size_t, Hash> entries_;
};

// What a name that is no old name of the job stands for in the working folder: free, taken
// (the verdict says by what), or an entry's own old file under a name that differs only as the
// folder does not tell names apart (same_entry).
struct Destination {
  Verdict verdict;
  std::size_t same_entry = kNoPosition;
};
// Looks up a name outside the job. by_identity is made at the first name found taken, from
// the plan's entries as they stand then.
Destination LookUpDestination(FileLayer& files, const Plan& plan, std::string_view name,
                              std::unique_ptr<EntriesByIdentity>& by_identity);

// The companion files that the run could not make, with the run's problem for each, by entry:
// arrives tells which entries the run renames, for the answer delete_old. The run writes them
// in job order after the renames, so a companion name is taken where the folder then holds a
// file outside the job, an old file that stays (refused, kept by Cancel, or read-only), a file
// left in the temporary folder, a renamed file or an earlier companion. Wants the plan's
// folder names where the plan listed the folder (MakePlan's keep_folder_names).
std::vector<std::pair<std::size_t, Problem>> CompanionProblems(FileLayer& files, Plan& plan,
                                                               const std::vector<char>& arrives,
                                                               bool delete_old);

// The look at an entry of a chain or cycle, whose read-only mark decides what the run does: the
// look replaces entry.old_info; an old file that is no longer the one listed is refused.
Verdict LookAtChained(FileLayer& files, const Plan& plan, Entry& entry);

// The line that refuses every entry when the plan is not usable.
Problem UnusablePlanProblem(const Plan& plan);

// Whether entry i, after Cancel, gets a renamed copy of its own beside its kept old file: every
// entry the plan does not refuse, except one whose new name is its own old name.
inline bool GetsKeptCopy(const Plan& plan, std::size_t i) {
  const Entry& entry = plan.entries[i];
  return !entry.refused() && entry.target != static_cast<std::int32_t>(i);
}

}  // namespace pelmo::detail
