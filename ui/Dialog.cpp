/*
 * Moves or removes one entry of the job's current names, in a window that exists at most once.
 * Open builds and places it, the constructor creates the controls and calls Load for the texts,
 * and the click slots change the job through host_. The slots read the position from the host
 * again at the press, because the lists can change while the modeless window is open. After a
 * change the host is told to show the names anew, and each slot ends with close(), which discards
 * the window through WA_DeleteOnClose.
 */
#include "Dialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "Controls.h"
#include "DesignFont.h"
#include "Dialog1.h"
#include "JobHost.h"
#include "Placement.h"
#include "Positions.h"
#include "ShownNames.h"
#include "SingleWindow.h"
#include "Twips.h"
#include "engine.h"

namespace {

const QString kDesignCaption = QStringLiteral(u"移動\u3000削除");

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// list1 only decides whether the dialog opens; the entry it acts on comes from the host's position
// text. With three selected rows Open runs three times, and the second and third calls only raise
// the window that the first one made.
void Dialog::OpenForSelection(JobHost& host, const QListWidget& list1) {
  for (int i = 0; i <= list1.count() - 1; ++i) {
    if (list1.item(i)->isSelected()) Open(host);
  }
}

Dialog* Dialog::Open(JobHost& host) {
  Dialog* dialog = SingleWindow<Dialog>::Open([&] {
    auto* made = new Dialog(host);
    PlaceBesideMain(*made, host.mainWindow(), Twips(2760, 3750), {Dialog1::Current()});
    // Beside the row of the name it moves or removes, never over it.
    const std::optional<int> row = IndexFromPositionText(host.curPositionText());
    if (row) {
      KeepOffRows(*made, host.mainWindow(), host.rowsOnScreen(*row), host.listsOnScreen(),
                  {Dialog1::Current()});
    }
    return made;
  });
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  return dialog;
}

Dialog* Dialog::Current() { return SingleWindow<Dialog>::Current(); }

void Dialog::CloseIfOpen() { SingleWindow<Dialog>::CloseIfOpen(); }

// The dialog has no parent, so it is deleted by its own closing, and host must outlive it. The
// child controls belong to the dialog and go with it.
Dialog::Dialog(JobHost& host) : QDialog(nullptr), host_(host) {
  setObjectName(QStringLiteral("Dialog"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFont(DesignFont());
  setWindowTitle(kDesignCaption);

  // In tab order.
  OKButton_ = new QPushButton(QStringLiteral("移動"), this);
  OKButton_->setObjectName(QStringLiteral("OKButton"));
  OKButton_->setGeometry(Twips(4080, 120, 855, 375));

  CancelButton_ = new QPushButton(QStringLiteral("ｷｬﾝｾﾙ"), this);
  CancelButton_->setObjectName(QStringLiteral("CancelButton"));
  CancelButton_->setGeometry(Twips(5040, 600, 855, 375));

  Text1_ = new TextBox(this);
  Text1_->setObjectName(QStringLiteral("Text1"));
  Text1_->setGeometry(Twips(120, 120, 3735, 255));

  Text2_ = new TextBox(this);
  Text2_->setObjectName(QStringLiteral("Text2"));
  Text2_->setGeometry(Twips(120, 360, 3735, 255));

  // Read-only text boxes rather than labels: their text can still be selected and copied.
  for (QLineEdit* line : {Text1_, Text2_}) {
    line->setFrame(false);
    line->setReadOnly(true);
    // No background of their own: the lines stand on the window, whatever its colours.
    QPalette palette = line->palette();
    palette.setBrush(QPalette::Base, Qt::transparent);
    line->setPalette(palette);
  }

  Text3_ = new TextBox(QStringLiteral("1"), this);
  Text3_->setObjectName(QStringLiteral("Text3"));
  Text3_->setGeometry(Twips(2280, 720, 375, 270));
  Text3_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Text3_->setMaxLength(3);
  // The row reads: range, the typed position, "番目へ移動".
  Text3_->setAccessibleName(QStringLiteral("番目へ移動"));

  Label1_ = new QLabel(QStringLiteral("番目へ移動"), this);
  Label1_->setObjectName(QStringLiteral("Label1"));
  Label1_->setGeometry(Twips(2880, 765, 975, 255));

  Command1_ = new QPushButton(QStringLiteral("削除"), this);
  Command1_->setObjectName(QStringLiteral("Command1"));
  Command1_->setGeometry(Twips(5040, 120, 855, 375));

  Label2_ = new QLabel(this);
  Label2_->setObjectName(QStringLiteral("Label2"));
  Label2_->setGeometry(Twips(120, 765, 2055, 255));

  // No button is the window's default: Enter presses none of them.
  OKButton_->setAutoDefault(false);
  CancelButton_->setAutoDefault(false);
  Command1_->setAutoDefault(false);

  // Each call starts with the control that the one before ended with. A control put in between
  // needs the chain joined again on both sides.
  setTabOrder(OKButton_, CancelButton_);
  setTabOrder(CancelButton_, Text1_);
  setTabOrder(Text1_, Text2_);
  setTabOrder(Text2_, Text3_);
  setTabOrder(Text3_, Command1_);

  connect(OKButton_, &QPushButton::clicked, this, &Dialog::OKButton_Click);
  connect(Command1_, &QPushButton::clicked, this, &Dialog::Command1_Click);
  connect(CancelButton_, &QPushButton::clicked, this, &Dialog::CancelButton_Click);

  setFixedSize(Twips(2760, 3750, 6030, 1110).size());

  Load();
  // Enter right after opening thus presses the move button, and with the preset 1 in Text3 the
  // target is the top of the list.
  OKButton_->setFocus();
}

// Runs once, from the constructor: an open dialog keeps these texts even when the list changes.
// Where the position lies outside cur_names, the title stays kDesignCaption and the index is not
// used.
void Dialog::Load() {
  const pelmo::RenameJob& job = host_.job();
  const QString position = host_.curPositionText();
  const std::optional<int> index = IndexFromPositionText(position);
  if (IndexWithin(index, job.cur_names.size())) {
    setWindowTitle(ShownName(job.cur_names[static_cast<std::size_t>(*index)]) +
                   QStringLiteral(u"の移動\u3000削除"));
  }
  Text2_->setText(QStringLiteral("現在上から ") + position + QStringLiteral(" 番目"));
  const long long count = static_cast<long long>(job.cur_names.size());
  Text1_->setText(FromUtf8(pelmo::NumberText(count)) +
                  QStringLiteral(" のファイルがリストにあります"));
  Label2_->setText(QStringLiteral(u"移動可能範囲は 1\uFF5E") + FromUtf8(pelmo::NumberText(count)));
  // Long texts show their beginning.
  Text1_->setCursorPosition(0);
  Text2_->setCursorPosition(0);
}

void Dialog::keyPressEvent(QKeyEvent* event) {
  // Esc does what the cancel button does.
  if (event->key() == Qt::Key_Escape) {
    CancelButton_Click();
    return;
  }
  // No button is the default, but the one with the focus answers Enter.
  if (PressFocusedButtonOnEnter(this, event)) return;
  QDialog::keyPressEvent(event);
}

void Dialog::OKButton_Click() {
  pelmo::RenameJob& job = host_.job();
  // Typed positions count from 1, the list from 0: a typed 3 gives target 2. The target is handed
  // on without a range check here; only the source is checked below.
  const double target = pelmo::LeadingNumber(Text3_->text().toStdString()) - 1;
  const std::optional<int> source = IndexFromPositionText(host_.curPositionText());
  // A position that no longer lies in the list (the lists changed while the dialog was open)
  // moves nothing.
  if (IndexWithin(source, job.cur_names.size())) {
    pelmo::MoveToPosition(job, *source, target);
    host_.showCurNames();
    // A real move dropped the new names, which were built for the order before it.
    if (job.new_names.empty()) host_.newNamesEmptied();
  }
  close();
}

// Reads the position anew as OKButton_Click does, but reports the new names as emptied after every
// removal, where a move first looks at new_names. showCurNames has to follow RemoveEntry, or it
// would show the list with the removed name.
void Dialog::Command1_Click() {
  pelmo::RenameJob& job = host_.job();
  const std::optional<int> index = IndexFromPositionText(host_.curPositionText());
  if (IndexWithin(index, job.cur_names.size())) {
    pelmo::RemoveEntry(job, *index);
    host_.showCurNames();
    host_.newNamesEmptied();
  }
  close();
}

void Dialog::CancelButton_Click() { close(); }
