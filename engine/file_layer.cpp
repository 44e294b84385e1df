// The system's file operations behind the file layer. Nothing here ever replaces a file: new
// names are made with link, O_EXCL or a rename that refuses an existing target (where there is
// none, a plain rename moves only over an empty claim just made with O_EXCL), so a slip in the
// run's checks can fail a step but never overwrite a user's file. Every name is resolved
// inside an open folder (openat and its kin, never following a symbolic link at the name), and
// what a folder's file system cannot do is found out once per folder, not per file. Copies keep
// the data's modification time and permission bits where the file system keeps them, and a
// copy that fails half-way is removed again. On Windows the same promises rest on
// CreateHardLinkW, MoveFileExW without MOVEFILE_REPLACE_EXISTING, CopyFileExW with
// COPY_FILE_FAIL_IF_EXISTS and on folders held open so that they cannot be renamed or replaced
// (see WindowsFiles).
#include "file_layer.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "text.h"

#ifdef _WIN32
#include <windows.h>

#include <utility>
#else
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/syscall.h>
#endif
#endif

namespace pelmo {

namespace fs = std::filesystem;

#ifndef _WIN32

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

  std::error_code CreateTextFile(const Folder& in, std::string_view name,
                                 std::string_view content) override {
    const CName c(name);
    if (!c.ok()) return BadName();
    const int fd =
        ::openat(Fd(in), c.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return LastError();
    std::error_code error = detail::WriteAllAndSync(fd, content);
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
};

using SystemLayer = PosixFiles;

}  // namespace

#else  // _WIN32

namespace {

using detail::LastError;

std::error_code BadName() { return std::make_error_code(std::errc::invalid_argument); }

std::error_code ErrorOf(DWORD code) {
  switch (code) {
    // A name Windows cannot take is no missing file: the run must not count it as free.
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return std::make_error_code(std::errc::invalid_argument);
    case ERROR_FILENAME_EXCED_RANGE:
      return std::make_error_code(std::errc::filename_too_long);
    default:
      return {static_cast<int>(code), std::system_category()};
  }
}

std::error_code Last() { return ErrorOf(::GetLastError()); }

// What one open folder's file system has shown it can or cannot do; each is tried once.
enum class Ability : unsigned char { kUntried, kYes, kNo };

// Windows has no calls inside a folder handle. The folder is held open instead, shared for
// reading and writing (the user and other programs go on working in it) but not for deletion,
// so that nobody can rename or remove it, or put a link in its place, while it is open: the
// final path the handle was resolved to keeps naming that very folder, and each name is joined
// to it. The "\\?\" form of that path takes names as they are (no dots or blanks dropped, no
// device names, no length limit of 260).
struct OpenedFolder {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring base;  // the folder's final path, "\\?\C:\..." or "\\?\UNC\..."
  Ability hard_links = Ability::kUntried;
};

OpenedFolder& Of(const Folder& folder) { return *reinterpret_cast<OpenedFolder*>(folder.handle()); }

// The full path of a name in an open folder; refuses names that are no plain file names.
std::error_code Named(const Folder& in, std::string_view name, std::wstring& path) {
  if (!detail::IsPlainFileName(name)) return BadName();
  path = Of(in).base;
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  path += detail::WideText(name);
  return {};
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Opens the name itself: a link is never followed, a folder can be opened too.
constexpr DWORD kNoFollow = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

// Closes a handle when it goes.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() {
    if (ok()) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

HANDLE OpenName(const std::wstring& path, DWORD access, DWORD share = kShareAll) {
  return ::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, kNoFollow, nullptr);
}

// Symbolic links and junctions (reparse points that stand for another name) are links; other
// reparse points (cloud placeholders, deduplicated files) are the files or folders they hold.
FileKind KindOf(DWORD attributes, DWORD reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag))
    return FileKind::kLink;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kFolder : FileKind::kFile;
}

// A file time (100 ns since 1601) as nanoseconds since 1970.
std::int64_t Nanoseconds(const LARGE_INTEGER& time) {
  return (time.QuadPart - 116444736000000000LL) * 100;
}

