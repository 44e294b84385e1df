// The version window: the program's title, version and purpose, and a button that starts the
// system information tool found through the registry. Modeless, at most one opened from the
// menu, discarded when closed; it does not close with the main window, and the program ends
// only when it is closed too.
//
// Wiring in the main window:  Ver_open:  frmAbout::Open();
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

#include "Registry.h"

class ProgramStarter;
class QLabel;
class QPushButton;

// Reads the value value_name of the key key_name under root. True when the key and the value
// are there: a text value (its terminating zero dropped, if stored) becomes text, a number
// value its decimal digits, any other type leaves text as it was. False, with text emptied,
// when the key cannot be opened with full access or the value cannot be read into 1024 bytes.
// Every key opened is closed again.
bool GetKeyValue(Registry& registry, Registry::Root root, const QString& key_name,
                 const QString& value_name, QString& text);

class frmAbout : public QDialog {
  Q_OBJECT

 public:
  // Shows the one version window over the system's registry and programs: creates it when it
  // is closed, brings it to the front when it is open.
  static frmAbout* Open();
  // The window that Open shows, while it is open; otherwise nullptr.
  static frmAbout* Current();

  // Shows a notice with an OK button and waits for it.
  using Notice = std::function<void(QWidget* parent, const QString& text)>;

  // A version window that reads registry and starts programs through starter; both must
  // outlive it. Notices are message boxes.
  frmAbout(Registry& registry, ProgramStarter& starter);
  ~frmAbout() override;

  // Replaces the message boxes by notice (for tests).
  void setNotice(Notice notice);

  // Starts the system information tool that the registry names; when it is not found or does
  // not start, shows "現時点ではｼｽﾃﾑ情報を使用できません" once.
  void StartSysInfo();

 private slots:
  void cmdOK_Click();
  void cmdSysInfo_Click();

 private:
  void Load();

  Registry& registry_;
  ProgramStarter& starter_;
  Notice notice_;
  QLabel* picIcon_;
  QLabel* lblTitle_;
  QLabel* lblVersion_;
  QLabel* lblDescription_;
  QPushButton* cmdSysInfo_;
  QPushButton* cmdOK_;
};
