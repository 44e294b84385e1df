// Drag reordering of the current-name list: a button press on List1 records the row under the
// pointer, the release moves that entry to the row under the pointer there. The list's own
// drag-and-drop stays off; nothing is drawn while the button is held.
//
// Wiring in the main window, from an event filter on List1->viewport() (y in its pixels):
//   press:   OnList1Press(*this, *List1, event->button(), event->position().y());
//            then return true for the right button, so that a right press does not select
//            the row under the pointer: the dialog acts on the entry selected before it;
//   release: OnList1Release(*this, *List1, event->position().y());
// List1 keeps Qt's own drag-and-drop off (its default, NoDragDrop).
#pragma once

#include <Qt>

class JobHost;
class QListWidget;

// The row of list under the vertical position y, in pixels from the top of the list's rows
// area (its viewport): a visible row gives its index, a point below the last entry gives the
// last index, a point above the top edge gives the topmost visible row while it is less than
// one row above it and lower rows further up, never below 0; an empty list gives 0. The rows
// are taken to be of one height, that of the topmost visible row.
int ItemFromY(const QListWidget& list, double y);

// ItemFromY on given figures: the pointer y pixels below the top of a list of list_count
// entries of entry_height pixels whose topmost visible row is top_index. An entry height of 0
// or less makes every point count as on the topmost visible row.
int ItemFromRows(double y, int entry_height, int top_index, int list_count);

// The smaller of a and b (a when they are equal).
int MinOf(int a, int b);

// A button press on List1: the right button first opens the move/delete dialog for the
// selected entry (nothing when none is selected); every button then records the row in
// host.dragFromRow() and, held within 16 bits, in drag_from.
void OnList1Press(JobHost& host, const QListWidget& list1, Qt::MouseButton button, double y);

// A button release on List1: moves the entry of the recorded press row to the row under y,
// shifting the entries between by one, and empties new_names (MoveCurrentName). The lists are
// shown again only when the order changed, so a plain click leaves List1's selection alone. A
// recorded row outside the list changes nothing.
void OnList1Release(JobHost& host, const QListWidget& list1, double y);
