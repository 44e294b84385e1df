// What the main window shows of the renaming run's dry run before "go": the new names that the
// run would refuse or leave waiting in the temporary folder, marked in List2 by a warning
// colour and the run's own problem line as tool tip, and the counts that go under the question.
#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine.h"

class QListWidget;
class QPalette;
namespace pelmo {
class FileLayer;
}

// Whether the run would give the entry its new name.
inline bool WouldBeRenamed(const pelmo::PlannedEntry& entry) {
  return entry.status == pelmo::Status::kDone;
}

// A red that reads on the palette's base colour, light or dark (a contrast of at least 4.5 to
// 1); the palette's text colour where no red does.
QColor WarningColor(const QPalette& palette);

// The rows of a plan that would not be renamed, each with its problem line (UTF-8), and the
// rows that would be renamed but carry a note (another entry has the same new name). Made on
// any thread; the texts become the list's own on the window's thread, where the list frees them.
struct ProblemMarks {
  std::vector<std::pair<int, std::string>> rows;
};
ProblemMarks MarksOf(const std::vector<pelmo::PlannedEntry>& plan);

// Marks each row of a freshly filled list that marks names: the warning colour of the list's
// palette, and the problem line as the row's tool tip and accessible description. Other rows
// are left without any.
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

// The dry run of a job (PlanRenaming, answer OK) worked out on a thread of its own, so that a
// long list is shown at once and marked as soon as the plan is ready. The plan reads the folder
// through the given layer and changes nothing; the job is copied when it is asked for.
class BackgroundPlan : public QObject {
 public:
  using Ready = std::function<void(const ProblemMarks&)>;

  BackgroundPlan() = default;
  // Waits for a plan that is being worked out; its result is dropped.
  ~BackgroundPlan() override;
  BackgroundPlan(const BackgroundPlan&) = delete;
  BackgroundPlan& operator=(const BackgroundPlan&) = delete;

  // Plans a copy of job through files, which must stay usable until the plan is done or
  // dropped; ready gets the marks of the plan on this object's thread unless start or drop
  // comes first.
  void start(const pelmo::RenameJob& job, pelmo::FileLayer& files, Ready ready);
  // Drops the plan asked for last: its ready is never called.
  void drop();
  // Returns once no plan is being worked out, so that its layer is free for the caller.
  void waitIdle();
  // Whether a plan has been asked for and not yet handed to its ready or dropped.
  bool pending() const { return pending_; }

 private:
  struct Request {
    pelmo::RenameJob job;
    pelmo::FileLayer* files = nullptr;
    std::uint64_t generation = 0;
  };
  void Work();
  void Deliver(std::uint64_t generation, const ProblemMarks& marks);

  // Shared with the plan's thread.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::optional<Request> request_;  // waiting for the plan's thread
  bool working_ = false;
  bool stop_ = false;
  // This object's thread only.
  std::uint64_t generation_ = 0;  // of the plan asked for last
  bool pending_ = false;
  Ready ready_;
  std::thread thread_;  // started by the first plan
};
