// Deleting the listed files: after the user's OK, every file of the current-name list is
// removed from the working folder as it is now. A read-only file (no owner write permission)
// is kept even where the process could remove it; a name that is no plain file name, a missing
// file or a folder is reported, and the other files are still removed. Both lists are emptied
// whatever happens.
//
// A name is removed only while it still names the very file that was looked at: another
// program may save a new version under it in between. The file is first moved aside to a
// hidden name of this deletion by a move that never replaces, the moved file is looked at
// again, and only the file that was looked at is removed; any other goes back under its name.
// A layer that deletes into a trash checks the name just before it removes it instead: a file
// wrongly trashed is still in the trash.
#include <cstdio>
#include <random>

#include "engine.h"
#include "file_layer.h"
#include "folder_lock.h"
#include "text.h"

namespace pelmo {

namespace {

// Whether what is under a name now is the file that was looked at, unchanged.
bool StillTheFile(const FileInfo& now, const FileInfo& seen) {
  return SameFile(now, seen) && now.size == seen.size && now.modified_ns == seen.modified_ns &&
         now.read_only == seen.read_only;
}

class Deletion {
 public:
  Deletion(FileLayer& files, const Folder& work, Outcome& outcome)
      : files_(files), work_(work), outcome_(outcome) {}

  // Removes name, which held seen when it was looked at.
  void Remove(const std::string& name, const FileInfo& seen) {
    if (files_.DeletesToTrash()) return RemoveToTrash(name, seen);
    std::string aside;
    if (const std::error_code error = MoveAside(name, aside))
      return Fail(Status::kCannotDelete, name, {}, error);
    FileInfo now;
    const std::error_code looked = files_.Get(work_, aside, now);
    if (!looked && StillTheFile(now, seen)) {
      const std::error_code error = files_.Delete(work_, aside);
      if (!error) return;
      PutBack(name, aside, Status::kCannotDelete, error);
    } else if (looked) {
      PutBack(name, aside, Status::kCannotDelete, looked);
    } else {
      PutBack(
          name, aside,
          now.read_only && SameFile(now, seen) ? Status::kReadOnlyKept : Status::kChangedMeanwhile,
          {});
    }
  }

 private:
  void Fail(Status status, const std::string& name, const std::string& other = {},
            std::error_code cause = {}) {
    detail::Record(outcome_, {status, cause, name, other});
  }

  void RemoveToTrash(const std::string& name, const FileInfo& seen) {
    FileInfo now;
    if (const std::error_code error = files_.Get(work_, name, now))
      return Fail(Status::kCannotDelete, name, {}, error);
    if (!StillTheFile(now, seen)) return Fail(Status::kChangedMeanwhile, name);
    if (const std::error_code error = files_.Delete(work_, name))
      Fail(Status::kCannotDelete, name, {}, error);
  }

  // Gives the file under name a hidden name of this deletion that no other file has.
  std::error_code MoveAside(const std::string& name, std::string& aside) {
    std::error_code error = std::make_error_code(std::errc::file_exists);
    for (int attempt = 0; attempt < 16 && error == std::errc::file_exists; ++attempt) {
      char text[48];
      std::snprintf(text, sizeof text, ".pelmo-deleting-%012llx",
                    static_cast<unsigned long long>(random_() & 0xFFFFFFFFFFFFULL));
      aside = text;
      error = files_.Move(work_, name, work_, aside);
      // A name that went between the look and the move is no file of ours to report aside.
      if (error == std::errc::no_such_file_or_directory) return error;
    }
    return error;
  }

  // The moved file goes back under its name, never over a file that took the name meanwhile;
  // then problem is reported, or where it cannot go back, where it is.
  void PutBack(const std::string& name, const std::string& aside, Status problem,
               std::error_code cause) {
    if (const std::error_code error = files_.Move(work_, aside, work_, name))
      return Fail(Status::kDeleteKeptAside, name, aside, error);
    Fail(problem, name, {}, cause);
  }

  FileLayer& files_;
  const Folder& work_;
  Outcome& outcome_;
  std::mt19937_64 random_{std::random_device{}()};
};

}  // namespace

Outcome DeleteListedFiles(RenameJob& job, bool confirmed, FileLayer& files) {
  Outcome outcome;
  const auto fail = [&outcome](Status status, const std::string& name, std::error_code cause = {}) {
    detail::Record(outcome, {status, cause, name, {}});
  };
  if (confirmed && job.work_dir.empty() && !job.cur_names.empty()) {
    detail::Record(outcome, {Status::kDeleteNoWorkFolder, {}, {}, {}});
    confirmed = false;
  }
  // While another command changes the folder, nothing is removed and the lists stay, so that
  // the deletion can be asked for again once it is done.
  detail::FolderLock lock;
  if (confirmed && !job.cur_names.empty() && !lock.Take(job.work_dir)) {
    detail::Record(outcome, detail::FolderBusyProblem());
    return outcome;
  }
  Folder work;
  const std::error_code opened = confirmed && !job.cur_names.empty()
                                     ? files.OpenFolder(job.work_dir, work)
                                     : std::error_code();
  if (confirmed) {
    Deletion deletion(files, work, outcome);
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
      } else {
        deletion.Remove(name, info);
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
