// The system's file operations behind the file layer. Nothing here ever replaces a file: new
// names are made with link, O_EXCL or a rename that refuses an existing target, so a slip in
// the run's checks can fail a step but never overwrite a user's file. Copies keep the data's
// modification time and permission bits, and a copy that fails half-way is removed again.
#include "file_layer.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "text.h"

#ifdef _WIN32
#include <windows.h>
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

namespace {

// Whether two files hold the same bytes, read side by side.
std::error_code SameBytes(const fs::path& a, const fs::path& b, bool& same) {
  same = false;
  std::ifstream first(a, std::ios::binary);
  std::ifstream second(b, std::ios::binary);
  if (!first || !second) return std::make_error_code(std::errc::io_error);
  static constexpr std::size_t kBuffer = 1 << 16;
  std::vector<char> one(kBuffer);
  std::vector<char> two(kBuffer);
  for (;;) {
    first.read(one.data(), kBuffer);
    second.read(two.data(), kBuffer);
    if (first.bad() || second.bad()) return std::make_error_code(std::errc::io_error);
    const std::streamsize got = first.gcount();
    if (got != second.gcount()) return {};
    if (std::memcmp(one.data(), two.data(), static_cast<std::size_t>(got)) != 0) return {};
    if (first.eof() || second.eof()) {
      same = first.eof() && second.eof();
      return {};
    }
  }
}

#ifndef _WIN32

std::error_code LastError() { return {errno, std::generic_category()}; }

// Closes fd, keeping the first error.
void CloseInto(int fd, std::error_code& error) {
  if (::close(fd) != 0 && !error) error = LastError();
}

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

class PosixFiles final : public FileLayer {
 public:
  std::error_code Get(const fs::path& path, FileInfo& info) override {
    info = FileInfo{};
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return LastError();
    info.kind = S_ISREG(st.st_mode)   ? FileKind::kFile
                : S_ISDIR(st.st_mode) ? FileKind::kFolder
                : S_ISLNK(st.st_mode) ? FileKind::kLink
                                      : FileKind::kOther;
    info.read_only = (st.st_mode & S_IWUSR) == 0;
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.links = static_cast<std::uint64_t>(st.st_nlink);
    info.device = static_cast<std::uint64_t>(st.st_dev);
    info.inode = static_cast<std::uint64_t>(st.st_ino);
    return {};
  }

  std::error_code List(const fs::path& folder, std::vector<std::string>& names) override {
    names.clear();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return LastError();
    std::error_code error;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) error = LastError();
        break;
      }
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    if (error) names.clear();
    return error;
  }

  std::error_code Link(const fs::path& from, const fs::path& to) override {
    // linkat without AT_SYMLINK_FOLLOW links the name itself, never what a link points to.
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return LastError();
    return {};
  }

  std::error_code Copy(const fs::path& from, const fs::path& to) override {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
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
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
      error = LastError();
      ::close(in);
      return error;
    }
    error = CopyData(in, out, static_cast<std::uint64_t>(st.st_size));
    if (!error && ::fchmod(out, st.st_mode & 07777) != 0) error = LastError();
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (!error && ::futimens(out, times) != 0) error = LastError();
    CloseInto(out, error);
    ::close(in);
    if (error) ::unlink(to.c_str());  // our own half-made copy
    return error;
  }

  std::error_code Move(const fs::path& from, const fs::path& to) override {
#ifdef __linux__
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) ==
        0)
      return {};
    if (errno != EINVAL && errno != ENOSYS) return LastError();
