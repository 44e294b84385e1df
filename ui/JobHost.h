// What the small windows need of the main window: the job, the hidden position labels that
// carry a clicked position to them, and a way to show the lists again after a change.
#pragma once

#include <QRect>
#include <QString>

#include "engine.h"

class QWidget;

class JobHost {
 public:
  virtual ~JobHost() = default;

  virtual pelmo::RenameJob& job() = 0;
  // The text of Label7: the 1-based position of the selected current name, as NumberText.
  virtual QString curPositionText() const = 0;
  // The text of Label8: the 1-based position of the selected new name, as NumberText.
  virtual QString newPositionText() const = 0;
  // List1 shows cur_names again.
  virtual void showCurNames() = 0;
  // List2 shows new_names again.
  virtual void showNewNames() = 0;
  // Entry index of new_names was edited, and nothing else changed: List2 shows it again.
  virtual void showNewName(int index) {
    static_cast<void>(index);
    showNewNames();
  }
  // The main window, beside which the small windows open; nullptr places them as designed on
  // the primary screen.
  virtual const QWidget* mainWindow() const { return nullptr; }
  // An edit of the current names (a move, a removal) emptied new_names: List2 shows it, and
  // "go" stays hidden until "Ren" builds the names for the new order.
  virtual void newNamesEmptied() = 0;
  // Where row of the two lists stands on the screen, and where the lists stand, so that a
  // small window can keep off the rows it is about; empty where unknown.
  virtual QRect rowsOnScreen(int row) const {
    static_cast<void>(row);
    return {};
  }
  virtual QRect listsOnScreen() const { return {}; }
  // True while the main window runs a command: the job must not be changed meanwhile.
  virtual bool busy() const { return false; }

  // The row a mouse button last went down on in List1, in full: job().drag_from keeps it too,
  // but only within 16 bits, and a list may hold more entries than that.
  int dragFromRow() const { return drag_from_row_; }
  void setDragFromRow(int row) { drag_from_row_ = row; }

 private:
  int drag_from_row_ = 0;
};
