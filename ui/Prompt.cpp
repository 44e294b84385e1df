#include "Prompt.h"

#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

namespace {

// The application title every box of the program bears.
const char kTitle[] = "Pelmo";

int ShowBox(QWidget* parent, const QString& text, const QString& informative,
            const QString& details, QMessageBox::StandardButtons buttons) {
  QMessageBox box(parent);
  box.setWindowModality(Qt::ApplicationModal);
  box.setWindowTitle(QString::fromLatin1(kTitle));
  box.setIcon(QMessageBox::NoIcon);
  box.setText(text);
  box.setTextFormat(Qt::PlainText);
  if (!informative.isEmpty()) {
    box.setInformativeText(informative);
    // Each line is shown whole, up to a width a box can have, instead of broken after a few
    // characters.
    if (auto* label = box.findChild<QLabel*>("qt_msgbox_informativelabel")) {
      label->ensurePolished();
      const QFontMetrics metrics = label->fontMetrics();
      int width = 0;
      for (const QString& line : informative.split('\n'))
        width = std::max(width, metrics.horizontalAdvance(line) + metrics.averageCharWidth());
      label->setMinimumWidth(std::min(width, 640));
    }
  }
  box.setStandardButtons(buttons);
  box.setDefaultButton(QMessageBox::Ok);
  if (buttons & QMessageBox::Cancel) box.setEscapeButton(QMessageBox::Cancel);
  if (!details.isEmpty()) {
    box.setDetailedText(details);
    // The button that shows the details takes the focus when pressed; Enter still answers the
    // box with its default button, as before the details were shown.
    for (QPushButton* button : box.findChildren<QPushButton*>()) {
      if (box.standardButton(button) == QMessageBox::NoButton) button->setAutoDefault(false);
    }
  }
  return box.exec();
}

}  // namespace

void MessageBoxPrompt::notice(const QString& text, const QString& details) {
  ShowBox(parent_, text, QString(), details, QMessageBox::Ok);
}

bool MessageBoxPrompt::confirm(const QString& text, const QString& informative) {
  return ShowBox(parent_, text, informative, QString(), QMessageBox::Ok | QMessageBox::Cancel) ==
         QMessageBox::Ok;
}

QString MessageBoxPrompt::saveFileName(const QString& default_suffix, const QString& filter) {
  return saveFileNameIn(QString(), default_suffix, filter);
}

QString MessageBoxPrompt::saveFileNameIn(const QString& folder, const QString& default_suffix,
                                         const QString& filter) {
  QFileDialog dialog(parent_);
  if (!folder.isEmpty()) dialog.setDirectory(folder);
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(filter);
  dialog.setDefaultSuffix(default_suffix);
  // The list file replaces a file of the chosen name without asking, as the user chose it.
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  if (dialog.exec() != QDialog::Accepted) return QString();
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.front();
}
