// The POSIX side of the file layer. Nothing here ever replaces a file: new names are made with
// link, O_EXCL or a rename that refuses an existing target (where there is none, a plain rename
// moves only over an empty claim just made with O_EXCL), so a slip in the run's checks can fail a
// step but never overwrite a user's file. Every name is resolved inside an open folder (openat and
// its kin, never following a symbolic link at the name), and what a folder's file system cannot
// do is found out once per folder, not per file. Copies keep the data's modification time and
// permission bits where the file system keeps them, and a copy that fails half-way is removed.
#include "file_layer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>

#include <fstream>
#endif

#include "text.h"
#include "volume_identity.h"

namespace pelmo {

namespace fs = std::filesystem;

namespace {

using detail::LastError;

// A name as the system calls take it: NUL-terminated, and refused when it holds a NUL or a
// separator (it would name something else than a file of this very folder).
class CName {
 public:
  explicit CName(std::string_view name) : text_(name) {}
  bool ok() const { return detail::IsPlainFileName(text_); }
  const char* c_str() const { return text_.c_str(); }

 private:
  std::string text_;
};

std::error_code BadName() { return std::make_error_code(std::errc::invalid_argument); }

// What one open folder's file system has shown it can or cannot do; each is tried once.
enum class Ability : unsigned char { kUntried, kYes, kNo };

struct OpenedFolder {
  int fd = -1;
  Ability no_replace_rename = Ability::kUntried;
  Ability hard_links = Ability::kUntried;
};

OpenedFolder& Of(const Folder& folder) { return *reinterpret_cast<OpenedFolder*>(folder.handle()); }
int Fd(const Folder& folder) { return Of(folder).fd; }

// Closes fd, keeping the first error.
void CloseInto(int fd, std::error_code& error) {
  if (::close(fd) != 0 && !error) error = LastError();
}

FileKind KindOf(mode_t mode) {
  return S_ISREG(mode)   ? FileKind::kFile
         : S_ISDIR(mode) ? FileKind::kFolder
         : S_ISLNK(mode) ? FileKind::kLink
                         : FileKind::kOther;
}

FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  info.kind = KindOf(st.st_mode);
  info.read_only = (st.st_mode & S_IWUSR) == 0;
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.links = static_cast<std::uint64_t>(st.st_nlink);
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  info.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return info;
}

FileKind KindOfListed(unsigned char type) {
  switch (type) {
    case DT_REG:
      return FileKind::kFile;
    case DT_DIR:
      return FileKind::kFolder;
    case DT_LNK:
      return FileKind::kLink;
    case DT_UNKNOWN:
      return FileKind::kUnknown;
    default:
      return FileKind::kOther;
  }
}

bool MeansNoHardLinks(int code) {
  return code == EPERM || code == EOPNOTSUPP || code == ENOTSUP || code == ENOSYS || code == EXDEV;
}

// Whether a failed call means that the file system has no such operation at all.
bool KeepsNoSuchThing(int code) { return code == ENOSYS || code == EOPNOTSUPP || code == ENOTSUP; }

// Copies the data from in to out: in the kernel where it can, by read and write otherwise.
std::error_code CopyData(int in, int out, std::uint64_t size) {
#ifdef __linux__
  std::uint64_t left = size;
  bool kernel_copy = true;
  while (kernel_copy && left > 0) {
    const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, left, 0);
    if (copied < 0) {
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
          errno == EPERM || errno == EBADF) {
        kernel_copy = false;
        break;
      }
      return LastError();
    }
    if (copied == 0) break;  // the file became shorter: the rest is copied by read below
    left -= static_cast<std::uint64_t>(copied);
  }
#else
  (void)size;
#endif
  // Whatever is left by read and write, from the current offsets on: everything where the
  // kernel copy is not available, and anything the file grew by meanwhile.
  static constexpr std::size_t kBuffer = 1 << 20;
  std::unique_ptr<char[]> buffer(new char[kBuffer]);
  for (;;) {
    const ssize_t got = ::read(in, buffer.get(), kBuffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (got == 0) return {};
    const char* data = buffer.get();
    std::size_t rest = static_cast<std::size_t>(got);
    while (rest > 0) {
      const ssize_t put = ::write(out, data, rest);
      if (put < 0) {
        if (errno == EINTR) continue;
        return LastError();
      }
      data += put;
      rest -= static_cast<std::size_t>(put);
    }
  }
}

