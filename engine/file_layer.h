// The file layer: the few file-system operations that the renaming run, the companion files
// and the deletion of the listed files are built on. The system layer does them for real;
// tests hand the commands a layer that fails a chosen operation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine.h"

namespace pelmo {

enum class FileKind { kNone, kFile, kFolder, kLink, kOther };

// What is found at a path (a symbolic link is reported as kLink, never followed).
struct FileInfo {
  FileKind kind = FileKind::kNone;
  bool read_only = false;  // the owner may not write it (on Windows: the read-only attribute)
  std::uint64_t size = 0;
  std::uint64_t links = 1;   // the number of names the file has
  std::uint64_t device = 0;  // device and inode together tell one file from another
  std::uint64_t inode = 0;
};

// Whether two infos describe the very same file.
inline bool SameFile(const FileInfo& a, const FileInfo& b) {
  return a.kind != FileKind::kNone && a.kind == b.kind && a.device == b.device &&
         a.inode == b.inode;
}

// Every operation returns an empty error on success. None of them ever replaces an existing
// file or follows a symbolic link at the last component of `to`.
class FileLayer {
 public:
  virtual ~FileLayer() = default;

  // What is at path; no_such_file_or_directory (and kind kNone) when nothing is there.
  virtual std::error_code Get(const std::filesystem::path& path, FileInfo& info) = 0;
  // The names of everything in a folder, in no particular order.
  virtual std::error_code List(const std::filesystem::path& folder,
                               std::vector<std::string>& names) = 0;
  // A second name `to` for the file `from`; fails with file_exists when `to` exists, and with
  // cross_device_link / operation_not_permitted / operation_not_supported where the file
  // system has no hard links.
  virtual std::error_code Link(const std::filesystem::path& from,
                               const std::filesystem::path& to) = 0;
  // A new file `to` with the data, modification time and permission bits of `from`; a
  // half-made copy is removed again. The data is not flushed: see FlushFile.
  virtual std::error_code Copy(const std::filesystem::path& from,
                               const std::filesystem::path& to) = 0;
  // Gives the file `from` the name `to` in one step, failing when `to` exists.
  virtual std::error_code Move(const std::filesystem::path& from,
                               const std::filesystem::path& to) = 0;
  // Removes one name of a file (never a folder), whatever its permission bits.
  virtual std::error_code Delete(const std::filesystem::path& path) = 0;
  // Makes a folder; fails with file_exists when anything of that name is there.
  virtual std::error_code MakeFolder(const std::filesystem::path& path) = 0;
  // Removes an empty folder; fails with directory_not_empty otherwise.
  virtual std::error_code RemoveFolder(const std::filesystem::path& path) = 0;
  // Writes a file's data to disk.
  virtual std::error_code FlushFile(const std::filesystem::path& path) = 0;
  // Writes a folder's names to disk.
  virtual std::error_code FlushFolder(const std::filesystem::path& path) = 0;
  // Whether two files hold the same bytes.
  virtual std::error_code SameContent(const std::filesystem::path& a,
                                      const std::filesystem::path& b, bool& same) = 0;
  // A new text file holding content, flushed to disk before it is closed; fails with
  // file_exists when a file of that name is there, and leaves no half-written file.
  virtual std::error_code CreateTextFile(const std::filesystem::path& path,
                                         std::string_view content) = 0;
};

// The layer over this system's file operations.
FileLayer& SystemFiles();

// The file commands of engine.h, working through the given layer.
Outcome RunRenaming(RenameJob& job, const std::function<bool()>& delete_old, FileLayer& files,
                    const RunProgressFn& progress = {});
std::vector<PlannedEntry> PlanRenaming(const RenameJob& job, bool delete_old, FileLayer& files);
Outcome WriteCompanionFiles(const RenameJob& job, FileLayer& files);
Outcome DeleteListedFiles(RenameJob& job, bool confirmed, FileLayer& files);

}  // namespace pelmo
