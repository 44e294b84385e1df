// Where the small windows appear: at their designed place relative to the main window, on the
// screen the main window is on, and never on top of one another.
#pragma once

#include <QPoint>
#include <QRect>
#include <initializer_list>

class QWidget;

// Moves window (a top-level window about to be shown) so that its outer top-left corner stands
// offset pixels right of and below the outer top-left corner of main, with the whole window
// inside the free area of main's screen. While one of the shown windows in others already
// stands there, it goes one title bar lower and to the right (or higher and to the left at the
// screen's edge). Without main the offset counts from the top-left corner of the primary
// screen's free area.
void PlaceBesideMain(QWidget& window, const QWidget* main, QPoint offset,
                     std::initializer_list<const QWidget*> others);

// Moves window (a small window, shown or about to be) off rows, the rows of the lists it is
// about (in screen coordinates), where it covers them now: right of lists (the lists' place on
// the screen) at the same height; where that does not fit main's screen or still covers them,
// below the rows, or above them. A window that covers none of them stays where it is, and so
// does one that finds no better place.
void KeepOffRows(QWidget& window, const QWidget* main, const QRect& rows, const QRect& lists,
                 std::initializer_list<const QWidget*> others);

// Places window (a top-level window about to be shown, not a child of main) beside main on
// main's screen: right of it at its top, else left of it, else below or above it; where none
// of these fits, right of it, as far as the screen allows. Without main it stays where it is.
void PlaceNextTo(QWidget& window, const QWidget* main);