std::error_code InfoOf(HANDLE handle, FileInfo& info) {
  BY_HANDLE_FILE_INFORMATION by_handle{};
  FILE_BASIC_INFO basic{};
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandle(handle, &by_handle) ||
      !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
    return Last();
  if ((by_handle.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      !::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
    return Last();
  info.kind = KindOf(by_handle.dwFileAttributes, tag.ReparseTag);
  info.read_only = (by_handle.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  info.size = (static_cast<std::uint64_t>(by_handle.nFileSizeHigh) << 32) | by_handle.nFileSizeLow;
  info.links = by_handle.nNumberOfLinks;
  info.device = by_handle.dwVolumeSerialNumber;
  info.inode =
      (static_cast<std::uint64_t>(by_handle.nFileIndexHigh) << 32) | by_handle.nFileIndexLow;
  info.modified_ns = Nanoseconds(basic.LastWriteTime);
  info.changed_ns = Nanoseconds(basic.ChangeTime);
  return {};
}

// Reads up to size bytes, fewer only at the end of the file.
std::error_code ReadFull(HANDLE file, char* data, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    DWORD n = 0;
    if (!::ReadFile(file, data + got, static_cast<DWORD>(size - got), &n, nullptr)) return Last();
    if (n == 0) break;
    got += n;
  }
  return {};
}

bool MeansNoHardLinks(DWORD code) {
  return code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED ||
         code == ERROR_INVALID_PARAMETER;
}

// Windows' basic information of an open file, its attributes changed.
bool SetAttributes(HANDLE file, FILE_BASIC_INFO basic, DWORD attributes) {
  basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  return ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

class WindowsFiles final : public FileLayer {
 public:
  std::error_code OpenFolder(const fs::path& path, Folder& folder) override {
    return Open(path.wstring(), path, true, folder);
  }

  std::error_code OpenFolderIn(const Folder& in, std::string_view name, Folder& folder) override {
    std::wstring path;
    if (const std::error_code error = Named(in, name, path)) return error;
    return Open(path, PathInDir(in.path(), name), false, folder);
  }

  std::error_code Get(const Folder& in, std::string_view name, FileInfo& info) override {
    info = FileInfo{};
    std::wstring path;
    if (const std::error_code error = Named(in, name, path)) return error;
    // Attributes alone: such an open is never refused for a file that others hold open.
    const Handle file(OpenName(path, FILE_READ_ATTRIBUTES));
    if (!file.ok()) return Last();
    const std::error_code error = InfoOf(file.get(), info);
    if (error) info = FileInfo{};
    return error;
  }

  std::error_code GetFolder(const Folder& folder, FileInfo& info) override {
    info = FileInfo{};
    const std::error_code error = InfoOf(Of(folder).handle, info);
    if (error) info = FileInfo{};
    return error;
  }

  // Get keeps no state of its own: a second thread may look ahead.
  bool LooksAhead() const override { return true; }

  std::error_code List(const Folder& folder, std::vector<ListedName>& names) override {
    names.clear();
    // Read from the folder's own handle: the names of that very folder, with kind and file id.
    std::vector<std::uint64_t> words(8192);  // 64 KiB, aligned as the entries need
    char* const buffer = reinterpret_cast<char*>(words.data());
    const DWORD size = static_cast<DWORD>(words.size() * sizeof(std::uint64_t));
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
      if (!::GetFileInformationByHandleEx(Of(folder).handle, kind, buffer, size)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_NO_MORE_FILES) return {};
        names.clear();
        return ErrorOf(code);
      }
      kind = FileIdBothDirectoryInfo;
      for (std::size_t at = 0;;) {
        const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
        const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
        if (name != L"." && name != L"..") {
          // For a reparse point the listing gives its tag where the extended attributes'
          // size would stand.
          const bool hidden =
              (entry->FileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
          names.push_back({detail::Utf8Text(name), KindOf(entry->FileAttributes, entry->EaSize),
                           static_cast<std::uint64_t>(entry->FileId.QuadPart), hidden});
        }
        if (entry->NextEntryOffset == 0) break;
        at += entry->NextEntryOffset;
      }
    }
  }

  std::error_code Link(const Folder& from_in, std::string_view from, const Folder& to_in,
                       std::string_view to) override {
    std::wstring a;
    std::wstring b;
    if (auto error = Named(from_in, from, a)) return error;
    if (auto error = Named(to_in, to, b)) return error;
    OpenedFolder& target = Of(to_in);
    if (target.hard_links == Ability::kNo)
      return std::make_error_code(std::errc::operation_not_permitted);
    if (::CreateHardLinkW(b.c_str(), a.c_str(), nullptr)) {
      target.hard_links = Ability::kYes;
      return {};
    }
    const DWORD code = ::GetLastError();
    if (code == ERROR_NOT_SAME_DEVICE) return std::make_error_code(std::errc::cross_device_link);
    if (code == ERROR_TOO_MANY_LINKS) return std::make_error_code(std::errc::too_many_links);
    if (MeansNoHardLinks(code) && target.hard_links == Ability::kUntried) {
      // Refused for every file here, or for this one only (a read-only or locked file)? A
      // folder that has made a link before has links; otherwise this file system (FAT, exFAT)
      // has none.
      target.hard_links = Ability::kNo;
      return std::make_error_code(std::errc::operation_not_permitted);
    }
    return ErrorOf(code);
  }

  std::error_code Copy(const Folder& from_in, std::string_view from, const Folder& to_in,
                       std::string_view to) override {
    std::wstring a;
    std::wstring b;
    if (auto error = Named(from_in, from, a)) return error;
    if (auto error = Named(to_in, to, b)) return error;
    FileInfo source;
    {
      const Handle file(OpenName(a, FILE_READ_ATTRIBUTES));
      if (!file.ok()) return Last();
      if (const std::error_code error = InfoOf(file.get(), source)) return error;
    }
    if (source.kind != FileKind::kFile) return std::make_error_code(std::errc::invalid_argument);
    // Keeps the data's modification time and the attributes (read-only among them); never
    // replaces a file, and removes a half-made copy itself.
    if (!::CopyFileExW(a.c_str(), b.c_str(), nullptr, nullptr, nullptr,
                       COPY_FILE_FAIL_IF_EXISTS | COPY_FILE_COPY_SYMLINK))
      return Last();
    return {};
  }

  std::error_code Move(const Folder& from_in, std::string_view from, const Folder& to_in,
                       std::string_view to) override {
    std::wstring a;
    std::wstring b;
    if (auto error = Named(from_in, from, a)) return error;
    if (auto error = Named(to_in, to, b)) return error;
    // Without MOVEFILE_REPLACE_EXISTING a file under `to` is never replaced, and without
    // MOVEFILE_COPY_ALLOWED nothing is copied to another drive (cross_device_link).
    if (!::MoveFileExW(a.c_str(), b.c_str(), 0)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_NOT_SAME_DEVICE) return std::make_error_code(std::errc::cross_device_link);
      return ErrorOf(code);
    }
    return {};
  }

  std::error_code Delete(const Folder& in, std::string_view name) override {
    std::wstring path;
    if (auto error = Named(in, name, path)) return error;
    const Handle file(OpenName(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES));
    if (!file.ok()) return Last();
    FILE_BASIC_INFO basic{};
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic) ||
        !::GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag))
      return Last();
    if (KindOf(tag.FileAttributes, tag.ReparseTag) == FileKind::kFolder)
      return std::make_error_code(std::errc::is_a_directory);
    // The name goes at once, read-only or not, where Windows can (NTFS on Windows 10 1809 on).
    FILE_DISPOSITION_INFO_EX at_once{};
    at_once.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                    FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
    const auto kDispositionEx =
        static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);  // FileDispositionInfoEx
    if (::SetFileInformationByHandle(file.get(), kDispositionEx, &at_once, sizeof at_once))
      return {};
    // Elsewhere: a read-only file is made writable for the moment it is marked for deletion,
    // then read-only again, so that any other name of it stays read-only.
    const DWORD attributes = basic.FileAttributes;
    const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (read_only && !SetAttributes(file.get(), basic, attributes & ~FILE_ATTRIBUTE_READONLY))
      return Last();
    FILE_DISPOSITION_INFO on_close{TRUE};
    std::error_code error;
    if (!::SetFileInformationByHandle(file.get(), FileDispositionInfo, &on_close, sizeof on_close))
      error = Last();
    if (read_only) SetAttributes(file.get(), basic, attributes);
    return error;  // the name goes when the handle closes
  }

  std::error_code MakeFolder(const Folder& in, std::string_view name) override {
    std::wstring path;
    if (auto error = Named(in, name, path)) return error;
    if (!::CreateDirectoryW(path.c_str(), nullptr)) return Last();
    return {};
  }

  std::error_code RemoveFolder(const Folder& in, std::string_view name) override {
    std::wstring path;
    if (auto error = Named(in, name, path)) return error;
    const Handle folder(OpenName(path, DELETE | FILE_READ_ATTRIBUTES));
    if (!folder.ok()) return Last();
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(folder.get(), FileAttributeTagInfo, &tag, sizeof tag))
      return Last();
    // A link to a folder, or a file, is no folder to remove.
    if (KindOf(tag.FileAttributes, tag.ReparseTag) != FileKind::kFolder)
      return std::make_error_code(std::errc::not_a_directory);
    FILE_DISPOSITION_INFO on_close{TRUE};
    if (!::SetFileInformationByHandle(folder.get(), FileDispositionInfo, &on_close,
                                      sizeof on_close)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_DIR_NOT_EMPTY) return std::make_error_code(std::errc::directory_not_empty);
      return ErrorOf(code);
    }
    return {};
  }

  std::error_code FlushFile(const Folder& in, std::string_view name) override {
    std::wstring path;
    if (auto error = Named(in, name, path)) return error;
    Handle file(OpenName(path, GENERIC_WRITE));
    if (file.ok()) {
      if (!::FlushFileBuffers(file.get())) return Last();
      return {};
    }
    if (::GetLastError() != ERROR_ACCESS_DENIED) return Last();
    // A read-only file (a copy keeps the attribute) cannot be opened for writing, and only a
    // handle with write access can be flushed: the attribute is lifted for that moment where
    // no other name shares it.
    const Handle attributes_only(OpenName(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES));
    if (!attributes_only.ok()) return Last();
    FILE_BASIC_INFO basic{};
    FileInfo info;
    if (const std::error_code error = InfoOf(attributes_only.get(), info)) return error;
    if (!info.read_only || info.links != 1 ||
        !::GetFileInformationByHandleEx(attributes_only.get(), FileBasicInfo, &basic, sizeof basic))
      return std::make_error_code(std::errc::permission_denied);
    const DWORD attributes = basic.FileAttributes;
    if (!SetAttributes(attributes_only.get(), basic, attributes & ~FILE_ATTRIBUTE_READONLY))
      return Last();
    std::error_code error;
    Handle writable(OpenName(path, GENERIC_WRITE));
    if (!writable.ok()) {
      error = Last();
    } else if (!::FlushFileBuffers(writable.get())) {
      error = Last();
    }
    SetAttributes(attributes_only.get(), basic, attributes);
    return error;
  }

  // Windows cannot flush a folder by itself; NTFS keeps its names in its journal.
  std::error_code FlushFolder(const Folder&) override { return {}; }

  std::error_code SameContent(const Folder& a_in, std::string_view a, const Folder& b_in,
                              std::string_view b, bool& same) override {
    same = false;
    std::wstring one;
    std::wstring two;
    if (auto error = Named(a_in, a, one)) return error;
    if (auto error = Named(b_in, b, two)) return error;
    const Handle first(OpenName(one, GENERIC_READ));
    if (!first.ok()) return Last();
    const Handle second(OpenName(two, GENERIC_READ));
    if (!second.ok()) return Last();
    static constexpr std::size_t kBuffer = 1 << 16;
    std::vector<char> x(kBuffer);
    std::vector<char> y(kBuffer);
    for (;;) {
      std::size_t got_x = 0;
      std::size_t got_y = 0;
      if (auto error = ReadFull(first.get(), x.data(), kBuffer, got_x)) return error;
      if (auto error = ReadFull(second.get(), y.data(), kBuffer, got_y)) return error;
      if (got_x != got_y || std::memcmp(x.data(), y.data(), got_x) != 0) return {};
      if (got_x < kBuffer) {
        same = true;
        return {};
      }
    }
  }

  std::error_code CreateTextFile(const Folder& in, std::string_view name,
                                 std::string_view content) override {
    std::wstring path;
    if (auto error = Named(in, name, path)) return error;
    return detail::WriteTextFile(fs::path(path), content, detail::WriteMode::kCreateNew);
  }

 protected:
  void CloseFolder(std::intptr_t handle) noexcept override {
    auto* opened = reinterpret_cast<OpenedFolder*>(handle);
    ::CloseHandle(opened->handle);
    delete opened;
  }

 private:
  // follow: links on the way, the last name among them, lead to the folder (the user's choice);
  // else a link at the last name is refused.
  std::error_code Open(const std::wstring& path, fs::path shown, bool follow, Folder& folder) {
    folder.Close();
    Handle handle(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                follow ? FILE_FLAG_BACKUP_SEMANTICS : kNoFollow, nullptr));
    if (!handle.ok()) return Last();
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &tag, sizeof tag))
      return Last();
    switch (KindOf(tag.FileAttributes, tag.ReparseTag)) {
      case FileKind::kFolder:
        break;
      case FileKind::kLink:
        return std::make_error_code(std::errc::too_many_symbolic_link_levels);
      default:
        return std::make_error_code(std::errc::not_a_directory);
    }
    auto opened = std::make_unique<OpenedFolder>();
    wchar_t final_path[32768];
    const DWORD length = ::GetFinalPathNameByHandleW(handle.get(), final_path, 32768,
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length > 0 && length < 32768) {
      opened->base.assign(final_path, length);
    } else {
      opened->base = path;  // the path as given still leads here: the folder cannot move
    }
    opened->handle = handle.release();
    folder = Folder(this, reinterpret_cast<std::intptr_t>(opened.release()), std::move(shown));
    return {};
  }
};

