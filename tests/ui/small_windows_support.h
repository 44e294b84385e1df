// What the tests of the small windows share: a main window stand-in that holds a job, the
// two hidden position labels and two real list boxes, and screenshots into the build folder.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QStringList>
#include <QWidget>
#include <QtTest>
#include <string>
#include <vector>

#include "DesignFont.h"
#include "JobHost.h"
#include "Mouse_DD.h"
#include "engine.h"

inline QStringList ToStrings(const std::vector<std::string>& list) {
  QStringList out;
  for (const std::string& entry : list) out << QString::fromStdString(entry);
  return out;
}

inline std::vector<std::string> ToStd(const QStringList& list) {
  std::vector<std::string> out;
  for (const QString& entry : list) out.push_back(entry.toStdString());
  return out;
}

inline QStringList Entries(const QListWidget& list) {
  QStringList out;
  for (int i = 0; i < list.count(); ++i) out << list.item(i)->text();
  return out;
}

// Stands in for the main window: List1 and List2 show the job's lists, Label7 and Label8 are
// plain texts, and List1's button presses and releases go to the drag procedures, as the
// main window forwards them.
class FakeJobHost : public QObject, public JobHost {
 public:
  FakeJobHost() {
    window.setFont(DesignFont());
    window.resize(420, 240);
    List1 = new QListWidget(&window);
    List1->setObjectName(QStringLiteral("List1"));
    List1->setGeometry(0, 0, 200, 240);
    List2 = new QListWidget(&window);
    List2->setObjectName(QStringLiteral("List2"));
    List2->setGeometry(210, 0, 200, 240);
    List1_viewport = List1->viewport();
    List1_viewport->installEventFilter(this);
  }

  // Gives the job these current names and new names and shows them.
  void SetLists(const QStringList& cur, const QStringList& fresh) {
    job_.cur_names = ToStd(cur);
    job_.new_names = ToStd(fresh);
    showCurNames();
    showNewNames();
    cur_shown = 0;
    new_shown = 0;
    emptied = 0;
  }

  // A click on List1 entry row: selects it and writes Label7 as the main window does.
  void SelectCur(int row) {
    List1->setCurrentRow(row);
    label7 = QString::fromStdString(pelmo::NumberText(row + 1));
  }

  // A click on List2 entry row: selects it and writes Label8 from the selection.
  void SelectNew(int row) {
    List2->setCurrentRow(row);
    for (int i = 0; i <= List2->count() - 1; ++i) {
      if (List2->item(i)->isSelected()) label8 = QString::fromStdString(pelmo::NumberText(i + 1));
    }
  }

  // The middle of List1's row in viewport pixels, as it is shown now.
  QPoint RowPoint(int row) const { return List1->visualItemRect(List1->item(row)).center(); }

  void Show() {
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
  }

  pelmo::RenameJob& job() override { return job_; }
  QString curPositionText() const override { return label7; }
  QString newPositionText() const override { return label8; }
  void showCurNames() override {
    ++cur_shown;
    List1->clear();
    List1->addItems(ToStrings(job_.cur_names));
  }
  void showNewNames() override {
    ++new_shown;
    List2->clear();
    List2->addItems(ToStrings(job_.new_names));
  }
  const QWidget* mainWindow() const override { return &window; }
  // As the main window tells them: the row's part of both lists, and both lists, on the screen.
  QRect rowsOnScreen(int row) const override {
    QRect rows;
    for (const QListWidget* list : {List1, List2}) {
      const QListWidgetItem* item = list->item(row);
      if (item == nullptr) continue;
      const QRect shown = list->visualItemRect(item) & list->viewport()->rect();
      if (!shown.isEmpty())
        rows |= QRect(list->viewport()->mapToGlobal(shown.topLeft()), shown.size());
    }
    return rows;
  }
  QRect listsOnScreen() const override {
    QRect lists;
    for (const QListWidget* list : {List1, List2})
      lists |= QRect(list->mapToGlobal(QPoint(0, 0)), list->size());
    return lists;
  }
  void newNamesEmptied() override {
    ++emptied;
    showNewNames();
  }

  QWidget window;
  QListWidget* List1;
  QListWidget* List2;
  // Kept from the start: the filter still sees the viewport's events while the window and its
  // lists are being destroyed, when List1 can no longer be asked for it.
  QWidget* List1_viewport;
  pelmo::RenameJob job_;
  QString label7 = QStringLiteral("0");
  QString label8 = QStringLiteral("0");
  int cur_shown = 0;
  int new_shown = 0;
  int emptied = 0;  // calls of newNamesEmptied, which hides "go" in the main window

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == List1_viewport) {
      if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        OnList1Press(*this, *List1, mouse->button(), mouse->position().y());
        // A right press leaves the selection alone.
        return mouse->button() == Qt::RightButton;
      } else if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        OnList1Release(*this, *List1, mouse->position().y());
      }
    }
    return false;
  }
};

// Runs the deletions that closing the windows left pending.
inline void DiscardClosedWindows() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Saves what widget shows as <name>.png in the build's screenshot folder.
inline void SaveScreenshot(QWidget* widget, const QString& name) {
  const QString folder = qEnvironmentVariable("PELMO_SCREENSHOT_DIR");
  if (folder.isEmpty()) return;
  QDir().mkpath(folder);
  QVERIFY(widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
}
