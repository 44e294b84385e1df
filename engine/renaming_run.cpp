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
//   while it still names the very file that the run saw; a temporary copy is removed only when
//   its content has reached the working folder;
// - being sent elsewhere: every step works on open handles of the working folder and of the
//   temporary folder, so a folder renamed or replaced meanwhile does not redirect it;
// - losing a file where there are no hard links: the old file itself waits in the temporary
//   folder, and Cancel gives it its old name back before its renamed copy is made;
// - cost: temporary copies are hard links (or the moved old files) and go back by a move, so
//   OK copies no data on any file system; data is copied only where the old file stays beside
//   its renamed copy (Cancel, read-only), or the temporary folder is on another device.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

#include "engine.h"
#include "file_layer.h"
#include "renaming_plan.h"
#include "text.h"

namespace pelmo {

namespace {

using detail::Entry;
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

 private:
  void Send(bool copied) {
    state_.copying_data = copied;
    if (report_) report_(state_);
  }
  const RunProgressFn& report_;
  RunProgress state_;
};

// What a look at an old file found: whether it is still the file the plan saw, and whether it
// may go.
struct Look {
  std::error_code error;
  bool same = false;
  bool read_only = false;
};

// The looks at old files that OK needs before it renames them in place, for the entries that
// were not looked at yet, in the order the run asks for them. Where the layer allows it, a
// second thread takes them ahead of the moves, so that they cost no time of their own. Each
// look is kept as one byte; the rare errors beside.
class LookAhead {
 public:
  LookAhead(FileLayer& files, const Folder& work, const std::vector<Entry*>& entries)
      : files_(files), work_(work), entries_(entries), found_(entries.size(), 0) {
    if (files.LooksAhead() && entries_.size() > 1) worker_ = std::thread([this] { Work(); });
  }
  ~LookAhead() {
    stop_.store(true);
    if (worker_.joinable()) worker_.join();
  }
  LookAhead(const LookAhead&) = delete;
  LookAhead& operator=(const LookAhead&) = delete;

  // The look at the k-th entry, waiting for it where the second thread has not got there yet.
  Look At(std::size_t k) {
    if (!worker_.joinable()) {
      Take(k);
    } else {
      // The second thread wakes this one only when it says it waits: a wake-up per look would
      // cost a system call per file.
      for (std::size_t ready = ready_.load(); ready <= k; ready = ready_.load()) {
        waiting_.store(true);
        ready_.wait(ready);
      }
    }
    Look look;
    look.same = (found_[k] & kSame) != 0;
    look.read_only = (found_[k] & kReadOnly) != 0;
    if ((found_[k] & kFailed) != 0) {
      const std::lock_guard<std::mutex> lock(errors_lock_);
      for (const auto& [at, error] : errors_)
        if (at == k) look.error = error;
    }
    return look;
  }

 private:
  static constexpr std::uint8_t kSame = 1;
  static constexpr std::uint8_t kReadOnly = 2;
  static constexpr std::uint8_t kFailed = 4;

  void Work() {
    for (std::size_t k = 0; k < entries_.size() && !stop_.load(std::memory_order_relaxed); ++k) {
      Take(k);
      ready_.store(k + 1);
      if (waiting_.load() && waiting_.exchange(false)) ready_.notify_one();
    }
  }

  // Only an entry that was not looked at; the run changes an entry only after its look.
  void Take(std::size_t k) {
    const Entry& entry = *entries_[k];
    if (entry.looked_at) return;
    FileInfo info;
    if (const std::error_code error = files_.Get(work_, entry.old_name, info)) {
      const std::lock_guard<std::mutex> lock(errors_lock_);
      errors_.emplace_back(k, error);
      found_[k] = kFailed;
      return;
    }
    found_[k] = static_cast<std::uint8_t>((entry.old_info.Same(info) ? kSame : 0) |
                                          (info.read_only ? kReadOnly : 0));
  }

