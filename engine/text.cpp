// Characters of UTF-8 texts, the tool's words for failed file steps, and text files that are
// flushed to disk before they count as written and never leave a half-written file behind.
#include "text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pelmo::detail {

namespace fs = std::filesystem;

namespace {

// The length in bytes of the character that starts at text[i]: 1 for a byte that starts no
// well-formed character.
std::size_t CharLength(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t length = lead < 0xC0   ? 1
                             : lead < 0xE0 ? 2
                             : lead < 0xF0 ? 3
                             : lead < 0xF8 ? 4
                                           : 1;
  if (length == 1 || i + length > text.size()) return 1;
  for (std::size_t k = 1; k < length; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  return length;
}

}  // namespace

std::size_t CharCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += CharLength(text, i)) ++count;
  return count;
}

std::string_view LastChars(std::string_view text, std::size_t n) {
  const std::size_t count = CharCount(text);
  if (n >= count) return text;
  std::size_t i = 0;
  for (std::size_t skip = count - n; skip > 0; --skip) i += CharLength(text, i);
  return text.substr(i);
}

#ifdef _WIN32
namespace {

// Whether the part of a name before its first "." (blanks at its end dropped) is one of the
// devices that Windows opens in place of a file of that name, in any folder.
bool IsDeviceName(std::string_view name) {
  std::string base(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
      base == "CONOUT$")
    return true;
  if (base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '0' &&
      base[3] <= '9')
    return true;
  // COM and LPT with a superscript one, two or three (U+00B9, U+00B2, U+00B3) count as well.
  return base.size() == 5 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         base[3] == '\xC2' && (base[4] == '\xB9' || base[4] == '\xB2' || base[4] == '\xB3');
}

}  // namespace
#endif

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    if (c == '/' || c == '\0') return false;
#ifdef _WIN32
    if (c == '\\' || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' ||
        c == '*' || (c > 0 && c < 0x20))
      return false;
#endif
  }
#ifdef _WIN32
  if (name.back() == ' ' || name.back() == '.') return false;
  if (IsDeviceName(name)) return false;
  if (WideText(name).size() > 255) return false;  // the longest name NTFS, FAT and exFAT hold
#endif
  return true;
}

std::string Quoted(std::string_view name) { return "「" + std::string(name) + "」"; }

#ifdef _WIN32

std::wstring WideText(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string Utf8Text(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

std::string NameKey(std::string_view name) {
  const std::wstring wide = WideText(name);
  if (wide.empty()) return {};
  std::wstring upper(wide.size(), L'\0');
  const int length = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                                     static_cast<int>(wide.size()), upper.data(),
                                     static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (length <= 0) return std::string(name);
  upper.resize(static_cast<std::size_t>(length));
  return Utf8Text(upper);
}

bool TextFileBytes(std::string_view utf8, std::string& bytes) {
  bytes.clear();
  if (utf8.empty()) return true;
  // A name that is no well-formed UTF-8 has no characters to write.
  const int size = static_cast<int>(utf8.size());
  const int wide_length =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (wide_length <= 0) return false;
  const UINT code_page = ::GetACP();
  if (code_page == CP_UTF8) {  // Windows set to use UTF-8 as its ANSI code page
    bytes.assign(utf8);
    return true;
  }
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), wide_length);
  // No best fit: a character the code page lacks must not turn into a look-alike ("é" into "e")
  // nor into the default character "?".
  BOOL lost = FALSE;
  const int length = ::WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(),
                                           wide_length, nullptr, 0, nullptr, &lost);
  if (length <= 0 || lost) return false;
  std::string ansi(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), wide_length, ansi.data(),
                        length, nullptr, &lost);
  if (lost) return false;
  // Best fit aside, the code page must give back the very same characters.
  std::wstring back(wide.size(), L'\0');
  const int back_length = ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, ansi.data(),
                                                length, back.data(), wide_length);
  if (back_length != wide_length || back != wide) return false;
  bytes = std::move(ansi);
  return true;
}

#else

std::string NameKey(std::string_view name) { return std::string(name); }

bool TextFileBytes(std::string_view utf8, std::string& bytes) {
  bytes.assign(utf8);
  return true;
}

#endif

#ifdef _WIN32

std::error_code LastError() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

