// The renaming run: every listed file gets its new name in place, by one move that never
// replaces: a file whose new name is free at once, a chain (a shift) from its free end, and a
// swap or cycle once one of its files waits in the temporary folder "Zididozo" under a temporary
// name, which frees a name for the others. An entry whose new name is its own old name goes by
// way of the temporary folder.
//
// What it guards against, beyond the checks of the plan:
// - overwriting: no step ever replaces a file; a destination that is taken keeps the renamed
//   copy waiting in the temporary folder;
// - losing a file: an old name goes only when the renamed file exists and is on disk, and only
//   while it still names the very file that the run saw (the file is set aside under a hidden
//   name first and looked at there, so a version saved over the old name meanwhile is kept); a
//   temporary copy is removed only when its content has reached the working folder;
// - a half-made copy taken for a whole one: every copy of file data is made under a hidden
//   ".pelmo-part-" name and gets its name only once it is whole; a later run removes such
//   copies instead of bringing them back;
// - a journal that says more than the disk holds: every copy and companion file is on disk,
//   and then the names of the working folder and of the temporary folder, before the journal
//   records the run's end; what cannot be put on disk is not recorded as done, and a folder
//   that cannot be leaves the run without an end, for the repair;
// - a kept copy that shares its data: after Cancel every renamed copy is a file of its own;
// - a temporary folder that is not needed: a run that renames every entry in place makes none;
// - being sent elsewhere: every step works on open handles of the working folder and of the
//   temporary folder, so a folder renamed or replaced meanwhile does not redirect it;
// - losing a file where there are no hard links: the old file itself waits in the temporary
//   folder, and Cancel gives it its old name back before its renamed copy is made;
// - cost: temporary copies are hard links (or the moved old files) and go back by a move, so
//   OK copies no data on any file system; data is copied only where the old file stays beside
//   its renamed copy (Cancel, read-only), or the temporary folder is on another device.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "engine.h"
#include "file_layer.h"
#include "folder_lock.h"
#include "journal.h"
#include "look_ahead.h"
#include "renaming_plan.h"
#include "text.h"

namespace pelmo {

namespace {

using detail::Entry;
using detail::Look;
using detail::LookAhead;
using detail::Route;
using detail::State;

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
  // A copy of file data of this size is whole; told with the next step.
  void Copied(std::uint64_t bytes) { state_.bytes_copied += bytes; }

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
  std::string part{};   // a whole copy of it that could not take its name, in the temporary folder
  bool chosen = false;  // whether it comes back as a copy is known (copy)
  bool copy = false;
  std::size_t made = SIZE_MAX;  // its copy in the copy batch, where one was made there
};

// Everything one run works with.
struct Run {
  Run(FileLayer& layer, detail::Plan made, const RunProgressFn& report, std::size_t total)
      : files(layer), plan(std::move(made)), progress(report, total) {}

  FileLayer& files;
  detail::Plan plan;
  Progress progress;
  Outcome outcome;
  Folder temp;                    // the temporary folder, open once made or found
  bool temp_failed = false;       // it could not be made or opened (reported once)
  bool made_temp_early = false;   // made before any file needed it, not opened yet
  bool temp_keeps_files = false;  // a file the run set aside stays in the temporary folder
  std::string token;              // tells this run's hidden names from an earlier run's
  detail::RunSpan span;           // since the run began
  std::size_t hidden_names = 0;
  bool go_on = true;       // the plan is usable and the folder is there where it is needed
  bool hard_links = true;  // until a link is refused as "no hard links here"
  bool moves_work = true;  // until a move is refused as crossing devices
  bool names_on_disk = true;
  bool keep_old = true;       // Cancel, or the new names may not be on disk
  bool work_changed = false;  // since the working folder was last put on disk
  bool left_temp = false;     // a file moved from the temporary folder to the working folder
  bool on_disk = true;        // everything the end of the journal will record is on disk
  std::vector<Returning> returning;
  std::vector<detail::JournalCompanion> companions;  // written and on disk
  // Each entry's old file as a look found it just before its copy was made; kept beside the
  // entries, and only once a run copies at all.
  std::vector<detail::SeenFile> copied;

  detail::SeenFile& CopiedOf(const Entry& entry) {
    if (copied.empty()) copied.resize(plan.entries.size());
    return copied[static_cast<std::size_t>(&entry - plan.entries.data())];
  }

