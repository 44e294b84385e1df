// Paths of the working folder's files, and the file list's view of a folder: its files without
// sub-folders or dot-files (on Windows also without hidden or system files), in the order a
// file manager shows them. Names are UTF-8 inside the engine and UTF-16 at Windows' calls.
#include <algorithm>
#include <cstdint>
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
  // At most four bytes a character: a digit run of one gives four.
  const std::size_t start = key.size();
  key.resize(start + 4 * name.size());
  char* out = key.data() + start;
  for (std::size_t i = 0; i < name.size();) {
    if (!IsDigit(name[i])) {
      *out++ = Folded(name[i++]);
      continue;
    }
    std::size_t end = i;
    while (end < name.size() && IsDigit(name[end])) ++end;
    while (i + 1 < end && name[i] == '0') ++i;  // leading zeros do not change the value
    const std::size_t length = end - i;
    *out++ = '0';
    *out++ = static_cast<char>((length >> 8) & 0xff);
    *out++ = static_cast<char>(length & 0xff);
    out = std::copy(name.begin() + static_cast<std::ptrdiff_t>(i),
                    name.begin() + static_cast<std::ptrdiff_t>(end), out);
    i = end;
  }
  key.resize(static_cast<std::size_t>(out - key.data()));
}

}  // namespace

bool FileNameLess(std::string_view a, std::string_view b) {
  if (const int c = NaturalCompare(a, b); c != 0) return c < 0;
  return a < b;
}

void SortFileNames(std::vector<std::string>& names) {
  // The keys of all names in one buffer. The first sixteen bytes of a key, high one first (a
  // shorter key filled with zeros, which orders it before any longer one it begins), decide
  // most comparisons alone.
  struct Keyed {
    std::uint64_t head[2];
    std::size_t from;
    std::size_t length;
    std::size_t at;
  };
  std::string keys;
  std::vector<Keyed> keyed(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::size_t from = keys.size();
    AppendKey(names[i], keys);
    const std::size_t length = keys.size() - from;
    Keyed& k = keyed[i];
    k = Keyed{{0, 0}, from, length, i};
    for (std::size_t b = 0; b < 16; ++b) {
      k.head[b / 8] =
          k.head[b / 8] << 8 | (b < length ? static_cast<unsigned char>(keys[from + b]) : 0u);
    }
  }
  const std::string_view all(keys);
  const auto less = [&names, all](const Keyed& a, const Keyed& b) {
    if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
    if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
    if (a.length > 16 || b.length > 16) {
      const int c = all.substr(a.from, a.length).compare(all.substr(b.from, b.length));
      if (c != 0) return c < 0;
    } else if (a.length != b.length) {
      return a.length < b.length;  // the shorter, filled with zeros, begins the longer
    }
    return names[a.at] < names[b.at];
  };
  // A card lists its files in the order they were made, which is mostly already this one.
  if (std::is_sorted(keyed.begin(), keyed.end(), less)) return;
  std::sort(keyed.begin(), keyed.end(), less);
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
