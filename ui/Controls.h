// Small controls of the windows that Qt does not have as such: a push button with a picture
// and a caption under it, and a label whose wrapped lines stand close enough to fit small places.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QPixmap>

// A push button showing a picture, with an optional caption under it.
class PictureButton : public QAbstractButton {
  Q_OBJECT

 public:
  PictureButton(const QPixmap& picture, const QString& caption, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  const QPixmap& picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap picture_;
};

// A label that draws its plain text from its top edge, as the designer's labels do: wrapped at
// its width, one line every 1.2 font sizes, each line aligned left or right as the label is.
// Latin and Japanese fonts together would otherwise give lines too tall for the small labels.
class TextLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TextLabel(const QString& text = QString(), QWidget* parent = nullptr);

  // The height the text needs at the given width.
  int heightForWidth(int width) const override;
  bool hasHeightForWidth() const override { return true; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Lays the text out at the width and draws it when painter is given; returns the height used.
  int layOut(int width, QPainter* painter) const;
};