  FileLayer& files_;
  const Folder& work_;
  const std::vector<Entry*>& entries_;
  std::vector<std::uint8_t> found_;
  std::mutex errors_lock_;
  std::vector<std::pair<std::size_t, std::error_code>> errors_;
  std::atomic<std::size_t> ready_{0};
  std::atomic<bool> waiting_{false};
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

// One file of the temporary folder on its way back to the working folder.
struct Returning {
  std::string name;
  Entry* entry = nullptr;      // null for a file left there before the run
  bool from_old_name = false;  // copied from the entry's old file, which went back
  bool arrived = false;        // its content is in the working folder under its name
  bool still_in_temp = true;
};

// Everything one run works with.
struct Run {
  Run(FileLayer& layer, detail::Plan made, const RunProgressFn& report, std::size_t total)
      : files(layer), plan(std::move(made)), progress(report, total) {}

  FileLayer& files;
  detail::Plan plan;
  Progress progress;
  Outcome outcome;
  Folder temp;             // the temporary folder, open once made or found
  bool hard_links = true;  // until a link is refused as "no hard links here"
  bool moves_work = true;  // until a move is refused as crossing devices
  bool names_on_disk = true;
  bool keep_old = true;  // Cancel, or the new names may not be on disk
  bool work_changed = false;
  std::vector<Returning> returning;

