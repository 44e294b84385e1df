// A working folder for the file commands' tests: a subfolder "work" of a fresh temporary
// folder, so that a test can also see that nothing was written beside it.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine.h"
#include "temp_dir.h"

namespace pelmo::testing {

// What the tests look at of a file: how many names it has, which file it is, and its
// permission bits (on Windows 0444 with the read-only attribute, 0666 without).
struct FileStat {
  std::uint64_t st_nlink = 0;
  std::uint64_t st_ino = 0;
  unsigned st_mode = 0;
};

inline FileStat StatOf(const std::filesystem::path& path) {
  FileStat stat;
#ifdef _WIN32
  const HANDLE file = ::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
  if (file == INVALID_HANDLE_VALUE) return stat;
  BY_HANDLE_FILE_INFORMATION info{};
  EXPECT_TRUE(::GetFileInformationByHandle(file, &info)) << path;
  ::CloseHandle(file);
  stat.st_nlink = info.nNumberOfLinks;
  stat.st_ino = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  stat.st_mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
#else
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  stat.st_nlink = info.st_nlink;
  stat.st_ino = info.st_ino;
  stat.st_mode = info.st_mode;
#endif
  return stat;
}

class WorkFolder {
 public:
  explicit WorkFolder(const std::map<std::string, std::string>& files = {}) {
    std::filesystem::create_directory(dir_);
    for (const auto& [name, content] : files) Write(name, content);
  }

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / U8Path(name); }
  const TempDir& root() const { return root_; }

  void Write(const std::string& name, const std::string& content) const {
    root_.Write("work/" + name, content);
  }
  std::string Read(const std::string& name) const { return root_.Read("work/" + name); }
  bool Exists(const std::string& name) const {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(*this / name, error));
  }

  // Every file of the working folder and below, by its path relative to it.
  std::map<std::string, std::string> Contents() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
      if (entry.is_regular_file())
        files[U8Text(std::filesystem::relative(entry.path(), dir_))] =
            TempDir::ReadFile(entry.path());
    }
    return files;
  }

  // Everything in the root besides the working folder itself.
  std::vector<std::string> Beside() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_.path()))
      if (entry.path().filename() != "work") names.push_back(U8Text(entry.path().filename()));
    return names;
  }

  RenameJob Job(std::vector<std::string> cur, std::vector<std::string> fresh = {}) const {
    RenameJob job;
    job.work_dir = dir_;
    job.cur_names = std::move(cur);
    job.new_names = std::move(fresh);
    return job;
  }

  FileStat Stat(const std::string& name) const { return StatOf(*this / name); }

  void MakeReadOnly(const std::string& name) const { testing::MakeReadOnly(*this / name); }

 private:
  TempDir root_;
  std::filesystem::path dir_ = root_.path() / "work";
};

// A test whose journals go to a fresh folder of their own (state_): the state folder the
// journals are kept under points there for the test and is put back after it.
class OwnJournalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_STATE_HOME");
    had_ = old != nullptr;
    if (had_) old_ = old;
    Set(U8Text(state_.path()));
  }
  void TearDown() override {
    if (had_) {
      Set(old_);
    } else {
#ifdef _WIN32
      _putenv_s("LOCALAPPDATA", "");
#else
      ::unsetenv("XDG_STATE_HOME");
#endif
    }
  }
  static void Set(const std::string& value) {
#ifdef _WIN32
    _putenv_s("LOCALAPPDATA", value.c_str());
#else
    ::setenv("XDG_STATE_HOME", value.c_str(), 1);
#endif
  }
  TempDir state_;
  bool had_ = false;
  std::string old_;
};

// Whether some problem has the status and concerns the names: name is the entry's current name
// (or the one file the problem is about), other the new name; an empty name, other or cause is
// not looked at.
inline bool HasStatus(const Outcome& outcome, Status status, std::string_view name = {},
                      std::string_view other = {}, std::error_condition cause = {}) {
  for (const Problem& problem : outcome.details) {
    if (problem.status == status && (name.empty() || problem.name == name) &&
        (other.empty() || problem.other == other) && (!cause || problem.cause == cause))
      return true;
  }
  return false;
}

// Whether some problem concerns the file of this name, as the current name or the new one.
inline bool Concerns(const Outcome& outcome, std::string_view name) {
  for (const Problem& problem : outcome.details)
    if (problem.name == name || problem.other == name) return true;
  return false;
}

inline std::string Lines(const Outcome& outcome) {
  std::string text;
  for (const std::string& line : outcome.problems) text += line + "\n";
  return text;
}

}  // namespace pelmo::testing
