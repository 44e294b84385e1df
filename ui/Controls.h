// Small controls of the windows that Qt does not have as such: a push button with a picture
// and a caption under it, a label whose wrapped lines stand close enough to fit small places, a
// text box whose text fits its designed height in every style, and list rows that show their
// whole text as a tool tip; and the Enter key of the windows' buttons.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QStyledItemDelegate>

class QKeyEvent;

// Whether event is a key press of Enter or Return (the main keyboard's or the keypad's).
bool IsEnterKey(const QEvent* event);

// Enter on a focused button presses it, in a window without a default button: true when event
// was such an Enter and the button in window's focus was pressed.
bool PressFocusedButtonOnEnter(QWidget* window, QKeyEvent* event);

// A push button showing a picture, with an optional caption under it.
class PictureButton : public QAbstractButton {
  Q_OBJECT

 public:
  PictureButton(const QPixmap& picture, const QString& caption, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  const QPixmap& picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Enter presses the button that has the focus, as Space does.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QPixmap picture_;
};

// The lines of words laid out at width in font: as many whole words on each line as fit, and a
// word wider than width alone on its line.
QStringList WordLines(const QStringList& words, qreal width, const QFont& font);

// A label that draws its plain text from its top edge, as the designer's labels do: wrapped at
// its width, one line every 1.2 font sizes, each line aligned left or right as the label is.
// Latin and Japanese fonts together would otherwise give lines too tall for the small labels.
// Japanese has no blanks between words: a text given its words breaks only between them.
class TextLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TextLabel(const QString& text = QString(), QWidget* parent = nullptr);

  // While the label's text is these words one after the other, its lines break only between
  // words, as many whole words on a line as fit; a word wider than the label is drawn a little
  // narrower (its characters closer, down to 85 %) rather than broken, and broken only where
  // even that is too wide. Other texts wrap as before.
  void setLineWords(const QStringList& words);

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

  QStringList words_;
};

// A one-line text box that keeps its designed size in every style and font: where the style's
// frame leaves less height than a line of the font takes, the line is moved so that the ink of
// the text (ascenders, descenders, Japanese characters) stands whole inside the frame, instead
// of being centred by the font's taller line box and cut at the bottom.
class TextBox : public QLineEdit {
  Q_OBJECT

 public:
  explicit TextBox(QWidget* parent = nullptr);
  explicit TextBox(const QString& text, QWidget* parent = nullptr);

  // The width the box has for its text, inside its frame and margins.
  int textRoom() const;

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void fitText();
};

// An item delegate for lists of names: a row of its own tool tip (a mark's reason, what placed
// it) shows that tip, and a row whose text is wider than the part of the row that the list
// shows gets the whole text as its tip, in front of its own; the other rows leave the tool tip
// to the list itself.
class WholeTextTips : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
};
