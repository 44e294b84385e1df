// The renaming run: every listed file gets its new name, by way of the temporary folder
// "Zididozo" wherever new names are old names of other files of the same job (shifts, swaps,
// cycles), and in place, by one move that never replaces, for every other file.
//
// It works in three stages: plan (the effective new name of each entry), check (names that are
// plain file names of the working folder, no two entries on one name, no destination that
// exists outside the job, the old file present), and carry out. What it guards against:
// - overwriting: no step ever replaces a file; a destination that is taken refuses its entry,
//   or keeps the renamed copy waiting in the temporary folder;
// - losing a file: an old file is deleted only when its temporary copy exists and is on disk,
//   and a temporary copy is removed only when its content has reached the working folder;
// - writing elsewhere: names with separators, "." and ".." are refused, and a "Zididozo" that
//   is a symbolic link or a file is never written into;
// - losing a file where there are no hard links: the old file itself waits in the temporary
//   folder, and Cancel gives it its old name back before its renamed copy is made;
// - cost: temporary copies are hard links (or the moved old files) and go back by a move, so
//   that OK copies no data on any file system; data is copied only where the old file stays
//   beside its renamed copy (Cancel, read-only), or the temporary folder is on another device;
// - cost again: an entry that no other entry of the job depends on (its new name is no old name
//   of the job, and no entry takes its old name) skips the temporary folder: nothing is done
//   before the question, OK gives it its new name by one move in place, and Cancel (or an old
//   file that must stay) makes its renamed copy beside it.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine.h"
#include "file_layer.h"
#include "text.h"

