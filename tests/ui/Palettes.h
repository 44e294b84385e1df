// The colours of a dark desktop theme, for the windows' tests: light text on dark grey.
#pragma once

#include <QColor>
#include <QImage>
#include <QPalette>
#include <QPoint>
#include <QWidget>

inline QPalette DarkPalette() {
  QPalette dark;
  const QColor window(45, 45, 48);
  const QColor base(30, 30, 32);
  const QColor text(235, 235, 235);
  dark.setColor(QPalette::Window, window);
  dark.setColor(QPalette::WindowText, text);
  dark.setColor(QPalette::Base, base);
  dark.setColor(QPalette::AlternateBase, window);
  dark.setColor(QPalette::ToolTipBase, base);
  dark.setColor(QPalette::ToolTipText, text);
  dark.setColor(QPalette::PlaceholderText, QColor(140, 140, 140));
  dark.setColor(QPalette::Text, text);
  dark.setColor(QPalette::Button, window);
  dark.setColor(QPalette::ButtonText, text);
  dark.setColor(QPalette::BrightText, Qt::red);
  dark.setColor(QPalette::Light, QColor(70, 70, 74));
  dark.setColor(QPalette::Midlight, QColor(58, 58, 62));
  dark.setColor(QPalette::Mid, QColor(36, 36, 38));
  dark.setColor(QPalette::Dark, QColor(20, 20, 22));
  dark.setColor(QPalette::Shadow, Qt::black);
  dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
  dark.setColor(QPalette::HighlightedText, Qt::white);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    dark.setColor(QPalette::Disabled, role, QColor(120, 120, 120));
  }
  return dark;
}

// True for a colour much closer to white than to black.
inline bool IsLight(const QColor& colour) { return colour.lightness() > 170; }
// True for a colour much closer to black than to white.
inline bool IsDark(const QColor& colour) { return colour.lightness() < 90; }

// The lightest colour in what widget shows, and the colour at its point at.
inline QColor Brightest(QWidget* widget) {
  const QImage shown = widget->grab().toImage();
  QColor brightest = Qt::black;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      const QColor c = shown.pixelColor(x, y);
      if (c.lightness() > brightest.lightness()) brightest = c;
    }
  }
  return brightest;
}

inline QColor ColourAt(QWidget* widget, QPoint at) {
  const QImage shown = widget->grab().toImage();
  return shown.pixelColor(at * shown.devicePixelRatio());
}
