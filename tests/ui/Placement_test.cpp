// Where the move/delete dialog and the edit-name dialog open: at their designed place relative
// to the main window, on the screen the main window is on, never on the same spot. The test runs
// on two offscreen screens side by side.
#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "Dialog.h"
#include "Dialog1.h"
#include "Form2.h"
#include "small_windows_support.h"

namespace {

// Screen A at 0, 0, 800 x 600; screen B to its right, 1024 x 768.
const QRect kScreenA(0, 0, 800, 600);
const QRect kScreenB(800, 0, 1024, 768);
// The designed place of both dialogs: 2760, 3750 twips from the main window's top-left.
const QPoint kDesigned(184, 250);

bool Within(const QWidget* window, const QRect& screen) {
  return screen.contains(window->frameGeometry());
}

}  // namespace

class PlacementTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<FakeJobHost> host_;

  void ShowHostAt(QPoint place) {
    host_->window.move(place);
    host_->Show();
    QTRY_COMPARE(host_->window.pos(), place);
  }
  Dialog* OpenDialog() {
    host_->SelectCur(0);
    QTest::mousePress(host_->List1->viewport(), Qt::RightButton, {}, host_->RowPoint(0));
    QTest::mouseRelease(host_->List1->viewport(), Qt::RightButton, {}, host_->RowPoint(0));
    Dialog* dialog = Dialog::Current();
    if (dialog != nullptr && !QTest::qWaitForWindowExposed(dialog)) return nullptr;
    return dialog;
  }
  Dialog1* OpenDialog1() {
    host_->SelectNew(1);
    Dialog1* dialog = Dialog1::OpenForClickedEntry(*host_);
    return QTest::qWaitForWindowExposed(dialog) ? dialog : nullptr;
  }

 private slots:
  void initTestCase() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    QCOMPARE(screens.size(), 2);
    QCOMPARE(screens[0]->geometry(), kScreenA);
    QCOMPARE(screens[1]->geometry(), kScreenB);
  }

  void init() {
    host_ = std::make_unique<FakeJobHost>();
    host_->SetLists({"a.jpg", "b.jpg", "c.jpg"}, {"img000.jpg", "img001.jpg", "img002.jpg"});
  }

  void cleanup() {
    Dialog::CloseIfOpen();
    Dialog1::CloseIfOpen();
    DiscardClosedWindows();
    host_.reset();
  }

  void eachOpensAtItsPlaceOnTheMainWindowsScreen_data() {
    QTest::addColumn<QPoint>("main");
    QTest::addColumn<bool>("on_b");
    QTest::newRow("screen A") << QPoint(40, 30) << false;
    QTest::newRow("screen B") << QPoint(900, 100) << true;
  }
  void eachOpensAtItsPlaceOnTheMainWindowsScreen() {
    QFETCH(QPoint, main);
    QFETCH(bool, on_b);
    ShowHostAt(main);
    QCOMPARE(host_->window.screen()->geometry(), on_b ? kScreenB : kScreenA);
    Dialog* dialog = OpenDialog();
    QVERIFY(dialog != nullptr);
    QCOMPARE(dialog->pos(), main + kDesigned);
    QCOMPARE(dialog->screen(), host_->window.screen());
    Dialog::CloseIfOpen();
    Dialog1* dialog1 = OpenDialog1();
    QCOMPARE(dialog1->pos(), main + kDesigned);
    QCOMPARE(dialog1->screen(), host_->window.screen());
  }

  void bothOpenDoNotStandOnTheSameSpot_data() {
    QTest::addColumn<QPoint>("main");
    QTest::addColumn<bool>("dialog_first");
    QTest::newRow("Dialog, then Dialog1") << QPoint(40, 30) << true;
    QTest::newRow("Dialog1, then Dialog") << QPoint(40, 30) << false;
    // Pushed against the bottom-right corner of screen B, where there is no room further down.
    QTest::newRow("at the screen's corner") << QPoint(1700, 700) << true;
  }
  void bothOpenDoNotStandOnTheSameSpot() {
    QFETCH(QPoint, main);
    QFETCH(bool, dialog_first);
    ShowHostAt(main);
    QWidget* first = dialog_first ? static_cast<QWidget*>(OpenDialog()) : OpenDialog1();
    QWidget* second = dialog_first ? static_cast<QWidget*>(OpenDialog1()) : OpenDialog();
    QVERIFY(first != nullptr && second != nullptr);
    QVERIFY(first->isVisible() && second->isVisible());
    const QPoint apart = second->pos() - first->pos();
    // At least a title bar apart.
    QVERIFY2(std::max(std::abs(apart.x()), std::abs(apart.y())) >= 24,
             qPrintable(QString("%1, %2").arg(apart.x()).arg(apart.y())));
    const QRect screen = host_->window.screen()->availableGeometry();
    QVERIFY(Within(first, screen));
    QVERIFY(Within(second, screen));
  }

  void aDialogThatWouldLeaveTheScreenStaysOnIt_data() {
    QTest::addColumn<QPoint>("main");
    QTest::newRow("beyond screen A's right edge, not onto B") << QPoint(500, 100);
    QTest::newRow("beyond screen B's bottom") << QPoint(1000, 500);
    QTest::newRow("beyond screen A's bottom") << QPoint(100, 330);
  }
  void aDialogThatWouldLeaveTheScreenStaysOnIt() {
    QFETCH(QPoint, main);
    ShowHostAt(main);
    const QRect screen = host_->window.screen()->availableGeometry();
    QVERIFY(screen.contains(host_->window.frameGeometry().center()));
    Dialog* dialog = OpenDialog();
    QVERIFY(dialog != nullptr);
    QVERIFY2(Within(dialog, screen),
             qPrintable(QString("%1, %2").arg(dialog->x()).arg(dialog->y())));
    QCOMPARE(dialog->screen(), host_->window.screen());
    // It moves no further than it must.
    const QPoint designed = main + kDesigned;
    QVERIFY(dialog->x() == designed.x() || dialog->frameGeometry().right() == screen.right());
    QVERIFY(dialog->y() == designed.y() || dialog->frameGeometry().bottom() == screen.bottom());
  }

  // A dialog whose designed place lies over the row it is about moves off it: right of the
  // lists where the screen has room, else below (or above) the row, on the same screen.
  void eachKeepsOffTheRowItIsAbout_data() {
    QTest::addColumn<QPoint>("main");
    QTest::addColumn<bool>("right_of_lists");
    QTest::newRow("screen B, room on the right") << QPoint(900, 100) << true;
    QTest::newRow("screen A, no room on the right") << QPoint(40, 30) << false;
  }
  void eachKeepsOffTheRowItIsAbout() {
    QFETCH(QPoint, main);
    QFETCH(bool, right_of_lists);
    // A main window tall enough that rows stand where the dialogs are designed to open.
    QStringList cur;
    QStringList fresh;
    for (int i = 0; i < 40; ++i) {
      cur << QString("c%1.jpg").arg(i);
      fresh << QString("n%1.jpg").arg(i);
    }
    host_->SetLists(cur, fresh);
    host_->window.resize(420, 480);
    host_->List1->resize(200, 480);
    host_->List2->resize(200, 480);
    ShowHostAt(main);
    const QRect screen = host_->window.screen()->availableGeometry();
    // The row at the height of the designed place's middle.
    const int middle = host_->window.pos().y() + kDesigned.y() + 37;
    const QPoint in_list = host_->List1->viewport()->mapFromGlobal(QPoint(0, middle));
    const int row = host_->List1->indexAt(QPoint(10, in_list.y())).row();
    QVERIFY(row > 0);
    const QRect rows = host_->rowsOnScreen(row);
    QVERIFY(QRect(main + kDesigned, QSize(402, 74)).intersects(rows));

    host_->SelectCur(row);
    const QPoint at = host_->RowPoint(row);
    QTest::mousePress(host_->List1->viewport(), Qt::RightButton, {}, at);
    QTest::mouseRelease(host_->List1->viewport(), Qt::RightButton, {}, at);
    Dialog* dialog = Dialog::Current();
    QVERIFY(dialog != nullptr && QTest::qWaitForWindowExposed(dialog));
    host_->SelectNew(row);
    Dialog1* dialog1 = Dialog1::OpenForClickedEntry(*host_);
    QVERIFY(QTest::qWaitForWindowExposed(dialog1));
    for (QWidget* window : {static_cast<QWidget*>(dialog), static_cast<QWidget*>(dialog1)}) {
      const QRect place = window->frameGeometry();
      QVERIFY2(!place.intersects(rows), window->objectName().toLatin1().constData());
      QVERIFY(Within(window, screen));
      QCOMPARE(window->screen(), host_->window.screen());
      if (right_of_lists) QVERIFY(place.left() > host_->listsOnScreen().right());
    }
    const QPoint apart = dialog1->pos() - dialog->pos();
    QVERIFY(std::max(std::abs(apart.x()), std::abs(apart.y())) >= 24);
    SaveScreenshot(&host_->window, QString("Placement-off-rows-") + (right_of_lists ? "B" : "A"));
    // A dialog over none of its rows stays at its designed place.
    Dialog::CloseIfOpen();
    Dialog1::CloseIfOpen();
    DiscardClosedWindows();
    QCOMPARE(OpenDialog1()->pos(), main + kDesigned);
  }

  // The preview opens beside the main window, clear of its menu and tree, on its screen.
  void thePreviewOpensBesideTheMainWindow_data() {
    QTest::addColumn<QPoint>("main");
    QTest::newRow("room on the right") << QPoint(40, 30);
    QTest::newRow("at screen B's right edge") << QPoint(1380, 60);
  }
  void thePreviewOpensBesideTheMainWindow() {
    QFETCH(QPoint, main);
    ShowHostAt(main);
    Form2* preview = Form2::Open(&host_->window);
    QVERIFY(QTest::qWaitForWindowExposed(preview));
    QVERIFY(!preview->frameGeometry().intersects(host_->window.frameGeometry()));
    QCOMPARE(preview->screen(), host_->window.screen());
    QVERIFY(Within(preview, host_->window.screen()->availableGeometry()));
    Form2::CloseIfOpen();
    DiscardClosedWindows();
  }
};

int main(int argc, char* argv[]) {
  QTemporaryDir dir;
  const QString config = dir.filePath("screens.json");
  {
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return 2;
    file.write(R"({"screens": [
      {"name": "A", "x": 0, "y": 0, "width": 800, "height": 600, "logicalDpi": 96, "dpr": 1},
      {"name": "B", "x": 800, "y": 0, "width": 1024, "height": 768, "logicalDpi": 96, "dpr": 1}
    ]})");
  }
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
  QApplication app(argc, argv);
  PlacementTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "Placement_test.moc"
