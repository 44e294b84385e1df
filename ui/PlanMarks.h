// What the main window shows of the renaming run's dry run before "go": the new names that the
// run would refuse or leave waiting in the temporary folder, whose companion file it could not
// make, or that it would rename although a later entry has the same new name, marked in List2
// by a warning colour and the run's own problem line as tool tip, and the counts that go under
// the question.
#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine.h"

class QListWidget;
class QPalette;
namespace pelmo {
class FileLayer;
namespace detail {
class DryRun;
class FolderNames;
}  // namespace detail
}  // namespace pelmo

// Whether the run would give the entry its new name.
inline bool WouldBeRenamed(const pelmo::PlannedEntry& entry) {
  return entry.status == pelmo::Status::kDone;
}

// A red that reads on the palette's base colour, light or dark (a contrast of at least 4.5 to
// 1); the palette's text colour where no red does.
QColor WarningColor(const QPalette& palette);

// The problem lines that mark an entry's row (UTF-8): why the run would not rename it; or else
// its note (a later entry has the same new name) and why the run would not make its companion
// file, one line each; empty for a row without a mark.
std::string MarkLine(const pelmo::PlannedEntry& entry);
std::string MarkLine(const pelmo::Problem& refusal, const pelmo::Problem& companion,
                     const pelmo::Problem& note);

// Rows of a list with the problem line of each, its names shown as the windows show names
// (ShownNames.h); an empty line takes a row's mark away. Made on any thread; the texts become
// the list's own on the window's thread, where the list frees them.
struct ProblemMarks {
  std::vector<std::pair<int, QString>> rows;
};
// The marked rows of a plan.
ProblemMarks MarksOf(const std::vector<pelmo::PlannedEntry>& plan);

// Marks each row of marks: the warning colour of the list's palette, and the problem line as the
// row's tool tip and accessible description; or none of them, for an empty line. Rows not in marks
// keep what they have (a freshly filled list: nothing).
void MarkProblems(QListWidget& list, const ProblemMarks& marks);
// MarkProblems for row i and entry i of plan.
void MarkProblems(QListWidget& list, const std::vector<pelmo::PlannedEntry>& plan);

// Gives the marked rows of list the warning colour of the list's palette as it is now.
void RecolourMarks(QListWidget& list);

// The informative text under the run's question: how many files the run will rename and, when
// some cannot be, how many ("5 個のファイルの名前を変えます。2 個は変えられません。").
QString RunSummary(const std::vector<pelmo::PlannedEntry>& plan);

// The problem lines of the entries that would not be renamed, one per line; for an empty plan
// the line that the run itself gives for it.
QString ProblemLines(const std::vector<pelmo::PlannedEntry>& plan);

// The dry run of a job (answer OK) worked out on a thread of its own, so that a long list is
// shown at once and marked as soon as the plan is ready; then kept there, so that an edit of one
// new name checks again only what that name touches (dry_run.h) and marks only the rows whose
// marks change. The plan reads the folder through the given layer and changes nothing; the job
// is copied when it is asked for. The folder's names that one plan read serve the next plan of
// the same folder while they are still its names.
class BackgroundPlan : public QObject {
 public:
  using Ready = std::function<void(const ProblemMarks&)>;

  BackgroundPlan();
  // Waits for a plan that is being worked out; its result is dropped.
  ~BackgroundPlan() override;
  BackgroundPlan(const BackgroundPlan&) = delete;
  BackgroundPlan& operator=(const BackgroundPlan&) = delete;

  // Plans a copy of job through files, which must stay usable until the plan is dropped;
  // ready gets the marks of the plan (and then of each edit) on this object's thread unless
  // start or drop comes first.
  void start(const pelmo::RenameJob& job, pelmo::FileLayer& files, Ready ready);
  // Entry index of job.new_names has just been edited: ready gets the marks of the rows that
  // the edit changes (the edited row always). False, doing nothing, where there is no plan to
  // edit: none was started since the last drop.
  bool edit(const pelmo::RenameJob& job, int index);
  // Drops the plan asked for last and its edits: its ready is never called again.
  void drop();
  // Returns once no plan is being worked out, so that its layer is free for the caller.
  void waitIdle();
  // Whether a plan or an edit has been asked for and not yet handed to its ready or dropped.
  bool pending() const { return outstanding_ > 0; }

 private:
  struct Request {
    bool whole = true;     // a whole plan of job; else an edit of entry index
    pelmo::RenameJob job;  // whole: the job; edit: its new name alone, in job.new_names
    std::size_t index = 0;
    pelmo::FileLayer* files = nullptr;
    std::uint64_t generation = 0;
  };
  void Work();
  void Deliver(std::uint64_t generation, const ProblemMarks& marks);

  // Shared with the plan's thread.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Request> requests_;  // waiting for the plan's thread, in order
  bool working_ = false;
  bool stop_ = false;
  // The plan's thread only.
  std::unique_ptr<pelmo::detail::DryRun> kept_;
  std::uint64_t kept_generation_ = 0;
  std::shared_ptr<const pelmo::detail::FolderNames> folder_names_;
  // This object's thread only.
  std::uint64_t generation_ = 0;  // of the plan asked for last
  bool started_ = false;          // a plan of this generation was asked for
  int outstanding_ = 0;           // its requests not yet delivered
  Ready ready_;
  std::thread thread_;  // started by the first plan
};
