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
  const auto fail = [&outcome](const std::string& name, const std::string& reason) {
    outcome.failed = true;
    outcome.problems.push_back(detail::Quoted(name) + reason);
  };
  if (confirmed && job.work_dir.empty() && !job.cur_names.empty()) {
    outcome.failed = true;
    outcome.problems.push_back("作業フォルダが決まっていないので、ファイルは削除しません");
    confirmed = false;
  }
  if (confirmed) {
    for (const std::string& name : job.cur_names) {
      if (!detail::IsPlainFileName(name)) {
        fail(name, "はこのフォルダのファイル名ではないので削除しません");
        continue;
      }
      const std::filesystem::path path = PathInDir(job.work_dir, name);
      FileInfo info;
      if (const std::error_code error = files.Get(path, info)) {
        fail(name, "を削除できません: " + detail::CauseText(error));
      } else if (info.kind == FileKind::kFolder || info.kind == FileKind::kOther) {
        fail(name, "はファイルではないので削除しません");
      } else if (info.read_only && info.kind == FileKind::kFile) {
        fail(name, "は読み取り専用なので削除しません");
      } else if (const std::error_code error = files.Delete(path)) {
        fail(name, "を削除できません: " + detail::CauseText(error));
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
