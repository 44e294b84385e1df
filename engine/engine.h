// The rename engine: the state of one renaming job and every operation on it that needs no
// window. Plain C++20 and the standard library; nothing here shows anything or prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace pelmo {

// The whole state of one renaming job, owned by the main window while it is open.
struct RenameJob {
  std::filesystem::path work_dir;      // the folder the folder tree shows
  std::vector<std::string> cur_names;  // current names, UTF-8, job order
  std::vector<std::string> new_names;  // new names, UTF-8; entry i belongs to cur_names[i]
  std::int16_t pic_flag = 0;
  std::int16_t txt_flag = 0;
  std::int16_t drag_from = 0;
  std::int16_t pair_flag = 0;  // 1: entries whose names share the part before the first "."
                               // share one number
};

// What became of an entry or a step of a file command: kDone when it went well; every other
// value names one kind of refusal or failure. Each has exactly one problem line (ProblemLine).
enum class Status : std::uint8_t {
  kDone,
  // The renaming run: entries it refuses before it changes anything.
  kNoWorkFolder,        // work_dir is empty
  kWorkFolderUnusable,  // the working folder cannot be opened (cause)
  kTempIsLink,          // "Zididozo" is a symbolic link
  kTempIsFile,          // "Zididozo" is something else than a folder
  kTempUnknown,         // "Zididozo" cannot be looked at (cause)
  kOldNameNotPlain,     // the current name is no file name of the folder
  kListedTwice,         // the same current name stands earlier in the list
  kNewNameInvalid,      // the new name is no plain file name (cause)
  kNewNameIsTemp,       // the new name is the temporary folder's
  kNewNameIsPart,       // the new name is of the kind the run gives its half-made copies
  kNewNameNotHeld,      // the working folder's file system (a card's) cannot hold the new name
  kOldFileUnreadable,   // the old file is missing or cannot be looked at (cause)
  kNotPlainFile,        // the old name is a link, a folder or a device
  kDuplicateNewName,    // an earlier entry has the same new name (partner: that entry)
  kNewNameAlsoLater,    // not a refusal: the entry is renamed, but a later entry (partner) has
                        // the same new name and is refused
  kLeftoverInTemp,      // a file of the new name waits in the temporary folder
  kDestinationTaken,    // a file outside the job holds the new name (cause)
  kDestinationStays,    // the new name is an old file that will not go
  // The renaming run: what happened to an entry or to the run's folders.
  kWaitsInTemp,            // the renamed file waits in the temporary folder under its new name
  kTempNotMade,            // the temporary folder cannot be made (cause)
  kTempExisted,            // the temporary folder was there before the run
  kTempUnlistable,         // the leftover temporary folder cannot be read (cause)
  kNotMade,                // the renamed copy or link cannot be made (cause)
  kCopyNotOnDisk,          // a renamed copy cannot be flushed to disk (cause)
  kTempNotOnDisk,          // the temporary folder cannot be flushed: no old file is deleted
  kWorkNotOnDiskKeepOld,   // the working folder cannot be flushed: no old file is deleted
  kReadOnlyKept,           // a read-only old file is not deleted
  kMoveFailed,             // the move to the new name failed (cause)
  kCannotRestore,          // a moved old file cannot get its old name back (cause)
  kCannotDelete,           // an old name cannot be removed (cause)
  kChangedMeanwhile,       // the file under the old name is no longer the one the run saw
  kNothingToRename,        // the job is empty
  kCopyBesideNotMade,      // the renamed copy beside a kept old file cannot be made (cause)
  kLeftoverUnknown,        // a file left in the temporary folder cannot be looked at (cause)
  kLeftoverNotFile,        // something left in the temporary folder is no file
  kCannotBringBack,        // a renamed file cannot leave the temporary folder (cause)
  kWorkNotOnDiskKeepTemp,  // the working folder cannot be flushed: the temporary copies stay
  kTempFileNotRemoved,     // a temporary copy cannot be removed (cause)
  kTempKeptWithFiles,      // the temporary folder stays, files in it
  kTempNotRemoved,         // the temporary folder cannot be removed (cause)
  kWorkNotOnDisk,  // the run's last changes cannot be flushed (cause): its end is not recorded
  // Companion files, the list file, deleting the listed files.
  kCompanionNoWorkFolder,
  kCompanionNotMade,  // (cause)
  kListNotSaved,      // (cause)
  kDeleteNoWorkFolder,
  kDeleteNotPlainName,
  kDeleteNotFile,
  kDeleteKeptAside,  // a file that changed meanwhile cannot go back under its name (cause)
  // Text files in the ANSI code page (Windows): a name it cannot hold is not written.
  kListNameNotInCodePage,   // a current name left out of the list file
  kCompanionNotInCodePage,  // the companion of a new name is not made
  // The journal of runs, undo of the last run, repair of an interrupted one.
  kRepairDue,          // the folder's last run never ended: it is repaired first
  kFolderBusy,         // another command (another Pelmo) is changing the folder: nothing is done
  kJournalNotWritten,  // the run's journal cannot be written (cause): nothing is changed
  kJournalUnusable,    // a journal file that is damaged or not this folder's (name: the file)
  kNothingToUndo,      // the folder's last run cannot be taken back, or was already
  kUndoChangedSince,   // the file under the new name is no longer the one the run left there
  kUndoOldFileGone,    // the old file of a renamed copy is gone, so the copy stays
  kUndoNotRemoved,     // a renamed copy or companion file cannot be removed (cause)
  kRepairLeftAlone,    // a file does not fit the journal, so the repair leaves it as it is
  kRepairStepFailed,   // a step of the repair failed (cause)
  kJournalNotFound,    // "Zididozo" is there, but no journal of the folder is found to repair by
};

