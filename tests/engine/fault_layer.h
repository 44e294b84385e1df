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
  kOpenFolder,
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
  kLast = kCreateTextFile,
};

inline const char* OpName(Op op) {
  static const char* const kNames[] = {"OpenFolder",    "Get",       "List",        "Link",
                                       "Copy",          "Move",      "Delete",      "MakeFolder",
                                       "RemoveFolder",  "FlushFile", "FlushFolder", "SameContent",
                                       "CreateTextFile"};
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
  std::filesystem::path to{};  // the second one, of a link, copy or move
  std::error_code result{};    // what the system's layer gave, of an operation that changes
};

class FaultyFiles final : public ForwardingFiles {
 public:
  using Path = const std::filesystem::path&;
  using Name = std::string_view;

  // Whether the index-th operation of the run (0-based) fails; calls[index] already shows it.
  std::function<bool(std::size_t index, Op op)> fail;
  // Behaves like a FAT or exFAT card: every hard link is refused as not permitted.
  bool no_hard_links = false;
  // Behaves as if the temporary folder were on another device (a mount point): a link or move
  // between two folders is refused as crossing devices.
  bool temp_elsewhere = false;
  std::vector<Call> calls;
  std::vector<std::size_t> batches;  // the size of each FlushFiles batch, in order

  FaultyFiles() = default;
  // Over another layer than the system's (one that tells the volume, say).
  explicit FaultyFiles(FileLayer& to) : ForwardingFiles(to) {}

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

