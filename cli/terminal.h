// What pelmo-batch does on a terminal: the run's question, and a progress line for runs that
// copy file data for longer than a moment.
#pragma once

#include <chrono>
#include <istream>
#include <ostream>
#include <string>

#include "engine.h"

namespace pelmo::cli {

// Whether standard input (0) or standard error (2) is a terminal (on Windows: a console; the
// NUL device is none).
bool IsTerminal(int fd);

// The run's question on the terminal. Returns true for OK; Cancel and the end of input keep the
// old files. Enter alone is OK, the default button of the window's question. Anything else
// asks again.
bool AskDeleteOld(std::istream& in, std::ostream& prompt);

// Shows "done/total" on one line of the terminal's stream (standard error), rewritten in place,
// once the run has copied file data and has lasted more than a second. Disabled lines print
// nothing.
class ProgressLine {
 public:
  ProgressLine(bool enabled, std::ostream& screen);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Starts (or starts again) the second that must pass before the line shows.
  void Restart();
  void Update(const RunProgress& progress);
  // Removes the line from the screen, so that a question or a message starts on a clean line.
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  std::ostream& screen_;
  bool copying_seen_ = false;
  Clock::time_point start_;
  Clock::time_point last_shown_;
  std::size_t shown_width_ = 0;  // characters on screen, 0 when the line is not shown
};

}  // namespace pelmo::cli