// One refusal or failure as a value: what, why, and the names it concerns.
struct Problem {
  Problem() = default;
  Problem(Status status_, std::error_code cause_ = {}, std::string name_ = {},
          std::string other_ = {}, std::string partner_ = {})
      : status(status_),
        cause(cause_),
        name(std::move(name_)),
        other(std::move(other_)),
        partner(std::move(partner_)) {}

  Status status = Status::kDone;
  std::error_code cause;
  std::string name;     // the entry's current name, or the one file the line is about
  std::string other;    // the new name, where the line names both
  std::string partner;  // the current name of the other entry a line is about (a clash)
};

// The problem line the tool shows for a problem, in Japanese; empty for kDone.
std::string ProblemLine(const Problem& problem);

// What a file command did: the failure mark, and one line per failed step naming the file and
// the cause; details holds the same problems as values, line for line.
struct Outcome {
  bool failed = false;
  std::vector<std::string> problems;
  std::vector<Problem> details;
};

// ---- Numbers -------------------------------------------------------------------------------

// The decimal digits of n without leading zeros, behind one blank (n >= 0) or a minus sign.
std::string NumberText(long long n);

// The number a text begins with; blanks, tabs and line feeds are skipped wherever they stand,
// &H / &O read hexadecimal / octal whole numbers, and a text without a number gives 0. The
// period is the decimal point under every locale; a number beyond the range of double is held
// at the largest finite value.
double LeadingNumber(std::string_view text);

// ---- Selection and new names ---------------------------------------------------------------

// "Get": the entries of the file list, top to bottom, and whether each is selected.
void TakeSelection(RenameJob& job, const std::vector<std::string>& shown,
                   const std::vector<bool>& selected);

// "Ren": returns false when cur_names is empty (new_names is emptied all the same). A job of
// at most 1,000 numbers has three digits that start again at 000 after 999; a longer one
// counts on, every number as wide as its largest. With pair_flag 1 a number belongs to a
// group (PairKeyOf), and each new name keeps its old name from the first "." on.
bool BuildNewNames(RenameJob& job, std::string_view prefix, std::string_view start_text);

// The extension of a name: from its last "." to its end, dot included; empty without a dot.
std::string_view ExtensionOf(std::string_view name);

// The part of a name before its first "." (the whole name when it has none): with pair_flag 1
// the entries that share it form one group. A name beginning with "." shares it with nobody.
std::string_view PairKeyOf(std::string_view name);

// The group of every entry of cur_names, numbered 0, 1, ... in the order in which each group's
// first entry stands; every entry is a group of its own when pair_flag is 0.
std::vector<std::size_t> NumberGroups(const RenameJob& job);

