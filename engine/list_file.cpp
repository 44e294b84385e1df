// The list file: the current names, one line each, CR LF after every line, no byte-order mark,
// in the system's ANSI code page on Windows. A file that cannot be written is reported, and an
// existing file is never left half-written. A name that the code page cannot hold is left out
// and reported, never written with "?" in its place.
#include "engine.h"
#include "text.h"

namespace pelmo {

Outcome SaveNameList(const RenameJob& job, const std::filesystem::path& path) {
  std::string content;
  Outcome outcome;
  for (const std::string& name : job.cur_names) {
    std::string bytes;
    if (!detail::TextFileBytes(name, bytes)) {
      detail::Record(outcome, {Status::kListNameNotInCodePage, {}, name, {}});
      continue;
    }
    content += bytes;
    content += "\r\n";
  }
  if (const std::error_code error =
          detail::WriteTextFile(path, content, detail::WriteMode::kReplace)) {
    detail::Record(outcome, {Status::kListNotSaved, error, PathText(path), {}});
  }
  return outcome;
}

}  // namespace pelmo
