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

#include "file_layer.h"

namespace {

// The relative luminance of a colour, 0 for black to 1 for white.
double Luminance(const QColor& colour) {
  const auto linear = [](double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
         0.0722 * linear(colour.blueF());
}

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
  for (int step = 0; step <= 127; ++step) {
    const int lightness = dark_base ? 128 + step : 128 - step;
    const QColor red = QColor::fromHsl(0, 255, lightness);
    if (Contrast(red, base) >= kReadable) return red;
  }
  return palette.color(QPalette::Active, QPalette::Text);
}

ProblemMarks MarksOf(const std::vector<pelmo::PlannedEntry>& plan) {
  ProblemMarks marks;
  for (std::size_t row = 0; row < plan.size(); ++row) {
    // A row that would be renamed is marked too where its note asks for a look (a clash).
    const bool renamed = WouldBeRenamed(plan[row]);
    if (renamed && plan[row].note.empty()) continue;
    marks.rows.emplace_back(static_cast<int>(row), renamed ? plan[row].note : plan[row].problem);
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
      if (item == nullptr) continue;
      item->setForeground(warning);
      const QString line = QString::fromStdString(problem);
      item->setToolTip(line);
      // A screen reader tells the reason with the row, as the colour shows it.
      item->setData(Qt::AccessibleDescriptionRole, line);
    }
  }
  list.viewport()->update();
}

void MarkProblems(QListWidget& list, const std::vector<pelmo::PlannedEntry>& plan) {
  MarkProblems(list, MarksOf(plan));
}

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

QString RunSummary(const std::vector<pelmo::PlannedEntry>& plan) {
  const auto renamed = std::count_if(plan.begin(), plan.end(), WouldBeRenamed);
  const auto refused = static_cast<long long>(plan.size()) - renamed;
  QString text = QString::number(renamed) + " 個のファイルの名前を変えます。";
  if (refused > 0) text += QString::number(refused) + " 個は変えられません。";
  return text;
}

QString ProblemLines(const std::vector<pelmo::PlannedEntry>& plan) {
  if (plan.empty()) return "名前を変えるファイルがありません";
  QStringList lines;
  for (const pelmo::PlannedEntry& entry : plan) {
    if (!WouldBeRenamed(entry)) lines.append(QString::fromStdString(entry.problem));
  }
  return lines.join('\n');
}

BackgroundPlan::~BackgroundPlan() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    request_.reset();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BackgroundPlan::start(const pelmo::RenameJob& job, pelmo::FileLayer& files, Ready ready) {
  ready_ = std::move(ready);
  pending_ = true;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    request_ = Request{job, &files, ++generation_};
  }
  wake_.notify_all();
  if (!thread_.joinable()) thread_ = std::thread([this] { Work(); });
}

void BackgroundPlan::drop() {
  ++generation_;
  pending_ = false;
  ready_ = nullptr;
  const std::lock_guard<std::mutex> lock(mutex_);
  request_.reset();
}

void BackgroundPlan::waitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return !working_ && !request_.has_value(); });
}

void BackgroundPlan::Work() {
  for (;;) {
    Request request;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || request_.has_value(); });
      if (stop_) return;
      request = std::move(*request_);
      request_.reset();
      working_ = true;
    }
    ProblemMarks marks;
    try {
      marks = MarksOf(pelmo::PlanRenaming(request.job, true, *request.files));
    } catch (const std::exception&) {
      marks.rows.clear();  // no marks rather than wrong ones (out of memory)
    }
    const std::uint64_t generation = request.generation;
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
  if (generation != generation_ || !pending_) return;  // a later plan was asked for, or none
  pending_ = false;
  const Ready ready = std::move(ready_);
  ready_ = nullptr;
  if (ready) ready(marks);
}
