// Repair of a run that began and never ended (killed, a power cut, a crash), from its journal:
// - killed before the answer: every file goes back to its old name, and the temporary names
//   the run made (hard links, or the old files themselves moved into the temporary folder) go;
// - killed after OK: every file goes on to its new name, and its old and temporary names go;
// - killed after Cancel: the renamed copies are completed, half-made ones removed first.
// Files are found by their recorded identity, never by a name alone; where a name does not keep
// its inode number (some card drivers), the recorded size and time with the recorded names
// stand in. After the card was mounted again (its drivers number files anew at each mounting)
// every file is found again under the names the run gives it, by its recorded size and time.
// Nothing is ever replaced, and anything that does not fit the journal stays where it is and is
// reported. The working and temporary folders are listed once: a name the listing does not hold
// is not looked at, and each file is looked at just before it is moved or removed. A run brought to
// its end is recorded with what became of each file, so that it can be undone like one that ended
// by itself; an undo brought to its end takes away what the first run made beside its files, as the
// undo would have. Without a journal nothing is done here (a temporary folder without one is
// reported): the run's own handling of a left temporary folder holds.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine.h"
#include "file_layer.h"
#include "folder_lock.h"
#include "journal.h"
#include "name_index.h"
#include "renaming_plan.h"
#include "text.h"

namespace pelmo {

namespace {

using detail::JournalAnswer;
using detail::JournalEntry;
using detail::Matches;
using detail::State;

using detail::kAsidePrefix;
using detail::kPartPrefix;

// What the repair knows of one name of a folder: what the folder's listing gave (its kind and
// inode number, where the listing tells them), then what a look at it found.
struct Known {
  FileKind kind = FileKind::kUnknown;
  // As listed, or of a file the repair moved here, as its look before the move found it where
  // moves keep numbers; 0 where none is known (or the listing's no longer holds).
  std::uint64_t inode = 0;
  bool looked = false;  // info holds what the last look found
  bool moved = false;   // of a file the repair moved here: info is the look before the move
  FileInfo info;
};

// The entries of a job by their old files' numbers (device and inode), where two have the same
// numbers the first: a sorted table.
class FilesByNumber {
 public:
  using Key = std::pair<std::uint64_t, std::uint64_t>;
  static constexpr std::size_t kNone = SIZE_MAX;

  explicit FilesByNumber(const std::vector<JournalEntry>& entries) {
    rows_.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
      rows_.push_back({{entries[i].old_file.device, entries[i].old_file.inode}, i});
    std::sort(rows_.begin(), rows_.end());  // by numbers, then by entry: the first comes first
    rows_.erase(std::unique(rows_.begin(), rows_.end(),
                            [](const Row& a, const Row& b) { return a.first == b.first; }),
                rows_.end());
  }
  // The entry whose old file has these numbers, or kNone.
  std::size_t Find(const Key& key) const {
    const auto at = std::lower_bound(rows_.begin(), rows_.end(), Row{key, 0});
    return at != rows_.end() && at->first == key ? at->second : kNone;
  }
  std::size_t count(const Key& key) const { return Find(key) != kNone ? 1 : 0; }

 private:
  using Row = std::pair<Key, std::size_t>;
  std::vector<Row> rows_;
};

// The names of one folder, read once and kept up to date with the repair's own changes. A name
// that is not there needs no look: nothing the repair does ever replaces a file, so one that
// came under such a name meanwhile at worst makes a move fail (and be reported). A name that is
// there is looked at before anything is done to it or on the strength of it; its listed number
// alone tells only that a file the run renamed has arrived (nothing is then touched). Names
// are found as the plan finds them (name_index.h: on Windows without case), through a table of
// positions: a repair of 100,000 files asks after a million names, and a table of nodes, one
// allocation per name, spent half of such a repair's own time in its cache misses.
class Names {
 public:
  bool listed = false;  // false: the listing could not be read, every name is looked at
  std::uint64_t device = 0;

  Names() = default;
  Names(const Names&) = delete;
  Names& operator=(const Names&) = delete;
  // A folder's names anew: whatever was known before is forgotten.
  void Clear() {
    listed = false;
    device = 0;
    names_.clear();
    known_.clear();
    there_.clear();
    index_ = MakeIndex(0);
    Forget();
  }
  // The names of a listing, in its order (where a name came twice, its first entry holds).
  void Read(std::vector<ListedName>& listed_names) {
    index_ = MakeIndex(listed_names.size());
    names_.reserve(listed_names.size());
    there_.reserve(listed_names.size());
    for (ListedName& name : listed_names) {
      if (index_.Find(name.name) != detail::kNoPosition) continue;
      Append(std::move(name.name), Known{name.kind, name.inode, false, false, {}});
    }
  }

  // What is known of a name (nullptr: it is not there). Stays where it is until the name goes.
  // The last two names found are kept, as the steps ask after the same names one after the
  // other.
  Known* Find(const std::string& name) {
    for (const std::size_t last : recent_)
      if (last != kNotRecent && names_[last] == name) return &known_[last];
    const std::size_t found = index_.Find(name);
    if (found == detail::kNoPosition || there_[found] == 0) return nullptr;
    recent_[next_] = found;
    next_ ^= 1;
    return &known_[found];
  }
  Known& Add(const std::string& name, Known what) {
    Forget();
    if (const std::size_t found = index_.Find(name); found != detail::kNoPosition) {
      known_[found] = what;
      there_[found] = 1;
      return known_[found];
    }
    return Append(name, what);
  }
  void Erase(const std::string& name) {
    Forget();
    if (const std::size_t found = index_.Find(name); found != detail::kNoPosition)
      there_[found] = 0;
  }
  // Every name there, with what is known of it, in the order the names came.
  template <typename Each>
  void ForEach(Each each) const {
    for (std::size_t k = 0; k < names_.size(); ++k)
      if (there_[k] != 0 && each(names_[k], known_[k])) return;
  }

 private:
  void Forget() { recent_[0] = recent_[1] = kNotRecent; }
  Known& Append(std::string name, Known what) {
    names_.push_back(std::move(name));
    known_.push_back(what);
    there_.push_back(1);
    index_.Insert(names_.back(), names_.size() - 1);
    return known_.back();
  }
  static std::string_view NameAt(const void* names, std::size_t k) {
    return (*static_cast<const std::vector<std::string>*>(names))[k];
  }
  detail::NameIndex MakeIndex(std::size_t expected) {
    return detail::NameIndex(&names_, NameAt, expected);
  }

  // One place per name that was ever there, found by the index; the names move as the list
  // grows, what is known of them stays where it is (a deque), as Find gives it out.
  std::vector<std::string> names_;
  std::deque<Known> known_;
  std::vector<char> there_;  // 0: the name went (it may come again)
  detail::NameIndex index_ = MakeIndex(0);
  static constexpr std::size_t kNotRecent = SIZE_MAX;
  std::size_t recent_[2] = {kNotRecent, kNotRecent};  // items found last
  int next_ = 0;
};

struct Repairer {
  Repairer(FileLayer& layer, std::filesystem::path dir) : files(layer), work_dir(std::move(dir)) {}

  FileLayer& files;
  std::filesystem::path work_dir;
  Folder work;
  Folder temp;  // open when the temporary folder is there
  Outcome outcome;
  bool changed = false;
  std::size_t parts = 0;                               // half-made copies' names given so far
  std::string part_prefix = std::string(kPartPrefix);  // with the run's token, where known
  std::vector<State> ended;  // what became of each entry, where the run is brought to its end
  Names work_names;
  Names temp_names;
  // Whether the listed inode numbers tell files (not where the file system numbers files anew
  // at each mounting, nor where the listing's numbers disagree with a look's).
  bool numbers = false;
  // Whether a file moved from one name to another keeps its number (some card drivers number
  // files by their names): told by a look after the first move, until then taken to be so.
  bool moves_keep_numbers = true;
  bool move_looked_at = false;
  // Where the journal's numbers tell no file: the run's time, which stands for a file's own
  // on a card whose driver stamps each file it moves (see detail::RunSpan).
  detail::RunSpan moves;
  bool renumbered = false;  // the journal's numbers tell no file

