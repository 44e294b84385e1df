// The list file: the current names, one line each, CR LF after every line, no byte-order mark.
// A file that cannot be written is reported, and an existing file is never left half-written.
#include "engine.h"
#include "text.h"

namespace pelmo {

Outcome SaveNameList(const RenameJob& job, const std::filesystem::path& path) {
  std::string content;
  for (const std::string& name : job.cur_names) {
    content += detail::TextFileBytes(name);
    content += "\r\n";
  }
  Outcome outcome;
  if (const std::error_code error =
          detail::WriteTextFile(path, content, detail::WriteMode::kReplace)) {
    detail::Record(outcome, {Status::kListNotSaved, error, PathText(path), {}});
  }
  return outcome;
}

}  // namespace pelmo
