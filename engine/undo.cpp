// Undo of the last run of a folder, from its journal. After OK every renamed file gets its old
// name back by a reverse job through the same safe run (shifts, swaps and cycles work, nothing
// is replaced); after Cancel the renamed copies go. Either way a file is touched only while it
// is exactly what the run left (identity, size and modification time as recorded); one that
// changed since stays as it is and is reported. The companion files the run wrote go where
// unchanged. The journal then records the undo, so a second undo does nothing.
#include <utility>

#include "engine.h"
#include "file_layer.h"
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

UndoPlan MakeUndoPlan(const std::filesystem::path& work_dir) {
  UndoPlan plan;
  FileLayer& files = SystemFiles();
  if (!detail::NewestJournal(work_dir, plan.journal, plan.problems) ||
      !detail::CanBeUndone(plan.journal)) {
    plan.problems.push_back({Status::kNothingToUndo, {}, {}, {}});
    return plan;
  }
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
      if (error || !detail::Matches(now, entry.new_file)) {
        undo.step = Step::kRefuse;
        undo.problem = {Status::kUndoChangedSince, {}, entry.new_name, entry.old_name};
      }
    } else if (state == State::kArrivedBesideOld) {
      undo.step = Step::kRemoveCopy;
      FileInfo old;
      if (error || !entry.new_file.full || !detail::Matches(now, entry.new_file)) {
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

}  // namespace

std::vector<PlannedEntry> PlanUndo(const std::filesystem::path& work_dir) {
  std::vector<PlannedEntry> planned;
  const UndoPlan plan = MakeUndoPlan(work_dir);
  if (!plan.found) return planned;
  const RenameJob job = ReverseJob(work_dir, plan);
  std::vector<PlannedEntry> reverse;
  if (!job.cur_names.empty()) reverse = PlanRenaming(job, true);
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

Outcome UndoLastRun(const std::filesystem::path& work_dir) {
  Outcome outcome;
  UndoPlan plan = MakeUndoPlan(work_dir);
  for (Problem& problem : plan.problems) detail::Record(outcome, std::move(problem));
  if (!plan.found) return outcome;
  FileLayer& files = SystemFiles();
  for (const UndoEntry& undo : plan.entries) {
    if (undo.step == Step::kRefuse) {
      detail::Record(outcome, undo.problem);
    } else if (undo.step == Step::kRemoveCopy) {
      if (const std::error_code error = files.Delete(plan.work, undo.entry->new_name))
        detail::Record(outcome, {Status::kUndoNotRemoved, error, undo.entry->new_name, {}});
    }
  }
  for (const detail::JournalCompanion& companion : plan.journal.companions) {
    FileInfo now;
    if (files.Get(plan.work, companion.name, now) || !detail::Matches(now, companion.file)) {
      detail::Record(outcome, {Status::kUndoChangedSince, {}, companion.name, {}});
    } else if (const std::error_code error = files.Delete(plan.work, companion.name)) {
      detail::Record(outcome, {Status::kUndoNotRemoved, error, companion.name, {}});
    }
  }
  RenameJob job = ReverseJob(work_dir, plan);
  const bool any_back = !job.cur_names.empty();
  // The original run counts as taken back before the reverse run starts: its own journal, of
  // the kind that cannot be undone, then stands newest.
  if (const std::error_code error = detail::MarkJournal(plan.journal.file, true))
    detail::Record(outcome, {Status::kJournalNotWritten, error, {}, {}});
  if (any_back) {
    Outcome back = detail::RunWithJournal(
        job, [] { return true; }, files, {}, detail::JournalKind::kUndo);
    if (back.failed) outcome.failed = true;
    for (std::string& line : back.problems) outcome.problems.push_back(std::move(line));
    for (Problem& problem : back.details) outcome.details.push_back(std::move(problem));
  }
  return outcome;
}

}  // namespace pelmo
