// The main window's commands on a big job, in the real window (run it with
// QT_QPA_PLATFORM=offscreen): "Get" of 30,000 selected files out of a folder of 100,000, "Ren" on
// those 30,000, and a click on a current name among 30,000. Each is timed until the window has
// painted again, beside its floor: the engine's own step plus one fill of a bare list widget
// (for "Get" and "Ren"), and the same click on a bare list widget of 30,000 entries. A command
// that a user should not see stall has to stay well under 100 ms.
//
// "Ren" shows the list at once and marks it when the run's dry run, worked out beside the
// window, is ready: "Ren" is timed to the painted list, "RenMarked" on to the painted marks (a
// warning colour and a tool tip on every row the dry run refuses), and PlanFloor times the dry
// run alone (on a folder of 100,000 files, which it lists once). The window keeps the folder's
// names from one plan for the next while the folder does not change; "RenMarkedAfterAChange"
// changes the folder before every "Ren", so that each plan lists it again. A job of more than
// 1,000 entries numbers on past 999, so with the prefix "" no row is marked; with "a/b" every
// one is. "EditNewName" is one edit through the edit-name dialog, to the painted list with its
// marks again; "EditNewNameToAMark" alternates between the name of the row above (the run
// would refuse the second of the two) and a free name, to the painted mark and its removal.
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Dialog1.h"
#include "FolderBrowser.h"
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
  bool confirm(const QString&, const QString&) override { return false; }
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

// Paints until the marks of List2 are in.
void PaintMarks(Form1& form) {
  while (form.markingNewNames()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  Paint();
}

// The real main window, shown, on the bench folder.
struct Window {
  SilentPrompt prompt;
  Form1 form{&prompt, SystemVolumes()};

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

void PlanFloor(benchmark::State& state) {
  pelmo::RenameJob job;
  job.work_dir = dir->path().toStdString();
  for (int i = 0; i < kSelected; ++i) job.cur_names.push_back("IMG_" + std::to_string(i) + ".JPG");
  pelmo::BuildNewNames(job, state.range(0) ? "a/b" : "", "0");
  std::size_t refused = 0;
  for (auto _ : state) {
    const std::vector<pelmo::PlannedEntry> plan = pelmo::PlanRenaming(job, true);
    refused = 0;
    for (const pelmo::PlannedEntry& entry : plan) refused += entry.problem.empty() ? 0 : 1;
  }
  state.counters["refused"] = static_cast<double>(refused);
}

// The marked rows of List2.
double MarkedRows(Window& window) {
  auto* names = window.find<QListWidget>("List2");
  int marked = 0;
  for (int row = 0; row < names->count(); ++row)
    marked += names->item(row)->toolTip().isEmpty() ? 0 : 1;
  return marked;
}

void Ren(benchmark::State& state) {
  Window window;
  window.select(false);
  window.press("Command1");
  if (state.range(0)) window.find<QLineEdit>("Text1")->setText("a/b");
  Paint();
  for (auto _ : state) {
    window.press("Command2");
    Paint();
    state.PauseTiming();
    PaintMarks(window.form);  // so that the next round starts from a quiet window
    state.ResumeTiming();
  }
  if (window.form.job().new_names.size() != kSelected) state.SkipWithError("wrong count");
  state.counters["marked"] = MarkedRows(window);
}

void RenMarked(benchmark::State& state) {
  Window window;
  window.select(false);
  window.press("Command1");
  if (state.range(0)) window.find<QLineEdit>("Text1")->setText("a/b");
  Paint();
  for (auto _ : state) {
    window.press("Command2");
    PaintMarks(window.form);
  }
  state.counters["marked"] = MarkedRows(window);
}

void RenMarkedAfterAChange(benchmark::State& state) {
  Window window;
  window.select(false);
  window.press("Command1");
  Paint();
  const std::string changing = dir->path().toStdString() + "/.changing";
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(changing).put('x');  // the folder's names change: a hidden file comes or goes
    std::remove(changing.c_str());
    state.ResumeTiming();
    window.press("Command2");
    PaintMarks(window.form);
  }
  state.counters["marked"] = MarkedRows(window);
}

// Stores a typed new name for the 2nd entry through the edit-name dialog, alternating between
// two texts so that every round changes the list.
void EditNewName(benchmark::State& state) {
  Window window;
  window.select(false);
  window.press("Command1");
  window.press("Command2");
  PaintMarks(window.form);
  auto* names = window.find<QListWidget>("List2");
  const QRect second = names->visualItemRect(names->item(1));
  bool which = false;
  for (auto _ : state) {
    QTest::mouseClick(names->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
    Dialog1* dialog = Dialog1::Current();
    if (dialog == nullptr) {
      state.SkipWithError("no edit-name dialog");
      break;
    }
    which = !which;
    dialog->findChild<QLineEdit*>("Text1")->setText(which ? "own.JPG" : "001.JPG");
    dialog->findChild<QAbstractButton*>("OKButton")->click();
    PaintMarks(window.form);
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  state.counters["marked"] = MarkedRows(window);
}

void EditNewNameToAMark(benchmark::State& state) {
  Window window;
  window.select(false);
  window.press("Command1");
  window.press("Command2");
  PaintMarks(window.form);
  auto* names = window.find<QListWidget>("List2");
  const QString above = names->item(0)->text();
  const QRect second = names->visualItemRect(names->item(1));
  bool which = false;
  int marks = 0;
  for (auto _ : state) {
    QTest::mouseClick(names->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
    Dialog1* dialog = Dialog1::Current();
    if (dialog == nullptr) {
      state.SkipWithError("no edit-name dialog");
      break;
    }
    which = !which;
    dialog->findChild<QLineEdit*>("Text1")->setText(which ? above : "own.JPG");
    dialog->findChild<QAbstractButton*>("OKButton")->click();
    PaintMarks(window.form);
    marks += names->item(1)->toolTip().isEmpty() == which ? 0 : 1;
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  state.counters["marked_when_clashing"] = marks;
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
BENCHMARK(PlanFloor)->ArgName("slash")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Ren)->ArgName("slash")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(RenMarked)->ArgName("slash")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(RenMarkedAfterAChange)->Unit(benchmark::kMillisecond);
BENCHMARK(EditNewName)->Unit(benchmark::kMillisecond);
BENCHMARK(EditNewNameToAMark)->Unit(benchmark::kMillisecond);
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
