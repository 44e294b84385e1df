#include "Controls.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QStylePainter>
#include <QTextCharFormat>
#include <QTextLayout>
#include <QToolTip>
#include <algorithm>

bool IsEnterKey(const QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const int key = static_cast<const QKeyEvent*>(event)->key();
  return key == Qt::Key_Return || key == Qt::Key_Enter;
}

bool PressFocusedButtonOnEnter(QWidget* window, QKeyEvent* event) {
  if (!IsEnterKey(event)) return false;
  auto* button = qobject_cast<QAbstractButton*>(window->focusWidget());
  if (button == nullptr || !button->isEnabled() || !button->isVisible()) return false;
  if (!event->isAutoRepeat()) button->click();
  return true;
}

PictureButton::PictureButton(const QPixmap& picture, const QString& caption, QWidget* parent)
    : QAbstractButton(parent), picture_(picture) {
  setText(caption);
  setFocusPolicy(Qt::StrongFocus);
}

QSize PictureButton::sizeHint() const {
  const int caption_height = text().isEmpty() ? 0 : fontMetrics().height();
  return QSize(picture_.width() + 6, picture_.height() + caption_height + 4);
}

void PictureButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  option.initFrom(this);
  option.features = QStyleOptionButton::None;
  option.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
  painter.drawControl(QStyle::CE_PushButtonBevel, option);

  // The picture and the caption stand together in the middle; a pressed button moves them by one
  // pixel as its bevel sinks.
  const int shift = isDown() ? 1 : 0;
  const QFontMetrics metrics = fontMetrics();
  const QRect ink = metrics.tightBoundingRect(text());
  const int gap = text().isEmpty() ? 0 : 2;
  const int caption_height = text().isEmpty() ? 0 : ink.height();
  const int top = (height() - picture_.height() - gap - caption_height) / 2 + shift;
  const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
  const QPixmap shown =
      mode == QIcon::Normal ? picture_ : QIcon(picture_).pixmap(picture_.size(), mode);
  painter.drawPixmap((width() - picture_.width()) / 2 + shift, top, shown);
  if (!text().isEmpty()) {
    const int baseline = top + picture_.height() + gap - ink.top();
    const int left = (width() - metrics.horizontalAdvance(text())) / 2 + shift;
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter.drawText(QPoint(left, baseline), text());
  }
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = rect().adjusted(2, 2, -2, -2);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }
}

void PictureButton::keyPressEvent(QKeyEvent* event) {
  if (IsEnterKey(event)) {
    if (!event->isAutoRepeat()) click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

TextLabel::TextLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

QStringList WordLines(const QStringList& words, qreal width, const QFont& font) {
  const QFontMetricsF metrics(font);
  QStringList lines;
  QString line;
  for (const QString& word : words) {
    if (!line.isEmpty() && metrics.horizontalAdvance(line + word) > width) {
      lines.append(line);
      line.clear();
    }
    line += word;
  }
  if (!line.isEmpty()) lines.append(line);
  return lines;
}

void TextLabel::setLineWords(const QStringList& words) {
  words_ = words;
  updateGeometry();
  update();
}

namespace {

// The least of a word's normal width at which it is drawn narrower rather than broken.
constexpr int kNarrowestPercent = 85;

}  // namespace

int TextLabel::heightForWidth(int width) const { return layOut(width, nullptr); }

QSize TextLabel::sizeHint() const {
  const int width = fontMetrics().horizontalAdvance(text());
  return QSize(width, layOut(width, nullptr));
}

void TextLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
  layOut(contentsRect().width(), &painter);
}

int TextLabel::layOut(int width, QPainter* painter) const {
  if (text().isEmpty()) return 0;
  const qreal size = QFontInfo(font()).pixelSize();
  const qreal step = size * 1.2;
  // The baseline stands 0.92 font sizes below the top of its line: Japanese glyphs rise about
  // 0.88 above it and reach 0.12 below it, so a line's ink lies within its first font size.
  const qreal baseline = size * 0.92;
  QString shown = text();
  QList<QTextLayout::FormatRange> formats;
  if (!words_.isEmpty() && words_.join(QString()) == shown) {
    // One line after another, a line too wide (one long word) drawn narrower.
    const QFontMetricsF metrics(font());
    shown.clear();
    for (const QString& line : WordLines(words_, width, font())) {
      if (!shown.isEmpty()) shown += QChar(QChar::LineSeparator);
      const qreal advance = metrics.horizontalAdvance(line);
      if (advance > width) {
        QTextCharFormat narrower;
        narrower.setFontLetterSpacingType(QFont::PercentageSpacing);
        narrower.setFontLetterSpacing(
            std::max(kNarrowestPercent, static_cast<int>(100 * width / advance)));
        formats.append({static_cast<int>(shown.size()), static_cast<int>(line.size()), narrower});
      }
      shown += line;
    }
  }
  QTextLayout layout(shown, font());
  layout.setFormats(formats);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  const bool right = alignment() & Qt::AlignRight;
  layout.beginLayout();
  qreal y = 0;
  int lines = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    const qreal x = right ? width - line.naturalTextWidth() : 0;
    line.setPosition(QPointF(x, y + baseline - line.ascent()));
    y += step;
    ++lines;
  }
  layout.endLayout();
  if (painter != nullptr) {
    layout.draw(painter, contentsRect().topLeft());
    return 0;
  }
  // The height used is where the ink of the lowest line ends, found by drawing the text.
  if (lines == 0 || width <= 0) return 0;
  QImage ink(width + 8, qCeil(lines * step + size), QImage::Format_ARGB32_Premultiplied);
  ink.fill(Qt::transparent);
  {
    QPainter drawing(&ink);
    drawing.setPen(Qt::black);
    layout.draw(&drawing, QPointF(0, 0));
  }
  for (int row = ink.height() - 1; row >= 0; --row) {
    const auto* pixels = reinterpret_cast<const QRgb*>(ink.constScanLine(row));
    for (int x = 0; x < ink.width(); ++x) {
      if (qAlpha(pixels[x]) > 0) return row + 1;
    }
  }
  return 0;
}

