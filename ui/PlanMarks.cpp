/*
 * Turns a dry run into a line of text for the rows that have something to report, and shows those
 * lines in a list as a warning colour, a tool tip and an accessible description. BackgroundPlan
 * computes the marks on a worker thread: start queues a whole plan, edit one changed name, and
 * Work takes them in order. Results return through the event queue to Deliver on the object's own
 * thread. The mutex guards the queue and the stop and working flags, while a generation number
 * separates current results from those of a dropped or replaced plan.
 */
#include "PlanMarks.h"

#include <QListWidget>
#include <QMetaObject>
#include <QPalette>
#include <QSignalBlocker>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "ShownNames.h"
#include "dry_run.h"
#include "file_layer.h"

namespace {

// The relative luminance of a colour, 0 for black to 1 for white.
double Luminance(const QColor& colour) {
  // Undoes the sRGB transfer curve, since luminance is a weighted sum of linear light.
  const auto linear = [](double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
         0.0722 * linear(colour.blueF());
}

// The WCAG contrast ratio, from 1 for equal luminance to 21 for black on white; the order of the
// arguments does not matter.
double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

constexpr double kReadable = 4.5;

}  // namespace

QColor WarningColor(const QPalette& palette) {
  const QColor base = palette.color(QPalette::Active, QPalette::Base);
  // Pure red, darkened on a light base and lightened on a dark one until it reads.
  const bool dark_base = Contrast(base, Qt::white) > Contrast(base, Qt::black);
  // On white, pure red reaches only about 1.05 / 0.26 = 4.0, so the loop darkens it; on black it
  // has about 0.26 / 0.05 = 5.25 and the first step is taken.
  for (int step = 0; step <= 127; ++step) {
    const int lightness = dark_base ? 128 + step : 128 - step;
    const QColor red = QColor::fromHsl(0, 255, lightness);
    if (Contrast(red, base) >= kReadable) return red;
  }
  return palette.color(QPalette::Active, QPalette::Text);
}

namespace {

// The lines of a row that would be renamed: its note, then its companion's problem.
std::string RenamedLines(const std::string& note, const std::string& companion) {
  if (note.empty()) return companion;
  if (companion.empty()) return note;
  return note + "\n" + companion;
}

}  // namespace

// A refused entry shows only its problem; the note and the companion's problem appear only for one
// that would be renamed.
std::string MarkLine(const pelmo::PlannedEntry& entry) {
  if (!WouldBeRenamed(entry)) return entry.problem;
  return RenamedLines(entry.note, pelmo::ProblemLine(entry.CompanionProblem()));
}

std::string MarkLine(const pelmo::Problem& refusal, const pelmo::Problem& companion,
                     const pelmo::Problem& note) {
  // Here kDone means that nothing refuses the row, so this follows the same rule as the overload
  // for a planned entry.
  if (refusal.status != pelmo::Status::kDone) return pelmo::ProblemLine(refusal);
  return RenamedLines(pelmo::ProblemLine(note), pelmo::ProblemLine(companion));
}

// Rows without a line are left out, so showing these marks does not clear an older mark on such a
// row.
ProblemMarks MarksOf(const std::vector<pelmo::PlannedEntry>& plan) {
  ProblemMarks marks;
  for (std::size_t row = 0; row < plan.size(); ++row) {
    const std::string line = MarkLine(plan[row]);
    if (!line.empty()) marks.rows.emplace_back(static_cast<int>(row), ShownName(line));
  }
  return marks;
}

void MarkProblems(QListWidget& list, const ProblemMarks& marks) {
  const QBrush warning(WarningColor(list.palette()));
  {
    // One repaint for all rows instead of one change signal per row.
    const QSignalBlocker quiet(list.model());
    for (const auto& [row, problem] : marks.rows) {
      QListWidgetItem* item = list.item(row);
      // Marks can name rows that the list does not have; those are skipped.
      if (item == nullptr) continue;
      if (problem.isEmpty()) {
        // Invalid values remove the item's own settings, so the row is drawn in the list's normal
        // colour again.
        item->setData(Qt::ForegroundRole, QVariant());
        item->setData(Qt::ToolTipRole, QVariant());
        item->setData(Qt::AccessibleDescriptionRole, QVariant());
      } else {
        item->setForeground(warning);
        item->setToolTip(problem);
        // A screen reader tells the reason with the row, as the colour shows it.
        item->setData(Qt::AccessibleDescriptionRole, problem);
      }
    }
  }
  // The view heard none of the blocked changes, so it has to be told to repaint.
  list.viewport()->update();
}

void MarkProblems(QListWidget& list, const std::vector<pelmo::PlannedEntry>& plan) {
  MarkProblems(list, MarksOf(plan));
}

// The brush stored in an item does not follow the palette. A non-empty tool tip is what identifies
// a marked row here.
void RecolourMarks(QListWidget& list) {
  const QBrush warning(WarningColor(list.palette()));
  {
    const QSignalBlocker quiet(list.model());
    for (int row = 0; row < list.count(); ++row) {
      QListWidgetItem* item = list.item(row);
      if (!item->toolTip().isEmpty()) item->setForeground(warning);
    }
  }
  list.viewport()->update();
}

// With five entries of which two are refused, the text counts 3 to rename and then 2 that cannot
// be; the second sentence is dropped when none is refused.
QString RunSummary(const std::vector<pelmo::PlannedEntry>& plan) {
  const auto renamed = std::count_if(plan.begin(), plan.end(), WouldBeRenamed);
  const auto refused = static_cast<long long>(plan.size()) - renamed;
  QString text = QString::number(renamed) + " 個のファイルの名前を変えます。";
  if (refused > 0) text += QString::number(refused) + " 個は変えられません。";
  return text;
}

// Gives an empty string when every entry would be renamed; notes and companion problems are not
// listed.
QString ProblemLines(const std::vector<pelmo::PlannedEntry>& plan) {
  if (plan.empty()) return "名前を変えるファイルがありません";
  QStringList lines;
  for (const pelmo::PlannedEntry& entry : plan) {
    if (!WouldBeRenamed(entry)) lines.append(ShownName(entry.problem));
  }
  return lines.join('\n');
}

namespace {

// The marks of the given rows of a dry run.
ProblemMarks MarksOf(const pelmo::detail::DryRun& dry_run, const std::vector<std::size_t>& rows) {
  // Rows whose line is empty stay in, because MarkProblems clears a row's mark on an empty text.
  ProblemMarks marks;
  marks.rows.reserve(rows.size());
  for (const std::size_t row : rows)
    marks.rows.emplace_back(static_cast<int>(row),
                            ShownName(MarkLine(dry_run.Refusal(row), dry_run.CompanionProblem(row),
                                               dry_run.Note(row))));
  return marks;
}

// The marked rows of a whole dry run.
ProblemMarks MarksOf(const pelmo::detail::DryRun& dry_run) {
  ProblemMarks marks;
  for (std::size_t row = 0; row < dry_run.size(); ++row) {
    const std::string line =
        MarkLine(dry_run.Refusal(row), dry_run.CompanionProblem(row), dry_run.Note(row));
    if (!line.empty()) marks.rows.emplace_back(static_cast<int>(row), ShownName(line));
  }
  return marks;
}

}  // namespace

BackgroundPlan::BackgroundPlan() = default;

// A request already being worked on is finished before the thread ends, so this can block for that
// long.
BackgroundPlan::~BackgroundPlan() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    requests_.clear();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// The job is copied, but files is kept by address and must outlive the worker's use of it; drop
// does not wait for that, waitIdle does.
void BackgroundPlan::start(const pelmo::RenameJob& job, pelmo::FileLayer& files, Ready ready) {
  ready_ = std::move(ready);
  started_ = true;
  outstanding_ = 1;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();  // a whole plan of the job as it is now stands for them
    Request request;
    request.job = job;
    request.files = &files;
    request.generation = ++generation_;
    requests_.push_back(std::move(request));
  }
  wake_.notify_all();
  // The request is queued before the thread exists, and Work checks the queue before sleeping, so
  // the first wake-up cannot be missed.
  if (!thread_.joinable()) thread_ = std::thread([this] { Work(); });
}

