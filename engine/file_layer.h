// The file layer: the few file-system operations that the renaming run, the companion files
// and the deletion of the listed files are built on. Every operation works on a name inside an
// open folder, so that each step resolves exactly one name and a folder renamed or replaced by
// a symbolic link meanwhile cannot send it elsewhere. The system layer does them for real;
// tests hand the commands a layer that fails a chosen operation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "engine.h"

namespace pelmo {

enum class FileKind { kNone, kFile, kFolder, kLink, kOther, kUnknown };

// What is found under a name (a symbolic link is reported as kLink, never followed).
struct FileInfo {
  FileKind kind = FileKind::kNone;
  bool read_only = false;  // the owner may not write it (on Windows: the read-only attribute)
  std::uint64_t size = 0;
  std::uint64_t links = 1;   // the number of names the file has
  std::uint64_t device = 0;  // device and inode together tell one file from another
  std::uint64_t inode = 0;
  std::int64_t modified_ns = 0;  // the last change of its data (of its names, for a folder)
  std::int64_t changed_ns = 0;   // the last change of its data or of its attributes
};

// Whether two infos describe the very same file.
inline bool SameFile(const FileInfo& a, const FileInfo& b) {
  return a.kind != FileKind::kNone && a.kind == b.kind && a.device == b.device &&
         a.inode == b.inode;
}

// One name of a folder as its listing gives it: the kind and inode number where the system
// tells them without a look at the file (kind kUnknown, inode 0 otherwise).
struct ListedName {
  std::string name;
  FileKind kind = FileKind::kUnknown;
  std::uint64_t inode = 0;
  bool hidden = false;  // marked hidden or system (Windows): the file list does not show it
};

// What the file system that holds a folder keeps of itself, the same under any mount point: a
// card taken out and put back, or put into another reader, is known again by it.
struct Volume {
  std::string id;           // its UUID or volume serial ("7B2D-C5B6"); empty where none is told
  std::string path;         // the folder's path from the file system's own root ("/DCIM/100CANON")
  std::string mount_point;  // where the file system is mounted now
  std::string mounting;     // this mounting of it, never the same for the next; empty where unknown
  // Whether files keep their inode numbers from one mounting to the next (not so on FAT and
  // exFAT, whose drivers number files as they find them).
  bool keeps_numbers = true;
};

// The coarsest clock a file system keeps times by, in nanoseconds: FAT's, to two seconds.
inline constexpr std::int64_t kCoarsestClockNs = 2'000'000'000;

namespace detail {
class Listing;
}

// A folder's listing as a file list took it, held by whoever shows that list and handed to the
// run that starts from it, so that the run's check need not read the folder again. A run uses
// it only in the same folder while the folder's names have not changed since (the same times
// of change), and uses it up.
struct FolderListing {
  FolderListing();
  ~FolderListing();
  FolderListing(FolderListing&& other) noexcept;
  FolderListing& operator=(FolderListing&& other) noexcept;

  bool empty() const { return names == nullptr; }

  FileInfo folder;                         // the folder as it was when it was listed
  std::unique_ptr<detail::Listing> names;  // its names with their kinds and inode numbers
};

class FileLayer;
class Folder;

// One file of a batch that FlushFiles puts on disk, and what its flush gave.
struct FileToFlush {
  const Folder* in = nullptr;
  std::string name;
  std::error_code error;
};

// One file of a batch that CreateTextFiles makes, and what became of it.
struct TextFileToMake {
  std::string name;
  std::string content;
  std::error_code error;
  FileInfo made;  // the new file, where it was made
};

// An open folder of a file layer; closed when it goes. Names given with it are found in that
// very folder, wherever its path leads by now.
class Folder {
 public:
  Folder() = default;
  Folder(FileLayer* owner, std::intptr_t handle, std::filesystem::path path)
      : owner_(owner), handle_(handle), path_(std::move(path)) {}
  Folder(Folder&& other) noexcept { *this = std::move(other); }
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() { Close(); }