  void Fail(Status status, std::string name, std::error_code cause = {}) {
    detail::Record(outcome, {status, cause, std::move(name), {}});
  }

  Names& NamesOf(const Folder& in) { return &in == &temp ? temp_names : work_names; }
  void ReadNames(const Folder& in) {
    Names& names = NamesOf(in);
    names.Clear();
    if (!in.is_open()) return;
    FileInfo folder;
    std::vector<ListedName> listed;
    if (files.GetFolder(in, folder) || files.List(in, listed)) return;
    names.listed = true;
    names.device = folder.device;
    names.Read(listed);
  }
  // Reads both folders, and tells whether their listed numbers can stand for a look.
  void ReadFolders() {
    ReadNames(work);
    ReadNames(temp);
    numbers = work_names.listed;
    if (Volume volume; numbers && !files.GetVolume(work, volume) && !volume.keeps_numbers) {
      numbers = false;
    } else if (numbers) {
      // Some card drivers (FUSE) list other numbers than a look gives: one listed file tells.
      std::string file;
      std::uint64_t inode = 0;
      work_names.ForEach([&](const std::string& name, const Known& known) {
        if (known.kind != FileKind::kFile || known.inode == 0) return false;
        file = name;
        inode = known.inode;
        return true;
      });
      if (!file.empty()) numbers = Look(work, file).inode == inode;
    }
  }
  // Whether a name may be there: it is listed (or the folder could not be listed).
  bool MayBeThere(const Folder& in, const std::string& name) {
    if (!in.is_open()) return false;
    Names& names = NamesOf(in);
    return !names.listed || names.Find(name) != nullptr;
  }
  // The listed names of a folder that pass a test (none where it could not be listed).
  template <typename Test>
  std::vector<std::string> NamesIn(const Folder& in, Test test) {
    std::vector<std::string> found;
    if (!in.is_open()) return found;
    NamesOf(in).ForEach([&](const std::string& name, const Known&) {
      if (test(name)) found.push_back(name);
      return false;
    });
    std::sort(found.begin(), found.end());
    return found;
  }
  // What is under name in a folder (kind kNone when nothing, or the folder is not there): a
  // look, where the name is there.
  FileInfo Look(const Folder& in, const std::string& name) {
    FileInfo info;
    if (!MayBeThere(in, name)) return info;
    const std::error_code error = files.Get(in, name, info);
    return Took(in, name, info, error);
  }
  // A look at a name taken (by the look-ahead), as the repair keeps it.
  FileInfo Took(const Folder& in, const std::string& name, FileInfo info, std::error_code error) {
    if (error) info = FileInfo{};
    Names& names = NamesOf(in);
    Known* at = names.listed ? names.Find(name) : nullptr;
    if (at == nullptr) return info;
    if (error == std::errc::no_such_file_or_directory) {
      names.Erase(name);
    } else {
      if (error || info.inode != at->inode) at->inode = 0;
      at->looked = !error;
      at->moved = false;
      at->info = info;
    }
    return info;
  }
  // The listed file under name, where the listed numbers tell files (nullptr otherwise).
  const Known* Numbered(const Folder& in, const std::string& name) {
    if (!numbers || !in.is_open()) return nullptr;
    Names& names = NamesOf(in);
    const Known* at = names.listed ? names.Find(name) : nullptr;
    return at != nullptr && at->kind == FileKind::kFile && at->inode != 0 ? at : nullptr;
  }
  // Whether the listing alone tells that the file under name is the one recorded: the same
  // device and inode number as recorded (a file the run renamed keeps both).
  bool ListedAs(const Folder& in, const std::string& name, const detail::Identity& id) {
    const Known* at = Numbered(in, name);
    return at != nullptr && at->inode == id.inode && NamesOf(in).device == id.device;
  }
  // Whether the listing alone tells that the file under name is not the one recorded: another
  // number than recorded.
  bool ListedOther(const Folder& in, const std::string& name, const detail::Identity& id) {
    const Known* at = Numbered(in, name);
    return at != nullptr && (at->inode != id.inode || NamesOf(in).device != id.device);
  }
  // Whether the listing shows under name the number of one of the given files (device, inode).
  template <typename Set>
  bool ListedAmong(const Folder& in, const std::string& name, const Set& among) {
    const Known* at = Numbered(in, name);
    return at != nullptr && among.count({NamesOf(in).device, at->inode}) != 0;
  }
  // What the repair last saw of the file under name: the last look, or for a file it moved,
  // the look before the move where a move keeps a file's number (nullptr where it knows none).
  const FileInfo* Seen(const Folder& in, const std::string& name) {
    Names& names = NamesOf(in);
    const Known* at = names.listed ? names.Find(name) : nullptr;
    if (at == nullptr || !at->looked) return nullptr;
    return !at->moved || (numbers && moves_keep_numbers) ? &at->info : nullptr;
  }

  // The names a change made or took away.
  void Made(const Folder& in, const std::string& name) {
    Names& names = NamesOf(in);
    if (names.listed) names.Add(name, Known{FileKind::kFile, 0, false, false, {}});
  }
  void Gone(const Folder& in, const std::string& name) {
    Names& names = NamesOf(in);
    if (names.listed) names.Erase(name);
  }
  void Moved(const Folder& from_in, const std::string& from, const Folder& to_in,
             const std::string& to) {
    Known moved{FileKind::kFile, 0, false, true, {}};
    Names& from_names = NamesOf(from_in);
    if (const Known* at = from_names.listed ? from_names.Find(from) : nullptr) {
      // The look before the move still tells the file (some card drivers number a file by its
      // name: its number here is taken only where a move is seen to keep it).
      moved.looked = at->looked;
      moved.info = at->info;
      from_names.Erase(from);
    }
    Names& to_names = NamesOf(to_in);
    if (!to_names.listed) return;
    if (!move_looked_at && moved.looked) {
      // One look tells whether this file system keeps a file's number through a move.
      move_looked_at = true;
      FileInfo now;
      moves_keep_numbers = !files.Get(to_in, to, now) && SameFile(now, moved.info);
    }
    // Where it does, the number the look before the move found is the file's number here.
    if (moved.looked && moves_keep_numbers && moved.info.kind == FileKind::kFile &&
        moved.info.device == to_names.device)
      moved.inode = moved.info.inode;
    to_names.Add(to, moved);
  }