  std::error_code OpenFolder(Path p, Folder& folder) override {
    if (Fails(Op::kOpenFolder, p)) return Broken();
    return ForwardingFiles::OpenFolder(p, folder);
  }
  std::error_code OpenFolderIn(const Folder& in, Name name, Folder& folder) override {
    if (Fails(Op::kOpenFolder, in, name)) return Broken();
    return ForwardingFiles::OpenFolderIn(in, name, folder);
  }
  std::error_code Get(const Folder& in, Name name, FileInfo& info) override {
    if (Fails(Op::kGet, in, name)) {
      info = FileInfo{};
      return Broken();
    }
    return ForwardingFiles::Get(in, name, info);
  }
  std::error_code GetFolder(const Folder& folder, FileInfo& info) override {
    if (Fails(Op::kGet, folder.path())) {
      info = FileInfo{};
      return Broken();
    }
    const std::error_code error = ForwardingFiles::GetFolder(folder, info);
    // A temporary folder on another device shows it in its device number.
    if (!error && temp_elsewhere && folder.path().filename() == "Zididozo") info.device += 1;
    return error;
  }
  std::error_code List(const Folder& folder, std::vector<ListedName>& names) override {
    if (Fails(Op::kList, folder.path())) return Broken();
    return ForwardingFiles::List(folder, names);
  }
  std::error_code Link(const Folder& from_in, Name from, const Folder& to_in, Name to) override {
    if (Fails(Op::kLink, from_in, from, to_in, to)) return Broken();
    if (no_hard_links) return std::make_error_code(std::errc::operation_not_permitted);
    if (Crosses(from_in, to_in)) return std::make_error_code(std::errc::cross_device_link);
    return Done(ForwardingFiles::Link(from_in, from, to_in, to));
  }
  std::error_code Copy(const Folder& from_in, Name from, const Folder& to_in, Name to) override {
    if (Fails(Op::kCopy, from_in, from, to_in, to)) return Broken();
    return Done(ForwardingFiles::Copy(from_in, from, to_in, to));
  }
  std::error_code Move(const Folder& from_in, Name from, const Folder& to_in, Name to) override {
    if (Fails(Op::kMove, from_in, from, to_in, to)) return Broken();
    if (Crosses(from_in, to_in)) return std::make_error_code(std::errc::cross_device_link);
    return Done(ForwardingFiles::Move(from_in, from, to_in, to));
  }
  std::error_code Delete(const Folder& in, Name name) override {
    return Fails(Op::kDelete, in, name) ? Broken() : Done(ForwardingFiles::Delete(in, name));
  }
  std::error_code MakeFolder(const Folder& in, Name name) override {
    return Fails(Op::kMakeFolder, in, name) ? Broken()
                                            : Done(ForwardingFiles::MakeFolder(in, name));
  }
  std::error_code RemoveFolder(const Folder& in, Name name) override {
    return Fails(Op::kRemoveFolder, in, name) ? Broken()
                                              : Done(ForwardingFiles::RemoveFolder(in, name));
  }
  std::error_code FlushFile(const Folder& in, Name name) override {
    return Fails(Op::kFlushFile, in, name) ? Broken() : ForwardingFiles::FlushFile(in, name);
  }
  // Each file of a batch counts as one FlushFile call; the others go on to the system's layer
  // together, as one batch.
  void FlushFiles(std::vector<FileToFlush>& files) override {
    std::vector<FileToFlush> rest;
    std::vector<std::size_t> of;
    for (std::size_t k = 0; k < files.size(); ++k) {
      if (Fails(Op::kFlushFile, *files[k].in, files[k].name)) {
        files[k].error = Broken();
      } else {
        rest.push_back(files[k]);
        of.push_back(k);
      }
    }
    batches.push_back(files.size());
    ForwardingFiles::FlushFiles(rest);
    for (std::size_t i = 0; i < rest.size(); ++i) files[of[i]].error = rest[i].error;
  }
  std::error_code FlushFolder(const Folder& folder) override {
    return Fails(Op::kFlushFolder, folder.path()) ? Broken() : ForwardingFiles::FlushFolder(folder);
  }
  std::error_code SameContent(const Folder& a_in, Name a, const Folder& b_in, Name b,
                              bool& same) override {
    if (Fails(Op::kSameContent, a_in, a)) return Broken();
    return ForwardingFiles::SameContent(a_in, a, b_in, b, same);
  }
  // Each file of a batch counts as one CreateTextFile call; the others go on together.
  void CreateTextFiles(const Folder& in, std::vector<TextFileToMake>& files) override {
    const std::size_t first = calls.size();
    std::vector<TextFileToMake> rest;
    std::vector<std::size_t> of;
    for (std::size_t k = 0; k < files.size(); ++k) {
      if (Fails(Op::kCreateTextFile, in, files[k].name)) {
        files[k].error = Broken();
      } else {
        rest.push_back(files[k]);
        of.push_back(k);
      }
    }
    ForwardingFiles::CreateTextFiles(in, rest);
    for (std::size_t i = 0; i < rest.size(); ++i) {
      calls[first + of[i]].result = rest[i].error;
      files[of[i]] = std::move(rest[i]);
    }
  }
  std::error_code CreateTextFile(const Folder& in, Name name, std::string_view content) override {
    return Fails(Op::kCreateTextFile, in, name)
               ? Broken()
               : Done(ForwardingFiles::CreateTextFile(in, name, content));
  }

 private:
  static std::error_code Broken() { return std::make_error_code(std::errc::io_error); }
  std::error_code Done(std::error_code result) {
    calls.back().result = result;
    return result;
  }
  bool Crosses(const Folder& from, const Folder& to) const {
    return temp_elsewhere && from.path() != to.path();
  }
  bool Fails(Op op, const Folder& in, Name name) { return Fails(op, PathInDir(in.path(), name)); }
  bool Fails(Op op, const Folder& from_in, Name from, const Folder& to_in, Name to) {
    calls.push_back({op, PathInDir(from_in.path(), from), false, PathInDir(to_in.path(), to)});
    calls.back().failed = fail && fail(calls.size() - 1, op);
    return calls.back().failed;
  }
  bool Fails(Op op, Path p) {
    calls.push_back({op, p, false});
    calls.back().failed = fail && fail(calls.size() - 1, op);
    return calls.back().failed;
  }
};

}  // namespace pelmo::testing