// Writes all of content to fd.
std::error_code WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Whether two open files hold the same bytes, read side by side.
std::error_code SameBytes(int a, int b, bool& same) {
  same = false;
  static constexpr std::size_t kBuffer = 1 << 16;
  std::vector<char> one(kBuffer);
  std::vector<char> two(kBuffer);
  const auto fill = [](int fd, char* data, std::size_t& got) -> std::error_code {
    got = 0;
    while (got < kBuffer) {
      const ssize_t n = ::read(fd, data + got, kBuffer - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return LastError();
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return {};
  };
  for (;;) {
    std::size_t got_one = 0;
    std::size_t got_two = 0;
    if (const std::error_code error = fill(a, one.data(), got_one)) return error;
    if (const std::error_code error = fill(b, two.data(), got_two)) return error;
    if (got_one != got_two || std::memcmp(one.data(), two.data(), got_one) != 0) return {};
    if (got_one < kBuffer) {
      same = true;
      return {};
    }
  }
}

// Flushing many files together. One syncfs of their file system is the quickest way from a few
// dozen files on (1,500 new files of 1 KiB on ext4: 20-45 ms on a quiet disk, beside 70-130 ms
// for an fdatasync of each from eight threads once every one's writeback has been started, and
// 450 ms from one thread without that start), but it also writes whatever else waits for that
// disk; below that, or where much other data waits, each file is flushed by itself.
constexpr std::size_t kSyncFsFrom = 64;
constexpr std::uint64_t kDirtyForSyncFs = std::uint64_t{64} << 20;
constexpr std::size_t kFlushThreads = 8;
// Making many small files in one folder: four threads, each file's writeback started as soon as
// it is written, took 1,500 companion files and their syncfs on ext4 from 94 ms to 65 ms
// (medians; one thread without the early start). The threads wait for one another on the
// folder, so more do not help.
constexpr std::size_t kMakeThreads = 4;
constexpr std::size_t kMakeThreadsFrom = 32;

#ifdef __linux__
// Whether a syncfs of the file system that holds fd puts the data of its files on disk as surely
// as an fdatasync of each: the local journaling file systems, whose sync commits the journal and
// flushes the disk's cache. Not FUSE, network file systems or FAT, whose sync may not.
bool SyncFsFlushesData(int fd) {
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
      return true;
    default:
      return false;
  }
}

// The data of the whole system that waits to be written (or is being written), in bytes; the
// largest number where it cannot be read.
std::uint64_t DirtyBytes() {
  std::ifstream in("/proc/meminfo");
  std::uint64_t total = 0;
  int found = 0;
  std::string key;
  std::uint64_t kilobytes = 0;
  std::string unit;
  while (in >> key >> kilobytes) {
    std::getline(in, unit);
    if (key == "Dirty:" || key == "Writeback:") {
      total += kilobytes << 10;
      ++found;
    }
  }
  return found == 2 ? total : UINT64_MAX;
}
#endif

// Whether every file of the batch lies on one device (found from its folder).
bool OnOneDevice(const std::vector<FileToFlush>& files, int& fd) {
  fd = Fd(*files.front().in);
  struct stat first {};
  if (::fstat(fd, &first) != 0) return false;
  for (const FileToFlush& file : files) {
    if (file.in == files.front().in) continue;
    struct stat other {};
    if (::fstat(Fd(*file.in), &other) != 0 || other.st_dev != first.st_dev) return false;
  }
  return true;
}

class PosixFiles final : public FileLayer {
 public:
  std::error_code OpenFolder(const fs::path& path, Folder& folder) override {
    return Open(AT_FDCWD, path.c_str(), path, 0, folder);
  }

  std::error_code OpenFolderIn(const Folder& in, std::string_view name, Folder& folder) override {
    const CName c(name);
    if (!c.ok()) return BadName();
    return Open(Fd(in), c.c_str(), PathInDir(in.path(), name), O_NOFOLLOW, folder);
  }

  std::error_code Get(const Folder& in, std::string_view name, FileInfo& info) override {
    info = FileInfo{};
    const CName c(name);
    if (!c.ok()) return BadName();
    struct stat st {};
    if (::fstatat(Fd(in), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
    info = InfoOf(st);
    return {};
  }

  std::error_code GetFolder(const Folder& folder, FileInfo& info) override {
    info = FileInfo{};
    struct stat st {};
    if (::fstat(Fd(folder), &st) != 0) return LastError();
    info = InfoOf(st);
    return {};
  }

  std::error_code GetVolume(const Folder& folder, Volume& volume) override {
    volume = Volume{};
#ifdef __linux__
    const int fd = Fd(folder);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return LastError();
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string path(4096, '\0');
    const ssize_t length = ::readlink(link, path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size())
      return std::make_error_code(std::errc::operation_not_supported);
    path.resize(static_cast<std::size_t>(length));
    // The mount's number in the mount table, and the number that no later mount gets again.
    constexpr unsigned kUniqueMountId = 0x4000;  // STATX_MNT_ID_UNIQUE, Linux 6.8 on
    std::uint64_t mount_id = 0;
    struct statx about {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &about) == 0 &&
        (about.stx_mask & STATX_MNT_ID) != 0)
      mount_id = about.stx_mnt_id;
    std::uint64_t fsid = 0;
    struct statfs fs_info {};
    if (::fstatfs(fd, &fs_info) == 0) {
      int words[2];
      std::memcpy(words, &fs_info.f_fsid, sizeof words);
      fsid = (static_cast<std::uint64_t>(static_cast<unsigned>(words[0])) << 32) |
             static_cast<unsigned>(words[1]);
    }
    // A run asks for the volume of its folder several times: the last answer stands for this
    // very mount (told by its number that no later mount gets) and folder, and spares the
    // mount table and the device.
    about = {};
    std::uint64_t unique_id = 0;
    if (::statx(fd, "", AT_EMPTY_PATH, kUniqueMountId, &about) == 0 &&
        (about.stx_mask & kUniqueMountId) != 0)
      unique_id = about.stx_mnt_id;
    const VolumeAsked asked{unique_id, st.st_dev, st.st_ino, fsid, path};
    {
      const std::lock_guard<std::mutex> lock(last_volume_lock_);
      if (unique_id != 0 && last_volume_asked_ == asked) {
        volume = last_volume_;
        return {};
      }
    }
    if (!detail::VolumeFromTables(detail::VolumeSources{}, mount_id, major(st.st_dev),
                                  minor(st.st_dev), path, fsid, volume))
      return std::make_error_code(std::errc::operation_not_supported);
    std::string boot;
    std::getline(std::ifstream("/proc/sys/kernel/random/boot_id"), boot);
    if (!boot.empty() && unique_id != 0) volume.mounting = boot + "/" + std::to_string(unique_id);
    const std::lock_guard<std::mutex> lock(last_volume_lock_);
    last_volume_asked_ = asked;
    last_volume_ = volume;
    return {};
#else
    (void)folder;
    return std::make_error_code(std::errc::operation_not_supported);
#endif
  }

  bool LooksAhead() const override { return true; }

  std::error_code List(const Folder& folder, std::vector<ListedName>& names) override {
    names.clear();
    // A listing of its own: the folder's handle keeps its offset untouched.
    const int fd = ::openat(Fd(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return LastError();
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      std::error_code error = LastError();
      ::close(fd);
      return error;
    }
    std::error_code error;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) error = LastError();
        break;
      }
      const char* n = entry->d_name;
      if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
      names.push_back({n, KindOfListed(entry->d_type), static_cast<std::uint64_t>(entry->d_ino)});
    }
    ::closedir(dir);
    if (error) names.clear();
    return error;
  }

  std::error_code Link(const Folder& from_in, std::string_view from, const Folder& to_in,
                       std::string_view to) override {
    const CName a(from);
    const CName b(to);
    if (!a.ok() || !b.ok()) return BadName();
    OpenedFolder& target = Of(to_in);
    if (target.hard_links == Ability::kNo)
      return std::make_error_code(std::errc::operation_not_permitted);
    // linkat without AT_SYMLINK_FOLLOW links the name itself, never what a link points to.
    if (::linkat(Fd(from_in), a.c_str(), target.fd, b.c_str(), 0) == 0) {
      target.hard_links = Ability::kYes;
      return {};
    }
    const int code = errno;
    if (code == EPERM || code == EOPNOTSUPP || code == ENOTSUP || code == ENOSYS) {
      // Refused for every file here, or for this one only? A folder that has made a link
      // before has links; otherwise this file system has none.
      if (target.hard_links == Ability::kUntried) target.hard_links = Ability::kNo;
    }
    return {code, std::generic_category()};
  }

  std::error_code Copy(const Folder& from_in, std::string_view from, const Folder& to_in,
                       std::string_view to) override {
    const CName a(from);
    const CName b(to);
    if (!a.ok() || !b.ok()) return BadName();
    const int in = ::openat(Fd(from_in), a.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return LastError();
    std::error_code error;
    struct stat st {};
    if (::fstat(in, &st) != 0) {
      error = LastError();
      CloseInto(in, error);
      return error;
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(in);
      return std::make_error_code(std::errc::invalid_argument);
    }
    const int out =
        ::openat(Fd(to_in), b.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
      error = LastError();
      ::close(in);
      return error;
    }
    error = CopyData(in, out, static_cast<std::uint64_t>(st.st_size));
    // A file system that keeps no permission bits or times (some card drivers) gives a copy
    // without them.
    if (!error && ::fchmod(out, st.st_mode & 07777) != 0 && !KeepsNoSuchThing(errno))
      error = LastError();
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (!error && ::futimens(out, times) != 0 && !KeepsNoSuchThing(errno)) error = LastError();
    CloseInto(out, error);
    ::close(in);
    if (error) ::unlinkat(Fd(to_in), b.c_str(), 0);  // our own half-made copy
    return error;
  }

  std::error_code Move(const Folder& from_in, std::string_view from, const Folder& to_in,
                       std::string_view to) override {
    const CName a(from);
    const CName b(to);
    if (!a.ok() || !b.ok()) return BadName();
    OpenedFolder& source = Of(from_in);
    OpenedFolder& target = Of(to_in);
#ifdef __linux__
    if (target.no_replace_rename != Ability::kNo) {
      if (::syscall(SYS_renameat2, source.fd, a.c_str(), target.fd, b.c_str(), RENAME_NOREPLACE) ==
          0) {
        target.no_replace_rename = Ability::kYes;
        return {};
      }
      if ((errno != EINVAL && errno != ENOSYS) || target.no_replace_rename == Ability::kYes)
        return LastError();
      target.no_replace_rename = Ability::kNo;  // this file system cannot refuse a target
    }
#else
    target.no_replace_rename = Ability::kNo;
#endif
    // Without a rename that refuses to replace: a second name, then the first one goes.
    if (target.hard_links != Ability::kNo) {
      if (::linkat(source.fd, a.c_str(), target.fd, b.c_str(), 0) == 0) {
        target.hard_links = Ability::kYes;
        if (::unlinkat(source.fd, a.c_str(), 0) != 0) {
          std::error_code error = LastError();
          ::unlinkat(target.fd, b.c_str(), 0);  // back to the one name it had
          return error;
        }
        return {};
      }
      if (errno == EEXIST || !MeansNoHardLinks(errno)) return LastError();
      if (errno != EXDEV) target.hard_links = Ability::kNo;
    }
    // No hard links either (FAT, exFAT): the new name is claimed first by making it as an
    // empty file that no one else has, then the file moves over that claim. A name that is
    // taken, or that the file system cannot make, fails before anything has moved. The claim
    // is made without opening it (one call, and on a card's driver no flush at a close), or
    // opened exclusively where the file system cannot make a file that way.
    if (::mknodat(target.fd, b.c_str(), S_IFREG | 0600, 0) != 0) {
      if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return LastError();
      const int claim = ::openat(target.fd, b.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (claim < 0) return LastError();
      ::close(claim);
    }
    if (::renameat(source.fd, a.c_str(), target.fd, b.c_str()) != 0) {
      std::error_code error = LastError();
      ::unlinkat(target.fd, b.c_str(), 0);  // our own claim
      return error;
    }
    return {};
  }

  std::error_code Delete(const Folder& in, std::string_view name) override {
    const CName c(name);
    if (!c.ok()) return BadName();
    if (::unlinkat(Fd(in), c.c_str(), 0) != 0) return LastError();
    return {};
  }

  std::error_code MakeFolder(const Folder& in, std::string_view name) override {
    const CName c(name);
    if (!c.ok()) return BadName();
    if (::mkdirat(Fd(in), c.c_str(), 0777) != 0) return LastError();
    return {};
  }

  std::error_code RemoveFolder(const Folder& in, std::string_view name) override {
    const CName c(name);
    if (!c.ok()) return BadName();
    if (::unlinkat(Fd(in), c.c_str(), AT_REMOVEDIR) != 0) {
      if (errno == EEXIST) return std::make_error_code(std::errc::directory_not_empty);
      return LastError();
    }
    return {};
  }

  std::error_code FlushFile(const Folder& in, std::string_view name) override {
    const CName c(name);
    if (!c.ok()) return BadName();
    const int fd = ::openat(Fd(in), c.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return LastError();
    std::error_code error;
    if (::fsync(fd) != 0) error = LastError();
    CloseInto(fd, error);
    return error;
  }

  void FlushFiles(std::vector<FileToFlush>& files) override {
    if (files.empty()) return;
#ifdef __linux__
    int fd = -1;
    if (files.size() >= kSyncFsFrom && OnOneDevice(files, fd) && SyncFsFlushesData(fd) &&
        DirtyBytes() <= kDirtyForSyncFs) {
      if (::syncfs(fd) == 0) {
        for (FileToFlush& file : files) file.error.clear();
        return;
      }
      // A file system that reports a failed write: each file tells whether it is among them.
    }
    // Every file's writeback starts first, so that the disk gets them together.
    for (const FileToFlush& file : files) {
      const CName c(file.name);
      if (!c.ok()) continue;
      const int one = ::openat(Fd(*file.in), c.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (one < 0) continue;
      ::sync_file_range(one, 0, 0, SYNC_FILE_RANGE_WRITE);
      ::close(one);
    }
#endif
    const auto flush = [&files](std::size_t k) {
      FileToFlush& file = files[k];
      const CName c(file.name);
      if (!c.ok()) {
        file.error = BadName();
        return;
      }
      const int one = ::openat(Fd(*file.in), c.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (one < 0) {
        file.error = LastError();
        return;
      }
      file.error.clear();
      if (::fdatasync(one) != 0) file.error = LastError();
      CloseInto(one, file.error);
    };
    const std::size_t threads = std::min(kFlushThreads, files.size());
    if (threads <= 1) {
      for (std::size_t k = 0; k < files.size(); ++k) flush(k);
      return;
    }
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
      for (std::size_t k = next++; k < files.size(); k = next++) flush(k);
    };
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();
  }

  void CreateTextFiles(const Folder& in, std::vector<TextFileToMake>& files) override {
    const int dir = Fd(in);
    const auto make = [dir](TextFileToMake& file) {
      file.made = FileInfo{};
      const CName c(file.name);
      if (!c.ok()) {
        file.error = BadName();
        return;
      }
      const int fd =
          ::openat(dir, c.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd < 0) {
        file.error = LastError();
        return;
      }
      file.error = WriteAll(fd, file.content);
#ifdef __linux__
      // Its writeback starts at once, so that the flush of the batch finds little left to do.
      if (!file.error) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
      struct stat st {};
      if (!file.error && ::fstat(fd, &st) != 0) file.error = LastError();
      CloseInto(fd, file.error);
      if (file.error) {
        ::unlinkat(dir, c.c_str(), 0);  // our own half-written file
      } else {
        file.made = InfoOf(st);
      }
    };
    const std::size_t threads =
        files.size() < kMakeThreadsFrom ? 1 : std::min(kMakeThreads, files.size() / 8);
    if (threads <= 1) {
      for (TextFileToMake& file : files) make(file);
      return;
    }
    // Each thread takes the names of one share of the hash values, in their order, so that of
    // two files of one name the earlier is always made.
    const auto work = [&](std::size_t share) {
      for (TextFileToMake& file : files)
        if (std::hash<std::string>{}(file.name) % threads == share) make(file);
    };
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work, t);
    work(0);
    for (std::thread& helper : helpers) helper.join();
  }

  std::error_code FlushFolder(const Folder& folder) override {
    if (::fsync(Fd(folder)) != 0) return LastError();
    return {};
  }

  std::error_code SameContent(const Folder& a_in, std::string_view a, const Folder& b_in,
                              std::string_view b, bool& same) override {
    same = false;
    const CName one(a);
    const CName two(b);
    if (!one.ok() || !two.ok()) return BadName();
    const int fa = ::openat(Fd(a_in), one.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fa < 0) return LastError();
    const int fb = ::openat(Fd(b_in), two.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fb < 0) {
      std::error_code error = LastError();
      ::close(fa);
      return error;
    }
    const std::error_code error = SameBytes(fa, fb, same);
    ::close(fa);
    ::close(fb);
    return error;
  }

  // flock, not fcntl: it belongs to this very open of the folder (two opens exclude each other
  // also within one process), a folder takes it (as do card file systems through FUSE), and it
  // needs no file of its own.
  std::error_code LockFolder(const Folder& folder, bool shared) override {
    for (;;) {
      if (::flock(Fd(folder), (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0) return {};
      const int code = errno;
      if (code == EINTR) continue;
      if (code == EWOULDBLOCK)
        return std::make_error_code(std::errc::resource_unavailable_try_again);
      if (code == ENOLCK || code == EINVAL || KeepsNoSuchThing(code))
        return std::make_error_code(std::errc::operation_not_supported);
      return {code, std::generic_category()};
    }
  }

  std::error_code CreateTextFile(const Folder& in, std::string_view name,
                                 std::string_view content) override {
    const CName c(name);
    if (!c.ok()) return BadName();
    const int fd =
        ::openat(Fd(in), c.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return LastError();
    std::error_code error = WriteAll(fd, content);
    CloseInto(fd, error);
    if (error) ::unlinkat(Fd(in), c.c_str(), 0);  // our own half-written file
    return error;
  }

 protected:
  void CloseFolder(std::intptr_t handle) noexcept override {
    auto* opened = reinterpret_cast<OpenedFolder*>(handle);
    ::close(opened->fd);
    delete opened;
  }

 private:
  std::error_code Open(int at, const char* name, fs::path path, int follow, Folder& folder) {
    folder.Close();
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow);
    if (fd < 0) return LastError();
    auto* opened = new OpenedFolder;
    opened->fd = fd;
    folder = Folder(this, reinterpret_cast<std::intptr_t>(opened), std::move(path));
    return {};
  }

  // What GetVolume was last asked about: the mount, the folder and its path.
  struct VolumeAsked {
    std::uint64_t unique_mount = 0;  // 0: the system tells no such number, and nothing is kept
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t fsid = 0;
    std::string path;
    bool operator==(const VolumeAsked&) const = default;
  };
  std::mutex last_volume_lock_;
  VolumeAsked last_volume_asked_;
  Volume last_volume_;
};

using SystemLayer = PosixFiles;

}  // namespace

FileLayer& SystemFiles() {
  static SystemLayer files;
  return files;
}

}  // namespace pelmo