  bool Move(const Folder& from_in, const std::string& from, const Folder& to_in,
            const std::string& to, bool report = true) {
    const std::error_code error = files.Move(from_in, from, to_in, to);
    if (error && report) Fail(Status::kRepairStepFailed, from, error);
    if (!error) Moved(from_in, from, to_in, to);
    changed = changed || !error;
    return !error;
  }
  bool Delete(const Folder& in, const std::string& name) {
    const std::error_code error = files.Delete(in, name);
    if (error) Fail(Status::kRepairStepFailed, name, error);
    if (!error) Gone(in, name);
    changed = changed || !error;
    return !error;
  }
  // Whether a file (a copy the run was making) holds the first bytes of the old file, and
  // fewer of them.
  bool IsHalfCopy(const std::string& copy, const std::string& old, const FileInfo& copy_info,
                  const FileInfo& old_info) {
    if (copy_info.size >= old_info.size) return false;
    std::ifstream a(PathInDir(work_dir, copy), std::ios::binary);
    std::ifstream b(PathInDir(work_dir, old), std::ios::binary);
    if (!a || !b) return false;
    char x[65536];
    char y[65536];
    for (std::uint64_t left = copy_info.size; left > 0;) {
      const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(left, sizeof x));
      if (!a.read(x, n) || !b.read(y, n) || std::memcmp(x, y, static_cast<std::size_t>(n)) != 0)
        return false;
      left -= static_cast<std::uint64_t>(n);
    }
    return true;
  }
  // A copy of from under the name to, made under a half-made copy's name beside it, on disk,
  // and only then given its name by a move that never replaces: a repair stopped in the middle
  // leaves no part of a copy under a name the user sees.
  std::error_code CopyWhole(const Folder& from_in, const std::string& from, const Folder& to_in,
                            const std::string& to) {
    const std::string part = part_prefix + "repair-" + std::to_string(parts++);
    std::error_code error = files.Copy(from_in, from, to_in, part);
    if (!error) Made(to_in, part);
    if (!error) error = files.FlushFile(to_in, part);
    if (!error) error = files.Move(to_in, part, to_in, to);
    if (!error) {
      Gone(to_in, part);
      Made(to_in, to);
    } else if (const std::error_code left = files.Delete(to_in, part);
               !left || left == std::errc::no_such_file_or_directory) {
      Gone(to_in, part);
    }
    return error;
  }
  // The temporary folder, made where it is not there yet; whether it is open.
  bool OpenTemp() {
    if (temp.is_open()) return true;
    std::error_code error = files.MakeFolder(work, kTempFolderName);
    if (!error || error == std::errc::file_exists)
      error = files.OpenFolderIn(work, kTempFolderName, temp);
    if (error) {
      Fail(Status::kRepairStepFailed, std::string(kTempFolderName), error);
      return false;
    }
    if (work_names.listed)
      work_names.Add(std::string(kTempFolderName), Known{FileKind::kFolder, 0, false, false, {}});
    ReadNames(temp);
    return true;
  }
  bool Same(const Folder& a_in, const std::string& a, const Folder& b_in, const std::string& b) {
    bool same = false;
    return !files.SameContent(a_in, a, b_in, b, same) && same;
  }
};

// Whether a half-made copy is the run's own (or its repair's): it bears the run's token, or,
// in the journal of an earlier version that recorded none, the shape of a run's names. Every
// other name stays, whatever it begins with.
bool IsRunsPart(const detail::RunJournal& journal, std::string_view name) {
  if (journal.token.empty()) return detail::IsRunPartName(name);
  const std::string prefix = std::string(kPartPrefix) + journal.token + "-";
  return name.substr(0, prefix.size()) == prefix;
}

// Whether a file is the entry's very file: its numbers and, where recorded, its size and time;
// where the journal's numbers tell no file (see detail::RunJournal::renumbered), the numbers
// found now are no surer, and the size and time tell it (see IdentifyByNames).
bool IsThis(const Repairer& r, const FileInfo& info, const JournalEntry& entry) {
  return Matches(info, entry.old_file, r.renumbered, r.moves);
}
bool MayBeThis(const Repairer& r, const FileInfo& info, const JournalEntry& entry) {
  return Matches(info, entry.old_file, true, r.moves);
}
bool SameInode(const FileInfo& a, const FileInfo& b) {
  return a.kind == FileKind::kFile && SameFile(a, b);
}

// A card that has neither a rename that refuses a target nor hard links takes a move in two
// steps: the new name is claimed by making it as an empty file, then the file is renamed over
// the claim. A run (or a repair) killed in between leaves the claim. A claim is told by what
// only the run can have made: an empty file, made since the run began, under one of the names
// the run gives an entry's file (its old or new name, its name in the temporary folder, a
// set-aside name of this run), while that very file stands under another of them; or an empty
// file under the name of a file that waits in the temporary folder to come back. Such claims
// go first, and the repair goes on with those files. Where the job's own file was empty, or
// the journal tells no start, nothing is taken for a claim.
void DropLeftClaims(Repairer& r, const detail::RunJournal& journal) {
  if (journal.token.empty()) return;
  const auto claim = [&](const Folder& in, const std::string& name) {
    const FileInfo info = r.Look(in, name);
    return info.kind == FileKind::kFile && info.size == 0 && info.links <= 1 &&
           info.modified_ns >= journal.started_ns - kCoarsestClockNs;
  };
  // The names under which the job's own files may be empty (or of a size not recorded), and
  // the job's old files: made only where some name may hold a claim.
  std::unordered_set<std::string_view> maybe_empty;
  std::set<std::pair<std::uint64_t, std::uint64_t>> old_files;
  bool told = false;
  const auto tell = [&] {
    if (std::exchange(told, true)) return;
    for (const JournalEntry& entry : journal.entries) {
      old_files.emplace(entry.old_file.device, entry.old_file.inode);
      if (entry.old_file.full && entry.old_file.size > 0) continue;
      maybe_empty.insert(entry.old_name);
      maybe_empty.insert(entry.new_name);
    }
  };
  // A file can have a claim beside it only where two of its names are there (as the folders'
  // listings tell), and one of them holds no old file of the job (as the listed numbers tell,
  // where they tell files): only those are looked at.
  const auto there = [&](const Folder& in, const std::string& name) {
    return r.MayBeThere(in, name) ? 1 : 0;
  };
  const auto may_be_claim = [&](const Folder& in, const std::string& name) {
    return r.MayBeThere(in, name) && !r.ListedAmong(in, name, old_files);
  };
  // This run's set-aside names: an old file is set aside whole, so an empty one is a claim.
  const std::string aside_prefix = std::string(kAsidePrefix) + journal.token + "-";
  std::vector<std::pair<const Folder*, std::string>> asides;
  for (const Folder* in : {&r.temp, &r.work})
    for (std::string& name :
         r.NamesIn(*in, [&](const std::string& name) { return name.rfind(aside_prefix, 0) == 0; }))
      asides.emplace_back(in, std::move(name));
  if (!asides.empty()) tell();
  for (const auto& [in, name] : asides)
    if (maybe_empty.empty() && claim(*in, name)) r.Delete(*in, name);
  for (const JournalEntry& entry : journal.entries) {
    const int names = there(r.work, entry.old_name) + there(r.temp, entry.new_name) +
                      (entry.new_name != entry.old_name ? there(r.work, entry.new_name) : 0);
    if (names + asides.size() < 2) continue;
    tell();
    if (maybe_empty.count(entry.old_name) != 0 || maybe_empty.count(entry.new_name) != 0) continue;
    const std::pair<const Folder*, const std::string*> places[] = {
        {&r.work, &entry.old_name}, {&r.work, &entry.new_name}, {&r.temp, &entry.new_name}};
    if (asides.empty() && !may_be_claim(r.work, entry.old_name) &&
        !may_be_claim(r.temp, entry.new_name) &&
        (entry.new_name == entry.old_name || !may_be_claim(r.work, entry.new_name)))
      continue;
    bool found = false;
    for (const auto& [in, name] : places) found = found || MayBeThis(r, r.Look(*in, *name), entry);
    for (const auto& [in, name] : asides) found = found || MayBeThis(r, r.Look(*in, name), entry);
    if (!found) continue;
    for (const auto& [in, name] : places)
      if (in->is_open() && claim(*in, *name)) r.Delete(*in, *name);
  }
  // A file on its way back from the temporary folder (an entry's, or one left there before).
  for (const std::string& name : r.NamesIn(r.temp, [](const std::string&) { return true; })) {
    tell();
    if (!r.MayBeThere(r.work, name) || name.rfind(kPartPrefix, 0) == 0 ||
        name.rfind(kAsidePrefix, 0) == 0 || maybe_empty.count(name) != 0)
      continue;
    const FileInfo info = r.Look(r.temp, name);
    if (info.kind == FileKind::kFile && info.size > 0 && claim(r.work, name))
      r.Delete(r.work, name);
  }
}

// The old files the run had set aside just before they went (after OK) go back under their
// old names first, so that each way below finds them where the journal has them. A set-aside
// file is told by its identity; one that is no file of the journal (a version saved over an old
// name meanwhile, which the run was about to give back) stays where it is and is reported.
void PutAsideFilesBack(Repairer& r, const std::vector<JournalEntry>& entries) {
  for (const Folder* in : {&r.temp, &r.work}) {
    for (const std::string& aside :
         r.NamesIn(*in, [](const std::string& name) { return name.rfind(kAsidePrefix, 0) == 0; })) {
      const FileInfo info = r.Look(*in, aside);
      const JournalEntry* found = nullptr;
      std::size_t candidates = 0;
      for (const JournalEntry& entry : entries) {
        if (!MayBeThis(r, info, entry) || r.Look(r.work, entry.old_name).kind != FileKind::kNone)
          continue;
        if (IsThis(r, info, entry)) {
          found = &entry;
          candidates = 1;
          break;
        }
        found = &entry;
        ++candidates;
      }
      if (candidates == 1) {
        r.Move(*in, aside, r.work, found->old_name);
      } else {
        r.Fail(Status::kRepairLeftAlone, aside);
      }
    }
  }
}

// After the card was mounted again, the numbers the journal holds tell no file: each entry's
// file is found again by its recorded size and time under a name the run gives it, its old
// name first (where a copy stands beside, the file stays the one under the old name), then its
// new name in the temporary folder, then its new name in the working folder. A name that the
// file of another entry may hold as well (a chain's names are each the old name of one entry
// and the new name of another), and that file alike in size and time, tells neither: such an
// entry keeps no number, and the ways below leave its file alone and report it. Before the
// answer no file has moved in the working folder, so an old name holds no other entry's file.
// Where two entries' files are alike in size and time, only the numbers found now tell them.
void IdentifyByNames(Repairer& r, std::vector<JournalEntry>& entries, bool answered) {
  std::map<std::string_view, std::size_t> by_old_name;
  std::map<std::string_view, std::size_t> by_new_name;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    by_old_name.emplace(entries[i].old_name, i);
    by_new_name.emplace(entries[i].new_name, i);
  }
  // Of a size that only one entry's file has, a file may bear the stamp of the run's move of it
  // (see detail::RunSpan) instead of its own time.
  std::map<std::uint64_t, std::size_t> sized;
  for (const JournalEntry& entry : entries)
    if (entry.old_file.full) ++sized[entry.old_file.size];
  const auto fits = [&](const FileInfo& info, std::size_t i) {
    const detail::Identity& id = entries[i].old_file;
    return info.kind == FileKind::kFile && id.full && info.size == id.size &&
           (info.modified_ns == id.modified_ns ||
            (sized[id.size] == 1 && r.moves.Holds(info.modified_ns)));
  };
  // Whether the file under name in the working folder is entry i's and no other entry's.
  const auto owns = [&](const FileInfo& info, std::size_t i, const std::string& name) {
    if (!fits(info, i)) return false;
    const auto old_owner = by_old_name.find(name);
    if (old_owner != by_old_name.end() && old_owner->second != i && fits(info, old_owner->second))
      return false;
    const auto new_owner = by_new_name.find(name);
    return !answered || new_owner == by_new_name.end() || new_owner->second == i ||
           !fits(info, new_owner->second);
  };
  std::vector<std::pair<std::uint64_t, std::uint64_t>> found(
      entries.size(), {detail::kNoNumber, detail::kNoNumber});
  std::vector<std::int64_t> found_ns(entries.size(), 0);  // the found file's time
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const JournalEntry& entry = entries[i];
    const FileInfo at_old = r.Look(r.work, entry.old_name);
    const FileInfo in_temp = r.Look(r.temp, entry.new_name);
    const FileInfo at_new =
        entry.new_name != entry.old_name ? r.Look(r.work, entry.new_name) : FileInfo{};
    const FileInfo* at = nullptr;
    if (owns(at_old, i, entry.old_name)) {
      at = &at_old;
    } else if (fits(in_temp, i)) {
      at = &in_temp;
    } else if (owns(at_new, i, entry.new_name)) {
      at = &at_new;
    }
    if (at != nullptr) {
      found[i] = {at->device, at->inode};
      found_ns[i] = at->modified_ns;
    }
  }
  // Size and time stand in for the numbers (a copy, or a file a driver numbers anew at each
  // name) only where no other entry's file is alike in both; an entry found by no name is
  // taken for no file at all.
  std::map<std::pair<std::uint64_t, std::int64_t>, std::size_t> alike;
  for (const JournalEntry& entry : entries)
    if (entry.old_file.full) ++alike[{entry.old_file.size, entry.old_file.modified_ns}];
  for (std::size_t i = 0; i < entries.size(); ++i) {
    detail::Identity& id = entries[i].old_file;
    id.device = found[i].first;
    id.inode = found[i].second;
    if (found[i].first == detail::kNoNumber || alike[{id.size, id.modified_ns}] > 1)
      id.full = false;
    else
      id.modified_ns = found_ns[i];
  }
}

