// Paths of the working folder's files, and the file list's view of a folder: its files without
// sub-folders or dot-files (on Windows also without hidden or system files), in the order a
// file manager shows them. Names are UTF-8 inside the engine and UTF-16 at Windows' calls.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine.h"
#include "file_layer.h"
#include "renaming_plan.h"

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

// A key of name that orders names byte by byte as NaturalCompare does: each letter without case,
// each digit run as '0' (which orders a run against any other character as its first digit
// would), the run's length without leading zeros in two bytes, high one first, and those
// digits. Names that tie by their keys tie by NaturalCompare.
void AppendKey(std::string_view name, std::string& key) {
  for (std::size_t i = 0; i < name.size();) {
    if (!IsDigit(name[i])) {
      key += Folded(name[i++]);
      continue;
    }
    std::size_t end = i;
    while (end < name.size() && IsDigit(name[end])) ++end;
    while (i + 1 < end && name[i] == '0') ++i;  // leading zeros do not change the value
    const std::size_t length = end - i;
    key += '0';
    key += static_cast<char>((length >> 8) & 0xff);
    key += static_cast<char>(length & 0xff);
    key.append(name.substr(i, length));
    i = end;
  }
}

}  // namespace

bool FileNameLess(std::string_view a, std::string_view b) {
  if (const int c = NaturalCompare(a, b); c != 0) return c < 0;
  return a < b;
}

void SortFileNames(std::vector<std::string>& names) {
  struct Keyed {
    std::string key;
    std::size_t at;
  };
  std::vector<Keyed> keyed(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    AppendKey(names[i], keyed[i].key);
    keyed[i].at = i;
  }
  std::sort(keyed.begin(), keyed.end(), [&names](const Keyed& a, const Keyed& b) {
    if (const int c = a.key.compare(b.key); c != 0) return c < 0;
    return names[a.at] < names[b.at];
  });
  std::vector<std::string> sorted;
  sorted.reserve(names.size());
  for (const Keyed& k : keyed) sorted.push_back(std::move(names[k.at]));
  names.swap(sorted);
}

namespace {

// The file list of dir, and where listing is given, the listing it was made from.
std::vector<std::string> ListFiles(const fs::path& dir, std::error_code& error,
                                   FolderListing* listing) {
  if (listing != nullptr) *listing = FolderListing();
  std::vector<std::string> names;
  FileLayer& files = SystemFiles();
  Folder folder;
  std::vector<ListedName> listed;
  FileInfo before;
  error = files.OpenFolder(dir, folder);
  // The folder as it was before it was read: a name changed while it is read changes its times.
  const bool known = listing != nullptr && !error && !files.GetFolder(folder, before);
  if (!error) error = files.List(folder, listed);
  if (error) return names;
  names.reserve(listed.size());
  for (const ListedName& entry : listed) {
    if (entry.name.empty() || entry.name.front() == '.' || entry.hidden) continue;
    if (entry.kind != FileKind::kFile) {
      // A link to a file is shown as a file; what the listing cannot tell is looked at.
      if (entry.kind != FileKind::kLink && entry.kind != FileKind::kUnknown) continue;
      std::error_code type_error;
      if (!fs::is_regular_file(PathInDir(dir, entry.name), type_error)) continue;
    }
    names.push_back(entry.name);
  }
  SortFileNames(names);
  FileInfo after;
  if (listing != nullptr && known && !files.GetFolder(folder, after) && SameFile(before, after) &&
      before.modified_ns == after.modified_ns && before.changed_ns == after.changed_ns) {
    listing->folder = after;
    listing->names = std::make_unique<detail::Listing>();
    listing->names->Assign(listed);
  }
  return names;
}

}  // namespace

std::vector<std::string> ListFolderFiles(const fs::path& dir, std::error_code& error,
                                         FolderListing& listing) {
  return ListFiles(dir, error, &listing);
}

std::vector<std::string> ListFolderFiles(const fs::path& dir, std::error_code& error) {
  return ListFiles(dir, error, nullptr);
}

FolderListing::FolderListing() = default;
FolderListing::~FolderListing() = default;
FolderListing::FolderListing(FolderListing&& other) noexcept = default;
FolderListing& FolderListing::operator=(FolderListing&& other) noexcept = default;

namespace detail {

bool TakeListing(FolderListing& given, const FileInfo& folder, Listing& names) {
  FolderListing taken = std::move(given);
  const bool fits = !taken.empty() && SameFile(taken.folder, folder) &&
                    taken.folder.modified_ns == folder.modified_ns &&
                    taken.folder.changed_ns == folder.changed_ns && folder.modified_ns != 0;
  if (fits) names = std::move(*taken.names);
  return fits;
}

}  // namespace detail

}  // namespace pelmo