bool BackgroundPlan::edit(const pelmo::RenameJob& job, int index) {
  if (!started_ || index < 0 || static_cast<std::size_t>(index) >= job.new_names.size())
    return false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // A whole plan that has not begun yet takes the edit into its own copy of the job.
    if (!requests_.empty() && requests_.back().whole &&
        static_cast<std::size_t>(index) < requests_.back().job.new_names.size()) {
      requests_.back().job.new_names[static_cast<std::size_t>(index)] =
          job.new_names[static_cast<std::size_t>(index)];
      // The count of outstanding results stays as it is, since the one result of the whole plan
      // covers this edit too.
      return true;
    }
    Request request;
    request.whole = false;
    request.job.new_names = {job.new_names[static_cast<std::size_t>(index)]};
    request.index = static_cast<std::size_t>(index);
    // Ties the edit to the plan it follows, so Work never applies it to a kept plan of another
    // generation.
    request.generation = generation_;
    requests_.push_back(std::move(request));
  }
  ++outstanding_;
  wake_.notify_all();
  return true;
}

// Does not interrupt the worker; a result still under way carries the old generation and Deliver
// discards it.
void BackgroundPlan::drop() {
  ++generation_;
  started_ = false;
  outstanding_ = 0;
  ready_ = nullptr;
  const std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

void BackgroundPlan::waitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return !working_ && requests_.empty(); });
}

void BackgroundPlan::Work() {
  for (;;) {
    Request request;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !requests_.empty(); });
      if (stop_) return;
      request = std::move(requests_.front());
      requests_.pop_front();
      // Set under the same lock as the removal, so waitIdle cannot see an empty queue while this
      // request is still unprocessed.
      working_ = true;
    }
    ProblemMarks marks;
    try {
      if (request.whole) {
        kept_.reset();  // its memory is free for the new plan
        auto dry_run = std::make_unique<pelmo::detail::DryRun>();
        dry_run->Start(request.job, *request.files, true, &folder_names_);
        marks = MarksOf(*dry_run);
        kept_ = std::move(dry_run);
        kept_generation_ = request.generation;
      } else if (kept_ != nullptr && kept_generation_ == request.generation) {
        marks = MarksOf(*kept_, kept_->Edit(request.index, request.job.new_names.front()));
      }
    } catch (const std::exception&) {
      marks.rows.clear();  // no marks rather than wrong ones (out of memory)
      kept_.reset();
    }
    const std::uint64_t generation = request.generation;
    // Posted even when the marks are empty, so that each request taken is counted off, and before
    // working_ is cleared, so that the result is already in the event queue when waitIdle returns.
    QMetaObject::invokeMethod(
        this, [this, generation, marks = std::move(marks)] { Deliver(generation, marks); },
        Qt::QueuedConnection);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      working_ = false;
    }
    idle_.notify_all();
  }
}

void BackgroundPlan::Deliver(std::uint64_t generation, const ProblemMarks& marks) {
  if (generation != generation_ || outstanding_ == 0) return;  // dropped, or a later plan
  --outstanding_;
  if (ready_) ready_(marks);
}