  bool is_open() const { return owner_ != nullptr; }
  std::intptr_t handle() const { return handle_; }
  // The path it was opened by, for messages and for layers that address names by path.
  const std::filesystem::path& path() const { return path_; }
  void Close();

 private:
  FileLayer* owner_ = nullptr;
  std::intptr_t handle_ = -1;
  std::filesystem::path path_;
};

// Every operation returns an empty error on success. None of them ever replaces an existing
// file or follows a symbolic link at a name it is given.
class FileLayer {
 public:
  virtual ~FileLayer() = default;

  // Opens the folder at path, the one the user chose (links along the path are followed once,
  // now); anything that is no folder is refused.
  virtual std::error_code OpenFolder(const std::filesystem::path& path, Folder& folder) = 0;
  // Opens the folder `name` inside `in`; a symbolic link there is refused, never followed.
  virtual std::error_code OpenFolderIn(const Folder& in, std::string_view name, Folder& folder) = 0;
  // What is under name; no_such_file_or_directory (and kind kNone) when nothing is there.
  virtual std::error_code Get(const Folder& in, std::string_view name, FileInfo& info) = 0;
  // What the open folder itself is.
  virtual std::error_code GetFolder(const Folder& folder, FileInfo& info) = 0;
  // What the file system that holds the folder keeps of itself (see Volume): its id is empty
  // where the system does not tell it; operation_not_supported where the system tells nothing.
  virtual std::error_code GetVolume(const Folder& folder, Volume& volume);
  // Everything in a folder, in the order the system gives it.
  virtual std::error_code List(const Folder& folder, std::vector<ListedName>& names) = 0;
  // A second name `to` for the file `from`; fails with file_exists when `to` exists, and with
  // cross_device_link / operation_not_permitted / operation_not_supported where the file
  // system has no hard links.
  virtual std::error_code Link(const Folder& from_in, std::string_view from, const Folder& to_in,
                               std::string_view to) = 0;
  // A new file `to` with the data, modification time and permission bits of `from`; a
  // half-made copy is removed again. The data is not flushed: see FlushFile and FlushFiles.
  virtual std::error_code Copy(const Folder& from_in, std::string_view from, const Folder& to_in,
                               std::string_view to) = 0;
  // Gives the file `from` the name `to` in one step, failing when `to` exists.
  virtual std::error_code Move(const Folder& from_in, std::string_view from, const Folder& to_in,
                               std::string_view to) = 0;
  // Removes one name of a file (never a folder), whatever its permission bits.
  virtual std::error_code Delete(const Folder& in, std::string_view name) = 0;
  // Makes a folder; fails with file_exists when anything of that name is there.
  virtual std::error_code MakeFolder(const Folder& in, std::string_view name) = 0;
  // Removes an empty folder; fails with directory_not_empty otherwise.
  virtual std::error_code RemoveFolder(const Folder& in, std::string_view name) = 0;
  // Writes a file's data to disk.
  virtual std::error_code FlushFile(const Folder& in, std::string_view name) = 0;
  // Writes the data of many files to disk together, far quicker than one FlushFile after the
  // other; each file's error tells whether its data is on disk. Their names are not flushed
  // (see FlushFolder).
  virtual void FlushFiles(std::vector<FileToFlush>& files);
  // Writes a folder's names to disk.
  virtual std::error_code FlushFolder(const Folder& folder) = 0;
  // Whether two files hold the same bytes.
  virtual std::error_code SameContent(const Folder& a_in, std::string_view a, const Folder& b_in,
                                      std::string_view b, bool& same) = 0;
  // A new text file holding content; fails with file_exists when a file of that name is
  // there, and leaves no half-written file. The data is not flushed: see FlushFiles.
  virtual std::error_code CreateTextFile(const Folder& in, std::string_view name,
                                         std::string_view content) = 0;
  // Many new text files in one folder, each as CreateTextFile makes it, far quicker than one
  // after the other; of two with the same name the earlier one is made, and the later one
  // fails with file_exists. Their data is not flushed: see FlushFiles.
  virtual void CreateTextFiles(const Folder& in, std::vector<TextFileToMake>& files);
  // Whether the folder finds a name in any case (as FAT and exFAT cards do): one of the given
  // names that is there is looked up with its ASCII letters in the other case, and where some
  // file answers, the listing tells one file from two. Looks only, at most a few names; false
  // where no such name tells.
  virtual bool FindsAnyCase(const Folder& folder, const std::vector<std::string>& names);
  // Whether Get may be called from other threads (several at once) while this one works with
  // the layer.
  virtual bool LooksAhead() const { return false; }
  // Whether Delete keeps what it removes where the user can take it back (the desktop's trash).
  virtual bool DeletesToTrash() const { return false; }
  // Locks an open working folder against the locks of every other process, and of every other
  // open of it in this one, for as long as the folder stays open; the system drops the lock
  // when the process ends, however it ends. Shared locks may be held together, never beside an
  // exclusive one. Never waits: fails with resource_unavailable_try_again while another holds
  // the folder, and with operation_not_supported where the layer or its file system has no
  // such locks.
  virtual std::error_code LockFolder(const Folder& folder, bool shared);

