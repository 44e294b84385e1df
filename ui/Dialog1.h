// The edit-name dialog: replaces one new name by hand. Modeless, at most one at a time,
// discarded when closed. It keeps no state: the entry it edits is the one Label8 names, read
// through the main window each time. No button is the default; Enter presses the focused one,
// Enter in the name stores it as OK does, and Esc closes the dialog as its cancel button does.
//
// Wiring in the main window:
//   click on List2, or Enter in it (the arrow keys alone open nothing):
//                        write Label8 from List2's selection, then
//                        Dialog1::OpenForClickedEntry(*this);
//   closing the window:  Dialog1::CloseIfOpen();
// A click on List1 leaves the dialog open.
#pragma once

#include <QDialog>
#include <string>

class JobHost;
class QLineEdit;
class QPushButton;
class TextBox;

class Dialog1 : public QDialog {
  Q_OBJECT

 public:
  // Shows the dialog, creating it at its designed place beside host's main window when it is
  // closed, then fills both lines for the entry that Label8 names, also when it was open
  // already (what was typed and not stored is lost).
  static Dialog1* OpenForClickedEntry(JobHost& host);
  // The open dialog, or nullptr.
  static Dialog1* Current();
  // Closes, and so discards, the open dialog; nothing when none is open.
  static void CloseIfOpen();

  // Text2 names the current name at the position Label8 holds (a name too long for the line
  // elided in its middle, whole as the line's tool tip), Text1 offers the new name there for
  // editing; a position outside the lists leaves the line empty.
  void FillForClickedEntry();

 protected:
  // Text2 keeps its shade of the window's colour when the colours change.
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private slots:
  void OKButton_Click();
  void CancelButton_Click();

 private:
  explicit Dialog1(JobHost& host);
  void ShadeText2();
  std::string TypedName(const std::string& current) const;

  JobHost& host_;
  QPushButton* OKButton_;
  QPushButton* CancelButton_;
  QLineEdit* Text1_;
  TextBox* Text2_ = nullptr;
};