  std::size_t count() const { return plan.entries.size(); }
  const Folder& work() const { return plan.work; }
  bool temp_ready() const { return temp.is_open(); }
  void Fail(Status status, std::error_code cause = {}, std::string name = {},
            std::string other = {}) {
    detail::Record(outcome, {status, cause, std::move(name), std::move(other)});
  }
  void Fail(Status status, std::error_code cause, std::string_view name,
            std::string_view other = {}) {
    Fail(status, cause, std::string(name), std::string(other));
  }
  void Fail(Status status, const Entry& entry, std::error_code cause = {}) {
    Fail(status, cause, std::string(entry.old_name), std::string(entry.new_name));
  }
};

bool MeansNoHardLinks(const std::error_code& error) {
  return error == std::errc::cross_device_link || error == std::errc::operation_not_permitted ||
         error == std::errc::operation_not_supported || error == std::errc::not_supported ||
         error == std::errc::function_not_supported || error == std::errc::too_many_links;
}

// MakeTempFolder: the temporary folder, made only when the first file needs it (a run that renames
// every
//    entry in place makes none), or taken over from an earlier run; opened either way. Returns
//    whether it is open; a folder that cannot be made is reported once.
bool EnsureTemp(Run& run) {
  if (run.temp_ready()) return true;
  if (run.temp_failed) return false;
  const detail::Plan& plan = run.plan;
  run.temp_failed = true;  // until it is open
  if (plan.temp_state == detail::TempState::kAbsent && !run.made_temp_early) {
    if (const std::error_code error = run.files.MakeFolder(run.work(), kTempFolderName)) {
      run.Fail(Status::kTempNotMade, error);
      // A full FAT card may leave the name of a folder it could not make; an empty one goes.
      if (error != std::errc::file_exists) run.files.RemoveFolder(run.work(), kTempFolderName);
      return false;
    }
    run.work_changed = true;
  }
  if (const std::error_code error = run.files.OpenFolderIn(run.work(), kTempFolderName, run.temp)) {
    run.Fail(Status::kTempNotMade, error);
    if (plan.temp_state == detail::TempState::kAbsent)
      run.files.RemoveFolder(run.work(), kTempFolderName);  // our own, still empty
    run.made_temp_early = false;
    return false;
  }
  // A temporary folder on another device (a mount point) takes no move from the working
  // folder: every copy is then made beside its name, and the copies can be made together.
  FileInfo temp_info;
  FileInfo work_info;
  std::error_code looked = run.files.GetFolder(run.temp, temp_info);
  if (!looked) looked = run.files.GetFolder(run.work(), work_info);
  if (const std::error_code error = looked) {
    run.Fail(Status::kTempNotMade, error);
    run.temp.Close();
    if (plan.temp_state == detail::TempState::kAbsent)
      run.files.RemoveFolder(run.work(), kTempFolderName);  // our own, still empty
    run.made_temp_early = false;
    return false;
  }
  if (temp_info.device != work_info.device) run.moves_work = false;
  run.temp_failed = false;
  return true;
}

#ifdef _WIN32
constexpr bool kMakeTempOnCards = false;
#else
constexpr bool kMakeTempOnCards = true;
#endif

// Whether an entry goes through the temporary folder whatever the answer.
bool NeedsTemp(const Entry& entry) {
  return !entry.refused() && entry.route == Route::kThroughTemp;
}

// Whether the run changes anything before its question: it takes over an earlier run's
// temporary folder, or makes one for an entry that goes through it (or, on a card, at all).
bool ChangesBeforeTheQuestion(const detail::Plan& plan) {
  return plan.temp_state != detail::TempState::kAbsent ||
         std::any_of(plan.entries.begin(), plan.entries.end(), NeedsTemp) ||
         (kMakeTempOnCards && plan.names.card_names);
}

// MakeTempFolder: a usable plan; the temporary folder of an earlier run, taken over with what it
// holds, or
//    a new one where some entry goes through it. Returns whether the run may go on.
bool MakeTempFolder(Run& run) {
  const detail::Plan& plan = run.plan;
  if (!plan.usable()) {
    detail::Record(run.outcome, detail::UnusablePlanProblem(plan));
    return false;
  }
  if (plan.temp_state != detail::TempState::kAbsent) {
    run.Fail(Status::kTempExisted);
    if (plan.list_error) run.Fail(Status::kTempUnlistable, plan.list_error);
    if (!EnsureTemp(run)) return false;
    // Copies an earlier run did not finish are never brought back as if they were whole.
    for (const std::string& part : plan.part_leftovers) {
      if (const std::error_code error = run.files.Delete(run.temp, part)) {
        run.Fail(Status::kTempFileNotRemoved, error, part);
        run.temp_keeps_files = true;
      }
    }
    return true;
  }
  if (std::none_of(plan.entries.begin(), plan.entries.end(), NeedsTemp)) {
    // On a card the folder is made all the same where it can be: the FAT driver's renames to
    // the longest names fail (dropping the file) less often after it. A full card that cannot
    // make it still renames in place. (On Windows every folder takes card names, and no such
    // driver is there.)
    if (kMakeTempOnCards && plan.names.card_names) {
      if (!run.files.MakeFolder(run.work(), kTempFolderName)) {
        run.made_temp_early = run.work_changed = true;
      } else {
        // A full FAT card may leave the name of a folder it could not make.
        run.files.RemoveFolder(run.work(), kTempFolderName);
      }
    }
    return true;
  }
  return EnsureTemp(run);
}

// A fresh name of the temporary folder for a copy on its way, or for an old file set aside.
std::string HiddenName(Run& run, std::string_view prefix) {
  return std::string(prefix) + run.token + "-" + std::to_string(run.hidden_names++);
}

// How a copy of file data went.
enum class CopyResult { kMade, kNotMade, kNotOnDisk };

// A copy of from under the name to: made under a half-made copy's name (detail::kPartPrefix)
// in the temporary folder (or, where that folder is on another device, in the destination
// folder), flushed there, and only then given its name by a move that never replaces. A copy
// that fails is removed again, so no half-made copy ever has a name a user could take for a
// file. Where many copies are made at once, CopyBatch puts them on disk together instead.
// Where to's name is taken and kept is given, a whole copy made in the temporary folder stays
// there under its hidden name, which kept then holds, for the caller to give another name.
CopyResult CopyUnderPartName(Run& run, const Folder& from_in, std::string_view from,
                             const Folder& to_in, std::string_view to, std::error_code& error,
                             std::string* kept = nullptr) {
  FileLayer& files = run.files;
  const bool into_temp = &to_in == &run.temp;
  if (!EnsureTemp(run)) {
    error = std::make_error_code(std::errc::no_such_file_or_directory);
    return CopyResult::kNotMade;
  }
  for (;;) {
    const Folder& part_in = into_temp || run.moves_work ? run.temp : to_in;
    std::string part;
    for (int tries = 0;; ++tries) {
      part = HiddenName(run, detail::kPartPrefix);
      error = files.Copy(from_in, from, part_in, part);
      if (error != std::errc::file_exists || tries == 8) break;
    }
    if (error) return CopyResult::kNotMade;
    // A copy that cannot be looked at once it is made is not trusted.
    FileInfo made;
    if ((error = files.Get(part_in, part, made))) {
      files.Delete(part_in, part);  // our own copy, which has no other name
      return CopyResult::kNotMade;
    }
    run.progress.Copied(made.size);
    if (const std::error_code flushed = files.FlushFile(part_in, part)) {
      files.Delete(part_in, part);  // our own copy, not known to be on disk
      error = flushed;
      return CopyResult::kNotOnDisk;
    }
    error = files.Move(part_in, part, to_in, to);
    if (!error) return CopyResult::kMade;
    if (error == std::errc::file_exists && kept != nullptr && &part_in == &run.temp) {
      *kept = std::move(part);
      return CopyResult::kNotMade;
    }
    files.Delete(part_in, part);  // our own copy, which has no other name
    if (error != std::errc::cross_device_link || &part_in == &to_in) return CopyResult::kNotMade;
    run.moves_work = false;  // the temporary folder is on another device: copy in place
  }
}

// Copies of file data made together, so that they reach the disk at once: each is made under a
// half-made copy's name where CopyUnderPartName makes it (Make), then all of them are put on
// disk in one go (Flush), and only then does each get its name (Name), by a move that never
// replaces. A flush of each copy after the other would cost a disk commit per file.
class CopyBatch {
 public:
  // The copy of from, to be named to in to_in; returns its number in the batch.
  std::size_t Make(Run& run, const Folder& from_in, std::string_view from, const Folder& to_in,
                   std::string_view to) {
    Item item;
    item.from_in = &from_in;
    item.from = from;
    item.to_in = &to_in;
    item.to = to;
    if (!EnsureTemp(run)) {
      item.error = std::make_error_code(std::errc::no_such_file_or_directory);
    } else {
      item.part_in = &to_in == &run.temp || run.moves_work ? &run.temp : &to_in;
      for (int tries = 0;; ++tries) {
        item.part = HiddenName(run, detail::kPartPrefix);
        item.error = run.files.Copy(from_in, from, *item.part_in, item.part);
        if (item.error != std::errc::file_exists || tries == 8) break;
      }
      // A copy that cannot be looked at once it is made is not trusted.
      FileInfo made;
      if (!item.error && (item.error = run.files.Get(*item.part_in, item.part, made))) {
        run.files.Delete(*item.part_in, item.part);  // our own copy, which has no other name
      }
      if (item.error) {
        item.part.clear();
      } else {
        run.progress.Copied(made.size);
      }
    }
    items_.push_back(std::move(item));
    return items_.size() - 1;
  }

