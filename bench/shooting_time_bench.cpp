// Ordering a card of 2,000 camera JPEGs by shooting time ("撮影日時順に並べる", pelmo-batch
// --by-time), beside the floors it is compared with: a plain listing of the same folder, and the
// listing with one look at each file's modification time. The files are made here: a camera's
// EXIF block (date, sub-seconds, offset, a maker note), a colour profile, and picture data to
// a camera file's size (sparse, so that the card needs no room for it). Warm: the folder is read
// once before the timing, as after "Get".
//
//   bench_shooting_time [--dir FOLDER] [benchmark options]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine.h"
#include "exif_files.h"
#include "shooting_time.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPhotos = 2000;
constexpr std::uintmax_t kPhotoBytes = 6 * 1024 * 1024;
fs::path folder;

bool MakeCard(const fs::path& parent) {
  folder = parent / ("pelmo-bench-card-" + std::to_string(std::random_device{}()));
  std::error_code error;
  if (!fs::create_directories(folder, error)) return false;
  // The shots of one afternoon, seconds apart, with bursts, written to the card out of order so
  // that the order by time differs from the order by name.
  std::mt19937 random(7);
  std::vector<int> seconds(kPhotos);
  for (int i = 0; i < kPhotos; ++i) seconds[i] = i / 3;  // three shots a second
  std::shuffle(seconds.begin(), seconds.end(), random);
  for (int i = 0; i < kPhotos; ++i) {
    pelmo::testing::ExifFields fields;
    const int s = seconds[i];
    char date[32];
    std::snprintf(date, sizeof date, "2023:08:14 %02d:%02d:%02d", 13 + s / 3600, s / 60 % 60,
                  s % 60);
    fields.date_time_original = date;
    fields.sub_sec = std::to_string(random() % 100);
    fields.offset = "+09:00";
    fields.maker_note_bytes = 30000;
    char name[16];
    std::snprintf(name, sizeof name, "DSC%05d.JPG", i);
    const fs::path file = folder / name;
    std::ofstream(file, std::ios::binary) << pelmo::testing::JpegWithExif(fields, 3000);
    fs::resize_file(file, kPhotoBytes, error);
    if (error) return false;
  }
  std::printf("card: %d camera JPEGs of %ju MB (sparse) with EXIF dates in %s\n", kPhotos,
              kPhotoBytes >> 20, folder.c_str());
  return true;
}

std::vector<std::string> Listing() {
  std::error_code error;
  return pelmo::ListFolderFiles(folder, error);
}

// The floor: reading the folder as the file list does, nothing opened.
void ListFolder(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::string> names = Listing();
    benchmark::DoNotOptimize(names);
  }
  state.counters["files"] = kPhotos;
}

// The listing, and each file's modification time (what ordering costs without EXIF).
void ListAndStat(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::string> names = Listing();
    std::int64_t sum = 0;
    for (const std::string& name : names) {
      std::error_code error;
      sum += fs::last_write_time(folder / name, error).time_since_epoch().count();
    }
    benchmark::DoNotOptimize(sum);
  }
}

// The listing, then the order by shooting time: each file's EXIF block read through Exiv2.
void ListAndSortByShootingTime(benchmark::State& state) {
  std::size_t from_exif = 0;
  for (auto _ : state) {
    pelmo::RenameJob job;
    job.work_dir = folder;
    job.cur_names = Listing();
    const std::vector<pelmo::ShootingTime> times = pelmo::SortByShootingTime(job);
    from_exif = 0;
    for (const pelmo::ShootingTime& time : times)
      from_exif += time.source == pelmo::TimeSource::kExif ? 1 : 0;
    benchmark::DoNotOptimize(job.cur_names);
  }
  if (from_exif != kPhotos) state.SkipWithError("not every time came from EXIF");
}

}  // namespace

BENCHMARK(ListFolder)->Unit(benchmark::kMillisecond);
BENCHMARK(ListAndStat)->Unit(benchmark::kMillisecond);
BENCHMARK(ListAndSortByShootingTime)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  fs::path parent = fs::temp_directory_path();
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      parent = argv[++i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (!MakeCard(parent)) {
    std::fprintf(stderr, "cannot make the card's files under %s\n", parent.c_str());
    return 1;
  }
  Listing();  // warm: the folder has been read once, as by "Get"
  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code error;
  fs::remove_all(folder, error);
  return 0;
}
