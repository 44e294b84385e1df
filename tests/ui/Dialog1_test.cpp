// The edit-name dialog, opened by a click on List2.
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "Dialog1.h"
#include "Palettes.h"
#include "small_windows_support.h"

namespace {

// The two lists pair by index: b.jpg in row 1 is to become img001.jpg. Tests that store nothing
// compare against these lists unchanged.
const QStringList kCur{"a.jpg", "b.jpg", "c.jpg"};
const QStringList kNew{"img000.jpg", "img001.jpg", "img002.jpg"};

}  // namespace

// Qt Test calls init() before and cleanup() after each test function, and again for each row of a
// _data() function, so every row starts with a new host, the three name pairs and no dialog. The
// tests act through clicks and keys, then compare the host's job and what List2 shows.
class Dialog1Test : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<FakeJobHost> host_;

  // The click on List2's entry row, as the main window handles it.
  Dialog1* ClickNew(int row) {
    // The selection has to come first: OpenForClickedEntry gets only the host and takes the
    // clicked position from what the selection left there, the one-based text in label8.
    host_->SelectNew(row);
    return Dialog1::OpenForClickedEntry(*host_);
  }

  // Finds a line by its object name. findChild gives null for an unknown name, and the callers use
  // the result unchecked, so a renamed control crashes the test instead of failing a comparison.
  QLineEdit* Line(Dialog1* dialog, const char* name) {
    return dialog->findChild<QLineEdit*>(QString::fromLatin1(name));
  }

  // Clicks a button that must close the dialog. Current() has to be null straight after the click,
  // while the object itself need only be gone once DiscardClosedWindows() has run; the QPointer
  // turns null at its destruction. The caller's own pointer dangles after this call.
  void Press(Dialog1* dialog, const char* name) {
    QPointer<Dialog1> watched = dialog;
    QTest::mouseClick(dialog->findChild<QPushButton*>(QString::fromLatin1(name)), Qt::LeftButton);
    QVERIFY(Dialog1::Current() == nullptr);
    DiscardClosedWindows();
    QVERIFY(watched.isNull());
  }

 private slots:
  void init() {
    host_ = std::make_unique<FakeJobHost>();
    host_->SetLists(kCur, kNew);
    host_->Show();
  }

  // Runs after a failed test too, so a dialog left open by an early return does not reach the next
  // test. The dialog goes before the host it was opened with.
  void cleanup() {
    Dialog1::CloseIfOpen();
    DiscardClosedWindows();
    QVERIFY(Dialog1::Current() == nullptr);
    host_.reset();
  }

  void opensForTheClickedEntry() {
    Dialog1* dialog = ClickNew(1);
    QVERIFY(dialog && dialog->isVisible());
    QVERIFY(!dialog->isModal());
    // Row 1 counts from zero, the label from one with a leading space, hence " 2".
    QCOMPARE(host_->label8, QStringLiteral(" 2"));
    QCOMPARE(dialog->objectName(), QStringLiteral("Dialog1"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("ファイル名の編集"));
    QCOMPARE(Line(dialog, "Text2")->text(), QStringLiteral("現在のファイル名 b.jpg の編集"));
    QCOMPARE(Line(dialog, "Text1")->text(), QStringLiteral("img001.jpg"));
    auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("OKButton"));
    auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("CancelButton"));
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QCOMPARE(cancel->text(), QStringLiteral("ｷｬﾝｾﾙ"));
    QCOMPARE(dialog->focusWidget(), ok);
    // The focus is on OK, yet neither button is a default button; what Enter does from each
    // control is tested separately below.
    QVERIFY(!ok->isDefault() && !cancel->isDefault());
    SaveScreenshot(dialog, QStringLiteral("Dialog1"));
  }

  void readsOnDarkColours() {
    const QPalette before = QApplication::palette();
    // The palette belongs to the whole application. The guard puts it back even when a failed
    // check returns early, so later tests keep their colours.
    const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
    Dialog1* dialog = ClickNew(1);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QLineEdit* text2 = Line(dialog, "Text2");
    // A point 3 pixels from the right edge at half height, meant to hit the line's background and
    // not its text.
    const QPoint blank(text2->width() - 3, text2->height() / 2);
    QVERIFY(!IsDark(ColourAt(text2, blank)));
    // The colours change while the dialog is open: Text2 keeps its shade of the new window colour.
    QApplication::setPalette(DarkPalette());
    QCoreApplication::processEvents();
    const QColor window = ColourAt(dialog, QPoint(2, 2));
    QVERIFY(IsDark(window));
    // darker(112) divides the colour's brightness value by 1.12, so a value of 112 would become
    // 100.
    QCOMPARE(ColourAt(text2, blank).rgb(), window.darker(112).rgb());
    // On a dark background the brightest pixel belongs to the text, so this shows that the text
    // turned light.
    QVERIFY(IsLight(Brightest(text2)));
    QVERIFY(IsLight(Brightest(Line(dialog, "Text1"))));
    SaveScreenshot(dialog, QStringLiteral("Dialog1-dark"));
  }

  // Rectangles are x, y, width and height inside the 399 by 78 dialog. The lines end at x 313 and
  // the buttons span 328 to 393.
  void controlsStandWhereTheyWereDesigned_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");
    QTest::newRow("OKButton") << "OKButton" << QRect(328, 8, 65, 25);
    QTest::newRow("CancelButton") << "CancelButton" << QRect(328, 40, 65, 25);
    QTest::newRow("Text1") << "Text1" << QRect(0, 40, 313, 18);
    QTest::newRow("Text2") << "Text2" << QRect(0, 16, 313, 18);
  }

  void controlsStandWhereTheyWereDesigned() {
    QFETCH(QString, name);
    QFETCH(QRect, place);
    Dialog1* dialog = ClickNew(0);
    QCOMPARE(dialog->size(), QSize(399, 78));
    QWidget* control = dialog->findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->geometry(), place);
  }

  // The expected column holds the whole list, so a row also fails if a neighbouring name changes.
  // An empty name is stored as empty, and the spaces in " my photo .JPG" are kept.
  void okButtonStoresTheTypedName_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("unchanged") << 1 << "img001.jpg" << kNew;
    QTest::newRow("emptied") << 1 << "" << QStringList{"img000.jpg", "", "img002.jpg"};
    QTest::newRow("edited, stored as typed")
        << 2 << " my photo .JPG" << QStringList{"img000.jpg", "img001.jpg", " my photo .JPG"};
    QTest::newRow("first entry") << 0 << "x" << QStringList{"x", "img001.jpg", "img002.jpg"};
  }

  void okButtonStoresTheTypedName() {
    QFETCH(int, row);
    QFETCH(QString, typed);
    QFETCH(QStringList, expected);
    Dialog1* dialog = ClickNew(row);
    QLineEdit* text1 = Line(dialog, "Text1");
    // Without this the typed keys would join the name already filled in.
    text1->clear();
    QTest::keyClicks(text1, typed);
    Press(dialog, "OKButton");
    QCOMPARE(ToStrings(host_->job().new_names), expected);
    QCOMPARE(Entries(*host_->List2), expected);
    QCOMPARE(ToStrings(host_->job().cur_names), kCur);
  }

  void anotherClickRefillsAndDiscardsTheTyping() {
    Dialog1* first = ClickNew(0);
    QTest::keyClicks(Line(first, "Text1"), QStringLiteral("-typed"));
    Dialog1* again = ClickNew(2);
    // There is one dialog at a time: a second click reuses the open one.
    QCOMPARE(again, first);
    QCOMPARE(Line(again, "Text2")->text(), QStringLiteral("現在のファイル名 c.jpg の編集"));
    QCOMPARE(Line(again, "Text1")->text(), QStringLiteral("img002.jpg"));
    QCOMPARE(ToStrings(host_->job().new_names), kNew);
  }

  void cancelButtonLeavesList2AsItWas() {
    Dialog1* dialog = ClickNew(1);
    Line(dialog, "Text1")->setText(QStringLiteral("changed.jpg"));
    Press(dialog, "CancelButton");
    QCOMPARE(ToStrings(host_->job().new_names), kNew);
    QCOMPARE(Entries(*host_->List2), kNew);
    QCOMPARE(host_->new_shown, 0);
  }

  // Press has made sure that the first dialog is destroyed, so the second must take its text from
  // the host's list and not from the abandoned edit.
  void reopensAnew() {
    Dialog1* first = ClickNew(1);
    Line(first, "Text1")->setText(QStringLiteral("changed.jpg"));
    Press(first, "CancelButton");
    Dialog1* second = ClickNew(1);
    QCOMPARE(Line(second, "Text1")->text(), QStringLiteral("img001.jpg"));
  }

  // Return and the keypad's Enter are different key codes, so each has its own rows. With the
  // cancel button focused, Enter drops the edited name.
  void enterPressesTheFocusedButtonAndStoresFromTheName_data() {
    QTest::addColumn<QString>("focused");
    QTest::addColumn<int>("key");
    QTest::addColumn<QStringList>("expected");
    const QStringList stored{"img000.jpg", "edited.jpg", "img002.jpg"};
    QTest::newRow("OKButton") << "OKButton" << int(Qt::Key_Return) << stored;
    QTest::newRow("OKButton, keypad Enter") << "OKButton" << int(Qt::Key_Enter) << stored;
    QTest::newRow("CancelButton") << "CancelButton" << int(Qt::Key_Return) << kNew;
    QTest::newRow("Enter in the name") << "Text1" << int(Qt::Key_Return) << stored;
    QTest::newRow("keypad Enter in the name") << "Text1" << int(Qt::Key_Enter) << stored;
  }

  void enterPressesTheFocusedButtonAndStoresFromTheName() {
    QFETCH(QString, focused);
    QFETCH(int, key);
    QFETCH(QStringList, expected);
    QPointer<Dialog1> dialog = ClickNew(1);
    Line(dialog, "Text1")->setText(QStringLiteral("edited.jpg"));
    auto* target = dialog->findChild<QWidget*>(focused);
    target->setFocus();
    // keyClick sends the key straight to the given widget, so it would not reveal that the focus
    // had failed to move.
    QCOMPARE(dialog->focusWidget(), target);
    QTest::keyClick(target, Qt::Key(key));
    QVERIFY(Dialog1::Current() == nullptr);
    DiscardClosedWindows();
    QVERIFY(dialog.isNull());
    QCOMPARE(ToStrings(host_->job().new_names), expected);
    QCOMPARE(Entries(*host_->List2), expected);
  }

  void opensAtItsPlaceBesideTheMainWindow() {
    host_->window.move(60, 20);
    // A window system may apply a move late, so this polls until the position is reached. The
    // dialog is then expected at (244, 270).
    QTRY_COMPARE(host_->window.pos(), QPoint(60, 20));
    Dialog1* dialog = ClickNew(0);
    QCOMPARE(dialog->pos(), host_->window.pos() + QPoint(184, 250));
  }

  // Esc closes the dialog as its cancel button does, also with a name typed, and stores nothing.
  void escapeClosesAsCancelDoes_data() {
    QTest::addColumn<QString>("focus");
    QTest::newRow("on OKButton") << "OKButton";
    QTest::newRow("in Text1, a name typed") << "Text1";
  }
  void escapeClosesAsCancelDoes() {
    QFETCH(QString, focus);
    QPointer<Dialog1> dialog = ClickNew(1);
    QVERIFY(dialog != nullptr);
    auto* focused = dialog->findChild<QWidget*>(focus);
    focused->setFocus();
    Line(dialog, "Text1")->setText("typed.jpg");
    QTest::keyClick(focused, Qt::Key_Escape);
    QVERIFY(Dialog1::Current() == nullptr);
    DiscardClosedWindows();
    QVERIFY(dialog.isNull());
    QCOMPARE(ToStrings(host_->job().new_names), kNew);
    QCOMPARE(Entries(*host_->List2), kNew);
  }

  // A current name too long for the line loses its middle, never "の編集"; the whole name is
  // the line's tool tip. A name that fits is shown whole, without a tip.
  void aLongCurrentNameIsElidedInTheMiddle() {
    const QString long_name =
        "2024-08-15 夏休み 北海道旅行 富良野のラベンダー畑にて 家族で DSC01234.jpg";
    host_->SetLists({"a.jpg", long_name}, {"n0.jpg", "n1.jpg"});
    Dialog1* dialog = ClickNew(1);
    QLineEdit* text2 = Line(dialog, "Text2");
    const QString shown = text2->text();
    QVERIFY2(shown.startsWith("現在のファイル名 2024") && shown.endsWith("DSC01234.jpg の編集"),
             qPrintable(shown));
    QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));  // the ellipsis in the middle
    // The shortened text must fit the line with room to spare, or its end would be scrolled out of
    // sight.
    QVERIFY(text2->fontMetrics().horizontalAdvance(shown) < text2->width());
    QCOMPARE(text2->toolTip(), long_name);
    QCOMPARE(Line(dialog, "Text1")->text(), QString("n1.jpg"));
    QCOMPARE(Line(dialog, "Text1")->accessibleName(), "現在のファイル名 " + long_name + " の編集");
    SaveScreenshot(dialog, "Dialog1-long-name");
    // The same dialog is refilled, so text2 stays valid, and the tip of the long name must not
    // linger over the short one.
    ClickNew(0);
    QCOMPARE(text2->text(), QStringLiteral("現在のファイル名 a.jpg の編集"));
    QVERIFY(text2->toolTip().isEmpty());
  }

  void pairsByPositionAfterAMove() {
    // The current names were reordered after "Ren": the line names what stands there now.
    host_->SetLists({"c.jpg", "a.jpg", "b.jpg"}, kNew);
    Dialog1* dialog = ClickNew(0);
    QCOMPARE(Line(dialog, "Text2")->text(), QStringLiteral("現在のファイル名 c.jpg の編集"));
    QCOMPARE(Line(dialog, "Text1")->text(), QStringLiteral("img000.jpg"));
  }

  // The dialog is opened for row 2, then the new names shrink to none or one, so index 2 lies
  // beyond the end in both rows.
  void aStalePositionStoresNothingAndCloses_data() {
    QTest::addColumn<QStringList>("fresh");
    QTest::newRow("new names emptied") << QStringList{};
    QTest::newRow("new names shortened") << QStringList{"n0.jpg"};
  }

  void aStalePositionStoresNothingAndCloses() {
    QFETCH(QStringList, fresh);
    Dialog1* dialog = ClickNew(2);
    host_->SetLists({"a.jpg"}, fresh);
    Press(dialog, "OKButton");
    QCOMPARE(ToStrings(host_->job().new_names), fresh);
    QCOMPARE(ToStrings(host_->job().cur_names), QStringList{"a.jpg"});
  }

  void aPositionOutsideTheListsFillsEmptyLines() {
    // Set by hand, as no click could give it: " 9" means index 8 in lists of three. The empty name
    // leaves two spaces in a row in Text2.
    host_->label8 = QStringLiteral(" 9");
    Dialog1* dialog = Dialog1::OpenForClickedEntry(*host_);
    QCOMPARE(Line(dialog, "Text2")->text(), QStringLiteral("現在のファイル名  の編集"));
    QCOMPARE(Line(dialog, "Text1")->text(), QString());
  }
};

QTEST_MAIN(Dialog1Test)
#include "Dialog1_test.moc"
