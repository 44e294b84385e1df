// The program's own message boxes and save dialog, answered through the active modal widget,
// with Qt's own texts in Japanese as the program loads them at start.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "Form1.h"
#include "Prompt.h"
#include "TestVolumes.h"
#include "Translations.h"
#include "WhileModal.h"

namespace {

// Types a name into a file dialog's name field, as a user does. selectFile() would leave the
// field as it is once the field has the focus, which a busy machine gives it before the test
// gets there.
void TypeFileName(QFileDialog* dialog, const QString& name) {
  // This is the object name inside Qt's own file dialog; a native dialog of the platform would
  // have no such child.
  auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
  QVERIFY(field != nullptr);
  field->setFocus();
  // With everything selected, the typed name replaces what the field held instead of being added
  // to it.
  field->selectAll();
  QTest::keyClicks(field, name);
  QCOMPARE(field->text(), name);
}

void SaveShot(QWidget* widget, const QString& name) {
  const QString folder = qEnvironmentVariable("PELMO_SCREENSHOT_DIR");
  // Pictures are saved only when the variable names a folder, so an ordinary run writes none.
  if (folder.isEmpty()) return;
  QDir().mkpath(folder);
  QVERIFY(widget->grab().save(QDir(folder).filePath(name + ".png")));
}

}  // namespace

