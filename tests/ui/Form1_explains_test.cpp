// The main window explains itself: a marked row says why in its tip and to a screen reader, every
// control has an accessible name, a job stays in the folder "Get" took it from, the two name
// lists scroll as one, a run, an undo and a sort are confirmed, the run's question says what
// Cancel does, and the copy progress counts bytes. Real temporary folders; screenshots in the
// light and the dark palette, at the scale the test runs with (it runs at 1 and at 2).
#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolTip>
#include <QWheelEvent>
#include <QtTest>
#include <functional>
#include <memory>

#include "Controls.h"
#include "Dialog.h"
#include "Dialog1.h"
#include "FakePrompt.h"
#include "FolderBrowser.h"
#include "Form1.h"
#include "Form1Fixture.h"
#include "Form2.h"
#include "Palettes.h"
#include "PlanMarks.h"
#include "TestVolumes.h"
#include "Translations.h"
#include "WhileModal.h"
#include "file_layer.h"
#include "shooting_time.h"

namespace {

// The shown tool tip's window, or nullptr.
QWidget* ShownTip() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->inherits("QTipLabel") && widget->isVisible()) return widget;
  return nullptr;
}

// What window shows, with the windows in front of it (a tip, a small dialog) drawn where they
// stand.
QPixmap WithWindowsInFront(QWidget* window, const QList<QWidget*>& in_front) {
  QRect all = window->geometry();
  for (QWidget* front : in_front)
    if (front != nullptr && front->isVisible()) all |= front->geometry();
  const QPixmap behind = window->grab();
  QPixmap shot(all.size() * behind.devicePixelRatio());
  shot.setDevicePixelRatio(behind.devicePixelRatio());
  shot.fill(Qt::transparent);
  QPainter painter(&shot);
  painter.drawPixmap(window->geometry().topLeft() - all.topLeft(), behind);
  for (QWidget* front : in_front) {
    if (front == nullptr || !front->isVisible()) continue;
    painter.drawPixmap(front->geometry().topLeft() - all.topLeft(), front->grab());
  }
  return shot;
}

// "-x2" when the test runs at twice the scale.
QString ScaleSuffix() {
  const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR");
  return scale.isEmpty() || scale == "1" ? QString() : "-x" + scale;
}

// Saves take() as <name>.png in the light palette and <name>-dark.png in the dark one; take
// shows what it takes again under each palette.
void ShotsInBothPalettes(const QString& name, const std::function<QPixmap()>& take) {
  const QString folder = qEnvironmentVariable("PELMO_SCREENSHOT_DIR");
  const QPalette light = QApplication::palette();
  for (const bool dark : {false, true}) {
    QApplication::setPalette(dark ? DarkPalette() : light);
    QToolTip::setPalette(dark ? DarkPalette() : light);
    QCoreApplication::processEvents();
    const QPixmap shot = take();
    if (folder.isEmpty()) continue;
    QDir().mkpath(folder);
    QVERIFY(shot.save(folder + "/" + name + (dark ? "-dark" : "") + ScaleSuffix() + ".png"));
  }
  QApplication::setPalette(light);
  QToolTip::setPalette(light);
}

// The system's file layer, each copy slowed down and counted.
class SlowCopies final : public pelmo::ForwardingFiles {
 public:
  int copy_ms = 0;
  int copies = 0;  // copies made so far
  std::function<void()> before_copy;

  std::error_code Copy(const pelmo::Folder& a_in, std::string_view a, const pelmo::Folder& b_in,
                       std::string_view b) override {
    if (before_copy) before_copy();
    if (copy_ms > 0) QTest::qSleep(copy_ms);
    const std::error_code error = ForwardingFiles::Copy(a_in, a, b_in, b);
    if (!error) ++copies;
    return error;
  }
};

}  // namespace

class Form1ExplainsTest : public Form1Fixture {
  Q_OBJECT

