// The move/delete dialog: moves the selected current name to a typed position, or removes it
// from the list. Modeless, at most one at a time, discarded when closed, so that it opens anew
// with its designed texts. It keeps no state: it reads the job and Label7 (through the main
// window) each time it needs them. No button is the default; Enter presses the focused one,
// and Esc closes the dialog as its cancel button does.
//
// Wiring in the main window:
//   right press on List1:  OnList1Press (Mouse_DD.h) calls Dialog::OpenForSelection;
//   context-menu key or Shift+F10 on List1:  Dialog::OpenForSelection(*this, *List1);
//   click on List1:        Dialog::CloseIfOpen(); before the labels change;
//   closing the window:    Dialog::CloseIfOpen();
#pragma once

#include <QDialog>

class JobHost;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class Dialog : public QDialog {
  Q_OBJECT

 public:
  // Shows the dialog when list1 has a selected entry (it acts on the entry that Label7 names);
  // nothing otherwise.
  static void OpenForSelection(JobHost& host, const QListWidget& list1);
  // Shows the dialog: creates it, with its texts filled from host, at its designed place beside
  // host's main window (moved off the row of the name it is about where that place covers
  // it), when it is closed; only brings it to the front, texts unchanged, when it is open.
  static Dialog* Open(JobHost& host);
  // The open dialog, or nullptr.
  static Dialog* Current();
  // Closes, and so discards, the open dialog; nothing when none is open.
  static void CloseIfOpen();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private slots:
  void OKButton_Click();
  void Command1_Click();
  void CancelButton_Click();

 private:
  explicit Dialog(JobHost& host);
  void Load();

  JobHost& host_;
  QPushButton* OKButton_;
  QPushButton* CancelButton_;
  QLineEdit* Text1_;
  QLineEdit* Text2_;
  QLineEdit* Text3_;
  QLabel* Label1_;
  QPushButton* Command1_;
  QLabel* Label2_;
};