// Killed before the answer: every file back under its old name.
void BackToOldNames(Repairer& r, const std::vector<JournalEntry>& entries) {
  for (const JournalEntry& entry : entries) {
    // Its very file under its old name, and nothing in the temporary folder: nothing to do.
    if (!r.MayBeThere(r.temp, entry.new_name) && r.ListedAs(r.work, entry.old_name, entry.old_file))
      continue;
    const FileInfo at_old = r.Look(r.work, entry.old_name);
    const FileInfo in_temp = r.Look(r.temp, entry.new_name);
    if (IsThis(r, at_old, entry)) {
      if (in_temp.kind == FileKind::kNone) continue;
      // A second name, or a copy the run made of a file that stays.
      if (SameInode(in_temp, at_old) || r.Same(r.temp, entry.new_name, r.work, entry.old_name) ||
          (in_temp.kind == FileKind::kFile && in_temp.size < at_old.size)) {
        r.Delete(r.temp, entry.new_name);
      } else {
        r.Fail(Status::kRepairLeftAlone, entry.new_name);
      }
    } else if (at_old.kind == FileKind::kNone && MayBeThis(r, in_temp, entry)) {
      r.Move(r.temp, entry.new_name, r.work, entry.old_name);
    } else if (at_old.kind == FileKind::kNone && entry.new_name != entry.old_name &&
               MayBeThis(r, r.Look(r.work, entry.new_name), entry)) {
      r.Move(r.work, entry.new_name, r.work, entry.old_name);
    } else {
      r.Fail(Status::kRepairLeftAlone, entry.old_name);
    }
  }
}

// The looks at old names that the first pass of the moves takes just before it moves each file,
// taken on a second thread ahead of the moves where the layer allows it, so that they cost no
// time of their own (as the run takes its looks). Where the moves catch up with it, the pass
// takes the look itself and the second thread goes on further ahead.
class LooksAhead {
 public:
  LooksAhead(FileLayer& files, const Folder& work, std::vector<const std::string*> names)
      : files_(files),
        work_(work),
        names_(std::move(names)),
        state_(new std::atomic<std::uint8_t>[names_.size()]()),
        infos_(names_.size()),
        errors_(names_.size()) {
    if (files.LooksAhead() && names_.size() > 1) worker_ = std::thread([this] { Work(); });
  }
  ~LooksAhead() {
    stop_.store(true);
    if (worker_.joinable()) worker_.join();
  }
  LooksAhead(const LooksAhead&) = delete;
  LooksAhead& operator=(const LooksAhead&) = delete;