  // Puts every copy made so far on disk; one that cannot be is removed again.
  void Flush(Run& run) {
    std::vector<FileToFlush> files;
    std::vector<std::size_t> of;
    for (std::size_t k = flushed_; k < items_.size(); ++k) {
      if (items_[k].part.empty()) continue;
      files.push_back({items_[k].part_in, items_[k].part, {}});
      of.push_back(k);
    }
    flushed_ = items_.size();
    if (files.empty()) return;
    run.files.FlushFiles(files);
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!files[i].error) continue;
      Item& item = items_[of[i]];
      run.files.Delete(*item.part_in, item.part);  // our own copy, not known to be on disk
      item.part.clear();
      item.error = files[i].error;
      item.not_on_disk = true;
    }
  }

  // Gives copy k its name once it is on disk, as CopyUnderPartName does.
  CopyResult Name(Run& run, std::size_t k, std::error_code& error, std::string* kept = nullptr) {
    Item& item = items_[k];
    error = item.error;
    if (item.part.empty()) return item.not_on_disk ? CopyResult::kNotOnDisk : CopyResult::kNotMade;
    error = run.files.Move(*item.part_in, item.part, *item.to_in, item.to);
    if (!error) return CopyResult::kMade;
    if (error == std::errc::file_exists && kept != nullptr && item.part_in == &run.temp) {
      *kept = std::move(item.part);
      return CopyResult::kNotMade;
    }
    run.files.Delete(*item.part_in, item.part);  // our own copy, which has no other name
    item.part.clear();
    if (error != std::errc::cross_device_link || item.part_in == item.to_in)
      return CopyResult::kNotMade;
    // The temporary folder is on another device: this copy is made again beside its name.
    run.moves_work = false;
    return CopyUnderPartName(run, *item.from_in, item.from, *item.to_in, item.to, error, kept);
  }

 private:
  struct Item {
    const Folder* from_in = nullptr;
    std::string from;
    const Folder* to_in = nullptr;
    std::string to;
    const Folder* part_in = nullptr;
    std::string part;  // the copy's hidden name while it has one
    std::error_code error;
    bool not_on_disk = false;
  };
  std::vector<Item> items_;
  std::size_t flushed_ = 0;
};

// What became of a copy into the temporary folder under an entry's new name.
void SettleCopyInTemp(Run& run, Entry& entry, CopyResult result, std::error_code error) {
  switch (result) {
    case CopyResult::kMade:
      Advance(entry, State::kCopiedToTemp);
      break;
    case CopyResult::kNotOnDisk:
      run.Fail(Status::kCopyNotOnDisk, entry, error);
      Advance(entry, State::kNotMade);
      break;
    case CopyResult::kNotMade:
      run.Fail(Status::kNotMade, entry, error);
      Advance(entry, State::kNotMade);
      break;
  }
}

// PrepareTemporaryNames: one entry under its new name in the temporary folder: a hard link where
// the file system
//    has them; where it has none, the old file itself moves there; a real copy, flushed to
//    disk, only for an old file that must stay (read-only) or a temporary folder elsewhere.
//    With a batch, that copy is made there and gets its name once the batch is on disk (its
//    entry and number go into copies). Returns whether file data was copied.
bool PutIntoTemp(Run& run, Entry& entry, CopyBatch* batch = nullptr,
                 std::vector<std::pair<Entry*, std::size_t>>* copies = nullptr) {
  FileLayer& files = run.files;
  std::error_code error;
  bool no_link = !run.hard_links;
  if (run.hard_links) {
    error = files.Link(run.work(), entry.old_name, run.temp, entry.new_name);
    if (!error) {
      Advance(entry, State::kLinkedInTemp);
      return false;
    }
    // One file may have all the links it can have; a file system without links has none.
    if (MeansNoHardLinks(error) && error != std::errc::too_many_links) run.hard_links = false;
    no_link = MeansNoHardLinks(error);
  }
  if (no_link && run.moves_work && !entry.stays()) {
    error = files.Move(run.work(), entry.old_name, run.temp, entry.new_name);
    if (!error) {
      Advance(entry, State::kMovedToTemp);
      return false;
    }
    if (error == std::errc::cross_device_link) {
      run.moves_work = false;
    } else {
      no_link = false;  // the move failed for this file: it keeps its name
    }
  }
  if (!no_link) {
    run.Fail(Status::kNotMade, entry, error);
    Advance(entry, State::kNotMade);
    return false;
  }
  // What is copied is what the old name holds now: the old name may go later only while it
  // still holds that very file.
  FileInfo source;
  run.CopiedOf(entry) =
      files.Get(run.work(), entry.old_name, source) ? detail::SeenFile() : detail::SeenFile(source);
  if (batch != nullptr) {
    copies->emplace_back(&entry,
                         batch->Make(run, run.work(), entry.old_name, run.temp, entry.new_name));
    return true;
  }
  const CopyResult result =
      CopyUnderPartName(run, run.work(), entry.old_name, run.temp, entry.new_name, error);
  SettleCopyInTemp(run, entry, result, error);
  return true;
}

// PrepareTemporaryNames: every entry that goes through the temporary folder gets its temporary name
// there, and
//    those names reach the disk (with the working folder, where old files moved away) before
//    any old name goes. An entry renamed in place waits for the answer as it is.
void PrepareTemporaryNames(Run& run) {
  bool any_made = false;
  bool any_moved = false;
  CopyBatch batch;
  std::vector<std::pair<Entry*, std::size_t>> copies;
  for (Entry& entry : run.plan.entries) {
    if (!run.go_on) break;
    bool copied = false;
    if (entry.refused()) {
      detail::Record(run.outcome, entry.RefusalProblem(run.plan.entries));
    } else if (entry.route != Route::kThroughTemp) {
      Advance(entry, State::kWaitsInPlace);
    } else {
      copied = PutIntoTemp(run, entry, &batch, &copies);
      any_made = any_made || (!copied && entry.state != State::kNotMade);
      any_moved = any_moved || entry.state == State::kMovedToTemp;
    }
    run.progress.Step(copied);
  }
  batch.Flush(run);
  for (const auto& [entry, made] : copies) {
    std::error_code error;
    const CopyResult result = batch.Name(run, made, error);
    SettleCopyInTemp(run, *entry, result, error);
    any_made = any_made || entry->state == State::kCopiedToTemp;
  }
  run.progress.JumpTo(run.count());
  if (any_made) {
    if (const std::error_code error = run.files.FlushFolder(run.temp)) {
      run.names_on_disk = false;
      run.Fail(Status::kTempNotOnDisk, error);
    }
  }
  if (any_moved && run.names_on_disk) {
    if (const std::error_code error = run.files.FlushFolder(run.work())) {
      run.names_on_disk = false;
      run.Fail(Status::kWorkNotOnDiskKeepOld, error);
    }
  }
}

// Ask: the one question; Cancel, or new names that may not be on disk, keep the old files.
bool Ask(Run& run, const std::function<bool()>& delete_old) {
  const bool confirmed = delete_old ? delete_old() : false;
  run.keep_old = !confirmed || !run.names_on_disk;
  return confirmed;
}