// Orders cur_names by times (one per entry, smaller first), stably: entries of one time keep
// their order. With pair_flag 1 a group moves as one, at the time of its earliest entry, its
// entries together in their order. Empties new_names. Returns, for each new position, the old
// position of its entry. Times of another count than cur_names change nothing (the order
// returned is then the list as it stands).
std::vector<std::size_t> OrderByTimes(RenameJob& job, const std::vector<std::int64_t>& times);

// ---- List editing (an index outside the list changes nothing) ------------------------------
// new_names is always either empty or, entry for entry, the new names of cur_names: an edit
// that changes the order of cur_names empties it.

// Moves cur_names[source] to the bounded, rounded (half to even) target; empties new_names
// when the entry really moves.
void MoveToPosition(RenameJob& job, int source, double target);
// Moves list[from] to index to, shifting the entries between by one; nothing else changes.
void MoveItem(std::vector<std::string>& list, int from, int to);
// The drag's move: cur_names[from] to index to, as MoveItem; empties new_names when it moves.
void MoveCurrentName(RenameJob& job, int from, int to);
// Removes cur_names[index] and empties new_names.
void RemoveEntry(RenameJob& job, int index);
// Writes text, unchecked, into new_names[index].
void ReplaceNewName(RenameJob& job, int index, std::string_view text);
// Moves the entries of cur_names at indexes (each taken once, in list order; indexes outside
// the list are left out) together, in that order, into the gap before index gap of the list as
// it stands (gap = the count: the end). Empties new_names and returns true when the order
// changed; a gap outside 0 ... count changes nothing.
bool MoveEntries(RenameJob& job, const std::vector<int>& indexes, int gap);
// Removes the entries of cur_names at indexes (outside the list: left out) and, when one was
// removed, empties new_names. Returns how many were removed.
std::size_t RemoveEntries(RenameJob& job, const std::vector<int>& indexes);

// ---- List file -----------------------------------------------------------------------------

// Writes cur_names to path, one line each ending in CR LF, replacing an existing file only
// once the new content is safely written; the job is never changed.
Outcome SaveNameList(const RenameJob& job, const std::filesystem::path& path);

// ---- Folders and names ---------------------------------------------------------------------

// The path of a UTF-8 file name inside dir.
std::filesystem::path PathInDir(const std::filesystem::path& dir, std::string_view name);
// A path as UTF-8 text.
std::string PathText(const std::filesystem::path& path);

// File-manager name order: letters without regard to case, digit runs by their value, ties
// broken by the exact bytes so that the order is total and stable.
bool FileNameLess(std::string_view a, std::string_view b);
// Puts names into FileNameLess order (a table of keys that compare byte by byte, made once per
// name, instead of comparing names as FileNameLess does at every step).
void SortFileNames(std::vector<std::string>& names);

// The names of the files a file list shows for dir (no sub-folders, no dot-files), in
// FileNameLess order. An unreadable folder gives an empty list and sets error.
std::vector<std::string> ListFolderFiles(const std::filesystem::path& dir, std::error_code& error);

// ---- Renaming run, companion files, deleting the listed files ------------------------------

// The run's temporary folder inside the working folder.
inline constexpr std::string_view kTempFolderName = "Zididozo";

// How far a renaming run has come; sent after each file the run has handled.
struct RunProgress {
  std::size_t done = 0;            // file steps done so far; rises to total (skipped stages jump)
  std::size_t total = 0;           // all file steps of this run; fixed when the run starts
  bool copying_data = false;       // the step just done copied a file's data (no link or move was
                                   // possible, or the old file stays beside its renamed copy)
  std::uint64_t bytes_copied = 0;  // the file data of every whole copy made so far
};
using RunProgressFn = std::function<void(const RunProgress&)>;

