// Paths of the working folder's files, and the file list's view of a folder: its files without
// sub-folders or dot-files (on Windows also without hidden or system files), in the order a
// file manager shows them. Names are UTF-8 inside the engine and UTF-16 at Windows' calls.
#include <algorithm>

#include "engine.h"

#ifdef _WIN32
#include <windows.h>

#include "text.h"
#endif

namespace pelmo {

namespace fs = std::filesystem;

fs::path PathInDir(const fs::path& dir, std::string_view name) {
#ifdef _WIN32
  return dir / fs::path(std::u8string(name.begin(), name.end()));
#else
  return dir / fs::path(std::string(name));
#endif
}

std::string PathText(const fs::path& path) {
#ifdef _WIN32
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.string();
#endif
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Folded(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares two names by letters without case and digit runs by value; 0 when they tie.
int NaturalCompare(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      std::size_t ei = i;
      std::size_t ej = j;
      while (ei < a.size() && IsDigit(a[ei])) ++ei;
      while (ej < b.size() && IsDigit(b[ej])) ++ej;
      std::size_t si = i;
      std::size_t sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;  // leading zeros do not change the value
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      const std::size_t li = ei - si;
      const std::size_t lj = ej - sj;
      if (li != lj) return li < lj ? -1 : 1;
      if (const int c = a.substr(si, li).compare(b.substr(sj, lj)); c != 0) return c < 0 ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    const auto ca = static_cast<unsigned char>(Folded(a[i]));
    const auto cb = static_cast<unsigned char>(Folded(b[j]));
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

bool FileNameLess(std::string_view a, std::string_view b) {
  if (const int c = NaturalCompare(a, b); c != 0) return c < 0;
  return a < b;
}

namespace {

void SortForTheList(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return FileNameLess(a, b); });
}

}  // namespace

#ifdef _WIN32

std::vector<std::string> ListFolderFiles(const fs::path& dir, std::error_code& error) {
  std::vector<std::string> names;
  error.clear();
  const fs::path pattern = dir / L"*";
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                         FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    // The root of an empty drive has not even "." and "..".
    if (code != ERROR_FILE_NOT_FOUND) error = {static_cast<int>(code), std::system_category()};
    return names;
  }
  do {
    const DWORD attributes = found.dwFileAttributes;
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) !=
        0)
      continue;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // A link counts as what it leads to: a file is listed, a folder or nothing is not.
      const DWORD target = ::GetFileAttributesW((dir / found.cFileName).c_str());
      if (target == INVALID_FILE_ATTRIBUTES || (target & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    }
    std::string name = detail::Utf8Text(found.cFileName);
    if (name.empty() || name.front() == '.') continue;
    names.push_back(std::move(name));
  } while (::FindNextFileW(search, &found));
  const DWORD code = ::GetLastError();
  ::FindClose(search);
  if (code != ERROR_NO_MORE_FILES) {
    error = {static_cast<int>(code), std::system_category()};
    names.clear();
    return names;
  }
  SortForTheList(names);
  return names;
}

#else

std::vector<std::string> ListFolderFiles(const fs::path& dir, std::error_code& error) {
  std::vector<std::string> names;
  error.clear();
  fs::directory_iterator it(dir, fs::directory_options::none, error);
  if (error) return names;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) {
      names.clear();
      return names;
    }
    const fs::directory_entry& entry = *it;
    std::string name = PathText(entry.path().filename());
    if (name.empty() || name.front() == '.') continue;
    std::error_code type_error;
    if (!entry.is_regular_file(type_error)) continue;  // follows links: a link to a file is a file
    names.push_back(std::move(name));
  }
  SortForTheList(names);
  return names;
}

#endif

}  // namespace pelmo
