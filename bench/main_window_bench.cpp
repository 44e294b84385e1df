// The main window's commands on a big job, in the real window (run it with
// QT_QPA_PLATFORM=offscreen): "Get" of 30,000 selected files out of a folder of 100,000, "Ren" on
// those 30,000, and a click on a current name among 30,000. Each is timed until the window has
// painted again, beside its floor: the engine's own step plus one fill of a bare list widget
// (for "Get" and "Ren"), and the same click on a bare list widget of 30,000 entries. A command
// that a user should not see stall has to stay well under 100 ms.
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Form1.h"
#include "Prompt.h"
#include "engine.h"

namespace {

constexpr int kFiles = 100000;
constexpr int kSelected = 30000;

std::unique_ptr<QTemporaryDir> dir;

// Answers nothing: a bench run must never wait for a box.
class SilentPrompt : public Prompt {
 public:
  void notice(const QString& text, const QString&) override {
    std::fprintf(stderr, "unexpected notice: %s\n", qPrintable(text));
  }
  bool confirm(const QString&) override { return false; }
  QString saveFileName(const QString&, const QString&) override { return QString(); }
};

bool MakeFolder() {
  dir = std::make_unique<QTemporaryDir>();
  if (!dir->isValid()) return false;
  const std::string folder = dir->path().toStdString();
  for (int i = 0; i < kFiles; ++i) {
    std::ofstream(folder + "/IMG_" + std::to_string(i) + ".JPG");
  }
  std::printf("folder: %d empty files, %d of them selected\n", kFiles, kSelected);
  return true;
}

// Lets the window lay out and paint what the command changed.
void Paint() {
  QApplication::processEvents();
  QApplication::processEvents();
}

// The real main window, shown, on the bench folder.
struct Window {
  SilentPrompt prompt;
  Form1 form{&prompt};

  Window() {
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) std::fprintf(stderr, "window not exposed\n");
    form.findChild<QObject*>("Dir1")->setProperty("path", dir->path());
    Paint();
  }
  template <typename T>
  T* find(const char* name) {
    return form.findChild<T*>(QString::fromLatin1(name));
  }
  // Selects files of the file list: the first kSelected in one range (a Shift-click), or every
  // other one of the first 2 * kSelected (Ctrl-clicks).
  void select(bool scattered) {
    auto* files = find<QListWidget>("File1");
    QItemSelection selection;
    for (int row = 0; row < (scattered ? 2 * kSelected : 1); row += 2) {
      const QModelIndex index = files->model()->index(row, 0);
      const QModelIndex last = scattered ? index : files->model()->index(kSelected - 1, 0);
      selection.select(index, last);
    }
    files->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  }
  void press(const char* name) { find<QAbstractButton>(name)->click(); }
};

// The floor of "Get" and "Ren": what the engine does, then one fill of a bare list of the result
// (with uniform item sizes, as the window's lists have).
void FillList(QListWidget& list, const std::vector<std::string>& names) {
  QStringList texts;
  texts.reserve(static_cast<qsizetype>(names.size()));
  for (const std::string& name : names) texts.append(QString::fromStdString(name));
  list.clear();
  list.addItems(texts);
}

void GetFloor(benchmark::State& state) {
  std::error_code error;
  const std::vector<std::string> shown = pelmo::ListFolderFiles(dir->path().toStdString(), error);
  std::vector<bool> selected(shown.size(), false);
  for (int i = 0; i < kSelected; ++i) selected[i * (state.range(0) ? 2 : 1)] = true;
  QListWidget list;
  list.setUniformItemSizes(true);
  list.resize(201, 400);
  list.show();
  for (auto _ : state) {
    pelmo::RenameJob job;
    pelmo::TakeSelection(job, shown, selected);
    FillList(list, job.cur_names);
    Paint();
  }
}

void Get(benchmark::State& state) {
  Window window;
  window.select(state.range(0) != 0);
  for (auto _ : state) {
    window.press("Command1");
    Paint();
  }
  if (window.form.job().cur_names.size() != kSelected) state.SkipWithError("wrong count");
}

void RenFloor(benchmark::State& state) {
  pelmo::RenameJob job;
  for (int i = 0; i < kSelected; ++i) job.cur_names.push_back("IMG_" + std::to_string(i) + ".JPG");
  QListWidget list;
  list.setUniformItemSizes(true);
  list.resize(201, 400);
  list.show();
  for (auto _ : state) {
    pelmo::BuildNewNames(job, "trip", "1");
    FillList(list, job.new_names);
    Paint();
  }
}

void Ren(benchmark::State& state) {
  Window window;
  window.select(false);
  window.press("Command1");
  Paint();
  for (auto _ : state) {
    window.press("Command2");
    Paint();
  }
  if (window.form.job().new_names.size() != kSelected) state.SkipWithError("wrong count");
}

// Clicks alternately on two visible entries, so that every click changes the selection.
template <typename List>
void ClickAlternately(benchmark::State& state, List* list) {
  const QRect first = list->visualItemRect(list->item(1));
  const QRect second = list->visualItemRect(list->item(2));
  bool which = false;
  for (auto _ : state) {
    which = !which;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      (which ? first : second).center());
    Paint();
  }
}

void ClickFloor(benchmark::State& state) {
  QListWidget list;
  list.setUniformItemSizes(true);
  list.resize(201, 400);
  QStringList texts;
  for (int i = 0; i < kSelected; ++i) texts.append("IMG_" + QString::number(i) + ".JPG");
  list.addItems(texts);
  list.show();
  if (!QTest::qWaitForWindowExposed(&list)) state.SkipWithError("not exposed");
  Paint();
  ClickAlternately(state, &list);
}

void ClickCurrentName(benchmark::State& state) {
  Window window;
  window.select(false);
  window.press("Command1");
  Paint();
  ClickAlternately(state, window.find<QListWidget>("List1"));
  const QString shown = window.find<QLabel>("Label6")->text();
  if (!shown.endsWith("/ " + QString::number(kSelected))) state.SkipWithError("no position");
}

}  // namespace

BENCHMARK(GetFloor)->ArgName("scattered")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Get)->ArgName("scattered")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(RenFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(Ren)->Unit(benchmark::kMillisecond);
BENCHMARK(ClickFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(ClickCurrentName)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (!MakeFolder()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
