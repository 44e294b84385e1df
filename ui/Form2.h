// The preview window: one picture, stretched over the window without keeping its proportions.
// Modeless, at most one at a time, discarded with its picture when closed. Camera photos are
// shown upright, and a picture larger than the screen is decoded at the screen's size only.
//
// Wiring in the main window's double-click on List1, for the selected entry `name`:
//   if pic_flag is 1:
//     path = QString::fromStdString(pelmo::PathText(pelmo::PathInDir(job.work_dir, name)));
//     if (!Form2::Open(this)->ShowFile(name, path)) { the format message; stop }
//   then Label6 = NumberText(position)
// and, when the main window closes: Form2::CloseIfOpen();
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>

class QLabel;

// The picture in the file at path, turned upright as its camera recorded, and decoded at most
// at limit (proportions kept) when it is larger; a null image when the file is missing or not
// a picture that can be read. An empty limit decodes at full size.
QImage LoadPicture(const QString& path, const QSize& limit);

class Form2 : public QWidget {
  Q_OBJECT

 public:
  // Shows the preview window without blocking, in front of the other windows: creates it
  // (caption "Image", no picture) when it is closed, beside main (on main's screen, clear of
  // it) where main is given, else at its designed place; it stays as it is when open.
  static Form2* Open(const QWidget* main = nullptr);
  // The open preview window, or nullptr.
  static Form2* Current();
  // Closes, and so discards, the open preview window; nothing when none is open.
  static void CloseIfOpen();

  // Sets the caption to name, then shows the picture in the file at path; false, with the
  // previous picture kept (none in a new window), when the file cannot be read as a picture.
  bool ShowFile(const QString& name, const QString& path);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  Form2();
  // Image1 is 2 pixels (30 twips) narrower and lower than the window's outer size.
  void FitImage1();
  // The largest picture worth decoding: the size of the screen the window is on.
  QSize DecodeLimit() const;

  QLabel* Image1_;
};