// ApplyAnswer: an entry renamed in place on OK: one move that never replaces, of the very file the
// plan
//    saw; an old file that must stay gets its renamed copy beside it in step 5 instead.
void RenameInPlace(Run& run, Entry& entry, const Look* look) {
  if (look != nullptr) {
    if (look->error) {
      run.Fail(Status::kMoveFailed, entry, look->error);
      return Advance(entry, State::kNotMade);
    }
    if (!look->same) {
      run.Fail(Status::kChangedMeanwhile, {}, entry.old_name);
      return Advance(entry, State::kNotMade);
    }
    entry.old_info.read_only = look->read_only;
    entry.looked_at = true;
  }
  if (entry.old_info.read_only) return run.Fail(Status::kReadOnlyKept, {}, entry.old_name);
  if (const std::error_code error =
          run.files.Move(run.work(), entry.old_name, run.work(), entry.new_name)) {
    // A destination that appeared since the check is never replaced: the old file stays.
    run.Fail(Status::kMoveFailed, entry, error);
    return Advance(entry, State::kNotMade);
  }
  run.work_changed = true;
  Advance(entry, State::kArrived);
}

// Whether a look finds the very file the run saw: the same device and inode where the folder
// keeps them, the same size and time of change of its data where it does not (or a time since
// the run began: such a card's driver may stamp a file with the time of the run's move of it).
bool StillTheFile(const Run& run, const FileInfo& now, const detail::SeenFile& seen) {
  if (run.plan.stable_identities) return seen.Same(now);
  return now.kind == FileKind::kFile && now.kind == seen.kind && now.size == seen.size &&
         (now.modified_ns == seen.modified_ns || run.span.Holds(now.modified_ns));
}

// ApplyAnswer: on OK the old name of an entry whose temporary copy is made goes, but only while it
// still
//    names the file the run saw and may delete: the file under that name is first set aside
//    under a hidden name of the temporary folder by a move that never replaces, so that what
//    is looked at is what goes; a file that is not the one expected (saved over the old name
//    meanwhile) gets its name back.
void RemoveOldName(Run& run, Entry& entry) {
  FileLayer& files = run.files;
  // The file the run linked (its link keeps it, so that no other file can have its number),
  // or the one it copied.
  const bool linked = entry.state == State::kLinkedInTemp;
  detail::SeenFile made = run.CopiedOf(entry);
  if (linked) {
    FileInfo link;
    if (const std::error_code error = files.Get(run.temp, entry.new_name, link))
      return run.Fail(Status::kCannotDelete, error, entry.old_name);
    made = detail::SeenFile(link);
  }
  const bool aside_in_temp = run.moves_work;
  const Folder& aside_in = aside_in_temp ? run.temp : run.work();
  const std::string aside = HiddenName(run, detail::kAsidePrefix);
  if (std::error_code error = files.Move(run.work(), entry.old_name, aside_in, aside)) {
    if (error == std::errc::cross_device_link && aside_in_temp) {
      run.moves_work = false;
      return RemoveOldName(run, entry);
    }
    return run.Fail(Status::kCannotDelete, error, entry.old_name);
  }
  run.work_changed = true;
  FileInfo now;
  const std::error_code look = files.Get(aside_in, aside, now);
  // A copy's source is told by its number, size and time of change together, as a number
  // alone may have been given to a new file since.
  const bool same =
      !look && (linked ? made.Same(now)
                       : StillTheFile(run, now, made) && now.size == made.size &&
                             (!run.plan.stable_identities || now.modified_ns == made.modified_ns));
  if (same && !now.read_only) {
    if (const std::error_code error = files.Delete(aside_in, aside)) {
      // Its renamed copy is made; the old file waits under its hidden name.
      run.Fail(Status::kTempFileNotRemoved, error, aside);
      run.temp_keeps_files = true;
    }
    if (linked) {  // the journal's end tells the renamed file by this look
      entry.old_info = detail::SeenFile(now);
      entry.looked_at = true;
    }
    return Advance(entry, State::kOldNameRemoved);
  }
  if (const std::error_code error = files.Move(aside_in, aside, run.work(), entry.old_name)) {
    run.Fail(Status::kCannotRestore, error, entry.old_name, aside);
    run.temp_keeps_files = true;
    return;
  }
  if (look) return run.Fail(Status::kCannotDelete, look, entry.old_name);
  if (same) return run.Fail(Status::kReadOnlyKept, {}, entry.old_name);
  run.Fail(Status::kChangedMeanwhile, {}, entry.old_name);
}

// ApplyAnswer: on OK the entries renamed in place, in the order of their new names. Where the
// listing gives the names in the order of the folder's hash index (ext4), moves in that order
// empty the index's blocks one after the other while each new name goes into a block still
// full, which splits it: the index grows by half (200,000 names: 10.7 MB instead of 7.8) and
// past 100,000 files the moves take a third longer or more. In the order of the new names the
// old names leave room all over the index before the new ones come; on XFS, whose listing
// follows its blocks, no order costs measurably less. A job that numbers its files has its new
// names in this order already. (Chains and cycles keep their own order.)
void RenameAllInPlace(Run& run) {
  std::vector<Entry*> in_place;
  in_place.reserve(run.count());
  for (Entry& entry : run.plan.entries)
    if (entry.state == State::kWaitsInPlace && entry.route == Route::kInPlace)
      in_place.push_back(&entry);
  const auto by_new_name = [](const Entry* a, const Entry* b) { return a->new_name < b->new_name; };
  if (!std::is_sorted(in_place.begin(), in_place.end(), by_new_name))
    std::sort(in_place.begin(), in_place.end(), by_new_name);
  LookAhead looks(run.files, run.work(), in_place);
  for (std::size_t k = 0; k < in_place.size(); ++k) {
    Entry& entry = *in_place[k];
    if (entry.looked_at) {
      RenameInPlace(run, entry, nullptr);
    } else {
      const Look look = looks.At(k);
      RenameInPlace(run, entry, &look);
    }
    run.progress.Step(false);
  }
}

// ApplyAnswer: on OK the chains, each from its free end: every move frees the name the next one
// takes.
//    A move that fails leaves its name taken, and the moves behind it then fail without
//    replacing anything.
void RenameChains(Run& run) {
  for (const std::size_t i : run.plan.in_order) {
    Entry& entry = run.plan.entries[i];
    if (entry.state == State::kWaitsInPlace) RenameInPlace(run, entry, nullptr);
    run.progress.Step(false);
  }
}

// ApplyAnswer: on OK one member of a cycle leaves its old name for the temporary folder, under its
// new
//    name there: by a move that never replaces, or where the temporary folder is on another
//    device, as a copy on disk before the old name goes. Returns whether it moved there.
bool ParkInTemp(Run& run, Entry& entry) {
  if (run.moves_work) {
    const std::error_code error =
        run.files.Move(run.work(), entry.old_name, run.temp, entry.new_name);
    if (!error) {
      run.work_changed = true;
      Advance(entry, State::kMovedToTemp);
      // What moved is what the old name held: a version saved over it meanwhile goes back,
      // and the cycle stays as it is.
      FileInfo parked;
      const std::error_code look = run.files.Get(run.temp, entry.new_name, parked);
      if (look || !StillTheFile(run, parked, entry.old_info)) {
        if (const std::error_code back =
                run.files.Move(run.temp, entry.new_name, run.work(), entry.old_name)) {
          run.Fail(Status::kCannotRestore, entry, back);
          Advance(entry, State::kWaiting);
          return false;
        }
        run.Fail(Status::kChangedMeanwhile, {}, entry.old_name);
        Advance(entry, State::kNotMade);
        return false;
      }
      Advance(entry, State::kOldNameRemoved);
      return true;
    }
    if (error != std::errc::cross_device_link) {
      run.Fail(Status::kMoveFailed, entry, error);
      Advance(entry, State::kNotMade);
      return false;
    }
    run.moves_work = false;
  }
  PutIntoTemp(run, entry);
  if (entry.state == State::kNotMade) return false;
  if (const std::error_code error = run.files.FlushFolder(run.temp)) {
    run.Fail(Status::kTempNotOnDisk, error);  // the old file stays; its copy waits
    return false;
  }
  RemoveOldName(run, entry);
  return false;
}

