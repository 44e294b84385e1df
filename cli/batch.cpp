// pelmo-batch's work. The job is made the way the window makes it: the folder's file list as
// the window shows it, "Get" over the chosen files, the given order as the user would set it
// by moving entries (or the order by shooting time), "Ren", then "go". So the window and the
// command line cannot give different names for the same choices.
#include "batch.h"

#include <algorithm>
#include <filesystem>
#include <istream>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine.h"
#include "exif_module.h"
#include "exif_reader.h"
#include "file_layer.h"
#include "printed_names.h"
#include "shooting_time.h"
#include "terminal.h"
#include "text.h"

namespace pelmo::cli {

namespace {

namespace fs = std::filesystem;

constexpr char kProgram[] = "pelmo-batch: ";
constexpr char kRunFailed[] = "いくつかのファイルは作成出来ませんでした";
constexpr char kUndoFailed[] = "いくつかのファイルは元に戻せませんでした";

fs::path PathFromText(const std::string& text) {
#ifdef _WIN32
  return fs::path(std::u8string(text.begin(), text.end()));
#else
  return fs::path(text);
#endif
}

void PrintProblems(std::ostream& err, const Outcome& outcome) {
  for (const Problem& problem : outcome.details) err << PrintedLine(problem) << '\n';
}

// An entry of a plan as one line: "  old -> new", or "! old -> new: problem" for an entry the
// run would refuse (or whose companion file it could not make).
void PrintEntry(std::ostream& out, const PlannedEntry& entry) {
  const bool refused = entry.status != Status::kDone;
  const bool companion = !refused && entry.companion_status != Status::kDone;
  out << (refused || companion ? "! " : "  ") << PrintedName(entry.old_name) << " -> "
      << PrintedName(entry.new_name);
  if (refused) {
    out << ": " << PrintedLine({entry.status, entry.cause, entry.old_name, entry.new_name});
  } else if (companion) {
    out << ": " << PrintedLine(entry.CompanionProblem());
  }
}

bool Has(const Outcome& outcome, Status status) {
  return std::any_of(outcome.details.begin(), outcome.details.end(),
                     [status](const Problem& problem) { return problem.status == status; });
}

// A command that another command's lock kept out of the folder has changed nothing: it says so
// in one line and ends as a command that cannot be carried out now.
bool KeptOut(const Outcome& outcome, std::ostream& err) {
  if (!Has(outcome, Status::kFolderBusy)) return false;
  err << ProblemLine({Status::kFolderBusy, {}, {}, {}}) << '\n';
  return true;
}

// Whether a command's outcome is a failure: its failure mark, or any line it has to show.
bool Failed(const Outcome& outcome) { return outcome.failed || !outcome.problems.empty(); }

// The job of the command line, or false after saying why it cannot be made; listing (where
// given) gets the folder's listing that the list was made from, for the run that follows.
bool MakeJob(const Options& options, RenameJob& job, FolderListing* listing, std::ostream& err) {
  const fs::path folder = PathFromText(options.folder);
  std::error_code error;
  const fs::file_status state = fs::status(folder, error);
  if (!fs::exists(state)) {
    err << kProgram << "フォルダ " << PrintedName(options.folder) << " がありません\n";
    return false;
  }
  if (!fs::is_directory(state)) {
    err << kProgram << PrintedName(options.folder) << " はフォルダではありません\n";
    return false;
  }
  const std::vector<std::string> shown = listing != nullptr
                                             ? ListFolderFiles(folder, error, *listing)
                                             : ListFolderFiles(folder, error);
  if (error) {
    err << kProgram << "フォルダ " << PrintedName(options.folder)
        << " を読めません: " << detail::CauseText(error) << '\n';
    return false;
  }

  job.work_dir = folder;
  std::vector<bool> selected(shown.size(), options.names.empty());
  // The given names as the list shows them (on Windows a name given in other capitals is the
  // same file).
  std::vector<std::string> order;
  if (!options.names.empty()) {
    std::unordered_map<std::string, std::size_t> position;
    position.reserve(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) position.emplace(detail::NameKey(shown[i]), i);
    bool all_found = true;
    for (const std::string& name : options.names) {
      const auto it = position.find(detail::NameKey(name));
      if (it == position.end()) {
        err << kProgram << PrintedName(name) << " はフォルダ " << PrintedName(options.folder)
            << " のファイル一覧にありません\n";
        all_found = false;
        continue;
      }
      selected[it->second] = true;
      order.push_back(shown[it->second]);
    }
    if (!all_found) return false;
  }

  // "Get": the chosen files in the list's order; then the order given on the command line,
  // as the user sets it in the window by moving entries.
  TakeSelection(job, shown, selected);
  if (!options.names.empty()) job.cur_names = std::move(order);
  job.txt_flag = options.txt ? 1 : 0;
  job.pair_flag = options.pairs ? 1 : 0;
  return true;
}

// A shooting time as the dry run shows it behind its entry.
std::string TimeNote(const ShootingTime& time) {
  switch (time.source) {
    case TimeSource::kExif:
      return "  (撮影 " + time.text + ")";
    case TimeSource::kModified:
      return "  (更新 " + time.text + ")";
    case TimeSource::kUnknown:
      break;
  }
  return "  (日時不明)";
}

// The plan, one line per entry in job order; with times (one per entry, from --by-time) each
// line also shows the time that set its place. It fails as the run would: for an entry the run
// refuses, for a companion file it cannot make, for a leftover temporary folder. It starts from
// the listing the list was made from.
int DryRun(const RenameJob& job, bool delete_old, const std::vector<ShootingTime>& times,
           FolderListing listing, std::ostream& out) {
  const std::vector<PlannedEntry> plan =
      PlanRenaming(job, delete_old, SystemFiles(), std::move(listing));
  const bool timed = times.size() == plan.size();
  std::size_t refused = 0;
  std::size_t companions = 0;     // companion files the run could not make
  std::size_t by_source[3] = {};  // kExif, kModified, kUnknown
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const PlannedEntry& entry = plan[i];
    PrintEntry(out, entry);
    if (entry.status != Status::kDone) {
      ++refused;
    } else if (entry.companion_status != Status::kDone) {
      ++companions;
    }
    if (timed) {
      out << TimeNote(times[i]);
      ++by_source[static_cast<int>(times[i].source)];
    }
    out << '\n';
  }
  if (timed) {
    out << "撮影日時順: 撮影日時 " << by_source[0] << " 件、更新日時 " << by_source[1] << " 件";
    if (by_source[2] != 0) out << "、日時不明 " << by_source[2] << " 件";
    out << '\n';
  }
  // A temporary folder left by an earlier run: the run goes on with it, brings its files back
  // into the working folder too, and reports the failure. (One that is a file or a link has
  // already refused every entry above.)
  std::error_code error;
  const bool leftover =
      fs::is_directory(fs::symlink_status(PathInDir(job.work_dir, kTempFolderName), error));
  if (leftover) {
    out << "! 一時フォルダ「" << kTempFolderName
        << "」が前からあります: 中のファイルも作業フォルダに戻り、失敗として報告されます\n";
  }
  out << plan.size() << " 件中 " << plan.size() - refused << " 件を改名します";
  if (refused != 0) out << "、" << refused << " 件は作成出来ません";
  if (companions != 0) out << "、テキストファイル " << companions << " 件は作れません";
  out << (delete_old ? "（古いファイルは削除します）" : "（古いファイルは残します）") << '\n';
  return refused == 0 && companions == 0 && !leftover ? kExitDone : kExitFailed;
}

// --undo: the folder's last run taken back; with -n, what that would do.
int Undo(const Options& options, std::ostream& out, std::ostream& err) {
  const fs::path folder = PathFromText(options.folder);
  if (options.dry_run) {
    const std::vector<PlannedEntry> plan = PlanUndo(folder);
    if (plan.empty()) {
      err << kProgram << ProblemLine({Status::kNothingToUndo, {}, {}, {}}) << '\n';
      return kExitFailed;
    }
    std::size_t refused = 0;
    for (const PlannedEntry& entry : plan) {
      PrintEntry(out, entry);
      out << '\n';
      if (entry.status != Status::kDone) ++refused;
    }
    out << plan.size() << " 件中 " << plan.size() - refused << " 件を元に戻します\n";
    return refused == 0 ? kExitDone : kExitFailed;
  }
  const Outcome outcome = UndoLastRun(folder);
  if (KeptOut(outcome, err)) return kExitUsage;
  if (!Failed(outcome)) return kExitDone;
  err << kUndoFailed << '\n';
  PrintProblems(err, outcome);
  return kExitFailed;
}

// --recover: the folder's interrupted run repaired, and which way it went.
int Recover(const Options& options, std::ostream& out, std::ostream& err) {
  const Repair repair = RepairInterruptedRun(PathFromText(options.folder));
  if (KeptOut(repair.outcome, err)) return kExitUsage;
  switch (repair.way) {
    case RepairWay::kNone:
      // A journal that cannot be used, or a temporary folder without one, is no folder
      // without anything to repair: only its problem lines are told.
      if (!repair.outcome.failed) out << "修復の必要な名前の変更はありません\n";
      break;
    case RepairWay::kBackToOldNames:
      out << "前回の名前の変更が途中で終わっていたので、元に戻しました\n";
      break;
    case RepairWay::kOnToNewNames:
    case RepairWay::kCopiesCompleted:
      out << "前回の名前の変更が途中で終わっていたので、最後まで行いました\n";
      break;
  }
  PrintProblems(err, repair.outcome);
  return Failed(repair.outcome) ? kExitFailed : kExitDone;
}

}  // namespace

