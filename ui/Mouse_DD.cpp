#include "Mouse_DD.h"

#include <QListWidget>
#include <algorithm>
#include <cmath>
#include <limits>

#include "Dialog.h"
#include "JobHost.h"
#include "engine.h"

namespace {

template <typename Int>
Int Saturate(long long value) {
  return static_cast<Int>(std::clamp<long long>(value, std::numeric_limits<Int>::min(),
                                                std::numeric_limits<Int>::max()));
}

// The pointer's pixel row: y to the nearest whole number, a half to the even one, held within
// 32 bits.
long long PixelRow(double y) {
  if (std::isnan(y)) return 0;
  const double row = std::nearbyint(y);
  return static_cast<long long>(std::clamp<double>(row, std::numeric_limits<std::int32_t>::min(),
                                                   std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

int MinOf(int a, int b) { return a <= b ? a : b; }

int ItemFromRows(double y, int entry_height, int top_index, int list_count) {
  const long long p = PixelRow(y);
  // Division truncates toward zero: the row just above the top edge still counts as the top.
  const long long r = entry_height > 0 ? p / entry_height : 0;
  const int i = MinOf(Saturate<int>(r + top_index), Saturate<int>(list_count - 1LL));
  return i < 0 ? 0 : i;
}

int ItemFromY(const QListWidget& list, double y) {
  const int count = list.count();
  if (count <= 0) return 0;
  // The topmost visible row, and how far it is scrolled above the top edge (nothing when the
  // list scrolls by whole rows).
  const QModelIndex top = list.indexAt(QPoint(0, 0));
  int top_index = 0;
  int hidden_part = 0;
  int height = list.sizeHintForRow(0);
  if (top.isValid()) {
    const QRect rect = list.visualRect(top);
    top_index = top.row();
    hidden_part = -rect.top();
    height = rect.height();
  }
  return ItemFromRows(y + hidden_part, height, top_index, count);
}

void OnList1Press(JobHost& host, const QListWidget& list1, Qt::MouseButton button, double y) {
  if (button == Qt::RightButton) Dialog::OpenForSelection(host, list1);
  const int row = ItemFromY(list1, y);
  host.setDragFromRow(row);
  host.job().drag_from = Saturate<std::int16_t>(row);
}

void OnList1Release(JobHost& host, const QListWidget& list1, double y) {
  pelmo::RenameJob& job = host.job();
  const int to = ItemFromY(list1, y);
  const int from = host.dragFromRow();
  const bool inside = from >= 0 && static_cast<std::size_t>(from) < job.cur_names.size() &&
                      static_cast<std::size_t>(to) < job.cur_names.size();
  if (from == to || !inside) return;
  pelmo::MoveCurrentName(job, from, to);
  host.showCurNames();
  host.newNamesEmptied();
}