namespace pelmo {

namespace fs = std::filesystem;

namespace {

using detail::CauseText;
using detail::Quoted;

const std::string kTemp = Quoted(kTempFolderName);

void Fail(Outcome& outcome, std::string line) {
  outcome.failed = true;
  outcome.problems.push_back(std::move(line));
}

bool IsMissing(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory;
}

// Errors of a hard link that mean "this file system has none": a real copy is made instead.
bool MeansNoHardLinks(const std::error_code& error) {
  return error == std::errc::cross_device_link || error == std::errc::operation_not_permitted ||
         error == std::errc::operation_not_supported || error == std::errc::not_supported ||
         error == std::errc::function_not_supported || error == std::errc::too_many_links;
}

std::string CannotRename(const std::string& old_name, const std::string& new_name,
                         const std::string& reason) {
  return Quoted(old_name) + "を" + Quoted(new_name) + "にできません: " + reason;
}

std::string WaitsInTemp(const std::string& name) {
  return Quoted(name) + "と同じ名前のファイルがあるので、名前を変えたファイルは" + kTemp +
         "に残っています";
}

enum class TempState { kAbsent, kFolder, kLink, kNotFolder, kUnknown, kNoWorkFolder };

// One entry of the job, from its plan to what the run did with it.
struct Entry {
  std::string old_name;
  std::string new_name;  // the effective new name
  FileInfo old_info;     // the old file as the check found it
  std::string refusal;   // why the run does not rename the entry; empty when it does
  int target = -1;       // the entry whose old file stands at new_name now, if any
  // No other entry depends on it nor it on another: it is renamed in place, without the
  // temporary folder.
  bool direct = false;
  // What was carried out.
  bool made = false;           // the temporary copy exists
  bool linked = false;         // ... as a hard link of the old file
  bool moved = false;          // ... as the old file itself, moved there from its old name
  bool restored = false;       // a moved old file is back under its old name
  bool old_deleted = false;    // the old name is gone on OK (deleted, or moved)
  bool copy_in_place = false;  // a direct entry whose old file stays: copied to its new name
  bool refused() const { return !refusal.empty(); }
  // Whether the old file surely stays after an OK.
  bool stays() const { return refused() || old_info.read_only; }
};

struct Plan {
  fs::path work_dir;
  fs::path temp_dir;
  TempState temp_state = TempState::kUnknown;
  std::error_code temp_error;
  std::vector<std::string> leftovers;  // files in the temporary folder before the run
  std::error_code list_error;
  std::vector<Entry> entries;
};

std::string TempLine(const Plan& plan) {
  switch (plan.temp_state) {
    case TempState::kLink:
      return kTemp + "はシンボリックリンクなので一時フォルダに使えず、名前は変わっていません";
    case TempState::kNotFolder:
      return kTemp + "という名前のファイルがあるので一時フォルダを作れず、名前は変わっていません";
    case TempState::kNoWorkFolder:
      return "作業フォルダが決まっていないので、名前は変わっていません";
    default:
      return "一時フォルダ" + kTemp +
             "を確かめられないので、名前は変わっていません: " + CauseText(plan.temp_error);
  }
}

std::string AsciiLower(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

// Also without case: on a FAT card "zididozo" is the temporary folder.
bool SameNameAsTemp(std::string_view name) {
  return AsciiLower(std::string(name)) == AsciiLower(std::string(kTempFolderName));
}

// From how many names to look up the working folder is listed once instead.
constexpr std::size_t kListFolderFrom = 64;

struct IdentityHash {
  std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& id) const {
    return std::hash<std::uint64_t>()(id.first) * 31 + std::hash<std::uint64_t>()(id.second);
  }
};

// Plan and check: the effective new name of every entry and, for each one the run must not
// rename, the reason. Reads the folders; changes nothing.
Plan MakePlan(const RenameJob& job, FileLayer& files) {
  Plan plan;
  plan.work_dir = job.work_dir;
  plan.temp_dir = PathInDir(job.work_dir, kTempFolderName);

  FileInfo temp_info;
  if (job.work_dir.empty()) {
    plan.temp_state = TempState::kNoWorkFolder;  // a relative path would name another folder
  } else if (plan.temp_error = files.Get(plan.temp_dir, temp_info); IsMissing(plan.temp_error)) {
    plan.temp_state = TempState::kAbsent;
  } else if (plan.temp_error) {
    plan.temp_state = TempState::kUnknown;
  } else if (temp_info.kind == FileKind::kFolder) {
    plan.temp_state = TempState::kFolder;
    plan.list_error = files.List(plan.temp_dir, plan.leftovers);
    std::sort(plan.leftovers.begin(), plan.leftovers.end(),
              [](const std::string& a, const std::string& b) { return FileNameLess(a, b); });
  } else {
    plan.temp_state = temp_info.kind == FileKind::kLink ? TempState::kLink : TempState::kNotFolder;
  }
  const bool temp_usable =
      plan.temp_state == TempState::kAbsent || plan.temp_state == TempState::kFolder;

  const std::size_t count = job.cur_names.size();
  plan.entries.resize(count);
  std::unordered_map<std::string_view, std::size_t> by_old_name;
  std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::size_t, IdentityHash>
      by_identity;
  std::unordered_map<std::string_view, std::size_t> leftover_names;
  for (std::size_t k = 0; k < plan.leftovers.size(); ++k)
    leftover_names.emplace(plan.leftovers[k], k);

  // Each entry on its own: its names and its old file.
  for (std::size_t i = 0; i < count; ++i) {
    Entry& entry = plan.entries[i];
    entry.old_name = job.cur_names[i];
    entry.new_name =
        i < job.new_names.size() && !job.new_names[i].empty() ? job.new_names[i] : entry.old_name;
    if (!temp_usable) {
      entry.refusal = TempLine(plan);
      continue;
    }
    if (!detail::IsPlainFileName(entry.old_name)) {
      entry.refusal = CannotRename(entry.old_name, entry.new_name,
                                   "元の名前がこのフォルダのファイル名ではありません");
      continue;
    }
    if (!by_old_name.emplace(entry.old_name, i).second) {
      entry.refusal =
          CannotRename(entry.old_name, entry.new_name, "同じファイルが前の項目にもあります");
      continue;
    }
    if (!detail::IsPlainFileName(entry.new_name)) {
      entry.refusal = CannotRename(entry.old_name, entry.new_name,
                                   CauseText(std::make_error_code(std::errc::invalid_argument)));
      continue;
    }
    if (SameNameAsTemp(entry.new_name)) {
      entry.refusal = CannotRename(entry.old_name, entry.new_name, "一時フォルダと同じ名前です");
      continue;
    }
    if (const std::error_code error =
            files.Get(PathInDir(plan.work_dir, entry.old_name), entry.old_info)) {
      entry.refusal = CannotRename(entry.old_name, entry.new_name, CauseText(error));
      continue;
    }
    if (entry.old_info.kind != FileKind::kFile) {
      entry.refusal = CannotRename(entry.old_name, entry.new_name, "通常のファイルではありません");
      continue;
    }
    if (entry.old_info.links == 1)
      by_identity.emplace(std::make_pair(entry.old_info.device, entry.old_info.inode), i);
  }
  if (!temp_usable) return plan;

  // The entries together: one entry per new name, and destinations that are free or will be.
  std::unordered_map<std::string_view, std::size_t> by_new_name;
  std::vector<std::size_t> to_look_up;  // entries whose destination is no old name of the job
  for (std::size_t i = 0; i < count; ++i) {
    Entry& entry = plan.entries[i];
    if (entry.refused()) continue;
    if (!by_new_name.emplace(entry.new_name, i).second) {
      entry.refusal = CannotRename(entry.old_name, entry.new_name, "前の項目と同じ新しい名前です");
      continue;
    }
    if (leftover_names.count(entry.new_name) != 0) {
      entry.refusal = CannotRename(entry.old_name, entry.new_name,
                                   kTemp + "に同じ名前のファイルが残っています");
      continue;
    }
    if (const auto found = by_old_name.find(entry.new_name); found != by_old_name.end()) {
      entry.target = static_cast<int>(found->second);  // a shift, a swap, or the same name
      continue;
    }
    to_look_up.push_back(i);
  }
  // For many entries one listing of the folder is cheaper than asking for each name that is
  // not there; a name it shows (letters compared without case) is then looked at by itself.
  std::unordered_set<std::string> shown;
  bool listed = false;
  if (to_look_up.size() >= kListFolderFrom) {
    std::vector<std::string> names;
    if (!files.List(plan.work_dir, names)) {
      listed = true;
      for (std::string& name : names) shown.insert(AsciiLower(std::move(name)));
    }
  }
  for (const std::size_t i : to_look_up) {
    Entry& entry = plan.entries[i];
    if (listed && shown.count(AsciiLower(entry.new_name)) == 0) continue;
    FileInfo there;
    const std::error_code error = files.Get(PathInDir(plan.work_dir, entry.new_name), there);
    if (IsMissing(error)) continue;
    if (error) {
      entry.refusal = CannotRename(entry.old_name, entry.new_name, CauseText(error));
      continue;
    }
    // Where names are compared without case, the destination may be an entry's own old file.
    if (const auto same = by_identity.find({there.device, there.inode});
        same != by_identity.end() && there.kind == FileKind::kFile && there.links == 1) {
      entry.target = static_cast<int>(same->second);
      continue;
    }
    entry.refusal = CannotRename(
        entry.old_name, entry.new_name,
        CauseText(std::make_error_code(there.kind == FileKind::kFolder ? std::errc::is_a_directory
                                                                       : std::errc::file_exists)));
  }

  // A destination held by an old file that will not go stays taken: its entry is refused too,
  // and so on along the chain.
  std::unordered_map<std::size_t, std::vector<std::size_t>> waiting_on;
  std::vector<std::size_t> stayers;
  for (std::size_t i = 0; i < count; ++i) {
    const Entry& entry = plan.entries[i];
    if (entry.target >= 0 && static_cast<std::size_t>(entry.target) != i && !entry.refused())
      waiting_on[static_cast<std::size_t>(entry.target)].push_back(i);
    if (entry.stays()) stayers.push_back(i);
  }
  while (!stayers.empty()) {
    const std::size_t stayer = stayers.back();
    stayers.pop_back();
    const auto found = waiting_on.find(stayer);
    if (found == waiting_on.end()) continue;
    for (const std::size_t i : found->second) {
      Entry& entry = plan.entries[i];
      if (entry.refused()) continue;
      entry.refusal = CannotRename(entry.old_name, entry.new_name,
                                   "同じ名前の" + Quoted(entry.new_name) + "が消されずに残ります");
      stayers.push_back(i);
    }
  }

  // The entries that need no temporary folder: no entry that will be renamed takes their old
  // name, and their new name is no old name of the job (so it was found free).
  std::vector<bool> taken(count, false);
  for (std::size_t i = 0; i < count; ++i) {
    const Entry& entry = plan.entries[i];
    if (!entry.refused() && entry.target >= 0) taken[static_cast<std::size_t>(entry.target)] = true;
  }
  for (std::size_t i = 0; i < count; ++i) {
    Entry& entry = plan.entries[i];
    entry.direct = !entry.refused() && entry.target < 0 && !taken[i];
  }
  return plan;
}

// Counts the run's file steps for the progress report.
class Progress {
 public:
  Progress(const RunProgressFn& report, std::size_t total) : report_(report) {
    state_.total = total;
    Send(false);
  }
  void Step(bool copied) {
    if (state_.done < state_.total) ++state_.done;
    Send(copied);
  }
  void JumpTo(std::size_t done) {
    state_.done = std::min(std::max(done, state_.done), state_.total);
    Send(false);
  }