int RunBatch(const Options& options, std::istream& in, std::ostream& out, std::ostream& err) {
  if (options.undo || options.recover) {
    std::error_code error;
    if (!fs::is_directory(PathFromText(options.folder), error)) {
      err << kProgram << "フォルダ " << PrintedName(options.folder) << " がありません\n";
      return kExitFailed;
    }
    return options.undo ? Undo(options, out, err) : Recover(options, out, err);
  }
  const bool changes_files = !options.dry_run && !options.save_list;
  if (changes_files && options.answer == Answer::kAsk && !IsTerminal(0)) {
    err << kProgram
        << "標準入力が端末ではないので質問できません: --delete-old か --keep-old "
           "を指定してください\n";
    return kExitUsage;
  }

  RenameJob job;
  FolderListing listing;  // kept for the run or the dry run
  if (!MakeJob(options, job, options.save_list ? nullptr : &listing, err)) return kExitFailed;
  // The order by shooting time, before the list is saved or the numbers are given.
  std::vector<ShootingTime> times;
  if (options.by_time) {
    // Modification times in place of shooting times would give another order without a word.
    if (ExifReaderMissing()) {
      err << kProgram << "撮影日時を読むモジュール " PELMO_EXIF_MODULE_NAME
          << " を読み込めないので、撮影日時の順に並べられません\n";
      return kExitFailed;
    }
    times = SortByShootingTime(job);
  }

  if (options.save_list) {
    const Outcome outcome = SaveNameList(job, PathFromText(options.list_file));
    PrintProblems(err, outcome);
    return Failed(outcome) ? kExitFailed : kExitDone;
  }

  // "Ren".
  if (!BuildNewNames(job, options.prefix, options.start_text)) {
    err << kProgram << "フォルダ " << PrintedName(options.folder)
        << " に改名するファイルがありません\n";
    return kExitFailed;
  }

  if (options.dry_run)
    return DryRun(job, options.answer != Answer::kKeep, times, std::move(listing), out);

  // "go".
  ProgressLine progress(IsTerminal(2), err);
  const auto delete_old = [&]() {
    bool answer = options.answer == Answer::kDelete;
    if (options.answer == Answer::kAsk) {
      progress.Clear();
      answer = AskDeleteOld(in, err);
    }
    progress.Restart();  // the time spent answering is not the run's
    return answer;
  };
  const Outcome outcome = RunRenaming(
      job, delete_old, SystemFiles(),
      [&progress](const RunProgress& step) { progress.Update(step); }, std::move(listing),
      JobNames::kLent);
  progress.Clear();
  if (!Failed(outcome)) return kExitDone;
  if (KeptOut(outcome, err)) return kExitUsage;
  // The run refuses to start, before its question, while the last one waits for its repair
  // (the journal's end alone tells that a run ended, so this costs no reading of the journal).
  if (Has(outcome, Status::kRepairDue)) {
    err << kProgram << "前回の名前の変更が途中で終わっています: 先に pelmo-batch --recover "
        << PrintedName(options.folder) << " で直してください\n";
    return kExitUsage;
  }
  err << kRunFailed << '\n';
  PrintProblems(err, outcome);
  return kExitFailed;
}

}  // namespace pelmo::cli
