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
#include "renaming_plan.h"
#include "text.h"

namespace pelmo {

namespace {

// Writes the companions into work, or reports each with the error that opening work gave;
// the problems come in job order.
Outcome WriteEach(const RenameJob& job, FileLayer& files, const Folder& work,
                  std::error_code opened, std::vector<TextFileToMake>& written) {
  Outcome outcome;
  std::vector<Problem> before(job.new_names.size());  // a problem found before any file is made
  std::vector<TextFileToMake> batch;
  std::vector<std::size_t> of;
  for (std::size_t i = 0; i < job.new_names.size(); ++i) {
    // An empty new name keeps the current name, and so names the companion.
    const std::string& new_name =
        job.new_names[i].empty() && i < job.cur_names.size() ? job.cur_names[i] : job.new_names[i];
    if (new_name.empty()) continue;
    std::string name = CompanionFileName(new_name);
    std::string bytes;
    if (!detail::IsPlainFileName(new_name) || !detail::IsPlainFileName(name)) {
      before[i] = {Status::kCompanionNotMade,
                   std::make_error_code(std::errc::invalid_argument),
                   std::move(name),
                   {}};
    } else if (!detail::TextFileBytes(new_name, bytes)) {
      before[i] = {Status::kCompanionNotInCodePage, {}, std::move(name), new_name};
    } else if (opened) {
      before[i] = {Status::kCompanionNotMade, opened, std::move(name), {}};
    } else {
      batch.push_back({std::move(name), bytes + "\r\n", {}, {}});
      of.push_back(i);
    }
  }
  if (!batch.empty()) files.CreateTextFiles(work, batch);
  std::size_t next = 0;
  for (std::size_t i = 0; i < job.new_names.size(); ++i) {
    if (next < of.size() && of[next] == i) {
      TextFileToMake& file = batch[next++];
      if (file.error) {
        detail::Record(outcome, {Status::kCompanionNotMade, file.error, file.name, {}});
      } else {
        file.content.clear();
        written.push_back(std::move(file));
      }
    } else if (before[i].status != Status::kDone) {
      detail::Record(outcome, std::move(before[i]));
    }
  }
  return outcome;
}

}  // namespace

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

Outcome WriteCompanionFilesUnflushed(const RenameJob& job, FileLayer& files, const Folder& work,
                                     std::vector<TextFileToMake>& written) {
  return WriteEach(job, files, work, {}, written);
}

void FlushCompanionFiles(FileLayer& files, const Folder& work, std::vector<TextFileToMake>& written,
                         Outcome& outcome) {
  if (written.empty()) return;
  std::vector<FileToFlush> batch;
  batch.reserve(written.size());
  for (const TextFileToMake& file : written) batch.push_back({&work, file.name, {}});
  files.FlushFiles(batch);
  std::size_t kept = 0;
  for (std::size_t k = 0; k < written.size(); ++k) {
    if (!batch[k].error) {
      if (kept != k) written[kept] = std::move(written[k]);
      ++kept;
    } else {
      // Not known to be on disk: it goes, rather than stand as a companion that may be empty.
      files.Delete(work, written[k].name);
      detail::Record(outcome, {Status::kCompanionNotMade, batch[k].error, written[k].name, {}});
    }
  }
  written.resize(kept);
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
  std::vector<TextFileToMake> written;
  outcome = WriteEach(job, files, work, opened, written);
  FlushCompanionFiles(files, work, written, outcome);
  if (!written.empty()) {
    if (const std::error_code error = files.FlushFolder(work)) {
      for (const TextFileToMake& file : written) {
        files.Delete(work, file.name);  // its name is not known to be on disk
        detail::Record(outcome, {Status::kCompanionNotMade, error, file.name, {}});
      }
    }
  }
  return outcome;
}

Outcome WriteCompanionFiles(const RenameJob& job) {
  return WriteCompanionFiles(job, SystemFiles());
}

}  // namespace pelmo