#endif
    // Without a rename that refuses to replace: a second name, then the first one goes.
    if (::link(from.c_str(), to.c_str()) == 0) {
      if (::unlink(from.c_str()) != 0) {
        std::error_code error = LastError();
        ::unlink(to.c_str());  // back to the one name it had
        return error;
      }
      return {};
    }
    if (errno == EEXIST) return LastError();
    // No hard links either (FAT): look, then rename. The run is the only writer in the folder.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return std::make_error_code(std::errc::file_exists);
    if (errno != ENOENT) return LastError();
    if (::rename(from.c_str(), to.c_str()) != 0) return LastError();
    return {};
  }

  std::error_code Delete(const fs::path& path) override {
    if (::unlink(path.c_str()) != 0) return LastError();
    return {};
  }

  std::error_code MakeFolder(const fs::path& path) override {
    if (::mkdir(path.c_str(), 0777) != 0) return LastError();
    return {};
  }

  std::error_code RemoveFolder(const fs::path& path) override {
    if (::rmdir(path.c_str()) != 0) {
      if (errno == EEXIST) return std::make_error_code(std::errc::directory_not_empty);
      return LastError();
    }
    return {};
  }

  std::error_code FlushFile(const fs::path& path) override {
    return Sync(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }

  std::error_code FlushFolder(const fs::path& path) override {
    return Sync(path, O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  }

  std::error_code SameContent(const fs::path& a, const fs::path& b, bool& same) override {
    return SameBytes(a, b, same);
  }

  std::error_code CreateTextFile(const fs::path& path, std::string_view content) override {
    return detail::WriteTextFile(path, content, detail::WriteMode::kCreateNew);
  }

 private:
  static std::error_code Sync(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return LastError();
    std::error_code error;
    if (::fsync(fd) != 0) error = LastError();
    CloseInto(fd, error);
    return error;
  }
};

using SystemLayer = PosixFiles;

#else  // _WIN32

std::error_code LastError() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

class WindowsFiles final : public FileLayer {
 public:
  std::error_code Get(const fs::path& path, FileInfo& info) override {
    info = FileInfo{};
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
        return std::make_error_code(std::errc::no_such_file_or_directory);
      return {static_cast<int>(code), std::system_category()};
    }
    info.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? FileKind::kLink
                : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? FileKind::kFolder
                                                            : FileKind::kFile;
    info.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    const HANDLE handle = ::CreateFileW(
        path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    BY_HANDLE_FILE_INFORMATION by_handle{};
    const BOOL ok = ::GetFileInformationByHandle(handle, &by_handle);
    ::CloseHandle(handle);
    if (!ok) return LastError();
    info.size =
        (static_cast<std::uint64_t>(by_handle.nFileSizeHigh) << 32) | by_handle.nFileSizeLow;
    info.links = by_handle.nNumberOfLinks;
    info.device = by_handle.dwVolumeSerialNumber;
    info.inode =
        (static_cast<std::uint64_t>(by_handle.nFileIndexHigh) << 32) | by_handle.nFileIndexLow;
    return {};
  }

  std::error_code List(const fs::path& folder, std::vector<std::string>& names) override {
    names.clear();
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
      names.push_back(PathText(it->path().filename()));
    if (error) names.clear();
    return error;
  }

  std::error_code Link(const fs::path& from, const fs::path& to) override {
    if (!::CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return LastError();
    return {};
  }

  std::error_code Copy(const fs::path& from, const fs::path& to) override {
    // CopyFile keeps the modification time and the attributes; fail_if_exists never replaces.
    if (!::CopyFileW(from.c_str(), to.c_str(), TRUE)) return LastError();
    return {};
  }

  std::error_code Move(const fs::path& from, const fs::path& to) override {
    if (!::MoveFileExW(from.c_str(), to.c_str(), 0)) return LastError();
    return {};
  }

  std::error_code Delete(const fs::path& path) override {
    if (::DeleteFileW(path.c_str())) return {};
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0)
      return LastError();
    // A read-only name: remove it without touching the attribute that other names share.
    const HANDLE handle =
        ::CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    FILE_DISPOSITION_INFO_EX disposition{};
    disposition.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                        FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
    // FileDispositionInfoEx, which MinGW's headers do not name.
    const auto info_class = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
    const BOOL ok =
        ::SetFileInformationByHandle(handle, info_class, &disposition, sizeof disposition);
    std::error_code error = ok ? std::error_code{} : LastError();
    ::CloseHandle(handle);
    return error;
  }

  std::error_code MakeFolder(const fs::path& path) override {
    if (!::CreateDirectoryW(path.c_str(), nullptr)) return LastError();
    return {};
  }

  std::error_code RemoveFolder(const fs::path& path) override {
    if (!::RemoveDirectoryW(path.c_str())) return LastError();
    return {};
  }

  std::error_code FlushFile(const fs::path& path) override {
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      // A read-only copy cannot be opened for writing; CopyFile wrote it through already.
      if (::GetLastError() == ERROR_ACCESS_DENIED) return {};
      return LastError();
    }
    const BOOL ok = ::FlushFileBuffers(handle);
    std::error_code error = ok ? std::error_code{} : LastError();
    ::CloseHandle(handle);
    return error;
  }

  // NTFS journals its folders; a folder cannot be flushed by itself there.
  std::error_code FlushFolder(const fs::path&) override { return {}; }

  std::error_code SameContent(const fs::path& a, const fs::path& b, bool& same) override {
    return SameBytes(a, b, same);
  }

  std::error_code CreateTextFile(const fs::path& path, std::string_view content) override {
    return detail::WriteTextFile(path, content, detail::WriteMode::kCreateNew);
  }
};

using SystemLayer = WindowsFiles;

#endif

}  // namespace

FileLayer& SystemFiles() {
  static SystemLayer files;
  return files;
}

}  // namespace pelmo
