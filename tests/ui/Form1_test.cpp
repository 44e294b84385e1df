// The main window, driven as a user drives it: browse to a real temporary folder, select files,
// press the buttons, read the lists and labels, and look at the folder afterwards.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QToolTip>
#include <QTreeWidget>
#include <QtTest>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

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
#include "exif_files.h"
#include "file_layer.h"
#include "frmAbout.h"
#include "shooting_time.h"

namespace {

// A double-click on a row as Qt delivers it to the list (the same events as a double-click of
// the X server's pointer): press and release, then the second press as a double-click, and
// its release.
void DoubleClickRow(QListWidget* list, int row) {
  // QVERIFY returns only from the function it stands in. A missing row is recorded as a failure
  // and ends this helper, but the test that called it goes on.
  QListWidgetItem* item = list->item(row);
  QVERIFY(item != nullptr);
  // visualItemRect() gives viewport coordinates as the list is scrolled now. A row outside the
  // visible part would have its centre outside the viewport and the presses would miss it, so the
  // row is brought into view first.
  list->scrollToItem(item);
  const QPoint centre = list->visualItemRect(item).center();
  QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
}

// Drags a row of a list to another row with the left button, as a user does.
void DragRow(QListWidget* list, int from, int to) {
  // Both points are taken before the press, while the rows still have their old order. Nothing is
  // scrolled here, so both rows must already be visible; the tests use lists of a few names.
  const QPoint start = list->visualItemRect(list->item(from)).center();
  const QPoint end = list->visualItemRect(list->item(to)).center();
  QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier, start);
  QTest::mouseMove(list->viewport(), end);
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, end);
}

// The tips that the rows carry themselves, in row order, so an index into the result is a row
// number. A row without a tip gives a null string, which compares equal to "" in the tests; the
// tip of the list as a whole is not looked at.
QStringList ToolTips(const QListWidget* list) {
  QStringList tips;
  for (int i = 0; i < list->count(); ++i) tips.append(list->item(i)->toolTip());
  return tips;
}

