// Undo of the last run of a folder, from its journal. After OK every renamed file gets its old
// name back by a reverse job through the same safe run (shifts, swaps and cycles work, nothing
// is replaced); after Cancel the renamed copies go. Either way a file is touched only while it
// is exactly what the run left (identity, size and modification time as recorded); one that
// changed since stays as it is and is reported. The companion files the run wrote go where
// unchanged. The undo is a run of its own, with a journal of its own on disk before its first
// change: killed, it is repaired like any run, and the first run counts as taken back only once
// the undo has ended (until then, or when the repair takes the undo back, it can be undone
// again). A second undo does nothing.
#include <algorithm>
#include <cstddef>
#include <system_error>
#include <utility>

#include "engine.h"
#include "file_layer.h"
#include "folder_lock.h"
#include "journal.h"
#include "renaming_plan.h"
#include "text.h"

namespace pelmo {

namespace {

using detail::JournalAnswer;
using detail::JournalEntry;
using detail::RunJournal;
using detail::State;

// What undo does with one entry of the run.
enum class Step : std::uint8_t { kSkip, kRenameBack, kRemoveCopy, kRefuse };

struct UndoEntry {
  const JournalEntry* entry = nullptr;
  Step step = Step::kSkip;
  Problem problem;
};

struct UndoPlan {
  RunJournal journal;
  bool found = false;
  std::vector<Problem> problems;  // why nothing can be taken back
  std::vector<UndoEntry> entries;
  Folder work;
};

UndoPlan MakeUndoPlan(const std::filesystem::path& work_dir, FileLayer& files) {
  UndoPlan plan;
  RunJournal newest;
  if (!detail::NewestJournal(work_dir, files, newest, plan.problems) ||
      !detail::UndoTarget(work_dir, files, std::move(newest), plan.journal, plan.problems)) {
    plan.problems.push_back({Status::kNothingToUndo, {}, {}, {}});
    return plan;
  }
  const bool loose = plan.journal.renumbered;
  const detail::RunSpan moves = detail::MovesOf(plan.journal);
  if (const std::error_code error = files.OpenFolder(work_dir, plan.work)) {
    plan.problems.push_back({Status::kWorkFolderUnusable, error, {}, {}});
    return plan;
  }
  plan.found = true;
  for (const JournalEntry& entry : plan.journal.entries) {
    UndoEntry undo{&entry, Step::kSkip, {}};
    const auto state = static_cast<State>(entry.end_state);
    FileInfo now;
    const std::error_code error = files.Get(plan.work, entry.new_name, now);
    if (entry.new_name == entry.old_name) {
      // Its name never changed: nothing to take back.
    } else if (state == State::kArrived) {
      undo.step = Step::kRenameBack;
      if (error || !detail::Matches(now, entry.new_file, loose, moves)) {
        undo.step = Step::kRefuse;
        undo.problem = {Status::kUndoChangedSince, {}, entry.new_name, entry.old_name};
      }
    } else if (state == State::kArrivedBesideOld) {
      undo.step = Step::kRemoveCopy;
      FileInfo old;
      if (error || !entry.new_file.full || !detail::Matches(now, entry.new_file, loose, moves)) {
        undo.step = Step::kRefuse;
        undo.problem = {Status::kUndoChangedSince, {}, entry.new_name, entry.old_name};
      } else if (files.Get(plan.work, entry.old_name, old) || old.kind != FileKind::kFile) {
        undo.step = Step::kRefuse;
        undo.problem = {Status::kUndoOldFileGone, {}, entry.new_name, entry.old_name};
      }
    }
    plan.entries.push_back(std::move(undo));
  }
  return plan;
}

// The reverse job: every file that gets its old name back, from the name it has now.
RenameJob ReverseJob(const std::filesystem::path& work_dir, const UndoPlan& plan) {
  RenameJob job;
  job.work_dir = work_dir;
  for (const UndoEntry& undo : plan.entries) {
    if (undo.step != Step::kRenameBack) continue;
    job.cur_names.push_back(undo.entry->new_name);
    job.new_names.push_back(undo.entry->old_name);
  }
  return job;
}

// What the run made beside its files (copies, companion files) as the undo removes it: whether
// the removal has run, and the names it freed.
struct Removal {
  bool done = false;
  std::vector<std::string> freed;
};

// Adds the failure, the problem lines and the details of more to into.
void AddOutcome(Outcome& into, Outcome&& more) {
  if (more.failed) into.failed = true;
  for (std::string& line : more.problems) into.problems.push_back(std::move(line));
  for (Problem& problem : more.details) into.details.push_back(std::move(problem));
}

// Records what cannot be renamed back; the copies and companion files are looked at when they
// go.
void RecordRefusedRenames(const UndoPlan& plan, Outcome& outcome) {
  for (const UndoEntry& undo : plan.entries)
    if (undo.step == Step::kRefuse && static_cast<State>(undo.entry->end_state) == State::kArrived)
      detail::Record(outcome, undo.problem);
}

// Takes out of back the files that could not go back because a name that the removal freed held
// their old names, and returns them as a job of their own, in back's order.
RenameJob TakeOutFreed(const std::filesystem::path& work_dir, Outcome& back,
                       const std::vector<std::string>& freed) {
  RenameJob rest;
  rest.work_dir = work_dir;
  for (std::size_t i = back.details.size(); i-- > 0;) {
    const Problem& problem = back.details[i];
    if (problem.status != Status::kDestinationTaken ||
        std::find(freed.begin(), freed.end(), problem.other) == freed.end())
      continue;
    rest.cur_names.insert(rest.cur_names.begin(), problem.name);
    rest.new_names.insert(rest.new_names.begin(), problem.other);
    back.details.erase(back.details.begin() + static_cast<std::ptrdiff_t>(i));
    back.problems.erase(back.problems.begin() + static_cast<std::ptrdiff_t>(i));
    back.failed = !back.details.empty();
  }
  return rest;
}

// Renames the files back by job under an undo journal (remove, which fills removal, runs before
// its end), then those whose old names the removal freed in a run of their own; false where the
// reverse run would not start, so that the undo changed nothing.
bool RenameBack(const std::filesystem::path& work_dir, RenameJob& job, FileLayer& files,
                std::uint64_t first, const detail::BeforeEnd& remove, const Removal& removal,
                Outcome& outcome) {
  Outcome back = detail::RunWithJournal(
      job, [] { return true; }, files, {}, detail::JournalKind::kUndo, first, remove);
  // A reverse run that would not start changed nothing: nor does the undo.
  const bool refused =
      !removal.done &&
      std::any_of(back.details.begin(), back.details.end(), [](const Problem& problem) {
        return problem.status == Status::kRepairDue || problem.status == Status::kJournalNotWritten;
      });
  if (refused) {
    AddOutcome(outcome, std::move(back));
    return false;
  }
  // A file whose old name a companion file (or a copy) of the run held can go back only now
  // that it has gone: in a run of its own.
  RenameJob rest = TakeOutFreed(work_dir, back, removal.freed);
  AddOutcome(outcome, std::move(back));
  if (!rest.cur_names.empty()) {
    AddOutcome(outcome,
               detail::RunWithJournal(
                   rest, [] { return true; }, files, {}, detail::JournalKind::kUndo, first));
  }
  return true;
}

// Runs remove under an undo journal of its own, for an undo that renamed nothing back; false,
// with the problem recorded, where that journal cannot be written or the folder not opened.
bool RemoveUnderOwnJournal(const std::filesystem::path& work_dir, FileLayer& files,
                           std::uint64_t first, const detail::BeforeEnd& remove, Outcome& outcome) {
  detail::JournalWriter journal;
  const detail::Plan nothing;
  std::error_code error =
      journal.Begin(work_dir, nothing, detail::JournalKind::kUndo, false, &files, first);
  if (!error) error = journal.Answer(true);
  if (error) {
    detail::Record(outcome, {Status::kJournalNotWritten, error, {}, {}});
    return false;
  }
  Folder work;
  if (const std::error_code error = files.OpenFolder(work_dir, work)) {
    detail::Record(outcome, {Status::kWorkFolderUnusable, error, {}, {}});
    return false;
  }
  remove(work, outcome);
  journal.End({}, {}, {});
  return true;
}

}  // namespace

std::vector<PlannedEntry> PlanUndo(const std::filesystem::path& work_dir, FileLayer& files) {
  std::vector<PlannedEntry> planned;
  const UndoPlan plan = MakeUndoPlan(work_dir, files);
  if (!plan.found) return planned;
  const RenameJob job = ReverseJob(work_dir, plan);
  std::vector<PlannedEntry> reverse;
  if (!job.cur_names.empty()) reverse = PlanRenaming(job, true, files);
  std::size_t next = 0;
  for (const UndoEntry& undo : plan.entries) {
    const JournalEntry& entry = *undo.entry;
    switch (undo.step) {
      case Step::kSkip:
        break;
      case Step::kRenameBack:
        if (next < reverse.size()) planned.push_back(reverse[next++]);
        break;
      case Step::kRemoveCopy: {
        PlannedEntry& removed = planned.emplace_back();
        removed.old_name = entry.old_name;
        removed.new_name = entry.new_name;
        break;
      }
      case Step::kRefuse: {
        PlannedEntry& refused = planned.emplace_back();
        refused.old_name = entry.new_name;
        refused.new_name = entry.old_name;
        refused.problem = ProblemLine(undo.problem);
        refused.status = undo.problem.status;
        refused.cause = undo.problem.cause;
        break;
      }
    }
  }
  return planned;
}

std::vector<PlannedEntry> PlanUndo(const std::filesystem::path& work_dir) {
  return PlanUndo(work_dir, SystemFiles());
}

std::vector<std::string> detail::RemoveWhatTheRunMade(FileLayer& files, const Folder& work,
                                                      const RunJournal& run, bool again,
                                                      Outcome& outcome) {
  std::vector<std::string> removed;
  const auto gone = [again](const std::error_code& error) {
    return again && error == std::errc::no_such_file_or_directory;
  };
  for (const JournalEntry& entry : run.entries) {
    if (static_cast<State>(entry.end_state) != State::kArrivedBesideOld ||
        entry.new_name == entry.old_name)
      continue;
    FileInfo now;
    FileInfo old;
    const std::error_code error = files.Get(work, entry.new_name, now);
    if (gone(error)) continue;
    if (error || !entry.new_file.full ||
        !detail::Matches(now, entry.new_file, run.renumbered, detail::MovesOf(run))) {
      detail::Record(outcome, {Status::kUndoChangedSince, {}, entry.new_name, entry.old_name});
    } else if (files.Get(work, entry.old_name, old) || old.kind != FileKind::kFile) {
      detail::Record(outcome, {Status::kUndoOldFileGone, {}, entry.new_name, entry.old_name});
    } else if (const std::error_code error = files.Delete(work, entry.new_name)) {
      detail::Record(outcome, {Status::kUndoNotRemoved, error, entry.new_name, {}});
    } else {
      removed.push_back(entry.new_name);
    }
  }
  for (const detail::JournalCompanion& companion : run.companions) {
    FileInfo now;
    const std::error_code error = files.Get(work, companion.name, now);
    if (gone(error)) continue;
    if (error || !detail::Matches(now, companion.file, run.renumbered, detail::MovesOf(run))) {
      detail::Record(outcome, {Status::kUndoChangedSince, {}, companion.name, {}});
    } else if (const std::error_code error = files.Delete(work, companion.name)) {
      detail::Record(outcome, {Status::kUndoNotRemoved, error, companion.name, {}});
    } else {
      removed.push_back(companion.name);
    }
  }
  return removed;
}

Outcome UndoLastRun(const std::filesystem::path& work_dir, FileLayer& files) {
  Outcome outcome;
  detail::FolderLock lock;  // before the journal is read
  if (!lock.Take(work_dir)) {
    detail::Record(outcome, detail::FolderBusyProblem());
    return outcome;
  }
  UndoPlan plan = MakeUndoPlan(work_dir, files);
  for (Problem& problem : plan.problems) detail::Record(outcome, std::move(problem));
  if (!plan.found) return outcome;
  // The run's end may not be on disk yet (a run whose every file arrived as planned does not
  // wait for it); it is before the undo's own journal is, so that an undo a power cut
  // interrupts leaves the run behind it one that can be undone.
  if (const std::error_code error = detail::FlushJournal(plan.journal.file)) {
    detail::Record(outcome, {Status::kJournalNotWritten, error, {}, {}});
    return outcome;
  }
  RecordRefusedRenames(plan, outcome);
  const std::uint64_t first = plan.journal.number;
  Removal removal;
  const detail::BeforeEnd remove = [&](const Folder& work, Outcome& into) {
    removal.freed = detail::RemoveWhatTheRunMade(files, work, plan.journal, false, into);
    removal.done = true;
  };
  RenameJob job = ReverseJob(work_dir, plan);
  if (!job.cur_names.empty() && !RenameBack(work_dir, job, files, first, remove, removal, outcome))
    return outcome;
  // Nothing was renamed back (a run answered with Cancel, or every file refused): what the run
  // made beside its files goes under the undo's own journal all the same.
  if (!removal.done && !RemoveUnderOwnJournal(work_dir, files, first, remove, outcome))
    return outcome;
  // The undo has ended, so its journal, newest and of the kind that cannot be undone, tells
  // that the run is taken back; the run's own journal says so too (a failure to say it there
  // changes nothing).
  detail::MarkJournal(plan.journal.file, true);
  return outcome;
}

Outcome UndoLastRun(const std::filesystem::path& work_dir) {
  return UndoLastRun(work_dir, SystemFiles());
}

}  // namespace pelmo
