// The main window's ways back: "元に戻す" takes the shown folder's last run back, a folder whose
// last run was interrupted is repaired when it is opened, and "ファイルの削除" moves the files to
// the desktop's trash where the folder has one. Each test has its own home, data and state
// folders.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "FakePrompt.h"
#include "FolderBrowser.h"
#include "Form1.h"
#include "Form1Fixture.h"
#include "TestVolumes.h"
#include "Translations.h"
#include "WhileModal.h"
#include "background_process.h"
#include "engine.h"
#include "file_layer.h"

namespace {

// What stops a run half-way, as a crash or a kill would: it leaves the run's journal begun and
// never ended.
struct Interrupted {};

// A layer that stops the run at its first move or deletion once the question is answered.
class StoppingFiles : public pelmo::ForwardingFiles {
 public:
  bool answered = false;

  std::error_code Move(const pelmo::Folder& from_in, std::string_view from,
                       const pelmo::Folder& to_in, std::string_view to) override {
    if (answered) throw Interrupted{};
    return ForwardingFiles::Move(from_in, from, to_in, to);
  }
  std::error_code Copy(const pelmo::Folder& from_in, std::string_view from,
                       const pelmo::Folder& to_in, std::string_view to) override {
    if (answered) throw Interrupted{};
    return ForwardingFiles::Copy(from_in, from, to_in, to);
  }
  std::error_code Delete(const pelmo::Folder& in, std::string_view name) override {
    if (answered) throw Interrupted{};
    return ForwardingFiles::Delete(in, name);
  }
};

enum class StopAt { kQuestion, kAfterOk, kAfterCancel };

// Runs a.jpg, b.jpg -> x000.jpg, x001.jpg in folder and stops it at the given moment. Stopped
// at the question, a.jpg keeps its name instead: the run has then made its temporary folder
// and names (a run that changes nothing before its question leaves nothing to repair there).
void InterruptRun(const QString& folder, StopAt stop) {
  pelmo::RenameJob job;
  job.work_dir = PathFromQt(folder);
  job.cur_names = {"a.jpg", "b.jpg"};
  job.new_names = {stop == StopAt::kQuestion ? "a.jpg" : "x000.jpg", "x001.jpg"};
  StoppingFiles files;
  bool stopped = false;
  try {
    pelmo::RunRenaming(
        job,
        [&] {
          if (stop == StopAt::kQuestion) throw Interrupted{};
          files.answered = true;
          return stop == StopAt::kAfterOk;
        },
        files);
  } catch (const Interrupted&) {
    stopped = true;
  }
  QVERIFY(stopped);
  QVERIFY(pelmo::LookAtLastRun(job.work_dir).repair_due);
}

}  // namespace

class Form1TakeBackTest : public Form1Fixture {
  Q_OBJECT

 private:
  QString work() const { return root_->filePath("work"); }
  QString file(const QString& name) const { return work() + "/" + name; }
  QString trash() const {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash";
  }
  void open(const QString& folder) { QVERIFY(find<QObject>("Dir1")->setProperty("path", folder)); }

  // Shows the working folder holding a.jpg and b.jpg, takes both and makes their new names
  // x000.jpg and x001.jpg.
  void getAndRen() {
    WriteFile(file("a.jpg"), "A");
    WriteFile(file("b.jpg"), "B");
    open(work());
    QTest::keyClick(window_, Qt::Key_F5);  // the files are shown where the folder was already
    QCOMPARE(Texts(list("File1")).mid(0, 2), QStringList({"a.jpg", "b.jpg"}));
    list("File1")->item(0)->setSelected(true);
    list("File1")->item(1)->setSelected(true);
    getAndRenSelected("x");
  }
  // The run, answered OK (the old files go) or Cancel (they stay beside the renamed copies).
  void run(bool delete_old) {
    getAndRen();
    prompt_->answers = {delete_old};
    press("Command3");
    QCOMPARE(prompt_->questions, QStringList({"古いファイルを削除します"}));
    QVERIFY(prompt_->notices.isEmpty());
    prompt_->questions.clear();
  }

  std::unique_ptr<QTemporaryDir> root_;  // the working folder, another and the test home
  QByteArray saved_home_, saved_data_, saved_state_;