 private:
  void open(const QString& where) {
    QVERIFY(find<QObject>("Dir1")->setProperty("path", where));
    QCOMPARE(find<QObject>("File1")->property("path").toString(), where);
  }
  // Makes files (each holding its name, or size bytes) in where (the test folder when empty)
  // and shows that folder.
  void browseTo(const QStringList& names, const QString& where = QString(), int size = 0) {
    const QString target = where.isEmpty() ? folder() : where;
    for (const QString& name : names)
      WriteFile(target + "/" + name, size > 0 ? QByteArray(size, 'p') : name.toUtf8());
    open(target);
    QTest::keyClick(window_, Qt::Key_F5);  // files made in the folder shown already
  }
  void getAll() {
    list("File1")->selectAll();
    press("Command1");
  }
  void ren(const QString& prefix) {
    find<QLineEdit>("Text1")->setText(prefix);
    press("Command2");
    QTRY_VERIFY(!window_->markingNewNames());
  }
  // Enough files that both lists scroll.
  static QStringList ManyNames(const QString& stem, int count) {
    QStringList names;
    for (int i = 0; i < count; ++i)
      names.append(QString("%1_%2.jpg").arg(stem).arg(i, 5, 10, QChar('0')));
    return names;
  }
  void roomForCopies(bool room) {
    window_->setFreeSpaceReader([room](const std::filesystem::path&) {
      return room ? std::uint64_t{1} << 40 : std::uint64_t{100};
    });
  }

 private slots:
  void initTestCase() {
    InstallTranslations();  // the boxes' buttons in Japanese, as the program shows them
    QStandardPaths::setTestModeEnabled(true);
  }

  void init() {
    openWindow([](Form1* window) { window->move(40, 30); });
    if (QTest::currentTestFailed()) return;
    roomForCopies(true);
  }

  void cleanup() {
    QToolTip::hideText();
    Form2::CloseIfOpen();
    Dialog::CloseIfOpen();
    Dialog1::CloseIfOpen();
    DiscardClosedWindows();
    closeWindow();
  }

  // ---- For a screen reader -----------------------------------------------------------------

