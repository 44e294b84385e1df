// Characters of UTF-8 texts, the tool's words for failed file steps, and text files that are
// flushed to disk before they count as written and never leave a half-written file behind.
#include "text.h"

#include <cerrno>
#include <cstdio>
#include <random>

#ifdef _WIN32
#include <windows.h>

#include <fstream>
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

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    if (c == '/' || c == '\0') return false;
#ifdef _WIN32
    if (c == '\\') return false;
#endif
  }
  return true;
}

std::string Quoted(std::string_view name) { return "「" + std::string(name) + "」"; }

std::string TextFileBytes(std::string_view utf8) {
#ifdef _WIN32
  if (utf8.empty()) return {};
  const int wide_length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                      wide_length);
  const int length =
      WideCharToMultiByte(CP_ACP, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
  std::string ansi(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), wide_length, ansi.data(), length, nullptr, nullptr);
  return ansi;
#else
  return std::string(utf8);
#endif
}

#ifdef _WIN32

std::error_code LastError() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

std::error_code WriteTextFile(const fs::path& path, std::string_view content, WriteMode mode) {
  std::error_code error;
  if (mode == WriteMode::kCreateNew && fs::exists(fs::symlink_status(path, error)))
    return std::make_error_code(std::errc::file_exists);
  const fs::path target =
      mode == WriteMode::kReplace ? fs::path(path.native() + L".pelmo-new") : path;
  {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return std::make_error_code(std::errc::permission_denied);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    if (!out) {
      out.close();
      fs::remove(target, error);
      return std::make_error_code(std::errc::io_error);
    }
  }
  if (mode == WriteMode::kReplace) {
    fs::rename(target, path, error);
    if (error) fs::remove(target);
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
