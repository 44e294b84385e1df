// A working folder for the file commands' tests: a subfolder "work" of a fresh temporary
// folder, so that a test can also see that nothing was written beside it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine.h"
#include "temp_dir.h"

namespace pelmo::testing {

class WorkFolder {
 public:
  explicit WorkFolder(const std::map<std::string, std::string>& files = {}) {
    std::filesystem::create_directory(dir_);
    for (const auto& [name, content] : files) Write(name, content);
  }

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }
  const TempDir& root() const { return root_; }

  void Write(const std::string& name, const std::string& content) const {
    root_.Write("work/" + name, content);
  }
  std::string Read(const std::string& name) const { return root_.Read("work/" + name); }
  bool Exists(const std::string& name) const {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(dir_ / name, error));
  }

  // Every file of the working folder and below, by its path relative to it.
  std::map<std::string, std::string> Contents() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
      if (entry.is_regular_file())
        files[std::filesystem::relative(entry.path(), dir_).generic_string()] =
            TempDir::ReadFile(entry.path());
    }
    return files;
  }

  // Everything in the root besides the working folder itself.
  std::vector<std::string> Beside() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_.path()))
      if (entry.path().filename() != "work") names.push_back(entry.path().filename().string());
    return names;
  }

  RenameJob Job(std::vector<std::string> cur, std::vector<std::string> fresh = {}) const {
    RenameJob job;
    job.work_dir = dir_;
    job.cur_names = std::move(cur);
    job.new_names = std::move(fresh);
    return job;
  }

  struct stat Stat(const std::string& name) const {
    struct stat info {};
    EXPECT_EQ(::lstat((dir_ / name).c_str(), &info), 0) << name;
    return info;
  }

  void MakeReadOnly(const std::string& name) const { ::chmod((dir_ / name).c_str(), 0444); }

 private:
  TempDir root_;
  std::filesystem::path dir_ = root_.path() / "work";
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
