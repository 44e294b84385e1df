// Deleting the listed files against its floor, an unlinkat(2) of each name in the open folder, on
// the same number of fresh files each round. Also the deletion through a layer that deletes into a
// trash (here one whose removal is a plain unlink), which looks at each name once more instead of
// moving the file aside first: the figures show what each way of making sure costs.
//
//   bench_delete_files [--dir FOLDER] [--files N] [--rounds N]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine.h"
#include "file_layer.h"

namespace fs = std::filesystem;

namespace {

// The system's layer, but reporting a trash whose removal is the system's own.
class PlainTrash final : public pelmo::ForwardingFiles {
 public:
  bool DeletesToTrash() const override { return true; }
};

std::vector<std::string> MakeFiles(const fs::path& folder, std::size_t count) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "img%05zu.jpg", i);
    const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || ::write(fd, "data", 4) != 4 || ::close(fd) != 0) {
      std::perror(name);
      std::exit(1);
    }
    names.push_back(name);
  }
  ::sync();
  return names;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = fs::temp_directory_path() / "pelmo-bench-delete";
  std::size_t files = 10000;
  int rounds = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
    if (std::strcmp(argv[i], "--files") == 0) files = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  const fs::path folder = dir / "work";
  struct Way {
    const char* label;
    std::function<bool(const std::vector<std::string>&)> work;  // false on a failure
  };
  PlainTrash trash;
  const Way ways[] = {
      {"unlinkat(2) loop (floor)",
       [&](const std::vector<std::string>& names) {
         const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
         bool ok = fd >= 0;
         for (const std::string& name : names)
           if (ok && ::unlinkat(fd, name.c_str(), 0) != 0) ok = false;
         if (fd >= 0) ::close(fd);
         return ok;
       }},
      {"DeleteListedFiles",
       [&](const std::vector<std::string>& names) {
         pelmo::RenameJob job;
         job.work_dir = folder;
         job.cur_names = names;
         return !pelmo::DeleteListedFiles(job, true).failed;
       }},
      {"DeleteListedFiles, trash layer",
       [&](const std::vector<std::string>& names) {
         pelmo::RenameJob job;
         job.work_dir = folder;
         job.cur_names = names;
         return !pelmo::DeleteListedFiles(job, true, trash).failed;
       }},
  };
  std::printf("%zu files, median of %d rounds, in %s\n", files, rounds, dir.c_str());
  double floor = 0;
  for (const Way& way : ways) {
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
      const std::vector<std::string> names = MakeFiles(folder, files);
      const auto start = std::chrono::steady_clock::now();
      const bool ok = way.work(names);
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      if (!ok || !fs::is_empty(folder)) {
        std::fprintf(stderr, "%s left files behind\n", way.label);
        return 1;
      }
      times.push_back(ms);
    }
    const double median = Median(times);
    if (floor == 0) floor = median;
    std::printf("  %-32s %9.1f ms  %5.2fx\n", way.label, median, median / floor);
  }
  fs::remove_all(dir);
  return 0;
}