  // The look at the k-th name: the second thread's, or taken now where it has not got there.
  void At(std::size_t k, FileInfo& info, std::error_code& error) {
    at_.store(k, std::memory_order_relaxed);
    std::uint8_t state = state_[k].load(std::memory_order_acquire);
    std::uint8_t free = kFree;
    if (state == kFree && state_[k].compare_exchange_strong(free, kTaking)) {
      Take(k);
    } else {
      // The second thread is at this very look: it ends in a moment.
      while (state_[k].load(std::memory_order_acquire) != kDone) std::this_thread::yield();
    }
    info = infos_[k];
    error = errors_[k];
  }

 private:
  static constexpr std::uint8_t kFree = 0;
  static constexpr std::uint8_t kTaking = 1;
  static constexpr std::uint8_t kDone = 2;
  // How far ahead of the moves the second thread goes on where the pass took a look itself.
  static constexpr std::size_t kLead = 64;

  void Work() {
    for (std::size_t k = 0; k < names_.size() && !stop_.load(std::memory_order_relaxed); ++k) {
      std::uint8_t free = kFree;
      if (state_[k].compare_exchange_strong(free, kTaking)) {
        Take(k);
      } else {
        k = std::max(k, at_.load(std::memory_order_relaxed) + kLead);
      }
    }
  }
  // By the thread that marked the look taken; the other reads it only once it is done.
  void Take(std::size_t k) {
    errors_[k] = files_.Get(work_, *names_[k], infos_[k]);
    state_[k].store(kDone, std::memory_order_release);
  }

  FileLayer& files_;
  const Folder& work_;
  std::vector<const std::string*> names_;
  std::unique_ptr<std::atomic<std::uint8_t>[]> state_;
  std::vector<FileInfo> infos_;
  std::vector<std::error_code> errors_;
  std::atomic<std::size_t> at_{0};
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

// Killed after OK: every file on to its new name. What the steps share: the job's old files by
// identity and by name, the order of the moves and which entries are done.
class Onward {
 public:
  Onward(Repairer& r, const std::vector<JournalEntry>& entries)
      : r_(r),
        entries_(entries),
        old_files_(entries),
        by_old_name_(&entries, OldNameAt, entries.size()),
        done_(entries.size(), false) {
    for (std::size_t i = 0; i < entries.size(); ++i) by_old_name_.Insert(entries[i].old_name, i);
  }

  // The steps, in order.
  void Repair() {
    DropOldNamesSafeInTemp();
    OrderAlongChains();
    {
      // The files whose move needs no look but the one at their old name (the listing shows
      // their new names free and nothing in the temporary folder), in the order of the moves.
      std::vector<const std::string*> names;
      ahead_at_.assign(entries_.size(), kNoLook);
      for (const std::size_t i : order_) {
        const JournalEntry& entry = entries_[i];
        if (entry.new_name == entry.old_name || r_.MayBeThere(r_.work, entry.new_name) ||
            r_.MayBeThere(r_.temp, entry.new_name) || !r_.MayBeThere(r_.work, entry.old_name))
          continue;
        ahead_at_[i] = names.size();
        names.push_back(&entry.old_name);
      }
      LooksAhead ahead(r_.files, r_.work, std::move(names));
      ahead_ = &ahead;
      Passes();
      ahead_ = nullptr;
    }
    if (ParkStuckCycles()) Passes();
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (!done_[i]) r_.Fail(Status::kRepairLeftAlone, entries_[i].new_name);
  }

 private:
  // Whether a file is the entry's: its very file, or one that may be (where inode numbers are
  // not kept) and is no other old file of the job, however much it looks like this entry's copy
  // (an inode number can be reused).
  bool Holds(const FileInfo& info, const JournalEntry& entry) const {
    if (IsThis(r_, info, entry)) return true;
    if (!MayBeThis(r_, info, entry)) return false;
    const std::size_t other = old_files_.Find({info.device, info.inode});
    return other == FilesByNumber::kNone || !IsThis(r_, info, entries_[other]);
  }

  // First the old names of files that are safe under their temporary names (a second name, or
  // a copy that reached the disk before the answer): that frees the names that the files of
  // swaps and cycles take. A read-only old file stays, as the run leaves it.
  void DropOldNamesSafeInTemp() {
    for (const JournalEntry& entry : entries_) {
      if (entry.old_name == entry.new_name || !r_.MayBeThere(r_.temp, entry.new_name)) continue;
      const FileInfo at_old = r_.Look(r_.work, entry.old_name);
      if (!IsThis(r_, at_old, entry) || at_old.read_only) continue;
      const FileInfo in_temp = r_.Look(r_.temp, entry.new_name);
      if (SameInode(in_temp, at_old) ||
          (Holds(in_temp, entry) && r_.Same(r_.temp, entry.new_name, r_.work, entry.old_name)))
        r_.Delete(r_.work, entry.old_name);
    }
  }

  // The order of the moves: along each chain from its free end, so that every move finds its
  // name freed by the one before (a pass over the job then suffices for a shift).
  void OrderAlongChains() {
    order_.reserve(entries_.size());
    std::vector<std::uint8_t> placed(entries_.size(), 0);
    for (std::size_t start = 0; start < entries_.size(); ++start) {
      std::vector<std::size_t> chain;
      for (std::size_t i = start; placed[i] == 0;) {
        placed[i] = 1;
        chain.push_back(i);
        const std::size_t next = by_old_name_.Find(entries_[i].new_name);
        if (next == detail::kNoPosition) break;
        i = next;
      }
      order_.insert(order_.end(), chain.rbegin(), chain.rend());
    }
  }

  // Passes over the job until one changes nothing: a name another entry's file still holds is
  // taken once that file has moved on.
  void Passes() {
    for (bool progress = true; progress;) {
      progress = false;
      for (const std::size_t i : order_) {
        if (done_[i] || !BringOn(i)) continue;
        done_[i] = progress = true;
        r_.ended[i] = KeptBesideOld(entries_[i]) ? State::kArrivedBesideOld : State::kArrived;
        DropOtherNames(entries_[i]);
      }
    }
  }