  void everyControlHasAnAccessibleName_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    // A drop-down list is named by what it shows (Qt's rule), and described by what it is.
    QTest::newRow("Drive1") << "Drive1"
                            << "/"
                            << "ドライブ";
    QTest::newRow("Dir1") << "Dir1"
                          << "フォルダ"
                          << "";
    QTest::newRow("File1") << "File1"
                           << "フォルダのファイル"
                           << "";
    QTest::newRow("List1") << "List1"
                           << "現在のファイル名リスト"
                           << "移動はドラッグ削除は選択して右クリック";
    QTest::newRow("List2") << "List2"
                           << "新ファイル名リスト"
                           << "左クリックでファイル名の編集";
    QTest::newRow("Text1") << "Text1"
                           << "追加文字列"
                           << "";
    QTest::newRow("Text2") << "Text2"
                           << "連番開始番号"
                           << "";
    QTest::newRow("Command1") << "Command1"
                              << "Get"
                              << "選択中のファイルをリストへ";
    QTest::newRow("Command2") << "Command2"
                              << "Ren"
                              << "新しいファイルネームリストの作成";
    QTest::newRow("Command3") << "Command3"
                              << "go"
                              << "ファイルを作成します";
    QTest::newRow("Command4") << "Command4"
                              << "デスクトップ"
                              << "";
    QTest::newRow("Command5") << "Command5"
                              << "マイドキュメント"
                              << "";
    QTest::newRow("Label1") << "Label1"
                            << "現在のファイル名リスト"
                            << "";
    QTest::newRow("Label2") << "Label2"
                            << "新ファイル名リスト"
                            << "";
    QTest::newRow("Label3") << "Label3"
                            << "連番開始番号"
                            << "";
    QTest::newRow("Label4") << "Label4"
                            << "追加文字列"
                            << "";
    // The counter is read by its numbers, and says what they count.
    QTest::newRow("Label6") << "Label6"
                            << "0"
                            << "現在のファイル名リストの位置と件数";
  }
  void everyControlHasAnAccessibleName() {
    QFETCH(QString, control);
    QFETCH(QString, name);
    QFETCH(QString, description);
    auto* widget = window_->findChild<QWidget*>(control);
    QVERIFY(widget != nullptr);
    QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(shown != nullptr);
    QCOMPARE(shown->text(QAccessible::Name), name);
    if (!description.isEmpty()) QCOMPARE(shown->text(QAccessible::Description), description);
  }

  // ---- Red names say why -------------------------------------------------------------------

  // The tip of a marked row is its reason, also with the whole name in front when that is cut
  // off; a screen reader gets the reason as the row's description. Rows that are not marked
  // show the list's own tip.
  void aMarkedRowSaysWhyInItsTipAndToAScreenReader() {
    const QString long_name = "2024-08-15 夏休み 北海道旅行 富良野のラベンダー畑にて DSC01234.jpg";
    browseTo({"a.jpg", "b.jpg", "x000.jpg", long_name});
    for (QListWidgetItem* item : list("File1")->findItems("?.jpg", Qt::MatchWildcard))
      item->setSelected(item->text() != "x000.jpg");
    press("Command1");
    QCOMPARE(Texts(list("List1")), QStringList({"a.jpg", "b.jpg"}));
    ren("x");
    QListWidget* names = list("List2");
    const QString reason = names->item(0)->toolTip();
    QCOMPARE(reason,
             QString("「a.jpg」を「x000.jpg」にできません: 同じ名前のファイルがすでにあります"));
    QCOMPARE(RowToolTip(names, 0), reason);
    QCOMPARE(RowToolTip(names, 1), QString("左クリックでファイル名の編集"));
    QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(names);
    QVERIFY(shown != nullptr && shown->childCount() >= 2);
    QCOMPARE(shown->child(0)->text(QAccessible::Name), QString("x000.jpg"));
    QCOMPARE(shown->child(0)->text(QAccessible::Description), reason);
    QVERIFY(shown->child(1)->text(QAccessible::Description).isEmpty());
    ShotsInBothPalettes("Form1-marked-row-tip", [&] {
      RowToolTip(names, 0);
      return WithWindowsInFront(window_, {ShownTip()});
    });

    // A marked name too long for its row: the whole name, then the reason.
    pelmo::ReplaceNewName(window_->job(), 1, long_name.toStdString());
    window_->showNewNames();
    QTRY_VERIFY(!window_->markingNewNames());
    const QString long_reason = names->item(1)->toolTip();
    QVERIFY2(long_reason.contains("同じ名前のファイルがすでにあります"), qPrintable(long_reason));
    QCOMPARE(RowToolTip(names, 1), long_name + "\n" + long_reason);
  }

  // Two entries with one new name: both are marked, each tip naming the other entry.
  void bothEntriesOfOneNewNameAreMarkedEachNamingTheOther() {
    browseTo({"a.jpg", "b.jpg", "c.jpg"});
    getAll();
    ren("x");
    pelmo::ReplaceNewName(window_->job(), 2, "x000.jpg");
    window_->showNewNames();
    QTRY_VERIFY(!window_->markingNewNames());
    QListWidget* names = list("List2");
    const QColor warning = WarningColor(names->palette());
    for (const int row : {0, 2}) QCOMPARE(names->item(row)->foreground().color(), warning);
    QCOMPARE(names->item(1)->foreground().style(), Qt::NoBrush);
    QCOMPARE(
        RowToolTip(names, 0),
        QString("「a.jpg」の新しい名前「x000.jpg」は後の項目「c.jpg」と同じなので、「c.jpg」の名前"
                "は変わりません"));
    QCOMPARE(RowToolTip(names, 2),
             QString("「c.jpg」を「x000.jpg」にできません: 前の項目「a.jpg」と同じ新しい名前です"));
    ShotsInBothPalettes("Form1-clash-tip", [&] {
      RowToolTip(names, 2);
      return WithWindowsInFront(window_, {ShownTip()});
    });
    // The run renames the first and keeps the other, as the tips said.
    press("Command3");
    QCOMPARE(Entries(folder()), QStringList({"c.jpg", "x000.jpg", "x001.jpg"}));
    QCOMPARE(ReadFile(file("x000.jpg")), QByteArray("a.jpg"));
  }

  // ---- A job stays in its folder -----------------------------------------------------------

  void goStaysInTheFolderOfTheLists() {
    const QString a = file("100CANON");
    const QString b = file("101CANON");
    QVERIFY(QDir().mkpath(a) && QDir().mkpath(b));
    const QStringList shots = {"IMG_0101.JPG", "IMG_0102.JPG", "IMG_0103.JPG"};
    for (const QString& name : shots) WriteFile(b + "/" + name, "B " + name.toUtf8());
    browseTo(shots, a);
    getAll();
    ren("trip_");
    QVERIFY(button("Command3")->isVisible());
    const QStringList cur = Texts(list("List1"));
    const QStringList fresh = Texts(list("List2"));

    // A look at the other card folder: "go" is hidden and nothing can run there.
    open(b);
    QVERIFY(button("Command3")->isHidden());
    QCOMPARE(Texts(list("List1")), cur);
    QCOMPARE(Texts(list("List2")), fresh);
    ShotsInBothPalettes("Form1-other-folder", [&] { return window_->grab(); });
    button("Command3")->click();
    QVERIFY(prompt_->questions.isEmpty());
    QCOMPARE(Entries(b), shots);

    // Back in the job's folder: the lists and "go" as they were, the marks worked out again.
    open(a);
    QVERIFY(button("Command3")->isVisible());
    QCOMPARE(Texts(list("List1")), cur);
    QCOMPARE(Texts(list("List2")), fresh);
    QTRY_VERIFY(!window_->markingNewNames());
    press("Command3");
    QCOMPARE(prompt_->questions, QStringList({"古いファイルを削除します"}));
    QVERIFY2(prompt_->informative_texts.front().startsWith("フォルダ「" +
                                                           QDir::toNativeSeparators(a) + "」\n"),
             qPrintable(prompt_->informative_texts.front()));
    QCOMPARE(Entries(a), QStringList({"trip_000.JPG", "trip_001.JPG", "trip_002.JPG"}));
    QCOMPARE(Entries(b), shots);
    QCOMPARE(ReadFile(b + "/IMG_0101.JPG"), QByteArray("B IMG_0101.JPG"));

    // "Get" in the other folder starts a new job there.
    open(b);
    getAll();
    ren("b_");
    QVERIFY(button("Command3")->isVisible());
    press("Command3");
    QCOMPARE(Entries(b), QStringList({"b_000.JPG", "b_001.JPG", "b_002.JPG"}));
  }

  // ---- The lists scroll as one -------------------------------------------------------------

  void theNameListsScrollAsOne() {
    browseTo(ManyNames("p", 80));
    getAll();
    ren("q_");
    QScrollBar* one = list("List1")->verticalScrollBar();
    QScrollBar* two = list("List2")->verticalScrollBar();
    QVERIFY(one->maximum() > 40);
    one->setValue(30);
    QCOMPARE(two->value(), 30);
    two->setValue(12);
    QCOMPARE(one->value(), 12);
    // The wheel over either list moves both.
    QListWidget* names = list("List2");
    const QPoint at = names->viewport()->rect().center();
    QWheelEvent wheel(at, names->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(names->viewport(), &wheel);
    QVERIFY(two->value() > 12);
    QCOMPARE(one->value(), two->value());
    // Row for row: the rows at the top are a pair.
    const int top = list("List1")->indexAt(QPoint(5, 2)).row();
    QCOMPARE(list("List2")->indexAt(QPoint(5, 2)).row(), top);
    ShotsInBothPalettes("Form1-lists-as-one", [&] { return window_->grab(); });

    // An edited name keeps both lists where they are.
    const int row = top + 2;
    ClickRow(list("List2"), row);
    const int before = one->value();
    Dialog1* dialog = Dialog1::Current();
    QVERIFY(dialog != nullptr);
    dialog->findChild<QLineEdit*>("Text1")->setText("own.jpg");
    QTest::mouseClick(dialog->findChild<QAbstractButton*>("OKButton"), Qt::LeftButton);
    DiscardClosedWindows();
    QCOMPARE(list("List2")->item(row)->text(), QString("own.jpg"));
    QCOMPARE(one->value(), before);
    QCOMPARE(two->value(), before);

    // "Ren" and "Get" show the top of the lists.
    one->setValue(40);
    ren("r_");
    QCOMPARE(one->value(), 0);
    QCOMPARE(two->value(), 0);
    two->setValue(35);
    getAll();
    QCOMPARE(one->value(), 0);
    QCOMPARE(two->value(), 0);
  }

  // ---- Every run is confirmed --------------------------------------------------------------

  void afterARunTheFileListSelectsTheRenamedFiles_data() {
    QTest::addColumn<bool>("delete_old");
    QTest::newRow("OK") << true;
    QTest::newRow("Cancel") << false;
  }
  void afterARunTheFileListSelectsTheRenamedFiles() {
    QFETCH(bool, delete_old);
    const QStringList old_names = ManyNames("a", 40);
    browseTo(old_names);
    WriteFile(file("keep.jpg"), "K");  // not in the job, never selected
    for (int row = 0; row < old_names.size(); ++row) list("File1")->item(row)->setSelected(true);
    press("Command1");
    ren("z_");
    const QStringList renamed = Texts(list("List2"));
    list("File1")->scrollToTop();
    prompt_->answers = {delete_old};
    press("Command3");
    QVERIFY(prompt_->notices.isEmpty());
    QListWidget* files = list("File1");
    QCOMPARE(Selected(files), renamed);
    // Scrolled to the first of them, which is the current row.
    QCOMPARE(files->currentItem()->text(), renamed.front());
    QVERIFY(files->viewport()->rect().intersects(files->visualItemRect(files->currentItem())));
    ShotsInBothPalettes(delete_old ? "Form1-after-go" : "Form1-after-go-cancel",
                        [&] { return window_->grab(); });
  }

  // ---- The question says what Cancel does --------------------------------------------------

  void theQuestionSaysWhatCancelDoes() {
    browseTo({"a.jpg", "b.jpg", "c.jpg"}, QString(), 5000);
    getAll();
    ren("x");
    prompt_->answers = {false};
    press("Command3");
    QCOMPARE(prompt_->informative_texts.size(), 1);
    const QStringList lines = prompt_->informative_texts.front().split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[1], QString("3 個のファイルの名前を変えます。"));
    QCOMPARE(
        lines[2],
        QString(
            "キャンセルすると古いファイルを残して、新しい名前のコピーを作ります（合計 15 KB）"));
    QCOMPARE(Entries(folder()).size(), 6);  // Cancel made the copies it named
  }

  // Without room on the volume for Cancel's copies, the question says so, and Cancel then
  // changes nothing and says so; OK renames as ever.
  void withoutRoomForTheCopiesCancelChangesNothing_data() {
    QTest::addColumn<bool>("delete_old");
    QTest::newRow("Cancel") << false;
    QTest::newRow("OK") << true;
  }
  void withoutRoomForTheCopiesCancelChangesNothing() {
    QFETCH(bool, delete_old);
    roomForCopies(false);
    browseTo({"a.jpg", "b.jpg"}, QString(), 5000);
    getAll();
    ren("x");
    const QStringList before = Entries(folder());
    prompt_->answers = {delete_old};
    press("Command3");
    QCOMPARE(prompt_->questions, QStringList({"古いファイルを削除します"}));
    QCOMPARE(
        prompt_->informative_texts.front().split('\n').last(),
        QString(
            "キャンセルすると古いファイルを残して、新しい名前のコピーを作る空き容量がありません"));
    if (delete_old) {
      QVERIFY(prompt_->notices.isEmpty());
      QCOMPARE(Entries(folder()), QStringList({"x000.jpg", "x001.jpg"}));
      return;
    }
    QCOMPARE(prompt_->noticeTexts(),
             QStringList({"コピーを作る空き容量がないので、何も変えていません"}));
    QCOMPARE(Entries(folder()), before);
    QCOMPARE(Texts(list("List1")), QStringList({"a.jpg", "b.jpg"}));
    QCOMPARE(Texts(list("List2")), QStringList({"x000.jpg", "x001.jpg"}));
    QVERIFY(button("Command3")->isVisible());
    QVERIFY(!action("undo_run")->isEnabled());  // no run happened
  }

  // The real box of the question, as the user sees it.
  void theQuestionAsShown() {
    delete window_;
    window_ = new Form1(nullptr, TestVolumes());  // the program's own message boxes
    window_->move(40, 30);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_));
    roomForCopies(true);
    browseTo({"IMG_0101.JPG", "IMG_0102.JPG"}, QString(), 300 * 1024);
    getAll();
    ren("trip_");
    WhileModal([&] { press("Command3"); },
               [&](QWidget* modal) {
                 auto* box = qobject_cast<QMessageBox*>(modal);
                 QVERIFY(box != nullptr);
                 QVERIFY2(box->informativeText().endsWith("（合計 600 KB）"),
                          qPrintable(box->informativeText()));
                 ShotsInBothPalettes("Form1-question-cancel-line", [&] { return box->grab(); });
                 box->button(QMessageBox::Ok)->click();
               });
    QCOMPARE(Entries(folder()), QStringList({"trip_000.JPG", "trip_001.JPG"}));
  }

  // ---- The copy progress counts bytes ------------------------------------------------------

  void theCopyProgressCountsBytes() {
    SlowCopies files;
    window_->setFileLayer(files);
    browseTo(ManyNames("c", 8), QString(), 10 * 1024);
    getAll();
    ren("x");
    files.copy_ms = 120;
    int checked = 0;
    files.before_copy = [&] {
      auto* dialog = window_->findChild<QDialog*>("RunProgress");
      if (dialog == nullptr || !dialog->isVisible()) return;
      // Each copy of the 8 is an eighth of the bytes: the bar and the line say what is done.
      const int done = files.copies;
      QCOMPARE(dialog->findChild<QProgressBar*>("bar")->value(), done * 1000 / 8);
      QCOMPARE(dialog->findChild<QLabel*>("label")->text(),
               QString("ファイルを作成しています（%1 KB / 80 KB）").arg(done * 10));
      if (checked++ == 0) {
        ShotsInBothPalettes("Form1-copy-progress",
                            [&] { return WithWindowsInFront(window_, {dialog}); });
      }
    };
    prompt_->answers = {false};
    press("Command3");
    QVERIFY(checked > 0);
    QCOMPARE(Entries(folder()).size(), 16);
  }

  // ---- "撮影日時順に並べる" says what placed a file ----------------------------------------

  void sortingSaysWhichFilesTheirModificationTimePlaced() {
    browseTo({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    getAll();
    window_->setTimeReader([](const std::filesystem::path& path) {
      pelmo::ShootingTime time;
      const std::string name = path.filename().string();
      if (name == "a.jpg" || name == "c.jpg") {
        time = {pelmo::TimeSource::kModified, name == "a.jpg" ? 300 : 100,
                name == "a.jpg" ? "2024-05-03 10:00:00 +09:00" : "2024-05-01 10:00:00 +09:00"};
      } else if (name == "b.jpg") {
        time = {pelmo::TimeSource::kExif, 200, "2024-05-02 10:00:00"};
      }  // d.jpg: unknown
      return time;
    });
    action("sort_time")->trigger();
    QCOMPARE(Texts(list("List1")), QStringList({"c.jpg", "b.jpg", "a.jpg", "d.jpg"}));
    QCOMPARE(prompt_->noticeTexts(),
             QStringList({"撮影日時のないファイル 2 件は更新日時で並べました"}));
    QListWidget* names = list("List1");
    QCOMPARE(RowToolTip(names, 0),
             QString("撮影日時がないので、更新日時 2024-05-01 10:00:00 +09:00 で並べました"));
    QCOMPARE(RowToolTip(names, 1), QString("移動はドラッグ削除は選択して右クリック"));
    QCOMPARE(RowToolTip(names, 3), QString("日時がわからないので、最後に並べました"));
    ShotsInBothPalettes("Form1-sort-tip", [&] {
      RowToolTip(names, 2);
      return WithWindowsInFront(window_, {ShownTip()});
    });
    // The tips follow their files through a move.
    pelmo::MoveToPosition(window_->job(), 0, 3);
    window_->showCurNames();
    QCOMPARE(Texts(names), QStringList({"b.jpg", "a.jpg", "d.jpg", "c.jpg"}));
    QVERIFY(names->item(3)->toolTip().contains("2024-05-01"));
    // A sort where every file has its shooting time says nothing.
    prompt_->notices.clear();
    window_->setTimeReader([](const std::filesystem::path&) {
      return pelmo::ShootingTime{pelmo::TimeSource::kExif, 1, "2024-05-01 10:00:00"};
    });
    action("sort_time")->trigger();
    QVERIFY(prompt_->notices.isEmpty());
    QVERIFY(names->item(0)->toolTip().isEmpty());
  }

  // ---- Small dialogs -----------------------------------------------------------------------

  // Both dialogs open beside the rows they are about, never over them.
  void theDialogsKeepOffTheRowsTheyAreAbout() {
    browseTo(ManyNames("d", 40));
    getAll();
    ren("e_");
    // The row under the dialogs' designed place, 2760, 3750 twips from the window's corner.
    const int y = window_->pos().y() + 250 + 37;
    QListWidget* names = list("List1");
    const int row =
        names->indexAt(QPoint(5, names->viewport()->mapFromGlobal(QPoint(0, y)).y())).row();
    QVERIFY(row > 0);
    const QRect rows = window_->rowsOnScreen(row);
    ClickRow(names, row);
    QTest::mousePress(names->viewport(), Qt::RightButton, Qt::NoModifier,
                      names->visualItemRect(names->item(row)).center());
    QVERIFY(Dialog::Current() != nullptr);
    QVERIFY(!Dialog::Current()->frameGeometry().intersects(rows));
    ClickRow(list("List2"), row);
    QVERIFY(Dialog1::Current() != nullptr);
    QVERIFY(!Dialog1::Current()->frameGeometry().intersects(rows));
    ShotsInBothPalettes("Form1-dialogs-off-rows", [&] {
      return WithWindowsInFront(window_, {Dialog::Current(), Dialog1::Current()});
    });
    // Esc closes each as its cancel button does.
    QTest::keyClick(Dialog1::Current(), Qt::Key_Escape);
    QVERIFY(Dialog1::Current() == nullptr);
    QTest::keyClick(Dialog::Current(), Qt::Key_Escape);
    QVERIFY(Dialog::Current() == nullptr);
    QCOMPARE(list("List2")->count(), 40);
  }

  // ---- Cosmetics ---------------------------------------------------------------------------

  // The text-file notice breaks between words: "テキストファイル" stands whole on its line.
  void theTextFileNoticeBreaksBetweenWords() {
    action("on_txt")->trigger();
    auto* notice = find<TextLabel>("Label5");
    QCOMPARE(notice->text(), QString("同ファイル名のテキストファイルも作成します"));
    QCOMPARE(WordLines({"同ファイル名の", "テキストファイル", "も作成します"}, notice->width(),
                       notice->font()),
             QStringList({"同ファイル名の", "テキストファイル", "も作成します"}));
    QVERIFY(notice->heightForWidth(notice->width()) <= notice->height());
    ShotsInBothPalettes("Form1-text-file-notice", [&] {
      return window_->centralWidget()->grab(QRect(notice->x() - 80, 0, notice->width() + 140, 60));
    });
  }

  // The preview opens beside the main window, clear of its menu and tree.
  void thePreviewOpensBesideTheMainWindow() {
    QImage photo(40, 30, QImage::Format_RGB32);
    photo.fill(Qt::darkGreen);
    QVERIFY(photo.save(file("a.jpg"), "JPEG"));
    browseTo({});
    getAll();
    action("on_pic")->trigger();
    QListWidget* names = list("List1");
    ClickRow(names, 0);
    const QPoint centre = names->visualItemRect(names->item(0)).center();
    QTest::mouseDClick(names->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    Form2* preview = Form2::Current();
    QVERIFY(preview != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(preview));
    QVERIFY(!preview->frameGeometry().intersects(window_->frameGeometry()));
    QCOMPARE(preview->screen(), window_->screen());
    ShotsInBothPalettes("Form1-preview-beside",
                        [&] { return WithWindowsInFront(window_, {preview}); });
  }
};

int main(int argc, char* argv[]) {
  // A screen wide enough for the preview beside the main window, also at twice the scale.
  QTemporaryDir dir;
  const QString config = dir.filePath("screens.json");
  {
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return 2;
    file.write(R"({"screens": [
      {"name": "A", "x": 0, "y": 0, "width": 2560, "height": 1600, "logicalDpi": 96, "dpr": 1}
    ]})");
  }
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
  QApplication app(argc, argv);
  Form1ExplainsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "Form1_explains_test.moc"
