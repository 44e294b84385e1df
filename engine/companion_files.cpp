// Companion text files: beside each renamed file a small text file named after the new name's
// base (up to its first ".") with "txt" after it, holding the new name as its one line, CR LF.
// A companion never replaces a file, whether that is the renamed file itself, an earlier
// companion or a user's file, and a name that is no plain file name writes nothing anywhere.
// Its line is in the system's ANSI code page on Windows; a name that the code page cannot hold
// gets no companion and is reported. The files are written first and then put on disk together
// (one flush of each after another costs a disk commit per file); a companion that cannot be put
// on disk is removed again and reported.
#include "engine.h"
#include "file_layer.h"
#include "text.h"

namespace pelmo {

namespace {

// The companion's name: the new name up to and including its first ".", then "txt"; a name
// without a dot gets ".txt" after it.
std::string CompanionName(std::string_view new_name) {
  const std::size_t dot = new_name.find('.');
  if (dot == std::string_view::npos) return std::string(new_name) + ".txt";
  return std::string(new_name.substr(0, dot + 1)) + "txt";
}

// Writes the companions into work, or reports each with the error that opening work gave.
Outcome WriteEach(const RenameJob& job, FileLayer& files, const Folder& work,
                  std::error_code opened, std::vector<std::string>& written) {
  Outcome outcome;
  for (std::size_t i = 0; i < job.new_names.size(); ++i) {
    // An empty new name keeps the current name, and so names the companion.
    const std::string& new_name =
        job.new_names[i].empty() && i < job.cur_names.size() ? job.cur_names[i] : job.new_names[i];
    if (new_name.empty()) continue;
    std::string name = CompanionName(new_name);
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
    if (error) {
      detail::Record(outcome, {Status::kCompanionNotMade, error, name, {}});
    } else {
      written.push_back(std::move(name));
    }
  }
  return outcome;
}

}  // namespace

Outcome WriteCompanionFilesUnflushed(const RenameJob& job, FileLayer& files, const Folder& work,
                                     std::vector<std::string>& written) {
  return WriteEach(job, files, work, {}, written);
}

void FlushCompanionFiles(FileLayer& files, const Folder& work, std::vector<std::string>& written,
                         Outcome& outcome) {
  if (written.empty()) return;
  std::vector<FileToFlush> batch;
  batch.reserve(written.size());
  for (std::string& name : written) batch.push_back({&work, std::move(name), {}});
  files.FlushFiles(batch);
  written.clear();
  for (FileToFlush& file : batch) {
    if (!file.error) {
      written.push_back(std::move(file.name));
    } else {
      // Not known to be on disk: it goes, rather than stand as a companion that may be empty.
      files.Delete(work, file.name);
      detail::Record(outcome, {Status::kCompanionNotMade, file.error, std::move(file.name), {}});
    }
  }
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
  // Written first, then put on disk together, and their names with the folder.
  std::vector<std::string> written;
  outcome = WriteEach(job, files, work, opened, written);
  FlushCompanionFiles(files, work, written, outcome);
  if (!written.empty()) {
    if (const std::error_code error = files.FlushFolder(work)) {
      for (std::string& name : written) {
        files.Delete(work, name);  // its name is not known to be on disk
        detail::Record(outcome, {Status::kCompanionNotMade, error, std::move(name), {}});
      }
    }
  }
  return outcome;
}

Outcome WriteCompanionFiles(const RenameJob& job) {
  return WriteCompanionFiles(job, SystemFiles());
}

}  // namespace pelmo