TextBox::TextBox(QWidget* parent) : QLineEdit(parent) {}

TextBox::TextBox(const QString& text, QWidget* parent) : QLineEdit(text, parent) {}

int TextBox::textRoom() const {
  QStyleOptionFrame option;
  initStyleOption(&option);
  const QRect inside = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
  // QLineEdit keeps two pixels on each side of its text, and a pixel for its cursor.
  const QMargins margins = textMargins();
  return inside.width() - margins.left() - margins.right() - 2 * 2 - 1;
}

void TextBox::changeEvent(QEvent* event) {
  QLineEdit::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fitText();
}

void TextBox::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  fitText();
}

void TextBox::showEvent(QShowEvent* event) {
  fitText();  // the frame may have been switched since the last resize
  QLineEdit::showEvent(event);
}

void TextBox::fitText() {
  QStyleOptionFrame option;
  initStyleOption(&option);
  const QRect inside = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
  const QFontMetrics metrics = fontMetrics();
  const int line = metrics.height();
  QMargins margins;
  if (line > inside.height()) {
    // The ink of the tallest and deepest characters the names hold, centred in the frame. The
    // line edit centres a line of exactly one line's height at its top edge, which the top
    // margin moves to where that ink centre needs it; the line's empty top may then reach into
    // the frame, its ink does not.
    const QRect ink = metrics.tightBoundingRect(QStringLiteral(u"\u00c1gjpqy_|\u6f22\u3042"));
    const int baseline = inside.top() + (inside.height() - ink.height()) / 2 - ink.top();
    const int top = baseline - metrics.ascent() - inside.top();
    margins = QMargins(0, top, 0, inside.height() - top - line);
  }
  if (textMargins() != margins) setTextMargins(margins);
}

bool WholeTextTips::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                              const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (event->type() != QEvent::ToolTip || view == nullptr || !index.isValid()) return false;
  const QString text = index.data(Qt::DisplayRole).toString();
  const QString own = index.data(Qt::ToolTipRole).toString();
  const QRect shown = view->visualRect(index) & view->viewport()->rect();
  const bool cut = !text.isEmpty() && sizeHint(option, index).width() > shown.width();
  if (!cut && own.isEmpty()) return false;
  QStringList tip;
  if (cut) tip.append(text);
  if (!own.isEmpty()) tip.append(own);
  // The tip goes when the pointer leaves the row.
  QToolTip::showText(event->globalPos(), tip.join('\n'), view->viewport(), shown);
  return true;
}