namespace {

// Writes all of content to a file opened for writing and flushes it to disk.
std::error_code WriteAllAndFlush(HANDLE file, std::string_view content) {
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1 << 20));
    DWORD written = 0;
    if (!::WriteFile(file, data, chunk, &written, nullptr)) return LastError();
    data += written;
    left -= written;
  }
  if (!::FlushFileBuffers(file)) return LastError();
  return {};
}

// Creates a new file (never opening one that is there), writes content, flushes and closes it;
// on failure the half-written file is removed again.
std::error_code CreateAndWrite(const fs::path& path, std::string_view content) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastError();
  std::error_code error = WriteAllAndFlush(file, content);
  if (!::CloseHandle(file) && !error) error = LastError();
  if (error) ::DeleteFileW(path.c_str());  // our own half-written file
  return error;
}

}  // namespace

std::error_code WriteTextFile(const fs::path& path, std::string_view content, WriteMode mode) {
  if (mode == WriteMode::kCreateNew) return CreateAndWrite(path, content);

  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return std::make_error_code(std::errc::is_a_directory);
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return std::make_error_code(std::errc::permission_denied);

  // The new content goes into a fresh file beside the target, which then takes its place in
  // one step written through to disk: a failure at any point leaves the old file as it was.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(L".");
  std::mt19937_64 random{std::random_device{}()};
  fs::path temporary;
  std::error_code error = std::make_error_code(std::errc::file_exists);
  for (int attempt = 0; attempt < 16 && error == std::errc::file_exists; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%012llx.tmp",
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFULL));
    temporary = folder / (L"." + path.filename().native() + WideText(suffix));
    error = CreateAndWrite(temporary, content);
  }
  if (error) return error;
  // The file keeps what it was marked as (hidden, for instance), as the POSIX branch keeps its
  // permission bits.
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  if (exists && (attributes & kKept) != 0)
    ::SetFileAttributesW(temporary.c_str(), attributes & kKept);
  if (!::MoveFileExW(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = LastError();
    ::DeleteFileW(temporary.c_str());
  }
  return error;
}

#else

std::error_code LastError() { return {errno, std::generic_category()}; }

std::error_code WriteAllAndSync(int fd, std::string_view content) {
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::fsync(fd) != 0) return LastError();
  return {};
}

namespace {

// The real file a replace writes to: the target of a symbolic link, so that the link stays.
fs::path ReplaceTarget(const fs::path& path) {
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(path, error))) {
    const fs::path resolved = fs::weakly_canonical(path, error);
    if (!error) return resolved;
  }
  return path;
}

}  // namespace

std::error_code WriteTextFile(const fs::path& path, std::string_view content, WriteMode mode) {
  if (mode == WriteMode::kCreateNew) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return LastError();
    std::error_code error = WriteAllAndSync(fd, content);
    if (::close(fd) != 0 && !error) error = LastError();
    if (error) ::unlink(path.c_str());  // our own half-written file
    return error;
  }

  const fs::path target = ReplaceTarget(path);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  // A file whose owner may not write it is read-only, also for a process that could replace it.
  if (exists && (existing.st_mode & S_IWUSR) == 0)
    return std::make_error_code(std::errc::permission_denied);

  // The new content goes into a fresh file beside the target, which then takes its place in
  // one step: a failure at any point leaves the old file as it was.
  std::mt19937_64 random{std::random_device{}()};
  fs::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%012llx.tmp",
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFULL));
    temporary = folder / ("." + target.filename().string() + suffix);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return LastError();
  }
  if (fd < 0) return std::make_error_code(std::errc::file_exists);
  std::error_code error;
  if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0) error = LastError();
  if (!error) error = WriteAllAndSync(fd, content);
  if (::close(fd) != 0 && !error) error = LastError();
  if (!error && ::rename(temporary.c_str(), target.c_str()) != 0) error = LastError();
  if (error) {
    ::unlink(temporary.c_str());
    return error;
  }
  // The new name must reach the disk too: a folder flush that fails is a failure of the file.
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return LastError();
  std::error_code error_of_folder;
  if (::fsync(dir_fd) != 0) error_of_folder = LastError();
  ::close(dir_fd);
  return error_of_folder;
}

#endif

}  // namespace pelmo::detail