  // Whether the entry's file is under its new name, moved there now where the name is free.
  bool BringOn(std::size_t i) {
    const JournalEntry& entry = entries_[i];
    // Arrived before the repair: the listing shows its very number under its new name (and
    // nothing is done to it on the strength of that alone).
    if (r_.ListedAs(r_.work, entry.new_name, entry.old_file) &&
        (entry.new_name != entry.old_name || !r_.MayBeThere(r_.temp, entry.new_name)))
      return true;
    // Its new name holds another old file of the job (a chain's next, a cycle's), as its listed
    // number tells: it waits for that file to move on.
    if (entry.new_name != entry.old_name && r_.ListedAmong(r_.work, entry.new_name, old_files_))
      return false;
    const FileInfo at_new = r_.Look(r_.work, entry.new_name);
    // The old name is looked at where it tells something, last just before its move.
    FileInfo at_old;
    bool old_looked = false;
    const auto old_file = [&]() -> const FileInfo& {
      if (std::exchange(old_looked, true)) return at_old;
      if (ahead_ != nullptr && ahead_at_[i] != kNoLook) {
        FileInfo info;
        std::error_code error;
        ahead_->At(std::exchange(ahead_at_[i], kNoLook), info, error);
        at_old = r_.Took(r_.work, entry.old_name, info, error);
      } else {
        at_old = r_.Look(r_.work, entry.old_name);
      }
      return at_old;
    };
    bool arrived =
        entry.new_name == entry.old_name ? IsThis(r_, old_file(), entry) : Holds(at_new, entry);
    // A read-only old file stays; the renamed copy beside it may be whole already.
    arrived = arrived || (at_new.kind == FileKind::kFile && IsThis(r_, old_file(), entry) &&
                          at_old.read_only && !SameInode(at_new, at_old) &&
                          r_.Same(r_.work, entry.new_name, r_.work, entry.old_name));
    if (arrived) return true;
    if (at_new.kind != FileKind::kNone) return false;
    if (Holds(r_.Look(r_.temp, entry.new_name), entry)) {
      std::error_code error = r_.files.Move(r_.temp, entry.new_name, r_.work, entry.new_name);
      if (!error) r_.Moved(r_.temp, entry.new_name, r_.work, entry.new_name);
      if (error == std::errc::cross_device_link) {
        // The temporary folder is on another device: a copy, on disk before its source goes.
        error = r_.CopyWhole(r_.temp, entry.new_name, r_.work, entry.new_name);
      }
      arrived = !error;
    } else if (IsThis(r_, old_file(), entry)) {
      if (at_old.read_only) {
        // A read-only file stays; its renamed copy goes beside it.
        const std::error_code error =
            r_.CopyWhole(r_.work, entry.old_name, r_.work, entry.new_name);
        if (error) r_.Fail(Status::kRepairStepFailed, entry.new_name, error);
        arrived = !error;
      } else {
        arrived = r_.Move(r_.work, entry.old_name, r_.work, entry.new_name, false);
      }
    }
    r_.changed = r_.changed || arrived;
    return arrived;
  }

  // Whether the entry's old file stays under its old name beside the renamed copy (read-only).
  bool KeptBesideOld(const JournalEntry& entry) {
    if (entry.old_name == entry.new_name || !r_.MayBeThere(r_.work, entry.old_name) ||
        r_.ListedOther(r_.work, entry.old_name, entry.old_file))
      return false;
    const FileInfo at_old = r_.Look(r_.work, entry.old_name);
    return IsThis(r_, at_old, entry) && !SameInode(at_old, r_.Look(r_.work, entry.new_name));
  }

  // The other names of a file that has arrived go: its old name and its temporary name (or the
  // temporary copy whose content has arrived).
  void DropOtherNames(const JournalEntry& entry) {
    // Its old name may be a second name of it only where the listing shows no other number
    // there (a chain's next file).
    const bool old_name = r_.MayBeThere(r_.work, entry.old_name) &&
                          !r_.ListedOther(r_.work, entry.old_name, entry.old_file);
    if (entry.old_name == entry.new_name || (!old_name && !r_.MayBeThere(r_.temp, entry.new_name)))
      return;
    const FileInfo now = r_.Look(r_.work, entry.new_name);
    const FileInfo old_now = old_name ? r_.Look(r_.work, entry.old_name) : FileInfo{};
    if (SameInode(old_now, now) && !old_now.read_only) r_.Delete(r_.work, entry.old_name);
    const FileInfo temp_now = r_.Look(r_.temp, entry.new_name);
    if (SameInode(temp_now, now) ||
        (Holds(temp_now, entry) && r_.Same(r_.temp, entry.new_name, r_.work, entry.new_name)))
      r_.Delete(r_.temp, entry.new_name);
  }

  // The cycles (swaps, rotations) whose moves had not begun: each new name of one holds the
  // next member's old file. One member of each waits in the temporary folder, as the run does
  // it, which frees its old name for the others. Returns whether one did.
  bool ParkStuckCycles() {
    bool parked = false;
    for (const std::size_t i : order_) {
      const JournalEntry& entry = entries_[i];
      if (done_[i] || entry.old_name == entry.new_name) continue;
      const std::size_t next = by_old_name_.Find(entry.new_name);
      if (next == detail::kNoPosition || done_[next]) continue;
      // Its new name holds the next member's file (its listed number tells, where it tells
      // one), and its name in the temporary folder is free.
      const JournalEntry& held = entries_[next];
      if (!r_.ListedAs(r_.work, entry.new_name, held.old_file) &&
          (r_.ListedOther(r_.work, entry.new_name, held.old_file) ||
           !IsThis(r_, r_.Look(r_.work, entry.new_name), held)))
        continue;
      if (r_.Look(r_.temp, entry.new_name).kind != FileKind::kNone) continue;
      const FileInfo at_old = r_.Look(r_.work, entry.old_name);
      if (!IsThis(r_, at_old, entry) || at_old.read_only || !r_.OpenTemp()) continue;
      parked = r_.Move(r_.work, entry.old_name, r_.temp, entry.new_name) || parked;
    }
    return parked;
  }

  Repairer& r_;
  const std::vector<JournalEntry>& entries_;
  FilesByNumber old_files_;
  static std::string_view OldNameAt(const void* entries, std::size_t i) {
    return (*static_cast<const std::vector<JournalEntry>*>(entries))[i].old_name;
  }
  detail::NameIndex by_old_name_;
  std::vector<std::size_t> order_;
  std::vector<bool> done_;
  // The look-ahead of the first pass, and each entry's look in it.
  static constexpr std::size_t kNoLook = SIZE_MAX;
  LooksAhead* ahead_ = nullptr;
  std::vector<std::size_t> ahead_at_;
};

void OnToNewNames(Repairer& r, const std::vector<JournalEntry>& entries) {
  Onward(r, entries).Repair();
}

// Killed after Cancel: every old file under its old name, and its renamed copy completed.
void CompleteCopies(Repairer& r, const std::vector<JournalEntry>& entries) {
  for (const JournalEntry& entry : entries) {
    const FileInfo at_old = r.Look(r.work, entry.old_name);
    if (at_old.kind == FileKind::kNone && MayBeThis(r, r.Look(r.temp, entry.new_name), entry))
      r.Move(r.temp, entry.new_name, r.work, entry.old_name);
  }
  for (const JournalEntry& entry : entries) {
    const FileInfo at_old = r.Look(r.work, entry.old_name);
    // Told by its size and time too: a card's driver may have given it another inode number
    // on its way through the temporary folder and back.
    if (!MayBeThis(r, at_old, entry)) {
      r.Fail(Status::kRepairLeftAlone, entry.old_name);
      continue;
    }
    if (entry.new_name == entry.old_name) continue;
    FileInfo at_new = r.Look(r.work, entry.new_name);
    bool complete = false;
    if (at_new.kind == FileKind::kFile && !SameInode(at_new, at_old)) {
      if (r.Same(r.work, entry.new_name, r.work, entry.old_name)) {
        complete = true;
      } else if (r.IsHalfCopy(entry.new_name, entry.old_name, at_new, at_old)) {
        if (r.Delete(r.work, entry.new_name)) at_new.kind = FileKind::kNone;
      }
    }
    if (!complete && at_new.kind == FileKind::kNone) {
      const std::error_code error = r.CopyWhole(r.work, entry.old_name, r.work, entry.new_name);
      if (error) r.Fail(Status::kRepairStepFailed, entry.new_name, error);
      complete = !error;
      r.changed = r.changed || complete;
    }
    const FileInfo in_temp = r.Look(r.temp, entry.new_name);
    const auto at = static_cast<std::size_t>(&entry - entries.data());
    if (!complete) {
      // Its new name holds another file (a chain's next old file, which stays): the renamed
      // copy waits in the temporary folder, as the finished run leaves it.
      if (in_temp.kind == FileKind::kNone) {
        if (!r.OpenTemp()) continue;
        const std::error_code error = r.CopyWhole(r.work, entry.old_name, r.temp, entry.new_name);
        if (error) {
          r.Fail(Status::kRepairStepFailed, entry.new_name, error);
          continue;
        }
        r.changed = true;
      }
      detail::Record(r.outcome, {Status::kWaitsInTemp, {}, entry.old_name, entry.new_name});
      r.ended[at] = State::kWaitingBesideOld;
      continue;
    }
    r.ended[at] = State::kArrivedBesideOld;
    if (in_temp.kind == FileKind::kFile &&
        (SameInode(in_temp, at_old) || r.Same(r.temp, entry.new_name, r.work, entry.new_name)))
      r.Delete(r.temp, entry.new_name);
  }
}

// A run whose end is recorded, checked against the folder: a power cut may have taken back what
// had not reached the disk when the end was written (by an older version, or by a disk that
// says it wrote what it did not). What the cut took back is finished where the files are
// exactly the ones the journal records: a renamed file still under its old name or in the
// temporary folder, its new name free, moves on; the run's own renamed copy or companion file,
// cut short, is made again; the temporary folder loses what the clean-up had removed, and what
// cannot be told stays there and is reported. Whatever changed since the run in any other way
// (a file renamed, edited or deleted by the user) is no loss of the run's and stays as it is.
class EndCheck {
 public:
  EndCheck(Repairer& r, const detail::RunJournal& journal) : r_(r), journal_(journal) {}