// ApplyAnswer: the parked member of a cycle takes its new name, which the last move of the cycle
// freed;
//    where that name is still taken it waits in the temporary folder. A copy from another
//    device comes back in step 5 instead.
void UnparkFromTemp(Run& run, Entry& entry) {
  const std::error_code error =
      run.files.Move(run.temp, entry.new_name, run.work(), entry.new_name);
  if (!error) {
    run.work_changed = run.left_temp = true;
    Advance(entry, State::kArrived);
  } else if (error == std::errc::file_exists) {
    run.Fail(Status::kWaitsInTemp, entry);
    Advance(entry, State::kWaiting);
  } else {
    run.Fail(Status::kCannotBringBack, error, entry.new_name);
    Advance(entry, State::kWaiting);
  }
}

// ApplyAnswer: on OK each cycle (a swap, a rotation) with one temporary name: its first member
// waits in the
//    temporary folder, which frees its old name for the others, who move in place as a chain;
//    then the first member takes its new name. A move that fails leaves its name taken, and the
//    moves behind it then fail without replacing anything.
void RenameCycles(Run& run) {
  for (const auto& [begin, end] : run.plan.cycles) {
    Entry& parked = run.plan.entries[run.plan.in_cycles[begin]];
    // Without the temporary folder no member can move: each keeps its name.
    if (parked.state == State::kWaitsInPlace && !EnsureTemp(run)) {
      for (std::size_t k = begin; k < end; ++k) run.progress.Step(false);
      continue;
    }
    bool moved = false;
    if (parked.state == State::kWaitsInPlace) moved = ParkInTemp(run, parked);
    run.progress.Step(false);
    for (std::size_t k = begin + 1; k < end; ++k) {
      Entry& entry = run.plan.entries[run.plan.in_cycles[k]];
      if (entry.state == State::kWaitsInPlace) RenameInPlace(run, entry, nullptr);
      run.progress.Step(false);
    }
    if (moved) UnparkFromTemp(run, parked);
  }
}

// ApplyAnswer: on Cancel the renamed copies of a cycle's members: each name still holds a kept old
// file,
//    so each copy is made in the temporary folder, a real copy of its own (a copy the user
//    keeps is never a second name of the kept old file), all of them put on disk together,
//    and comes back in step 5 only where its name holds the same bytes; otherwise it waits.
void KeepCycleCopies(Run& run) {
  CopyBatch batch;
  std::vector<std::pair<Entry*, std::size_t>> copies;
  for (const std::size_t i : run.plan.in_cycles) {
    Entry& entry = run.plan.entries[i];
    if (entry.state != State::kWaitsInPlace) continue;
    copies.emplace_back(&entry,
                        batch.Make(run, run.work(), entry.old_name, run.temp, entry.new_name));
  }
  batch.Flush(run);
  for (const auto& [entry, made] : copies) {
    std::error_code error;
    const CopyResult result = batch.Name(run, made, error);
    if (result == CopyResult::kMade) {
      Advance(*entry, State::kCopiedToTemp);
    } else {
      run.Fail(
          result == CopyResult::kNotOnDisk ? Status::kCopyNotOnDisk : Status::kCopyBesideNotMade,
          *entry, error);
      Advance(*entry, State::kNotMade);
    }
  }
}

// ApplyAnswer: what the answer means for each entry.
void ApplyAnswer(Run& run) {
  if (!run.keep_old) {
    RenameAllInPlace(run);
    RenameChains(run);
    RenameCycles(run);
  } else {
    KeepCycleCopies(run);
  }
  for (Entry& entry : run.plan.entries) {
    if (entry.route != Route::kThroughTemp && !entry.refused()) {
      if (run.keep_old) run.progress.Step(false);  // its copy is made in step 5
      continue;
    }
    switch (entry.state) {
      case State::kMovedToTemp:
        if (!run.keep_old) {
          Advance(entry, State::kOldNameRemoved);  // the move took the old name away already
        } else if (const std::error_code error =
                       run.files.Move(run.temp, entry.new_name, run.work(), entry.old_name)) {
          run.Fail(Status::kCannotRestore, entry, error);
          Advance(entry, State::kWaiting);
        } else {
          run.work_changed = run.left_temp = true;
          Advance(entry, State::kRestored);
        }
        break;
      case State::kLinkedInTemp:
      case State::kCopiedToTemp:
        if (!run.keep_old) RemoveOldName(run, entry);
        break;
      default:
        break;
    }
    run.progress.Step(false);
  }
  run.progress.JumpTo(2 * run.count());
}

// BringBack: the renamed copies of in-place entries whose old files stay, made in the copy
//    batch: each reaches the disk before it gets its name, as every copy does.
//    In a chain on Cancel only the free end's copy can take its name; the others' names still
//    hold the kept old files, so their copies wait in the temporary folder, as real copies.
struct CopyBeside {
  Entry* entry;
  std::size_t made;  // its number in the batch
  bool beside;       // it takes its name in the working folder (else in the temporary folder)
};

void MakeCopiesBesideKeptOld(Run& run, CopyBatch& batch, std::vector<CopyBeside>& copies) {
  for (Entry& entry : run.plan.entries) {
    if (entry.route == Route::kThroughTemp || entry.route == Route::kInCycle || entry.refused())
      continue;
    const bool copy = entry.state == State::kWaitsInPlace;
    // Its name is free where it was no old name, or where that old file has moved on.
    const bool beside =
        entry.target < 0 ||
        !detail::OldFileStands(run.plan.entries[static_cast<std::size_t>(entry.target)].state);
    if (copy && !EnsureTemp(run)) {
      Advance(entry, State::kNotMade);
    } else if (copy) {
      const Folder& to = beside ? run.work() : run.temp;
      copies.push_back(
          {&entry, batch.Make(run, run.work(), entry.old_name, to, entry.new_name), beside});
    }
    run.progress.Step(copy);
  }
}

// BringBack: the copies beside kept old files take their names, once the batch is on disk.
void NameCopiesBesideKeptOld(Run& run, CopyBatch& batch, const std::vector<CopyBeside>& copies) {
  for (const CopyBeside& copy : copies) {
    Entry& entry = *copy.entry;
    std::error_code error;
    const CopyResult result = batch.Name(run, copy.made, error);
    if (result != CopyResult::kMade) {
      run.Fail(
          result == CopyResult::kNotOnDisk ? Status::kCopyNotOnDisk : Status::kCopyBesideNotMade,
          entry, error);
      Advance(entry, State::kNotMade);
    } else if (copy.beside) {
      run.work_changed = true;
      Advance(entry, State::kArrivedBesideOld);
    } else {
      run.Fail(Status::kWaitsInTemp, entry);
      Advance(entry, State::kWaitingBesideOld);
    }
  }
}