// What a run would do with one entry of cur_names, worked out without touching anything.
struct PlannedEntry {
  std::string old_name;  // the entry of cur_names
  std::string new_name;  // the name it gets: its new name, or old_name where that is empty
  std::string problem;   // empty when the entry would be renamed; else the run's problem line
  Status status = Status::kDone;  // kDone when it would be renamed; else why not
  // With txt_flag 1, for an entry that would be renamed: kDone when its companion file
  // (CompanionFileName of new_name) would be made, or none is written; else why the run could
  // not make it, with companion_cause.
  Status companion_status = Status::kDone;
  std::error_code cause;  // the cause that the problem line names, where it names one
  std::error_code companion_cause;
  // For an entry that would be renamed, a line the user should read all the same (a later entry
  // has the same new name and keeps its old one); empty otherwise.
  std::string note;

  // The run's problem for the companion file, as a value (its line: ProblemLine).
  Problem CompanionProblem() const;
};

// "go": renames every entry through the temporary folder, writes the companion files of the
// entries whose new name now holds their file when txt_flag is 1, then empties new_names.
// delete_old is asked exactly once, after the temporary copies are made; true means OK. After
// OK, cur_names keeps exactly the entries whose old file still stands under its old name
// (refused or unfinished), in job order. Never replaces a file and never deletes one whose
// renamed copy was not made; every failed step is a problem.
Outcome RunRenaming(RenameJob& job, const std::function<bool()>& delete_old);
// The same run, telling progress as it goes (progress may be empty).
Outcome RunRenaming(RenameJob& job, const std::function<bool()>& delete_old,
                    const RunProgressFn& progress);
// A dry run: per entry of cur_names, the name it would get and the problem line the run would
// give it (refused, or its renamed copy left waiting in the temporary folder), for the answer
// delete_old. Changes nothing on disk or in the job.
std::vector<PlannedEntry> PlanRenaming(const RenameJob& job, bool delete_old = true);
// The name of the companion file of a new name: the new name up to and including its first
// ".", then "txt"; a name without a dot gets ".txt" after it.
std::string CompanionFileName(std::string_view new_name);
// The bytes of the renamed copies that a run answered Cancel makes beside the kept old files:
// the sizes of the old files of every entry the run would rename (a file that cannot be looked
// at counts nothing). Changes nothing.
std::uint64_t CancelCopyBytes(const RenameJob& job);
// One companion file per entry of new_names in work_dir (base up to the first "." plus "txt",
// holding the new name and CR LF); an existing file is never replaced.
Outcome WriteCompanionFiles(const RenameJob& job);
// Removes the listed files from work_dir only when confirmed, keeping read-only ones; both
// lists are emptied always, except while another command changes the folder (kFolderBusy:
// nothing is done then).
Outcome DeleteListedFiles(RenameJob& job, bool confirmed);

// ---- Journal: undo of the last run, repair of an interrupted one ---------------------------
// Where the journals of runs are kept: $XDG_STATE_HOME/pelmo (by default ~/.local/state/pelmo),
// %LOCALAPPDATA%\Pelmo on Windows.
std::filesystem::path JournalFolder();

// What the journal tells of the last run in a folder.
struct LastRunState {
  bool busy = false;                  // another command is changing the folder: the journal is
                                      // not looked at, and neither flag below is set
  bool repair_due = false;            // a run began there and never ended
  bool can_undo = false;              // the last run ended and has not been taken back
  bool answered_ok = false;           // with can_undo: the last run's answer was OK (else Cancel)
  std::vector<std::string> problems;  // bad or foreign journal files, one line each
};
LastRunState LookAtLastRun(const std::filesystem::path& work_dir);

// Which way a repair took the interrupted run.
enum class RepairWay : std::uint8_t { kNone, kBackToOldNames, kOnToNewNames, kCopiesCompleted };
struct Repair {
  RepairWay way = RepairWay::kNone;  // kNone: nothing was due
  Outcome outcome;
};
// Repairs the interrupted run of work_dir, if one is due.
Repair RepairInterruptedRun(const std::filesystem::path& work_dir);
// What UndoLastRun would do, per entry: old_name is the name the file has now, new_name the name
// it gets back (or the copy it removes), status kDone or why not.
std::vector<PlannedEntry> PlanUndo(const std::filesystem::path& work_dir);
// Takes the last finished run of work_dir back; a second call does nothing.
Outcome UndoLastRun(const std::filesystem::path& work_dir);

}  // namespace pelmo