 protected:
  friend class Folder;
  // Gives back what OpenFolder took for a folder.
  virtual void CloseFolder(std::intptr_t handle) noexcept = 0;
};

inline Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    Close();
    owner_ = std::exchange(other.owner_, nullptr);
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

inline void Folder::Close() {
  if (owner_ != nullptr) std::exchange(owner_, nullptr)->CloseFolder(handle_);
  handle_ = -1;
}

// The layer over this system's file operations.
FileLayer& SystemFiles();

// A layer that hands every operation to another one, for layers that change a few of them
// (tests that fail or slow down a step). Its folders are the other layer's own.
class ForwardingFiles : public FileLayer {
 public:
  explicit ForwardingFiles(FileLayer& to = SystemFiles()) : to_(to) {}

  std::error_code OpenFolder(const std::filesystem::path& path, Folder& folder) override {
    return to_.OpenFolder(path, folder);
  }
  std::error_code OpenFolderIn(const Folder& in, std::string_view name, Folder& folder) override {
    return to_.OpenFolderIn(in, name, folder);
  }
  std::error_code Get(const Folder& in, std::string_view name, FileInfo& info) override {
    return to_.Get(in, name, info);
  }
  std::error_code GetFolder(const Folder& folder, FileInfo& info) override {
    return to_.GetFolder(folder, info);
  }
  std::error_code GetVolume(const Folder& folder, Volume& volume) override {
    return to_.GetVolume(folder, volume);
  }
  std::error_code List(const Folder& folder, std::vector<ListedName>& names) override {
    return to_.List(folder, names);
  }
  std::error_code Link(const Folder& from_in, std::string_view from, const Folder& to_in,
                       std::string_view to) override {
    return to_.Link(from_in, from, to_in, to);
  }
  std::error_code Copy(const Folder& from_in, std::string_view from, const Folder& to_in,
                       std::string_view to) override {
    return to_.Copy(from_in, from, to_in, to);
  }
  std::error_code Move(const Folder& from_in, std::string_view from, const Folder& to_in,
                       std::string_view to) override {
    return to_.Move(from_in, from, to_in, to);
  }
  std::error_code Delete(const Folder& in, std::string_view name) override {
    return to_.Delete(in, name);
  }
  std::error_code MakeFolder(const Folder& in, std::string_view name) override {
    return to_.MakeFolder(in, name);
  }
  std::error_code RemoveFolder(const Folder& in, std::string_view name) override {
    return to_.RemoveFolder(in, name);
  }
  std::error_code FlushFile(const Folder& in, std::string_view name) override {
    return to_.FlushFile(in, name);
  }
  void FlushFiles(std::vector<FileToFlush>& files) override { to_.FlushFiles(files); }
  std::error_code FlushFolder(const Folder& folder) override { return to_.FlushFolder(folder); }
  std::error_code SameContent(const Folder& a_in, std::string_view a, const Folder& b_in,
                              std::string_view b, bool& same) override {
    return to_.SameContent(a_in, a, b_in, b, same);
  }
  std::error_code CreateTextFile(const Folder& in, std::string_view name,
                                 std::string_view content) override {
    return to_.CreateTextFile(in, name, content);
  }
  void CreateTextFiles(const Folder& in, std::vector<TextFileToMake>& files) override {
    to_.CreateTextFiles(in, files);
  }
  bool FindsAnyCase(const Folder& folder, const std::vector<std::string>& names) override {
    return to_.FindsAnyCase(folder, names);
  }
  bool DeletesToTrash() const override { return to_.DeletesToTrash(); }
  std::error_code LockFolder(const Folder& folder, bool shared) override {
    return to_.LockFolder(folder, shared);
  }

