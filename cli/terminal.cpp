// The run's question and the progress line, on a terminal.
#include "terminal.h"

#include <algorithm>
#include <cctype>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace pelmo::cli {

namespace {

// The casts matter because std::isspace is undefined for negative char values. Trimming also drops
// the CR of a CR LF line, so " Yes\r" becomes "yes".
std::string Trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  std::string trimmed = text.substr(begin, end - begin);
  for (char& c : trimmed) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return trimmed;
}

}  // namespace

bool IsTerminal(int fd) {
#ifdef _WIN32
  // _isatty would call the NUL device a terminal too.
  const HANDLE handle = ::GetStdHandle(fd == 0   ? STD_INPUT_HANDLE
                                       : fd == 1 ? STD_OUTPUT_HANDLE
                                                 : STD_ERROR_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode fails for files and pipes, so its success is the test; the mode itself is not
  // used.
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
#else
  return ::isatty(fd) == 1;
#endif
}

bool AskDeleteOld(std::istream& in, std::ostream& prompt) {
  for (;;) {
    prompt << "古いファイルを削除します [OK/Cancel] " << std::flush;
    std::string line;
    // A last line without a line break is still read as an answer; only a read that yields nothing
    // ends the question.
    if (!std::getline(in, line)) {
      prompt << '\n' << std::flush;
      return false;  // the end of input closes the question: Cancel
    }
    const std::string answer = Trimmed(line);
    if (answer.empty() || answer == "ok" || answer == "o" || answer == "y" || answer == "yes")
      return true;
    if (answer == "cancel" || answer == "c" || answer == "n" || answer == "no") return false;
    prompt << "OK か Cancel で答えてください\n";
  }
}

ProgressLine::ProgressLine(bool enabled, std::ostream& screen)
    : enabled_(enabled), screen_(screen), start_(Clock::now()) {}

ProgressLine::~ProgressLine() { Clear(); }

void ProgressLine::Restart() { start_ = Clock::now(); }

void ProgressLine::Update(const RunProgress& progress) {
  if (!enabled_) return;
  // Stays set once copying has been seen, so later updates without copying still refresh the line.
  if (progress.copying_data) copying_seen_ = true;
  if (!copying_seen_) return;
  const Clock::time_point now = Clock::now();
  if (now - start_ < std::chrono::seconds(1)) return;
  // Limits redrawing to once per 100 ms, except for the first display and the final count, which
  // would otherwise be lost.
  if (shown_width_ != 0 && progress.done != progress.total &&
      now - last_shown_ < std::chrono::milliseconds(100))
    return;
  const std::string text =
      "pelmo-batch: " + std::to_string(progress.done) + "/" + std::to_string(progress.total);
  std::string line = "\r" + text;
  // Blanks cover what a longer text left behind: after "100/100", "1/50" needs three.
  if (text.size() < shown_width_) line += std::string(shown_width_ - text.size(), ' ');
  screen_ << line << std::flush;
  // Keeps the widest text so far, so that Clear wipes the full width.
  shown_width_ = std::max(shown_width_, text.size());
  last_shown_ = now;
}

void ProgressLine::Clear() {
  // Prints nothing when no line is shown, so the destructor may call this after an earlier Clear.
  // The stream must outlive the object.
  if (shown_width_ == 0) return;
  const std::string blank = "\r" + std::string(shown_width_, ' ') + "\r";
  screen_ << blank << std::flush;
  shown_width_ = 0;
}

}  // namespace pelmo::cli
