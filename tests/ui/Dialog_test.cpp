// The move/delete dialog, opened by a right press on List1 with an entry selected.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <clocale>
#include <memory>
#include <string>

#include "Dialog.h"
#include "Palettes.h"
#include "small_windows_support.h"

namespace {

// Drives the move/delete dialog through real mouse and key events on a fake host and checks what
// the dialog shows and what it does to the host's two name lists. Each test gets a fresh host
// holding the five current and five new names, opens the dialog with a right press on a row of
// List1, acts on its controls by object name, then compares the job's names with the list boxes.
// The dialog is reached through Dialog::Current(), which the tests expect to be null once it has
// closed. Deletion of a closed dialog is deferred, so the tests flush it with DiscardClosedWindows
// before they check that the object is gone.
const QStringList kCur{"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"};
// One new name for each entry of kCur, in the same order. A moved or removed entry breaks that
// pairing, which is why the tests expect this list either untouched or empty.
const QStringList kNew{"img000.jpg", "img001.jpg", "img002.jpg", "img003.jpg", "img004.jpg"};

}  // namespace

// Qt Test runs init before and cleanup after each test function and each data row, so no row sees
// lists or a dialog left by another.
class DialogTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<FakeJobHost> host_;

  // Selects entry row of List1 and presses the right button on it.
  Dialog* OpenFor(int row) {
    // The selection comes first: a right press with nothing selected opens no dialog, as
    // aRightPressWithoutSelectionOpensNothing checks. Rows count from 0, while the dialog's texts
    // count from 1.
    host_->SelectCur(row);
    QTest::mousePress(host_->List1->viewport(), Qt::RightButton, {}, host_->RowPoint(row));
    QTest::mouseRelease(host_->List1->viewport(), Qt::RightButton, {}, host_->RowPoint(row));
    // Gives whichever dialog is open after the press, so with one open already it is that same
    // dialog and not a new one.
    return Dialog::Current();
  }

  template <typename T>
  T* Find(Dialog* dialog, const char* name) {
    // The name alone is not enough: the child must also be of type T. A miss logs the name and
    // gives nullptr, which callers mostly use without a check, so the warning is the clue to a
    // crash that follows.
    T* child = dialog->findChild<T*>(QString::fromLatin1(name));
    if (!child) qWarning("no control %s", name);
    return child;
  }

  // Clicks the button named name and lets the closed dialog go.
  void Press(Dialog* dialog, const char* name) {
    // A QPointer turns null when its object is destroyed, so the last check tells a deleted dialog
    // from one that is merely hidden. The caller's own pointer dangles after this call.
    QPointer<Dialog> watched = dialog;
    QTest::mouseClick(Find<QPushButton>(dialog, name), Qt::LeftButton);
    // A failed QVERIFY here leaves only Press; the calling test is marked as failed but goes on.
    QVERIFY(Dialog::Current() == nullptr);
    DiscardClosedWindows();
    QVERIFY(watched.isNull());
  }

 private slots:
  void init() {
    host_ = std::make_unique<FakeJobHost>();
    host_->SetLists(kCur, kNew);
    host_->Show();
  }

  void cleanup() {
    // Runs after a failed test too, so a dialog may still be open. It is closed and deleted while
    // the host it was opened from still exists.
    Dialog::CloseIfOpen();
    DiscardClosedWindows();
    QVERIFY(Dialog::Current() == nullptr);
    host_.reset();
  }

  void opensWithTheTextsOfTheSelectedEntry() {
    // Row 2 is the third entry, c.jpg, so the texts below say 3 of 5. Their numbers carry a blank
    // in front, as in " 5".
    Dialog* dialog = OpenFor(2);
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QVERIFY(!dialog->isModal());
    QCOMPARE(dialog->objectName(), QStringLiteral("Dialog"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral(u"c.jpgの移動\u3000削除"));
    QVERIFY(dialog->windowTitle().contains(QChar(0x3000)));
    QCOMPARE(Find<QLineEdit>(dialog, "Text2")->text(), QStringLiteral("現在上から  3 番目"));
    QCOMPARE(Find<QLineEdit>(dialog, "Text1")->text(),
             QStringLiteral(" 5 のファイルがリストにあります"));
    QCOMPARE(Find<QLabel>(dialog, "Label2")->text(), QStringLiteral(u"移動可能範囲は 1\uFF5E 5"));
    // U+FF5E, the fullwidth tilde, looks much like the wave dash U+301C; naming the code point
    // keeps an editor or a font from hiding a swap.
    QVERIFY(Find<QLabel>(dialog, "Label2")->text().contains(QChar(0xFF5E)));
    QCOMPARE(Find<QLineEdit>(dialog, "Text3")->text(), QStringLiteral("1"));
    // Three characters are enough for the longest texts the other tests type: "999", "2.5" and "
    // 2".
    QCOMPARE(Find<QLineEdit>(dialog, "Text3")->maxLength(), 3);
    QCOMPARE(Find<QLabel>(dialog, "Label1")->text(), QStringLiteral("番目へ移動"));
    QCOMPARE(Find<QPushButton>(dialog, "OKButton")->text(), QStringLiteral("移動"));
    QCOMPARE(Find<QPushButton>(dialog, "Command1")->text(), QStringLiteral("削除"));
    QCOMPARE(Find<QPushButton>(dialog, "CancelButton")->text(), QStringLiteral("ｷｬﾝｾﾙ"));
    QCOMPARE(dialog->focusWidget(), Find<QPushButton>(dialog, "OKButton"));
    // A default button would be pressed by Enter from inside Text3, which
    // enterInText3PressesNoButton rules out.
    for (const char* name : {"OKButton", "CancelButton", "Command1"}) {
      QVERIFY(!Find<QPushButton>(dialog, name)->isDefault());
    }
    SaveScreenshot(dialog, QStringLiteral("Dialog"));
  }

  void readsOnDarkColours() {
    const QPalette before = QApplication::palette();
    // The palette belongs to the whole application. The guard puts it back even when a failed
    // check returns early, so later tests keep their colours.
    const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
    QApplication::setPalette(DarkPalette());
    Dialog* dialog = OpenFor(2);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // The nearest controls start at 8, 8, so this point shows the bare window.
    const QColor window = ColourAt(dialog, QPoint(2, 2));
    QVERIFY(IsDark(window));
    // The two lines stand on the window's own colour, in light text.
    for (const char* name : {"Text1", "Text2"}) {
      auto* line = Find<QLineEdit>(dialog, name);
      // Three pixels from the right edge at mid-height lies past the end of the text, so this
      // reads the line's background. A line edit filled with its usual base colour would differ
      // from the window here.
      QCOMPARE(ColourAt(line, QPoint(line->width() - 3, line->height() / 2)), window);
      QVERIFY2(IsLight(Brightest(line)), name);
    }
    for (const char* name : {"Label1", "Label2"})
      QVERIFY2(IsLight(Brightest(Find<QLabel>(dialog, name))), name);
    SaveScreenshot(dialog, QStringLiteral("Dialog-dark"));
  }

  // Rectangles are x, y, width, height in the dialog's own pixels. Text1 covers y 8 to 24 and
  // Text2 begins at 24, so the two lines share one pixel row.
  void controlsStandWhereTheyWereDesigned_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");
    QTest::newRow("OKButton") << "OKButton" << QRect(272, 8, 57, 25);
    QTest::newRow("CancelButton") << "CancelButton" << QRect(336, 40, 57, 25);
    QTest::newRow("Text1") << "Text1" << QRect(8, 8, 249, 17);
    QTest::newRow("Text2") << "Text2" << QRect(8, 24, 249, 17);
    QTest::newRow("Text3") << "Text3" << QRect(152, 48, 25, 18);
    QTest::newRow("Label1") << "Label1" << QRect(192, 51, 65, 17);
    QTest::newRow("Command1") << "Command1" << QRect(336, 8, 57, 25);
    QTest::newRow("Label2") << "Label2" << QRect(8, 51, 137, 17);
  }

  void controlsStandWhereTheyWereDesigned() {
    QFETCH(QString, name);
    QFETCH(QRect, place);
    Dialog* dialog = OpenFor(0);
    QCOMPARE(dialog->size(), QSize(402, 74));
    // Looked up as a plain QWidget because the rows mix labels, line edits and buttons; the casts
    // below then pick the text from the one type that matches.
    QWidget* control = dialog->findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->geometry(), place);
    // Every text fits its control.
    const QFontMetrics metrics(control->font());
    QString text;
    if (auto* label = qobject_cast<QLabel*>(control)) text = label->text();
    if (auto* line = qobject_cast<QLineEdit*>(control)) text = line->text();
    if (auto* button = qobject_cast<QPushButton*>(control)) text = button->text();
    QVERIFY2(metrics.horizontalAdvance(text) < place.width(), qPrintable(text));
  }

  // Typed positions count from 1 and are held within the list: 0 and -7 go to the top, 999 goes to
  // the end. Text that is no number also means the top, and leading blanks are skipped.
  void okButtonMovesToTheTypedPosition_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("expected");
    // The third entry, c.jpg, is moved.
    QTest::newRow("at once: to the top")
        << "1" << QStringList{"c.jpg", "a.jpg", "b.jpg", "d.jpg", "e.jpg"};
    QTest::newRow("zero") << "0" << QStringList{"c.jpg", "a.jpg", "b.jpg", "d.jpg", "e.jpg"};
    QTest::newRow("nothing") << "" << QStringList{"c.jpg", "a.jpg", "b.jpg", "d.jpg", "e.jpg"};
    QTest::newRow("letters") << "ab" << QStringList{"c.jpg", "a.jpg", "b.jpg", "d.jpg", "e.jpg"};
    QTest::newRow("below zero") << "-7" << QStringList{"c.jpg", "a.jpg", "b.jpg", "d.jpg", "e.jpg"};
    QTest::newRow("beyond the count")
        << "999" << QStringList{"a.jpg", "b.jpg", "d.jpg", "e.jpg", "c.jpg"};
    // c.jpg is already third, so this row alone expects no move, and with it the new names kept.
    QTest::newRow("its own position") << "3" << kCur;
    QTest::newRow("fourth") << "4" << QStringList{"a.jpg", "b.jpg", "d.jpg", "c.jpg", "e.jpg"};
    QTest::newRow("blanks before the number")
        << "  2" << QStringList{"a.jpg", "c.jpg", "b.jpg", "d.jpg", "e.jpg"};
  }

  void okButtonMovesToTheTypedPosition() {
    QFETCH(QString, typed);
    QFETCH(QStringList, expected);
    Dialog* dialog = OpenFor(2);
    // For "1" nothing is typed, so that row checks the text the dialog opens with.
    if (typed != QStringLiteral("1")) {
      QLineEdit* text3 = Find<QLineEdit>(dialog, "Text3");
      // Without this the typed characters would join the "1" already there, and the limit of three
      // would cut "999" short.
      text3->clear();
      QTest::keyClicks(text3, typed);
    }
    Press(dialog, "OKButton");
    QCOMPARE(ToStrings(host_->job().cur_names), expected);
    QCOMPARE(Entries(*host_->List1), expected);
    // New names built for the order before a move are dropped; without a move they stay.
    const QStringList new_after = expected == kCur ? kNew : QStringList();
    QCOMPARE(ToStrings(host_->job().new_names), new_after);
    QCOMPARE(Entries(*host_->List2), new_after);
    QCOMPARE(host_->emptied, expected == kCur ? 0 : 1);
  }

  // The application sets the C library's locale from the user's; where it writes decimal
  // commas, a typed 2.5 still means two and a half (position 1.5, rounded to the even 2).
  void aTypedFractionReadsTheSameUnderADecimalCommaLocale() {
    // Copied into a string because a later setlocale call may overwrite the buffer the returned
    // pointer refers to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const auto restore = qScopeGuard([&] { std::setlocale(LC_ALL, before.c_str()); });
    // The locale may be missing, or present without a decimal comma; either way the test would
    // prove nothing, so it is skipped.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr ||
        std::string(std::localeconv()->decimal_point) != ",") {
      QSKIP("no de_DE.UTF-8 locale here (scripts/install-deps.sh makes it)");
    }
    Dialog* dialog = OpenFor(0);
    QLineEdit* text3 = Find<QLineEdit>(dialog, "Text3");
    text3->clear();
    QTest::keyClicks(text3, QStringLiteral("2.5"));
    Press(dialog, "OKButton");
    // a.jpg lands at index 2. Had reading stopped at the point, 2.5 would have counted as 2 and
    // a.jpg would stand second, before c.jpg.
    QCOMPARE(ToStrings(host_->job().cur_names),
             (QStringList{"b.jpg", "c.jpg", "a.jpg", "d.jpg", "e.jpg"}));
  }

  void command1RemovesTheEntryAndEmptiesTheNewNames() {
    Dialog* dialog = OpenFor(1);
    Press(dialog, "Command1");
    QCOMPARE(ToStrings(host_->job().cur_names), (QStringList{"a.jpg", "c.jpg", "d.jpg", "e.jpg"}));
    QCOMPARE(Entries(*host_->List1), (QStringList{"a.jpg", "c.jpg", "d.jpg", "e.jpg"}));
    QVERIFY(host_->job().new_names.empty());
    QCOMPARE(host_->List2->count(), 0);
    QCOMPARE(host_->emptied, 1);
    // Label7 is left as it was.
    QCOMPARE(host_->label7, QStringLiteral(" 2"));
  }

  void cancelButtonChangesNothing() {
    Dialog* dialog = OpenFor(3);
    // A position is typed first, so that a cancel which took it over would show as a changed
    // order.
    QTest::keyClicks(Find<QLineEdit>(dialog, "Text3"), QStringLiteral("1"));
    Press(dialog, "CancelButton");
    QCOMPARE(ToStrings(host_->job().cur_names), kCur);
    QCOMPARE(ToStrings(host_->job().new_names), kNew);
    QCOMPARE(host_->cur_shown, 0);
    QCOMPARE(host_->new_shown, 0);
    QCOMPARE(host_->emptied, 0);
  }

  void reopensWithItsDesignedTexts() {
    Dialog* first = OpenFor(3);
    QLineEdit* text3 = Find<QLineEdit>(first, "Text3");
    text3->clear();
    QTest::keyClicks(text3, QStringLiteral("5"));
    Press(first, "CancelButton");
    Dialog* second = OpenFor(1);
    QVERIFY(second);
    // The 5 typed into the first dialog is not carried over.
    QCOMPARE(Find<QLineEdit>(second, "Text3")->text(), QStringLiteral("1"));
    QCOMPARE(second->windowTitle(), QStringLiteral(u"b.jpgの移動\u3000削除"));
  }

  void aRightPressWhileOpenKeepsTheTexts() {
    Dialog* first = OpenFor(2);
    Find<QLineEdit>(first, "Text3")->setText(QStringLiteral("4"));
    // The lists change under the open dialog, so the old title and count below show that its texts
    // date from its opening.
    host_->SetLists({"x.jpg", "y.jpg"}, {});
    Dialog* again = OpenFor(0);
    QCOMPARE(again, first);
    QCOMPARE(again->windowTitle(), QStringLiteral(u"c.jpgの移動\u3000削除"));
    QCOMPARE(Find<QLineEdit>(again, "Text1")->text(),
             QStringLiteral(" 5 のファイルがリストにあります"));
    QCOMPARE(Find<QLineEdit>(again, "Text3")->text(), QStringLiteral("4"));
  }

  void aRightPressWithoutSelectionOpensNothing() {
    host_->List1->clearSelection();
    // The press lands on a real row, so this also shows that a right press does not select the row
    // by itself.
    QTest::mousePress(host_->List1->viewport(), Qt::RightButton, {}, host_->RowPoint(1));
    QVERIFY(Dialog::Current() == nullptr);
  }

  void aClickOnList1ClosesIt() {
    QPointer<Dialog> dialog = OpenFor(2);
    // What the main window's click on List1 does first.
    Dialog::CloseIfOpen();
    QVERIFY(Dialog::Current() == nullptr);
    DiscardClosedWindows();
    QVERIFY(dialog.isNull());
  }

  void enterInText3PressesNoButton() {
    Dialog* dialog = OpenFor(2);
    QLineEdit* text3 = Find<QLineEdit>(dialog, "Text3");
    text3->setFocus();
    QTest::keyClick(text3, Qt::Key_Return);
    QCOMPARE(Dialog::Current(), dialog);
    QCOMPARE(ToStrings(host_->job().cur_names), kCur);
  }

  // The main Return key and the keypad's Enter are different key codes, so OKButton is tried with
  // both. The key travels as an int and is cast back for keyClick.
  void enterPressesTheFocusedButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<QStringList>("cur");
    QTest::addColumn<QStringList>("fresh");
    const QStringList moved{"c.jpg", "a.jpg", "b.jpg", "d.jpg", "e.jpg"};
    const QStringList removed{"a.jpg", "b.jpg", "d.jpg", "e.jpg"};
    // A move empties the new names: they belonged to the old order.
    QTest::newRow("OKButton moves") << "OKButton" << int(Qt::Key_Return) << moved << QStringList();
    QTest::newRow("OKButton, keypad Enter")
        << "OKButton" << int(Qt::Key_Enter) << moved << QStringList();
    QTest::newRow("Command1 removes")
        << "Command1" << int(Qt::Key_Return) << removed << QStringList();
    QTest::newRow("CancelButton closes") << "CancelButton" << int(Qt::Key_Return) << kCur << kNew;
  }

  void enterPressesTheFocusedButton() {
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(QStringList, cur);
    QFETCH(QStringList, fresh);
    QPointer<Dialog> dialog = OpenFor(2);
    auto* focused = Find<QPushButton>(dialog, button.toLatin1().constData());
    focused->setFocus();
    QCOMPARE(dialog->focusWidget(), focused);
    QTest::keyClick(focused, Qt::Key(key));
    QVERIFY(Dialog::Current() == nullptr);
    DiscardClosedWindows();
    QVERIFY(dialog.isNull());
    QCOMPARE(ToStrings(host_->job().cur_names), cur);
    QCOMPARE(ToStrings(host_->job().new_names), fresh);
  }

  void opensAtItsPlaceBesideTheMainWindow() {
    host_->window.move(40, 30);
    // A window system may carry out a move later, so this waits until the position is reported
    // before the dialog is placed by it.
    QTRY_COMPARE(host_->window.pos(), QPoint(40, 30));
    Dialog* dialog = OpenFor(1);
    // 2760, 3750 twips from the main window's outer top-left corner.
    QCOMPARE(dialog->pos(), host_->window.pos() + QPoint(184, 250));
  }

  // Esc closes the dialog as its cancel button does, wherever the focus is, and changes nothing.
  void escapeClosesAsCancelDoes_data() {
    QTest::addColumn<QString>("focus");
    QTest::newRow("on OKButton") << "OKButton";
    QTest::newRow("in Text3, a position typed") << "Text3";
    QTest::newRow("on Command1") << "Command1";
  }
  void escapeClosesAsCancelDoes() {
    QFETCH(QString, focus);
    QPointer<Dialog> dialog = OpenFor(2);
    QVERIFY(dialog != nullptr);
    auto* focused = Find<QWidget>(dialog, focus.toLatin1().constData());
    focused->setFocus();
    // Position 1 would bring c.jpg to the top if Esc acted as OKButton does, so the unchanged list
    // below tells the two apart.
    if (auto* line = qobject_cast<QLineEdit*>(focused)) line->setText("1");
    QTest::keyClick(focused, Qt::Key_Escape);
    QVERIFY(Dialog::Current() == nullptr);
    DiscardClosedWindows();
    QVERIFY(dialog.isNull());
    QCOMPARE(ToStrings(host_->job().cur_names), kCur);
    QCOMPARE(ToStrings(host_->job().new_names), kNew);
    QCOMPARE(host_->cur_shown, 0);
  }

  // Label " 5" points past a list that now has two entries, and "0" names no entry, as positions
  // count from 1.
  void aStalePositionChangesNothingAndCloses_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("label7");
    QTest::newRow("OKButton, list shortened") << "OKButton"
                                              << " 5";
    QTest::newRow("Command1, list shortened") << "Command1"
                                              << " 5";
    QTest::newRow("OKButton, after Get") << "OKButton"
                                         << "0";
    QTest::newRow("Command1, after Get") << "Command1"
                                         << "0";
  }

  void aStalePositionChangesNothingAndCloses() {
    QFETCH(QString, button);
    QFETCH(QString, label7);
    Dialog* dialog = OpenFor(4);
    // Another command changes the lists while the dialog stays open.
    host_->SetLists({"x.jpg", "y.jpg"}, {"n0.jpg", "n1.jpg"});
    // Set after SetLists, so this row's value is what stands there when the button is pressed.
    host_->label7 = label7;
    // Press also checks that the dialog closes and is deleted, though the button changes nothing.
    Press(dialog, button.toLatin1().constData());
    QCOMPARE(ToStrings(host_->job().cur_names), (QStringList{"x.jpg", "y.jpg"}));
    QCOMPARE(ToStrings(host_->job().new_names), (QStringList{"n0.jpg", "n1.jpg"}));
  }
};

// Supplies main with a QApplication, which the widgets need. As the class has Q_OBJECT inside a
// .cpp file, its moc output has to be included after it.
QTEST_MAIN(DialogTest)
#include "Dialog_test.moc"