// The contrast of two colours, from 1 (the same) to 21 (black on white).
double Contrast(const QColor& a, const QColor& b) {
  // Relative luminance as WCAG defines it: each sRGB channel, from 0 to 1, is first made linear,
  // then the three are weighted. The weights add up to 1, so white gives 1 and black gives 0.
  const auto luminance = [](const QColor& c) {
    const auto linear = [](double v) {
      return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  // The lighter colour is always the numerator, so the order of the arguments does not matter.
  // Black and white give (1 + 0.05) / (0 + 0.05) = 21, and two equal colours give 1. The added
  // 0.05 also keeps the divisor from being zero.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The size of the drawn part of a picture, without its transparent edges.
QSize InkSize(const QPixmap& picture) {
  const QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
  // A null rectangle united with another gives the other one, so the first drawn pixel sets the
  // rectangle and later ones only widen it. A fully transparent picture leaves it null, with the
  // size 0 x 0.
  QRect ink;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // Any alpha above zero counts, so the faint pixels of a smoothed edge belong to the ink too.
      if (qAlpha(image.pixel(x, y)) > 0) ink |= QRect(x, y, 1, 1);
    }
  }
  return ink.size();
}

// A double-click as the window system delivers it: press and release, then the second press as
// a double-click.
void DoubleClick(QTreeWidget* tree, QTreeWidgetItem* item) {
  QVERIFY(item != nullptr);
  // As in DoubleClickRow, the item must be in view before its rectangle is asked for, or the click
  // lands beside the tree's visible part.
  tree->scrollToItem(item);
  const QPoint centre = tree->visualItemRect(item).center();
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
  QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
}

// Where a text box leaves ink for text: the pixels that differ between the box drawn with the
// text and drawn empty, in device-independent pixels.
QRect TextInk(QLineEdit* box, const QString& text) {
  // The empty box is drawn first and the text is put in last, so the box still holds the text
  // afterwards and a later screenshot shows it. The box must not have the focus: a blinking cursor
  // drawn in only one of the two pictures would count as ink.
  box->setText(QString());
  const QImage empty = box->grab().toImage();
  box->setText(text);
  const QImage filled = box->grab().toImage();
  QRect ink;
  for (int y = 0; y < filled.height(); ++y) {
    for (int x = 0; x < filled.width(); ++x) {
      if (filled.pixel(x, y) != empty.pixel(x, y)) ink |= QRect(x, y, 1, 1);
    }
  }
  // grab() draws in device pixels, so the rectangle is scaled back and then widened to whole
  // pixels. With a ratio of 2, ink from 5 with a width of 7 becomes 2.5 to 6.0 and is returned as
  // left 2, width 4; the ink is never made smaller than it is.
  const qreal ratio = filled.devicePixelRatio();
  return QRectF(ink.left() / ratio, ink.top() / ratio, ink.width() / ratio, ink.height() / ratio)
      .toAlignedRect();
}

// The system's file layer, slowed down where a test asks, or without hard links as on a camera
// card: so that a run lasts long enough to be watched.
class SlowFiles final : public pelmo::ForwardingFiles {
 public:
  using Name = std::string_view;

  // While this is true, each Link first takes its step and then fails without touching the disk.
  // Copy is not affected.
  bool no_hard_links = false;
  // Milliseconds to wait before each link, also before one that is then refused. Zero means no
  // wait; copy_ms does the same for copies.
  int link_ms = 0;
  int copy_ms = 0;
  std::function<void()> on_step;  // runs before every link and every copy

  std::error_code Link(const pelmo::Folder& a_in, Name a, const pelmo::Folder& b_in,
                       Name b) override {
    // The step comes before the refusal, so on_step sees the attempts to link on a layer without
    // hard links as well.
    step(link_ms);
    // The error that link() gives on Linux for a file system without hard links, so the caller
    // meets the same failure as on a real card.
    if (no_hard_links) return std::make_error_code(std::errc::operation_not_permitted);
    return ForwardingFiles::Link(a_in, a, b_in, b);
  }
  std::error_code Copy(const pelmo::Folder& a_in, Name a, const pelmo::Folder& b_in,
                       Name b) override {
    step(copy_ms);
    return ForwardingFiles::Copy(a_in, a, b_in, b);
  }

 private:
  void step(int ms) {
    // The callback runs before the sleep and inside the run's own call, so what it sees is the
    // window in the middle of the run. An empty std::function must not be called, hence the test.
    if (on_step) on_step();
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

// The main window with the progress dialog drawn where it stands over it.
void SaveProgressScreenshot(QWidget* window, QWidget* dialog,
                            const QString& name = "Form1-RunProgress") {
  // grab() draws the window and the widgets inside it, but not another top-level window standing
  // over it. The dialog is therefore drawn separately and painted in below.
  QPixmap shot = window->grab();
  {
    // The painter has its own block so that it has ended before the pixmap is saved.
    QPainter painter(&shot);
    // Both geometries are in screen coordinates, so their difference is the dialog's place within
    // the window's picture.
    painter.drawPixmap(dialog->geometry().topLeft() - window->geometry().topLeft(), dialog->grab());
  }
  const QString folder = qEnvironmentVariable("PELMO_SCREENSHOT_DIR");
  // Without the environment variable no file is written. The drawing above has been done all the
  // same, so it is exercised in every run of the test.
  if (folder.isEmpty()) return;
  QDir().mkpath(folder);
  QVERIFY(shot.save(folder + "/" + name + ".png"));
}

// The run's progress dialog when it is shown.
QDialog* ShownProgressDialog(QWidget* window) {
  // The dialog is looked up by object name among the window's children. A dialog that does not
  // exist and one that exists but is still hidden both give nullptr, so callers need only one
  // check.
  auto* dialog = window->findChild<QDialog*>("RunProgress");
  return dialog != nullptr && dialog->isVisible() ? dialog : nullptr;
}

}  // namespace

// Qt Test takes each private slot as a test, except for the init and cleanup slots and the ones
// ending in _data, which fill the table of the test of that name. init() and cleanup() run around
// every test and around every row of a table, so each row starts with a fresh window. The helpers
// stand in the plain private part so that they are not run as tests.
class Form1Test : public Form1Fixture {
  Q_OBJECT

 private:
  QLabel* label(const char* name) const { return find<QLabel>(name); }

  // Makes files in the test folder and points the folder tree at it.
  void browseTo(const QStringList& names, const QString& where = QString()) {
    // An empty "where" means the test folder itself. Any other folder must exist before the call,
    // because only files are made here.
    const QString target = where.isEmpty() ? folder() : where;
    // Each file holds its own name as its content. After a run this tells which file ended up
    // under which name: x001.jpg that reads "a.jpg" was a.jpg before. The files are written before
    // the path is set, so the list finds them when it reads the folder.
    for (const QString& name : names) WriteFile(target + "/" + name, name.toUtf8());
    // setProperty() only tells that the property took a value, so the path is read back to see
    // that the tree really went there. The file list is asked as well, since it has to follow the
    // tree without being told by the test.
    QVERIFY(find<QObject>("Dir1")->setProperty("path", target));
    QCOMPARE(find<QObject>("Dir1")->property("path").toString(), target);
    QCOMPARE(find<QObject>("File1")->property("path").toString(), target);
  }
  void selectAll() { list("File1")->selectAll(); }
  // Puts the files into the test folder, shows it and presses "Get" on all of them.
  void getAll(const QStringList& names) {
    // Everything the file list shows is taken, also files that a test put into the folder
    // beforehand. The current names come in the order of the file list, not in the order of the
    // argument.
    browseTo(names);
    selectAll();
    press("Command1");
  }
  // getAll, then "Ren" with the prefix typed into Text1.
  void getAndRen(const QStringList& names, const QString& prefix) {
    getAll(names);
    // Text2 is left alone, so the numbers start at the 0 it opens with: the prefix "x" gives x000,
    // x001 and so on.
    typeInto("Text1", prefix);
    press("Command2");
  }
  // Puts the files into the test folder, "Get" on those of the given rows of the file list,
  // then "Ren" with the prefix.
  void getRowsAndRen(const QStringList& names, const QList<int>& rows, const QString& prefix) {
    browseTo(names);
    // The rows count in the sorted file list, not in "names". The list allows an extended
    // selection, so each setSelected(true) adds to the rows already taken.
    for (int row : rows) list("File1")->item(row)->setSelected(true);
    press("Command1");
    typeInto("Text1", prefix);
    press("Command2");
    // The marks arrive later than the names themselves. Tests that read tool tips or colours right
    // after this call depend on the wait; getAndRen() leaves it out.
    waitForMarks();
  }
  // The marks of List2 follow the list once the run's dry run is ready.
  // Moves a current name through the move/delete dialog: select it, right press, type the
  // position, press "移動" (or "削除" when position is empty).
  void moveWithDialog(int row, const QString& position) {
    QListWidget* names = list("List1");
    // The right press opens the dialog for the selected entry, not for the one under the pointer,
    // so the row has to be selected by a left click first.
    ClickRow(names, row);
    const QPoint centre = names->visualItemRect(names->item(row)).center();
    QTest::mousePress(names->viewport(), Qt::RightButton, Qt::NoModifier, centre);
    QTest::mouseRelease(names->viewport(), Qt::RightButton, Qt::NoModifier, centre);
    Dialog* dialog = Dialog::Current();
    QVERIFY(dialog != nullptr);
    // The position is the text a user types and counts from 1, while the row counts from 0:
    // moveWithDialog(0, "3") sends the first name to the third place. Command1 is here the
    // dialog's own button, not the window's "Get", which has the same object name.
    if (position.isEmpty()) {
      QTest::mouseClick(dialog->findChild<QAbstractButton*>("Command1"), Qt::LeftButton);
    } else {
      dialog->findChild<QLineEdit*>("Text3")->setText(position);
      QTest::mouseClick(dialog->findChild<QAbstractButton*>("OKButton"), Qt::LeftButton);
    }
    DiscardClosedWindows();
  }
  // Types text as a user does: Latin letters by keys, Japanese through the input method.
  void typeInto(const char* name, const QString& text) {
    auto* box = find<QLineEdit>(name);
    box->setFocus();
    // The old text is removed by a key of its own and not just typed over. An empty text types
    // nothing, so without the Delete key the former content would stay in the box.
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    for (const QChar c : text) {
      // Key events are used for the ASCII range only; other characters come as text committed by
      // an input method. One QChar is sent at a time, so the text must not hold characters that
      // need a surrogate pair.
      if (c.unicode() < 0x80) {
        QTest::keyClicks(box, QString(c));
      } else {
        QInputMethodEvent commit;
        commit.setCommitString(QString(c));
        // sendEvent() delivers at once, which keeps the committed characters in order with the
        // typed ones.
        QApplication::sendEvent(box, &commit);
      }
    }
  }

 private slots:
  // Test mode turns the data, settings and cache locations of QStandardPaths to folders for tests,
  // so the user's own are left alone. Desktop and Documents are not covered by it, which is why
  // the test of the shortcut buttons sets HOME.
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

  void init() { openWindow(); }

  void cleanup() {
    // The small windows are reached through static functions and not through this object, so one
    // left open would still be the current one in the next test. They are closed before the main
    // window that they work with.
    Form2::CloseIfOpen();
    Dialog::CloseIfOpen();
    Dialog1::CloseIfOpen();
    // The version window stays open when the main window closes, so it has to be closed here on
    // its own.
    if (frmAbout::Current() != nullptr) frmAbout::Current()->close();
    DiscardClosedWindows();
    closeWindow();
  }

  // ---- The window as it opens --------------------------------------------------------------

  void opensAtTheRootWithAnEmptyJob() {
    QCOMPARE(window_->windowTitle(), QString("Pelmo"));
    QCOMPARE(window_->objectName(), QString("Form1"));
    QVERIFY(!window_->windowIcon().isNull());
    QVERIFY(!(window_->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(window_->windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(find<QObject>("Dir1")->property("path").toString(), QDir::rootPath());
    QCOMPARE(find<QObject>("File1")->property("path").toString(), QDir::rootPath());
    QCOMPARE(QString::fromStdString(window_->job().work_dir.string()), QDir::rootPath());
    QCOMPARE(find<QComboBox>("Drive1")->currentData().toString(), QDir::rootPath());
    // isHidden() tells that the button itself was hidden, while !isVisible() would also be true
    // because of a hidden parent. "go" must stay away until "Ren" has made new names.
    QVERIFY(button("Command3")->isHidden());
    QVERIFY(button("Command1")->isVisible());
    QVERIFY(button("Command2")->isVisible());
    QCOMPARE(label("Label6")->text(), QString("0"));
    QCOMPARE(label("Label7")->text(), QString("0"));
    QCOMPARE(label("Label8")->text(), QString("0"));
    // The two labels are never seen here, but their texts still hold the clicked position in each
    // list; "0" means that none was clicked.
    QVERIFY(label("Label7")->isHidden());
    QVERIFY(label("Label8")->isHidden());
    QVERIFY(label("Label5")->text().isEmpty());
    QCOMPARE(window_->curPositionText(), QString("0"));
    QCOMPARE(window_->newPositionText(), QString("0"));
    QCOMPARE(find<QLineEdit>("Text1")->text(), QString());
    QCOMPARE(find<QLineEdit>("Text2")->text(), QString("0"));
    QCOMPARE(find<QLineEdit>("Text2")->maxLength(), 3);
    // alignment() also holds the vertical part, so it is masked before the comparison.
    QCOMPARE(find<QLineEdit>("Text1")->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    QCOMPARE(find<QLineEdit>("Text2")->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    QCOMPARE(label("Label6")->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    QCOMPARE(list("List1")->count(), 0);
    QCOMPARE(list("List2")->count(), 0);
    QCOMPARE(list("File1")->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(list("List1")->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(list("List2")->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(!action("on_pic")->isChecked());
    QVERIFY(!action("on_txt")->isChecked());
    QVERIFY(!action("on_pair")->isChecked());
    QCOMPARE(window_->job().pic_flag, 0);
    QCOMPARE(window_->job().txt_flag, 0);
    QCOMPARE(window_->job().pair_flag, 0);
    QVERIFY(prompt_->notices.isEmpty());
    SaveScreenshot(window_, "Form1-empty");
  }

  void controlsCarryTheirCaptionsAndTooltips_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("tooltip");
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
                              << ""
                              << "デスクトップ";
    QTest::newRow("Command5") << "Command5"
                              << ""
                              << "マイドキュメント";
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
    QTest::newRow("List1") << "List1"
                           << ""
                           << "移動はドラッグ削除は選択して右クリック";
    QTest::newRow("List2") << "List2"
                           << ""
                           << "左クリックでファイル名の編集";
    QTest::newRow("Drive1") << "Drive1"
                            << ""
                            << "";
    QTest::newRow("Dir1") << "Dir1"
                          << ""
                          << "";
    QTest::newRow("File1") << "File1"
                           << ""
                           << "";
  }
  void controlsCarryTheirCaptionsAndTooltips() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, tooltip);
    // The temporary byte array lives until the end of this whole expression, so the pointer is
    // good for the call. It must not be kept in a variable and used later.
    QWidget* control = find<QWidget>(name.toLatin1().constData());
    QVERIFY(control != nullptr);
    QCOMPARE(control->toolTip(), tooltip);
    // Only buttons and labels have a caption to compare. For the lists, the tree and the drive
    // selector the column is empty and is not looked at.
    if (auto* b = qobject_cast<QAbstractButton*>(control)) QCOMPARE(b->text(), caption);
    if (auto* l = qobject_cast<QLabel*>(control)) QCOMPARE(l->text(), caption);
  }

  void menuHoldsItsItemsInOrder() {
    auto* file_ren = find<QMenu>("file_ren");
    QVERIFY(file_ren != nullptr);
    QCOMPARE(file_ren->title(), QString("ファイル"));
    QCOMPARE(window_->menuBar()->actions().size(), 1);
    QCOMPARE(window_->menuBar()->actions().front(), file_ren->menuAction());
    QStringList items;
    for (QAction* a : file_ren->actions()) {
      // A sub-menu stands in the list through its menu action, so its name is taken from the menu:
      // the options appear as op_set. The comparison then covers the separators and the order as
      // well.
      items.append(a->menu() ? a->menu()->objectName() : a->objectName());
    }
    QCOMPARE(items, QStringList({"save_list", "sort_time", "light_table", "test", "f_delet",
                                 "undo_run", "test1", "op_set", "Ver_open"}));
    QCOMPARE(action("light_table")->text(), QString("サムネイルで並べる"));
    QCOMPARE(action("light_table")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_T));
    QVERIFY(!action("light_table")->isEnabled());  // enabled while List1 holds names
    QCOMPARE(action("undo_run")->text(), QString("元に戻す"));
    QCOMPARE(action("undo_run")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));
    QVERIFY(action("test")->isSeparator());
    QVERIFY(action("test1")->isSeparator());
    auto* op_set = find<QMenu>("op_set");
    QCOMPARE(op_set->title(), QString("オプション"));
    QCOMPARE(op_set->actions(),
             QList<QAction*>({action("on_pic"), action("on_txt"), action("on_pair")}));
    // The items that have no shortcut and are enabled from the start. light_table and undo_run are
    // left out because they have shortcuts, and light_table is disabled while no current names are
    // listed.
    const QList<std::pair<const char*, QString>> texts = {
        {"save_list", "リストを保存"},
        {"sort_time", "撮影日時順に並べる"},
        {"f_delet", "ファイルの削除"},
        {"on_pic", "画像を表示"},
        {"on_txt", "テキストファイルの作成"},
        {"on_pair", "同じ名前のファイルは同じ番号"},
        {"Ver_open", "バージョン"}};
    for (const auto& [name, text] : texts) {
      QCOMPARE(action(name)->text(), text);
      QVERIFY(action(name)->shortcut().isEmpty());
      QVERIFY(action(name)->isEnabled());
    }
    QVERIFY(action("on_pic")->isCheckable());
    QVERIFY(action("on_txt")->isCheckable());
    QVERIFY(action("on_pair")->isCheckable());
    QVERIFY(!action("sort_time")->isCheckable());

    // The menu and its options as the user sees them.
    file_ren->popup(window_->mapToGlobal(QPoint(0, 0)));
    // popup() returns at once, unlike exec(), so the test keeps control; it then has to wait until
    // the menu is on the screen before drawing it.
    QVERIFY(QTest::qWaitForWindowExposed(file_ren));
    SaveScreenshot(file_ren, "Form1-menu");
    op_set->popup(file_ren->geometry().topRight());
    QVERIFY(QTest::qWaitForWindowExposed(op_set));
    SaveScreenshot(op_set, "Form1-menu-options");
    op_set->close();
    file_ren->close();
  }

  // ---- Places, size and order --------------------------------------------------------------

  void controlsStandWhereDesigned_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");  // twips / 15
    // Each rectangle holds x, y, width and height inside the client area, below the menu bar.
    QTest::newRow("Drive1") << "Drive1" << QRect(0, 0, 129, 20);
    QTest::newRow("Command1") << "Command1" << QRect(216, 8, 29, 41);
    QTest::newRow("Command2") << "Command2" << QRect(464, 8, 29, 41);
    QTest::newRow("Text1") << "Text1" << QRect(256, 24, 121, 18);
    QTest::newRow("Command3") << "Command3" << QRect(592, 8, 29, 41);
    QTest::newRow("Dir1") << "Dir1" << QRect(0, 24, 209, 160);
    QTest::newRow("File1") << "File1" << QRect(0, 184, 209, 270);
    QTest::newRow("Label1") << "Label1" << QRect(216, 456, 121, 17);
    QTest::newRow("Label2") << "Label2" << QRect(424, 456, 137, 17);
    QTest::newRow("Label3") << "Label3" << QRect(392, 8, 81, 17);
    QTest::newRow("Label4") << "Label4" << QRect(256, 8, 81, 17);
    QTest::newRow("Text2") << "Text2" << QRect(392, 24, 49, 18);
    QTest::newRow("List1") << "List1" << QRect(216, 54, 201, 400);
    QTest::newRow("List2") << "List2" << QRect(424, 54, 201, 400);
    QTest::newRow("Label5") << "Label5" << QRect(504, 8, 81, 41);
    QTest::newRow("Label6") << "Label6" << QRect(344, 456, 73, 17);
    QTest::newRow("Label7") << "Label7" << QRect(0, 456, 25, 17);
    QTest::newRow("Command4") << "Command4" << QRect(144, 0, 25, 20);
    QTest::newRow("Command5") << "Command5" << QRect(176, 0, 25, 20);
    QTest::newRow("Label8") << "Label8" << QRect(40, 456, 33, 17);
  }
  void controlsStandWhereDesigned() {
    QFETCH(QString, name);
    QFETCH(QRect, place);
    QWidget* control = find<QWidget>(name.toLatin1().constData());
    QVERIFY(control != nullptr);
    QWidget* client = window_->centralWidget();
    // The place is mapped to the client area instead of read from geometry(), which counts from
    // the direct parent and would differ for a control inside another container.
    QCOMPARE(QRect(control->mapTo(client, QPoint(0, 0)), control->size()), place);
  }

  void sizeIsHeldFixed() {
    QWidget* client = window_->centralWidget();
    QCOMPARE(client->size(), QSize(627, 468));
    // The client area starts right under the menu bar. The bar's height depends on the font and
    // the style, so it is added to the expected size and not written as a number.
    QCOMPARE(client->mapTo(window_, QPoint(0, 0)).y(), window_->menuBar()->height());
    const QSize designed = window_->size();
    QCOMPARE(designed, QSize(627, 468 + window_->menuBar()->height()));
    // Sizes both above and below the designed one are tried. The window system may answer a resize
    // later, so the comparison is repeated until it holds or time runs out.
    window_->resize(900, 700);
    QTRY_COMPARE(window_->size(), designed);
    window_->resize(300, 200);
    QTRY_COMPARE(window_->size(), designed);
    QCOMPARE(window_->minimumSize(), window_->maximumSize());
  }

  void tabOrderIsAsDesigned() {
    const QStringList designed = {"Drive1",   "Command1", "Command2", "Text1",
                                  "Command3", "Dir1",     "File1",    "Text2",
                                  "List1",    "List2",    "Command4", "Command5"};
    QWidget* first = find<QWidget>("Drive1");
    QStringList order;
    QWidget* w = first;
    // The focus chain is a ring through all widgets of the window, including labels and the inner
    // parts of lists. Only designed names that take Tab are noted. The second condition lets one
    // name too many through and then stops, so a wrong chain ends in a failed comparison and not
    // in an endless walk.
    do {
      if (designed.contains(w->objectName()) && (w->focusPolicy() & Qt::TabFocus)) {
        order.append(w->objectName());
      }
      w = w->nextInFocusChain();
    } while (w != first && order.size() <= designed.size());
    QCOMPARE(order, designed);
    for (const char* name :
         {"Label1", "Label2", "Label3", "Label4", "Label5", "Label6", "Label7", "Label8"}) {
      QCOMPARE(label(name)->focusPolicy(), Qt::NoFocus);
    }
  }

  // Every caption is readable in full in its control, the option notice too.
  void textsFitTheirControls() {
    action("on_txt")->trigger();
    // A label shows what lies inside the client area; the lowest labels reach past its edge.
    QWidget* client = window_->centralWidget();
    for (QLabel* l : client->findChildren<QLabel*>()) {
      if (l->text().isEmpty()) continue;
      // Label1, for example, starts at 456 and is 17 high, while the client area ends at 468, so
      // its text has to fit into 12 rows.
      const QRect visible = l->geometry() & client->rect();
      // heightForWidth() gives the height the text needs when it is wrapped at that width. A text
      // that needs one line more than the label has room for fails here, with the label's name as
      // the message.
      QVERIFY2(l->heightForWidth(visible.width()) <= visible.height(), qPrintable(l->objectName()));
    }
    // The picture and the caption under it stand inside the button's bevel.
    for (const char* name : {"Command1", "Command2", "Command3", "Command4", "Command5"}) {
      auto* b = qobject_cast<PictureButton*>(button(name));
      QVERIFY(b != nullptr);
      const QSize picture = InkSize(b->picture());
      const QFontMetrics metrics = b->fontMetrics();
      // The caption needs the height of its own letters and a gap of 2 to the picture. Buttons
      // without a caption, such as Command4, need neither.
      const int caption =
          b->text().isEmpty() ? 0 : metrics.tightBoundingRect(b->text()).height() + 2;
      // One pixel is kept on each side for the bevel. Command1 is 29 x 41, so its picture may be
      // 27 wide, its caption 25, and picture and caption together, with the gap, 39 high.
      QVERIFY2(picture.width() + 2 <= b->width(), name);
      QVERIFY2(metrics.horizontalAdvance(b->text()) + 4 <= b->width(), name);
      QVERIFY2(picture.height() + caption + 2 <= b->height(), name);
    }
    SaveScreenshot(window_, "Form1-text-file-option");
  }

  // ---- Browsing ----------------------------------------------------------------------------

  void fileListShowsFilesInFileManagerOrder() {
    QDir(folder()).mkdir("album");
    browseTo({"photo10.jpg", "photo2.jpg", "Photo1.JPG", ".hidden", "b.txt", "a.txt"});
    // Upper and lower case sort alike and digits count as numbers, so photo2 comes before photo10.
    // The dot-file and the folder "album" are not in the list.
    QCOMPARE(Texts(list("File1")),
             QStringList({"a.txt", "b.txt", "Photo1.JPG", "photo2.jpg", "photo10.jpg"}));
    QCOMPARE(QString::fromStdString(window_->job().work_dir.string()), folder());
  }

  void folderTreeShowsTheWayDownAndTheSubFolders() {
    QDir(folder()).mkpath("trip/day10");
    QDir(folder()).mkpath("trip/day2");
    QDir(folder()).mkpath("trip/.cache");
    browseTo({}, folder() + "/trip");
    auto* tree = find<QTreeWidget>("Dir1");
    QStringList rows;
    // The iterator visits a parent before its children, so one flat list shows the nesting and
    // proves that no other folders are in the tree. Siblings of the folders on the way down would
    // appear here as extra rows.
    for (QTreeWidgetItemIterator it(tree); *it; ++it) rows.append((*it)->text(0));
    // From the top down to the current folder, then its sub-folders without dot-folders.
    QStringList expected = {QDir::rootPath()};
    // The way down depends on where the temporary folder was made, so it is built from the real
    // path: one row for each part after the root.
    for (const QString& part : folder().split('/', Qt::SkipEmptyParts)) expected.append(part);
    expected << "trip"
             << "day2"
             << "day10";
    QCOMPARE(rows, expected);
    QCOMPARE(tree->currentItem()->text(0), QString("trip"));

    // A double-click opens a folder; the file list and the job follow.
    WriteFile(folder() + "/trip/day2/x.jpg", "x");
    // day2 is the first child because the sub-folders are sorted by number as well, before day10.
    QTreeWidgetItem* day2 = tree->currentItem()->child(0);
    DoubleClick(tree, day2);
    // The comparison is repeated, so the opening may also come with a later turn of the event
    // loop. The file list and the job are checked only after the tree has arrived.
    QTRY_COMPARE(tree->property("path").toString(), folder() + "/trip/day2");
    QCOMPARE(find<QObject>("File1")->property("path").toString(), folder() + "/trip/day2");
    QCOMPARE(Texts(list("File1")), QStringList({"x.jpg"}));
    QCOMPARE(QString::fromStdString(window_->job().work_dir.string()), folder() + "/trip/day2");

    // The folder above opens the same way.
    QTreeWidgetItem* up = tree->currentItem()->parent();
    DoubleClick(tree, up);
    QTRY_COMPARE(tree->property("path").toString(), folder() + "/trip");
  }

  void aFolderThatCannotBeOpenedFailsVisibly_data() {
    QTest::addColumn<QString>("target");
    QTest::newRow("missing") << "missing";
    QTest::newRow("a file") << "plain.txt";
    QTest::newRow("empty") << "";
  }
  void aFolderThatCannotBeOpenedFailsVisibly() {
    QFETCH(QString, target);
    browseTo({"plain.txt"});
    // The empty case has to stay an empty string. Joined to the test folder it could name a folder
    // that does open.
    const QString path = target.isEmpty() ? QString() : file(target);
    // setPath() is called on the widgets themselves because its result is wanted: false for a
    // refused path. Through setProperty() only the acceptance of the value would be seen.
    auto* tree = window_->findChild<FolderTree*>("Dir1");
    auto* files = window_->findChild<FileList*>("File1");
    QVERIFY(!tree->setPath(path));
    QVERIFY(!files->setPath(path));
    // A refused path leaves the tree and the list where they were, with their content, so the
    // window never shows a folder that the job does not have.
    QCOMPARE(tree->path(), folder());
    QCOMPARE(files->path(), folder());
    QCOMPARE(Texts(files), QStringList({"plain.txt"}));
  }

  void aVanishedFolderInTheTreeIsReportedAndDropped() {
    QDir(folder()).mkdir("gone");
    browseTo({"a.jpg"});
    auto* tree = find<QTreeWidget>("Dir1");
    QTreeWidgetItem* gone = tree->currentItem()->child(0);
    QCOMPARE(gone->text(0), QString("gone"));
    // The folder is removed behind the tree's back, so the row is still there to be clicked. After
    // the double-click the row is dropped, so "gone" must not be used again.
    QVERIFY(QDir(folder()).rmdir("gone"));
    DoubleClick(tree, gone);
    QTRY_COMPARE(prompt_->noticeTexts(), QStringList({"ドライブが読み込めません"}));
    QCOMPARE(tree->property("path").toString(), folder());
    QCOMPARE(tree->currentItem()->childCount(), 0);
    QCOMPARE(Texts(list("File1")), QStringList({"a.jpg"}));
  }

  void drivesAreTheMountedVolumesWithoutTheSystemsOwn() {
    struct Case {
      const char* what;
      // Each entry gives the mount point, the volume's name and the type of its file system. A
      // fourth value of false is given for /mnt/gone, which is then not offered although its type
      // is an ordinary one.
      std::vector<MountedVolume> mounted;
      QStringList labels;  // what the selector shows, in its order
    };
    const std::vector<Case> cases = {
        {"a desktop with a card",
         {{"/", "", "ext4"},
          {"/proc", "", "proc"},
          {"/sys", "", "sysfs"},
          {"/dev", "", "devtmpfs"},
          {"/dev/shm", "", "tmpfs"},
          {"/run", "", "tmpfs"},
          {"/run/user/1000", "", "tmpfs"},
          {"/run/user/1000/gvfs", "", "fuse.gvfsd-fuse"},
          {"/run/media/me/CARD", "CARD", "fuseblk"},
          {"/snap/core/1", "", "squashfs"},
          {"/tmp", "", "tmpfs"},
          {"/boot/efi", "", "vfat"},
          {"/mnt/usb", "STICK", "vfat"},
          {"/mnt/gone", "GONE", "vfat", false}},
         {"/", "/boot/efi", "STICK (/mnt/usb)", "CARD (/run/media/me/CARD)"}},
        {"the root missing from the table",
         {{"/mnt/usb", "USB", "exfat"}},
         {"/", "USB (/mnt/usb)"}},
        {"a root of a pseudo file system, named", {{"/", "live", "overlay"}}, {"live (/)"}},
        {"the system's own places on real disks",
         {{"/var/lib/docker/volumes", "", "ext4"}, {"/run/lock", "", "ext4"}, {"/", "", "ext4"}},
         {"/"}},
    };
    for (const Case& c : cases) {
      // The choice goes by place as well as by type. /run/lock is dropped although it is on ext4,
      // and /run/media is kept although it lies under /run. The root is offered whatever its type,
      // here "overlay", and is added where the table lacks it.
      const std::vector<Volume> volumes = DriveVolumes(c.mounted, "/");
      QStringList labels;
      for (const Volume& v : volumes) labels.append(v.label);
      // A volume with a name shows as "name (path)", one without shows its path. The rows come in
      // the order of the paths, with the root first. The comparison goes through QVERIFY2 so that
      // a failure names the case.
      QVERIFY2(labels == c.labels, qPrintable(QString(c.what) + ": " + labels.join(", ")));
      QCOMPARE(volumes.front().root, QString("/"));
    }
  }

  void fixedVolumesFindTheVolumeThatHoldsAPath() {
    FixedVolumes volumes({{"/", "/"}, {"/mnt/card", "CARD"}, {"/mnt/card/inner", "INNER"}});
    QCOMPARE(volumes.volumeAt("/mnt/card").label, QString("CARD"));
    // A path belongs to the volume with the longest root that contains it, so /mnt/card/inner/x
    // goes to INNER and not to CARD. Roots match by whole folder names: /mnt/cardigan only begins
    // with the same letters as /mnt/card and falls back to "/".
    QCOMPARE(volumes.volumeAt("/mnt/card/DCIM").label, QString("CARD"));
    QCOMPARE(volumes.volumeAt("/mnt/card/inner/x").label, QString("INNER"));
    QCOMPARE(volumes.volumeAt("/mnt/cardigan").label, QString("/"));
    QCOMPARE(volumes.volumeAt("/").label, QString("/"));
    FixedVolumes none({});
    // Without any volume the answer is not empty: the path itself serves as the root.
    QCOMPARE(none.volumeAt("/x").root, QString("/x"));
  }

  void theDriveSelectorOffersTheVolumesOfItsSourceOnceShown() {
    // A card put in while the window is open appears when the selector drops down.
    struct Changing : VolumeSource {
      // The test changes this list while the window is open. The window works with this very
      // object, so the object is declared before the window and is destroyed after it.
      std::vector<Volume> list;
      // Counts the calls of volumes() only. volumeAt() does not count, so a window that finds its
      // current volume on opening has not yet read the whole list.
      int reads = 0;
      std::vector<Volume> volumes() override {
        ++reads;
        return list;
      }
      Volume volumeAt(const QString& path) override { return FixedVolumes(list).volumeAt(path); }
    } volumes;
    volumes.list = {{QDir::rootPath(), "ROOT"}, {folder(), "DISK"}};
    Form1 window(prompt_.get(), volumes);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* drives = window.findChild<DriveBox*>("Drive1");
    const auto shown = [drives] {
      QStringList texts;
      for (int i = 0; i < drives->count(); ++i) texts.append(drives->itemText(i));
      return texts;
    };
    // The full list comes only after the window has been shown, hence the repeated comparison. The
    // current drive stays chosen when the list is filled in.
    QTRY_COMPARE(shown(), QStringList({"ROOT", "DISK"}));
    QCOMPARE(drives->currentData().toString(), QDir::rootPath());
    // Showing the window costs one reading of the volumes and no more. Dropping the selector down
    // reads them again, which the next steps rely on.
    QCOMPARE(volumes.reads, 1);

    volumes.list.push_back({folder() + "/card", "CARD"});
    drives->showPopup();
    QCOMPARE(shown(), QStringList({"ROOT", "DISK", "CARD"}));
    QCOMPARE(drives->currentText(), QString("ROOT"));
    drives->hidePopup();

    // A drive that has gone stays while it is chosen.
    drives->setCurrentIndex(1);
    volumes.list = {{QDir::rootPath(), "ROOT"}};
    drives->showPopup();
    // The chosen drive is no longer in the source, so its name "DISK" is lost and it is shown by
    // its root path. Without this row the selector would jump to another drive that nobody chose.
    QCOMPARE(shown(), QStringList({"ROOT", folder()}));
    QCOMPARE(drives->currentRoot(), folder());
    drives->hidePopup();
  }

  void theDriveSelectorReadsTheOtherDrivesOncePainted() {
    const auto texts = [](const QComboBox& box) {
      QStringList shown;
      for (int i = 0; i < box.count(); ++i) shown.append(box.itemText(i));
      return shown;
    };
    FixedVolumes volumes({{QDir::rootPath(), "ROOT"}, {folder(), "DISK"}});

    DriveBox drives(volumes);
    drives.setCurrentVolumeFirst({QDir::rootPath(), "current only"});
    QCOMPARE(texts(drives), QStringList({"current only"}));
    drives.grab();  // the first painting
    // Events are handled after the painting, so that a reading which the painting left for the
    // event loop can finish before the list is compared.
    QCoreApplication::processEvents();
    QCOMPARE(texts(drives), QStringList({"ROOT", "DISK"}));
    QCOMPARE(drives.currentRoot(), QDir::rootPath());

    // Volumes given before the first painting are not replaced.
    DriveBox given(volumes);
    given.setCurrentVolumeFirst({QDir::rootPath(), "current only"});
    // Here the whole list is given before the box is ever drawn, with names that differ from those
    // of the source. A reading at the first painting would put ROOT and DISK in their place and
    // lose the choice.
    given.setVolumes({{QDir::rootPath(), "A"}, {folder(), "B"}}, folder());
    given.grab();
    QCoreApplication::processEvents();
    QCOMPARE(texts(given), QStringList({"A", "B"}));
    QCOMPARE(given.currentRoot(), folder());
  }

  void choosingADriveOpensItsRootOrSaysItCannot() {
    QDir(folder()).mkpath("card/DCIM");
    const QString card = folder() + "/card";
    auto* drives = window_->findChild<DriveBox*>("Drive1");
    drives->setVolumes({{QDir::rootPath(), QDir::rootPath()},
                        {card, "CARD"},
                        {folder() + "/not-inserted", "EMPTY"}},
                       QDir::rootPath());
    // Filling the selector is not a choice by the user: although one of the drives cannot be
    // opened, no message comes until it is chosen.
    QVERIFY(prompt_->notices.isEmpty());

    // Changing the index has the same effect as a choice from the list and opens the folder at
    // once.
    drives->setCurrentIndex(1);
    QCOMPARE(find<QObject>("Dir1")->property("path").toString(), card);
    auto* tree = find<QTreeWidget>("Dir1");
    QCOMPARE(tree->topLevelItem(0)->text(0), card);  // the tree starts at the drive's root
    QVERIFY(prompt_->notices.isEmpty());

    // Inside the drive the tree still starts at its root.
    QTreeWidgetItem* dcim = tree->currentItem()->child(0);
    DoubleClick(tree, dcim);
    QTRY_COMPARE(tree->property("path").toString(), card + "/DCIM");
    // Going down into the drive must not add the folders above it: the drive's root stays the only
    // item at the top.
    QCOMPARE(tree->topLevelItemCount(), 1);
    QCOMPARE(tree->topLevelItem(0)->text(0), card);

    // A drive without a medium: the message, the tree stays, the selector keeps the choice.
    drives->setCurrentIndex(2);
    QCOMPARE(prompt_->noticeTexts(), QStringList({"ドライブが読み込めません"}));
    QCOMPARE(tree->property("path").toString(), card + "/DCIM");
    QCOMPARE(find<QObject>("File1")->property("path").toString(), card + "/DCIM");
    QCOMPARE(drives->currentIndex(), 2);
  }

  void shortcutButtonsOpenDesktopAndDocuments_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sub_folder");
    QTest::addColumn<bool>("exists");
    QTest::newRow("desktop") << "Command4"
                             << "Desktop" << true;
    QTest::newRow("documents") << "Command5"
                               << "Documents" << true;
    QTest::newRow("no desktop") << "Command4"
                                << "Desktop" << false;
    QTest::newRow("no documents") << "Command5"
                                  << "Documents" << false;
  }
  void shortcutButtonsOpenDesktopAndDocuments() {
    QFETCH(QString, name);
    QFETCH(QString, sub_folder);
    QFETCH(bool, exists);
    const QByteArray home = qgetenv("HOME");
    // Desktop and Documents are looked up below HOME, so a home inside the test folder keeps the
    // user's real folders out of the test.
    const QString fake_home = folder() + "/home";
    QDir().mkpath(fake_home);
    qputenv("HOME", fake_home.toLocal8Bit());
    // A failed comparison returns from the test early. The guard puts HOME back on that way too,
    // so that the following tests do not get the false home.
    const auto restore = qScopeGuard([&] { qputenv("HOME", home); });
    const QString location =
        name == "Command4" ? QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)
                           : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Makes sure that the false home decides the location before a folder is made there. With any
    // other answer the test would create folders outside its own.
    QCOMPARE(location, fake_home + "/" + sub_folder);
    if (exists) QVERIFY(QDir().mkpath(location));
    // A known folder is shown first, so that a failed jump can be told by the tree and the list
    // staying here.
    browseTo({"here.jpg"});
    const QString drive = find<QComboBox>("Drive1")->currentText();

    press(name.toLatin1().constData());
    if (exists) {
      QVERIFY(prompt_->notices.isEmpty());
      QCOMPARE(find<QObject>("Dir1")->property("path").toString(), location);
      QCOMPARE(find<QObject>("File1")->property("path").toString(), location);
    } else {
      QCOMPARE(prompt_->noticeTexts(), QStringList({"ドライブが読み込めません"}));
      // The detail names the folder that is missing.
      QCOMPARE(prompt_->notices.front().details, "フォルダ「" + QDir::toNativeSeparators(location) +
                                                     "」を開けません: フォルダがありません");
      QCOMPARE(find<QObject>("Dir1")->property("path").toString(), folder());
      QCOMPARE(Texts(list("File1")), QStringList({"here.jpg"}));
    }
    // The drive selector keeps its text in all cases, also after a jump to a folder that opens.
    QCOMPARE(find<QComboBox>("Drive1")->currentText(), drive);
  }

  // ---- "Get" -------------------------------------------------------------------------------

  void getTakesTheSelectionInFileListOrder() {
    browseTo({"c.jpg", "a.jpg", "b.jpg", "d.jpg"});
    QCOMPARE(Texts(list("File1")), QStringList({"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
    // Ctrl-clicks on the third, the first and the second.
    ClickRow(list("File1"), 2);
    // The rows are clicked in the order 2, 0, 1, yet the names arrive as a, b, c: "Get" goes
    // through the rows from the top and not by the order of the clicks.
    ClickRow(list("File1"), 0, Qt::ControlModifier);
    ClickRow(list("File1"), 1, Qt::ControlModifier);
    press("Command1");
    QCOMPARE(Texts(list("List1")), QStringList({"a.jpg", "b.jpg", "c.jpg"}));
    QCOMPARE(window_->job().cur_names, (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    QCOMPARE(list("List2")->count(), 0);
    // The counter is the position, a slash and the number of names. A space always stands before
    // the count, so twelve names give "0/ 12". "Get" puts the position back to 0.
    QCOMPARE(label("Label6")->text(), QString("0/ 3"));
    QCOMPARE(label("Label7")->text(), QString("0"));
    QVERIFY(button("Command3")->isHidden());
    QVERIFY(prompt_->notices.isEmpty());

    // A Shift-click selects a range; a second "Get" replaces the first one's list.
    ClickRow(list("File1"), 1);
    ClickRow(list("File1"), 3, Qt::ShiftModifier);
    press("Command1");
    QCOMPARE(Texts(list("List1")), QStringList({"b.jpg", "c.jpg", "d.jpg"}));
  }

  void getCountsTheSelection_data() {
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("counter");
    QTest::newRow("none") << 3 << 0 << "0/ 0";
    QTest::newRow("five") << 7 << 5 << "0/ 5";
    QTest::newRow("twelve") << 12 << 12 << "0/ 12";
  }
  void getCountsTheSelection() {
    QFETCH(int, files);
    QFETCH(int, selected);
    QFETCH(QString, counter);
    QStringList names;
    for (int i = 1; i <= files; ++i) names.append(QString("img%1.jpg").arg(i));
    browseTo(names);
    for (int i = 0; i < selected; ++i) list("File1")->item(i)->setSelected(true);
    QString counter_at_notice;
    // The callback runs while the message is open, so it records what the user would see behind
    // it. Reading the label only after the press could not tell whether it changed before or after
    // the message.
    prompt_->on_notice = [&](const QString&) { counter_at_notice = label("Label6")->text(); };
    press("Command1");
    QCOMPARE(list("List1")->count(), selected);
    QCOMPARE(label("Label6")->text(), counter);
    QCOMPARE(label("Label7")->text(), QString("0"));
    if (selected == 0) {
      // The message comes once, after the labels have changed.
      QCOMPARE(prompt_->noticeTexts(), QStringList({"ファイルを選択してね！"}));
      QCOMPARE(counter_at_notice, counter);
    } else {
      QVERIFY(prompt_->notices.isEmpty());
    }
  }

  void getAfterRenEmptiesTheNewNamesAndHidesGo() {
    getAll({"a.jpg", "b.jpg"});
    press("Command2");
    QVERIFY(button("Command3")->isVisible());
    QCOMPARE(list("List2")->count(), 2);
    // setSelected(true) only adds a row, so the earlier selection of all files has to be cleared
    // for "Get" to take one.
    list("File1")->clearSelection();
    list("File1")->item(1)->setSelected(true);
    press("Command1");
    // The new names were built for the list before, so a new list of current names must not keep
    // them. The job and the list on the screen are both checked, as "go" works on the job.
    QCOMPARE(Texts(list("List1")), QStringList({"b.jpg"}));
    QCOMPARE(list("List2")->count(), 0);
    QVERIFY(window_->job().new_names.empty());
    QVERIFY(button("Command3")->isHidden());
  }

  // ---- "Ren" -------------------------------------------------------------------------------

  void renBuildsTheNewNamesFromTheTypedTexts_data() {
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QStringList>("expected");
    // The number always has three digits, and the extension is kept as it is written, so b.JPG
    // stays JPG and a name without an extension gets none.
    QTest::newRow("img from 0") << "img"
                                << "0" << QStringList({"img000.jpg", "img001.JPG", "img002"});
    // The number wraps after 999: the files get 999, 000 and 001, and never a fourth digit.
    QTest::newRow("no prefix from 999") << ""
                                        << "999" << QStringList({"999.jpg", "000.JPG", "001"});
    QTest::newRow("Japanese prefix, start cut to 3")
        << "旅行"
        << "12345" << QStringList({"旅行123.jpg", "旅行124.JPG", "旅行125"});
  }
  void renBuildsTheNewNamesFromTheTypedTexts() {
    QFETCH(QString, prefix);
    QFETCH(QString, start);
    QFETCH(QStringList, expected);
    getAll({"a.jpg", "b.JPG", "c"});
    typeInto("Text1", prefix);
    typeInto("Text2", start);
    // The box takes three characters at most, so of the typed "12345" only "123" stays and the
    // numbering starts there.
    QCOMPARE(find<QLineEdit>("Text2")->text(), start.left(3));
    press("Command2");
    QCOMPARE(Texts(list("List2")), expected);
    QCOMPARE(Texts(list("List1")), QStringList({"a.jpg", "b.JPG", "c"}));
    QVERIFY(button("Command3")->isVisible());
    QVERIFY(prompt_->notices.isEmpty());
    // Pressing it again without a change gives the same list.
    press("Command2");
    QCOMPARE(Texts(list("List2")), expected);
  }

  void renWithoutCurrentNamesAsksForFiles() {
    press("Command2");
    QCOMPARE(prompt_->noticeTexts(), QStringList({"ファイルを選択してね！"}));
    QVERIFY(button("Command3")->isHidden());
    QCOMPARE(list("List2")->count(), 0);
  }

  // ---- The new names before "go" ----------------------------------------------------------

  // The order of the current names decides the numbering: a reorder after "Ren" drops the new
  // names built for the order before, and "Ren" numbers the new order.
  void aReorderAfterRenDropsTheNewNamesAndHidesGo_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("drag") << "drag";
    QTest::newRow("move dialog") << "dialog";
  }
  void aReorderAfterRenDropsTheNewNamesAndHidesGo() {
    QFETCH(QString, how);
    // Each file has another extension, so the new names show which file each of them was made for:
    // x000.bmp belongs to a.bmp.
    getAndRen({"a.bmp", "b.txt", "c.jpg"}, "x");
    QCOMPARE(Texts(list("List2")), QStringList({"x000.bmp", "x001.txt", "x002.jpg"}));
    QVERIFY(button("Command3")->isVisible());
    // The first current name goes to the bottom.
    if (how == "drag") {
      // Rows count from 0 and the dialog's positions from 1, so both branches make the same move:
      // the first name goes behind the other two.
      DragRow(list("List1"), 0, 2);
    } else {
      moveWithDialog(0, "3");
    }
    QCOMPARE(Texts(list("List1")), QStringList({"b.txt", "c.jpg", "a.bmp"}));
    // A new name belongs to the current name in the same place. If the old ones were kept after
    // the move, x000.bmp would stand beside b.txt and "go" would give the files wrong extensions.
    QCOMPARE(list("List2")->count(), 0);
    QVERIFY(window_->job().new_names.empty());
    QVERIFY(button("Command3")->isHidden());

    press("Command2");
    QCOMPARE(Texts(list("List2")), QStringList({"x000.txt", "x001.jpg", "x002.bmp"}));
    QVERIFY(button("Command3")->isVisible());
    press("Command3");
    QCOMPARE(Entries(folder()), QStringList({"x000.txt", "x001.jpg", "x002.bmp"}));
    // The contents prove the new order on disk: x000.txt holds what b.txt held, which is now the
    // first file.
    QCOMPARE(ReadFile(file("x000.txt")), QByteArray("b.txt"));
    QCOMPARE(ReadFile(file("x002.bmp")), QByteArray("a.bmp"));
    QVERIFY(prompt_->notices.isEmpty());
  }

  void aMoveThatChangesNothingKeepsTheNewNames() {
    getAndRen({"a.jpg", "b.jpg", "c.jpg"}, "x");
    // Both moves end where they began: row 1 is dropped on itself, and row 2 is sent to position
    // 3, which is the place it already has. The order does not change, so the new names are still
    // right and stay.
    DragRow(list("List1"), 1, 1);
    moveWithDialog(2, "3");
    QCOMPARE(Texts(list("List1")), QStringList({"a.jpg", "b.jpg", "c.jpg"}));
    QCOMPARE(Texts(list("List2")), QStringList({"x000.jpg", "x001.jpg", "x002.jpg"}));
    QVERIFY(button("Command3")->isVisible());
  }

  void aRemovalDropsTheNewNamesAndHidesGo() {
    getAndRen({"a.jpg", "b.jpg", "c.jpg"}, "x");
    moveWithDialog(1, QString());
    QCOMPARE(Texts(list("List1")), QStringList({"a.jpg", "c.jpg"}));
    QCOMPARE(list("List2")->count(), 0);
    QVERIFY(button("Command3")->isHidden());
  }

  // Every new name the run would refuse is marked before "go", with the line the run gives.
  void newNamesTheRunWouldRefuseAreMarked_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QList<int>>("rows");  // the rows of the file list that "Get" takes
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("edited");  // the new name edited by hand, -1 for none
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QList<int>>("marked");
    QTest::addColumn<QStringList>("causes");  // what each marked row's tool tip names
    QTest::addColumn<QList<int>>("notes");    // marked rows the run renames all the same
    // "Get" takes a.jpg and b.jpg only. The new name of a.jpg, x000.jpg, is already on disk as a
    // file outside the job, which the run never replaces; b.jpg gets the free name x001.jpg and
    // has no mark.
    QTest::newRow("a clash with a file outside the job")
        << QStringList({"a.jpg", "b.jpg", "x000.jpg"}) << QList<int>({0, 1}) << "x" << -1 << ""
        << QList<int>({0}) << QStringList({"x000.jpg"}) << QList<int>();
    // A file name cannot hold a slash, so with this prefix each of the new names is refused,
    // whatever the number.
    QTest::newRow("a prefix with a slash")
        << QStringList({"a.jpg", "b.jpg"}) << QList<int>({0, 1}) << "a/b" << -1 << ""
        << QList<int>({0, 1}) << QStringList({"a/b000.jpg", "a/b001.jpg"}) << QList<int>();
    // Both entries are marked, each naming the other.
    QTest::newRow("two entries on one new name")
        << QStringList({"a.jpg", "b.jpg", "c.jpg"}) << QList<int>({0, 1, 2}) << "x" << 2
        << "x000.jpg" << QList<int>({0, 2})
        << QStringList({"後の項目「c.jpg」と同じ", "前の項目「a.jpg」と同じ新しい名前です"})
        << QList<int>({0});
  }
  void newNamesTheRunWouldRefuseAreMarked() {
    QFETCH(QStringList, files);
    QFETCH(QList<int>, rows);
    QFETCH(QString, prefix);
    QFETCH(int, edited);
    QFETCH(QString, edit);
    QFETCH(QList<int>, marked);
    QFETCH(QStringList, causes);
    QFETCH(QList<int>, notes);
    getRowsAndRen(files, rows, prefix);
    if (edited >= 0) editNewName(edited, edit);
    QListWidget* names = list("List2");
    QCOMPARE(names->count(), rows.size());
    const QColor warning = WarningColor(names->palette());
    // If the warning colour were the same as the text colour, the colour comparisons below would
    // pass without showing a mark.
    QVERIFY(warning != names->palette().color(QPalette::Text));
    QStringList tips;
    for (int row = 0; row < names->count(); ++row) {
      QListWidgetItem* item = names->item(row);
      if (marked.contains(row)) {
        QVERIFY2(!item->toolTip().isEmpty(), qPrintable(item->text()));
        QCOMPARE(item->foreground().color(), warning);
        // A cause is found by the place of the row within "marked" and not by the row itself: row
        // 2 of {0, 2} takes the second cause.
        QVERIFY2(item->toolTip().contains(causes.at(marked.indexOf(row))),
                 qPrintable(item->toolTip()));
        // Rows in "notes" carry a mark but are renamed, so the run reports no line for them. Only
        // the tips of refused rows are gathered for the comparison after the run.
        if (!notes.contains(row)) tips.append(item->toolTip());
      } else {
        // Rows that will be renamed carry no tool tip of their own and the list's text colour.
        QVERIFY2(item->data(Qt::ToolTipRole).isNull(), qPrintable(item->toolTip()));
        // No brush means that the row has no colour of its own and follows the palette of the
        // list.
        QCOMPARE(item->foreground().style(), Qt::NoBrush);
      }
    }
    // The marks of the rows it refuses are the lines the run itself reports.
    press("Command3");
    QCOMPARE(prompt_->noticeTexts(), QStringList({"いくつかのファイルは作成出来ませんでした"}));
    // The run reports one line for each file it refused. A tip has to match a whole line, so the
    // marks and the run cannot explain the same refusal in different words.
    const QStringList reported = prompt_->notices.front().details.split('\n');
    for (const QString& tip : tips) QVERIFY2(reported.contains(tip), qPrintable(tip));
  }

  void anEditThatMendsANameClearsItsMark() {
    getAndRen({"a.jpg", "b.jpg"}, "x");
    waitForMarks();
    QCOMPARE(ToolTips(list("List2")), QStringList({"", ""}));
    // The second name now equals the first, which concerns both rows. That is why the tips of both
    // are compared once the name has been changed again.
    editNewName(1, "x000.jpg");
    QVERIFY(!list("List2")->item(1)->toolTip().isEmpty());
    editNewName(1, "own.jpg");
    QCOMPARE(Texts(list("List2")), QStringList({"x000.jpg", "own.jpg"}));
    QCOMPARE(ToolTips(list("List2")), QStringList({"", ""}));
    QCOMPARE(list("List2")->item(1)->foreground().style(), Qt::NoBrush);
  }

  // The marks read on a light and on a dark palette, and follow a change of palette.
  void marksReadOnLightAndDarkPalettes() {
    // Three marks come from one list: b.jpg would become x001.jpg, which lies outside the job, and
    // c.jpg, first x002.jpg, is changed to the x000.jpg that a.jpg already has.
    getRowsAndRen({"a.jpg", "b.jpg", "c.jpg", "x001.jpg"}, {0, 1, 2}, "x");
    editNewName(2, "x000.jpg");
    QListWidget* names = list("List2");
    const QList<int> marked = {0, 1, 2};  // 0 and 2 have one new name
    const auto check = [&](const char* shot) {
      const QPalette& palette = names->palette();
      for (int row : marked) {
        const QColor colour = names->item(row)->foreground().color();
        QCOMPARE(colour, WarningColor(palette));
        // 4.5 is the least contrast WCAG asks for text of normal size. It is measured against the
        // Base colour, the background of the list.
        QVERIFY2(Contrast(colour, palette.color(QPalette::Base)) >= 4.5, shot);
        // Red, told apart from the plain names by its hue.
        QVERIFY2(colour.red() > 2 * colour.green() && colour.red() > 2 * colour.blue(), shot);
      }
      SaveScreenshot(names, shot);
    };
    check("Form1-List2-marks-light");
    // The palette is set on the window and passed down to the list; the comparison that follows
    // checks this before the colours are judged. The list is not built again, so the marks must
    // change colour in place.
    window_->setPalette(DarkPalette());
    QCOMPARE(names->palette().color(QPalette::Base), DarkPalette().color(QPalette::Base));
    check("Form1-List2-marks-dark");
    SaveScreenshot(window_, "Form1-marks-dark");
    QVERIFY2(ToolTips(names)[0].contains("後の項目「c.jpg」"), qPrintable(ToolTips(names)[0]));
  }

  // ---- "go" --------------------------------------------------------------------------------

  void goRenamesTheFilesAndAsksAboutTheOldOnes_data() {
    QTest::addColumn<bool>("delete_old");
    QTest::addColumn<QStringList>("folder_after");
    QTest::addColumn<QStringList>("cur_after");
    QTest::newRow("OK") << true << QStringList({"x001.jpg", "x002.jpg", "x003.jpg"})
                        << QStringList();
    QTest::newRow("Cancel") << false
                            << QStringList(
                                   {"a.jpg", "b.jpg", "c.jpg", "x001.jpg", "x002.jpg", "x003.jpg"})
                            << QStringList({"a.jpg", "b.jpg", "c.jpg"});
  }
  void goRenamesTheFilesAndAsksAboutTheOldOnes() {
    QFETCH(bool, delete_old);
    QFETCH(QStringList, folder_after);
    QFETCH(QStringList, cur_after);
    getAll({"a.jpg", "b.jpg", "c.jpg"});
    typeInto("Text1", "x");
    // With 1 as the start the three files get x001 to x003.
    typeInto("Text2", "1");
    press("Command2");
    QVERIFY(button("Command3")->isVisible());
    prompt_->answers = {delete_old};
    Qt::CursorShape pointer_during_question = Qt::ArrowCursor;
    // The pointer can be read only while the question is open, so the callback does it. The
    // variable starts as an arrow, so a question that never came would fail the later comparison.
    prompt_->on_confirm = [&](const QString&) {
      pointer_during_question = window_->cursor().shape();
    };
    press("Command3");
    QCOMPARE(prompt_->questions, QStringList({"古いファイルを削除します"}));
    QCOMPARE(pointer_during_question, Qt::WaitCursor);
    QCOMPARE(window_->cursor().shape(), Qt::ArrowCursor);  // the default pointer is back
    QCOMPARE(Entries(folder()), folder_after);
    QCOMPARE(ReadFile(file("x001.jpg")), QByteArray("a.jpg"));
    QCOMPARE(ReadFile(file("x003.jpg")), QByteArray("c.jpg"));
    QCOMPARE(Texts(list("File1")), folder_after);
    // After OK the old files are gone and their names leave the list. After Cancel they are still
    // on disk, so they stay listed.
    QCOMPARE(Texts(list("List1")), cur_after);
    QCOMPARE(list("List2")->count(), 0);
    QVERIFY(button("Command3")->isHidden());
    QVERIFY(prompt_->notices.isEmpty());
    QCOMPARE(label("Label6")->text(), QString("0/ 3"));  // the run leaves the counter alone
  }

  void goSwapsTwoNamesOfTheSameJob() {
    getAll({"a.jpg", "b.jpg"});
    press("Command2");
    // The new names edited by hand, as the edit-name dialog does: a.jpg becomes b.jpg and back.
    pelmo::ReplaceNewName(window_->job(), 0, "b.jpg");
    pelmo::ReplaceNewName(window_->job(), 1, "a.jpg");
    // The names were changed in the job only, so List2 has to be filled from it again.
    window_->showNewNames();
    press("Command3");
    QCOMPARE(Entries(folder()), QStringList({"a.jpg", "b.jpg"}));
    // Renaming a.jpg straight to b.jpg would meet the other file of the job. The contents show
    // that each file has the other's name and that neither was lost.
    QCOMPARE(ReadFile(file("b.jpg")), QByteArray("a.jpg"));
    QCOMPARE(ReadFile(file("a.jpg")), QByteArray("b.jpg"));
    QVERIFY(prompt_->notices.isEmpty());
  }

  void goWritesTheCompanionFilesWithTheOptionOn() {
    getAndRen({"a.jpg", "b.jpg"}, "p");
    // The option is switched on after "Ren" and still counts, because it concerns the run and not
    // the list of new names.
    action("on_txt")->trigger();
    SaveScreenshot(window_, "Form1-after-Ren");
    press("Command3");
    QCOMPARE(Entries(folder()), QStringList({"p000.jpg", "p000.txt", "p001.jpg", "p001.txt"}));
    // The companion file has the new name with the extension txt and holds the full new name of
    // its picture, ended by a carriage return and a line feed.
    QCOMPARE(ReadFile(file("p000.txt")), QByteArray("p000.jpg\r\n"));
    QCOMPARE(ReadFile(file("p001.txt")), QByteArray("p001.jpg\r\n"));
    QCOMPARE(Texts(list("File1")), Entries(folder()));
    QVERIFY(prompt_->notices.isEmpty());
  }

  void aRunThatFailsSomewhereSaysSoOnceWithTheProblems() {
    getAndRen({"a.jpg", "b.jpg"}, "n");
    // A file removed since "Get" cannot be copied; its old name stays in the list.
    QVERIFY(QFile::remove(file("b.jpg")));
    press("Command3");
    QCOMPARE(prompt_->noticeTexts(), QStringList({"いくつかのファイルは作成出来ませんでした"}));
    // The detail is the engine's line for the file, word for word.
    QCOMPARE(prompt_->notices.front().details,
             QString("「b.jpg」を「n001.jpg」にできません: ファイルがありません"));
    // One missing file does not stop the run: a.jpg still gets its new name, and the temporary
    // folder is gone at the end.
    QVERIFY(Entries(folder()).contains("n000.jpg"));
    QVERIFY(!Entries(folder()).contains("Zididozo"));
    QVERIFY(button("Command3")->isHidden());
    QCOMPARE(list("List2")->count(), 0);
  }

  void aTemporaryFolderLeftFromBeforeIsReportedAndShown() {
    // Zididozo is the name of the run's own temporary folder, so the run finds the place taken by
    // a folder with a file in it that is not its own.
    QDir(folder()).mkdir("Zididozo");
    WriteFile(file("Zididozo/left.jpg"), "left");
    getAndRen({"a.jpg"}, "t");
    press("Command3");
    QCOMPARE(prompt_->noticeTexts(), QStringList({"いくつかのファイルは作成出来ませんでした"}));
    QVERIFY(!prompt_->notices.front().details.isEmpty());
    // Nothing is lost: the file left from before is still on disk, and the tree shows the
    // folders as they are now.
    QStringList everything = Entries(folder());
    // The old file may still be in the temporary folder or have come up into the test folder. Both
    // are accepted; only its loss is not.
    if (everything.contains("Zididozo")) everything += Entries(file("Zididozo"));
    QVERIFY2(everything.contains("left.jpg"), qPrintable(everything.join(' ')));
    auto* tree = find<QTreeWidget>("Dir1");
    QStringList shown;
    for (int i = 0; i < tree->currentItem()->childCount(); ++i) {
      shown.append(tree->currentItem()->child(i)->text(0));
    }
    // The tree is compared with the folders really on disk, because the test does not fix whether
    // Zididozo is still there.
    QCOMPARE(shown, QDir(folder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot));
  }

  // A run that could rename nothing does not ask whether to delete the old files: it says why,
  // and touches nothing.
  void aRunThatCanRenameNothingAsksNothing_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("a prefix with a slash") << "prefix";
    QTest::newRow("both lists emptied") << "emptied";
    QTest::newRow("every name taken") << "taken";
  }
  void aRunThatCanRenameNothingAsksNothing() {
    QFETCH(QString, how);
    if (how == "taken") {
      // Both new names, x000.jpg and x001.jpg, are on disk already as files outside the job, so no
      // entry is left to rename.
      getRowsAndRen({"a.jpg", "b.jpg", "x000.jpg", "x001.jpg"}, {0, 1}, "x");
    } else {
      getAndRen({"a.jpg", "b.jpg"}, how == "prefix" ? "a/b" : "x");
    }
    if (how == "emptied") {
      // The answer Cancel to the deletion keeps the files but empties both lists, while "go" stays
      // visible. This is how a run with an empty job can be started from the window.
      prompt_->answers = {false};
      action("f_delet")->trigger();  // Cancel: the files stay, the lists are emptied
      prompt_->questions.clear();
    }
    // The state is taken just before the run, after the emptying above, so the comparisons at the
    // end show only what the run did.
    const QStringList before = Entries(folder());
    const QStringList cur_before = Texts(list("List1"));
    const QStringList new_before = Texts(list("List2"));
    QVERIFY(button("Command3")->isVisible());
    press("Command3");
    QVERIFY(prompt_->questions.isEmpty());
    QCOMPARE(prompt_->noticeTexts(), QStringList({"いくつかのファイルは作成出来ませんでした"}));
    const QString details = prompt_->notices.front().details;
    QVERIFY(!details.isEmpty());
    if (how == "prefix") {
      // Two refused files give two lines, one for each.
      QCOMPARE(details.split('\n').size(), 2);
      QVERIFY2(details.contains("a/b000.jpg") && details.contains("a/b001.jpg"),
               qPrintable(details));
    }
    QCOMPARE(Entries(folder()), before);  // no temporary folder either
    // The lists stay as they were, so the user can change the prefix or a name and try again.
    QCOMPARE(Texts(list("List1")), cur_before);
    QCOMPARE(Texts(list("List2")), new_before);
    QCOMPARE(window_->cursor().shape(), Qt::ArrowCursor);
  }

  void theQuestionSaysHowManyFilesWillBeRenamed_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<QString>("informative");
    QTest::newRow("all of them") << QStringList({"a.jpg", "b.jpg", "c.jpg"})
                                 << QList<int>({0, 1, 2}) << "3 個のファイルの名前を変えます。";
    // b.jpg would become x001.jpg, which exists outside the job. Of the three entries two are
    // renamed and one is not, and the sentence about the remaining one is added only in such a
    // case.
    QTest::newRow("one taken") << QStringList({"a.jpg", "b.jpg", "c.jpg", "x001.jpg"})
                               << QList<int>({0, 1, 2})
                               << "2 個のファイルの名前を変えます。1 個は変えられません。";
  }
  void theQuestionSaysHowManyFilesWillBeRenamed() {
    QFETCH(QStringList, files);
    QFETCH(QList<int>, rows);
    QFETCH(QString, informative);
    // The text about the copies could depend on the room left on the disk. A fixed answer of 2 to
    // the power of 40 bytes makes it the same on every machine.
    window_->setFreeSpaceReader([](const std::filesystem::path&) { return 1ull << 40; });
    getRowsAndRen(files, rows, "x");
    prompt_->answers = {false};
    press("Command3");
    QCOMPARE(prompt_->questions, QStringList({"古いファイルを削除します"}));
    // The folder, the counts, and what Cancel does (the files hold their names: 1 KB or less).
    QCOMPARE(
        prompt_->informative_texts,
        QStringList({"フォルダ「" + QDir::toNativeSeparators(folder()) + "」\n" + informative +
                     "\nキャンセルすると古いファイルを残して、新しい名前のコピーを作ります（合計 1 "
                     "KB）"}));
  }

  // The failure message is shown beside the lists it is about; they change once it is closed.
  void theFailureMessageComesBeforeTheListsChange() {
    // a.jpg gets the free name x000.jpg and b.jpg is refused because of x001.jpg, so the run does
    // part of its work and has something to report.
    getRowsAndRen({"a.jpg", "b.jpg", "x001.jpg"}, {0, 1}, "x");
    QStringList cur_at_message;
    QStringList new_at_message;
    bool go_at_message = false;
    // The lists and the button are recorded while the message is open. Once press() has returned
    // they have already changed.
    prompt_->on_notice = [&](const QString&) {
      cur_at_message = Texts(list("List1"));
      new_at_message = Texts(list("List2"));
      go_at_message = button("Command3")->isVisible();
    };
    press("Command3");
    QCOMPARE(prompt_->noticeTexts(), QStringList({"いくつかのファイルは作成出来ませんでした"}));
    QCOMPARE(cur_at_message, QStringList({"a.jpg", "b.jpg"}));
    QCOMPARE(new_at_message, QStringList({"x000.jpg", "x001.jpg"}));
    QVERIFY(go_at_message);
    // Afterwards the lists show the job as the run left it.
    QStringList cur_after;
    for (const std::string& name : window_->job().cur_names)
      cur_after.append(QString::fromStdString(name));
    // The expected names come from the job itself, so the test asks that the screen and the job
    // agree and does not fix which names the run leaves.
    QCOMPARE(Texts(list("List1")), cur_after);
    QCOMPARE(list("List2")->count(), 0);
    QVERIFY(button("Command3")->isHidden());
    QCOMPARE(ReadFile(file("x000.jpg")), QByteArray("a.jpg"));
    QCOMPARE(ReadFile(file("x001.jpg")), QByteArray("x001.jpg"));  // never replaced
  }

  // ---- Progress of a long run ---------------------------------------------------------------

  void aLongRunWithRealCopiesShowsItsProgress_data() {
    QTest::addColumn<bool>("no_hard_links");
    QTest::addColumn<int>("link_ms");
    QTest::addColumn<int>("copy_ms");
    QTest::addColumn<bool>("delete_old");
    QTest::addColumn<bool>("shown_before_question");
    QTest::addColumn<bool>("shown_after_question");
    // Cancel keeps the old files, so the renamed ones are real copies, made after the answer.
    QTest::newRow("links, Cancel copies") << false << 0 << 100 << false << false << true;
    // The eight copies after the answer wait 100 ms each, about 800 ms together, which is long
    // enough for the dialog. Before the question no copy is made, so it must not appear there even
    // without hard links.
    QTest::newRow("no hard links, Cancel copies") << true << 0 << 100 << false << false << true;
    // OK copies no data, with hard links or without (a camera card): no dialog however slow.
    QTest::newRow("slow links, OK") << false << 100 << 0 << true << false << false;
    // Copies would be slow here, but with OK none is made, so the dialog must not appear. A dialog
    // in this row would mean that the run copied data it only had to rename.
    QTest::newRow("no hard links, OK") << true << 0 << 100 << true << false << false;
    QTest::newRow("quick copies") << true << 0 << 0 << false << false << false;
  }
  void aLongRunWithRealCopiesShowsItsProgress() {
    QFETCH(bool, no_hard_links);
    QFETCH(int, link_ms);
    QFETCH(int, copy_ms);
    QFETCH(bool, delete_old);
    QFETCH(bool, shown_before_question);
    QFETCH(bool, shown_after_question);
    SlowFiles files;
    files.no_hard_links = no_hard_links;
    files.link_ms = link_ms;
    files.copy_ms = copy_ms;
    // The layer must be in place before "go" is pressed, so that every link and copy of the run
    // goes through the step that watches it.
    window_->setFileLayer(files);
    const QStringList names = {"1.jpg", "2.jpg", "3.jpg", "4.jpg",
                               "5.jpg", "6.jpg", "7.jpg", "8.jpg"};
    browseTo(names);
    selectAll();
    press("Command1");
    typeInto("Text1", "x");
    press("Command2");

    bool asked = false;
    bool seen_before = false;
    bool seen_after = false;
    bool always_modal = true;
    bool escape_closed_it = false;
    bool shot_saved = false;
    int buttons = 0;
    Qt::CursorShape window_pointer = Qt::ArrowCursor;
    files.on_step = [&] {
      QDialog* dialog = ShownProgressDialog(window_);
      if (dialog == nullptr) return;
      (asked ? seen_after : seen_before) = true;
      // The results are gathered with "and", so one single step at which the dialog did not block
      // the window is enough to fail the test.
      always_modal = always_modal && dialog->windowModality() == Qt::ApplicationModal &&
                     QApplication::activeModalWidget() == dialog;
      // The largest number of buttons seen at any step is kept, so a button that is there only for
      // a while is noticed too.
      buttons =
          std::max(buttons, static_cast<int>(dialog->findChildren<QAbstractButton*>().size()));
      window_pointer = window_->cursor().shape();
      // Both ways of closing a dialog are tried at every step: the Escape key and a request to
      // close. Neither may hide it while files are still being worked on.
      QTest::keyClick(dialog, Qt::Key_Escape);  // the run cannot be stopped
      dialog->close();
      escape_closed_it = escape_closed_it || !dialog->isVisible();
      if (!shot_saved) SaveProgressScreenshot(window_, dialog);
      shot_saved = true;
    };
    bool shown_during_question = false;
    prompt_->answers = {delete_old};
    prompt_->on_confirm = [&](const QString&) {
      asked = true;
      // While the question is open nothing is being copied, so the progress dialog must not stand
      // beside it or block it.
      shown_during_question = ShownProgressDialog(window_) != nullptr;
    };
    press("Command3");

    QCOMPARE(seen_before, shown_before_question);
    QCOMPARE(seen_after, shown_after_question);
    QVERIFY(!shown_during_question);
    if (seen_before || seen_after) {
      QVERIFY(always_modal);
      QCOMPARE(buttons, 0);
      QVERIFY(!escape_closed_it);
      QCOMPARE(window_pointer, Qt::WaitCursor);
    }
    // The dialog is gone with the run, and the run did its work.
    QVERIFY(window_->findChild<QDialog*>("RunProgress") == nullptr);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QCOMPARE(window_->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(prompt_->notices.isEmpty());
    QStringList renamed;
    // The number is padded with zeros to three digits: i = 7 gives x007.jpg, the new name of
    // 8.jpg.
    for (int i = 0; i < names.size(); ++i)
      renamed.append(QString("x%1.jpg").arg(i, 3, 10, QChar('0')));
    // The old names begin with a digit and the new ones with "x", so the two lists joined are
    // already in the order of the folder's entries.
    QCOMPARE(Entries(folder()), delete_old ? renamed : names + renamed);
    QCOMPARE(ReadFile(file("x007.jpg")), QByteArray("8.jpg"));
  }

  void commandsThatArriveDuringARunDoNothing() {
    SlowFiles files;
    files.copy_ms = 100;  // Cancel copies the renamed files: long enough for the dialog
    window_->setFileLayer(files);
    const QStringList names = {"1.jpg", "2.jpg", "3.jpg", "4.jpg",
                               "5.jpg", "6.jpg", "7.jpg", "8.jpg"};
    browseTo(names);
    selectAll();
    press("Command1");
    typeInto("Text1", "x");
    press("Command2");
    prompt_->answers = {false};
    // Another selection that a second "Get" would take.
    list("File1")->clearSelection();
    // One file is selected instead of eight, so a "Get" that came through would turn the counter
    // from "0/ 8" into "0/ 1".
    list("File1")->item(0)->setSelected(true);
    // With an answer ready, a save dialog that came through would write list.txt, and the file
    // would show among the folder's entries afterwards.
    prompt_->save_answer = file("list.txt");

    // Once the progress dialog is up, the commands come in through the events it handles.
    bool fired = false;
    bool armed = false;
    files.on_step = [&] {
      // The commands are sent once only, at the first step at which the dialog is visible; later
      // steps do nothing.
      if (armed || ShownProgressDialog(window_) == nullptr) return;
      armed = true;
      // The timer lets the commands arrive through the event loop while the run is handling
      // events, as a click of the user would, and not from inside the file operation.
      QTimer::singleShot(0, window_, [&] {
        // A failure in here leaves only the lambda. "fired" then stays false, which the check
        // after the run catches as well.
        QVERIFY(window_->busy());
        button("Command3")->click();
        button("Command1")->click();
        button("Command2")->click();
        action("f_delet")->trigger();
        action("save_list")->trigger();
        action("on_txt")->trigger();
        action("on_pair")->trigger();
        action("sort_time")->trigger();
        fired = true;
      });
    };
    press("Command3");

    QVERIFY(fired);
    QVERIFY(!window_->busy());
    QCOMPARE(prompt_->questions, QStringList({"古いファイルを削除します"}));
    QVERIFY(prompt_->save_requests.isEmpty());
    QVERIFY(prompt_->notices.isEmpty());
    QCOMPARE(label("Label6")->text(), QString("0/ 8"));
    QVERIFY(label("Label5")->text().isEmpty());
    // Triggering a checkable action switches its check mark by itself, so refusing the command
    // also means setting the mark back. Otherwise the menu would show an option that the job does
    // not have.
    QVERIFY(!action("on_txt")->isChecked());
    QVERIFY(!action("on_pair")->isChecked());
    QCOMPARE(window_->job().pair_flag, 0);
    QCOMPARE(Texts(list("List1")), names);  // not reordered under the run
    QCOMPARE(Entries(folder()),
             names + QStringList({"x000.jpg", "x001.jpg", "x002.jpg", "x003.jpg", "x004.jpg",
                                  "x005.jpg", "x006.jpg", "x007.jpg"}));
    QVERIFY(button("Command3")->isHidden());
    // Afterwards the commands work again (the file list selects the renamed files: one file
    // instead).
    list("File1")->clearSelection();
    list("File1")->item(0)->setSelected(true);
    press("Command1");
    QCOMPARE(label("Label6")->text(), QString("0/ 1"));
  }

  // ---- Deleting the listed files -----------------------------------------------------------

  void deletingAsksAndEmptiesBothListsWhateverTheAnswer_data() {
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<QStringList>("folder_after");
    QTest::newRow("OK") << true << QStringList({"keep.jpg"});
    QTest::newRow("Cancel") << false << QStringList({"a.jpg", "b.jpg", "keep.jpg"});
  }
  void deletingAsksAndEmptiesBothListsWhateverTheAnswer() {
    QFETCH(bool, confirmed);
    QFETCH(QStringList, folder_after);
    browseTo({"a.jpg", "b.jpg", "keep.jpg"});
    list("File1")->item(0)->setSelected(true);
    list("File1")->item(1)->setSelected(true);
    press("Command1");
    press("Command2");
    prompt_->answers = {confirmed};
    action("f_delet")->trigger();
    QCOMPARE(prompt_->questions, QStringList({"現在のファイルを削除します"}));
    QCOMPARE(Entries(folder()), folder_after);
    QCOMPARE(Texts(list("File1")), folder_after);
    QCOMPARE(list("List1")->count(), 0);
    QCOMPARE(list("List2")->count(), 0);
    QVERIFY(window_->job().cur_names.empty());
    QVERIFY(window_->job().new_names.empty());
    QVERIFY(button("Command3")->isVisible());  // "go" keeps what "Ren" made of it
    // Emptying the lists leaves the counter as it was, so it still tells the two files that "Get"
    // took.
    QCOMPARE(label("Label6")->text(), QString("0/ 2"));
    QVERIFY(prompt_->notices.isEmpty());
    QCOMPARE(window_->cursor().shape(), Qt::ArrowCursor);  // the default pointer is back

    // "Ren" on the emptied list asks for files and leaves "go" as it was.
    press("Command2");
    QCOMPARE(prompt_->noticeTexts(), QStringList({"ファイルを選択してね！"}));
    QVERIFY(button("Command3")->isVisible());
  }

  // The listed files are those of the folder "Get" took them from, also while the tree shows
  // another folder, whose file of the same name stays; the question then names the folder.
  void deletingWorksInTheFolderOfTheList() {
    QDir(folder()).mkdir("other");
    browseTo({"a.jpg", "b.jpg"});
    browseTo({"a.jpg", "c.jpg"}, folder() + "/other");
    // The third call makes no files and only returns to the first folder. By now there is an a.jpg
    // in both folders, which is what could be mixed up.
    browseTo({});
    list("File1")->item(0)->setSelected(true);  // a.jpg of the first folder
    press("Command1");
    // The tree goes to the other folder while List1 still holds the names taken from the first
    // one.
    QVERIFY(find<QObject>("Dir1")->setProperty("path", folder() + "/other"));
    action("f_delet")->trigger();
    QCOMPARE(prompt_->questions, QStringList({"現在のファイルを削除します"}));
    QVERIFY2(prompt_->informative_texts.front().contains(
                 "フォルダ「" + QDir::toNativeSeparators(folder()) + "」のファイルです"),
             qPrintable(prompt_->informative_texts.front()));
    // A deletion that worked in the folder shown now would have removed this a.jpg.
    QCOMPARE(Entries(folder() + "/other"), QStringList({"a.jpg", "c.jpg"}));
    QCOMPARE(Entries(folder()), QStringList({"b.jpg", "other"}));
    QCOMPARE(list("List1")->count(), 0);
  }

  void deletingReportsTheFilesItCouldNotRemoveOnce() {
    getAll({"a.jpg", "b.jpg", "c.jpg"});
    QVERIFY(QFile::remove(file("a.jpg")));
    QVERIFY(QFile::remove(file("b.jpg")));
    // Two of the three files have already gone, so c.jpg is deleted and the two others fail. They
    // come in one message, one line each, in the order of the list.
    action("f_delet")->trigger();
    QCOMPARE(prompt_->noticeTexts(), QStringList({"いくつかのファイルは削除出来ませんでした"}));
    QCOMPARE(prompt_->notices.front().details,
             QString("「a.jpg」を削除できません: ファイルがありません\n"
                     "「b.jpg」を削除できません: ファイルがありません"));
    QCOMPARE(Entries(folder()), QStringList());
    QCOMPARE(list("List1")->count(), 0);
  }

  // ---- Position display --------------------------------------------------------------------

  void aClickOnACurrentNameShowsItsPosition() {
    getAll({"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"});
    ClickRow(list("List1"), 1);
    // Row 1 is shown as position 2, since positions count from 1. The space before the number
    // belongs to the text, so the comparison includes it.
    QCOMPARE(label("Label6")->text(), QString(" 2/ 5"));
    QCOMPARE(label("Label7")->text(), QString(" 2"));
    QCOMPARE(window_->curPositionText(), QString(" 2"));
    // The keys move the selection and the display with it.
    QTest::keyClick(list("List1"), Qt::Key_Down);
    QCOMPARE(label("Label6")->text(), QString(" 3/ 5"));
    QCOMPARE(label("Label7")->text(), QString(" 3"));
    // Showing the list again changes nothing in the labels.
    window_->showCurNames();
    QCOMPARE(label("Label6")->text(), QString(" 3/ 5"));
    QCOMPARE(label("Label7")->text(), QString(" 3"));
  }

  void aClickOnACurrentNameClosesTheMoveDialog() {
    getAll({"a.jpg", "b.jpg", "c.jpg"});
    ClickRow(list("List1"), 0);
    // A right press opens the dialog for the selected entry and leaves the selection alone.
    QListWidget* names = list("List1");
    QTest::mousePress(names->viewport(), Qt::RightButton, Qt::NoModifier,
                      names->visualItemRect(names->item(2)).center());
    QTest::mouseRelease(names->viewport(), Qt::RightButton, Qt::NoModifier,
                        names->visualItemRect(names->item(2)).center());
    QVERIFY(Dialog::Current() != nullptr);
    // The pointer was over c.jpg, but the title names a.jpg, the selected entry.
    QCOMPARE(Dialog::Current()->windowTitle(), QString("a.jpgの移動　削除"));
    QCOMPARE(names->currentRow(), 0);
    QCOMPARE(label("Label7")->text(), QString(" 1"));

    ClickRow(names, 1);
    DiscardClosedWindows();
    QVERIFY(Dialog::Current() == nullptr);
    QCOMPARE(label("Label6")->text(), QString(" 2/ 3"));
  }

  void draggingACurrentNameMovesIt() {
    getAll({"a.jpg", "b.jpg", "c.jpg"});
    QListWidget* names = list("List1");
    const QPoint from = names->visualItemRect(names->item(0)).center();
    const QPoint to = names->visualItemRect(names->item(2)).center();
    QTest::mousePress(names->viewport(), Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(names->viewport(), to);
    QTest::mouseRelease(names->viewport(), Qt::LeftButton, Qt::NoModifier, to);
    QCOMPARE(Texts(names), QStringList({"b.jpg", "c.jpg", "a.jpg"}));
    // The job's order is checked as well as the screen's, because the numbering follows the job.
    QCOMPARE(window_->job().cur_names, (std::vector<std::string>{"b.jpg", "c.jpg", "a.jpg"}));
  }

  void aDoubleClickShowsThePositionAndWithThePreviewThePicture_data() {
    QTest::addColumn<bool>("preview");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("counter");
    QTest::addColumn<QString>("message");
    // b.txt is no picture; gone.jpg was deleted after "Get".
    QTest::newRow("option off") << false << 2 << " 3"
                                << "";
    QTest::newRow("a photo") << true << 0 << " 1"
                             << "";
    // When the picture cannot be shown the counter goes back to position and count. In the two
    // rows above it ends with the position alone.
    QTest::newRow("a text file") << true << 1 << " 2/ 3"
                                 << "このファイルフォーマットはサポートしていません";
    QTest::newRow("a vanished file") << true << 2 << " 3/ 3"
                                     << "このファイルフォーマットはサポートしていません";
  }
  void aDoubleClickShowsThePositionAndWithThePreviewThePicture() {
    QFETCH(bool, preview);
    QFETCH(int, row);
    QFETCH(QString, counter);
    QFETCH(QString, message);
    // Files made by the helpers hold only their own name and cannot be read as pictures, so a real
    // JPEG is written for the row that has to succeed.
    QImage photo(40, 30, QImage::Format_RGB32);
    photo.fill(Qt::darkGreen);
    QVERIFY(photo.save(file("a.jpg"), "JPEG"));
    // The photo is on disk already and is taken along, so the list holds a.jpg, b.txt and
    // gone.jpg, in the order of the rows in the table.
    getAll({"b.txt", "gone.jpg"});
    QVERIFY(QFile::remove(file("gone.jpg")));
    if (preview) action("on_pic")->trigger();
    // Switching the preview on shows a message of its own, which must not be counted with those of
    // the double-click.
    prompt_->notices.clear();

    QListWidget* names = list("List1");
    DoubleClickRow(names, row);
    QCOMPARE(label("Label6")->text(), counter);
    QCOMPARE(label("Label7")->text(), " " + QString::number(row + 1));
    QCOMPARE(prompt_->noticeTexts(), message.isEmpty() ? QStringList() : QStringList({message}));
    // The preview window opens for each entry while the option is on, also for one whose picture
    // cannot be shown.
    QCOMPARE(Form2::Current() != nullptr, preview);
    if (preview) QCOMPARE(Form2::Current()->windowTitle(), names->item(row)->text());
    // The next click on the same entry shows the position and the count again.
    ClickRow(names, row);
    QCOMPARE(label("Label6")->text(), " " + QString::number(row + 1) + "/ 3");
  }

  void aClickOnANewNameOpensTheEditDialog() {
    getAndRen({"a.jpg", "b.jpg"}, "x");
    ClickRow(list("List2"), 1);
    QCOMPARE(label("Label8")->text(), QString(" 2"));
    QCOMPARE(window_->newPositionText(), QString(" 2"));
    QVERIFY(Dialog1::Current() != nullptr);
    QVERIFY(Dialog1::Current()->isVisible());
  }

  // ---- Options -----------------------------------------------------------------------------

  void thePreviewOptionSwitchesWithItsMessage() {
    // -1 is no value of the flag, so it would show that the message never came.
    int flag_during_message = -1;
    prompt_->on_notice = [&](const QString&) { flag_during_message = window_->job().pic_flag; };
    action("on_pic")->trigger();
    QVERIFY(action("on_pic")->isChecked());
    QCOMPARE(
        prompt_->noticeTexts(),
        QStringList({"bmp jpg ファイルのイメージを表示します(リストボックスをダブルクリック)"}));
    QCOMPARE(flag_during_message, 0);  // the flag is set once the message has been closed
    QCOMPARE(window_->job().pic_flag, 1);

    action("on_pic")->trigger();
    QVERIFY(!action("on_pic")->isChecked());
    // Switching off says nothing: the one message is still that of switching on.
    QCOMPARE(prompt_->notices.size(), 1);
    QCOMPARE(window_->job().pic_flag, 0);
  }

  void theTextFileOptionSwitchesWithItsNotice() {
    const QPoint place = window_->pos();
    action("on_txt")->trigger();
    QVERIFY(action("on_txt")->isChecked());
    QCOMPARE(window_->job().txt_flag, 1);
    QCOMPARE(label("Label5")->text(), QString("同ファイル名のテキストファイルも作成します"));
    QVERIFY(label("Label5")->isVisible());
    action("on_txt")->trigger();
    QVERIFY(!action("on_txt")->isChecked());
    QCOMPARE(window_->job().txt_flag, 0);
    QCOMPARE(label("Label5")->text(), QString());
    QVERIFY(prompt_->notices.isEmpty());
    QCOMPARE(window_->pos(), place);  // the window stays where it is
  }

  // ---- Photos: pairs and the shooting time -------------------------------------------------

  void thePairOptionGivesTheFilesOfAShotOneNumber() {
    // Two shots of several files each and one file without an extension. The sidecar has a double
    // extension, which tells apart the two ways of numbering.
    const QStringList names = {"DSC0001.ARW", "DSC0001.ARW.xmp", "DSC0001.JPG",
                               "DSC0002.ARW", "DSC0002.JPG",     "notes"};
    action("on_pair")->trigger();
    QVERIFY(action("on_pair")->isChecked());
    QCOMPARE(window_->job().pair_flag, 1);
    QVERIFY(prompt_->notices.isEmpty());
    getAndRen(names, "img");
    // With the option on, files with the same name before the first dot share a number and keep
    // all that follows it, so DSC0001.ARW.xmp becomes img000.ARW.xmp. The six files use the
    // numbers 0 to 2 only.
    const QStringList paired = {"img000.ARW", "img000.ARW.xmp", "img000.JPG",
                                "img001.ARW", "img001.JPG",     "img002"};
    QCOMPARE(Texts(list("List2")), paired);
    SaveScreenshot(window_, "Form1-pairs");

    // Off again: one number per file, as without the option.
    action("on_pair")->trigger();
    QVERIFY(!action("on_pair")->isChecked());
    QCOMPARE(window_->job().pair_flag, 0);
    press("Command2");
    // Without the option only the last extension is kept, so the sidecar becomes img001.xmp and
    // has lost the tie to its picture.
    QCOMPARE(Texts(list("List2")), QStringList({"img000.ARW", "img001.xmp", "img002.JPG",
                                                "img003.ARW", "img004.JPG", "img005"}));

    // On, "Ren" and "go": the files on disk keep their pairs.
    action("on_pair")->trigger();
    press("Command2");
    press("Command3");
    QCOMPARE(Entries(folder()), paired);
    QCOMPARE(ReadFile(file("img000.ARW.xmp")), QByteArray("DSC0001.ARW.xmp"));
    QCOMPARE(ReadFile(file("img001.JPG")), QByteArray("DSC0002.JPG"));
    QVERIFY(prompt_->notices.isEmpty());
  }

  void sortingByShootingTimeReordersAndDropsTheNewNames() {
    // Two cameras and a phone; the RAW+JPEG pair and its sidecar, edited months later.
    const auto shot = [](const char* date, const char* sub, const char* offset) {
      pelmo::testing::ExifFields fields;
      fields.date_time_original = date;
      fields.sub_sec = sub;
      fields.offset = offset;
      return fields;
    };
    using pelmo::testing::JpegWithExif;
    using pelmo::testing::TiffBlock;
    // In UTC the shots are at 09:30:10 (the DSC9 pair), 09:30:15.25 (B_001, 18:30:15.25 at
    // +09:00), 09:30:15.5 (A_002) and 09:30:20 (A_001). A sort that ignored the offset would put
    // B_001 last, and one that ignored the fractions could not tell B_001 from A_002.
    const QList<std::pair<QString, std::string>> files = {
        {"A_001.jpg", JpegWithExif(shot("2023:08:14 09:30:20", "", "+00:00"))},
        {"A_002.jpg", JpegWithExif(shot("2023:08:14 09:30:15", "5", "+00:00"))},
        {"B_001.jpg", JpegWithExif(shot("2023:08:14 18:30:15", "25", "+09:00"))},
        {"DSC9.ARW", TiffBlock(shot("2023:08:14 09:30:10", "", "+00:00"))},
        {"DSC9.ARW.xmp", "<x:xmpmeta/>"},
        {"DSC9.JPG", JpegWithExif(shot("2023:08:14 09:30:10", "", "+00:00"))},
        {"phone.png", "PNG"},
    };
    for (const auto& [name, content] : files) {
      WriteFile(file(name), QByteArray::fromStdString(content));
      QFile f(file(name));
      QVERIFY(f.open(QIODevice::ReadWrite));
      // The time of the phone's picture is 09:30:25 UTC on the day of the shots, just after A_001.
      // All other files get a time in November of that year, so a sort by modification time alone
      // would give another order, and the sidecar on its own goes to the end.
      const qint64 when = name == "phone.png" ? 1692005425 : 1700000000;
      QVERIFY(
          f.setFileTime(QDateTime::fromSecsSinceEpoch(when), QFileDevice::FileModificationTime));
    }
    const QStringList by_name = {"A_001.jpg",    "A_002.jpg", "B_001.jpg", "DSC9.ARW",
                                 "DSC9.ARW.xmp", "DSC9.JPG",  "phone.png"};
    // The files are already written with their real content, so the folder is only shown. getAll()
    // with their names would overwrite them.
    browseTo({});
    selectAll();
    press("Command1");
    QCOMPARE(Texts(list("List1")), by_name);
    press("Command2");
    QVERIFY(button("Command3")->isVisible());
    // A position is set first, so that its return to "0" after the sort can be seen.
    ClickRow(list("List1"), 2);
    QCOMPARE(label("Label7")->text(), QString(" 3"));

    action("sort_time")->trigger();
    QCOMPARE(Texts(list("List1")), QStringList({"DSC9.ARW", "DSC9.JPG", "B_001.jpg", "A_002.jpg",
                                                "A_001.jpg", "phone.png", "DSC9.ARW.xmp"}));
    QCOMPARE(list("List2")->count(), 0);
    QVERIFY(window_->job().new_names.empty());
    QVERIFY(button("Command3")->isHidden());
    QCOMPARE(label("Label6")->text(), QString("0/ 7"));
    QCOMPARE(label("Label7")->text(), QString("0"));
    // The two files without a shooting time were placed by their modification time: said once,
    // and in their rows' tips.
    QCOMPARE(prompt_->noticeTexts(),
             QStringList({"撮影日時のないファイル 2 件は更新日時で並べました"}));
    for (int row = 0; row < 7; ++row) {
      const QString tip = list("List1")->item(row)->toolTip();
      const bool by_modification = row >= 5;  // phone.png, DSC9.ARW.xmp
      QVERIFY2(tip.startsWith("撮影日時がないので、更新日時 ") == by_modification, qPrintable(tip));
    }
    prompt_->notices.clear();

    // With pairs the sidecar moves with its shot, in the order the list gave the group.
    action("on_pair")->trigger();
    // The files are taken again to start from the order by name. Sorting the sorted list would
    // leave the sidecar at the end of the group and not between ARW and JPG.
    selectAll();
    press("Command1");
    action("sort_time")->trigger();
    const QStringList by_time = {"DSC9.ARW",  "DSC9.ARW.xmp", "DSC9.JPG", "B_001.jpg",
                                 "A_002.jpg", "A_001.jpg",    "phone.png"};
    QCOMPARE(Texts(list("List1")), by_time);
    typeInto("Text1", "img");
    press("Command2");
    QCOMPARE(Texts(list("List2")),
             QStringList({"img000.ARW", "img000.ARW.xmp", "img000.JPG", "img001.jpg", "img002.jpg",
                          "img003.jpg", "img004.png"}));
    SaveScreenshot(window_, "Form1-sort_time");
    press("Command3");
    // B_001.jpg is the second shot after the DSC9 group, so it has the number 1. The content shows
    // that the file itself was renamed and not just listed so.
    QCOMPARE(ReadFile(file("img001.jpg")), QByteArray::fromStdString(files[2].second));
    QCOMPARE(ReadFile(file("img000.ARW.xmp")), QByteArray("<x:xmpmeta/>"));
    QCOMPARE(ReadFile(file("img004.png")), QByteArray("PNG"));
    QCOMPARE(Entries(folder()).size(), 7);
  }

  void sortingWithoutCurrentNamesAsksForFiles() {
    action("sort_time")->trigger();
    QCOMPARE(prompt_->noticeTexts(), QStringList({"ファイルを選択してね！"}));
  }

  void sortingShowsTheBusyPointerAndALongReadingItsProgress_data() {
    QTest::addColumn<int>("read_ms");
    QTest::addColumn<bool>("dialog");
    QTest::newRow("quick") << 0 << false;
    // Eight files of 120 ms each take 960 ms, well past the half second, while the row above reads
    // without any wait.
    QTest::newRow("past half a second") << 120 << true;
  }
  void sortingShowsTheBusyPointerAndALongReadingItsProgress() {
    QFETCH(int, read_ms);
    QFETCH(bool, dialog);
    const QStringList names = {"8.jpg", "7.jpg", "6.jpg", "5.jpg",
                               "4.jpg", "3.jpg", "2.jpg", "1.jpg"};
    getAll(names);
    // Each file written a second after the one before it in names: the reverse of the list.
    for (int i = 0; i < names.size(); ++i) {
      QFile f(file(names[i]));
      QVERIFY(f.open(QIODevice::ReadWrite));
      QVERIFY(f.setFileTime(QDateTime::fromSecsSinceEpoch(1700000000 + i),
                            QFileDevice::FileModificationTime));
    }
    bool pointer_always_busy = true;
    bool seen = false;
    bool always_modal = true;
    QString line;
    // The reader looks at the window, waits, and then does the real reading, so the result of the
    // sort is not changed. It is called once or more during the sort, so the findings are gathered
    // over all calls.
    window_->setTimeReader([&](const std::filesystem::path& path) {
      pointer_always_busy = pointer_always_busy && window_->cursor().shape() == Qt::WaitCursor;
      if (QDialog* shown = ShownProgressDialog(window_)) {
        if (!seen) SaveProgressScreenshot(window_, shown, "Form1-sort_time-progress");
        seen = true;
        always_modal = always_modal && QApplication::activeModalWidget() == shown;
        // The text is copied while the dialog exists, because the dialog is no longer shown once
        // the sort is over.
        line = shown->findChild<QLabel*>("label")->text();
        QTest::keyClick(shown, Qt::Key_Escape);  // reading cannot be stopped half-way
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(read_ms));
      return pelmo::ReadShootingTime(path);
    });
    action("sort_time")->trigger();
    QVERIFY(pointer_always_busy);
    QCOMPARE(seen, dialog);
    if (dialog) {
      QVERIFY(always_modal);
      QCOMPARE(line, QString("撮影日時を読み込んでいます"));
    }
    QVERIFY(ShownProgressDialog(window_) == nullptr);
    QCOMPARE(window_->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(Texts(list("List1")), names);
    QVERIFY(!window_->busy());
  }

  // ---- The list file -----------------------------------------------------------------------

  void theListIsSavedWhereTheUserChooses() {
    getAll({"b.jpg", "a.jpg", "写真.jpg"});
    // New names are made too, to show that the saved file holds the current names and not the new
    // ones.
    press("Command2");
    prompt_->save_answer = file("list.txt");
    action("save_list")->trigger();
    QCOMPARE(prompt_->save_requests, QList<QStringList>({{"txt", "テキスト ファイル (*.txt)"}}));
    QCOMPARE(prompt_->save_folders, QStringList({folder()}));  // it opens in the working folder
    // One name to a line, in the order of List1, as UTF-8 and with Windows line ends.
    QCOMPARE(ReadFile(file("list.txt")), QByteArray("a.jpg\r\nb.jpg\r\n写真.jpg\r\n"));
    QVERIFY(prompt_->notices.isEmpty());
    // An existing file is replaced without a question.
    list("File1")->clearSelection();
    list("File1")->item(0)->setSelected(true);
    press("Command1");
    action("save_list")->trigger();
    // The new list is shorter than the old one, so the comparison also shows that nothing of the
    // former content is left behind it.
    QCOMPARE(ReadFile(file("list.txt")), QByteArray("a.jpg\r\n"));
    QVERIFY(prompt_->questions.isEmpty());
  }

  void aCancelledSaveDialogWritesNothing() {
    getAll({"a.jpg"});
    const QStringList before = Entries(folder());
    // An empty answer is what the save dialog gives when it is cancelled.
    prompt_->save_answer.clear();
    action("save_list")->trigger();
    QCOMPARE(prompt_->save_requests.size(), 1);
    QCOMPARE(Entries(folder()), before);
    QVERIFY(prompt_->notices.isEmpty());
  }

  void aListThatCannotBeWrittenIsReportedWithItsCause() {
    getAll({"a.jpg"});
    // The folder in this path does not exist, so the file cannot be made whatever the rights of
    // the user running the test.
    prompt_->save_answer = folder() + "/no-such-folder/list.txt";
    action("save_list")->trigger();
    QCOMPARE(prompt_->noticeTexts(), QStringList({"リストを保存出来ませんでした"}));
    QVERIFY(prompt_->notices.front().details.contains("list.txt"));
    QCOMPARE(window_->job().cur_names, std::vector<std::string>{"a.jpg"});
  }

  // ---- Closing and the version window ------------------------------------------------------

  void closingClosesTheSmallWindowsButNotTheVersionWindow() {
    getAll({"a.jpg"});
    press("Command2");
    // The three small windows are opened directly, so all of them are open at the same time,
    // whatever a click on one list does to the others.
    Form2::Open();
    Dialog::Open(*window_);
    Dialog1::OpenForClickedEntry(*window_);
    action("Ver_open")->trigger();
    QVERIFY(frmAbout::Current() != nullptr);
    // close() returns false if the window refuses to close, so open small windows must not hold it
    // back.
    QVERIFY(window_->close());
    DiscardClosedWindows();
    QVERIFY(Form2::Current() == nullptr);
    QVERIFY(Dialog::Current() == nullptr);
    QVERIFY(Dialog1::Current() == nullptr);
    QVERIFY(frmAbout::Current() != nullptr);
    QVERIFY(frmAbout::Current()->isVisible());
  }

  void closingWithoutSmallWindowsIsNeverRefused() {
    QVERIFY(window_->close());
    QVERIFY(!window_->isVisible());
  }

  // ---- The keyboard ----------------------------------------------------------------------------

  void enterOnAFocusedButtonPressesIt() {
    browseTo({"a.jpg", "b.jpg"});
    selectAll();
    const auto enter_on = [&](const char* name) {
      // The key is sent to the button itself. A plain push button in Qt reacts to the space bar
      // but outside a dialog not to Enter, so this has to be handled by the window's own buttons.
      button(name)->setFocus();
      QTest::keyClick(button(name), Qt::Key_Return);
    };
    enter_on("Command1");
    QCOMPARE(Texts(list("List1")), QStringList({"a.jpg", "b.jpg"}));
    typeInto("Text1", "k");
    enter_on("Command2");
    QCOMPARE(Texts(list("List2")), QStringList({"k000.jpg", "k001.jpg"}));
    prompt_->answers = {true};
    button("Command3")->setFocus();
    QTest::keyClick(button("Command3"), Qt::Key_Enter);  // the keypad's Enter
    QCOMPARE(prompt_->questions, QStringList({"古いファイルを削除します"}));
    QCOMPARE(Entries(folder()), QStringList({"k000.jpg", "k001.jpg"}));
  }

  void theContextMenuKeyOnList1OpensTheMoveDialog_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<bool>("opens");
    QTest::newRow("menu key") << "menu" << true << true;
    QTest::newRow("Shift+F10") << "shift-f10" << true << true;
    QTest::newRow("the window system's request") << "request" << true << true;
    QTest::newRow("F10 alone") << "f10" << true << false;
    QTest::newRow("nothing selected") << "menu" << false << false;
  }
  void theContextMenuKeyOnList1OpensTheMoveDialog() {
    QFETCH(QString, how);
    QFETCH(bool, selected);
    QFETCH(bool, opens);
    getAll({"a.jpg", "b.jpg", "c.jpg"});
    QListWidget* names = list("List1");
    names->setFocus();
    if (selected) {
      ClickRow(names, 0);
      // The selection is moved on by a key, so the dialog has to follow the keyboard's entry,
      // b.jpg, and not the one last clicked.
      QTest::keyClick(names, Qt::Key_Down);
      QCOMPARE(label("Label7")->text(), QString(" 2"));
    } else {
      names->clearSelection();
    }
    if (how == "menu") QTest::keyClick(names, Qt::Key_Menu);
    if (how == "shift-f10") QTest::keyClick(names, Qt::Key_F10, Qt::ShiftModifier);
    if (how == "f10") QTest::keyClick(names, Qt::Key_F10);
    if (how == "request") {
      // The request says that it came from the keyboard, and its point lies near the top left
      // corner of the list. The dialog must still be for the selected b.jpg and not for the name
      // at that point.
      QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(4, 4),
                                names->mapToGlobal(QPoint(4, 4)));
      QApplication::sendEvent(names, &request);
    }
    QCOMPARE(Dialog::Current() != nullptr, opens);
    if (opens) QCOMPARE(Dialog::Current()->windowTitle(), QString("b.jpgの移動　削除"));
  }

  void theArrowKeysMoveThroughList2AndEnterOpensTheEditDialog() {
    getAndRen({"a.jpg", "b.jpg", "c.jpg"}, "n");
    QListWidget* fresh = list("List2");
    fresh->setFocus();
    fresh->setCurrentRow(0);
    QTest::keyClick(fresh, Qt::Key_Down);
    QCOMPARE(fresh->currentRow(), 1);
    QVERIFY(fresh->item(1)->isSelected());
    // Moving with the arrows only selects. The dialog opens, and Label8 takes the position, when
    // Enter or a click asks for it.
    QVERIFY(Dialog1::Current() == nullptr);
    QCOMPARE(label("Label8")->text(), QString("0"));
    QTest::keyClick(fresh, Qt::Key_Return);
    QCOMPARE(label("Label8")->text(), QString(" 2"));
    QVERIFY(Dialog1::Current() != nullptr);
    auto* name = Dialog1::Current()->findChild<QLineEdit*>("Text1");
    QCOMPARE(name->text(), QString("n001.jpg"));
    // Moving on leaves the open dialog on its entry; a click fills it for the clicked one.
    QTest::keyClick(fresh, Qt::Key_Down);
    QCOMPARE(name->text(), QString("n001.jpg"));
    QCOMPARE(label("Label8")->text(), QString(" 2"));
    ClickRow(fresh, 0);
    QCOMPARE(name->text(), QString("n000.jpg"));
    QCOMPARE(label("Label8")->text(), QString(" 1"));
  }

  void f5ReadsTheFolderAgain() {
    browseTo({"a.jpg"});
    WriteFile(file("b.jpg"), "b");
    QVERIFY(QDir(folder()).mkdir("later"));
    // The list does not follow changes on disk by itself, so the new file is missing until the key
    // is pressed.
    QCOMPARE(Texts(list("File1")), QStringList({"a.jpg"}));
    // Qt gives a shortcut only to the active window, so the test waits for that before it sends
    // the key.
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_));
    list("File1")->setFocus();
    QTest::keyClick(list("File1"), Qt::Key_F5);
    QCOMPARE(Texts(list("File1")), QStringList({"a.jpg", "b.jpg"}));
    auto* tree = find<QTreeWidget>("Dir1");
    QCOMPARE(tree->currentItem()->childCount(), 1);
    QCOMPARE(tree->currentItem()->child(0)->text(0), QString("later"));
    QCOMPARE(tree->property("path").toString(), folder());
  }

  // ---- Themes, places and tool tips --------------------------------------------------------

  void theTextBoxesShowTheirWholeTextInEveryStyle_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    // Both styles are built into Qt, so the table does not depend on the desktop. They draw frames
    // differently, which is what could cut a text off.
    for (const char* style : {"Fusion", "Windows"}) {
      QTest::addRow("%s, Text1", style) << style << "Text1"
                                        << "gjpy_写真";
      QTest::addRow("%s, Text2", style) << style << "Text2"
                                        << "gjp";
    }
  }
  void theTextBoxesShowTheirWholeTextInEveryStyle() {
    QFETCH(QString, style);
    QFETCH(QString, name);
    QFETCH(QString, text);
    QVERIFY(QStyleFactory::keys().contains(style));
    const QString before = QApplication::style()->name();
    // The style belongs to the whole application and would stay for all later tests, so it is put
    // back even when a comparison fails and leaves the test early.
    const auto restore = qScopeGuard([&] { QApplication::setStyle(before); });
    QApplication::setStyle(style);
    auto* box = find<QLineEdit>(name.toLatin1().constData());
    find<QWidget>("Drive1")->setFocus();  // no cursor in the box
    const QRect place = box->geometry();
    // The texts hold letters that reach below the line, and Text1 tall Japanese characters as
    // well, so a row missing at the top or at the bottom makes the ink lower than the font's own
    // measure.
    const QRect ink = TextInk(box, text);
    const QRect whole = QFontMetrics(box->font()).tightBoundingRect(text);
    // The designed place is kept, and every row of the text's ink is drawn, inside the frame.
    QCOMPARE(box->geometry(), place);
    QVERIFY2(ink.height() >= whole.height(),
             qPrintable(QString("%1 of %2 rows").arg(ink.height()).arg(whole.height())));
    // One pixel of overlap with the frame is allowed. With a frame of 2 in a box 18 high, the ink
    // may reach from row 1 to row 16.
    const int frame = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, box);
    QVERIFY(ink.top() >= frame - 1);
    QVERIFY(ink.bottom() < box->height() - frame + 1);
    SaveScreenshot(window_, "Form1-" + style + "-style");
  }

  void theWindowTakesItsColoursFromThePalette() {
    const QPalette before = QApplication::palette();
    // The palette is set for the whole application too, so it has the same kind of guard.
    const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
    QApplication::setPalette(DarkPalette());
    getAndRen({"a.jpg", "b.jpg"}, "x");
    action("on_txt")->trigger();
    QCoreApplication::processEvents();
    for (const char* name : {"Label1", "Label4", "Label5", "Label6"}) {
      const QImage shown = label(name)->grab().toImage();
      // The background is dark, so the brightest pixel belongs to the text. The search starts from
      // black, and a label that drew its text dark or not at all would fail.
      QColor brightest = Qt::black;
      for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
          const QColor c = shown.pixelColor(x, y);
          if (c.lightness() > brightest.lightness()) brightest = c;
        }
      }
      QVERIFY2(IsLight(brightest), name);
    }
    // The point lies where Label7 stands, which is hidden, so the colour is that of the bare
    // background.
    QVERIFY(IsDark(window_->centralWidget()->grab().toImage().pixelColor(3, 460)));
    SaveScreenshot(window_, "Form1-dark");
  }

  void theDialogsOpenBesideTheWindow() {
    getAndRen({"a.jpg", "b.jpg"}, "x");
    window_->move(30, 20);
    // The window system may move the window later, and the dialog's place is counted from the
    // window, so the new position has to be reached before the dialog opens.
    QTRY_COMPARE(window_->pos(), QPoint(30, 20));
    ClickRow(list("List1"), 0);
    QListWidget* names = list("List1");
    QTest::mousePress(names->viewport(), Qt::RightButton, Qt::NoModifier,
                      names->visualItemRect(names->item(0)).center());
    // Only the press has been sent: the dialog opens without waiting for the release.
    QVERIFY(Dialog::Current() != nullptr);
    QCOMPARE(Dialog::Current()->pos(), window_->pos() + QPoint(184, 250));
    ClickRow(list("List2"), 1);
    QVERIFY(Dialog1::Current() != nullptr);
    QVERIFY(Dialog1::Current()->pos() != Dialog::Current()->pos());
  }

  void aLongNameShowsInFullAsItsRowsToolTip() {
    const QString long_name = "2024-08-15 夏休み 北海道旅行 富良野のラベンダー畑にて DSC01234.jpg";
    getAndRen({"a.jpg", long_name}, "x");
    // Both new names are replaced, so List2 also has one name that is too long for its row and one
    // that fits.
    pelmo::ReplaceNewName(window_->job(), 0, long_name.toStdString());
    pelmo::ReplaceNewName(window_->job(), 1, "b.jpg");
    window_->showNewNames();
    QCOMPARE(Texts(list("List2")), QStringList({long_name, "b.jpg"}));
    QCOMPARE(Texts(list("File1")), QStringList({long_name, "a.jpg"}));
    // The long name begins with a digit and so stands in row 0 of the file list, before a.jpg. The
    // file list has no tip of its own, so a name that fits gives nothing there, while List1 and
    // List2 fall back to the tip of the list.
    QCOMPARE(RowToolTip(list("File1"), 0), long_name);
    QCOMPARE(RowToolTip(list("File1"), 1), QString());
    QCOMPARE(Texts(list("List1")), QStringList({long_name, "a.jpg"}));
    QCOMPARE(RowToolTip(list("List1"), 0), long_name);
    // A name that fits leaves the list's own tip.
    QCOMPARE(RowToolTip(list("List1"), 1), QString("移動はドラッグ削除は選択して右クリック"));
    QCOMPARE(RowToolTip(list("List2"), 0), long_name);
    QCOMPARE(RowToolTip(list("List2"), 1), QString("左クリックでファイル名の編集"));
    // The last tip would otherwise stay on the screen and could stand over the window of the next
    // test.
    QToolTip::hideText();
  }

  void theVersionItemOpensTheOneVersionWindow() {
    action("Ver_open")->trigger();
    frmAbout* about = frmAbout::Current();
    QVERIFY(about != nullptr);
    QVERIFY(about->isVisible());
    QVERIFY(!about->isModal());
    action("Ver_open")->trigger();
    // The same pointer comes back, so the second call shows the window that is already open and
    // makes no other.
    QCOMPARE(frmAbout::Current(), about);
  }
};

// Makes the main() that sets up the QApplication and runs the tests. The moc file is included
// after it because a class with Q_OBJECT in a .cpp file has no header from which its meta-object
// code could be built separately.
QTEST_MAIN(Form1Test)
#include "Form1_test.moc"
