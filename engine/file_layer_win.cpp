// The Windows side of the file layer, with the same promises as the POSIX side: nothing is ever
// replaced (CreateHardLinkW, MoveFileExW without MOVEFILE_REPLACE_EXISTING, CopyFileExW with
// COPY_FILE_FAIL_IF_EXISTS), and the folders are held open so that they cannot be renamed or
// replaced while the run works in them (see WindowsFiles).
#include "file_layer.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "text.h"

namespace pelmo {

namespace fs = std::filesystem;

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
  HANDLE lock = INVALID_HANDLE_VALUE;  // the folder's lock file, while LockFolder holds it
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

  std::error_code GetVolume(const Folder& folder, Volume& volume) override {
    volume = Volume{};
    const HANDLE handle = Of(folder).handle;
    DWORD serial = 0;
    if (!::GetVolumeInformationByHandleW(handle, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
      return Last();
    // The folder's path inside its volume, as the volume spells it.
    std::wstring inside(32768, L'\0');
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, inside.data(), static_cast<DWORD>(inside.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_NONE);
    if (length == 0 || length >= inside.size()) return Last();
    inside.resize(length);
    std::wstring point(32768, L'\0');
    if (!::GetVolumePathNameW(folder.path().c_str(), point.data(),
                              static_cast<DWORD>(point.size())))
      return Last();
    point.resize(std::wcslen(point.c_str()));
    char id[16];
    std::snprintf(id, sizeof id, "%04lX-%04lX", static_cast<unsigned long>(serial >> 16),
                  static_cast<unsigned long>(serial & 0xffff));
    volume.id = id;
    volume.path = detail::Utf8Text(inside);
    for (char& c : volume.path)
      if (c == '\\') c = '/';
    volume.mount_point = detail::Utf8Text(point);
    // Windows numbers a file by where it stands on the volume: the same at every mounting.
    volume.keeps_numbers = true;
    return {};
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

  // Each file is flushed by itself (Windows has no flush of a whole volume short of one that
  // needs the administrator), from a few threads, so that the disk gets several at a time.
  void FlushFiles(std::vector<FileToFlush>& files) override {
    constexpr std::size_t kThreads = 4;
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
      for (std::size_t k = next++; k < files.size(); k = next++)
        files[k].error = FlushFile(*files[k].in, files[k].name);
    };
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < std::min(kThreads, files.size()); ++t) helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();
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

  // A folder takes no byte-range locks: the lock is held on a file of its own in the journals'
  // folder, named after the folder's volume and file id (which no rename of the folder or of a
  // folder above it changes). The lock files stay; each is empty.
  std::error_code LockFolder(const Folder& folder, bool shared) override {
    OpenedFolder& opened = Of(folder);
    if (opened.lock != INVALID_HANDLE_VALUE) return {};
    FileInfo info;
    if (const std::error_code error = InfoOf(opened.handle, info)) return error;
    const fs::path locks = JournalFolder() / L"locks";
    std::error_code error;
    fs::create_directories(locks, error);
    if (error) return error;
    wchar_t name[64];
    std::swprintf(name, 64, L"%016llx-%016llx.lock", static_cast<unsigned long long>(info.device),
                  static_cast<unsigned long long>(info.inode));
    Handle file(::CreateFileW((locks / name).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.ok()) return Last();
    OVERLAPPED at{};
    const DWORD how = (shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK) | LOCKFILE_FAIL_IMMEDIATELY;
    if (!::LockFileEx(file.get(), how, 0, 1, 0, &at)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)
        return std::make_error_code(std::errc::resource_unavailable_try_again);
      if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION)
        return std::make_error_code(std::errc::operation_not_supported);
      return ErrorOf(code);
    }
    opened.lock = file.release();
    return {};
  }

  std::error_code CreateTextFile(const Folder& in, std::string_view name,
                                 std::string_view content) override {
    std::wstring path;
    if (auto error = Named(in, name, path)) return error;
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.ok()) return Last();
    std::error_code error;
    for (std::string_view left = content; !left.empty();) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left.size(), 1 << 20));
      DWORD written = 0;
      if (!::WriteFile(file.get(), left.data(), chunk, &written, nullptr)) {
        error = Last();
        break;
      }
      left.remove_prefix(written);
    }
    if (!::CloseHandle(file.release()) && !error) error = Last();
    if (error) ::DeleteFileW(path.c_str());  // our own half-written file
    return error;
  }

 protected:
  void CloseFolder(std::intptr_t handle) noexcept override {
    auto* opened = reinterpret_cast<OpenedFolder*>(handle);
    if (opened->lock != INVALID_HANDLE_VALUE) ::CloseHandle(opened->lock);  // drops the lock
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

FileLayer& SystemFiles() {
  static SystemLayer files;
  return files;
}

}  // namespace pelmo
