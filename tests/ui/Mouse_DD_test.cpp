// Drag reordering of List1: the row under the pointer, and the press and release that move an
// entry, on a real list box.
#include <QScrollBar>
#include <QtTest>
#include <cmath>
#include <limits>
#include <memory>

#include "Dialog.h"
#include "Mouse_DD.h"
#include "small_windows_support.h"

namespace {

QStringList Names(int count) {
  QStringList names;
  for (int i = 0; i < count; ++i) names << QStringLiteral("p%1.jpg").arg(i, 2, 10, QChar('0'));
  return names;
}

}  // namespace

// Each test goes through a real list box in a FakeJobHost. Pure tests call MinOf and ItemFromRows
// with plain numbers, the next group holds ItemFromY against List1's own geometry, and the drag
// tests send a press and a release to the viewport, then read the job's names. The press only
// records the row in drag_from; the release does the move, so the two must come in that order.
// QtTest runs init and cleanup around each data row, so no list, scroll position or dialog carries
// over.
class MouseDDTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<FakeJobHost> host_;

  // Measures row 0, so the list needs at least one entry before this is called.
  int RowHeight() const { return host_->List1->visualItemRect(host_->List1->item(0)).height(); }

  // Every pixel row of the viewport that shows an entry maps to that entry.
  void CheckAgainstTheListsOwnHitTest() {
    QListWidget& list = *host_->List1;
    int checked = 0;
    for (int y = 0; y < list.viewport()->height(); ++y) {
      const QListWidgetItem* under = list.itemAt(5, y);
      if (!under) continue;
      QCOMPARE(int(ItemFromY(list, y)), list.row(under));
      ++checked;
    }
    // Without this, a viewport that shows no entries would pass with nothing compared.
    QVERIFY(checked > 0);
  }

  // Scrolls List1 down by rows, as far as it goes; returns the rows scrolled.
  int ScrollBy(int rows) {
    QListWidget& list = *host_->List1;
    // The scroll bar's range comes from the layout, and setValue cuts its value to that range.
    // Laying out first keeps a freshly filled list from being held at an old maximum.
    list.doItemsLayout();
    list.verticalScrollBar()->setValue(rows);
    QCoreApplication::processEvents();
    return list.verticalScrollBar()->value();
  }

  // The viewport, not the list box, receives an item view's mouse events. x = 5 keeps the pointer
  // over the entries; y counts from the viewport's top edge and may be negative for a release.
  void Press(Qt::MouseButton button, int y) {
    QTest::mousePress(host_->List1->viewport(), button, {}, QPoint(5, y));
  }
  void Release(Qt::MouseButton button, int y) {
    QTest::mouseRelease(host_->List1->viewport(), button, {}, QPoint(5, y));
  }

 private slots:
  void init() {
    host_ = std::make_unique<FakeJobHost>();
    host_->Show();
  }

  void cleanup() {
    // A right press can leave the dialog open, so it is closed and discarded while the host it was
    // opened from still exists.
    Dialog::CloseIfOpen();
    DiscardClosedWindows();
    host_.reset();
  }

  void minOfTakesTheSmallerAndTheFirstOnATie() {
    QCOMPARE(MinOf(3, 5), 3);
    QCOMPARE(MinOf(5, 3), 3);
    QCOMPARE(MinOf(-2, -2), -2);
    QCOMPARE(MinOf(-32768, 32767), -32768);
  }

  // The expected rows follow from rounding y to a whole number, dividing by the height with the
  // fraction dropped towards zero, adding top, and holding the result within 0 and count - 1. For
  // y = 20: 20 / 13 gives 1, and 1 + 4 = 5.
  void itemFromRows_data() {
    QTest::addColumn<double>("y");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("expected");
    // Entry height 13, top row 4, 20 entries: press at pixel 20, release at pixel 60.
    QTest::newRow("press row") << 20.0 << 13 << 4 << 20 << 5;
    QTest::newRow("release row") << 60.0 << 13 << 4 << 20 << 8;
    // 12.5 rounds to 12, still row 0; rounding up to 13 would give row 1. In the next case 25.5
    // rounds to 26, which is exactly two rows of 13.
    QTest::newRow("half rounds to even, down") << 12.5 << 13 << 0 << 20 << 0;
    QTest::newRow("half rounds to even, up") << 25.5 << 13 << 0 << 20 << 2;
    QTest::newRow("below the last entry") << 1000.0 << 13 << 4 << 20 << 19;
    // -12 / 13 drops to 0, so the top row stays the answer until the pointer is a full row above
    // it; -13 gives -1 and row 3.
    QTest::newRow("less than a row above the top") << -12.0 << 13 << 4 << 20 << 4;
    QTest::newRow("a row above the top") << -13.0 << 13 << 4 << 20 << 3;
    QTest::newRow("far above the top") << -5000.0 << 13 << 4 << 20 << 0;
    QTest::newRow("empty list") << 30.0 << 13 << 0 << 0 << 0;
    QTest::newRow("empty list, above") << -30.0 << 13 << 0 << 0 << 0;
    // There is nothing to divide by, so the top row is the answer, still held to the last entry:
    // top 30 in a list of 20 gives 19.
    QTest::newRow("entry height 0") << 60.0 << 0 << 4 << 20 << 4;
    QTest::newRow("entry height negative") << 60.0 << -13 << 4 << 20 << 4;
    QTest::newRow("entry height 0, top beyond the list") << 60.0 << 0 << 30 << 20 << 19;
    QTest::newRow("pointer far beyond 32 bits") << 1e30 << 13 << 0 << 20 << 19;
    QTest::newRow("pointer far above, beyond 32 bits") << -1e30 << 13 << 4 << 20 << 0;
    // Not a number fails every ordered comparison, so clamping by comparisons alone would not
    // catch it; the top row is expected.
    QTest::newRow("not a number") << std::nan("") << 13 << 4 << 20 << 4;
    // Lists are not bounded by 16 bits: rows beyond 32,767 are rows like any other.
    QTest::newRow("list longer than 16 bits") << 1e6 << 1 << 0 << 70000 << 69999;
    QTest::newRow("row beyond 16 bits") << 40000.0 << 1 << 0 << 70000 << 40000;
  }

  void itemFromRows() {
    QFETCH(double, y);
    QFETCH(int, height);
    QFETCH(int, top);
    QFETCH(int, count);
    QFETCH(int, expected);
    QCOMPARE(int(ItemFromRows(y, height, top, count)), expected);
  }

  void itemFromYFollowsTheRowsOnScreen_data() {
    QTest::addColumn<int>("scrolled");
    QTest::newRow("at the top") << 0;
    QTest::newRow("scrolled by 3 rows") << 3;
    // More rows than 40 entries can scroll, so the bar stops at its maximum.
    QTest::newRow("scrolled to the end") << 100;
  }

  void itemFromYFollowsTheRowsOnScreen() {
    QFETCH(int, scrolled);
    host_->SetLists(Names(40), {});
    const int rows = ScrollBy(scrolled);
    QCOMPARE(rows, std::min(scrolled, host_->List1->verticalScrollBar()->maximum()));
    // A scrolled case that did not move would only repeat the case at the top.
    QVERIFY(scrolled == 0 || rows > 0);
    CheckAgainstTheListsOwnHitTest();
  }

  void itemFromYInAScrolledListIsShiftedByTheScrolledRows() {
    host_->SetLists(Names(40), {});
    QListWidget& list = *host_->List1;
    const int h = RowHeight();
    QVERIFY(h > 0);
    // One pixel into the third row on screen. The same pixel is asked again after scrolling by 5
    // rows, so only the scroll position can change the answer.
    const int before = ItemFromY(list, h * 2 + 1);
    QCOMPARE(ScrollBy(5), 5);
    QCOMPARE(int(ItemFromY(list, h * 2 + 1)), before + 5);
    // Above the top edge: the top row while less than a row above it, then the rows above.
    QCOMPARE(int(ItemFromY(list, -1)), 5);
    QCOMPARE(int(ItemFromY(list, -(h - 1))), 5);
    QCOMPARE(int(ItemFromY(list, -h)), 4);
    QCOMPARE(int(ItemFromY(list, -100 * h)), 0);
  }

  void itemFromYWhenTheListScrollsByPixels() {
    host_->SetLists(Names(40), {});
    QListWidget& list = *host_->List1;
    list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // In this mode the scroll bar counts pixels, so ScrollBy takes pixels too. Three and a half
    // rows leave item 3 cut by the top edge: at a height of 13 that is 39 + 6 = 45, and item 3
    // starts at -6.
    const int pixels = RowHeight() * 3 + RowHeight() / 2;
    QCOMPARE(ScrollBy(pixels), pixels);
    // The top row is partly scrolled away.
    QVERIFY(list.visualItemRect(list.item(3)).top() < 0);
    CheckAgainstTheListsOwnHitTest();
  }

  void itemFromYBelowTheLastEntryGivesTheLast() {
    host_->SetLists(Names(5), {});
    QListWidget& list = *host_->List1;
    QCOMPARE(int(ItemFromY(list, list.viewport()->height() - 1)), 4);
    QCOMPARE(int(ItemFromY(list, 100000)), 4);
  }

  void itemFromYOfAnEmptyListIsZero() {
    QListWidget& list = *host_->List1;
    QCOMPARE(list.count(), 0);
    for (double y : {-50.0, 0.0, 7.0, 500.0}) QCOMPARE(int(ItemFromY(list, y)), 0);
  }

  // The entry ends at row "to" as counted after the move. From 1 to 3, B is taken out, C and D
  // move up one, and B stands at row 3.
  void dragMovesTheEntry_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("down") << 1 << 3 << QStringList{"A", "C", "D", "B", "E"};
    QTest::newRow("up") << 3 << 1 << QStringList{"A", "D", "B", "C", "E"};
    QTest::newRow("first to last") << 0 << 4 << QStringList{"B", "C", "D", "E", "A"};
  }

  void dragMovesTheEntry() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QStringList, expected);
    host_->SetLists({"A", "B", "C", "D", "E"}, {"n0", "n1", "n2", "n3", "n4"});
    Press(Qt::LeftButton, host_->RowPoint(from).y());
    // After the press alone the row is only remembered; the order is checked after the release.
    QCOMPARE(int(host_->job().drag_from), from);
    Release(Qt::LeftButton, host_->RowPoint(to).y());
    QCOMPARE(ToStrings(host_->job().cur_names), expected);
    QCOMPARE(Entries(*host_->List1), expected);
    // The new names were built for the order before the move: they are dropped, List2 with them.
    QVERIFY(host_->job().new_names.empty());
    QCOMPARE(host_->List2->count(), 0);
    QCOMPARE(host_->emptied, 1);
  }

  void releaseOnThePressedRowChangesNothing() {
    host_->SetLists({"A", "B", "C"}, {"n0", "n1", "n2"});
    host_->SelectCur(1);
    Press(Qt::LeftButton, host_->RowPoint(1).y());
    // Two pixels further down is still the same row, as in a click with a slightly unsteady hand.
    Release(Qt::LeftButton, host_->RowPoint(1).y() + 2);
    QCOMPARE(ToStrings(host_->job().cur_names), (QStringList{"A", "B", "C"}));
    QCOMPARE(ToStrings(host_->job().new_names), (QStringList{"n0", "n1", "n2"}));
    // The list is not shown again, so the click keeps its selection.
    QCOMPARE(host_->cur_shown, 0);
    QCOMPARE(host_->emptied, 0);
    QCOMPARE(host_->List1->currentRow(), 1);
  }

  void releaseBelowTheLastEntryMovesToTheEnd() {
    host_->SetLists({"A", "B", "C", "D", "E"}, {});
    Press(Qt::LeftButton, host_->RowPoint(1).y());
    Release(Qt::LeftButton, host_->List1->viewport()->height() - 2);
    QCOMPARE(ToStrings(host_->job().cur_names), (QStringList{"A", "C", "D", "E", "B"}));
  }

  void releaseAboveTheTopEdgeOfAScrolledList() {
    host_->SetLists(Names(40), {});
    QCOMPARE(ScrollBy(6), 6);
    const int h = RowHeight();
    Press(Qt::LeftButton, host_->RowPoint(10).y());
    QCOMPARE(int(host_->job().drag_from), 10);
    // Less than one row above the top edge: the topmost visible row.
    Release(Qt::LeftButton, -(h / 2));
    QCOMPARE(QString::fromStdString(host_->job().cur_names[6]), QStringLiteral("p10.jpg"));
  }

  void releaseFarAboveTheTopMovesToTheFirstRow() {
    host_->SetLists({"A", "B", "C", "D", "E"}, {});
    Press(Qt::LeftButton, host_->RowPoint(3).y());
    Release(Qt::LeftButton, -RowHeight() * 20);
    QCOMPARE(ToStrings(host_->job().cur_names), (QStringList{"D", "A", "B", "C", "E"}));
  }

  void anEmptyListGivesZeroAndNothingHappens() {
    Press(Qt::LeftButton, 40);
    QCOMPARE(int(host_->job().drag_from), 0);
    Release(Qt::LeftButton, 90);
    QVERIFY(host_->job().cur_names.empty());
    QCOMPARE(host_->cur_shown, 0);
  }

  void aReleaseAfterTheListShrankChangesNothing() {
    host_->SetLists({"A", "B", "C", "D", "E"}, {});
    Press(Qt::LeftButton, host_->RowPoint(4).y());
    QCOMPARE(int(host_->job().drag_from), 4);
    // Another command shortens the list before the release reaches it.
    host_->SetLists({"X", "Y"}, {});
    Release(Qt::LeftButton, host_->RowPoint(0).y());
    QCOMPARE(ToStrings(host_->job().cur_names), (QStringList{"X", "Y"}));
  }

  // The right button does two things at once: it opens the dialog for the selection and records
  // the row under the pointer. The release then moves B from row 1 to 3, with the dialog open and
  // A still the current row at the press.
  void rightPressOpensTheDialogAndTheReleaseStillMoves() {
    host_->SetLists({"A", "B", "C", "D", "E"}, {});
    host_->SelectCur(0);
    Press(Qt::RightButton, host_->RowPoint(1).y());
    QVERIFY(Dialog::Current() != nullptr);
    // The dialog is for the selected entry, not the one under the pointer.
    QCOMPARE(Dialog::Current()->windowTitle(), QString::fromUtf8("Aの移動\u3000削除"));
    QCOMPARE(int(host_->job().drag_from), 1);
    QCOMPARE(host_->List1->currentRow(), 0);
    Release(Qt::RightButton, host_->RowPoint(3).y());
    QCOMPARE(ToStrings(host_->job().cur_names), (QStringList{"A", "C", "D", "B", "E"}));
  }

  void dragBeyondSixteenBitsMovesTheRightEntry() {
    QStringList names;
    for (int i = 0; i < 40000; ++i) names << QString::number(i);
    host_->SetLists(names, {});
    // RowPoint gives a place on screen, so the row has to be scrolled into view first; at the top,
    // row 35002 is visible below it too.
    host_->List1->scrollToItem(host_->List1->item(35000), QAbstractItemView::PositionAtTop);
    Press(Qt::LeftButton, host_->RowPoint(35000).y());
    // The move must use this full row number. Going by the 16-bit copy, it would take entry 32767
    // instead of 35000.
    QCOMPARE(host_->dragFromRow(), 35000);
    QCOMPARE(int(host_->job().drag_from), 32767);  // the 16-bit copy is held, never wrapped
    Release(Qt::LeftButton, host_->RowPoint(35002).y());
    const QStringList after = ToStrings(host_->job().cur_names);
    // Rows 34999 to 35003: the two entries passed over move up by one, 35000 takes row 35002, and
    // the neighbours on both sides stay.
    QCOMPARE(after.mid(34999, 5), (QStringList{"34999", "35001", "35002", "35000", "35003"}));
    QCOMPARE(after.size(), 40000);
  }

  void rightPressWithoutASelectionOpensNothing() {
    host_->SetLists({"A", "B", "C"}, {});
    host_->List1->clearSelection();
    Press(Qt::RightButton, host_->RowPoint(2).y());
    QVERIFY(Dialog::Current() == nullptr);
    // The drag starts even though no dialog opens, since the row comes from the pointer and not
    // from the selection.
    QCOMPARE(int(host_->job().drag_from), 2);
  }
};

QTEST_MAIN(MouseDDTest)
#include "Mouse_DD_test.moc"