  void Run() {
    for (const JournalEntry& entry : journal_.entries) {
      const auto state = static_cast<detail::State>(entry.end_state);
      if (state == detail::State::kWaiting || state == detail::State::kWaitingBesideOld)
        waits_ = true;
      if (entry.old_name == entry.new_name) continue;
      if (state == detail::State::kArrived) Renamed(entry);
      if (state == detail::State::kArrivedBesideOld) Copied(entry);
    }
    if (!waits_) CleanTemp();
    for (const detail::JournalCompanion& companion : journal_.companions) Companion(companion);
  }

  // Whether files wait in the temporary folder by the run's end: the folder then stays.
  bool waits() const { return waits_; }

 private:
  // The entry's file, still under its old name or in the temporary folder while its new name
  // is free: the move never reached the disk, and it moves on. The file is told by all that
  // the end records of it (its number alone may have gone to a new file since).
  void Renamed(const JournalEntry& entry) {
    if (!entry.new_file.full || r_.MayBeThere(r_.work, entry.new_name)) return;
    for (const Folder* in : {&r_.work, &r_.temp}) {
      const std::string& name = in == &r_.work ? entry.old_name : entry.new_name;
      if (Matches(r_.Look(*in, name), entry.new_file)) {
        r_.Move(*in, name, r_.work, entry.new_name);
        return;
      }
    }
  }

  // The renamed copy beside the kept old file, where the very file the end records (its number
  // and its time) holds only the first part of the old file's bytes, or none (its data never
  // reached the disk): made again from the old file.
  void Copied(const JournalEntry& entry) {
    const FileInfo at_old = r_.Look(r_.work, entry.old_name);
    const FileInfo at_new = r_.Look(r_.work, entry.new_name);
    if (!IsThis(r_, at_old, entry) || !Recorded(at_new, entry.new_file) ||
        !r_.IsHalfCopy(entry.new_name, entry.old_name, at_new, at_old) ||
        !r_.Delete(r_.work, entry.new_name))
      return;
    const std::error_code error = r_.CopyWhole(r_.work, entry.old_name, r_.work, entry.new_name);
    if (error) r_.Fail(Status::kRepairStepFailed, entry.new_name, error);
    r_.changed = r_.changed || !error;
  }

  // A temporary folder that the end leaves with nothing waiting in it: the clean-up never
  // reached the disk. The temporary names of files that arrived (second names, or copies whose
  // bytes are under the new name) and the old files set aside whose renamed file holds the
  // same bytes go; half-made copies go with the repair's own tidying; anything else stays.
  void CleanTemp() {
    if (!r_.temp.is_open()) return;
    std::map<std::string_view, const JournalEntry*> by_new_name;
    for (const JournalEntry& entry : journal_.entries)
      if (detail::HasArrived(static_cast<detail::State>(entry.end_state)))
        by_new_name.emplace(entry.new_name, &entry);
    for (const std::string& name : r_.NamesIn(r_.temp, [](const std::string&) { return true; })) {
      const FileInfo info = r_.Look(r_.temp, name);
      const JournalEntry* entry = nullptr;
      if (name.rfind(kAsidePrefix, 0) == 0) {
        for (const auto& [new_name, arrived] : by_new_name)
          if (IsThis(r_, info, *arrived)) entry = arrived;
      } else if (const auto found = by_new_name.find(name); found != by_new_name.end()) {
        entry = found->second;
      }
      if (entry != nullptr && info.kind == FileKind::kFile &&
          (SameInode(info, r_.Look(r_.work, entry->new_name)) ||
           r_.Same(r_.temp, name, r_.work, entry->new_name)))
        r_.Delete(r_.temp, name);
    }
  }

  // A companion file the end records, where the very file (its number and its time) holds only
  // the first part of its line, or nothing: written again.
  void Companion(const detail::JournalCompanion& companion) {
    const FileInfo now = r_.Look(r_.work, companion.name);
    if (!Recorded(now, companion.file)) return;
    std::string bytes;
    for (const JournalEntry& entry : journal_.entries)
      if (CompanionFileName(entry.new_name) == companion.name &&
          detail::HasArrived(static_cast<detail::State>(entry.end_state)) &&
          detail::TextFileBytes(entry.new_name, bytes))
        break;
    if (bytes.empty()) return;
    bytes += "\r\n";
    if (now.size >= bytes.size()) return;
    std::string held(static_cast<std::size_t>(now.size), '\0');
    {
      // Closed before the file goes (Windows removes no open file).
      std::ifstream in(PathInDir(r_.work_dir, companion.name), std::ios::binary);
      if (!in.read(held.data(), static_cast<std::streamsize>(held.size()))) return;
    }
    if (bytes.compare(0, held.size(), held) != 0 || !r_.Delete(r_.work, companion.name)) return;
    std::error_code error = r_.files.CreateTextFile(r_.work, companion.name, bytes);
    if (!error) r_.Made(r_.work, companion.name);
    if (!error) error = r_.files.FlushFile(r_.work, companion.name);
    if (error) r_.Fail(Status::kRepairStepFailed, companion.name, error);
    r_.changed = r_.changed || !error;
  }

  // Whether a file is the one recorded, whatever its size now: the same number and the same
  // time of its data (a file cut short by the disk keeps the time its copy was given).
  static bool Recorded(const FileInfo& now, const detail::Identity& id) {
    return now.kind == FileKind::kFile && id.full && now.device == id.device &&
           now.inode == id.inode && now.modified_ns == id.modified_ns;
  }

  Repairer& r_;
  const detail::RunJournal& journal_;
  bool waits_ = false;
};

}  // namespace

