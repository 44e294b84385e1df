// Start-up: from process start to the first painted main window, for Pelmo's main window and
// for the floor it is compared with, a minimal Qt window program, started alternately in the
// same run (with a second floor that shows a Japanese label: the cost of a Japanese font). Each
// start is timed from just before the process is created to the moment it says that its window has
// been painted.
//
//   bench_startup [--rounds N] [--compare PROGRAM]
// --compare also times another build of bench_startup_pelmo (an older one, say) in the same
// rounds.
// The window system is Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise (for
// example QT_QPA_PLATFORM=xcb under xvfb-run).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Milliseconds from spawning program to its line on standard output; negative on failure.
// A quiet start sends the program's warnings to /dev/null.
double TimeStart(const std::string& program, bool quiet) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
  if (quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char* const args[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t child = 0;
  const auto start = std::chrono::steady_clock::now();
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  if (spawned != 0) {
    ::close(pipe_ends[0]);
    return -1;
  }
  char line[16] = {};
  const ssize_t got = ::read(pipe_ends[0], line, sizeof line - 1);
  const auto shown = std::chrono::steady_clock::now();
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (got <= 0 || std::strncmp(line, "shown", 5) != 0) return -1;
  return std::chrono::duration<double, std::milli>(shown - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  std::string compare;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--compare") == 0 && i + 1 < argc) {
      compare = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--compare PROGRAM]\n", argv[0]);
      return 2;
    }
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::error_code error;
  fs::path folder = fs::read_symlink("/proc/self/exe", error).parent_path();
  if (error) folder = fs::path(argv[0]).parent_path();

  struct Program {
    const char* label;
    std::string path;
    std::vector<double> ms;
  };
  std::vector<Program> programs = {
      {"minimal Qt window (floor)", (folder / "bench_startup_floor").string(), {}},
      {"same, Japanese label", (folder / "bench_startup_floor_ja").string(), {}},
      {"Pelmo's main window", (folder / "bench_startup_pelmo").string(), {}},
  };
  if (!compare.empty()) programs.push_back({"compared build", compare, {}});
  // One start of each first, unmeasured, so that both find their libraries in the page cache.
  for (Program& program : programs) {
    if (TimeStart(program.path, false) < 0) {
      std::fprintf(stderr, "%s did not show its window\n", program.path.c_str());
      return 1;
    }
  }
  for (int round = 0; round < rounds; ++round) {
    for (Program& program : programs) {
      const double ms = TimeStart(program.path, true);
      if (ms < 0) {
        std::fprintf(stderr, "%s did not show its window\n", program.path.c_str());
        return 1;
      }
      program.ms.push_back(ms);
    }
  }
  std::printf("start-up to the first painted window, platform %s, %d rounds\n",
              std::getenv("QT_QPA_PLATFORM"), rounds);
  std::printf("  %-28s %10s %10s %10s\n", "", "median ms", "best ms", "x floor");
  const double floor = Median(programs[0].ms);
  for (const Program& program : programs) {
    std::printf("  %-28s %10.1f %10.1f %9.2fx\n", program.label, Median(program.ms),
                *std::min_element(program.ms.begin(), program.ms.end()),
                Median(program.ms) / floor);
  }
  return 0;
}
