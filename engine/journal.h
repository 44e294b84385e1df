// The journal of runs: one file per run in the user's state folder, keyed by the working
// folder, that tells what the run planned, how the question was answered and what became of
// each entry. Undo and repair act only on what a whole, matching journal file says.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine.h"
#include "file_layer.h"

namespace pelmo::detail {

struct Plan;
struct Entry;
struct SeenFile;

// A file as the journal knows it: identity always, size and time where they were looked at.
struct Identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool full = false;  // size and modified_ns are known
};
Identity IdentityOf(const FileInfo& info, bool full);
Identity IdentityOf(const SeenFile& seen, bool full);
// The time a run took, in nanoseconds since 1970 (to_ns: as far as known). Some card drivers
// (fusefat) stamp a file with the time of each move they make of it: a file that a run moved
// may bear a time from within the run instead of its own.
struct RunSpan {
  std::int64_t from_ns = 0;  // 0: not known, and no time stands for a move
  std::int64_t to_ns = INT64_MAX;
  // Whether a file's time may be the stamp of a move within the span (on a clock that keeps
  // times to two seconds, as FAT's does).
  bool Holds(std::int64_t time_ns) const;
};
// Whether a file found now is the one recorded: the same device and inode and, where known, the
// same size and time. Where names do not keep their inode number (as on some card drivers),
// size and time alone stand in when `loose` is set, and a time from within moved (the run that
// moved the file) stands for the recorded one.
bool Matches(const FileInfo& now, const Identity& recorded, bool loose = false, RunSpan moved = {});

enum class JournalAnswer : std::uint8_t { kNone, kOk, kCancel };
enum class JournalKind : std::uint8_t { kRun, kUndo };

struct JournalEntry {
  std::string old_name;
  std::string new_name;
  std::uint8_t route = 0;  // detail::Route
  Identity old_file;
  bool has_end = false;
  std::uint8_t end_state = 0;  // detail::State at the end of the run
  Identity new_file;           // what stands under the new name at the end
};

struct JournalCompanion {
  std::string name;
  Identity file;
};

// One run as its journal file tells it.
struct RunJournal {
  std::filesystem::path file;
  std::uint64_t number = 0;  // of the file, in its folder of journals
  std::string folder;        // the working folder's path, as keyed
  std::uint64_t folder_device = 0;
  std::uint64_t folder_inode = 0;
  Volume volume;  // what the folder's file system keeps of itself (id empty: not told)
  JournalKind kind = JournalKind::kRun;
  std::uint64_t undoes = 0;  // of an undo: the number of the journal of the run it takes back
  bool temp_made = false;    // the run made the temporary folder itself
  // The token in the run's hidden names and the moment it began (nanoseconds since 1970);
  // empty and 0 in a journal of an earlier version, which recorded neither.
  std::string token;
  std::int64_t started_ns = 0;
  std::vector<JournalEntry> entries;
  JournalAnswer answer = JournalAnswer::kNone;
  bool ended = false;
  std::vector<JournalCompanion> companions;
  bool undone = false;
  bool repaired = false;
  // The card was mounted again since the run (or put into another reader): the device and
  // inode numbers of its files are those of another mounting, and tell no file any more.
  bool renumbered = false;
  std::int64_t written_ns = 0;   // the last change of the journal file
  std::uint64_t whole_size = 0;  // the bytes of whole records, before anything cut short
  int version = 0;               // of the file's format
};

// The time of the run a journal tells of, where its files' times cannot be trusted to stay
// (its numbers tell no file, see RunJournal::renumbered): from its start to its end's record,
// or on without end where the run did not end; empty otherwise.
RunSpan MovesOf(const RunJournal& journal);

// The numbers a journal's identities hold where a mounting gave them that is gone: no file
// has them.
inline constexpr std::uint64_t kNoNumber = UINT64_MAX;

// The folder that holds the journals of one working folder.
std::filesystem::path JournalFolderOf(const std::string& folder, const FileInfo& identity);
// The working folder's path as the journal keys it.
std::string FolderKey(const std::filesystem::path& work_dir);

