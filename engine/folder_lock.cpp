// The lock of a working folder, held through the system's own file layer whatever layer the
// command does its work through, so that every command of every process meets the same lock.
// A command of this thread inside another (an undo's reverse run, the run's companion files,
// the run's look at the journal) passes on under the lock its caller holds.
#include "folder_lock.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace pelmo::detail {

namespace {

// The folders whose locks this thread holds.
thread_local std::vector<const Folder*> held_by_thread;

bool HeldByThisThread(const Folder& folder) {
  if (held_by_thread.empty()) return false;
  FileInfo info;
  if (SystemFiles().GetFolder(folder, info)) return false;
  return std::any_of(held_by_thread.begin(), held_by_thread.end(), [&](const Folder* held) {
    FileInfo other;
    return !SystemFiles().GetFolder(*held, other) && SameFile(info, other);
  });
}

}  // namespace

FolderLock::~FolderLock() {
  if (held_) std::erase(held_by_thread, &folder_);
}

bool FolderLock::Take(const std::filesystem::path& work_dir, bool shared) {
  if (held_ || work_dir.empty()) return true;
  FileLayer& files = SystemFiles();
  Folder folder;
  if (files.OpenFolder(work_dir, folder)) return true;
  if (HeldByThisThread(folder)) return true;
  // A look at the journal holds the lock shared for a moment: an exclusive taker waits that
  // long. A look waits for no command.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(500);
  constexpr std::chrono::milliseconds kLongestPause(50);
  for (std::chrono::milliseconds pause(1);; pause = std::min(2 * pause, kLongestPause)) {
    const std::error_code error = files.LockFolder(folder, shared);
    if (!error) break;
    if (error != std::errc::resource_unavailable_try_again) return true;
    if (shared || Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
  }
  folder_ = std::move(folder);
  held_by_thread.push_back(&folder_);
  held_ = true;
  return true;
}

Problem FolderBusyProblem() { return {Status::kFolderBusy, {}, {}, {}}; }

}  // namespace pelmo::detail