// A modal box blocks its caller, so each test hands WhileModal two functions: the first opens the
// box through MessageBoxPrompt and waits in it, the second gets the open widget, inspects it and
// must close it so that the first can return. Results travel out through captured locals and are
// compared afterwards. Translations are installed once, before any test, because the tests expect
// Qt's own button and label texts in Japanese.
class MessageBoxPromptTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // As the program's main does; a second call changes nothing.
    InstallTranslations();
    InstallTranslations();
    // Counts the translators owned by the application: after two calls there must still be one,
    // not a second set.
    QCOMPARE(QCoreApplication::instance()->findChildren<QTranslator*>().size(), 1);
  }

  void qtsOwnTextsAreJapanese() {
    Form1 window(nullptr, TestVolumes());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    MessageBoxPrompt prompt(&window);
    // The texts are copied out and compared after the box has closed. A failed check inside the
    // callback would return from it before the click that ends the box.
    QString cancel, details_button;
    WhileModal([&] { prompt.confirm("古いファイルを削除します"); },
               [&](QWidget* modal) {
                 auto* box = qobject_cast<QMessageBox*>(modal);
                 QVERIFY(box != nullptr);
                 cancel = box->button(QMessageBox::Cancel)->text();
                 SaveShot(box, "Prompt-question");
                 box->button(QMessageBox::Cancel)->click();
               });
    QCOMPARE(cancel, QString("キャンセル"));
    WhileModal(
        [&] {
          prompt.notice("いくつかのファイルは作成出来ませんでした", "「a.jpg」: 見つかりません");
        },
        [&](QWidget* modal) {
          auto* box = qobject_cast<QMessageBox*>(modal);
          QVERIFY(box != nullptr);
          for (QAbstractButton* b : box->buttons()) {
            // The details button is not one of the standard buttons, and its text is what is being
            // tested, so it is found by its role.
            if (box->buttonRole(b) == QMessageBox::ActionRole) details_button = b->text();
          }
          SaveShot(box, "Prompt-notice-details");
          box->button(QMessageBox::Ok)->click();
        });
    QCOMPARE(details_button, QString("詳細を表示..."));

    QTemporaryDir dir;
    QStringList labels;
    QString title;
    WhileModal([&] { prompt.saveFileNameIn(dir.path(), "txt", "テキスト ファイル (*.txt)"); },
               [&](QWidget* modal) {
                 title = modal->windowTitle();
                 // Gathers every label, since only the presence of two translated texts matters
                 // and not where they stand. On failure the joined list shows what was there
                 // instead.
                 for (QLabel* label : modal->findChildren<QLabel*>()) labels.append(label->text());
                 SaveShot(modal, "Prompt-save-dialog");
                 qobject_cast<QDialog*>(modal)->reject();
               });
    QCOMPARE(title, QString("名前を付けて保存"));
    QVERIFY2(labels.contains("ファイル名(&N):"), qPrintable(labels.join(" | ")));
    QVERIFY2(labels.contains("アドレス:"), qPrintable(labels.join(" | ")));
  }

  // pressed is the standard button to click, or -1 to close the box without one. A notice has no
  // answer of its own, so its rows always expect true.
  void boxesAreTitledWithoutIconAndOnlyOkGoesAhead_data() {
    QTest::addColumn<bool>("question");
    QTest::addColumn<QString>("details");  // for a question: the informative text
    QTest::addColumn<int>("pressed");
    QTest::addColumn<bool>("expected");
    QTest::newRow("notice") << false << "" << int(QMessageBox::Ok) << true;
    QTest::newRow("notice with details")
        << false << "a.jpg: 見つかりません" << int(QMessageBox::Ok) << true;
    QTest::newRow("question, OK") << true << "" << int(QMessageBox::Ok) << true;
    QTest::newRow("question, Cancel") << true << "" << int(QMessageBox::Cancel) << false;
    QTest::newRow("question, closed") << true << "" << -1 << false;
    QTest::newRow("question with the counts, OK")
        << true << "5 個のファイルの名前を変えます。2 個は変えられません。" << int(QMessageBox::Ok)
        << true;
  }
  void boxesAreTitledWithoutIconAndOnlyOkGoesAhead() {
    QFETCH(bool, question);
    QFETCH(QString, details);
    QFETCH(int, pressed);
    QFETCH(bool, expected);
    Form1 window(nullptr, TestVolumes());  // the program's own boxes
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    MessageBoxPrompt prompt(&window);
    // Starts as the opposite of what is expected, so the test fails if the call never sets it.
    bool answer = !expected;
    WhileModal(
        [&] {
          if (question) {
            answer = prompt.confirm("古いファイルを削除します", details);
          } else {
            prompt.notice("いくつかのファイルは作成出来ませんでした", details);
            // notice returns nothing; getting here shows that the box was closed and the caller
            // went on.
            answer = true;
          }
        },
        [&](QWidget* modal) {
          auto* box = qobject_cast<QMessageBox*>(modal);
          QVERIFY(box != nullptr);
          QCOMPARE(box->windowTitle(), QString("Pelmo"));
          QCOMPARE(box->icon(), QMessageBox::NoIcon);
          QCOMPARE(box->windowModality(), Qt::ApplicationModal);
          QCOMPARE(box->text(), question ? QString("古いファイルを削除します")
                                         : QString("いくつかのファイルは作成出来ませんでした"));
          // The same column lands in different places: a notice hides it behind the details
          // button, while a question shows it under the main text as informative text.
          QCOMPARE(box->detailedText(), question ? QString() : details);
          QCOMPARE(box->informativeText(), question ? details : QString());
          const QString shots = qEnvironmentVariable("PELMO_SCREENSHOT_DIR");
          if (question && !details.isEmpty() && !shots.isEmpty()) {
            QDir().mkpath(shots);
            QVERIFY(box->grab().save(shots + "/Prompt-question-with-counts.png"));
          }
          if (question && !details.isEmpty()) {
            // The counts stand on one line.
            auto* line = box->findChild<QLabel*>("qt_msgbox_informativelabel");
            QVERIFY(line != nullptr);
            // A label narrower than the whole text's advance would have to wrap or cut it.
            QVERIFY2(line->contentsRect().width() >= line->fontMetrics().horizontalAdvance(details),
                     qPrintable(QString::number(line->width())));
          }
          const auto buttons = question ? (QMessageBox::Ok | QMessageBox::Cancel)
                                        : QMessageBox::StandardButtons(QMessageBox::Ok);
          QCOMPARE(box->standardButtons(), buttons);
          // OK is the default for questions too, so Enter agrees to them.
          QCOMPARE(box->defaultButton(), box->button(QMessageBox::Ok));
          if (pressed < 0) {
            // Closing a message box that has a Cancel button counts as Cancel, hence the expected
            // false.
            box->close();
          } else {
            box->button(QMessageBox::StandardButton(pressed))->click();
          }
        });
    QCOMPARE(answer, expected);
  }

  // Once "詳細を表示..." has shown the details, Enter still closes the box with its OK.
  void enterClosesTheBoxAfterTheDetailsAreShown() {
    Form1 window(nullptr, TestVolumes());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    MessageBoxPrompt prompt(&window);
    // Set only if the box is gone and OK was the button that closed it, so a box dismissed some
    // other way does not count.
    bool closed_by_ok = false;
    WhileModal(
        [&] {
          prompt.notice("いくつかのファイルは作成出来ませんでした", "「a.jpg」: 見つかりません");
        },
        [&](QWidget* modal) {
          auto* box = qobject_cast<QMessageBox*>(modal);
          QVERIFY(box != nullptr);
          QAbstractButton* details = nullptr;
          for (QAbstractButton* b : box->buttons())
            if (box->buttonRole(b) == QMessageBox::ActionRole) details = b;
          QVERIFY(details != nullptr);
          QTest::mouseClick(details, Qt::LeftButton);
          auto* text = box->findChild<QWidget*>("qt_msgbox_detailedtext");
          // If no child has that name, the text is looked for by class instead.
          if (text == nullptr) {
            for (QWidget* child : box->findChildren<QWidget*>())
              if (child->inherits("QTextEdit")) text = child;
          }
          QVERIFY(text != nullptr && text->isVisible());
          SaveShot(box, "Prompt-notice-details-shown");
          // The key goes to the widget that has the focus, as from a real keyboard. Once shown,
          // the details text may hold the focus, and Enter must still reach OK from there.
          QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Return);
          closed_by_ok = !box->isVisible() && box->clickedButton() == box->button(QMessageBox::Ok);
        });
    QVERIFY(closed_by_ok);
  }

  void theSaveDialogAddsTxtAndOffersOneFilter() {
    QTemporaryDir dir;
    Form1 window(nullptr, TestVolumes());
    MessageBoxPrompt prompt(&window);
    QString chosen;
    WhileModal([&] { chosen = prompt.saveFileName("txt", "テキスト ファイル (*.txt)"); },
               [&](QWidget* modal) {
                 auto* dialog = qobject_cast<QFileDialog*>(modal);
                 QVERIFY(dialog != nullptr);
                 QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
                 QCOMPARE(dialog->defaultSuffix(), QString("txt"));
                 QCOMPARE(dialog->nameFilters(), QStringList({"テキスト ファイル (*.txt)"}));
                 // The dialog itself does not ask before an existing file is chosen.
                 QVERIFY(dialog->testOption(QFileDialog::DontConfirmOverwrite));
                 // Moves the dialog to the temporary folder, so the full path it returns is known.
                 dialog->setDirectory(dir.path());
                 TypeFileName(dialog, "names");
                 // accept is protected in QFileDialog but public in QDialog; the call is virtual,
                 // so the file dialog's own version still runs and adds the suffix: "names"
                 // becomes names.txt.
                 static_cast<QDialog*>(dialog)->accept();
               });
    QCOMPARE(chosen, dir.filePath("names.txt"));

    WhileModal([&] { chosen = prompt.saveFileName("txt", "テキスト ファイル (*.txt)"); },
               [&](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    // chosen still held the path from the first dialog, so an empty value shows that cancelling
    // returned an empty name.
    QVERIFY(chosen.isEmpty());
  }

  void theSaveDialogOpensInTheFolderGiven() {
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("photos"));
    const QString photos = dir.filePath("photos");
    Form1 window(nullptr, TestVolumes());
    MessageBoxPrompt prompt(&window);
    QString shown;
    QString chosen;
    WhileModal([&] { chosen = prompt.saveFileNameIn(photos, "txt", "テキスト ファイル (*.txt)"); },
               [&](QWidget* modal) {
                 auto* dialog = qobject_cast<QFileDialog*>(modal);
                 QVERIFY(dialog != nullptr);
                 // Read before anything is typed. Unlike the test above, this one never sets the
                 // directory, so the folder can only come from the argument.
                 shown = dialog->directory().absolutePath();
                 TypeFileName(dialog, "names");
                 static_cast<QDialog*>(dialog)->accept();
               });
    QCOMPARE(shown, photos);
    // The suffix is added here as well, and the file lands in the given folder.
    QCOMPARE(chosen, QDir(photos).filePath("names.txt"));
  }
};

// Creates the application object and runs the private slots in the order they are declared. The
// moc file is included below because a class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_MAIN(MessageBoxPromptTest)
#include "Prompt_test.moc"