// Reads a journal file; false, with the reason, for a file that is truncated, of another
// version or damaged. An unfinished last record (a run killed while writing it) is left out.
// A plan that is not whole (its closing line missing, or not telling its length and checksum)
// is that of a run that never began, which changed nothing: why is then kNotBegun.
bool ReadJournal(const std::filesystem::path& file, RunJournal& journal, std::string& why);
inline constexpr std::string_view kNotBegun = "not begun";
// The line that closes a plan of these bytes: it tells their length and checksum.
std::string PlanClosingLine(std::string_view plan);

// The newest journal of a working folder: found (true) or none (false); problems gets a line
// for a newest file that cannot be used or belongs elsewhere. The folder is found by what its
// file system keeps of itself (files tells that, see FileLayer::GetVolume) and its path there,
// else by its path and its own device and inode numbers.
bool NewestJournal(const std::filesystem::path& work_dir, FileLayer& files, RunJournal& journal,
                   std::vector<Problem>& problems);
bool NewestJournal(const std::filesystem::path& work_dir, RunJournal& journal,
                   std::vector<Problem>& problems);
// The journal numbered number beside newer, a journal of the same working folder, read as
// NewestJournal reads the newest; false, with a line in problems where it cannot be used.
bool JournalNumbered(const std::filesystem::path& work_dir, FileLayer& files,
                     const RunJournal& newer, std::uint64_t number, RunJournal& journal,
                     std::vector<Problem>& problems);

// Whether a run's journal tells of a finished run (by itself, or brought to its end by a
// repair) that renamed something and was not taken back yet.
bool CanBeUndone(const RunJournal& journal);
// The run that an undo of the folder would take back, given its newest journal: that run, or
// the one behind an undo that a repair took back to where it began; false when there is none.
bool UndoTarget(const std::filesystem::path& work_dir, FileLayer& files, RunJournal newest,
                RunJournal& target, std::vector<Problem>& problems);
// Takes away, in the working folder work, what the run of a journal made beside the files it
// renamed: the renamed copies beside kept old files (only while the old file is still there)
// and the companion files, each only while it is what the run left. again: an earlier undo
// may have taken some of them already, and a file that is gone is no problem. Returns the
// names it took away.
std::vector<std::string> RemoveWhatTheRunMade(FileLayer& files, const Folder& work,
                                              const RunJournal& run, bool again, Outcome& outcome);
// The state of a journal's last run (LookAtLastRun) through a layer.
LastRunState LookAtLastRun(const std::filesystem::path& work_dir, FileLayer& files);

// Adds a closing mark (undone or repaired) to a journal file, flushed.
std::error_code MarkJournal(const std::filesystem::path& file, bool undone);
// Puts what a journal file holds on disk (its end may not be yet: see JournalWriter::End).
std::error_code FlushJournal(const std::filesystem::path& file);

// What became of one entry of a run: its state, the file as the plan recorded it, and the file
// under its new name at the end.
struct EntryEnd {
  std::uint8_t state = 0;
  Identity planned;
  Identity file;
};

