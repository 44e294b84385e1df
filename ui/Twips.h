// The designed places and sizes of every window are in twips, 1/1440 inch: 15 twips make one
// device-independent pixel (96 dots per inch). One conversion for all of them, so that every
// figure is rounded the same way.
#pragma once

#include <QPoint>
#include <QRect>

// twips as whole pixels, rounded to the nearest one (15 is odd, so there is never a tie).
constexpr int TwipsToPixels(int twips) {
  return twips >= 0 ? (twips + 7) / 15 : -((-twips + 7) / 15);
}

// A designed point, left and top, in pixels.
constexpr QPoint Twips(int left, int top) {
  return QPoint(TwipsToPixels(left), TwipsToPixels(top));
}

// A designed place, left, top, width and height, in pixels; each figure rounded on its own.
constexpr QRect Twips(int left, int top, int width, int height) {
  return QRect(TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width),
               TwipsToPixels(height));
}
