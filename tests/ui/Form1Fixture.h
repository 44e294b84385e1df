// What the main window's tests share: files written and read in a temporary folder, the texts of
// a list box, clicks on its rows, screenshots into the build folder, and a fixture that builds a
// Form1 on a scripted prompt and the test drives, its controls found by their object names.
#pragma once

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QObject>
#include <QPixmap>
#include <QStringList>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>
#include <functional>
#include <memory>

#include "Dialog1.h"
#include "FakePrompt.h"
#include "Form1.h"
#include "TestVolumes.h"

// Runs the deletions that closing windows left pending.
inline void DiscardClosedWindows() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Saves shot as name.png in $PELMO_SCREENSHOT_DIR; nothing where that is not set.
inline void SaveScreenshot(const QPixmap& shot, const QString& name) {
  const QString folder = qEnvironmentVariable("PELMO_SCREENSHOT_DIR");
  if (folder.isEmpty()) return;
  QDir().mkpath(folder);
  QVERIFY(shot.save(folder + "/" + name + ".png"));
}

// Saves what window shows as name.png in $PELMO_SCREENSHOT_DIR; the window is not even grabbed
// where that is not set.
inline void SaveScreenshot(QWidget* window, const QString& name) {
  if (qEnvironmentVariable("PELMO_SCREENSHOT_DIR").isEmpty()) return;
  SaveScreenshot(window->grab(), name);
}

// Writes a file that holds content, in place of any file of that name.
inline void WriteFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
  file.write(content);
}

// What a file holds, or "<missing>" where it cannot be read.
inline QByteArray ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "<missing>";
  return file.readAll();
}

// Every entry of a folder, dot-entries too, by name.
inline QStringList Entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The texts of a list box's rows, in order.
inline QStringList Texts(const QListWidget* list) {
  QStringList texts;
  for (int i = 0; i < list->count(); ++i) texts.append(list->item(i)->text());
  return texts;
}

// The texts of a list box's selected rows, in order.
inline QStringList Selected(const QListWidget* list) {
  QStringList texts;
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->isSelected()) texts.append(list->item(i)->text());
  return texts;
}

// A click with the left button in the middle of a row, scrolled into view first.
inline void ClickRow(QListWidget* list, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QListWidgetItem* item = list->item(row);
  QVERIFY(item != nullptr);
  list->scrollToItem(item);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                    list->visualItemRect(item).center());
}

// The tool tip that a pointer resting on row of list brings up; empty when none shows.
inline QString RowToolTip(QListWidget* list, int row) {
  QToolTip::hideText();
  // The tip fades out.
  if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); })) return "<stays>";
  QListWidgetItem* item = list->item(row);
  list->scrollToItem(item);
  const QPoint at = list->visualItemRect(item).center();
  QHelpEvent event(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
  QApplication::sendEvent(list->viewport(), &event);
  return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// The base of a main window test class: a prompt that records and answers from a script, a
// temporary folder, and the window on them, with its controls found by object name.
class Form1Fixture : public QObject {
 protected:
  // The window's control of that object name; a warning where it has none.
  template <typename T>
  T* find(const char* name) const {
    T* control = window_->findChild<T*>(QString::fromLatin1(name));
    if (control == nullptr) qWarning("no %s", name);
    return control;
  }
  QListWidget* list(const char* name) const { return find<QListWidget>(name); }
  QAbstractButton* button(const char* name) const { return find<QAbstractButton>(name); }
  QAction* action(const char* name) const { return find<QAction>(name); }
  void press(const char* name) { QTest::mouseClick(button(name), Qt::LeftButton); }
  QString folder() const { return dir_->path(); }
  QString file(const QString& name) const { return dir_->filePath(name); }

  // "Get" on the rows selected in the file list, then "Ren" with prefix.
  void getAndRenSelected(const QString& prefix) {
    press("Command1");
    find<QLineEdit>("Text1")->setText(prefix);
    press("Command2");
  }

  // Waits until List2's marks are made.
  void waitForMarks() { QTRY_VERIFY(!window_->markingNewNames()); }
  // Edits one new name through the edit-name dialog, opened by a click on it.
  void editNewName(int row, const QString& text) {
    ClickRow(list("List2"), row);
    Dialog1* dialog = Dialog1::Current();
    QVERIFY(dialog != nullptr);
    dialog->findChild<QLineEdit*>("Text1")->setText(text);
    QTest::mouseClick(dialog->findChild<QAbstractButton*>("OKButton"), Qt::LeftButton);
    DiscardClosedWindows();
    waitForMarks();
  }

  // A new prompt, an empty temporary folder, and a Form1 on them, shown; prepare (where given)
  // runs on the window before it shows.
  void openWindow(const std::function<void(Form1*)>& prepare = {}) {
    prompt_ = std::make_unique<FakePrompt>();
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    window_ = new Form1(prompt_.get(), TestVolumes());
    if (prepare) prepare(window_);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_));
  }
  // Deletes the window, then the temporary folder and the prompt.
  void closeWindow() {
    delete window_;
    window_ = nullptr;
    dir_.reset();
    prompt_.reset();
  }

  std::unique_ptr<FakePrompt> prompt_;
  std::unique_ptr<QTemporaryDir> dir_;
  Form1* window_ = nullptr;
};
