// What the lock of a working folder costs: taking and dropping it (exclusive, as a run, an
// undo or a repair takes it; shared, as a look at the journal takes it) beside a whole run of
// 1,000 files, the command it is taken for. Each run gets a fresh folder; medians are printed.
//
//   bench_folder_lock [--dir FOLDER] [--rounds N] [--files N]
//
// The system calls are the lock's own: openat of the folder and flock to take it, close to
// drop it (strace -f -e trace=flock pelmo-batch ... shows the one flock of a run).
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
#include "folder_lock.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// A fresh folder of n small files and the job that renames them all.
pelmo::RenameJob Fresh(const fs::path& base, int round, std::size_t n) {
  const fs::path dir = base / ("run" + std::to_string(round));
  fs::remove_all(dir);
  fs::create_directories(dir);
  pelmo::RenameJob job;
  job.work_dir = dir;
  char name[32];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(name, sizeof name, "dsc%05zu.jpg", i);
    std::ofstream(dir / name) << "photo " << i;
    job.cur_names.push_back(name);
    std::snprintf(name, sizeof name, "img%03zu.jpg", i);
    job.new_names.push_back(name);
  }
  ::sync();  // the new folder on disk first, so that no flush of the run pays for writing it
  return job;
}

// The mean time of one take and drop of the lock, over a batch of them.
double TakeAndDrop(const fs::path& dir, bool shared, int times) {
  const auto start = Clock::now();
  for (int i = 0; i < times; ++i) {
    pelmo::detail::FolderLock lock;
    if (!lock.Take(dir, shared)) std::fprintf(stderr, "the folder is busy\n");
  }
  return Us(Clock::now() - start) / times;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path base = fs::temp_directory_path() / "pelmo-lock-bench";
  int rounds = 15;
  std::size_t files = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--dir") == 0) base = argv[i + 1];
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--files") == 0) files = std::strtoul(argv[i + 1], nullptr, 10);
  }
  ::setenv("XDG_STATE_HOME", (base / "state").c_str(), 1);
  std::vector<double> runs, exclusive, shared;
  for (int round = 0; round < rounds; ++round) {
    pelmo::RenameJob job = Fresh(base, round, files);
    const fs::path dir = job.work_dir;
    exclusive.push_back(TakeAndDrop(dir, false, 2000));
    shared.push_back(TakeAndDrop(dir, true, 2000));
    const auto start = Clock::now();
    const pelmo::Outcome outcome = pelmo::RunRenaming(job, [] { return true; });
    runs.push_back(Us(Clock::now() - start));
    if (outcome.failed) std::fprintf(stderr, "run failed: %s\n", outcome.problems[0].c_str());
  }
  fs::remove_all(base);
  const double run = Median(runs);
  std::printf("%zu files, median of %d rounds\n", files, rounds);
  std::printf("run (OK), its lock included   %9.1f us\n", run);
  std::printf("lock taken and dropped        %9.2f us   (%.3f%% of the run)\n", Median(exclusive),
              100.0 * Median(exclusive) / run);
  std::printf("shared look taken and dropped %9.2f us\n", Median(shared));
  return 0;
}
