// How long the main window's file list takes to show a folder of 100,000 files, beside the floor
// it is compared with: listing and sorting the same folder in plain C++ (the engine's
// ListFolderFiles). Also how long "Get" takes to read a selection of 30,000 of them.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QItemSelection>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "FolderBrowser.h"
#include "engine.h"

namespace {

constexpr int kFiles = 100000;
std::unique_ptr<QTemporaryDir> dir;

bool MakeFolder() {
  dir = std::make_unique<QTemporaryDir>();
  if (!dir->isValid()) return false;
  const std::string folder = dir->path().toStdString();
  for (int i = 0; i < kFiles; ++i) {
    std::ofstream(folder + "/IMG_" + std::to_string(i) + ".JPG");
  }
  std::printf("folder: %d empty files\n", kFiles);
  return true;
}

// The floor: read the folder and sort its names, nothing shown.
void ListAndSort(benchmark::State& state) {
  const auto folder = PathFromQt(dir->path());
  for (auto _ : state) {
    std::error_code error;
    auto names = pelmo::ListFolderFiles(folder, error);
    benchmark::DoNotOptimize(names);
  }
}

// The file list showing the folder: the same listing, then one fill of the list.
void FileListShows(benchmark::State& state) {
  FileList list;
  list.resize(209, 270);
  list.show();
  for (auto _ : state) {
    list.setPath(dir->path());
    QApplication::processEvents();
    benchmark::DoNotOptimize(list.count());
  }
}

// "Get" reads which of the shown files are selected: every other one of the first 60,000.
void SelectionFlags(benchmark::State& state) {
  FileList list;
  list.setPath(dir->path());
  // Selected in one call, as Ctrl-clicks leave them: one range per row.
  QItemSelection selection;
  for (int row = 0; row < 60000; row += 2) {
    const QModelIndex index = list.model()->index(row, 0);
    selection.select(index, index);
  }
  list.selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  for (auto _ : state) {
    std::vector<bool> flags = list.selectedFlags();
    benchmark::DoNotOptimize(flags);
  }
}

}  // namespace

BENCHMARK(ListAndSort)->Unit(benchmark::kMillisecond);
BENCHMARK(FileListShows)->Unit(benchmark::kMillisecond);
BENCHMARK(SelectionFlags)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (!MakeFolder()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