 private:
  void Send(bool copied) {
    state_.copying_data = copied;
    if (report_) report_(state_);
  }
  const RunProgressFn& report_;
  RunProgress state_;
};

// One file of the temporary folder on its way back to the working folder.
struct Returning {
  std::string name;
  Entry* entry = nullptr;      // null for a file left there before the run
  bool from_old_name = false;  // copied from the entry's old file, which went back
  bool arrived = false;        // its content is in the working folder under its name
  bool still_in_temp = true;
};

}  // namespace

std::vector<PlannedEntry> PlanRenaming(const RenameJob& job, bool delete_old, FileLayer& files) {
  const Plan plan = MakePlan(job, files);
  std::vector<PlannedEntry> planned;
  planned.reserve(plan.entries.size());
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    const Entry& entry = plan.entries[i];
    PlannedEntry row{entry.old_name, entry.new_name, entry.refusal};
    // Without the deletion, a destination that is another entry's old file stays taken.
    if (!entry.refused() && !delete_old && entry.target >= 0 &&
        static_cast<std::size_t>(entry.target) != i)
      row.problem = WaitsInTemp(entry.new_name);
    planned.push_back(std::move(row));
  }
  return planned;
}

std::vector<PlannedEntry> PlanRenaming(const RenameJob& job, bool delete_old) {
  return PlanRenaming(job, delete_old, SystemFiles());
}

