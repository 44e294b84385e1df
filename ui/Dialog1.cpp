#include "Dialog1.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <limits>

#include "DesignFont.h"
#include "JobHost.h"
#include "Positions.h"
#include "engine.h"

namespace {

// Places and sizes are the designed twips divided by 15.
QRect Twips(int left, int top, int width, int height) {
  return QRect(left / 15, top / 15, width / 15, height / 15);
}

// The entry of list at index, or an empty text when index lies outside it.
QString EntryAt(const std::vector<std::string>& list, std::optional<int> index) {
  if (!IndexWithin(index, list.size())) return {};
  return QString::fromStdString(list[static_cast<std::size_t>(*index)]);
}

}  // namespace

QPointer<Dialog1> Dialog1::current_;

Dialog1* Dialog1::OpenForClickedEntry(JobHost& host) {
  if (!current_) current_ = new Dialog1(host);
  current_->show();
  current_->raise();
  current_->activateWindow();
  current_->FillForClickedEntry();
  current_->update();
  return current_;
}

Dialog1* Dialog1::Current() { return current_; }

void Dialog1::CloseIfOpen() {
  if (current_) current_->close();
}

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

  Text1_ = new QLineEdit(this);
  Text1_->setObjectName(QStringLiteral("Text1"));
  Text1_->setGeometry(Twips(0, 600, 4695, 270));
  Text1_->setMaxLength(std::numeric_limits<int>::max());

  Text2_ = new QLineEdit(this);
  Text2_->setObjectName(QStringLiteral("Text2"));
  Text2_->setGeometry(Twips(0, 240, 4695, 270));
  Text2_->setFrame(false);
  Text2_->setReadOnly(true);
  {
    // The scroll bars' grey, a shade darker than the window.
    QPalette palette = Text2_->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window).darker(112));
    Text2_->setPalette(palette);
  }

  // No button is the window's default: Enter presses none of them.
  OKButton_->setAutoDefault(false);
  CancelButton_->setAutoDefault(false);

  setTabOrder(OKButton_, CancelButton_);
  setTabOrder(CancelButton_, Text1_);
  setTabOrder(Text1_, Text2_);

  connect(OKButton_, &QPushButton::clicked, this, &Dialog1::OKButton_Click);
  connect(CancelButton_, &QPushButton::clicked, this, &Dialog1::CancelButton_Click);

  const QRect client = Twips(2760, 3750, 5985, 1170);
  setFixedSize(client.size());
  const QScreen* screen = QGuiApplication::primaryScreen();
  move(client.topLeft() + (screen ? screen->availableGeometry().topLeft() : QPoint()));

  OKButton_->setFocus();
}

Dialog1::~Dialog1() {
  if (current_ == this) current_ = nullptr;
}

void Dialog1::FillForClickedEntry() {
  const pelmo::RenameJob& job = host_.job();
  const std::optional<int> index = IndexFromPositionText(host_.newPositionText());
  Text2_->setText(QStringLiteral("現在のファイル名 ") + EntryAt(job.cur_names, index) +
                  QStringLiteral(" の編集"));
  Text2_->setCursorPosition(0);
  Text1_->setText(EntryAt(job.new_names, index));
}

void Dialog1::done(int result) {
  if (current_ == this) current_ = nullptr;
  QDialog::done(result);
}

void Dialog1::closeEvent(QCloseEvent* event) {
  if (current_ == this) current_ = nullptr;
  QDialog::closeEvent(event);
}

void Dialog1::keyPressEvent(QKeyEvent* event) {
  // The dialog has no cancel button: Esc closes nothing.
  if (event->key() == Qt::Key_Escape) return;
  QDialog::keyPressEvent(event);
}

void Dialog1::OKButton_Click() {
  pelmo::RenameJob& job = host_.job();
  const std::optional<int> index = IndexFromPositionText(host_.newPositionText());
  // A position that no longer lies in new_names (the list was emptied or shortened while the
  // dialog was open) stores nothing.
  if (IndexWithin(index, job.new_names.size())) {
    pelmo::ReplaceNewName(job, *index, Text1_->text().toStdString());
    host_.showNewNames();
  }
  close();
}

void Dialog1::CancelButton_Click() { close(); }
