#include "Placement.h"

#include <QGuiApplication>
#include <QMargins>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cstdlib>

namespace {

// The frame that the window system draws around main's client area; the small windows get a
// frame of the same kind.
QMargins FrameOf(const QWidget* main) {
  if (main == nullptr || !main->isVisible()) return {};
  const QRect outer = main->frameGeometry();
  const QRect inner = main->geometry();
  return QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                  outer.right() - inner.right(), outer.bottom() - inner.bottom());
}

// top_left moved as little as needed to bring a window of outer size inside area; a window
// larger than the area keeps to its left or top edge.
QPoint Inside(QPoint top_left, QSize outer, const QRect& area) {
  const int x = std::max(area.left(), std::min(top_left.x(), area.right() + 1 - outer.width()));
  const int y = std::max(area.top(), std::min(top_left.y(), area.bottom() + 1 - outer.height()));
  return QPoint(x, y);
}

}  // namespace

void PlaceBesideMain(QWidget& window, const QWidget* main, QPoint offset,
                     std::initializer_list<const QWidget*> others) {
  const QScreen* screen = main != nullptr ? main->screen() : nullptr;
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  const QRect area = screen != nullptr ? screen->availableGeometry() : QRect();
  const QPoint origin = main != nullptr ? main->frameGeometry().topLeft() : area.topLeft();
  const QMargins frame = FrameOf(main);
  const QSize outer = window.size().grownBy(frame);
  // One title bar; a window system that draws no frame still gets a visible step.
  const int step = std::max(frame.top(), 24);

  const auto taken = [&](QPoint place) {
    return std::any_of(others.begin(), others.end(), [&](const QWidget* other) {
      if (other == nullptr || other == &window || !other->isVisible()) return false;
      const QPoint distance = other->pos() - place;
      return std::abs(distance.x()) < step && std::abs(distance.y()) < step;
    });
  };
  const auto fitted = [&](QPoint place) {
    return area.isValid() ? Inside(place, outer, area) : place;
  };

  const QPoint designed = fitted(origin + offset);
  QPoint place = designed;
  for (int steps = 1; steps <= 8 && taken(place); ++steps) {
    const QPoint lower = fitted(designed + QPoint(step, step) * steps);
    place = taken(lower) ? fitted(designed - QPoint(step, step) * steps) : lower;
  }
  window.move(place);
}