Outcome RunRenaming(RenameJob& job, const std::function<bool()>& delete_old, FileLayer& files,
                    const RunProgressFn& report) {
  Outcome outcome;
  // The companion files are written for the lists as they stand now.
  RenameJob companions;
  if (job.txt_flag == 1) {
    companions.work_dir = job.work_dir;
    companions.cur_names = job.cur_names;
    companions.new_names = job.new_names;
  }

  // Plan and check (step 1, the busy pointer, belongs to the window).
  Plan plan = MakePlan(job, files);
  const std::size_t count = plan.entries.size();
  const fs::path& work_dir = plan.work_dir;
  const fs::path& temp_dir = plan.temp_dir;
  Progress progress(report, 3 * count + plan.leftovers.size());

  // 2. Make the temporary folder, or take the one an earlier run left.
  bool temp_ready = false;
  if (plan.temp_state == TempState::kAbsent) {
    if (const std::error_code error = files.MakeFolder(temp_dir)) {
      Fail(outcome,
           "一時フォルダ" + kTemp + "を作れないので、名前は変わっていません: " + CauseText(error));
    } else {
      temp_ready = true;
    }
  } else if (plan.temp_state == TempState::kFolder) {
    Fail(outcome,
         "一時フォルダ" + kTemp + "が前からあります。中のファイルも作業フォルダに戻します");
    if (plan.list_error)
      Fail(outcome, "一時フォルダ" + kTemp + "の中を読めません: " + CauseText(plan.list_error));
    temp_ready = true;
  } else {
    Fail(outcome, TempLine(plan));
  }

  // 3. Put every entry that needs it under its new name into the temporary folder (a direct
  //    entry waits for the answer as it is, its destination found free): as a hard link where the
  //    file system has them; where it has none, by moving the old file itself there (Cancel
  //    gives it its old name back); as a real copy, flushed to disk, only for an old file that
  //    must stay (read-only) or for a temporary folder on another device.
  bool links_work = true;  // until a link is refused as "no hard links here"
  bool moves_work = true;  // until a move is refused as crossing devices
  bool any_made = false;
  bool any_moved = false;
  for (Entry& entry : plan.entries) {
    if (!temp_ready) break;
    if (entry.refused()) {
      Fail(outcome, entry.refusal);
      progress.Step(false);
      continue;
    }
    if (entry.direct) {
      progress.Step(false);
      continue;
    }
    const fs::path from = PathInDir(work_dir, entry.old_name);
    const fs::path to = PathInDir(temp_dir, entry.new_name);
    std::error_code error;
    bool no_link = !links_work;  // no second name can be made for this file
    if (links_work) {
      error = files.Link(from, to);
      if (!error) {
        entry.made = entry.linked = any_made = true;
        progress.Step(false);
        continue;
      }
      // One file may have all the links it can have; a file system without links has none.
      if (MeansNoHardLinks(error) && error != std::errc::too_many_links) links_work = false;
      no_link = MeansNoHardLinks(error);
    }
    if (no_link && moves_work && !entry.stays()) {
      error = files.Move(from, to);
      if (!error) {
        entry.made = entry.moved = any_made = any_moved = true;
        progress.Step(false);
        continue;
      }
      if (error == std::errc::cross_device_link) {
        moves_work = false;
      } else {
        no_link = false;  // the move failed for this file: it keeps its name
      }
    }
    bool copied = false;
    if (no_link) {
      error = files.Copy(from, to);
      copied = !error;
      if (copied) {
        if (const std::error_code flush = files.FlushFile(to)) {
          files.Delete(to);  // our own copy, not known to be on disk
          Fail(outcome,
               CannotRename(entry.old_name, entry.new_name,
                            "コピーをディスクに書き込めません (" + CauseText(flush) + ")"));
          progress.Step(true);
          continue;
        }
      }
    }
    if (error) {
      Fail(outcome, CannotRename(entry.old_name, entry.new_name, CauseText(error)));
    } else {
      entry.made = any_made = true;
    }
    progress.Step(copied);
  }
  progress.JumpTo(count);
  // The new names reach the disk before any old name goes, and where old files moved, the
  // working folder without them as well.
  bool names_on_disk = true;
  if (any_made) {
    if (const std::error_code error = files.FlushFolder(temp_dir)) {
      names_on_disk = false;
      Fail(outcome,
           "一時フォルダ" + kTemp +
               "をディスクに書き込めないので、古いファイルは削除しません: " + CauseText(error));
    }
  }
  if (any_moved && names_on_disk) {
    if (const std::error_code error = files.FlushFolder(work_dir)) {
      names_on_disk = false;
      Fail(outcome, "作業フォルダをディスクに書き込めないので、古いファイルは削除しません: " +
                        CauseText(error));
    }
  }

  // 4. Ask once. On OK delete the old file of every entry whose temporary copy was made (an
  //    old file that moved has no old name left to delete). On Cancel, or when the new names
  //    may not be on disk, every old file that moved gets its old name back. A direct entry
  //    gets its new name by one move in place that never replaces; when its old file stays
  //    (Cancel, read-only, or the new names may not be on disk) its renamed copy is made in
  //    step 5.
  const bool confirmed = delete_old ? delete_old() : false;
  const bool keep_old = !confirmed || !names_on_disk;
  bool work_dir_changed = false;
  for (Entry& entry : plan.entries) {
    if (entry.direct) {
      if (!temp_ready) {
        // Nothing of the job is carried out without the temporary folder.
      } else if (keep_old) {
        entry.copy_in_place = true;
      } else if (entry.old_info.read_only) {
        Fail(outcome, Quoted(entry.old_name) + "は読み取り専用なので削除しません");
        entry.copy_in_place = true;
      } else if (const std::error_code error = files.Move(PathInDir(work_dir, entry.old_name),
                                                          PathInDir(work_dir, entry.new_name))) {
        // A destination that appeared since the check is never replaced: the old file stays.
        Fail(outcome, CannotRename(entry.old_name, entry.new_name, CauseText(error)));
      } else {
        entry.old_deleted = work_dir_changed = true;
      }
      progress.Step(false);
      continue;
    }
    if (entry.moved && keep_old) {
      const fs::path in_temp = PathInDir(temp_dir, entry.new_name);
      if (const std::error_code error = files.Move(in_temp, PathInDir(work_dir, entry.old_name))) {
        Fail(outcome, Quoted(entry.old_name) + "を元の名前に戻せないので、" + kTemp + "に" +
                          Quoted(entry.new_name) + "という名前で残っています: " + CauseText(error));
      } else {
        entry.restored = work_dir_changed = true;
      }
    } else if (entry.moved) {
      entry.old_deleted = true;
    } else if (entry.made && !keep_old) {
      const fs::path old_path = PathInDir(work_dir, entry.old_name);
      FileInfo now;
      if (const std::error_code error = files.Get(old_path, now)) {
        Fail(outcome, Quoted(entry.old_name) + "を削除できません: " + CauseText(error));
      } else if (!SameFile(now, entry.old_info)) {
        Fail(outcome, Quoted(entry.old_name) + "が途中で変わったので削除しません");
      } else if (now.read_only) {
        Fail(outcome, Quoted(entry.old_name) + "は読み取り専用なので削除しません");
      } else if (const std::error_code error = files.Delete(old_path)) {
        Fail(outcome, Quoted(entry.old_name) + "を削除できません: " + CauseText(error));
      } else {
        entry.old_deleted = true;
      }
    }
    progress.Step(false);
  }
  if (confirmed) job.cur_names.clear();
  progress.JumpTo(2 * count);

  // 5. Bring every file of the temporary folder back into the working folder: by a move when
  //    it is the only name of its content, by a real copy when the old file stays. An old file
  //    that went back to its old name gets its renamed copy from there.
  std::vector<Returning> returning;
  if (temp_ready) {
    for (std::size_t i = 0; i < count; ++i) {
      Entry& entry = plan.entries[i];
      if (!entry.made) continue;
      if (entry.moved && keep_old) {
        // One that could not go back waits in the temporary folder; one whose new name is its
        // old name is done.
        if (entry.restored && entry.target != static_cast<int>(i))
          returning.push_back({entry.new_name, &entry, true, false, false});
        continue;
      }
      returning.push_back({entry.new_name, &entry});
    }
    for (const std::string& name : plan.leftovers) returning.push_back({name, nullptr});
  }
  if (count == 0) Fail(outcome, "名前を変えるファイルがありません");
  // The renamed copies of direct entries whose old files stay: the old file still holds the
  // content, so a copy need not reach the disk before anything else happens.
  for (Entry& entry : plan.entries) {
    if (!entry.direct) continue;
    if (entry.copy_in_place) {
      if (const std::error_code error = files.Copy(PathInDir(work_dir, entry.old_name),
                                                   PathInDir(work_dir, entry.new_name))) {
        Fail(outcome, Quoted(entry.old_name) + "の名前を変えたコピー" + Quoted(entry.new_name) +
                          "を作れません: " + CauseText(error));
      } else {
        work_dir_changed = true;
      }
    }
    progress.Step(entry.copy_in_place);
  }
  for (Returning& file : returning) {
    const fs::path from = file.from_old_name ? PathInDir(work_dir, file.entry->old_name)
                                             : PathInDir(temp_dir, file.name);
    const fs::path to = PathInDir(work_dir, file.name);
    // The failure line of a renamed copy made from the old name, which is not in the
    // temporary folder.
    const auto no_copy = [&](const std::error_code& cause) {
      Fail(outcome, Quoted(file.entry->old_name) + "の名前を変えたコピー" + Quoted(file.name) +
                        "を作れません: " + CauseText(cause));
    };
    bool copy = false;
    bool known = true;
    if (file.from_old_name) {
      copy = true;
    } else if (file.entry != nullptr) {
      // Only a link whose old file was kept shares its content with a name in the folder.
      copy = file.entry->linked && !file.entry->old_deleted;
    } else {
      FileInfo info;
      if (const std::error_code error = files.Get(from, info)) {
        Fail(outcome, kTemp + "の" + Quoted(file.name) +
                          "を確かめられないので残します: " + CauseText(error));
        known = false;
      } else if (info.kind != FileKind::kFile) {
        Fail(outcome, kTemp + "の" + Quoted(file.name) + "はファイルではないので残します");
        known = false;
      } else {
        copy = info.links > 1;
      }
    }
    if (!known) {
      progress.Step(false);
      continue;
    }
    std::error_code error;
    if (!copy) {
      error = files.Move(from, to);
      if (!error) {
        file.arrived = work_dir_changed = true;
        file.still_in_temp = false;
      } else if (error == std::errc::cross_device_link) {
        copy = true;  // the temporary folder is on another device: a real copy comes back
        error.clear();
      }
    }
    if (copy) {
      error = files.Copy(from, to);
      // Where the old file stays under its old name it holds the content, so the copy need not
      // be on disk before the temporary name goes; any other copy is flushed first.
      const bool old_kept =
          file.entry != nullptr && (file.from_old_name || !file.entry->old_deleted);
      if (!error && !old_kept) {
        if (const std::error_code flush = files.FlushFile(to)) {
          files.Delete(to);  // our own copy, not known to be on disk
          error = flush;
        }
      }
      if (!error) file.arrived = work_dir_changed = true;
    }
    if (error == std::errc::file_exists) {
      // Taken: it counts as arrived only when it is that very file or holds the same bytes.
      FileInfo here;
      FileInfo there;
      bool same = false;
      std::error_code check = files.Get(from, here);
      if (!check) check = files.Get(to, there);
      if (!check && SameFile(here, there)) {
        file.arrived = true;
      } else if (!check && there.kind == FileKind::kFile && here.size == there.size) {
        check = files.SameContent(from, to, same);
        file.arrived = !check && same;
      }
      if (file.from_old_name && !file.arrived) {
        // The renamed copy waits in the temporary folder, as a link of a kept old file would.
        if (check) {
          no_copy(check);
        } else if (const std::error_code waiting =
                       files.Copy(from, PathInDir(temp_dir, file.name))) {
          no_copy(waiting);
        } else {
          Fail(outcome, WaitsInTemp(file.name));
        }
      } else if (check) {
        Fail(outcome, Quoted(file.name) + "を作業フォルダに戻せないので、" + kTemp +
                          "に残っています: " + CauseText(check));
      } else if (!file.arrived) {
        Fail(outcome, WaitsInTemp(file.name));
      }
    } else if (error && file.from_old_name) {
      no_copy(error);
    } else if (error) {
      Fail(outcome, Quoted(file.name) + "を作業フォルダに戻せないので、" + kTemp +
                        "に残っています: " + CauseText(error));
    }
    progress.Step(copy);
  }
  // The renamed files reach the disk before their temporary copies go.
  bool work_on_disk = true;
  if (work_dir_changed) {
    if (const std::error_code error = files.FlushFolder(work_dir)) {
      work_on_disk = false;
      Fail(outcome, "作業フォルダをディスクに書き込めないので、" + kTemp +
                        "のファイルは消しません: " + CauseText(error));
    }
  }

  // 6. Clean up: remove exactly the temporary copies whose content reached the working folder.
  if (work_on_disk) {
    for (const Returning& file : returning) {
      if (!file.arrived || !file.still_in_temp) continue;
      if (const std::error_code error = files.Delete(PathInDir(temp_dir, file.name)))
        Fail(outcome, kTemp + "の" + Quoted(file.name) + "を削除できません: " + CauseText(error));
    }
  }

  // 7. Remove the temporary folder; what did not arrive keeps it.
  if (temp_ready) {
    if (const std::error_code error = files.RemoveFolder(temp_dir)) {
      Fail(outcome, error == std::errc::directory_not_empty
                        ? kTemp + "にファイルが残っているので、フォルダを残します"
                        : "一時フォルダ" + kTemp + "を削除できません: " + CauseText(error));
    }
  }
  progress.JumpTo(3 * count + plan.leftovers.size());

  // 8. The companion files, when the option is on.
  if (job.txt_flag == 1) {
    Outcome written = WriteCompanionFiles(companions, files);
    if (written.failed) outcome.failed = true;
    for (std::string& line : written.problems) outcome.problems.push_back(std::move(line));
  }

  // 12. The new names are used up.
  job.new_names.clear();
  return outcome;
}

Outcome RunRenaming(RenameJob& job, const std::function<bool()>& delete_old) {
  return RunRenaming(job, delete_old, SystemFiles());
}

Outcome RunRenaming(RenameJob& job, const std::function<bool()>& delete_old,
                    const RunProgressFn& progress) {
  return RunRenaming(job, delete_old, SystemFiles(), progress);
}

}  // namespace pelmo