// BringBack: the files that leave the temporary folder: every renamed file made there, an old file
//    that went back (its renamed copy comes from its old name), and the leftovers.
void ListReturning(Run& run) {
  for (std::size_t i = 0; i < run.count(); ++i) {
    Entry& entry = run.plan.entries[i];
    switch (entry.state) {
      case State::kRestored:
        // One whose new name is its old name is done.
        if (entry.target == static_cast<int>(i)) {
          Advance(entry, State::kArrivedBesideOld);
        } else {
          run.returning.push_back({std::string(entry.new_name), &entry, true, false, false});
        }
        break;
      case State::kLinkedInTemp:
      case State::kCopiedToTemp:
      case State::kOldNameRemoved:
        run.returning.push_back({std::string(entry.new_name), &entry});
        break;
      default:
        break;
    }
  }
  for (const std::string& name : run.plan.leftovers) run.returning.push_back({name, nullptr});
}

// Whether a file of the temporary folder comes back as a real copy (it shares its content with
// a name that stays), or by a move; false when a leftover cannot be looked at.
bool ChooseCopy(Run& run, const Returning& file, bool& copy) {
  copy = file.from_old_name;
  if (file.entry != nullptr) {
    // Only a link whose old file was kept shares its content with a name in the folder.
    copy = copy || file.entry->state == State::kLinkedInTemp;
    return true;
  }
  FileInfo info;
  if (const std::error_code error = run.files.Get(run.temp, file.name, info)) {
    run.Fail(Status::kLeftoverUnknown, error, file.name);
    return false;
  }
  if (info.kind != FileKind::kFile) {
    run.Fail(Status::kLeftoverNotFile, {}, file.name);
    return false;
  }
  copy = info.links > 1;
  return true;
}

// Whether a file of the temporary folder is a second name of an entry's old file, which stays.
bool SharesWithKeptOld(Run& run, const Returning& file) {
  if (file.entry == nullptr || file.entry->state != State::kLinkedInTemp) return false;
  FileInfo info;
  return !run.files.Get(run.temp, file.name, info) && info.links > 1;
}

// A renamed file that stays in the temporary folder while its old file is kept must not be a
// second name of that file (editing one would change the other): the link is replaced by a
// real copy. Where no copy can be made, the link goes and the old file alone holds the data.
void KeepRealCopy(Run& run, Returning& file) {
  FileLayer& files = run.files;
  Entry& entry = *file.entry;
  const bool made = !file.part.empty();
  const std::string part =
      made ? std::exchange(file.part, {}) : HiddenName(run, detail::kPartPrefix);
  std::error_code error;
  if (!made) {
    error = files.Copy(run.temp, file.name, run.temp, part);
    if (!error && (error = files.FlushFile(run.temp, part))) files.Delete(run.temp, part);
  }
  if (!error) {
    if ((error = files.Delete(run.temp, file.name))) {
      files.Delete(run.temp, part);
      run.Fail(Status::kWaitsInTemp, {}, entry.old_name, file.name);
      return;  // still a link: it waits as it is
    }
    if (!(error = files.Move(run.temp, part, run.temp, file.name))) {
      run.Fail(Status::kWaitsInTemp, {}, entry.old_name, file.name);
      return Advance(entry, State::kWaitingBesideOld);
    }
    files.Delete(run.temp, part);
  } else {
    files.Delete(run.temp, file.name);  // the link: the kept old file holds the same data
  }
  file.still_in_temp = false;
  run.Fail(Status::kCopyBesideNotMade, error, entry.old_name, file.name);
  Advance(entry, State::kNotMade);
}

// The renamed copy of a kept old file, waiting in the temporary folder under its new name: the
// copy already made for the taken name where there is one, else a new one.
std::error_code WaitingCopy(Run& run, Returning& file, const std::string& from) {
  std::error_code error;
  if (!file.part.empty()) {
    error = run.files.Move(run.temp, file.part, run.temp, file.name);
    if (!error) file.part.clear();
    return error;
  }
  CopyUnderPartName(run, run.work(), from, run.temp, file.name, error);
  return error;
}

// A returning file whose name is taken: it counts as arrived only when it is that very file or
// holds the same bytes; otherwise it waits in the temporary folder.
void MeetTakenName(Run& run, Returning& file, const Folder& from_in, const std::string& from) {
  FileLayer& files = run.files;
  FileInfo here;
  FileInfo there;
  bool same = false;
  std::error_code check = files.Get(from_in, from, here);
  if (!check) check = files.Get(run.work(), file.name, there);
  if (!check && SameFile(here, there)) {
    file.arrived = true;
  } else if (!check && there.kind == FileKind::kFile && here.size == there.size) {
    check = files.SameContent(from_in, from, run.work(), file.name, same);
    file.arrived = !check && same;
  }
  const std::string old_name = file.entry != nullptr ? std::string(file.entry->old_name) : "";
  if (file.from_old_name && !file.arrived) {
    // The renamed copy waits in the temporary folder, as a link of a kept old file would.
    if (check) {
      run.Fail(Status::kCopyBesideNotMade, check, old_name, file.name);
    } else if (const std::error_code waiting = WaitingCopy(run, file, from)) {
      run.Fail(Status::kCopyBesideNotMade, waiting, old_name, file.name);
    } else {
      run.Fail(Status::kWaitsInTemp, {}, old_name, file.name);
      Advance(*file.entry, State::kWaitingBesideOld);
      file.still_in_temp = true;
      return;
    }
    Advance(*file.entry, State::kNotMade);
  } else if (check) {
    run.Fail(Status::kCannotBringBack, check, file.name);
  } else if (!file.arrived && file.entry != nullptr && file.entry->state == State::kLinkedInTemp &&
             here.links > 1) {
    KeepRealCopy(run, file);
  } else if (!file.arrived) {
    run.Fail(Status::kWaitsInTemp, {}, old_name, file.name);
  }
}

// The state of the entry whose file came back, or did not.
void Settle(Returning& file) {
  Entry* entry = file.entry;
  if (entry == nullptr) return;
  switch (entry->state) {
    case State::kOldNameRemoved:
      Advance(*entry, file.arrived ? State::kArrived : State::kWaiting);
      break;
    case State::kLinkedInTemp:
    case State::kCopiedToTemp:
      Advance(*entry, file.arrived ? State::kArrivedBesideOld : State::kWaitingBesideOld);
      break;
    case State::kRestored:
      if (file.arrived) Advance(*entry, State::kArrivedBesideOld);
      break;
    default:
      break;
  }
}

// BringBack: whether a file of the temporary folder comes back as a copy; where it does, the
//    copy is made in the batch, to take its name once the batch is on disk.
void ChooseWayBack(Run& run, Returning& file, CopyBatch& batch) {
  file.chosen = ChooseCopy(run, file, file.copy);
  // Where the temporary folder is known to be on another device, a real copy comes back.
  if (!file.chosen || (!file.copy && run.moves_work)) return;
  file.copy = true;
  const Folder& from_in = file.from_old_name ? run.work() : run.temp;
  const std::string from = file.from_old_name ? std::string(file.entry->old_name) : file.name;
  file.made = batch.Make(run, from_in, from, run.work(), file.name);
}

