// The renaming run against its floors, on the same files: a plain rename(2) of each file in
// place, and one plain copy of each file. Each measurement gets a fresh folder of fresh data.
// Also times the run with its flushes turned off, to show what putting the new names on disk
// before the old ones go costs, and the run on a layer that refuses hard links as a FAT or
// exFAT card does (on the same disk, so the figures show the run's steps, not the card). Each
// data set comes twice: new names that are free (renamed in place), and a rotation, in which
// every file goes through the temporary folder and has its old name removed.
//
//   bench_renaming_run [--dir FOLDER] [--rounds N] [--small-only | --big-only]
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine.h"
#include "file_layer.h"

namespace fs = std::filesystem;
using pelmo::FileInfo;
using pelmo::FileLayer;

namespace {

// The system's layer, counting the bytes of data copied, optionally without flushes or, as
// on a FAT or exFAT card, without hard links.
class BenchFiles final : public pelmo::ForwardingFiles {
 public:
  using Folder = pelmo::Folder;
  using Name = std::string_view;
  BenchFiles(bool flush, bool links) : flush_(flush), links_(links) {}
  std::uint64_t copied_bytes = 0;
  std::uint64_t flushes = 0;

  std::error_code Link(const Folder& a_in, Name a, const Folder& b_in, Name b) override {
    if (!links_) return std::make_error_code(std::errc::operation_not_permitted);
    return ForwardingFiles::Link(a_in, a, b_in, b);
  }
  std::error_code Copy(const Folder& a_in, Name a, const Folder& b_in, Name b) override {
    const std::error_code error = ForwardingFiles::Copy(a_in, a, b_in, b);
    FileInfo info;
    if (!error && !Get(b_in, b, info)) copied_bytes += info.size;
    return error;
  }
  std::error_code FlushFile(const Folder& in, Name name) override {
    ++flushes;
    return flush_ ? ForwardingFiles::FlushFile(in, name) : std::error_code{};
  }
  std::error_code FlushFolder(const Folder& folder) override {
    ++flushes;
    return flush_ ? ForwardingFiles::FlushFolder(folder) : std::error_code{};
  }

 private:
  bool flush_;
  bool links_;
};

struct DataSet {
  const char* label;
  std::size_t files;
  std::size_t bytes;
  bool rotation = false;  // each file takes the next one's name
};

// Whether the new names are the old ones (a rotation): the floors then go by way of a second
// name of their own.
bool g_rotation = false;

struct Method {
  const char* label;
  // Works on the folder's files; returns the bytes of data it copied.
  std::function<std::uint64_t(const fs::path&, const std::vector<std::string>&,
                              const std::vector<std::string>&)>
      work;
};

std::string NameOf(const char* pattern, std::size_t i) {
  char name[64];
  std::snprintf(name, sizeof name, pattern, i);
  return name;
}

void MakeData(const fs::path& dir, const DataSet& set, std::uint64_t seed) {
  fs::create_directories(dir);
  std::mt19937_64 random(seed);
  std::vector<std::uint64_t> block((set.bytes + 7) / 8);
  for (std::size_t i = 0; i < set.files; ++i) {
    for (auto& word : block) word = random();
    const std::string path = (dir / NameOf("IMG_%05zu.JPG", i)).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || ::write(fd, block.data(), set.bytes) != static_cast<ssize_t>(set.bytes)) {
      std::perror(path.c_str());
      std::exit(1);
    }
    ::close(fd);
  }
}