// Writes one run's journal: each record is flushed before the run goes on past it.
class JournalWriter {
 public:
  JournalWriter() = default;
  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // The plan, before anything changes; an error means the run must not change anything. The
  // plan is written under the journal's own name and closed by a line with its length and
  // checksum, then put on disk with its name: two flushes. held: the run changes nothing
  // before its question, so the plan is written without its closing line, which comes with
  // the answer, under the same two flushes (until then no reader takes the file for a run
  // that began).
  // files: the layer that tells the folder's volume; undoes: of an undo, the number of the
  // journal of the run it takes back.
  std::error_code Begin(const std::filesystem::path& work_dir, const Plan& plan, JournalKind kind,
                        bool held = false, FileLayer* files = nullptr, std::uint64_t undoes = 0);
  // The answer, flushed; of a held plan, an error means that nothing is on disk and the run
  // must not change anything.
  std::error_code Answer(bool ok);
  // What became of each entry (its state and the file under its new name), and the companion
  // files the run wrote, every entry told in full; flushed.
  std::error_code End(const std::vector<std::uint8_t>& states, const std::vector<Identity>& files,
                      const std::vector<JournalCompanion>& companions);
  // The end of a run of count entries, entry(i) telling what became of the i-th: only what did
  // not go as planned is recorded (an entry that arrived is told by its plan, and by the size
  // and time its look found where the plan had none). The end is flushed where it records
  // something the folder cannot tell again (an entry that did not arrive as planned, a
  // companion file); otherwise a lost end costs the next start only a repair that finds every
  // file under its new name and records the end itself.
  std::error_code End(std::size_t count, const std::function<EntryEnd(std::size_t)>& entry,
                      const std::vector<JournalCompanion>& companions);
  // Goes on with a journal that a run left without its end (a repair that brings it to its
  // end writes that): a record cut short at its end is cut away first.
  std::error_code Resume(const RunJournal& journal);
  bool open() const { return open_; }
  // The token of the run's hidden names and the moment it began, written with the plan.
  void SetRun(std::string token, std::int64_t started_ns) {
    token_ = std::move(token);
    started_ns_ = started_ns;
  }

 private:
  std::error_code Append(const std::string& text, bool flush = true);
  std::error_code WritePlan(const std::string& text);
  std::string ClosingLine() const;
  std::error_code Commit();
  void Abandon();
  std::filesystem::path file_;
  std::intptr_t handle_ = -1;
  bool open_ = false;
  bool held_ = false;       // the plan is written without its closing line, not yet flushed
  bool committed_ = false;  // the plan is on disk
  int version_ = 0;         // of the file's format
  std::uint64_t plan_length_ = 0;
  std::uint64_t plan_sum_ = 0;
  std::string plan_tail_;  // the plan's last bytes short of a word of the checksum
  std::string token_;
  std::int64_t started_ns_ = 0;
};

// Before a run changes anything: refuses it (false, with its problem in outcome) while the
// folder's last run waits for its repair, or when the journal cannot be written; otherwise
// begins the journal, where the plan may change anything (held: see JournalWriter::Begin).
bool StartJournal(const RenameJob& job, const Plan& plan, JournalKind kind, JournalWriter& journal,
                  Outcome& outcome, bool held = false, FileLayer* files = nullptr,
                  std::uint64_t undoes = 0);
// After the run, once everything it records is on disk: the end record, with the companion
// files that the run wrote.
void EndJournal(const std::vector<Entry>& entries, const std::vector<JournalCompanion>& companions,
                FileLayer& files, const Folder& work, JournalWriter& journal);

// What an undo does in its own run once the renames are done and before its journal's end:
// what the first run made beside its renamed files goes.
using BeforeEnd = std::function<void(const Folder& work, Outcome& outcome)>;

// How a run is carried out, beyond its job.
struct RunOptions {
  JournalKind kind = JournalKind::kRun;
  // false: the run writes no journal and looks for no repair due (the benchmark measures the
  // run without one); such a run cannot be undone or repaired.
  bool journal = true;
  // The file list's listing of the working folder, used up by the run where it still fits.
  FolderListing* listing = nullptr;
  // Whether the job holds its names while the run works (see JobNames).
  JobNames names = JobNames::kKept;
  // Of an undo: the number of the journal of the run it takes back, and what it does before
  // its journal's end.
  std::uint64_t undoes = 0;
  BeforeEnd before_end;
};

// The run with its journal of the given kind (of an undo: undoes, the number of the journal of
// the run it takes back, and before_end).
Outcome RunWithJournal(RenameJob& job, const std::function<bool()>& delete_old, FileLayer& files,
                       const RunProgressFn& progress, JournalKind kind, std::uint64_t undoes = 0,
                       const BeforeEnd& before_end = {});
// The run as the options say.
Outcome RunWithJournal(RenameJob& job, const std::function<bool()>& delete_old, FileLayer& files,
                       const RunProgressFn& progress, const RunOptions& options);

}  // namespace pelmo::detail