// BringBack: one file back into the working folder: by a move when it is the only name of its
//    content, by a real copy otherwise, or when the temporary folder is on another device.
void BringBackOne(Run& run, Returning& file, CopyBatch& batch) {
  FileLayer& files = run.files;
  const Folder& from_in = file.from_old_name ? run.work() : run.temp;
  const std::string from = file.from_old_name ? std::string(file.entry->old_name) : file.name;
  if (!file.chosen) return run.progress.Step(false);
  bool copy = file.copy;
  std::error_code error;
  if (!copy) {
    error = files.Move(from_in, from, run.work(), file.name);
    if (!error) {
      file.arrived = run.work_changed = run.left_temp = true;
      file.still_in_temp = false;
    } else if (error == std::errc::cross_device_link) {
      copy = true;  // the temporary folder is on another device: a real copy comes back
      error.clear();
    }
  }
  if (copy) {
    // Every copy is on disk before it gets its name, and so before its temporary name goes.
    if (file.made != SIZE_MAX) {
      batch.Name(run, file.made, error, &file.part);
    } else {
      CopyUnderPartName(run, from_in, from, run.work(), file.name, error, &file.part);
    }
    if (!error) file.arrived = run.work_changed = true;
  }
  if (error == std::errc::file_exists) {
    MeetTakenName(run, file, from_in, from);
  } else if (error && file.from_old_name) {
    run.Fail(Status::kCopyBesideNotMade, error, std::string(file.entry->old_name), file.name);
    Advance(*file.entry, State::kNotMade);
  } else if (error && SharesWithKeptOld(run, file)) {
    // No copy of its own can be made: the link goes, and the kept old file alone holds the
    // data, rather than a renamed file that changes with it.
    if (files.Delete(run.temp, file.name)) {
      run.Fail(Status::kCannotBringBack, error, file.name);
    } else {
      file.still_in_temp = false;
      run.Fail(Status::kCopyBesideNotMade, error, file.entry->old_name, file.name);
      Advance(*file.entry, State::kNotMade);
    }
  } else if (error) {
    run.Fail(Status::kCannotBringBack, error, file.name);
  }
  if (!file.part.empty()) run.files.Delete(run.temp, file.part);  // a copy no longer needed
  Settle(file);
  run.progress.Step(copy);
}

// BringBack: every file of the temporary folder into the working folder, and the renamed
//    copies beside kept old files; every copy is made first and all are put on disk together
//    before any of them gets its name.
void BringBack(Run& run) {
  if (run.temp_ready()) ListReturning(run);
  if (run.count() == 0) run.Fail(Status::kNothingToRename);
  CopyBatch batch;
  std::vector<CopyBeside> beside;
  MakeCopiesBesideKeptOld(run, batch, beside);
  for (Returning& file : run.returning) ChooseWayBack(run, file, batch);
  batch.Flush(run);
  NameCopiesBesideKeptOld(run, batch, beside);
  for (Returning& file : run.returning) BringBackOne(run, file, batch);
}

// CleanUp: remove exactly the temporary copies whose content reached the working
//    folder, then the temporary folder; what did not arrive keeps it.
void CleanUp(Run& run, bool work_on_disk) {
  bool files_left = run.temp_keeps_files;  // known to stay in the temporary folder
  for (const Entry& entry : run.plan.entries)
    files_left =
        files_left || entry.state == State::kWaiting || entry.state == State::kWaitingBesideOld;
  for (const Returning& file : run.returning) {
    if (!file.still_in_temp) continue;
    if (!work_on_disk || !file.arrived) {
      files_left = true;
    } else if (const std::error_code error = run.files.Delete(run.temp, file.name)) {
      run.Fail(Status::kTempFileNotRemoved, error, file.name);
      files_left = true;
    }
  }
  if (run.made_temp_early && !run.temp_ready()) {
    // Made early, never used.
    if (!run.files.RemoveFolder(run.work(), kTempFolderName)) run.work_changed = true;
  } else if (run.temp_ready()) {
    // What stays in the temporary folder is on disk before the run's end is recorded.
    if (files_left) {
      if (const std::error_code error = run.files.FlushFolder(run.temp)) {
        run.Fail(Status::kWorkNotOnDisk, error);
        run.on_disk = false;
      }
    }
    run.temp.Close();
    if (const std::error_code error = run.files.RemoveFolder(run.work(), kTempFolderName)) {
      // Some card drivers refuse to remove a folder that holds files as if it were forbidden.
      if (error == std::errc::directory_not_empty || files_left) {
        run.Fail(Status::kTempKeptWithFiles);
      } else {
        run.Fail(Status::kTempNotRemoved, error);
      }
    } else {
      run.work_changed = true;
    }
  }
  run.progress.JumpTo(3 * run.count() + run.plan.leftovers.size());
}

// WriteCompanions: one for each entry whose new name now holds its file, none for an
//    entry that was refused or did not arrive (its companion would describe another file).
//    They are written first and then put on disk together; their names go with the working
//    folder's (PutOnDisk).
void WriteCompanions(Run& run, const RenameJob& job) {
  RenameJob companions;
  companions.work_dir = job.work_dir;
  for (const Entry& entry : run.plan.entries) {
    if (!detail::HasArrived(entry.state)) continue;
    companions.cur_names.emplace_back(entry.old_name);
    companions.new_names.emplace_back(entry.new_name);
  }
  if (companions.new_names.empty()) return;
  std::vector<TextFileToMake> made;
  Outcome written = WriteCompanionFilesUnflushed(companions, run.files, run.work(), made);
  FlushCompanionFiles(run.files, run.work(), made, written);
  run.work_changed = run.work_changed || !made.empty();
  for (const TextFileToMake& file : made)
    run.companions.push_back({file.name, detail::IdentityOf(file.made, true)});
  if (written.failed) run.outcome.failed = true;
  for (std::string& line : written.problems) run.outcome.problems.push_back(std::move(line));
  for (Problem& problem : written.details) run.outcome.details.push_back(std::move(problem));
}

// PutOnDisk: every name the run gave in the working folder reaches the disk (the data of every
//    copy and companion file is there already), then CleanUp removes the temporary copies whose
//    content arrived and the temporary folder, and that reaches the disk in turn: whatever
//    the journal's end records is on disk before it, wherever the journal lives. Sets
//    run.on_disk false, and reports, where a folder cannot be put on disk.
void PutOnDisk(Run& run) {
  // A temporary copy goes only once the name that holds its content is on disk, and the
  // temporary folder only once every file that left it is on disk under its new name (on a
  // file system without a journal the folder's removal could reach the disk first). Where
  // neither is the case, one flush after the clean-up puts everything there at once.
  const bool copies_wait =
      std::any_of(run.returning.begin(), run.returning.end(),
                  [](const Returning& file) { return file.still_in_temp && file.arrived; });
  bool work_on_disk = true;
  if ((copies_wait || run.left_temp) && run.work_changed) {
    if (const std::error_code error = run.files.FlushFolder(run.work())) {
      run.Fail(Status::kWorkNotOnDiskKeepTemp, error);
      work_on_disk = run.on_disk = false;
    } else {
      run.work_changed = false;
    }
  }
  CleanUp(run, work_on_disk);
  if (run.work_changed && work_on_disk) {
    if (const std::error_code error = run.files.FlushFolder(run.work())) {
      run.Fail(Status::kWorkNotOnDisk, error);
      run.on_disk = false;
    }
  }
}

