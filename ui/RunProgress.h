// The progress of a long renaming run: a small dialog, modal for the whole application and
// without a cancel button, since the run cannot stop half-way; and the rule that decides when
// a run shows it.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <cstdint>
#include <memory>

#include "engine.h"

class QLabel;
class QProgressBar;

// A size as the windows show it: in KB below one MB, in MB below one GB, else in GB (1024 to
// each step); one decimal below 10 of the unit, whole numbers above ("314 MB", "1.5 GB").
QString SizeText(std::uint64_t bytes);

// The dialog itself: a line of text and a bar. Nothing closes it but the end of the run.
class RunProgressDialog : public QDialog {
  Q_OBJECT

 public:
  explicit RunProgressDialog(QWidget* parent);

  // Shows done of total file steps.
  void setProgress(std::size_t done, std::size_t total);
  // Shows done of total bytes copied, in the bar and after the line.
  void setBytes(std::uint64_t done, std::uint64_t total);
  // The line over the bar.
  void setText(const QString& text);

 public slots:
  void reject() override {}

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* label_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QString text_;  // the line, without the bytes
};

// Follows one run: it shows the dialog over window once the run has copied file data and has
// worked for more than half a second, keeps it painted while the run goes on, and closes it
// when it is destroyed. Runs that only link and move files never show it.
class RunProgressShow {
 public:
  explicit RunProgressShow(QWidget* window);
  // Follows work of which every step is slow (reading files): the dialog, with text as its line,
  // is shown once the work has gone on for more than half a second.
  RunProgressShow(QWidget* window, const QString& text);
  ~RunProgressShow();
  RunProgressShow(const RunProgressShow&) = delete;
  RunProgressShow& operator=(const RunProgressShow&) = delete;

  // The run's report after each file step.
  void report(const pelmo::RunProgress& progress);
  // Hides the dialog while the run asks the user something; the wait does not count as work.
  void pause();
  // Counts again after the answer, from nothing: the rest must itself copy data for a while.
  void resume();
  // From now on the run copies about bytes of file data, which is then what the dialog counts:
  // its bar and its line show the bytes copied, as the time goes by them.
  void expectCopies(std::uint64_t bytes);

  // The longest the run works without showing the dialog, once it copies data.
  static constexpr int kDelayMs = 500;

 private:
  // The progress in the shown dialog: bytes where copies are expected, else steps.
  void show(const pelmo::RunProgress& progress);

  QWidget* window_;
  std::unique_ptr<RunProgressDialog> dialog_;
  QElapsedTimer working_;       // since the run or the answer
  QElapsedTimer since_events_;  // since the dialog last had its events handled
  bool copied_ = false;         // data copied since working_ started
  QString text_;                // the dialog's line; empty: the run's own
  bool every_step_counts_ = false;
  std::uint64_t expected_bytes_ = 0;  // 0: the steps count
};
