// Companion text files: beside each renamed file a small text file named after the new name's
// base (up to its first ".") with "txt" after it, holding the new name as its one line, CR LF.
// A companion never replaces a file, whether that is the renamed file itself, an earlier
// companion or a user's file, and a name that is no plain file name writes nothing anywhere.
// Its line is in the system's ANSI code page on Windows; a name that the code page cannot hold
// gets no companion and is reported.
#include "engine.h"
#include "file_layer.h"
#include "renaming_plan.h"
#include "text.h"

namespace pelmo {

std::string CompanionFileName(std::string_view new_name) {
  const std::size_t dot = new_name.find('.');
  if (dot == std::string_view::npos) return std::string(new_name) + ".txt";
  return std::string(new_name.substr(0, dot + 1)) + "txt";
}

Problem PlannedEntry::CompanionProblem() const {
  if (companion_status == Status::kDone) return {};
  return {companion_status, companion_cause, CompanionFileName(new_name),
          companion_status == Status::kCompanionNotInCodePage ? new_name : std::string()};
}

Outcome WriteCompanionFiles(const RenameJob& job, FileLayer& files) {
  Outcome outcome;
  if (job.new_names.empty()) return outcome;
  if (job.work_dir.empty()) {
    detail::Record(outcome, {Status::kCompanionNoWorkFolder, {}, {}, {}});
    return outcome;
  }
  Folder work;
  const std::error_code opened = files.OpenFolder(job.work_dir, work);
  for (std::size_t i = 0; i < job.new_names.size(); ++i) {
    // An empty new name keeps the current name, and so names the companion.
    const std::string& new_name =
        job.new_names[i].empty() && i < job.cur_names.size() ? job.cur_names[i] : job.new_names[i];
    if (new_name.empty()) continue;
    const std::string name = CompanionFileName(new_name);
    std::error_code error = opened;
    std::string bytes;
    if (!detail::IsPlainFileName(new_name) || !detail::IsPlainFileName(name)) {
      error = std::make_error_code(std::errc::invalid_argument);
    } else if (!detail::TextFileBytes(new_name, bytes)) {
      detail::Record(outcome, {Status::kCompanionNotInCodePage, {}, name, new_name});
      continue;
    } else if (!error) {
      error = files.CreateTextFile(work, name, bytes + "\r\n");
    }
    if (error) detail::Record(outcome, {Status::kCompanionNotMade, error, name, {}});
  }
  return outcome;
}

Outcome WriteCompanionFiles(const RenameJob& job) {
  return WriteCompanionFiles(job, SystemFiles());
}

}  // namespace pelmo
