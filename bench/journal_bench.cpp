// The journal's cost and the speed of undo and repair, on 10,000 files:
// - the run (OK) with its journal beside the same run without one (the goal: within 1.05x);
// - undo of the whole run beside the run itself;
// - repair of a run stopped half-way through its moves (after OK), and of one stopped half-way
//   through its temporary names (before its answer, every file swapped).
// Each measurement gets a fresh folder; the order of the runs with and without the journal
// alternates, and the medians are printed.
//
//   bench_journal [--dir FOLDER] [--rounds N] [--files N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine.h"
#include "file_layer.h"
#include "journal.h"
#include "renaming_plan.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Stop {};

// Stops the run at its n-th move, as a kill would.
class StoppingFiles final : public pelmo::ForwardingFiles {
 public:
  explicit StoppingFiles(std::size_t stop_at) : stop_at_(stop_at) {}
  std::error_code Move(const pelmo::Folder& a_in, std::string_view a, const pelmo::Folder& b_in,
                       std::string_view b) override {
    if (++moves_ == stop_at_) throw Stop{};
    return ForwardingFiles::Move(a_in, a, b_in, b);
  }
  std::error_code Link(const pelmo::Folder& a_in, std::string_view a, const pelmo::Folder& b_in,
                       std::string_view b) override {
    if (++links_ == stop_at_) throw Stop{};
    return ForwardingFiles::Link(a_in, a, b_in, b);
  }

 private:
  std::size_t stop_at_;
  std::size_t moves_ = 0;
  std::size_t links_ = 0;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A fresh folder of n small files; the job gives them new names, the second half of them in a
// shift (every new name the old name of the next), so that runs take both ways.
// With swaps, the names are given back in reverse order: every file goes by way of the
// temporary folder.
pelmo::RenameJob Fresh(const fs::path& base, int round, std::size_t n, const char* tag,
                       bool swaps = false) {
  const fs::path dir = base / (std::string(tag) + std::to_string(round));
  fs::remove_all(dir);
  fs::create_directories(dir);
  pelmo::RenameJob job;
  job.work_dir = dir;
  char name[32];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(name, sizeof name, "f%05zu.jpg", i);
    std::ofstream(dir / name) << "photo " << i;
    job.cur_names.push_back(name);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (i < n / 2) {
      std::snprintf(name, sizeof name, "x%05zu.jpg", i);
    } else {
      std::snprintf(name, sizeof name, "f%05zu.jpg", i + 1);
    }
    job.new_names.push_back(name);
  }
  if (swaps) job.new_names.assign(job.cur_names.rbegin(), job.cur_names.rend());
  // The new folder on disk first, so that no flush of the run pays for writing it.
  ::sync();
  return job;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path base = fs::temp_directory_path() / "pelmo-journal-bench";
  int rounds = 7;
  std::size_t files = 10000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--dir") == 0) base = argv[i + 1];
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--files") == 0) files = std::strtoul(argv[i + 1], nullptr, 10);
  }
  const fs::path state = base / "state";
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  std::vector<double> records, with, without, undo, run_for_undo, repair_ok, repair_before;
  const auto ok = [] { return true; };
  for (int round = 0; round < rounds; ++round) {
    for (int order = 0; order < 2; ++order) {
      const bool journal = (order == 0) == (round % 2 == 0);
      pelmo::detail::RunOptions options;
      options.journal = journal;
      pelmo::RenameJob job = Fresh(base, round, files, journal ? "with" : "without");
      const auto start = Clock::now();
      const pelmo::Outcome outcome =
          pelmo::detail::RunWithJournal(job, ok, pelmo::SystemFiles(), {}, options);
      (journal ? with : without).push_back(Ms(Clock::now() - start));
      if (outcome.failed) std::fprintf(stderr, "run failed: %s\n", outcome.problems[0].c_str());
    }
    // The journal's three records alone, on the plan of a fresh job of the same size.
    {
      pelmo::RenameJob job = Fresh(base, round, files, "records");
      const pelmo::detail::Plan plan = pelmo::detail::MakePlan(job, pelmo::SystemFiles());
      std::vector<std::uint8_t> states(plan.entries.size(), 9);
      std::vector<pelmo::detail::Identity> made(plan.entries.size());
      for (std::size_t i = 0; i < plan.entries.size(); ++i)
        made[i] = pelmo::detail::IdentityOf(plan.entries[i].old_info, true);
      const auto start = Clock::now();
      pelmo::detail::JournalWriter writer;
      pelmo::Outcome refused;
      pelmo::detail::StartJournal(job, plan, pelmo::detail::JournalKind::kRun, writer, refused);
      writer.Answer(true);
      writer.End(states, made, {});
      records.push_back(Ms(Clock::now() - start));
    }
    // Undo of the whole run, beside the run itself.
    pelmo::RenameJob job = Fresh(base, round, files, "undo");
    auto start = Clock::now();
    pelmo::RunRenaming(job, ok);
    run_for_undo.push_back(Ms(Clock::now() - start));
    start = Clock::now();
    const pelmo::Outcome undone = pelmo::UndoLastRun(job.work_dir);
    undo.push_back(Ms(Clock::now() - start));
    if (undone.failed) std::fprintf(stderr, "undo failed: %s\n", undone.problems[0].c_str());
    // Repair of a run stopped half-way through its moves (after OK), and before its answer.
    for (const bool after_ok : {true, false}) {
      job = Fresh(base, round, files, after_ok ? "repair-ok" : "repair-before", !after_ok);
      StoppingFiles stopping(files / 2);
      try {
        pelmo::RunRenaming(job, ok, stopping);
      } catch (const Stop&) {
      }
      start = Clock::now();
      const pelmo::Repair repair = pelmo::RepairInterruptedRun(job.work_dir);
      (after_ok ? repair_ok : repair_before).push_back(Ms(Clock::now() - start));
      if (repair.way == pelmo::RepairWay::kNone || repair.outcome.failed)
        std::fprintf(stderr, "repair did not run as planned\n");
    }
  }
  fs::remove_all(base);
  const double w = Median(with);
  const double wo = Median(without);
  std::printf("%zu files, median of %d rounds\n", files, rounds);
  std::printf("run OK with journal     %8.1f ms\n", w);
  std::printf("run OK without journal  %8.1f ms   ratio %.3f (goal <= 1.05)\n", wo, w / wo);
  std::printf("fastest with / without  %8.1f / %.1f ms   ratio %.3f\n",
              *std::min_element(with.begin(), with.end()),
              *std::min_element(without.begin(), without.end()),
              *std::min_element(with.begin(), with.end()) /
                  *std::min_element(without.begin(), without.end()));
  std::printf("the three records alone %8.1f ms   (%.1f%% of the run without journal)\n",
              Median(records), 100.0 * Median(records) / wo);
  std::printf("undo of the whole run   %8.1f ms   beside the run %8.1f ms (ratio %.2f)\n",
              Median(undo), Median(run_for_undo), Median(undo) / Median(run_for_undo));
  std::printf("repair, stopped after OK      %8.1f ms\n", Median(repair_ok));
  std::printf("repair, stopped before answer %8.1f ms\n", Median(repair_before));
  return 0;
}