 protected:
  void CloseFolder(std::intptr_t) noexcept override {}  // never called: the folders are to_'s

 private:
  FileLayer& to_;
};

// The file commands of engine.h, working through the given layer.
Outcome RunRenaming(RenameJob& job, const std::function<bool()>& delete_old, FileLayer& files,
                    const RunProgressFn& progress = {});
// The same run, starting from the listing of the working folder that the file list took, where
// it still fits (else the run lists the folder itself).
Outcome RunRenaming(RenameJob& job, const std::function<bool()>& delete_old, FileLayer& files,
                    const RunProgressFn& progress, FolderListing listing);
// What a job holds while its run works: its names (kKept), or none (kLent) for a caller that
// reads the job only once the run has returned, such as a command that ends with its run. A
// lent job's names live in the run's plan alone, which spares their memory, and come back from
// it when the run returns: as after any run, or as they were where the run did not start.
enum class JobNames : std::uint8_t { kKept, kLent };
Outcome RunRenaming(RenameJob& job, const std::function<bool()>& delete_old, FileLayer& files,
                    const RunProgressFn& progress, FolderListing listing, JobNames names);
// The file list of dir as ListFolderFiles gives it, with the listing it was made from (empty
// where the folder changed while it was read).
std::vector<std::string> ListFolderFiles(const std::filesystem::path& dir, std::error_code& error,
                                         FolderListing& listing);
std::vector<PlannedEntry> PlanRenaming(const RenameJob& job, bool delete_old, FileLayer& files);
// The same dry run, starting from the file list's listing of the working folder where it still
// fits.
std::vector<PlannedEntry> PlanRenaming(const RenameJob& job, bool delete_old, FileLayer& files,
                                       FolderListing listing);
std::uint64_t CancelCopyBytes(const RenameJob& job, FileLayer& files);
Outcome WriteCompanionFiles(const RenameJob& job, FileLayer& files);
// The companion files of a job written into the open working folder, not yet on disk: the run
// puts them there before its end. written gets each file made (its name and what it is).
Outcome WriteCompanionFilesUnflushed(const RenameJob& job, FileLayer& files, const Folder& work,
                                     std::vector<TextFileToMake>& written);
// Puts the companion files of written on disk together; one that cannot be is removed again,
// reported in outcome, and leaves written.
void FlushCompanionFiles(FileLayer& files, const Folder& work, std::vector<TextFileToMake>& written,
                         Outcome& outcome);
Outcome DeleteListedFiles(RenameJob& job, bool confirmed, FileLayer& files);
// Undo and repair through the given layer (which tells the folder's volume, see GetVolume).
std::vector<PlannedEntry> PlanUndo(const std::filesystem::path& work_dir, FileLayer& files);
Outcome UndoLastRun(const std::filesystem::path& work_dir, FileLayer& files);
Repair RepairInterruptedRun(const std::filesystem::path& work_dir, FileLayer& files);

}  // namespace pelmo
