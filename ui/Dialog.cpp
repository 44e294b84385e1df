#include "Dialog.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>

#include "DesignFont.h"
#include "JobHost.h"
#include "Positions.h"
#include "engine.h"

namespace {

// Places and sizes are the designed twips divided by 15.
QRect Twips(int left, int top, int width, int height) {
  return QRect(left / 15, top / 15, width / 15, height / 15);
}

const QString kDesignCaption = QStringLiteral(u"移動\u3000削除");

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QPointer<Dialog> Dialog::current_;

void Dialog::OpenForSelection(JobHost& host, const QListWidget& list1) {
  for (int i = 0; i <= list1.count() - 1; ++i) {
    if (list1.item(i)->isSelected()) Open(host);
  }
}

Dialog* Dialog::Open(JobHost& host) {
  if (!current_) {
    current_ = new Dialog(host);
  }
  current_->show();
  current_->raise();
  current_->activateWindow();
  return current_;
}

Dialog* Dialog::Current() { return current_; }

void Dialog::CloseIfOpen() {
  if (current_) current_->close();
}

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

  Text1_ = new QLineEdit(this);
  Text1_->setObjectName(QStringLiteral("Text1"));
  Text1_->setGeometry(Twips(120, 120, 3735, 255));

  Text2_ = new QLineEdit(this);
  Text2_->setObjectName(QStringLiteral("Text2"));
  Text2_->setGeometry(Twips(120, 360, 3735, 255));

  for (QLineEdit* line : {Text1_, Text2_}) {
    line->setFrame(false);
    line->setReadOnly(true);
    line->setTextMargins(0, 0, 0, 0);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    line->setPalette(palette);
  }

  Text3_ = new QLineEdit(QStringLiteral("1"), this);
  Text3_->setObjectName(QStringLiteral("Text3"));
  Text3_->setGeometry(Twips(2280, 720, 375, 270));
  Text3_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Text3_->setMaxLength(3);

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

  setTabOrder(OKButton_, CancelButton_);
  setTabOrder(CancelButton_, Text1_);
  setTabOrder(Text1_, Text2_);
  setTabOrder(Text2_, Text3_);
  setTabOrder(Text3_, Command1_);

  connect(OKButton_, &QPushButton::clicked, this, &Dialog::OKButton_Click);
  connect(Command1_, &QPushButton::clicked, this, &Dialog::Command1_Click);
  connect(CancelButton_, &QPushButton::clicked, this, &Dialog::CancelButton_Click);

  const QRect client = Twips(2760, 3750, 6030, 1110);
  setFixedSize(client.size());
  const QScreen* screen = QGuiApplication::primaryScreen();
  move(client.topLeft() + (screen ? screen->availableGeometry().topLeft() : QPoint()));

  Load();
  OKButton_->setFocus();
}

Dialog::~Dialog() {
  if (current_ == this) current_ = nullptr;
}

void Dialog::Load() {
  const pelmo::RenameJob& job = host_.job();
  const QString position = host_.curPositionText();
  const std::optional<int> index = IndexFromPositionText(position);
  if (IndexWithin(index, job.cur_names.size())) {
    setWindowTitle(FromUtf8(job.cur_names[static_cast<std::size_t>(*index)]) +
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

void Dialog::done(int result) {
  if (current_ == this) current_ = nullptr;
  QDialog::done(result);
}

void Dialog::closeEvent(QCloseEvent* event) {
  if (current_ == this) current_ = nullptr;
  QDialog::closeEvent(event);
}

void Dialog::keyPressEvent(QKeyEvent* event) {
  // The dialog has no cancel button: Esc closes nothing.
  if (event->key() == Qt::Key_Escape) return;
  QDialog::keyPressEvent(event);
}

void Dialog::OKButton_Click() {
  pelmo::RenameJob& job = host_.job();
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
