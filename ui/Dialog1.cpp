#include "Dialog1.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <limits>

#include "Controls.h"
#include "DesignFont.h"
#include "Dialog.h"
#include "JobHost.h"
#include "Placement.h"
#include "Positions.h"
#include "ShownNames.h"
#include "SingleWindow.h"
#include "Twips.h"
#include "engine.h"

namespace {

// The entry of list at index as the windows show names, or an empty text when index lies
// outside it.
QString EntryAt(const std::vector<std::string>& list, std::optional<int> index) {
  if (!IndexWithin(index, list.size())) return {};
  return ShownName(list[static_cast<std::size_t>(*index)]);
}

}  // namespace

Dialog1* Dialog1::OpenForClickedEntry(JobHost& host) {
  Dialog1* dialog = SingleWindow<Dialog1>::Open([&] {
    auto* made = new Dialog1(host);
    PlaceBesideMain(*made, host.mainWindow(), Twips(2760, 3750), {Dialog::Current()});
    return made;
  });
  // Beside the rows of the names it is about, never over them; an open dialog moves only when
  // the row clicked now lies under it.
  if (const std::optional<int> row = IndexFromPositionText(host.newPositionText())) {
    KeepOffRows(*dialog, host.mainWindow(), host.rowsOnScreen(*row), host.listsOnScreen(),
                {Dialog::Current()});
  }
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  dialog->FillForClickedEntry();
  dialog->update();
  return dialog;
}

Dialog1* Dialog1::Current() { return SingleWindow<Dialog1>::Current(); }

void Dialog1::CloseIfOpen() { SingleWindow<Dialog1>::CloseIfOpen(); }

Dialog1::Dialog1(JobHost& host) : QDialog(nullptr), host_(host) {
  setObjectName(QStringLiteral("Dialog1"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFont(DesignFont());
  setWindowTitle(QStringLiteral("ファイル名の編集"));

  // In tab order.
  OKButton_ = new QPushButton(QStringLiteral("OK"), this);
  OKButton_->setObjectName(QStringLiteral("OKButton"));
  OKButton_->setGeometry(Twips(4920, 120, 975, 375));

  CancelButton_ = new QPushButton(QStringLiteral("ｷｬﾝｾﾙ"), this);
  CancelButton_->setObjectName(QStringLiteral("CancelButton"));
  CancelButton_->setGeometry(Twips(4920, 600, 975, 375));

  Text1_ = new TextBox(this);
  Text1_->setObjectName(QStringLiteral("Text1"));
  Text1_->setGeometry(Twips(0, 600, 4695, 270));
  Text1_->setMaxLength(std::numeric_limits<int>::max());

  Text2_ = new TextBox(this);
  Text2_->setObjectName(QStringLiteral("Text2"));
  Text2_->setGeometry(Twips(0, 240, 4695, 270));
  Text2_->setFrame(false);
  Text2_->setReadOnly(true);
  ShadeText2();

  // No button is the window's default: Enter presses none of them.
  OKButton_->setAutoDefault(false);
  CancelButton_->setAutoDefault(false);

  setTabOrder(OKButton_, CancelButton_);
  setTabOrder(CancelButton_, Text1_);
  setTabOrder(Text1_, Text2_);

  connect(OKButton_, &QPushButton::clicked, this, &Dialog1::OKButton_Click);
  connect(CancelButton_, &QPushButton::clicked, this, &Dialog1::CancelButton_Click);

  setFixedSize(Twips(2760, 3750, 5985, 1170).size());

  OKButton_->setFocus();
}

void Dialog1::ShadeText2() {
  // The scroll bars' grey: a shade darker than the window, in light and dark colours alike.
  QPalette shaded = Text2_->palette();
  shaded.setColor(QPalette::Base, palette().color(QPalette::Window).darker(112));
  Text2_->setPalette(shaded);
}

void Dialog1::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && Text2_ != nullptr) ShadeText2();
}

void Dialog1::FillForClickedEntry() {
  const pelmo::RenameJob& job = host_.job();
  const std::optional<int> index = IndexFromPositionText(host_.newPositionText());
  const QString before = QStringLiteral("現在のファイル名 ");
  const QString after = QStringLiteral(" の編集");
  const QString name = EntryAt(job.cur_names, index);
  // A long name loses its middle, so that the line is read whole, "の編集" and all; the whole
  // name is the line's tool tip then.
  const QFontMetrics metrics = Text2_->fontMetrics();
  const int room = Text2_->textRoom() - metrics.horizontalAdvance(before + after);
  const QString shown = metrics.elidedText(name, Qt::ElideMiddle, std::max(room, 0));
  Text2_->setText(before + shown + after);
  Text2_->setToolTip(shown == name ? QString() : name);
  Text2_->setCursorPosition(0);
  Text1_->setText(EntryAt(job.new_names, index));
  // A screen reader reads the field by the line above it, with the name whole.
  Text1_->setAccessibleName(before + name + after);
}

void Dialog1::keyPressEvent(QKeyEvent* event) {
  // Esc does what the cancel button does.
  if (event->key() == Qt::Key_Escape) {
    CancelButton_Click();
    return;
  }
  // No button is the default, but the one with the focus answers Enter, and Enter in the name
  // stores it as OK does.
  if (PressFocusedButtonOnEnter(this, event)) return;
  if (IsEnterKey(event) && focusWidget() == Text1_) {
    OKButton_->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

void Dialog1::OKButton_Click() {
  pelmo::RenameJob& job = host_.job();
  const std::optional<int> index = IndexFromPositionText(host_.newPositionText());
  // A position that no longer lies in new_names (the list was emptied or shortened while the
  // dialog was open) stores nothing.
  if (IndexWithin(index, job.new_names.size())) {
    pelmo::ReplaceNewName(job, *index, TypedName(job.new_names[static_cast<std::size_t>(*index)]));
    host_.showNewName(*index);
  }
  close();
}

// The name typed into Text1 for an entry whose new name was current: the same bytes where the
// text still reads as that name was shown (ShownNames.h), so that an OK without a change
// changes nothing.
std::string Dialog1::TypedName(const std::string& current) const {
  const QString typed = Text1_->text();
  if (typed == ShownName(current)) return current;
  return typed.toStdString();
}

void Dialog1::CancelButton_Click() { close(); }
