// Deleting the listed files: after the user's OK, every file of the current-name list is
// removed from the working folder as it is now. A read-only file (no owner write permission)
// is kept even where the process could remove it; a name that is no plain file name, a missing
// file or a folder is reported, and the other files are still removed. Both lists are emptied
// whatever happens.
#include "engine.h"
#include "file_layer.h"
#include "text.h"

namespace pelmo {

Outcome DeleteListedFiles(RenameJob& job, bool confirmed, FileLayer& files) {
  Outcome outcome;
  const auto fail = [&outcome](Status status, const std::string& name, std::error_code cause = {}) {
    detail::Record(outcome, {status, cause, name, {}});
  };
  if (confirmed && job.work_dir.empty() && !job.cur_names.empty()) {
    detail::Record(outcome, {Status::kDeleteNoWorkFolder, {}, {}, {}});
    confirmed = false;
  }
  Folder work;
  const std::error_code opened = confirmed && !job.cur_names.empty()
                                     ? files.OpenFolder(job.work_dir, work)
                                     : std::error_code();
  if (confirmed) {
    for (const std::string& name : job.cur_names) {
      FileInfo info;
      if (!detail::IsPlainFileName(name)) {
        fail(Status::kDeleteNotPlainName, name);
      } else if (opened) {
        fail(Status::kCannotDelete, name, opened);
      } else if (const std::error_code error = files.Get(work, name, info)) {
        fail(Status::kCannotDelete, name, error);
      } else if (info.kind == FileKind::kFolder || info.kind == FileKind::kOther) {
        fail(Status::kDeleteNotFile, name);
      } else if (info.read_only && info.kind == FileKind::kFile) {
        fail(Status::kReadOnlyKept, name);
      } else if (const std::error_code error = files.Delete(work, name)) {
        fail(Status::kCannotDelete, name, error);
      }
    }
  }
  job.cur_names.clear();
  job.new_names.clear();
  return outcome;
}

Outcome DeleteListedFiles(RenameJob& job, bool confirmed) {
  return DeleteListedFiles(job, confirmed, SystemFiles());
}

}  // namespace pelmo