namespace {

// A temporary folder left where no journal tells what it holds (a card whose journal is kept on
// another computer, or a journal folder that was removed) is reported: that is no folder
// without anything to repair.
void ReportTempWithoutJournal(const std::filesystem::path& work_dir, FileLayer& files,
                              Outcome& outcome) {
  Folder work;
  FileInfo temp;
  if (!files.OpenFolder(work_dir, work) && !files.Get(work, kTempFolderName, temp) &&
      temp.kind == FileKind::kFolder)
    detail::Record(outcome, {Status::kJournalNotFound, {}, {}, {}});
}

// Takes the run on from where it stopped, the way its answer says; an ended run is checked
// against the folder instead. Returns whether the temporary folder must stay (files wait in it).
bool TakeUpTheRun(Repairer& r, detail::RunJournal& journal, Repair& repair) {
  bool keep_temp = false;
  r.renumbered = journal.renumbered;
  r.moves = detail::MovesOf(journal);
  if (journal.ended) {
    // A run whose end is recorded, checked against the folder. On a card mounted again since,
    // the recorded numbers tell no file, and nothing is checked.
    if (!journal.renumbered) {
      EndCheck check(r, journal);
      check.Run();
      keep_temp = check.waits();
    }
  } else {
    r.ended.assign(journal.entries.size(), State::kPlanned);
    DropLeftClaims(r, journal);
    PutAsideFilesBack(r, journal.entries);
    if (journal.renumbered)
      IdentifyByNames(r, journal.entries, journal.answer != JournalAnswer::kNone);
  }
  switch (journal.ended ? JournalAnswer::kNone : journal.answer) {
    case JournalAnswer::kNone:
      if (journal.ended) break;
      repair.way = RepairWay::kBackToOldNames;
      BackToOldNames(r, journal.entries);
      break;
    case JournalAnswer::kOk:
      repair.way = RepairWay::kOnToNewNames;
      OnToNewNames(r, journal.entries);
      break;
    case JournalAnswer::kCancel:
      repair.way = RepairWay::kCopiesCompleted;
      CompleteCopies(r, journal.entries);
      break;
  }
  return keep_temp;
}

// Removes the copies that were being made when the run stopped (in the temporary folder, or
// beside their names where that folder was on another device; only the run's own), then the
// temporary folder unless files wait in it.
void ClearUp(Repairer& r, const detail::RunJournal& journal, bool keep_temp) {
  for (const Folder* in : {&r.temp, &r.work})
    for (const std::string& name :
         r.NamesIn(*in, [&](const std::string& name) { return IsRunsPart(journal, name); }))
      r.Delete(*in, name);
  if (!r.temp.is_open()) return;
  r.files.FlushFolder(r.temp);
  if (keep_temp) return;
  r.temp.Close();
  if (const std::error_code error = r.files.RemoveFolder(r.work, kTempFolderName)) {
    if (error == std::errc::directory_not_empty) {
      detail::Record(r.outcome, {Status::kTempKeptWithFiles, {}, {}, {}});
    } else {
      detail::Record(r.outcome, {Status::kTempNotRemoved, error, {}, {}});
    }
  } else {
    r.changed = true;
  }
}

// What stands under an entry's new name once the repair has brought it there, as the repair
// knows it: a file it moved is the one it looked at just before, and one the run had moved is
// the recorded file where the listing shows its number there (recorded as the run's own end
// records it: as its plan knew it); a copy beside its old file, or a file the repair knows no
// more of, is looked at.
detail::Identity WhatArrived(Repairer& r, const JournalEntry& entry, State state) {
  if (!detail::HasArrived(state)) return {};
  if (state == State::kArrived && r.numbers) {
    if (const FileInfo* seen = r.Seen(r.work, entry.new_name);
        seen != nullptr && seen->kind == FileKind::kFile)
      return detail::IdentityOf(*seen, true);
    // As the run itself records a file it moved: what its plan knew of it.
    if (r.ListedAs(r.work, entry.new_name, entry.old_file)) return entry.old_file;
  }
  const FileInfo info = r.Look(r.work, entry.new_name);
  return info.kind == FileKind::kFile ? detail::IdentityOf(info, true) : detail::Identity{};
}

// Closes the journal of an interrupted run. A run brought to its end is recorded as one that
// ended, with what became of each file and what stands under each new name now: it can be
// undone. One taken back has nothing to undo. An ended run keeps its end (and so its undo).
std::error_code CloseJournal(Repairer& r, const detail::RunJournal& journal, RepairWay way) {
  if (journal.ended) return {};
  std::error_code closed;
  if (way != RepairWay::kBackToOldNames) {
    std::vector<std::uint8_t> states;
    std::vector<detail::Identity> now;
    states.reserve(journal.entries.size());
    now.reserve(journal.entries.size());
    for (std::size_t i = 0; i < journal.entries.size(); ++i) {
      const JournalEntry& entry = journal.entries[i];
      states.push_back(static_cast<std::uint8_t>(r.ended[i]));
      now.push_back(WhatArrived(r, entry, r.ended[i]));
    }
    // As the run's own end: a file that stands under its new name as the plan recorded it
    // needs no line, and an end without other lines reaches the disk with the closing mark.
    detail::JournalWriter writer;
    closed = writer.Resume(journal);
    if (!closed) {
      closed = writer.End(states.size(),
                          [&](std::size_t i) {
                            return detail::EntryEnd{states[i], journal.entries[i].old_file, now[i]};
                          },
                          {});
    }
  }
  if (!closed) closed = detail::MarkJournal(journal.file, false);
  return closed;
}

}  // namespace

Repair RepairInterruptedRun(const std::filesystem::path& work_dir, FileLayer& files) {
  Repair repair;
  // Before the journal is read: another process's run at work is no interrupted one.
  detail::FolderLock lock;
  if (!lock.Take(work_dir)) {
    detail::Record(repair.outcome, detail::FolderBusyProblem());
    return repair;
  }
  detail::RunJournal journal;
  std::vector<Problem> problems;
  const bool found = detail::NewestJournal(work_dir, files, journal, problems);
  for (Problem& problem : problems) detail::Record(repair.outcome, std::move(problem));
  if (!found && problems.empty()) ReportTempWithoutJournal(work_dir, files, repair.outcome);
  if (!found || journal.repaired || journal.undone) return repair;
  Repairer r{files, work_dir};
  if (!journal.token.empty()) r.part_prefix += journal.token + "-";
  if (const std::error_code error = r.files.OpenFolder(work_dir, r.work)) {
    detail::Record(repair.outcome, {Status::kWorkFolderUnusable, error, {}, {}});
    return repair;
  }
  r.files.OpenFolderIn(r.work, kTempFolderName, r.temp);  // where the run got so far
  r.ReadFolders();
  const bool keep_temp = TakeUpTheRun(r, journal, repair);
  ClearUp(r, journal, keep_temp);
  // An ended run whose folder the check had to finish was, on disk, not finished.
  if (journal.ended && r.changed) {
    repair.way = journal.answer == JournalAnswer::kCancel ? RepairWay::kCopiesCompleted
                                                          : RepairWay::kOnToNewNames;
  }
  // An undo brought on to the first run's old names does what it had left to do.
  detail::RunJournal first;
  const bool finishes_undo = !journal.ended && journal.kind == detail::JournalKind::kUndo &&
                             journal.undoes != 0 && repair.way == RepairWay::kOnToNewNames;
  if (finishes_undo) {
    std::vector<Problem> unusable;
    if (detail::JournalNumbered(work_dir, files, journal, journal.undoes, first, unusable)) {
      detail::RemoveWhatTheRunMade(files, r.work, first, true, r.outcome);
      r.ReadNames(r.work);  // what it took away is not the repair's own change
    } else {
      for (Problem& problem : unusable) detail::Record(r.outcome, std::move(problem));
    }
  }
  if (r.changed) r.files.FlushFolder(r.work);
  const std::error_code closed = CloseJournal(r, journal, repair.way);
  if (closed) detail::Record(r.outcome, {Status::kJournalNotWritten, closed, {}, {}});
  if (finishes_undo && !closed && !first.file.empty()) detail::MarkJournal(first.file, true);
  for (std::string& line : r.outcome.problems) repair.outcome.problems.push_back(std::move(line));
  for (Problem& problem : r.outcome.details) repair.outcome.details.push_back(std::move(problem));
  repair.outcome.failed = repair.outcome.failed || r.outcome.failed;
  return repair;
}

Repair RepairInterruptedRun(const std::filesystem::path& work_dir) {
  return RepairInterruptedRun(work_dir, SystemFiles());
}

}  // namespace pelmo