// Whether an entry's old file still stands under its old name after the run, so that the user
// still has it to deal with: refused or unfinished, and not an entry whose old name was never
// a file of the folder (or the same file listed twice).
bool StillStands(const Entry& entry) {
  if (!detail::OldFileStands(entry.state)) return false;
  switch (entry.refusal) {
    case Status::kListedTwice:
    case Status::kOldNameNotPlain:
      return false;
    case Status::kOldFileUnreadable:
      return entry.refusal_cause != std::errc::no_such_file_or_directory;
    default:
      return true;
  }
}

// After OK the current names are exactly the entries that still stand, in job order.
void KeepWhatStands(const Run& run, RenameJob& job) {
  std::vector<std::string> standing;
  for (const Entry& entry : run.plan.entries)
    if (StillStands(entry)) standing.emplace_back(entry.old_name);
  job.cur_names = std::move(standing);
}

// A lent job's names back from the plan: every old name, and the new names too where the run
// did not start (empty where none was given: the plan then holds the old name as the new).
void GiveNamesBack(const detail::Plan& plan, RenameJob& job, bool new_names) {
  job.cur_names.reserve(plan.entries.size());
  for (const Entry& entry : plan.entries) job.cur_names.emplace_back(entry.old_name);
  if (!new_names) return;
  job.new_names.reserve(plan.entries.size());
  for (const Entry& entry : plan.entries) {
    const bool given = entry.new_name.data() != entry.old_name.data();
    job.new_names.emplace_back(given ? entry.new_name : std::string_view());
  }
}

// A short text that differs from run to run, for the run's hidden names.
std::string RunToken() {
  static std::atomic<unsigned> runs{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ticks = static_cast<unsigned long long>(
      std::chrono::duration_cast<std::chrono::microseconds>(now).count());
  char text[40];
  std::snprintf(text, sizeof text, "%llx%x", ticks, runs.fetch_add(1) & 0xfu);
  return text;
}

}  // namespace

Outcome detail::RunWithJournal(RenameJob& job, const std::function<bool()>& delete_old,
                               FileLayer& files, const RunProgressFn& report,
                               const RunOptions& options) {
  // One change per folder: the lock comes before the plan, and before the journal is read for
  // a repair that is due. A run that another command keeps out changes nothing, the job neither.
  detail::FolderLock lock;
  if (!lock.Take(job.work_dir)) {
    Outcome busy;
    detail::Record(busy, detail::FolderBusyProblem());
    return busy;
  }
  // MakePlan: plan and check (the busy pointer belongs to the window), and the plan in the journal
  //    before anything changes: on disk at once where the run changes something before its
  //    question, else together with the answer, under one flush.
  bool lent = false;
  const auto lend = [&] {
    if (options.names != JobNames::kLent) return;
    std::vector<std::string>().swap(job.cur_names);
    std::vector<std::string>().swap(job.new_names);
    lent = true;
  };
  detail::Plan plan = detail::MakePlan(job, files, false, options.listing, lend);
  detail::JournalWriter journal;
  // The journal tells the repair which hidden names are this run's, and since when its claims
  // of new names can stand.
  const std::int64_t started_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
  const std::string token = RunToken();
  journal.SetRun(token, started_ns);
  const bool held = plan.usable() && !ChangesBeforeTheQuestion(plan);
  for (detail::Entry& entry : plan.entries) entry.planned_whole = entry.looked_at;
  if (Outcome refused;
      options.journal && !detail::StartJournal(job, plan, options.kind, journal, refused, held,
                                               &files, options.undoes)) {
    if (lent) GiveNamesBack(plan, job, true);
    return refused;
  }
  const std::size_t total = 3 * plan.entries.size() + plan.leftovers.size();
  Run run(files, std::move(plan), report, total);
  run.token = token;
  run.span.from_ns = started_ns;
  run.go_on = MakeTempFolder(run);
  PrepareTemporaryNames(run);
  const bool confirmed = Ask(run, delete_old);
  const std::error_code unanswered = journal.Answer(!run.keep_old);
  if (unanswered) {
    run.Fail(Status::kJournalNotWritten, unanswered);
    if (held) {  // no plan on disk: nothing may change
      if (lent) GiveNamesBack(run.plan, job, true);
      return std::move(run.outcome);
    }
    run.keep_old = true;                      // without the answer on disk no old file may go
  }
  ApplyAnswer(run);
  BringBack(run);
  if (job.txt_flag == 1) WriteCompanions(run, job);
  // An undo's last steps, where its journal holds its answer.
  if (options.before_end && journal.open() && !unanswered)
    options.before_end(run.work(), run.outcome);
  PutOnDisk(run);
  // EndJournal: the end is recorded only over what is on disk; otherwise the run stays one that
  //    never ended, for the repair to finish from what the disk holds.
  if (run.on_disk) detail::EndJournal(run.plan.entries, run.companions, files, run.work(), journal);
  if (confirmed) {
    KeepWhatStands(run, job);
  } else if (lent) {
    GiveNamesBack(run.plan, job, false);
  }
  job.new_names.clear();  // the new names are used up
  return std::move(run.outcome);
}

Outcome detail::RunWithJournal(RenameJob& job, const std::function<bool()>& delete_old,
                               FileLayer& files, const RunProgressFn& report, JournalKind kind,
                               std::uint64_t undoes, const BeforeEnd& before_end) {
  RunOptions options;
  options.kind = kind;
  options.undoes = undoes;
  options.before_end = before_end;
  return RunWithJournal(job, delete_old, files, report, options);
}

Outcome RunRenaming(RenameJob& job, const std::function<bool()>& delete_old, FileLayer& files,
                    const RunProgressFn& report) {
  return detail::RunWithJournal(job, delete_old, files, report, detail::JournalKind::kRun);
}

Outcome RunRenaming(RenameJob& job, const std::function<bool()>& delete_old, FileLayer& files,
                    const RunProgressFn& report, FolderListing listing) {
  return RunRenaming(job, delete_old, files, report, std::move(listing), JobNames::kKept);
}

Outcome RunRenaming(RenameJob& job, const std::function<bool()>& delete_old, FileLayer& files,
                    const RunProgressFn& report, FolderListing listing, JobNames names) {
  detail::RunOptions options;
  options.listing = &listing;
  options.names = names;
  return detail::RunWithJournal(job, delete_old, files, report, options);
}

Outcome RunRenaming(RenameJob& job, const std::function<bool()>& delete_old) {
  return RunRenaming(job, delete_old, SystemFiles());
}

Outcome RunRenaming(RenameJob& job, const std::function<bool()>& delete_old,
                    const RunProgressFn& progress) {
  return RunRenaming(job, delete_old, SystemFiles(), progress);
}

}  // namespace pelmo