  std::size_t count() const { return plan.entries.size(); }
  const Folder& work() const { return plan.work; }
  bool temp_ready() const { return temp.is_open(); }
  void Fail(Status status, std::error_code cause = {}, std::string name = {},
            std::string other = {}) {
    detail::Record(outcome, {status, cause, std::move(name), std::move(other)});
  }
  void Fail(Status status, std::error_code cause, std::string_view name) {
    Fail(status, cause, std::string(name));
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

// 2. The temporary folder: made, or taken over from an earlier run; opened either way.
void MakeTempFolder(Run& run) {
  const detail::Plan& plan = run.plan;
  if (!plan.usable()) {
    detail::Record(run.outcome, detail::UnusablePlanProblem(plan));
    return;
  }
  if (plan.temp_state == detail::TempState::kAbsent) {
    if (const std::error_code error = run.files.MakeFolder(run.work(), kTempFolderName))
      return run.Fail(Status::kTempNotMade, error);
  } else {
    run.Fail(Status::kTempExisted);
    if (plan.list_error) run.Fail(Status::kTempUnlistable, plan.list_error);
  }
  if (const std::error_code error = run.files.OpenFolderIn(run.work(), kTempFolderName, run.temp)) {
    run.Fail(Status::kTempNotMade, error);
    if (plan.temp_state == detail::TempState::kAbsent)
      run.files.RemoveFolder(run.work(), kTempFolderName);  // our own, still empty
  }
}

// 3. One entry under its new name in the temporary folder: a hard link where the file system
//    has them; where it has none, the old file itself moves there; a real copy, flushed to
//    disk, only for an old file that must stay (read-only) or a temporary folder elsewhere.
//    Returns whether file data was copied.
bool PutIntoTemp(Run& run, Entry& entry) {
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
  if (no_link) error = files.Copy(run.work(), entry.old_name, run.temp, entry.new_name);
  if (error) {
    run.Fail(Status::kNotMade, entry, error);
    Advance(entry, State::kNotMade);
    return false;
  }
  if (const std::error_code flush = files.FlushFile(run.temp, entry.new_name)) {
    files.Delete(run.temp, entry.new_name);  // our own copy, not known to be on disk
    run.Fail(Status::kCopyNotOnDisk, entry, flush);
    Advance(entry, State::kNotMade);
  } else {
    Advance(entry, State::kCopiedToTemp);
  }
  return true;
}

// 3. Every entry that goes through the temporary folder gets its temporary name there, and
//    those names reach the disk (with the working folder, where old files moved away) before
//    any old name goes. An entry renamed in place waits for the answer as it is.
void PrepareTemporaryNames(Run& run) {
  bool any_made = false;
  bool any_moved = false;
  for (Entry& entry : run.plan.entries) {
    if (!run.temp_ready()) break;
    bool copied = false;
    if (entry.refused()) {
      detail::Record(run.outcome, entry.RefusalProblem());
    } else if (entry.route != Route::kThroughTemp) {
      Advance(entry, State::kWaitsInPlace);
    } else {
      copied = PutIntoTemp(run, entry);
      any_made = any_made || entry.state != State::kNotMade;
      any_moved = any_moved || entry.state == State::kMovedToTemp;
    }
    run.progress.Step(copied);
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

// 4. The one question; Cancel, or new names that may not be on disk, keep the old files.
bool Ask(Run& run, const std::function<bool()>& delete_old) {
  const bool confirmed = delete_old ? delete_old() : false;
  run.keep_old = !confirmed || !run.names_on_disk;
  return confirmed;
}

// 4. An entry renamed in place on OK: one move that never replaces, of the very file the plan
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

// 4. On OK the old name of an entry whose temporary copy is made goes, but only while it still
//    names the file the run saw and may delete.
void RemoveOldName(Run& run, Entry& entry) {
  FileInfo now;
  if (const std::error_code error = run.files.Get(run.work(), entry.old_name, now)) {
    run.Fail(Status::kCannotDelete, error, entry.old_name);
  } else if (!entry.old_info.Same(now)) {
    run.Fail(Status::kChangedMeanwhile, {}, entry.old_name);
  } else if (now.read_only) {
    run.Fail(Status::kReadOnlyKept, {}, entry.old_name);
  } else if (const std::error_code error = run.files.Delete(run.work(), entry.old_name)) {
    run.Fail(Status::kCannotDelete, error, entry.old_name);
  } else {
    Advance(entry, State::kOldNameRemoved);
  }
}

// 4. On OK the entries renamed in place, in the order of the folder's listing where there is
//    one (the order in which the file system keeps the names, and the quickest to change).
void RenameAllInPlace(Run& run) {
  std::vector<Entry*> in_place;
  in_place.reserve(run.count());
  for (Entry& entry : run.plan.entries)
    if (entry.state == State::kWaitsInPlace && entry.route == Route::kInPlace)
      in_place.push_back(&entry);
  std::stable_sort(in_place.begin(), in_place.end(),
                   [](const Entry* a, const Entry* b) { return a->listed_at < b->listed_at; });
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

// 4. On OK the chains, each from its free end: every move frees the name the next one takes.
//    A move that fails leaves its name taken, and the moves behind it then fail without
//    replacing anything.
void RenameChains(Run& run) {
  for (const std::size_t i : run.plan.in_order) {
    Entry& entry = run.plan.entries[i];
    if (entry.state == State::kWaitsInPlace) RenameInPlace(run, entry, nullptr);
    run.progress.Step(false);
  }
}

// 4. On OK one member of a cycle leaves its old name for the temporary folder, under its new
//    name there: by a move that never replaces, or where the temporary folder is on another
//    device, as a copy on disk before the old name goes. Returns whether it moved there.
bool ParkInTemp(Run& run, Entry& entry) {
  if (run.moves_work) {
    const std::error_code error =
        run.files.Move(run.work(), entry.old_name, run.temp, entry.new_name);
    if (!error) {
      run.work_changed = true;
      Advance(entry, State::kMovedToTemp);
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

// 4. The parked member of a cycle takes its new name, which the last move of the cycle freed;
//    where that name is still taken it waits in the temporary folder. A copy from another
//    device comes back in step 5 instead.
void UnparkFromTemp(Run& run, Entry& entry) {
  const std::error_code error =
      run.files.Move(run.temp, entry.new_name, run.work(), entry.new_name);
  if (!error) {
    run.work_changed = true;
    Advance(entry, State::kArrived);
  } else if (error == std::errc::file_exists) {
    run.Fail(Status::kWaitsInTemp, entry);
    Advance(entry, State::kWaiting);
  } else {
    run.Fail(Status::kCannotBringBack, error, entry.new_name);
    Advance(entry, State::kWaiting);
  }
}

// 4. On OK each cycle (a swap, a rotation) with one temporary name: its first member waits in the
//    temporary folder, which frees its old name for the others, who move in place as a chain;
//    then the first member takes its new name. A move that fails leaves its name taken, and the
//    moves behind it then fail without replacing anything.
void RenameCycles(Run& run) {
  for (const auto& [begin, end] : run.plan.cycles) {
    Entry& parked = run.plan.entries[run.plan.in_cycles[begin]];
    bool moved = false;
    if (parked.state == State::kWaitsInPlace && run.temp_ready()) moved = ParkInTemp(run, parked);
    run.progress.Step(false);
    for (std::size_t k = begin + 1; k < end; ++k) {
      Entry& entry = run.plan.entries[run.plan.in_cycles[k]];
      if (entry.state == State::kWaitsInPlace) RenameInPlace(run, entry, nullptr);
      run.progress.Step(false);
    }
    if (moved) UnparkFromTemp(run, parked);
  }
}

// 4. On Cancel the renamed copies of a cycle's members: each name still holds a kept old file,
//    so each copy is made in the temporary folder (a hard link where the file system has them)
//    and comes back in step 5 only where its name holds the same bytes; otherwise it waits.
void KeepCycleCopies(Run& run) {
  if (!run.temp_ready()) return;
  for (const std::size_t i : run.plan.in_cycles) {
    Entry& entry = run.plan.entries[i];
    if (entry.state != State::kWaitsInPlace) continue;
    std::error_code error;
    if (run.hard_links) {
      error = run.files.Link(run.work(), entry.old_name, run.temp, entry.new_name);
      if (!error) {
        Advance(entry, State::kLinkedInTemp);
        continue;
      }
      if (MeansNoHardLinks(error) && error != std::errc::too_many_links) run.hard_links = false;
    }
    if (!error || MeansNoHardLinks(error))
      error = run.files.Copy(run.work(), entry.old_name, run.temp, entry.new_name);
    if (error) {
      run.Fail(Status::kCopyBesideNotMade, entry, error);
      Advance(entry, State::kNotMade);
    } else {
      Advance(entry, State::kCopiedToTemp);
    }
  }
}

// 4. What the answer means for each entry.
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
          run.work_changed = true;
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

// 5. The renamed copies of in-place entries whose old files stay: the old file still holds
//    the content, so a copy need not reach the disk before anything else happens.
//    In a chain on Cancel only the free end's copy can take its name; the others' names still
//    hold the kept old files, so their copies wait in the temporary folder, as real copies.
void CopyBesideKeptOld(Run& run) {
  for (Entry& entry : run.plan.entries) {
    if (entry.route == Route::kThroughTemp || entry.route == Route::kInCycle || entry.refused())
      continue;
    const bool copy = entry.state == State::kWaitsInPlace;
    // Its name is free where it was no old name, or where that old file has moved on.
    const bool beside =
        entry.target < 0 ||
        !detail::OldFileStands(run.plan.entries[static_cast<std::size_t>(entry.target)].state);
    if (copy && !beside && !run.temp_ready()) {
      Advance(entry, State::kNotMade);
    } else if (copy) {
      const Folder& to = beside ? run.work() : run.temp;
      if (const std::error_code error =
              run.files.Copy(run.work(), entry.old_name, to, entry.new_name)) {
        run.Fail(Status::kCopyBesideNotMade, entry, error);
        Advance(entry, State::kNotMade);
      } else if (beside) {
        run.work_changed = true;
        Advance(entry, State::kArrivedBesideOld);
      } else {
        run.Fail(Status::kWaitsInTemp, entry);
        Advance(entry, State::kWaitingBesideOld);
      }
    }
    run.progress.Step(copy);
  }
}

// 5. The files that leave the temporary folder: every renamed file made there, an old file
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
    } else if (const std::error_code waiting = files.Copy(run.work(), from, run.temp, file.name)) {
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

// 5. One file back into the working folder: by a move when it is the only name of its content,
//    by a real copy otherwise, or when the temporary folder is on another device.
void BringBackOne(Run& run, Returning& file) {
  FileLayer& files = run.files;
  const Folder& from_in = file.from_old_name ? run.work() : run.temp;
  const std::string from = file.from_old_name ? std::string(file.entry->old_name) : file.name;
  bool copy = false;
  if (!ChooseCopy(run, file, copy)) return run.progress.Step(false);
  std::error_code error;
  if (!copy) {
    error = files.Move(from_in, from, run.work(), file.name);
    if (!error) {
      file.arrived = run.work_changed = true;
      file.still_in_temp = false;
    } else if (error == std::errc::cross_device_link) {
      copy = true;  // the temporary folder is on another device: a real copy comes back
      error.clear();
    }
  }
  if (copy) {
    error = files.Copy(from_in, from, run.work(), file.name);
    // Where the old file stays under its old name it holds the content, so the copy need not
    // be on disk before the temporary name goes; any other copy is flushed first.
    const bool old_kept = file.entry != nullptr && detail::OldFileStands(file.entry->state);
    if (!error && !old_kept) {
      if (const std::error_code flush = files.FlushFile(run.work(), file.name)) {
        files.Delete(run.work(), file.name);  // our own copy, not known to be on disk
        error = flush;
      }
    }
    if (!error) file.arrived = run.work_changed = true;
  }
  if (error == std::errc::file_exists) {
    MeetTakenName(run, file, from_in, from);
  } else if (error && file.from_old_name) {
    run.Fail(Status::kCopyBesideNotMade, error, std::string(file.entry->old_name), file.name);
    Advance(*file.entry, State::kNotMade);
  } else if (error) {
    run.Fail(Status::kCannotBringBack, error, file.name);
  }
  Settle(file);
  run.progress.Step(copy);
}

// 5. Bring back: every file of the temporary folder into the working folder, and the renamed
//    files on disk before their temporary names go.
bool BringBack(Run& run) {
  if (run.temp_ready()) ListReturning(run);
  if (run.count() == 0) run.Fail(Status::kNothingToRename);
  CopyBesideKeptOld(run);
  for (Returning& file : run.returning) BringBackOne(run, file);
  if (!run.work_changed) return true;
  if (const std::error_code error = run.files.FlushFolder(run.work())) {
    run.Fail(Status::kWorkNotOnDiskKeepTemp, error);
    return false;
  }
  return true;
}

// 6. and 7. Clean up: remove exactly the temporary copies whose content reached the working
//    folder, then the temporary folder; what did not arrive keeps it.
void CleanUp(Run& run, bool work_on_disk) {
  bool files_left = false;  // known to stay in the temporary folder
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
  if (run.temp_ready()) {
    run.temp.Close();
    if (const std::error_code error = run.files.RemoveFolder(run.work(), kTempFolderName)) {
      // Some card drivers refuse to remove a folder that holds files as if it were forbidden.
      if (error == std::errc::directory_not_empty || files_left) {
        run.Fail(Status::kTempKeptWithFiles);
      } else {
        run.Fail(Status::kTempNotRemoved, error);
      }
    }
  }
  run.progress.JumpTo(3 * run.count() + run.plan.leftovers.size());
}

// 8. The companion files: one for each entry whose new name now holds its file, none for an
//    entry that was refused or did not arrive (its companion would describe another file).
void WriteCompanions(Run& run, const RenameJob& job) {
  RenameJob companions;
  companions.work_dir = job.work_dir;
  for (const Entry& entry : run.plan.entries) {
    if (!detail::HasArrived(entry.state)) continue;
    companions.cur_names.emplace_back(entry.old_name);
    companions.new_names.emplace_back(entry.new_name);
  }
  if (companions.new_names.empty()) return;
  Outcome written = WriteCompanionFiles(companions, run.files);
  if (written.failed) run.outcome.failed = true;
  for (std::string& line : written.problems) run.outcome.problems.push_back(std::move(line));
  for (Problem& problem : written.details) run.outcome.details.push_back(std::move(problem));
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

}  // namespace

Outcome RunRenaming(RenameJob& job, const std::function<bool()>& delete_old, FileLayer& files,
                    const RunProgressFn& report) {
  // 1. Plan and check (the busy pointer belongs to the window).
  detail::Plan plan = detail::MakePlan(job, files);
  const std::size_t total = 3 * plan.entries.size() + plan.leftovers.size();
  Run run(files, std::move(plan), report, total);
  MakeTempFolder(run);                          // 2.
  PrepareTemporaryNames(run);                   // 3.
  const bool confirmed = Ask(run, delete_old);  // 4.
  ApplyAnswer(run);
  const bool work_on_disk = BringBack(run);          // 5.
  CleanUp(run, work_on_disk);                        // 6. and 7.
  if (job.txt_flag == 1) WriteCompanions(run, job);  // 8.
  if (confirmed) KeepWhatStands(run, job);
  job.new_names.clear();  // 12. The new names are used up.
  return std::move(run.outcome);
}

Outcome RunRenaming(RenameJob& job, const std::function<bool()>& delete_old) {
  return RunRenaming(job, delete_old, SystemFiles());
}

Outcome RunRenaming(RenameJob& job, const std::function<bool()>& delete_old,
                    const RunProgressFn& progress) {
  return RunRenaming(job, delete_old, SystemFiles(), progress);
}

}  // namespace pelmo