std::uint64_t RunOurs(const fs::path& dir, const std::vector<std::string>& old_names,
                      const std::vector<std::string>& new_names, bool answer, bool flush,
                      bool links = true) {
  pelmo::RenameJob job;
  job.work_dir = dir;
  job.cur_names = old_names;
  job.new_names = new_names;
  BenchFiles files(flush, links);
  const pelmo::Outcome outcome = pelmo::RunRenaming(
      job, [answer] { return answer; }, files);
  // Cancel on a rotation keeps every old file, so the renamed copies wait, as they must.
  if (outcome.failed && !(g_rotation && !answer)) {
    std::fprintf(stderr, "the run failed: %s\n",
                 outcome.problems.empty() ? "?" : outcome.problems.front().c_str());
    std::exit(1);
  }
  return files.copied_bytes;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path base = fs::temp_directory_path();
  int rounds = 3;
  bool small = true;
  bool big = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) {
      base = argv[++i];
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--small-only") {
      big = false;
    } else if (arg == "--big-only") {
      small = false;
    } else {
      std::fprintf(stderr, "usage: %s [--dir FOLDER] [--rounds N] [--small-only | --big-only]\n",
                   argv[0]);
      return 2;
    }
  }
  const fs::path root = base / ("pelmo-bench-" + std::to_string(::getpid()));

  const Method methods[] = {
      {"rename(2) in place (floor)",
       [](const fs::path& dir, const auto& olds, const auto& news) -> std::uint64_t {
         if (g_rotation) {
           for (std::size_t i = 0; i < olds.size(); ++i)
             if (std::rename((dir / olds[i]).c_str(), (dir / ("t" + news[i])).c_str()) != 0)
               std::exit(1);
           for (std::size_t i = 0; i < olds.size(); ++i)
             if (std::rename((dir / ("t" + news[i])).c_str(), (dir / news[i]).c_str()) != 0)
               std::exit(1);
           return 0;
         }
         for (std::size_t i = 0; i < olds.size(); ++i)
           if (std::rename((dir / olds[i]).c_str(), (dir / news[i]).c_str()) != 0) std::exit(1);
         return 0;
       }},
      {"one plain copy each (floor)",
       [](const fs::path& dir, const auto& olds, const auto& news) -> std::uint64_t {
         std::uint64_t bytes = 0;
         for (std::size_t i = 0; i < olds.size(); ++i) {
           const fs::path to = dir / (g_rotation ? "c" + news[i] : news[i]);
           fs::copy_file(dir / olds[i], to);
           bytes += fs::file_size(to);
         }
         return bytes;
       }},
      {"run, OK", [](const fs::path& dir, const auto& olds,
                     const auto& news) { return RunOurs(dir, olds, news, true, true); }},
      {"run, OK, no flushes",
       [](const fs::path& dir, const auto& olds, const auto& news) {
         return RunOurs(dir, olds, news, true, false);
       }},
      {"run, Cancel", [](const fs::path& dir, const auto& olds,
                         const auto& news) { return RunOurs(dir, olds, news, false, true); }},
      {"run, Cancel, no flushes",
       [](const fs::path& dir, const auto& olds, const auto& news) {
         return RunOurs(dir, olds, news, false, false);
       }},
      {"run, OK, no hard links",
       [](const fs::path& dir, const auto& olds, const auto& news) {
         return RunOurs(dir, olds, news, true, true, false);
       }},
      {"run, Cancel, no hard links",
       [](const fs::path& dir, const auto& olds, const auto& news) {
         return RunOurs(dir, olds, news, false, true, false);
       }},
  };
  constexpr std::size_t kMethods = sizeof methods / sizeof methods[0];

  std::vector<DataSet> sets;
  if (small) sets.push_back({"10,000 files of 1 KiB", 10000, 1024});
  if (small) sets.push_back({"10,000 files of 1 KiB, a rotation", 10000, 1024, true});
  if (big) sets.push_back({"200 files of 10 MiB", 200, 10 * 1024 * 1024});
  if (big) sets.push_back({"200 files of 10 MiB, a rotation", 200, 10 * 1024 * 1024, true});

  for (const DataSet& set : sets) {
    std::vector<std::string> old_names;
    std::vector<std::string> new_names;
    for (std::size_t i = 0; i < set.files; ++i) {
      old_names.push_back(NameOf("IMG_%05zu.JPG", i));
      new_names.push_back(NameOf("trip%05zu.jpg", i));
    }
    // Each file takes the next one's name, the last the first one's: every file goes through
    // the temporary folder and has its old name removed there.
    if (set.rotation)
      for (std::size_t i = 0; i < set.files; ++i) new_names[i] = old_names[(i + 1) % set.files];
    g_rotation = set.rotation;
    std::vector<std::vector<double>> seconds(kMethods);
    std::vector<std::uint64_t> copied(kMethods);
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t m = 0; m < kMethods; ++m) {
        const fs::path dir = root / std::to_string(m);
        MakeData(dir, set, static_cast<std::uint64_t>(round) * 100 + m);
        ::sync();  // the new data's write-back must not fall into the measurement
        const auto start = std::chrono::steady_clock::now();
        copied[m] = methods[m].work(dir, old_names, new_names);
        const auto end = std::chrono::steady_clock::now();
        seconds[m].push_back(std::chrono::duration<double>(end - start).count());
        fs::remove_all(dir);
        ::sync();
      }
    }
    const double rename_floor = Median(seconds[0]);
    const double copy_floor = Median(seconds[1]);
    std::printf("\n%s, %d rounds (median ms / best ms)\n", set.label, rounds);
    std::printf("  %-30s %10s %10s %10s %10s  %s\n", "", "median", "best", "x rename", "x copy",
                "data copied");
    for (std::size_t m = 0; m < kMethods; ++m) {
      const double median = Median(seconds[m]);
      const double best = *std::min_element(seconds[m].begin(), seconds[m].end());
      std::printf("  %-30s %10.1f %10.1f %9.2fx %9.2fx  %llu bytes\n", methods[m].label,
                  median * 1e3, best * 1e3, median / rename_floor, median / copy_floor,
                  static_cast<unsigned long long>(copied[m]));
    }
  }
  std::error_code error;
  fs::remove_all(root, error);
  return 0;
}
