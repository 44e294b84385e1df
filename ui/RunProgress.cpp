/*
 * Words byte counts as sizes and shows a progress dialog from the same thread that does the work.
 * The run calls report after its steps; RunProgressShow makes the dialog only when its conditions
 * are met, then updates it and handles events itself, since no event loop runs between the steps.
 * Around a question, pause must come before and resume after, which starts the waiting rule again.
 */
#include "RunProgress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

// How often a shown dialog gets its events handled (painting, the window system's requests).
constexpr int kEventsEveryMs = 40;

}  // namespace

QString SizeText(std::uint64_t bytes) {
  constexpr double kKilo = 1024.0;
  const char* unit = "KB";
  double value = static_cast<double>(bytes) / kKilo;
  if (bytes >= 1024ull * 1024 * 1024) {
    unit = "GB";
    // value is in KB here, so GB are two steps away: 1,610,612,736 bytes are 1,572,864 KB and
    // become 1.5.
    value /= kKilo * kKilo;
  } else if (bytes >= 1024ull * 1024) {
    unit = "MB";
    value /= kKilo;
  } else {
    // Below a megabyte whole kilobytes, a few bytes counting as one.
    return QString::number(static_cast<qulonglong>(std::ceil(value))) + " KB";
  }
  const QString number =
      value < 10 ? QString::number(value, 'f', 1) : QString::number(std::llround(value));
  return number + " " + unit;
}

RunProgressDialog::RunProgressDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("RunProgress");
  setWindowTitle("Pelmo");
  setWindowModality(Qt::ApplicationModal);
  // A title bar without a close button: the run cannot be stopped.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setCursor(Qt::WaitCursor);

  text_ = "ファイルを作成しています";
  label_ = new QLabel(text_, this);
  label_->setObjectName("label");
  bar_ = new QProgressBar(this);
  bar_->setObjectName("bar");
  // Thousandths move the bar more finely than the percentage written on it.
  bar_->setRange(0, 1000);
  bar_->setValue(0);
  bar_->setTextVisible(true);
  bar_->setFormat("%p%");
  bar_->setMinimumWidth(260);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label_);
  layout->addWidget(bar_);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void RunProgressDialog::setProgress(std::size_t done, std::size_t total) {
  // No steps at all count as finished, which also avoids a division by zero; done is capped at
  // total. 3 of 8 gives 375.
  const std::size_t permille =
      total == 0 ? 1000 : std::min<std::size_t>(done, total) * 1000 / total;
  bar_->setValue(static_cast<int>(permille));
}

void RunProgressDialog::setBytes(std::uint64_t done, std::uint64_t total) {
  const std::uint64_t shown = std::min(done, total);
  bar_->setValue(total == 0 ? 1000 : static_cast<int>(shown * 1000 / total));
  // Built from text_ and not from the label, so that the byte counts of earlier calls do not pile
  // up.
  label_->setText(text_ + "（" + SizeText(shown) + " / " + SizeText(total) + "）");
}

void RunProgressDialog::setText(const QString& text) {
  text_ = text;
  label_->setText(text);
}

// Together with the empty reject(), which takes Esc, this keeps the user from closing the dialog;
// its owner uses hide(), which sends no close event.
void RunProgressDialog::closeEvent(QCloseEvent* event) { event->ignore(); }

RunProgressShow::RunProgressShow(QWidget* window) : window_(window) { working_.start(); }

RunProgressShow::RunProgressShow(QWidget* window, const QString& text)
    : window_(window), copied_(true), text_(text), every_step_counts_(true) {
  working_.start();
}

RunProgressShow::~RunProgressShow() {
  if (dialog_) dialog_->hide();
}

void RunProgressShow::report(const pelmo::RunProgress& progress) {
  if (progress.copying_data) copied_ = true;
  // A dialog hidden by pause goes through the same conditions again, but is reused and not made
  // anew.
  if (dialog_ == nullptr || dialog_->isHidden()) {
    if (!copied_ || working_.elapsed() < kDelayMs) return;
    if (dialog_ == nullptr) {
      dialog_ = std::make_unique<RunProgressDialog>(window_);
      if (!text_.isEmpty()) dialog_->setText(text_);
    }
    // Filled in before it appears, so that the first painting already has the current numbers.
    show(progress);
    dialog_->show();
    since_events_.start();
    QApplication::processEvents();
    return;
  }
  show(progress);
  // At most one round of events per interval, so that many quick steps are not slowed by painting.
  if (since_events_.elapsed() >= kEventsEveryMs) {
    since_events_.start();
    QApplication::processEvents();
  }
}

void RunProgressShow::pause() {
  if (dialog_) dialog_->hide();
}

void RunProgressShow::resume() {
  // An ordinary run must report copied data again; work whose steps all count only has to wait out
  // the delay.
  copied_ = every_step_counts_;
  working_.start();
}

void RunProgressShow::expectCopies(std::uint64_t bytes) { expected_bytes_ = bytes; }

void RunProgressShow::show(const pelmo::RunProgress& progress) {
  if (expected_bytes_ > 0) {
    dialog_->setBytes(progress.bytes_copied, expected_bytes_);
  } else {
    dialog_->setProgress(progress.done, progress.total);
  }
}
