// Where the small windows appear: at their designed place relative to the main window, on the
// screen the main window is on, and never on top of one another.
#pragma once

#include <QPoint>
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
