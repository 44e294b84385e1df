// The command line of pelmo-batch: what the user asked for, or the one line that says why the
// command line cannot be used.
#pragma once

#include <string>
#include <vector>

namespace pelmo::cli {

// How the question "delete the old files?" is answered.
enum class Answer {
  kAsk,     // ask on the terminal
  kDelete,  // --delete-old: OK
  kKeep,    // --keep-old: Cancel
};

struct Options {
  std::string prefix;
  std::string start_text = "0";
  Answer answer = Answer::kAsk;
  bool txt = false;
  bool pairs = false;    // --pairs: pair_flag 1
  bool by_time = false;  // --by-time: the job ordered by shooting time before "Ren"
  bool dry_run = false;
  bool save_list = false;
  bool undo = false;               // --undo: take the folder's last run back
  bool recover = false;            // --recover: repair the folder's interrupted run
  std::string list_file;           // with save_list
  std::string folder;              // UTF-8 (the bytes as given on Linux)
  std::vector<std::string> names;  // job order; empty means every file of the folder's list
};

struct ParsedCommandLine {
  enum class Kind { kRun, kHelp, kVersion, kUsageError };
  Kind kind = Kind::kRun;
  Options options;
  std::string error;  // with kUsageError: one line, without the program's name
};

// The most characters a start text may have: the window's start-number box takes three.
inline constexpr std::size_t kMaxStartChars = 3;

// Reads the arguments after the program's name. Options may stand anywhere before "--";
// everything after "--" is a FOLDER or NAME even when it begins with "-".
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The text of --help.
std::string HelpText();

}  // namespace pelmo::cli
