#include "Placement.h"

#include <QGuiApplication>
#include <QMargins>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <optional>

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

// The free area of the screen main is on, or of the primary screen.
QRect ScreenAreaOf(const QWidget* main) {
  const QScreen* screen = main != nullptr ? main->screen() : nullptr;
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->availableGeometry() : QRect();
}

// Whether one of the shown windows in others (not window) stands within step of place.
bool Taken(const QWidget& window, QPoint place, int step,
           std::initializer_list<const QWidget*> others) {
  return std::any_of(others.begin(), others.end(), [&](const QWidget* other) {
    if (other == nullptr || other == &window || !other->isVisible()) return false;
    const QPoint distance = other->pos() - place;
    return std::abs(distance.x()) < step && std::abs(distance.y()) < step;
  });
}

// Room between a window and what it keeps off.
constexpr int kGap = 8;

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

void KeepOffRows(QWidget& window, const QWidget* main, const QRect& rows, const QRect& lists,
                 std::initializer_list<const QWidget*> others) {
  if (rows.isEmpty()) return;
  const QRect area = ScreenAreaOf(main);
  const QMargins frame = FrameOf(main);
  const QSize outer = window.size().grownBy(frame);
  const auto covers = [&](QPoint place) { return QRect(place, outer).intersects(rows); };
  const QPoint now = window.pos();
  if (!covers(now)) return;
  const auto fits = [&](QPoint place) {
    return !area.isValid() || area.contains(QRect(place, outer));
  };
  const int step = std::max(frame.top(), 24);
  const QPoint bases[] = {
      QPoint(lists.right() + 1 + kGap, now.y()),
      QPoint(now.x(), rows.bottom() + 1 + kGap),
      QPoint(now.x(), rows.top() - outer.height() - kGap),
  };
  // The first place that fits the screen, keeps off the rows and is free of the others, each
  // way from its base a title bar further at a time; else the first that keeps off the rows.
  std::optional<QPoint> off_rows;
  for (const QPoint base : bases) {
    for (int steps = 0; steps <= 8; ++steps) {
      for (const int sign : {1, -1}) {
        QPoint place = base + QPoint(step, step) * (sign * steps);
        // Along the screen's edge, where only the other direction runs out.
        if (area.isValid()) place = Inside(place, outer, area);
        if (!fits(place) || covers(place)) continue;
        if (!Taken(window, place, step, others)) {
          window.move(place);
          return;
        }
        if (!off_rows) off_rows = place;
      }
    }
  }
  if (off_rows) window.move(*off_rows);
}

void PlaceNextTo(QWidget& window, const QWidget* main) {
  if (main == nullptr || !main->isVisible()) return;
  const QRect area = ScreenAreaOf(main);
  const QMargins frame = FrameOf(main);
  const QSize outer = window.size().grownBy(frame);
  const QRect beside = main->frameGeometry();
  const QPoint places[] = {
      QPoint(beside.right() + 1 + kGap, beside.top()),
      QPoint(beside.left() - outer.width() - kGap, beside.top()),
      QPoint(beside.left(), beside.bottom() + 1 + kGap),
      QPoint(beside.left(), beside.top() - outer.height() - kGap),
  };
  for (QPoint place : places) {
    if (area.isValid()) place = Inside(place, outer, area);
    if (QRect(place, outer).intersects(beside)) continue;
    window.move(place);
    return;
  }
  window.move(area.isValid() ? Inside(places[0], outer, area) : places[0]);
}
