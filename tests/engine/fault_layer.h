// A file layer for tests: it does the system's operations, records each one, and fails the
// ones a test chooses (with an input/output error), as a broken disk or a crash would.
#pragma once

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "file_layer.h"

namespace pelmo::testing {

enum class Op {
  kGet,
  kList,
  kLink,
  kCopy,
  kMove,
  kDelete,
  kMakeFolder,
  kRemoveFolder,
  kFlushFile,
  kFlushFolder,
  kSameContent,
  kCreateTextFile,
};

inline const char* OpName(Op op) {
  static const char* const kNames[] = {"Get",       "List",        "Link",        "Copy",
                                       "Move",      "Delete",      "MakeFolder",  "RemoveFolder",
                                       "FlushFile", "FlushFolder", "SameContent", "CreateTextFile"};
  return kNames[static_cast<int>(op)];
}

// How a disk lets the run make its temporary copies: as hard links, only by moving the old
// files (no hard links, as on a FAT card), or only as real copies (the temporary folder on
// another device).
enum class Disk { kHardLinks, kNoHardLinks, kTempElsewhere };

inline const char* DiskName(Disk disk) {
  static const char* const kNames[] = {"hard links", "no hard links", "other device"};
  return kNames[static_cast<int>(disk)];
}

struct Call {
  Op op;
  std::filesystem::path path;  // the first path the operation was given
  bool failed;
};

class FaultyFiles final : public FileLayer {
 public:
  using Path = const std::filesystem::path&;

  // Whether the index-th operation of the run (0-based) fails; calls[index] already shows it.
  std::function<bool(std::size_t index, Op op)> fail;
  // Behaves like a FAT or exFAT card: every hard link is refused as not permitted.
  bool no_hard_links = false;
  // Behaves as if the temporary folder were on another device (a mount point): a link or move
  // between two folders is refused as crossing devices.
  bool temp_elsewhere = false;
  std::vector<Call> calls;

  void Use(Disk disk) {
    no_hard_links = disk == Disk::kNoHardLinks;
    temp_elsewhere = disk == Disk::kTempElsewhere;
  }

  std::size_t Failures() const {
    std::size_t n = 0;
    for (const Call& call : calls) n += call.failed ? 1 : 0;
    return n;
  }
  std::size_t Count(Op op) const {
    std::size_t n = 0;
    for (const Call& call : calls) n += call.op == op ? 1 : 0;
    return n;
  }

  std::error_code Get(Path p, FileInfo& info) override {
    if (Fails(Op::kGet, p)) {
      info = FileInfo{};
      return Broken();
    }
    return real_.Get(p, info);
  }
  std::error_code List(Path p, std::vector<std::string>& names) override {
    if (Fails(Op::kList, p)) return Broken();
    return real_.List(p, names);
  }
  std::error_code Link(Path from, Path to) override {
    if (Fails(Op::kLink, from)) return Broken();
    if (no_hard_links) return std::make_error_code(std::errc::operation_not_permitted);
    if (Crosses(from, to)) return std::make_error_code(std::errc::cross_device_link);
    return real_.Link(from, to);
  }
  std::error_code Copy(Path from, Path to) override {
    return Fails(Op::kCopy, from) ? Broken() : real_.Copy(from, to);
  }
  std::error_code Move(Path from, Path to) override {
    if (Fails(Op::kMove, from)) return Broken();
    if (Crosses(from, to)) return std::make_error_code(std::errc::cross_device_link);
    return real_.Move(from, to);
  }
  std::error_code Delete(Path p) override {
    return Fails(Op::kDelete, p) ? Broken() : real_.Delete(p);
  }
  std::error_code MakeFolder(Path p) override {
    return Fails(Op::kMakeFolder, p) ? Broken() : real_.MakeFolder(p);
  }
  std::error_code RemoveFolder(Path p) override {
    return Fails(Op::kRemoveFolder, p) ? Broken() : real_.RemoveFolder(p);
  }
  std::error_code FlushFile(Path p) override {
    return Fails(Op::kFlushFile, p) ? Broken() : real_.FlushFile(p);
  }
  std::error_code FlushFolder(Path p) override {
    return Fails(Op::kFlushFolder, p) ? Broken() : real_.FlushFolder(p);
  }
  std::error_code SameContent(Path a, Path b, bool& same) override {
    if (Fails(Op::kSameContent, a)) return Broken();
    return real_.SameContent(a, b, same);
  }
  std::error_code CreateTextFile(Path p, std::string_view content) override {
    return Fails(Op::kCreateTextFile, p) ? Broken() : real_.CreateTextFile(p, content);
  }

 private:
  static std::error_code Broken() { return std::make_error_code(std::errc::io_error); }
  bool Crosses(Path from, Path to) const {
    return temp_elsewhere && from.parent_path() != to.parent_path();
  }
  bool Fails(Op op, Path p) {
    calls.push_back({op, p, false});
    calls.back().failed = fail && fail(calls.size() - 1, op);
    return calls.back().failed;
  }
  FileLayer& real_ = SystemFiles();
};

}  // namespace pelmo::testing