 private slots:
  void initTestCase() {
    InstallTranslations();  // the message boxes' buttons in Japanese, as the program shows them
    QStandardPaths::setTestModeEnabled(true);
    saved_home_ = qgetenv("HOME");
    saved_data_ = qgetenv("XDG_DATA_HOME");
    saved_state_ = qgetenv("XDG_STATE_HOME");
  }
  void cleanupTestCase() {
    qputenv("HOME", saved_home_);
    qputenv("XDG_DATA_HOME", saved_data_);
    qputenv("XDG_STATE_HOME", saved_state_);
  }

  void init() {
    root_ = std::make_unique<QTemporaryDir>();
    QVERIFY(root_->isValid());
    QVERIFY(QDir(root_->path()).mkpath("work"));
    QVERIFY(QDir(root_->path()).mkpath("other"));
    QVERIFY(QDir(root_->path()).mkpath("home"));
    qputenv("HOME", root_->filePath("home").toLocal8Bit());
    qputenv("XDG_DATA_HOME", root_->filePath("home/.local/share").toLocal8Bit());
    qputenv("XDG_STATE_HOME", root_->filePath("state").toLocal8Bit());
    prompt_ = std::make_unique<FakePrompt>();
    window_ = new Form1(prompt_.get(), TestVolumes());
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_));
  }

  void cleanup() {
    delete window_;
    window_ = nullptr;
    root_.reset();
    prompt_.reset();
  }

  // ---- Undo --------------------------------------------------------------------------------

  void undoIsEnabledWhileTheShownFolderHasARunToTakeBack() {
    open(work());
    QVERIFY(!action("undo_run")->isEnabled());  // no run here yet
    run(true);
    QVERIFY(action("undo_run")->isEnabled());
    open(root_->filePath("other"));
    QVERIFY(!action("undo_run")->isEnabled());
    open(work());
    QVERIFY(action("undo_run")->isEnabled());
    action("undo_run")->trigger();
    QVERIFY(!action("undo_run")->isEnabled());  // a second undo would do nothing
    // A disabled item does nothing, even by its shortcut.
    QTest::keyClick(window_, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(prompt_->questions, QStringList({"前回の名前の変更を元に戻します"}));
    QCOMPARE(Entries(work()), QStringList({"a.jpg", "b.jpg"}));
  }

  void undoTakesTheLastRunBack_data() {
    QTest::addColumn<bool>("delete_old");
    QTest::addColumn<bool>("by_key");
    QTest::addColumn<bool>("undo");
    QTest::addColumn<QStringList>("after");
    const QStringList old_names = {"a.jpg", "b.jpg"};
    const QStringList both = {"a.jpg", "b.jpg", "x000.jpg", "x001.jpg"};
    QTest::newRow("run OK, undo OK") << true << false << true << old_names;
    QTest::newRow("run OK, undo by Ctrl+Z") << true << true << true << old_names;
    QTest::newRow("run OK, undo cancelled")
        << true << false << false << QStringList({"x000.jpg", "x001.jpg"});
    QTest::newRow("run Cancel, undo OK") << false << false << true << old_names;
    QTest::newRow("run Cancel, undo cancelled") << false << false << false << both;
  }
  void undoTakesTheLastRunBack() {
    QFETCH(bool, delete_old);
    QFETCH(bool, by_key);
    QFETCH(bool, undo);
    QFETCH(QStringList, after);
    run(delete_old);
    prompt_->answers = {undo};
    if (by_key) {
      QTest::keyClick(window_, Qt::Key_Z, Qt::ControlModifier);
    } else {
      action("undo_run")->trigger();
    }
    QCOMPARE(prompt_->questions, QStringList({"前回の名前の変更を元に戻します"}));
    QVERIFY(prompt_->notices.isEmpty());
    QCOMPARE(Entries(work()), after);
    QCOMPARE(Texts(list("File1")), after);  // the file list shows the folder as it is now
    for (const QString& name : after) {
      const QByteArray expected = name == "a.jpg" || name == "x000.jpg" ? "A" : "B";
      QCOMPARE(ReadFile(file(name)), expected);
    }
    QCOMPARE(action("undo_run")->isEnabled(), !undo);
    QCOMPARE(window_->cursor().shape(), Qt::ArrowCursor);
  }

  void undoLeavesAFileChangedSinceAndSaysSo() {
    run(true);
    WriteFile(file("x000.jpg"), "edited since");
    action("undo_run")->trigger();
    QCOMPARE(prompt_->noticeTexts(), QStringList({"いくつかのファイルは元に戻せませんでした"}));
    const QString details = prompt_->notices.front().details;
    QVERIFY2(details.contains("x000.jpg") && !details.contains("x001.jpg"), qPrintable(details));
    QCOMPARE(Entries(work()), QStringList({"b.jpg", "x000.jpg"}));
    QCOMPARE(ReadFile(file("x000.jpg")), QByteArray("edited since"));
    QCOMPARE(ReadFile(file("b.jpg")), QByteArray("B"));
    QCOMPARE(Texts(list("File1")), QStringList({"b.jpg", "x000.jpg"}));
  }

  // ---- Repair ------------------------------------------------------------------------------

  void openingAFolderRepairsItsInterruptedRun_data() {
    QTest::addColumn<int>("stop");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("before the answer") << static_cast<int>(StopAt::kQuestion)
                                       << "前回の名前の変更が途中で終わっていたので、元に戻しました"
                                       << QStringList({"a.jpg", "b.jpg"});
    QTest::newRow("after OK") << static_cast<int>(StopAt::kAfterOk)
                              << "前回の名前の変更が途中で終わっていたので、最後まで行いました"
                              << QStringList({"x000.jpg", "x001.jpg"});
    QTest::newRow("after Cancel") << static_cast<int>(StopAt::kAfterCancel)
                                  << "前回の名前の変更が途中で終わっていたので、最後まで行いました"
                                  << QStringList({"a.jpg", "b.jpg", "x000.jpg", "x001.jpg"});
  }
  void openingAFolderRepairsItsInterruptedRun() {
    QFETCH(int, stop);
    QFETCH(QString, message);
    QFETCH(QStringList, after);
    WriteFile(file("a.jpg"), "A");
    WriteFile(file("b.jpg"), "B");
    InterruptRun(work(), static_cast<StopAt>(stop));
    QStringList shown_at_message;
    prompt_->on_notice = [&](const QString&) { shown_at_message = Texts(list("File1")); };
    open(work());
    QCOMPARE(prompt_->noticeTexts(), QStringList({message}));
    QVERIFY2(prompt_->notices.front().details.isEmpty(),
             qPrintable(prompt_->notices.front().details));
    QCOMPARE(Entries(work()), after);  // no temporary folder or name is left
    for (const QString& name : after) {
      const QByteArray expected = name == "a.jpg" || name == "x000.jpg" ? "A" : "B";
      QCOMPARE(ReadFile(file(name)), expected);
    }
    QCOMPARE(Texts(list("File1")), after);
    QVERIFY(!pelmo::LookAtLastRun(PathFromQt(work())).repair_due);
    // Opened again, the folder has nothing left to repair.
    open(root_->filePath("other"));
    open(work());
    QCOMPARE(prompt_->notices.size(), 1);
    // A run the repair brought to its end is taken back as one that ended by itself; one it
    // took back to its old names leaves nothing to undo.
    const bool finished = static_cast<StopAt>(stop) != StopAt::kQuestion;
    QCOMPARE(action("undo_run")->isEnabled(), finished);
    if (finished) {
      action("undo_run")->trigger();
      QCOMPARE(prompt_->notices.size(), 1);
      QCOMPARE(Entries(work()), QStringList({"a.jpg", "b.jpg"}));
      QCOMPARE(ReadFile(file("a.jpg")), QByteArray("A"));
      QCOMPARE(ReadFile(file("b.jpg")), QByteArray("B"));
      QVERIFY(!action("undo_run")->isEnabled());
    }
  }

  // ---- Deleting to the trash ---------------------------------------------------------------

  void deletingMovesTheFilesToTheTrash() {
    QVERIFY(QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)));
    WriteFile(file("keep.jpg"), "K");
    getAndRen();
    action("f_delet")->trigger();
    QCOMPARE(prompt_->questions, QStringList({"現在のファイルを削除します"}));
    QCOMPARE(prompt_->informative_texts, QStringList({QString()}));
    QVERIFY(prompt_->notices.isEmpty());
    QCOMPARE(Entries(work()), QStringList({"keep.jpg"}));
    QCOMPARE(Texts(list("File1")), QStringList({"keep.jpg"}));
    QCOMPARE(Entries(trash() + "/files"), QStringList({"a.jpg", "b.jpg"}));
    QCOMPARE(ReadFile(trash() + "/files/a.jpg"), QByteArray("A"));
    QCOMPARE(ReadFile(trash() + "/files/b.jpg"), QByteArray("B"));
    for (const char* name : {"a.jpg", "b.jpg"}) {
      const QByteArray info = ReadFile(trash() + "/info/" + name + ".trashinfo");
      QVERIFY2(info.startsWith("[Trash Info]") &&
                   info.contains("Path=" + QUrl::toPercentEncoding(file(name), "/")),
               info.constData());
    }
  }

  // A fresh home has no data folder yet: the trash is made there, as the desktop's trash rules
  // ask, each folder for the user alone, and nothing warns of a deletion for good.
  void aFreshHomeGetsItsTrashMade() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QVERIFY(!QFileInfo::exists(QFileInfo(data).absolutePath()));  // not even its parent
    WriteFile(file("keep.jpg"), "K");
    getAndRen();
    action("f_delet")->trigger();
    QCOMPARE(prompt_->questions, QStringList({"現在のファイルを削除します"}));
    QCOMPARE(prompt_->informative_texts, QStringList({QString()}));
    QVERIFY(prompt_->notices.isEmpty());
    QCOMPARE(Entries(work()), QStringList({"keep.jpg"}));
    QCOMPARE(Entries(trash() + "/files"), QStringList({"a.jpg", "b.jpg"}));
    QCOMPARE(ReadFile(trash() + "/files/b.jpg"), QByteArray("B"));
    QVERIFY(QFileInfo::exists(trash() + "/info/a.jpg.trashinfo"));
    for (const QString& made : {data, trash(), trash() + "/files", trash() + "/info"}) {
      QCOMPARE(
          QFileInfo(made).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                           QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
          QFileDevice::Permissions());
    }
  }

  // After an undo the file list selects the files that have their old names again.
  void afterAnUndoTheFileListSelectsTheOldNames_data() {
    QTest::addColumn<bool>("delete_old");
    QTest::newRow("run OK") << true;
    QTest::newRow("run Cancel") << false;
  }
  void afterAnUndoTheFileListSelectsTheOldNames() {
    QFETCH(bool, delete_old);
    WriteFile(file("keep.jpg"), "K");
    run(delete_old);
    QCOMPARE(Selected(list("File1")), QStringList({"x000.jpg", "x001.jpg"}));
    action("undo_run")->trigger();
    QCOMPARE(Entries(work()), QStringList({"a.jpg", "b.jpg", "keep.jpg"}));
    QCOMPARE(Selected(list("File1")), QStringList({"a.jpg", "b.jpg"}));
    QCOMPARE(list("File1")->currentItem()->text(), QString("a.jpg"));
  }

  void aFolderWithoutATrashSaysSoAndDeletesForGood_data() {
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("OK") << true << QStringList({"keep.jpg"});
    QTest::newRow("Cancel") << false << QStringList({"a.jpg", "b.jpg", "keep.jpg"});
  }
  void aFolderWithoutATrashSaysSoAndDeletesForGood() {
    QFETCH(bool, confirmed);
    QFETCH(QStringList, after);
    // The home trash cannot be made: where its folder would be stands a file.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    WriteFile(QFileInfo(data).absolutePath(), "no folder");
    const QStringList here_before = Entries(QDir::currentPath());
    WriteFile(file("keep.jpg"), "K");
    getAndRen();
    prompt_->answers = {confirmed};
    action("f_delet")->trigger();
    QCOMPARE(prompt_->questions, QStringList({"現在のファイルを削除します"}));
    QCOMPARE(prompt_->informative_texts,
             QStringList({"このフォルダにはごみ箱がないので、ファイルは完全に削除されます"}));
    QVERIFY(prompt_->notices.isEmpty());
    QCOMPARE(Entries(work()), after);
    QCOMPARE(Entries(root_->filePath("home")), QStringList({".qttest"}));
    QCOMPARE(Entries(QDir::currentPath()), here_before);  // nothing went anywhere else
  }

  // ---- Another Pelmo at work in the folder -------------------------------------------------

  // pelmo-batch renaming x000.jpg (which keeps its name) and b.jpg in the working folder,
  // waiting at its question: its journal is on disk, begun and not ended, and x000.jpg has a
  // second name in Zididozo.
  std::unique_ptr<pelmo::testing::BackgroundProcess> startPelmoBatch() {
    WriteFile(file("x000.jpg"), "A");
    WriteFile(file("b.jpg"), "B");
    auto batch = std::make_unique<pelmo::testing::BackgroundProcess>(
        PELMO_BATCH_PATH,
        std::vector<std::string>{"-p", "x", work().toStdString(), "x000.jpg", "b.jpg"}, true);
    if (!batch->WaitFor("[OK/Cancel]")) {
      batch->Kill();
      qWarning("pelmo-batch never asked: %s", batch->Wait().err.c_str());
    }
    return batch;
  }

  void aRepairIsNotOfferedWhileAnotherPelmoWorksThere_data() {
    QTest::addColumn<bool>("killed");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("its run ends") << false << QStringList()
                                  << QStringList({"x000.jpg", "x001.jpg"});
    QTest::newRow("it is killed")
        << true << QStringList({"前回の名前の変更が途中で終わっていたので、元に戻しました"})
        << QStringList({"b.jpg", "x000.jpg"});
  }
  void aRepairIsNotOfferedWhileAnotherPelmoWorksThere() {
    QFETCH(bool, killed);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, after);
    const auto batch = startPelmoBatch();
    const QStringList working = Entries(work());
    QCOMPARE(working, QStringList({"Zididozo", "b.jpg", "x000.jpg"}));
    open(work());
    QTest::qWait(100);
    QVERIFY(prompt_->notices.isEmpty());
    QVERIFY(prompt_->questions.isEmpty());
    QCOMPARE(Entries(work()), working);  // the other run's names are left as they are
    QVERIFY(!action("undo_run")->isEnabled());
    if (killed) {
      batch->Kill();
      QCOMPARE(batch->Wait().status, -1);
    } else {
      batch->Type("ok\n");
      QCOMPARE(batch->Wait().status, 0);
    }
    // Once the folder is free, the window looks again.
    QTRY_COMPARE_WITH_TIMEOUT(Entries(work()), after, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(prompt_->noticeTexts(), messages, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(action("undo_run")->isEnabled(), !killed, 5000);
    QTest::qWait(1200);  // and offers nothing more
    QCOMPARE(prompt_->noticeTexts(), messages);
    QCOMPARE(Entries(work()), after);
  }

  // A run and the deletion of the listed files that another Pelmo keeps out say so and change
  // nothing; the job waits for another try.
  void commandsSayTheFolderIsBusyWhileAnotherPelmoWorksThere() {
    getAndRen();
    WriteFile(file("c.jpg"), "C");
    auto batch = std::make_unique<pelmo::testing::BackgroundProcess>(
        PELMO_BATCH_PATH, std::vector<std::string>{"-p", "z", work().toStdString(), "c.jpg"}, true);
    QVERIFY(batch->WaitFor("[OK/Cancel]"));
    const QStringList before = Entries(work());
    const QString busy = "このフォルダでは別の名前の変更が進行中です";

    press("Command3");
    QCOMPARE(prompt_->noticeTexts(), QStringList({busy}));
    QVERIFY(prompt_->questions.isEmpty());
    QVERIFY(find<QWidget>("Command3")->isVisible());
    QCOMPARE(Texts(list("List2")), QStringList({"x000.jpg", "x001.jpg"}));

    prompt_->answers = {true};
    action("f_delet")->trigger();
    QCOMPARE(prompt_->noticeTexts(), QStringList({busy, busy}));
    QCOMPARE(Texts(list("List1")), QStringList({"a.jpg", "b.jpg"}));
    QCOMPARE(Entries(work()), before);

    batch->Kill();
    batch->Wait();
    prompt_->questions.clear();
    prompt_->notices.clear();
    prompt_->answers = {true};
    press("Command3");  // free again: the run goes
    QCOMPARE(prompt_->questions, QStringList({"古いファイルを削除します"}));
    QVERIFY(prompt_->notices.isEmpty());
    QCOMPARE(Entries(work()), QStringList({"c.jpg", "x000.jpg", "x001.jpg"}));
  }

  // ---- As the user sees it -----------------------------------------------------------------

  // The real message boxes of the undo question, of the repair notice and of the question for
  // a folder without a trash.
  void theMessageBoxesAsShown() {
    delete window_;
    window_ = new Form1(nullptr, TestVolumes());  // the program's own message boxes
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_));
    const auto answer = [](const QString& name, QMessageBox::StandardButton button) {
      return [name, button](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box != nullptr);
        SaveScreenshot(box, name);
        box->button(button)->click();
      };
    };
    WriteFile(file("a.jpg"), "A");
    WriteFile(file("b.jpg"), "B");
    InterruptRun(work(), StopAt::kQuestion);
    WhileModal([&] { open(work()); },
               [&](QWidget* modal) {
                 auto* box = qobject_cast<QMessageBox*>(modal);
                 QVERIFY(box != nullptr);
                 QCOMPARE(box->text(),
                          QString("前回の名前の変更が途中で終わっていたので、元に戻しました"));
                 answer("Form1-repaired", QMessageBox::Ok)(modal);
               });
    QCOMPARE(Entries(work()), QStringList({"a.jpg", "b.jpg"}));

    list("File1")->item(0)->setSelected(true);
    list("File1")->item(1)->setSelected(true);
    press("Command1");
    find<QLineEdit>("Text1")->setText("x");
    press("Command2");
    WhileModal([&] { press("Command3"); }, answer("Form1-run-question", QMessageBox::Ok));
    WhileModal([&] { action("undo_run")->trigger(); },
               [&](QWidget* modal) {
                 auto* box = qobject_cast<QMessageBox*>(modal);
                 QVERIFY(box != nullptr);
                 QCOMPARE(box->text(), QString("前回の名前の変更を元に戻します"));
                 QCOMPARE(static_cast<QAbstractButton*>(box->defaultButton()),
                          box->button(QMessageBox::Ok));
                 answer("Form1-undo-question", QMessageBox::Ok)(modal);
               });
    QCOMPARE(Entries(work()), QStringList({"a.jpg", "b.jpg"}));

    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    WriteFile(QFileInfo(data).absolutePath(), "no folder");
    list("File1")->item(0)->setSelected(true);
    press("Command1");
    WhileModal([&] { action("f_delet")->trigger(); },
               [&](QWidget* modal) {
                 auto* box = qobject_cast<QMessageBox*>(modal);
                 QVERIFY(box != nullptr);
                 QCOMPARE(
                     box->informativeText(),
                     QString("このフォルダにはごみ箱がないので、ファイルは完全に削除されます"));
                 answer("Form1-delete-without-trash", QMessageBox::Cancel)(modal);
               });
    QCOMPARE(Entries(work()), QStringList({"a.jpg", "b.jpg"}));
    SaveScreenshot(window_, "Form1-after-undo");
  }

  // The real message box of a run that another Pelmo keeps out of the folder.
  void theBusyMessageAsShown() {
    delete window_;
    window_ = new Form1(nullptr, TestVolumes());  // the program's own message boxes
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_));
    getAndRen();
    WriteFile(file("c.jpg"), "C");
    pelmo::testing::BackgroundProcess batch(
        PELMO_BATCH_PATH, std::vector<std::string>{"-p", "z", work().toStdString(), "c.jpg"}, true);
    QVERIFY(batch.WaitFor("[OK/Cancel]"));
    WhileModal([&] { press("Command3"); },
               [&](QWidget* modal) {
                 auto* box = qobject_cast<QMessageBox*>(modal);
                 QVERIFY(box != nullptr);
                 QCOMPARE(box->text(), QString("このフォルダでは別の名前の変更が進行中です"));
                 QCOMPARE(box->windowTitle(), QString("Pelmo"));
                 SaveScreenshot(box, "Form1-folder-busy");
                 box->button(QMessageBox::Ok)->click();
               });
    QCOMPARE(Entries(work()), QStringList({"a.jpg", "b.jpg", "c.jpg"}));
  }
};

QTEST_MAIN(Form1TakeBackTest)
#include "Form1_take_back_test.moc"
