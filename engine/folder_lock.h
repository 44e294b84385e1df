// One change per working folder at a time: every command that changes a folder (a run with its
// companion files, an undo, a repair, the deletion of the listed files) holds the folder's
// exclusive lock for as long as it works, and a second comer changes nothing. The lock is the
// system's (see FileLayer::LockFolder), so a killed process never leaves it behind. Looks at a
// folder's journal take it shared for the moment of the look, so that no look takes a journal
// that another process is writing for an interrupted run.
#pragma once

#include <filesystem>

#include "engine.h"
#include "file_layer.h"

namespace pelmo::detail {

class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the lock of work_dir, exclusive or shared; false only when another command holds it
  // (another process, or another thread of this one), after a short wait for a look to end.
  // A command of this thread that already holds the folder passes on under its lock. A folder
  // that cannot be opened, or whose file system has no locks, gives true: there is nothing to
  // hold, and the command's own checks report the folder.
  bool Take(const std::filesystem::path& work_dir, bool shared = false);

 private:
  Folder folder_;
  bool held_ = false;  // this lock is on the list of the thread's locks
};

// The one problem of a command that another command's lock keeps out.
Problem FolderBusyProblem();

}  // namespace pelmo::detail
