// The journal of runs. Each run writes one plain text file in the user's state folder, never in
// the working folder, in three records: the plan (on disk before anything changes), the answer
// (on disk before the run acts on it) and the end. Names are written with their length in bytes
// before them, so every byte of a UTF-8 name (line feeds too) survives. The plan closes with a
// line that gives its length and checksum, so a plan cut short (by a run killed or a power cut
// before the plan reached the disk, when nothing had changed yet) is told from a whole one and
// taken for a run that never began; a file that names another folder or version, or that is
// damaged otherwise, is reported and never acted on. The journal holds names and identities
// only, never file contents.
#include "journal.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "folder_lock.h"
#include "renaming_plan.h"
#include "text.h"
#include "volume_identity.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace pelmo {

namespace fs = std::filesystem;

namespace detail {

namespace {

constexpr std::string_view kMagic = "pelmo-journal";
constexpr std::string_view kVersion = "2";
// The first version: the plan closed by "begun" alone, and the end telling every entry.
constexpr std::string_view kFirstVersion = "1";
constexpr std::size_t kKeptRuns = 20;

std::error_code Errno() { return {errno, std::generic_category()}; }

// ---- Writing -------------------------------------------------------------------------------

template <typename Number>
void PutNumber(std::string& out, Number value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// A line of a large part (the plan's entries, the end's files) is written into room made for
// its longest form, without a check for room at every number; what is left over is cut off.
class Line {
 public:
  // Room enough for a line of numbers and separators beside its names.
  static constexpr std::size_t kRoom = 200;

  Line(std::string& out, std::size_t names) : out_(out), at_(out.size()) {
    out_.resize(at_ + kRoom + names);
    end_ = out_.data() + at_;
  }
  ~Line() { out_.resize(static_cast<std::size_t>(end_ - out_.data())); }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  Line& Text(std::string_view text) {
    end_ = std::copy(text.begin(), text.end(), end_);
    return *this;
  }
  Line& Char(char c) {
    *end_++ = c;
    return *this;
  }
  template <typename Number>
  Line& Put(Number value) {
    end_ = std::to_chars(end_, end_ + 24, value).ptr;
    return *this;
  }
  Line& Name(std::string_view name) { return Put(name.size()).Char(':').Text(name); }
  Line& Of(const Identity& id) {
    Put(id.device).Char(' ').Put(id.inode).Char(' ').Put(id.size).Char(' ').Put(id.modified_ns);
    return Text(id.full ? " 1" : " 0");
  }

 private:
  std::string& out_;
  std::size_t at_;
  char* end_;
};

void PutName(std::string& out, std::string_view name) { Line(out, name.size()).Name(name); }

void PutIdentity(std::string& out, const Identity& id) { Line(out, 0).Of(id); }

std::intptr_t OpenForAppend(const fs::path& file, bool create) {
#ifdef _WIN32
  const int flags = _O_WRONLY | _O_BINARY | _O_APPEND | (create ? _O_CREAT | _O_EXCL : 0);
  return _wopen(file.c_str(), flags, _S_IREAD | _S_IWRITE);
#else
  const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
  return ::open(file.c_str(), flags, 0600);
#endif
}

void CloseHandle(std::intptr_t handle) {
#ifdef _WIN32
  _close(static_cast<int>(handle));
#else
  ::close(static_cast<int>(handle));
#endif
}

std::error_code WriteAll(std::intptr_t handle, std::string_view text) {
  const int fd = static_cast<int>(handle);
  while (!text.empty()) {
#ifdef _WIN32
    const int chunk = static_cast<int>(std::min<std::size_t>(text.size(), 1 << 20));
    const int written = _write(fd, text.data(), static_cast<unsigned>(chunk));
#else
    const ssize_t written = ::write(fd, text.data(), text.size());
#endif
    if (written < 0) {
      if (errno == EINTR) continue;
      return Errno();
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Puts a file's data on disk, with what it takes to read it back (its size).
std::error_code FlushData(std::intptr_t handle) {
  const int fd = static_cast<int>(handle);
#ifdef _WIN32
  if (_commit(fd) != 0) return Errno();
#elif defined(__APPLE__)
  if (::fsync(fd) != 0) return Errno();
#else
  if (::fdatasync(fd) != 0) return Errno();
#endif
  return {};
}

std::error_code WriteAndFlush(std::intptr_t handle, std::string_view text) {
  if (const std::error_code error = WriteAll(handle, text)) return error;
  return FlushData(handle);
}

// Puts a folder's names on disk (nothing to do on Windows, whose new files are on disk once
// the file is flushed).
std::error_code FlushFolderOf(const fs::path& folder) {
#ifndef _WIN32
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Errno();
  const int flushed = ::fsync(fd);
  const std::error_code error = flushed != 0 ? Errno() : std::error_code{};
  ::close(fd);
  return error;
#else
  (void)folder;
  return {};
#endif
}

// The plan's checksum: FNV-1a over its bytes taken eight at a time (little-endian words, the
// last one filled up with zeros), which costs little beside the writing of a plan of a million
// names. Sum adds whole words and leaves the bytes short of one in tail.
constexpr std::uint64_t kSumStart = 14695981039346656037ull;
std::uint64_t Sum(std::uint64_t hash, std::string_view bytes, std::string* tail) {
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word = 0;
    for (int i = 7; i >= 0; --i)
      word = (word << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    hash = (hash ^ word) * 1099511628211ull;
  }
  if (at < bytes.size()) {
    if (tail != nullptr) {
      tail->assign(bytes.substr(at));
      return hash;
    }
    std::string last(bytes.substr(at));
    last.resize(8, '\0');
    return Sum(hash, last, nullptr);
  }
  if (tail != nullptr) tail->clear();
  return hash;
}

// The number of a journal file's name: digits alone, within range (a name that is none is no
// journal file of this program's).
bool JournalNumber(std::string_view stem, std::uint64_t& number) {
  if (stem.empty() ||
      !std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const auto [stop, error] = std::from_chars(stem.data(), stem.data() + stem.size(), number);
  return error == std::errc{} && stop == stem.data() + stem.size();
}

// The journal files of one folder, oldest first, by their number.
std::vector<std::pair<std::uint64_t, fs::path>> JournalFiles(const fs::path& folder) {
  std::vector<std::pair<std::uint64_t, fs::path>> files;
  std::error_code error;
  for (const auto& item : fs::directory_iterator(folder, error)) {
    const fs::path& path = item.path();
    if (path.extension() != ".journal") continue;
    const std::string stem = path.stem().string();
    std::uint64_t number = 0;
    if (!JournalNumber(stem, number)) continue;
    files.emplace_back(number, path);
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::uint64_t Fnv1a(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string Hex(std::uint64_t value) {
  static const char digits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = digits[value & 15];
  return text;
}

// Where the journals of a working folder are: by what its file system keeps of itself first
// (the same under any mount point), then by its path and numbers (where none is told, and
// where journals were kept before the volume could be told).
struct JournalPlace {
  std::string key;  // FolderKey
  FileInfo identity;
  Volume volume;
  std::vector<fs::path> folders;
  std::size_t by_volume = 0;  // how many of folders (0 or 1, the first) go by the volume
};

// A volume's path as its file system compares names: FAT and exFAT find a name in any case.
std::string VolumePathKey(const Volume& volume) {
  std::string key = volume.path;
  if (!volume.keeps_numbers)
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

// The part of a folder's path below the point its file system is mounted at (all of it where
// the path is not below that point).
std::string BelowMountPoint(const std::string& folder, const std::string& point) {
  std::string below = folder;
  if (!point.empty() && folder.size() >= point.size()) {
    bool same = true;
    for (std::size_t i = 0; same && i < point.size(); ++i) {
      char a = folder[i];
      char b = point[i];
#ifdef _WIN32
      if (a == '/') a = '\\';
      if (b == '/') b = '\\';
      if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
      if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
#endif
      same = a == b;
    }
    if (same) below = folder.substr(point.size());
  }
  while (!below.empty() && (below.front() == '/' || below.front() == '\\')) below.erase(0, 1);
  return below;
}

bool PlaceOf(const fs::path& work_dir, FileLayer* files, JournalPlace& place) {
  Folder folder;
  if (SystemFiles().OpenFolder(work_dir, folder) || SystemFiles().GetFolder(folder, place.identity))
    return false;
  // The volume is the layer's to tell (tests hand their own); its folders are the system's.
  FileLayer& layer = files != nullptr ? *files : SystemFiles();
  if (layer.GetVolume(folder, place.volume)) place.volume = Volume{};
  place.key = FolderKey(work_dir);
  if (!place.volume.id.empty()) {
    // Where files keep their numbers, the folder's own number tells it from a folder made
    // anew under the same path.
    std::string name =
        "v" + Hex(Fnv1a(place.volume.id)) + "-" + Hex(Fnv1a(VolumePathKey(place.volume)));
    if (place.volume.keeps_numbers) name += "-" + Hex(place.identity.inode);
    place.folders.push_back(JournalFolder() / name);
    place.by_volume = 1;
  } else if (!place.volume.keeps_numbers) {
    // A card that tells no identity of its own is known by its mounting and the folder's path
    // alone: its driver may give the folder another number whenever it finds it again.
    FileInfo mounted = place.identity;
    mounted.inode = 0;
    place.folders.push_back(JournalFolderOf(place.key, mounted));
  }
  place.folders.push_back(JournalFolderOf(place.key, place.identity));
  return true;
}

// The folder of journals that holds any, and its files; the first folder where none does.
std::vector<std::pair<std::uint64_t, fs::path>> PlacedJournals(const JournalPlace& place,
                                                               std::size_t& which) {
  for (which = 0; which < place.folders.size(); ++which) {
    auto files = JournalFiles(place.folders[which]);
    if (!files.empty()) return files;
  }
  which = 0;
  return {};
}

// Whether a journal read from the place's folder number which is this working folder's; found
// by the volume, it is when the volume and the path inside it are the same (and the folder's
// number, where files keep theirs), and the folder's path below the mount point too (the point
// may differ).
bool Belongs(const RunJournal& journal, const JournalPlace& place, std::size_t which) {
  if (which >= place.by_volume) {
    return journal.folder == place.key && journal.folder_device == place.identity.device &&
           (!place.volume.keeps_numbers || journal.folder_inode == place.identity.inode);
  }
  return journal.volume.id == place.volume.id &&
         VolumePathKey(journal.volume) == VolumePathKey(place.volume) &&
         (!place.volume.keeps_numbers || journal.folder_inode == place.identity.inode) &&
         (journal.folder == place.key ||
          BelowMountPoint(journal.folder, journal.volume.mount_point) ==
              BelowMountPoint(place.key, place.volume.mount_point));
}

// Whether the numbers a journal holds may tell no file now. On a file system that numbers its
// files as its driver finds them (FAT and exFAT) they never do: a file that nobody held for a
// while is found again under another number, even in the same mounting. Elsewhere they do in
// the same mounting, and, found by the volume, where the folder itself has the same numbers.
bool Renumbered(const RunJournal& journal, const JournalPlace& place, std::size_t which) {
  if (!place.volume.keeps_numbers) return true;
  if (!journal.volume.mounting.empty() && journal.volume.mounting == place.volume.mounting)
    return false;
  if (which >= place.by_volume) return false;
  return journal.folder_device != place.identity.device ||
         journal.folder_inode != place.identity.inode;
}

void ForgetNumbers(RunJournal& journal) {
  journal.renumbered = true;
  const auto forget = [](Identity& id) { id.device = id.inode = kNoNumber; };
  for (JournalEntry& entry : journal.entries) {
    forget(entry.old_file);
    forget(entry.new_file);
  }
  for (JournalCompanion& companion : journal.companions) forget(companion.file);
}

// Reads one journal file of the place's folder number which for this working folder. A run
// that never began is no problem where passed_over is given (it is set instead).
bool ReadPlaced(const JournalPlace& place, std::size_t which, std::uint64_t number,
                const fs::path& file, RunJournal& journal, std::vector<Problem>& problems,
                bool* passed_over = nullptr) {
  std::string why;
  if (!ReadJournal(file, journal, why) || !Belongs(journal, place, which)) {
    if (passed_over != nullptr && why == kNotBegun) {
      *passed_over = true;
      return false;
    }
    problems.push_back({Status::kJournalUnusable, {}, PathText(file), {}});
    return false;
  }
  journal.number = number;
  if (Renumbered(journal, place, which)) ForgetNumbers(journal);
  return true;
}

std::string JournalDigits(std::uint64_t number) {
  std::string digits = std::to_string(number);
  digits.insert(0, digits.size() < 10 ? 10 - digits.size() : 0, '0');
  return digits;
}

// ---- Reading -------------------------------------------------------------------------------

class Cursor {
 public:
  explicit Cursor(const std::string& text) : text_(text) {}
  bool AtEnd() const { return at_ == text_.size(); }
  std::size_t at() const { return at_; }
  void Reset(std::size_t at) { at_ = at; }
  bool Word(std::string_view word) {
    if (text_.compare(at_, word.size(), word) != 0) return false;
    at_ += word.size();
    return true;
  }
  bool Space() { return Word(" "); }
  bool Chars(std::size_t count, std::string& chars) {
    if (text_.size() - at_ < count) return false;
    chars.assign(text_, at_, count);
    at_ += count;
    return true;
  }
  std::string_view Text(std::size_t from, std::size_t length) const {
    return std::string_view(text_).substr(from, length);
  }
  bool End() { return Word("\n"); }
  // A number within the range of its type; one beyond it (or no number) fails, so that a
  // damaged journal is never read as another one.
  bool Unsigned(std::uint64_t& value) { return Number(value); }
  bool Signed(std::int64_t& value) { return Number(value); }
  bool Name(std::string& name) {
    std::uint64_t length = 0;
    if (!Unsigned(length) || !Word(":") || length > text_.size() - at_) return false;
    name.assign(text_, at_, static_cast<std::size_t>(length));
    at_ += static_cast<std::size_t>(length);
    return true;
  }
  bool Id(Identity& id) {
    std::uint64_t full = 0;
    return Unsigned(id.device) && Space() && Unsigned(id.inode) && Space() && Unsigned(id.size) &&
           Space() && Signed(id.modified_ns) && Space() && Unsigned(full) && full <= 1 &&
           (id.full = full == 1, true);
  }

 private:
  template <typename Integer>
  bool Number(Integer& value) {
    value = 0;
    const char* const end = text_.data() + text_.size();
    const auto [stop, error] = std::from_chars(text_.data() + at_, end, value);
    if (error != std::errc{}) return false;
    at_ = static_cast<std::size_t>(stop - text_.data());
    return true;
  }

  const std::string& text_;
  std::size_t at_ = 0;
};

// The run's token and start, where the journal has them; false for a line that is not whole.
// The token names files to remove, so it is nothing but hexadecimal digits.
bool ReadRun(Cursor& in, RunJournal& journal) {
  if (!in.Word("run ")) return true;  // an earlier version's journal
  return in.Name(journal.token) && !journal.token.empty() &&
         std::all_of(journal.token.begin(), journal.token.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }) &&
         in.Space() && in.Signed(journal.started_ns) && in.End();
}

// The plan record; false for a file that is not a whole plan of this format.
bool ReadPlan(Cursor& in, RunJournal& journal, std::string& why) {
  std::uint64_t count = 0;
  if (!in.Word("folder ") || !in.Name(journal.folder) || !in.Space() ||
      !in.Unsigned(journal.folder_device) || !in.Space() || !in.Unsigned(journal.folder_inode) ||
      !in.End()) {
    why = "damaged";
    return false;
  }
  if (in.Word("volume ")) {
    if (!in.Name(journal.volume.id) || !in.Space() || !in.Name(journal.volume.path) ||
        !in.Space() || !in.Name(journal.volume.mount_point) || !in.Space() ||
        !in.Name(journal.volume.mounting) || !in.Space() || !in.Unsigned(count) || count > 1 ||
        !in.End()) {
      why = "damaged";
      return false;
    }
    journal.volume.keeps_numbers = count == 1;
  }
  if (in.Word("kind run\n")) {
    journal.kind = JournalKind::kRun;
  } else if (in.Word("kind undo\n")) {
    journal.kind = JournalKind::kUndo;
  } else if (in.Word("kind undo of ") && in.Unsigned(journal.undoes) && in.End()) {
    journal.kind = JournalKind::kUndo;
  } else {
    why = "damaged";
    return false;
  }
  if (in.Word("temp made\n")) {
    journal.temp_made = true;
  } else if (!in.Word("temp found\n")) {
    why = "damaged";
    return false;
  }
  if (!ReadRun(in, journal)) {
    why = "damaged";
    return false;
  }
  if (!in.Word("entries ") || !in.Unsigned(count) || !in.End()) {
    why = "damaged";
    return false;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    JournalEntry entry;
    std::uint64_t route = 0;
    if (!in.Word("e ") || !in.Unsigned(route) ||
        route > static_cast<std::uint64_t>(Route::kThroughTemp) || !in.Space() ||
        !in.Id(entry.old_file) || !in.Space() || !in.Name(entry.old_name) || !in.Space() ||
        !in.Name(entry.new_name) || !in.End()) {
      why = in.AtEnd() ? "truncated" : "damaged";
      return false;
    }
    entry.route = static_cast<std::uint8_t>(route);
    journal.entries.push_back(std::move(entry));
  }
  if (journal.version == 1) {
    if (!in.Word("begun\n")) {
      why = in.AtEnd() ? "truncated" : "damaged";
      return false;
    }
    return true;
  }
  // The closing line: the plan's length and checksum, which a plan cut short cannot have.
  const std::size_t length = in.at();
  std::uint64_t told_length = 0;
  std::string told_sum;
  if (!in.Word("begun ") || !in.Unsigned(told_length) || !in.Space() || !in.Chars(16, told_sum) ||
      !in.End()) {
    why = in.AtEnd() ? "truncated" : "damaged";
    return false;
  }
  if (told_length != length || told_sum != Hex(Sum(kSumStart, in.Text(0, length), nullptr))) {
    why = "damaged";
    return false;
  }
  return true;
}

// The end's lines of the entries, in the first version: one per entry, in their order.
bool ReadFirstEnd(Cursor& in, std::vector<JournalEntry>& entries) {
  std::uint64_t count = 0;
  bool whole = in.Word("end ") && in.Unsigned(count) && in.End() && count == entries.size();
  for (std::uint64_t i = 0; whole && i < count; ++i) {
    std::uint64_t state = 0;
    whole = in.Word("s ") && in.Unsigned(state) && state <= 255 && in.Space() &&
            in.Id(entries[i].new_file) && in.End();
    entries[i].has_end = true;
    entries[i].end_state = static_cast<std::uint8_t>(state);
  }
  return whole;
}

// The end's lines of the entries: an entry without one arrived as the plan recorded it; "t"
// gives the size and time of an arrived file that the plan had not looked at, "s" the state
// and the file under the new name of any other. Each entry has one line at most, in order.
bool ReadEnd(Cursor& in, std::vector<JournalEntry>& entries) {
  for (JournalEntry& entry : entries) {
    entry.has_end = true;
    entry.end_state = static_cast<std::uint8_t>(State::kArrived);
    entry.new_file = entry.old_file;
  }
  std::uint64_t count = 0;
  bool whole = in.Word("end ") && in.Unsigned(count) && in.End() && count <= entries.size();
  std::uint64_t next = 0;  // the least index the next line may have
  for (std::uint64_t i = 0; whole && i < count; ++i) {
    std::uint64_t index = 0;
    if (in.Word("t ")) {
      whole = in.Unsigned(index) && index >= next && index < entries.size() && in.Space();
      if (whole) {
        Identity& file = entries[index].new_file;
        whole = in.Unsigned(file.size) && in.Space() && in.Signed(file.modified_ns) && in.End();
        file.full = true;
      }
    } else {
      std::uint64_t state = 0;
      whole = in.Word("s ") && in.Unsigned(index) && index >= next && index < entries.size() &&
              in.Space() && in.Unsigned(state) && state <= 255 && in.Space() &&
              in.Id(entries[index].new_file) && in.End();
      if (whole) entries[index].end_state = static_cast<std::uint8_t>(state);
    }
    next = index + 1;
  }
  return whole;
}

// Whether a journal's text holds a whole line that begins like a plan's closing line. Without
// one its plan was cut short before it reached the disk, wherever the cut fell (a name may
// hold such a line too: its plan is then taken for a damaged one, never for one not begun).
bool HasWholeClosingLine(std::string_view text) {
  for (std::size_t at = text.find("\nbegun "); at != std::string_view::npos;
       at = text.find("\nbegun ", at + 1)) {
    if (text.find('\n', at + 1) != std::string_view::npos) return true;
  }
  return false;
}

// The end record; false (the cursor where it was) when it is not whole.
bool ReadEnd(Cursor& in, RunJournal& journal) {
  const std::size_t start = in.at();
  std::uint64_t count = 0;
  std::vector<JournalEntry> entries = journal.entries;
  std::vector<JournalCompanion> companions;
  bool whole = journal.version == 1 ? ReadFirstEnd(in, entries) : ReadEnd(in, entries);
  whole = whole && in.Word("companions ") && in.Unsigned(count) && in.End();
  for (std::uint64_t i = 0; whole && i < count; ++i) {
    JournalCompanion companion;
    whole =
        in.Word("c ") && in.Id(companion.file) && in.Space() && in.Name(companion.name) && in.End();
    companions.push_back(std::move(companion));
  }
  whole = whole && in.Word("ended\n");
  if (!whole) {
    in.Reset(start);
    return false;
  }
  journal.entries = std::move(entries);
  journal.companions = std::move(companions);
  journal.ended = true;
  return true;
}

// The closing line of a plan of length bytes with the given checksum.
std::string ClosingLineOf(std::uint64_t length, std::uint64_t sum) {
  std::string line = "begun ";
  PutNumber(line, length);
  line += ' ';
  line += Hex(sum);
  line += '\n';
  return line;
}

}  // namespace

std::string PlanClosingLine(std::string_view plan) {
  return ClosingLineOf(plan.size(), Sum(kSumStart, plan, nullptr));
}

Identity IdentityOf(const FileInfo& info, bool full) {
  return {info.device, info.inode, full ? info.size : 0, full ? info.modified_ns : 0, full};
}
Identity IdentityOf(const SeenFile& seen, bool full) {
  return {seen.device, seen.inode, full ? seen.size : 0, full ? seen.modified_ns : 0, full};
}

bool RunSpan::Holds(std::int64_t time_ns) const {
  return from_ns != 0 && time_ns >= from_ns - kCoarsestClockNs &&
         (to_ns == INT64_MAX || time_ns <= to_ns + kCoarsestClockNs);
}

bool Matches(const FileInfo& now, const Identity& recorded, bool loose, RunSpan moved) {
  if (now.kind != FileKind::kFile) return false;
  const bool data =
      !recorded.full || (now.size == recorded.size && (now.modified_ns == recorded.modified_ns ||
                                                       (loose && moved.Holds(now.modified_ns))));
  if (now.device == recorded.device && now.inode == recorded.inode) return data;
  return loose && recorded.full && data;
}

RunSpan MovesOf(const RunJournal& journal) {
  if (!journal.renumbered || journal.started_ns == 0) return {};
  return {journal.started_ns, journal.ended ? journal.written_ns : INT64_MAX};
}

bool CanBeUndone(const RunJournal& journal) {
  // Only a run that renamed something, or wrote a companion file, has anything to take back.
  const bool renamed =
      !journal.companions.empty() ||
      std::any_of(journal.entries.begin(), journal.entries.end(), [](const JournalEntry& entry) {
        const auto state = static_cast<State>(entry.end_state);
        return entry.old_name != entry.new_name &&
               (state == State::kArrived || state == State::kArrivedBesideOld);
      });
  return journal.ended && !journal.undone && journal.kind == JournalKind::kRun && renamed;
}

std::string FolderKey(const fs::path& work_dir) {
  std::error_code error;
  fs::path path = fs::weakly_canonical(work_dir, error);
  if (error) path = fs::absolute(work_dir, error).lexically_normal();
  std::string text = PathText(path);
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

fs::path JournalFolderOf(const std::string& folder, const FileInfo& identity) {
  return JournalFolder() /
         (Hex(Fnv1a(folder)) + "-" + Hex(identity.device) + "-" + Hex(identity.inode));
}

bool ReadJournal(const fs::path& file, RunJournal& journal, std::string& why) {
  journal = RunJournal{};
  journal.file = file;
  std::ifstream stream(file, std::ios::binary);
  if (!stream) {
    why = "unreadable";
    return false;
  }
  const std::string text((std::istreambuf_iterator<char>(stream)),
                         std::istreambuf_iterator<char>());
  std::error_code unknown;
  const fs::file_time_type written = fs::last_write_time(file, unknown);
  if (!unknown) {
    journal.written_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::file_clock::to_sys(written).time_since_epoch())
                             .count();
  }
  Cursor in(text);
  const std::string first_line = std::string(kMagic) + " " + std::string(kVersion) + "\n";
  if (text.size() < first_line.size() && first_line.starts_with(text)) {
    why = kNotBegun;  // cut short right after it was made
    return false;
  }
  if (!in.Word(kMagic) || !in.Space()) {
    why = "damaged";
    return false;
  }
  if (in.Word(kVersion) && in.End()) {
    journal.version = 2;
  } else if (in.Word(kFirstVersion) && in.End()) {
    journal.version = 1;
  } else {
    why = "version";
    return false;
  }
  if (!ReadPlan(in, journal, why)) {
    if (journal.version != 1 && !HasWholeClosingLine(text)) why = kNotBegun;
    return false;
  }
  if (in.Word("answer ok\n")) {
    journal.answer = JournalAnswer::kOk;
  } else if (in.Word("answer cancel\n")) {
    journal.answer = JournalAnswer::kCancel;
  }
  if (journal.answer != JournalAnswer::kNone) ReadEnd(in, journal);
  for (;;) {
    if (in.Word("undone\n")) {
      journal.undone = true;
    } else if (in.Word("repaired\n")) {
      journal.repaired = true;
    } else {
      break;
    }
  }
  // Whatever else follows can only be a record cut short by the end of the run that wrote it,
  // and then the line of the repair (or undo) that closed the journal after it.
  journal.whole_size = in.at();
  const std::string_view tail = std::string_view(text).substr(in.at());
  if (!tail.empty()) {
    if (tail.ends_with("\nrepaired\n")) journal.repaired = true;
    if (tail.ends_with("\nundone\n")) journal.undone = true;
    if (journal.repaired || journal.undone) return true;
  }
  const auto begins = [tail](std::string_view record) {
    return record.substr(0, tail.size()) == tail.substr(0, record.size()) &&
           (tail.size() <= record.size() || record.back() != '\n');
  };
  const bool torn = tail.empty() ||
                    (journal.answer == JournalAnswer::kNone &&
                     (begins("answer ok\n") || begins("answer cancel\n"))) ||
                    (journal.answer != JournalAnswer::kNone && !journal.ended && begins("end ")) ||
                    begins("undone\n") || begins("repaired\n");
  if (!torn) {
    why = "damaged";
    return false;
  }
  return true;
}

bool NewestJournal(const fs::path& work_dir, FileLayer& files, RunJournal& journal,
                   std::vector<Problem>& problems) {
  JournalPlace place;
  if (!PlaceOf(work_dir, &files, place)) return false;
  std::size_t which = 0;
  const auto journals = PlacedJournals(place, which);
  // A run that never began (its plan cut short) changed nothing: the one before it is the last.
  for (auto it = journals.rbegin(); it != journals.rend(); ++it) {
    bool passed_over = false;
    if (ReadPlaced(place, which, it->first, it->second, journal, problems, &passed_over))
      return true;
    if (!passed_over) return false;
  }
  return false;
}

bool NewestJournal(const fs::path& work_dir, RunJournal& journal, std::vector<Problem>& problems) {
  return NewestJournal(work_dir, SystemFiles(), journal, problems);
}

bool JournalNumbered(const fs::path& work_dir, FileLayer& files, const RunJournal& newer,
                     std::uint64_t number, RunJournal& journal, std::vector<Problem>& problems) {
  JournalPlace place;
  if (!PlaceOf(work_dir, &files, place)) return false;
  const fs::path folder = newer.file.parent_path();
  const auto at = std::find(place.folders.begin(), place.folders.end(), folder);
  const fs::path file = folder / (JournalDigits(number) + ".journal");
  std::error_code error;
  if (at == place.folders.end() || number == 0 || number >= newer.number ||
      !fs::exists(file, error)) {
    problems.push_back({Status::kJournalUnusable, {}, PathText(file), {}});
    return false;
  }
  return ReadPlaced(place, static_cast<std::size_t>(at - place.folders.begin()), number, file,
                    journal, problems);
}

bool UndoTarget(const fs::path& work_dir, FileLayer& files, RunJournal newest, RunJournal& target,
                std::vector<Problem>& problems) {
  // An undo that the repair took back to where it began left the run it was taking back as it
  // was: that run is the last one again.
  if (newest.kind == JournalKind::kUndo && newest.repaired && !newest.ended && newest.undoes != 0) {
    return JournalNumbered(work_dir, files, newest, newest.undoes, target, problems) &&
           CanBeUndone(target);
  }
  target = std::move(newest);
  return CanBeUndone(target);
}

std::error_code MarkJournal(const fs::path& file, bool undone) {
  // The closing line stands on a line of its own, also after a record that a killed run left
  // cut short.
  bool on_new_line = true;
  {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    const std::streamoff size = in.tellg();
    char last = '\n';
    if (in && size > 0 && in.seekg(size - 1) && in.get(last)) on_new_line = last == '\n';
  }
  const std::intptr_t handle = OpenForAppend(file, false);
  if (handle < 0) return Errno();
  std::string line = on_new_line ? "" : "\n";
  line += undone ? "undone\n" : "repaired\n";
  const std::error_code error = WriteAndFlush(handle, line);
  CloseHandle(handle);
  return error;
}

JournalWriter::~JournalWriter() {
  if (handle_ >= 0) CloseHandle(handle_);
}

namespace {

// Whether a journal file's last line closes it (a run's end, an undo, a repair): such a file
// is looked at no further.
bool ClosedByItsLastLine(const fs::path& file) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  const std::streamoff size = in.tellg();
  char tail[16] = {};
  const std::streamoff length = std::min<std::streamoff>(size, sizeof tail);
  if (!in || length <= 0 || !in.seekg(size - length) || !in.read(tail, length)) return false;
  const std::string_view end(tail, static_cast<std::size_t>(length));
  for (const std::string_view closing : {"\nended\n", "\nundone\n", "\nrepaired\n"})
    if (end.ends_with(closing)) return true;
  return false;
}

// The first lines of a plan: the folder, its volume, the kind of run, the temporary folder and
// the run's token.
std::string PlanHead(const JournalPlace& place, JournalKind kind, std::uint64_t undoes,
                     const Plan& plan, const std::string& token, std::int64_t started_ns) {
  std::string text = std::string(kMagic) + " " + std::string(kVersion) + "\nfolder ";
  PutName(text, place.key);
  text += " " + std::to_string(place.identity.device) + " " + std::to_string(place.identity.inode) +
          "\n";
  if (!place.volume.id.empty() || !place.volume.mounting.empty() || !place.volume.keeps_numbers) {
    text += "volume ";
    PutName(text, place.volume.id);
    text += ' ';
    PutName(text, place.volume.path);
    text += ' ';
    PutName(text, place.volume.mount_point);
    text += ' ';
    PutName(text, place.volume.mounting);
    text += place.volume.keeps_numbers ? " 1\n" : " 0\n";
  }
  if (kind == JournalKind::kUndo) {
    text += undoes != 0 ? "kind undo of " + std::to_string(undoes) + "\n" : "kind undo\n";
  } else {
    text += "kind run\n";
  }
  text += plan.temp_state == TempState::kAbsent ? "temp made\n" : "temp found\n";
  if (!token.empty()) {
    text += "run ";
    PutName(text, token);
    text += ' ';
    PutNumber(text, started_ns);
    text += '\n';
  }
  return text;
}

// An entry's line of the plan.
void PutEntry(std::string& text, const Entry& entry) {
  Line(text, entry.old_name.size() + entry.new_name.size())
      .Text("e ")
      .Put(static_cast<int>(entry.route))
      .Char(' ')
      .Of(IdentityOf(entry.old_info, entry.looked_at))
      .Char(' ')
      .Name(entry.old_name)
      .Char(' ')
      .Name(entry.new_name)
      .Char('\n');
}

// The newest journals of the folder that a run left cut short before it began (killed, or a
// power cut, while it wrote its plan) go, so that the new one follows the last run that began.
// The folder's lock keeps every other run away, so no run at work owns them.
void RemoveRunsNeverBegun(std::vector<std::pair<std::uint64_t, fs::path>>& files) {
  while (!files.empty() && !ClosedByItsLastLine(files.back().second)) {
    RunJournal journal;
    std::string why;
    std::error_code error;
    if (ReadJournal(files.back().second, journal, why) || why != kNotBegun ||
        !fs::remove(files.back().second, error))
      return;
    files.pop_back();
  }
}

}  // namespace

std::error_code JournalWriter::Begin(const fs::path& work_dir, const Plan& plan, JournalKind kind,
                                     bool held, FileLayer* layer, std::uint64_t undoes) {
  JournalPlace place;
  if (!PlaceOf(work_dir, layer, place)) return std::make_error_code(std::errc::io_error);
  const fs::path& folder = place.folders.front();
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return error;
  auto files = JournalFiles(folder);
  RemoveRunsNeverBegun(files);
  // A number that cannot grow would give the new journal a place before the newest one.
  if (!files.empty() && files.back().first == UINT64_MAX)
    return std::make_error_code(std::errc::value_too_large);
  const std::uint64_t number = files.empty() ? 1 : files.back().first + 1;
  file_ = folder / (JournalDigits(number) + ".journal");

  handle_ = OpenForAppend(file_, true);
  if (handle_ < 0) return Errno();
  version_ = 2;
  plan_length_ = 0;
  plan_sum_ = kSumStart;
  plan_tail_.clear();
  const auto fail = [this](std::error_code cause) {
    Abandon();
    return cause;
  };
  // Written in pieces, so that a large job's plan is never held twice in memory.
  constexpr std::size_t kPiece = 256 * 1024;
  std::string text;
  text.reserve(kPiece + 4096);
  text = PlanHead(place, kind, undoes, plan, token_, started_ns_);
  std::size_t count = 0;
  for (const Entry& entry : plan.entries) count += entry.refused() ? 0 : 1;
  text += "entries " + std::to_string(count) + "\n";
  for (const Entry& entry : plan.entries) {
    if (entry.refused()) continue;
    PutEntry(text, entry);
    if (text.size() >= kPiece) {
      if (const std::error_code written = WritePlan(text)) return fail(written);
      text.clear();
    }
  }
  if (const std::error_code written = WritePlan(text)) return fail(written);
  held_ = true;
  if (!held) {
    if (const std::error_code written = WriteAll(handle_, ClosingLine())) return fail(written);
    if (const std::error_code committed = Commit()) return committed;
  }
  open_ = true;
  // The last runs are kept; the oldest go, with anything an earlier version left half-written.
  files.emplace_back(number, file_);
  for (std::size_t i = 0; i + kKeptRuns < files.size(); ++i) fs::remove(files[i].second, error);
  for (const auto& item : fs::directory_iterator(folder, error))
    if (item.path().extension() == ".part") fs::remove(item.path(), error);
  return {};
}

// Writes a piece of the plan, which the closing line's length and checksum cover.
std::error_code JournalWriter::WritePlan(const std::string& text) {
  plan_length_ += text.size();
  if (plan_tail_.empty()) {
    plan_sum_ = Sum(plan_sum_, text, &plan_tail_);
  } else {
    std::string joined = plan_tail_ + text;
    plan_sum_ = Sum(plan_sum_, joined, &plan_tail_);
  }
  return WriteAll(handle_, text);
}

// The plan's closing line: its length and checksum.
std::string JournalWriter::ClosingLine() const {
  return ClosingLineOf(plan_length_, Sum(plan_sum_, plan_tail_, nullptr));
}

// Gives up a journal not yet on disk: nothing is left under its name.
void JournalWriter::Abandon() {
  if (handle_ >= 0) CloseHandle(handle_);
  handle_ = -1;
  open_ = false;
  held_ = false;
  std::error_code ignored;
  fs::remove(file_, ignored);
}

std::error_code JournalWriter::Resume(const RunJournal& journal) {
  file_ = journal.file;
  version_ = journal.version;
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file_, error);
  if (error) return error;
  if (size > journal.whole_size) {
    fs::resize_file(file_, journal.whole_size, error);
    if (error) return error;
  }
  handle_ = OpenForAppend(file_, false);
  if (handle_ < 0) return Errno();
  open_ = true;
  committed_ = true;
  return {};
}

// What is written reaches the disk, and so does the new file's name in its folder: the two
// flushes a plan costs. On an error nothing is left under the journal's name.
std::error_code JournalWriter::Commit() {
  held_ = false;
  const auto fail = [this](std::error_code cause) {
    Abandon();
    return cause;
  };
  if (const std::error_code flushed = FlushData(handle_)) return fail(flushed);
  if (const std::error_code flushed = FlushFolderOf(file_.parent_path())) return fail(flushed);
  committed_ = true;
  return {};
}

std::error_code JournalWriter::Append(const std::string& text, bool flush) {
  if (!open_) return {};
  return flush ? WriteAndFlush(handle_, text) : WriteAll(handle_, text);
}

std::error_code JournalWriter::Answer(bool ok) {
  const std::string line = ok ? "answer ok\n" : "answer cancel\n";
  if (!open_ || !held_) return Append(line);
  if (const std::error_code error = WriteAll(handle_, ClosingLine() + line)) {
    Abandon();
    return error;
  }
  // Once the plan and the answer are on disk, the run may go on even where no later record
  // can be written: a repair then finds the answer and the names.
  const std::error_code error = Commit();
  return committed_ ? std::error_code{} : error;
}

std::error_code JournalWriter::End(const std::vector<std::uint8_t>& states,
                                   const std::vector<Identity>& files,
                                   const std::vector<JournalCompanion>& companions) {
  // Every entry told in full: by a line of its own, also where the plan would tell it.
  return End(
      states.size(),
      [&](std::size_t i) {
        return EntryEnd{states[i], Identity{kNoNumber, kNoNumber, 0, 0, false}, files[i]};
      },
      companions);
}

std::error_code JournalWriter::End(std::size_t count,
                                   const std::function<EntryEnd(std::size_t)>& entry,
                                   const std::vector<JournalCompanion>& companions) {
  if (!open_) return {};
  // Written in pieces, so that a large job's end is never held whole in memory. The lines are
  // counted first: the end's first line tells how many follow.
  constexpr std::size_t kPiece = 256 * 1024;
  const bool first_version = version_ == 1;
  const auto as_planned = [](const EntryEnd& end) {
    return end.state == static_cast<std::uint8_t>(State::kArrived) &&
           end.file.device == end.planned.device && end.file.inode == end.planned.inode &&
           (!end.planned.full || (end.file.full && end.file.size == end.planned.size &&
                                  end.file.modified_ns == end.planned.modified_ns));
  };
  std::size_t lines = 0;
  bool flush = !companions.empty();
  for (std::size_t i = 0; i < count; ++i) {
    const EntryEnd end = entry(i);
    const bool planned = as_planned(end);
    if (first_version || !planned || (!end.planned.full && end.file.full)) ++lines;
    flush = flush || !planned;
  }
  std::string text;
  text.reserve(std::min(kPiece, 80 * lines) + 4096);
  text += "end " + std::to_string(first_version ? count : lines) + "\n";
  for (std::size_t i = 0; i < count; ++i) {
    const EntryEnd end = entry(i);
    if (first_version || !as_planned(end)) {
      // The first version tells every entry in order; this one names the entry.
      Line line(text, 0);
      line.Text("s ");
      if (!first_version) line.Put(i).Char(' ');
      line.Put(static_cast<int>(end.state)).Char(' ').Of(end.file).Char('\n');
    } else if (!end.planned.full && end.file.full) {
      Line(text, 0)
          .Text("t ")
          .Put(i)
          .Char(' ')
          .Put(end.file.size)
          .Char(' ')
          .Put(end.file.modified_ns)
          .Char('\n');
    }
    if (text.size() >= kPiece) {
      if (const std::error_code error = WriteAll(handle_, text)) return error;
      text.clear();
    }
  }
  text += "companions " + std::to_string(companions.size()) + "\n";
  for (const JournalCompanion& companion : companions) {
    text += "c ";
    PutIdentity(text, companion.file);
    text += ' ';
    PutName(text, companion.name);
    text += '\n';
  }
  text += "ended\n";
  return Append(text, flush || first_version);
}

std::error_code FlushJournal(const fs::path& file) {
  const std::intptr_t handle = OpenForAppend(file, false);
  if (handle < 0) return Errno();
  const std::error_code error = FlushData(handle);
  CloseHandle(handle);
  return error;
}

// Whether the newest journal of the folder tells of a run that never ended. A journal whose
// last line closes it (a run's end, an undo, a repair) is looked at no further.
bool RepairDue(const fs::path& work_dir, FileLayer* layer) {
  JournalPlace place;
  if (!PlaceOf(work_dir, layer, place)) return false;
  std::size_t which = 0;
  const auto files = PlacedJournals(place, which);
  if (files.empty() || ClosedByItsLastLine(files.back().second)) return false;
  return LookAtLastRun(work_dir, layer != nullptr ? *layer : SystemFiles()).repair_due;
}

bool StartJournal(const RenameJob& job, const Plan& plan, JournalKind kind, JournalWriter& journal,
                  Outcome& outcome, bool held, FileLayer* files, std::uint64_t undoes) {
  if (job.work_dir.empty()) return true;
  if (RepairDue(job.work_dir, files)) {
    Record(outcome, {Status::kRepairDue, {}, {}, {}});
    return false;
  }
  const bool changes = plan.usable() && std::any_of(plan.entries.begin(), plan.entries.end(),
                                                    [](const Entry& e) { return !e.refused(); });
  if (!changes) return true;
  if (const std::error_code error = journal.Begin(job.work_dir, plan, kind, held, files, undoes)) {
    Record(outcome, {Status::kJournalNotWritten, error, {}, {}});
    return false;
  }
  return true;
}

void EndJournal(const std::vector<Entry>& entries, const std::vector<JournalCompanion>& companions,
                FileLayer& files, const Folder& work, JournalWriter& journal) {
  if (!journal.open()) return;
  // The entries the plan recorded (it leaves out those it refused), in its order.
  std::vector<const Entry*> recorded;
  recorded.reserve(entries.size());
  for (const Entry& entry : entries)
    if (!entry.refused()) recorded.push_back(&entry);
  journal.End(
      recorded.size(),
      [&](std::size_t i) {
        const Entry& entry = *recorded[i];
        EntryEnd end;
        end.state = static_cast<std::uint8_t>(entry.state);
        // An entry renamed in place, alone or as one of a chain, keeps the identity the plan
        // recorded; one that went through the temporary folder is told by a line of its own.
        if (entry.route == Route::kInPlace || entry.route == Route::kInOrder) {
          end.planned = IdentityOf(entry.old_info, entry.planned_whole);
        } else {
          end.planned = Identity{kNoNumber, kNoNumber, 0, 0, false};
        }
        if (entry.state == State::kArrived) {
          end.file = IdentityOf(entry.old_info, entry.looked_at);
        } else if (entry.state == State::kArrivedBesideOld) {
          FileInfo info;
          if (!files.Get(work, entry.new_name, info)) end.file = IdentityOf(info, true);
        }
        return end;
      },
      companions);
}

}  // namespace detail

fs::path JournalFolder() {
#ifdef _WIN32
  if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local != nullptr && *local != L'\0')
    return fs::path(local) / L"Pelmo";
  return fs::temp_directory_path() / L"Pelmo";
#else
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/')
    return fs::path(state) / "pelmo";
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "/") / ".local" / "state" / "pelmo";
#endif
}

LastRunState detail::LookAtLastRun(const fs::path& work_dir, FileLayer& files) {
  LastRunState state;
  detail::FolderLock look;  // shared, for the moment of the look
  if (!look.Take(work_dir, true)) {
    state.busy = true;
    return state;
  }
  detail::RunJournal journal;
  std::vector<Problem> problems;
  if (detail::NewestJournal(work_dir, files, journal, problems)) {
    state.repair_due = !journal.ended && !journal.repaired;
    detail::RunJournal target;
    if (!state.repair_due &&
        detail::UndoTarget(work_dir, files, std::move(journal), target, problems)) {
      state.can_undo = true;
      state.answered_ok = target.answer == detail::JournalAnswer::kOk;
    }
  }
  for (const Problem& problem : problems) state.problems.push_back(ProblemLine(problem));
  return state;
}

LastRunState LookAtLastRun(const fs::path& work_dir) {
  return detail::LookAtLastRun(work_dir, SystemFiles());
}

}  // namespace pelmo