using SystemLayer = WindowsFiles;

}  // namespace

#endif

namespace {

// The name with the case of its ASCII letters turned over.
std::string OtherAsciiCase(std::string_view name) {
  std::string other(name);
  for (char& c : other) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return other;
}

}  // namespace

bool FileLayer::FindsAnyCase(const Folder& folder, const std::vector<std::string>& names) {
  constexpr int kNamesToTry = 4;
  int tried = 0;
  for (const std::string& name : names) {
    if (tried == kNamesToTry) break;
    const std::string other = OtherAsciiCase(name);
    if (other == name || !detail::IsPlainFileName(name)) continue;
    ++tried;
    FileInfo info;
    if (Get(folder, name, info)) continue;  // not there: another name may tell
    FileInfo found;
    const std::error_code error = Get(folder, other, found);
    if (error == std::errc::no_such_file_or_directory) return false;
    if (error) continue;
    // One file with one name answers to both spellings. A second file, or each spelling with
    // an inode number of its own (as some card drivers give), is told apart by the listing.
    if (SameFile(info, found) && info.links == 1) return true;
    std::vector<ListedName> listed;
    if (List(folder, listed)) continue;
    bool both_listed = false;
    for (const ListedName& listed_name : listed)
      both_listed = both_listed || listed_name.name == other;
    return !both_listed;
  }
  return false;
}

FileLayer& SystemFiles() {
  static SystemLayer files;
  return files;
}

}  // namespace pelmo
