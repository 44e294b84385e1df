/*
 * Shows the entries of a rename job as a grid of picture tiles, where files that belong together
 * share one tile, and lets the user reorder or remove tiles with mouse and keys. The model groups
 * the job's entries into tiles, the delegate paints them, and the view turns input into signals
 * carrying tile rows and a gap. The window translates those into entry indexes, edits the job
 * through the host, then rebuilds the tiles and restores selection and scroll position by tile
 * key, since rows do not survive an edit. Pictures load separately: layout, scrolling and
 * refreshes schedule a request for the visible rows and some neighbours, and arriving pictures
 * repaint single tiles.
 */
#include "LightTable.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "DesignFont.h"
#include "Dialog.h"
#include "FolderBrowser.h"
#include "JobHost.h"
#include "Placement.h"
#include "ProgramIcon.h"
#include "SingleWindow.h"

namespace {

constexpr int kPad = 8;        // around a tile's picture
constexpr int kTextGap = 4;    // between the picture and the text under it
constexpr int kIconSide = 64;  // the type icon of a file without a picture
constexpr int kMarkWidth = 4;  // the mark of the gap a drag drops into
// Height in pixels of the bands at the viewport's top and bottom in which a drag scrolls the view;
// see autoScroll.
constexpr int kScrollZone = 24;
// Columns and lines a new window is sized for, before Open limits it to nine tenths of the screen.
constexpr int kColumnsAtStart = 5;
constexpr int kLinesAtStart = 3;

QString Text(const std::string& utf8) { return QString::fromStdString(utf8); }

// Goes by the last suffix without regard to case, so "A.JPG" and "a.jpeg" both count; the file is
// not opened.
bool IsJpeg(const std::string& name) {
  const QString suffix = QFileInfo(Text(name)).suffix().toLower();
  return suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg");
}

// The order of tiles after moving rows (in their order) into gap.
std::vector<int> OrderAfterMove(int count, const std::vector<int>& rows, int gap) {
  // The gap counts positions in the old order, moved rows included, and must lie in 0..count
  // because the loops index moved up to it. Five tiles with rows 1 and 3 and gap 4 give 0, 2, 1,
  // 3, 4. Flags rather than the row list drive the result, so duplicates collapse and rows out of
  // range are ignored.
  std::vector<bool> moved(static_cast<std::size_t>(count), false);
  for (const int row : rows)
    if (row >= 0 && row < count) moved[row] = true;
  std::vector<int> order;
  order.reserve(count);
  for (int i = 0; i < gap; ++i)
    if (!moved[i]) order.push_back(i);
  for (int i = 0; i < count; ++i)
    if (moved[i]) order.push_back(i);
  for (int i = gap; i < count; ++i)
    if (!moved[i]) order.push_back(i);
  return order;
}

}  // namespace

// ---- TileModel -----------------------------------------------------------------------------

TileModel::TileModel(TilePictures& pictures, QObject* parent)
    : QAbstractListModel(parent), pictures_(pictures) {
  // A picture can arrive after its tile has left the list; its key then has no row and the signal
  // is dropped. Otherwise just that tile's picture roles are announced, which spares a full
  // repaint.
  connect(&pictures_, &TilePictures::changed, this, [this](const QString& key) {
    const int row = rowOfKey(key);
    if (row < 0) return;
    const QModelIndex at = index(row);
    emit dataChanged(at, at, {Qt::DecorationRole, kPictureStateRole, kPictureSourceRole});
  });
}

// Rebuilds the tiles from the job and returns false, leaving the model untouched, when they equal
// the present ones. The caller relies on this to keep selection and layout when nothing changed.
bool TileModel::showJob(const pelmo::RenameJob& job) {
  const std::vector<std::size_t> groups = pelmo::NumberGroups(job);
  std::size_t count = 0;
  // Group numbers serve directly as tile rows: groups 0, 0, 1 make two tiles, the first with
  // entries 0 and 1, the second with entry 2. The numbers must have no holes, since the code below
  // takes the first entry of a tile.
  for (const std::size_t group : groups) count = std::max(count, group + 1);
  std::vector<Tile> tiles(count);
  for (std::size_t i = 0; i < groups.size(); ++i)
    tiles[groups[i]].entries.push_back(static_cast<int>(i));
  for (Tile& tile : tiles) {
    // A shot shows the picture of its JPEG, else of its first file that has one.
    std::vector<int> order = tile.entries;
    // Just the order in which files are tried for a picture changes: a raw file at entry 4 and its
    // JPEG at entry 5 are listed JPEG first in files, while entries and the tooltip keep the job's
    // order.
    std::stable_partition(order.begin(), order.end(),
                          [&](int entry) { return IsJpeg(job.cur_names[entry]); });
    QStringList names;
    for (const int entry : tile.entries) names.append(Text(job.cur_names[entry]));
    for (const int entry : order) {
      tile.files.append(PathToQt(pelmo::PathInDir(job.work_dir, job.cur_names[entry])));
    }
    // The joined paths identify the tile in the picture store, in row_of_key_ and when a selection
    // is restored. The key does not depend on the row, so it survives a move.
    tile.key = tile.files.join('\n');
    tile.name = tile.entries.size() == 1
                    ? names.front()
                    : Text(std::string(pelmo::PairKeyOf(job.cur_names[tile.entries.front()])));
    tile.tip = names.join('\n');
  }
  // Entries are compared as well as keys, because edits use the stored entry indexes and these
  // must match the job.
  const auto same = [](const Tile& a, const Tile& b) {
    return a.entries == b.entries && a.key == b.key && a.name == b.name;
  };
  if (tiles.size() == tiles_.size() && std::equal(tiles.begin(), tiles.end(), tiles_.begin(), same))
    return false;
  // Tiles and the key lookup are replaced together inside the reset, so a view never sees rows of
  // one list with keys of the other. The reset clears the view's selection and current tile, which
  // LightTable::refresh puts back.
  beginResetModel();
  tiles_ = std::move(tiles);
  row_of_key_.clear();
  row_of_key_.reserve(static_cast<qsizetype>(tiles_.size()));
  for (std::size_t row = 0; row < tiles_.size(); ++row)
    row_of_key_.insert(tiles_[row].key, static_cast<int>(row));
  endResetModel();
  return true;
}

// The cached icons were rendered for the former pixel size and ratio, so they are dropped here and
// made again on demand.
void TileModel::setPlaceholder(const QPixmap& placeholder, int icon_pixels, qreal ratio) {
  placeholder_ = placeholder;
  icon_pixels_ = icon_pixels;
  ratio_ = ratio;
  icons_.clear();
  // With no tiles there is no last row to name in the signal, hence the check.
  if (!tiles_.empty()) emit dataChanged(index(0), index(rowCount() - 1), {Qt::DecorationRole});
}

int TileModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(tiles_.size());
}

// No drag or drop flags are given: TileView carries out the dragging itself with mouse events.
Qt::ItemFlags TileModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// Picks the icon by file extension alone, without reading the file. It tries the theme's icon for
// the exact type, then for the generic type, then the style's plain file icon. The result is
// cached per type name, so a hundred files of one type render one icon.
QPixmap TileModel::iconOf(const QString& file) const {
  static const QMimeDatabase types;
  const QMimeType type = types.mimeTypeForFile(file, QMimeDatabase::MatchExtension);
  const auto it = icons_.constFind(type.name());
  if (it != icons_.constEnd()) return *it;
  QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
  if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
  const QPixmap pixmap = icon.pixmap(QSize(icon_pixels_, icon_pixels_), ratio_);
  icons_.insert(type.name(), pixmap);
  return pixmap;
}

QVariant TileModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Tile& tile = tiles_[static_cast<std::size_t>(index.row())];
  const int count = static_cast<int>(tile.entries.size());
  switch (role) {
    case Qt::DisplayRole: {
      // The text for a third tile with two files reads "3", a line break, then "name (2)". The
      // delegate does not use it; it reads position, name and count separately to lay them out
      // itself.
      QString text = QString::number(index.row() + 1) + '\n' + tile.name;
      if (count > 1) text += QStringLiteral(" (%1)").arg(count);
      return text;
    }
    case Qt::ToolTipRole:
      return tile.tip;
    case Qt::DecorationRole: {
      // Three states in order: a picture in memory, a type icon once loading has failed, and the
      // placeholder while the outcome is open. kPictureStateRole reports the same three.
      if (const QPixmap* picture = pictures_.picture(tile.key)) return *picture;
      if (pictures_.failed(tile.key)) return iconOf(pictures_.failedFile(tile.key));
      return placeholder_;
    }
    case kPositionRole:
      return index.row() + 1;
    case kNameRole:
      return tile.name;
    case kCountRole:
      return count;
    case kPictureStateRole:
      return pictures_.holds(tile.key) ? kShown : pictures_.failed(tile.key) ? kIcon : kWaiting;
    case kPictureSourceRole:
      return static_cast<int>(pictures_.sourceOf(tile.key));
    case kFileRole:
      // Names the file behind what is shown: the one the picture came from, the one that failed,
      // or the first candidate while waiting. A tile without files gives an empty string.
      return pictures_.holds(tile.key)    ? pictures_.fileOf(tile.key)
             : pictures_.failed(tile.key) ? pictures_.failedFile(tile.key)
                                          : tile.files.value(0);
    default:
      return {};
  }
}

// ---- TileDelegate --------------------------------------------------------------------------

QSize TileDelegate::CellSize(const QFontMetrics& metrics) {
  // The single source of a tile's size: paint places picture and text by the same constants, and
  // the view's grid and the window's first size use it too. With a line spacing of 16 the height
  // is the picture plus 52: 8 + 4 + 32 + 8.
  return QSize(kPicture + 2 * kPad, kPad + kPicture + kTextGap + 2 * metrics.lineSpacing() + kPad);
}

QSize TileDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return CellSize(option.fontMetrics);
}

void TileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  const bool selected = option.state & QStyle::State_Selected;
  // Colours follow the widget's state, so the selection looks muted while the window is in the
  // background.
  const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                     : (option.state & QStyle::State_Active) ? QPalette::Active
                                                                             : QPalette::Inactive;
  const QRect cell = option.rect;
  const QFontMetrics& metrics = option.fontMetrics;
  const int width = cell.width() - 2 * kPad;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);

  // A selected tile: a tint behind it all, its name on the selection's colour.
  const QColor highlight = option.palette.color(group, QPalette::Highlight);
  if (selected) {
    QColor tint = highlight;
    tint.setAlphaF(0.28);
    painter->setPen(Qt::NoPen);
    painter->setBrush(tint);
    painter->drawRoundedRect(QRectF(cell).adjusted(2, 2, -2, -2), 6, 6);
  }

  // The picture stands on the text under it, whatever its shape.
  const QRect box(cell.left() + kPad, cell.top() + kPad, kPicture, kPicture);
  const QPixmap picture = index.data(Qt::DecorationRole).value<QPixmap>();
  if (!picture.isNull()) {
    // Sizes are compared in logical pixels: a pixmap 400 pixels wide with ratio 2 counts as 200.
    // One larger than the box is shrunk with its proportions kept; a smaller one, such as a type
    // icon, is not enlarged.
    QSizeF shown = picture.deviceIndependentSize();
    if (shown.width() > box.width() || shown.height() > box.height())
      shown.scale(box.size(), Qt::KeepAspectRatio);
    const QRectF target(box.left() + (box.width() - shown.width()) / 2.0,
                        box.top() + box.height() - shown.height(), shown.width(), shown.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // The source rectangle is in the pixmap's own pixels, unlike the target, so it uses rect() and
    // not the logical size.
    painter->drawPixmap(target, picture, QRectF(picture.rect()));
  }

  const int count = index.data(TileModel::kCountRole).toInt();
  const QString suffix = count > 1 ? QStringLiteral(" (%1)").arg(count) : QString();
  // The count's width is set aside before the name is shortened, so "(2)" stays readable after a
  // long name. Shortening in the middle keeps both ends of the name, where a running number often
  // stands. The 8 pixels are the capsule's margins, 4 on each side.
  const QString name =
      metrics.elidedText(index.data(TileModel::kNameRole).toString(), Qt::ElideMiddle,
                         width - 8 - metrics.horizontalAdvance(suffix)) +
      suffix;
  // QRect::bottom() is the last row inside the box, so 1 is added to reach the first row below it.
  const QRect position_line(cell.left() + kPad, box.bottom() + 1 + kTextGap, width,
                            metrics.lineSpacing());
  const QRect name_line = position_line.translated(0, metrics.lineSpacing());
  painter->setFont(option.font);
  const QColor text = option.palette.color(group, QPalette::Text);
  QColor faint = text;
  faint.setAlphaF(0.6);
  painter->setPen(faint);
  painter->drawText(position_line, Qt::AlignHCenter | Qt::AlignVCenter,
                    QString::number(index.data(TileModel::kPositionRole).toInt()));
  if (selected) {
    const int name_width = std::min(width, metrics.horizontalAdvance(name) + 8);
    const QRectF capsule(name_line.center().x() - name_width / 2.0, name_line.top(), name_width,
                         name_line.height());
    painter->setPen(Qt::NoPen);
    painter->setBrush(highlight);
    painter->drawRoundedRect(capsule, name_line.height() / 2.0, name_line.height() / 2.0);
    painter->setPen(option.palette.color(group, QPalette::HighlightedText));
  } else {
    painter->setPen(text);
  }
  painter->drawText(name_line, Qt::AlignHCenter | Qt::AlignVCenter, name);

  if (option.state & QStyle::State_HasFocus) {
    QStyleOptionFocusRect focus;
    // Copies the common part of the option, such as state and palette, while focus keeps its own
    // type, which the style checks before drawing.
    focus.QStyleOption::operator=(option);
    focus.rect = cell.adjusted(1, 1, -1, -1);
    focus.backgroundColor = option.palette.color(group, QPalette::Base);
    style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
  }
  painter->restore();
}

// ---- TileView ------------------------------------------------------------------------------

TileView::TileView(QWidget* parent) : QListView(parent) {
  // The base class's own item dragging is off, since the mouse handlers below implement the move
  // and report it as a gap between tiles. Scrolling per pixel lets autoScroll advance in small
  // steps.
  setViewMode(QListView::IconMode);
  setMovement(QListView::Static);
  setFlow(QListView::LeftToRight);
  setWrapping(true);
  setResizeMode(QListView::Adjust);
  setUniformItemSizes(true);
  setSpacing(0);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionRectVisible(true);
  setDragEnabled(false);
  setAcceptDrops(false);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setItemDelegate(new TileDelegate(this));
  // Milliseconds between scroll steps; the timer runs only while a drag is under way.
  scroll_timer_.setInterval(30);
  connect(&scroll_timer_, &QTimer::timeout, this, &TileView::autoScroll);
}

// Measures the grid from where the view really placed its items, so hit testing and the drop mark
// agree with the layout. Coordinates are relative to the viewport: after scrolling down 250
// pixels, first.top() is about -250. Columns and both pitches are at least 1, which the callers'
// divisions need.
TileView::Grid TileView::grid() const {
  Grid grid;
  const int count = model() ? model()->rowCount() : 0;
  const QSize cell = gridSize().isValid() ? gridSize() : QSize(1, 1);
  if (count == 0) {
    grid.first = QRect(QPoint(0, 0), cell);
    grid.columns = std::max(1, viewport()->width() / std::max(1, cell.width()));
    grid.pitch_x = cell.width();
    grid.pitch_y = cell.height();
    return grid;
  }
  grid.first = visualRect(model()->index(0, 0));
  // The first line ends at the first tile whose top differs. If it holds all the tiles, columns
  // equals the tile count.
  while (grid.columns < count &&
         visualRect(model()->index(grid.columns, 0)).top() == grid.first.top())
    ++grid.columns;
  grid.pitch_x = grid.columns > 1 ? visualRect(model()->index(1, 0)).left() - grid.first.left()
                                  : grid.first.width();
  grid.pitch_y = count > grid.columns
                     ? visualRect(model()->index(grid.columns, 0)).top() - grid.first.top()
                     : grid.first.height();
  grid.pitch_x = std::max(1, grid.pitch_x);
  grid.pitch_y = std::max(1, grid.pitch_y);
  return grid;
}

int TileView::columns() const { return grid().columns; }

// Returns the place a drop goes to as a gap from 0 to count, where gap n lies before tile n. Above
// the first line it is 0, below the last line count.
int TileView::gapAt(QPoint point) const {
  const int count = model() ? model()->rowCount() : 0;
  if (count == 0) return 0;
  const Grid g = grid();
  const int line =
      static_cast<int>(std::floor((point.y() - g.first.top()) / static_cast<double>(g.pitch_y)));
  if (line < 0) return 0;
  const int lines = (count + g.columns - 1) / g.columns;
  if (line >= lines) return count;
  const double column = (point.x() - g.first.left()) / static_cast<double>(g.pitch_x);
  const int cell = static_cast<int>(std::floor(column));
  const int in_line = std::clamp(cell + (column - cell >= 0.5 ? 1 : 0), 0, g.columns);
  return std::min(count, line * g.columns + in_line);
}

// Rows come back ascending and without duplicates. stepSelection takes the first and last as the
// selection's ends, and the order carries over to the entries that are moved.
std::vector<int> TileView::selectedRows() const {
  std::vector<int> rows;
  if (!selectionModel()) return rows;
  for (const QModelIndex& index : selectionModel()->selectedIndexes()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

// Returns the first and last row in sight, partly visible lines included, or {0, -1} when there
// are none. With first.top() at -250, pitch 200, height 600 and 5 columns, the lines are 1 to 4,
// hence rows 5 to 24, or fewer if the list ends sooner.
std::pair<int, int> TileView::shownRows() const {
  const int count = model() ? model()->rowCount() : 0;
  if (count == 0) return {0, -1};
  const Grid g = grid();
  const int top = std::max(
      0, static_cast<int>(std::floor((0 - g.first.top()) / static_cast<double>(g.pitch_y))));
  const int bottom = static_cast<int>(
      std::floor((viewport()->height() - 1 - g.first.top()) / static_cast<double>(g.pitch_y)));
  if (bottom < top) return {0, -1};
  const int first = top * g.columns;
  const int last = std::min(count - 1, (bottom + 1) * g.columns - 1);
  return {std::min(first, count - 1), last};
}

void TileView::mousePressEvent(QMouseEvent* event) {
  drag_candidate_ = false;
  select_on_release_ = false;
  const QModelIndex index = indexAt(event->position().toPoint());
  // Other buttons and presses on empty space stay with the base class, which also draws the
  // selection rectangle there.
  if (event->button() != Qt::LeftButton || !index.isValid()) {
    QListView::mousePressEvent(event);
    return;
  }
  press_point_ = event->position().toPoint();
  pressed_ = index;
  const Qt::KeyboardModifiers keys = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
  if (keys == Qt::NoModifier && selectionModel()->isSelected(index)) {
    // The selection is what a drag would carry: it changes only if no drag follows.
    select_on_release_ = true;
    // Moves just the current tile. Passing the press on would reduce a selection of several tiles
    // to this one before they could be dragged.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  } else {
    QListView::mousePressEvent(event);
  }
  // Asked after the press took effect: a Ctrl click that deselects the tile must not start a drag.
  drag_candidate_ = selectionModel()->isSelected(index);
}

void TileView::mouseMoveEvent(QMouseEvent* event) {
  if (!drag_candidate_ || !(event->buttons() & Qt::LeftButton)) {
    QListView::mouseMoveEvent(event);
    return;
  }
  const QPoint point = event->position().toPoint();
  // Small movements are swallowed rather than passed on, so a slightly shaky click neither starts
  // a drag nor alters the selection.
  if (!dragging_ && (point - press_point_).manhattanLength() < QApplication::startDragDistance())
    return;
  if (!dragging_) {
    dragging_ = true;
    viewport()->setCursor(Qt::ClosedHandCursor);
    scroll_timer_.start();
  }
  drag_point_ = point;
  drop_gap_ = gapAt(point);
  viewport()->update();
}

void TileView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QListView::mouseReleaseEvent(event);
    return;
  }
  if (dragging_) {
    // Gap and rows are taken first and the drag is ended before the signal, because the receiver
    // may reset the model and repaint, which must not find a drag still active.
    const int gap = gapAt(event->position().toPoint());
    const std::vector<int> rows = selectedRows();
    endDrag();
    if (!rows.empty()) emit tilesDropped(rows, gap);
    return;
  }
  // No drag followed the press on a selected tile, so it was a plain click after all: now the
  // selection shrinks to that tile.
  if (select_on_release_ && pressed_.isValid()) {
    selectionModel()->setCurrentIndex(pressed_, QItemSelectionModel::ClearAndSelect);
  }
  const bool handled = drag_candidate_;
  drag_candidate_ = false;
  select_on_release_ = false;
  if (!handled) QListView::mouseReleaseEvent(event);
}

// Brings back the idle state after a drop or Escape. A gap of -1 means no mark is drawn, and with
// drag_candidate_ cleared, moving on with the button still held does not restart the drag. The
// selection is left alone.
void TileView::endDrag() {
  dragging_ = false;
  drag_candidate_ = false;
  select_on_release_ = false;
  drop_gap_ = -1;
  scroll_timer_.stop();
  viewport()->unsetCursor();
  viewport()->update();
}

void TileView::autoScroll() {
  if (!dragging_) return;
  // Where the pointer last was: held still near an edge, it goes on scrolling.
  const int y = drag_point_.y();
  QScrollBar* bar = verticalScrollBar();
  int step = 0;
  // Speed grows with the distance into the zone and beyond the edge: y = 10 gives (24 - 10) / 2 =
  // 7 pixels per tick, y = -40 gives 32, and 4 is the least.
  if (y < kScrollZone) step = -std::max(4, (kScrollZone - y) / 2);
  if (y > viewport()->height() - kScrollZone)
    step = std::max(4, (y - viewport()->height() + kScrollZone) / 2);
  if (step == 0) return;
  bar->setValue(bar->value() + step);
  // The tiles moved under a still pointer, so the gap has to be found again without a mouse event.
  drop_gap_ = gapAt(drag_point_);
  viewport()->update();
}

void TileView::keyPressEvent(QKeyEvent* event) {
  if (dragging_ && event->key() == Qt::Key_Escape) {
    endDrag();
    return;
  }
  // Ctrl with an arrow moves the selected tiles, by one place or by a whole line: with 5 columns,
  // up asks for a step of -5. It is caught before the base class, which would move the current
  // tile instead.
  if (event->modifiers() & Qt::ControlModifier) {
    int step = 0;
    switch (event->key()) {
      case Qt::Key_Left:
        step = -1;
        break;
      case Qt::Key_Right:
        step = 1;
        break;
      case Qt::Key_Up:
        step = -columns();
        break;
      case Qt::Key_Down:
        step = columns();
        break;
      default:
        break;
    }
    if (step != 0) {
      emit stepRequested(step);
      return;
    }
  }
  if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
    emit deleteRequested();
    return;
  }
  QListView::keyPressEvent(event);
}

void TileView::paintEvent(QPaintEvent* event) {
  // The tiles are painted first so that the mark lies on top of them.
  QListView::paintEvent(event);
  if (!dragging_ || drop_gap_ < 0) return;
  const int count = model() ? model()->rowCount() : 0;
  const Grid g = grid();
  const int lines = std::max(1, (count + g.columns - 1) / g.columns);
  int line = std::clamp(static_cast<int>(std::floor((drag_point_.y() - g.first.top()) /
                                                    static_cast<double>(g.pitch_y))),
                        0, lines - 1);
  int column = drop_gap_ - line * g.columns;
  if (column < 0 || column > g.columns) {
    line = drop_gap_ == 0 ? 0 : (drop_gap_ - 1) / g.columns;
    column = drop_gap_ - line * g.columns;
  }
  const int x = g.first.left() + column * g.pitch_x;
  const int y = g.first.top() + line * g.pitch_y;
  QPainter painter(viewport());
  painter.fillRect(QRect(x - kMarkWidth / 2, y + kPad / 2, kMarkWidth, g.first.height() - kPad),
                   palette().color(QPalette::Highlight));
}

void TileView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  emit shownChanged();
}

// Scrolling by wheel, bar, key or drag passes through here, so new rows get their pictures
// requested however they came into view.
void TileView::scrollContentsBy(int dx, int dy) {
  QListView::scrollContentsBy(dx, dy);
  emit shownChanged();
}

// ---- LightTable ----------------------------------------------------------------------------

using Tile = TileModel::Tile;

LightTable* LightTable::Open(JobHost& host, QObject* host_object, const QString& cache_folder) {
  LightTable* table = SingleWindow<LightTable>::Open([&] {
    auto* made = new LightTable(host, host_object, cache_folder);
    const QWidget* main = host.mainWindow();
    const QScreen* screen = main != nullptr ? main->screen() : QGuiApplication::primaryScreen();
    const QSize cell = TileDelegate::CellSize(made->Tiles_->fontMetrics());
    const int frame = 2 * made->Tiles_->frameWidth();
    // The lines wrap a little before the viewport's edge: some slack beside the scroll bar.
    QSize wanted(cell.width() * kColumnsAtStart + frame +
                     made->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + kPad,
                 cell.height() * kLinesAtStart + frame);
    // On a usable area of 1920 by 1040 the window is held to 1728 by 936.
    if (screen != nullptr) wanted = wanted.boundedTo(screen->availableGeometry().size() * 9 / 10);
    made->resize(wanted);
    const QPoint beside = main != nullptr ? QPoint(main->frameGeometry().width(), 0) : QPoint();
    PlaceBesideMain(*made, main, beside, {});
    return made;
  });
  table->show();
  table->raise();
  table->activateWindow();
  return table;
}

LightTable* LightTable::Current() { return SingleWindow<LightTable>::Current(); }

void LightTable::CloseIfOpen() { SingleWindow<LightTable>::CloseIfOpen(); }

LightTable::LightTable(JobHost& host, QObject* host_object, const QString& cache_folder)
    : QWidget(nullptr, Qt::Window), host_(&host), pictures_(cache_folder) {
  setObjectName(QStringLiteral("LightTable"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("サムネイルで並べる"));
  setWindowIcon(ProgramIcon());
  setFont(DesignFont());

  model_ = new TileModel(pictures_, this);
  Tiles_ = new TileView(this);
  Tiles_->setObjectName(QStringLiteral("Tiles"));
  Tiles_->setModel(model_);
  // Fixed cells make the view's layout match what the delegate paints, and grid() uses this size
  // when the list is empty.
  Tiles_->setGridSize(TileDelegate::CellSize(Tiles_->fontMetrics()));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Tiles_);
  setMinimumSize(Tiles_->gridSize() + QSize(40, 40));

  connect(Tiles_, &TileView::tilesDropped, this,
          [this](const std::vector<int>& rows, int gap) { moveTiles(rows, gap); });
  connect(Tiles_, &TileView::stepRequested, this, &LightTable::stepSelection);
  connect(Tiles_, &TileView::deleteRequested, this,
          [this] { removeTiles(Tiles_->selectedRows()); });
  connect(Tiles_, &TileView::shownChanged, this, &LightTable::scheduleAsk);
  if (host_object != nullptr) {
    // The main window's job goes with it: the light table never outlives it.
    connect(host_object, &QObject::destroyed, this, [this] {
      // The destroyed signal comes from QObject's destructor, when the host's own part is already
      // gone. Clearing host_ first keeps refresh and the edit methods from calling it until this
      // window is deleted.
      host_ = nullptr;
      close();
    });
  }
  // Picture size and placeholder are set before the first tiles appear.
  sizePictures();
  refresh();
}

LightTable::~LightTable() {
  // The view and the model read the pictures, which go with the members.
  delete Tiles_;
  // Left to QWidget's destructor, both children would be deleted after the pictures_ member. The
  // view goes first because it reads the model.
  delete model_;
}

// Guards the edits: moveTiles and removeTiles ask it before they touch the job.
bool LightTable::mayChange() const { return host_ != nullptr && !host_->busy(); }

QStringList LightTable::selectedKeys() const {
  QStringList keys;
  for (const int row : Tiles_->selectedRows())
    keys.append(model_->tiles()[static_cast<std::size_t>(row)].key);
  return keys;
}

// Keys without a tile, such as those of removed files, are skipped, and an empty list clears the
// selection. The current tile is set afterwards with NoUpdate, so that it does not disturb the
// selection just made.
void LightTable::selectKeys(const QStringList& keys, const QString& current) {
  QItemSelection selection;
  for (const QString& key : keys) {
    const int row = model_->rowOfKey(key);
    if (row >= 0) selection.select(model_->index(row), model_->index(row));
  }
  QItemSelectionModel* model = Tiles_->selectionModel();
  model->select(selection, QItemSelectionModel::ClearAndSelect);
  const int row = model_->rowOfKey(current);
  if (row >= 0) model->setCurrentIndex(model_->index(row), QItemSelectionModel::NoUpdate);
}

void LightTable::refresh() {
  if (host_ == nullptr) return;
  // Selection, current tile and scroll position must be read before showJob, whose reset discards
  // them.
  const QStringList keys = selectedKeys();
  const QModelIndex current_index = Tiles_->currentIndex();
  const QString current = current_index.isValid()
                              ? model_->tiles()[static_cast<std::size_t>(current_index.row())].key
                              : QString();
  const int scrolled = Tiles_->verticalScrollBar()->value();
  // The same names may name other files now (a run that swapped two): the shown pictures are
  // looked at again either way.
  scheduleAsk();
  if (!model_->showJob(host_->job())) return;
  // The scroll bar's range follows the layout, so the tiles are laid out at once; otherwise the
  // old position could be cut off by an outdated range.
  Tiles_->layOutNow();
  selectKeys(keys, current);
  Tiles_->verticalScrollBar()->setValue(scrolled);
}

void LightTable::jobChanged() { refresh(); }

// The common end of a successful edit: the host's lists are brought up to date first, then the
// tiles are rebuilt from the changed job.
void LightTable::edited() {
  // The move/delete dialog names an entry by its position, which the edit gives another.
  Dialog::CloseIfOpen();
  host_->showCurNames();
  host_->newNamesEmptied();
  refresh();
}

// Moves whole tiles, so files sharing one stay together, and returns whether the job changed. Keys
// and entries are collected before the edit because tiles refers to the model's own list, which
// edited() replaces.
bool LightTable::moveTiles(const std::vector<int>& rows, int gap) {
  const std::vector<Tile>& tiles = model_->tiles();
  const int count = static_cast<int>(tiles.size());
  if (!mayChange() || rows.empty() || gap < 0 || gap > count) return false;
  const std::vector<int> order = OrderAfterMove(count, rows, gap);
  bool changed = false;
  // A drop that changes nothing is dismissed here, before the new names would be emptied: tile 2
  // dropped into gap 2 or 3 stays where it is.
  for (int i = 0; i < count && !changed; ++i) changed = order[i] != i;
  if (!changed) return false;
  std::vector<int> entries;
  QStringList keys;
  for (const int row : rows) {
    if (row < 0 || row >= count) continue;
    const TileModel::Tile& tile = tiles[static_cast<std::size_t>(row)];
    entries.insert(entries.end(), tile.entries.begin(), tile.entries.end());
    keys.append(tile.key);
  }
  // Before the first entry of the tile at the gap: the tiles keep the order of their first
  // entries, so the moved ones stand right before that tile.
  const int entry_gap = gap < count ? tiles[static_cast<std::size_t>(gap)].entries.front()
                                    : static_cast<int>(host_->job().cur_names.size());
  if (!pelmo::MoveEntries(host_->job(), entries, entry_gap)) return false;
  edited();
  // Keys are made of paths, so they still find the moved tiles in their new rows; the first of
  // them becomes current and is scrolled into view.
  selectKeys(keys, keys.value(0));
  if (!keys.isEmpty()) Tiles_->scrollTo(Tiles_->currentIndex());
  return true;
}

// Takes out all the entries of the given tiles, so a shot with two files loses both from the list.
// Rows outside the list are skipped, and if no entry is removed nothing is refreshed.
void LightTable::removeTiles(const std::vector<int>& rows) {
  const std::vector<Tile>& tiles = model_->tiles();
  if (!mayChange() || rows.empty()) return;
  std::vector<int> entries;
  int first = static_cast<int>(tiles.size());
  for (const int row : rows) {
    if (row < 0 || row >= static_cast<int>(tiles.size())) continue;
    const TileModel::Tile& tile = tiles[static_cast<std::size_t>(row)];
    entries.insert(entries.end(), tile.entries.begin(), tile.entries.end());
    first = std::min(first, row);
  }
  if (pelmo::RemoveEntries(host_->job(), entries) == 0) return;
  edited();
  // The tile that took the first removed one's place is the one to go on with.
  const int left = model_->rowCount();
  if (left > 0) {
    // With 6 tiles and the last two removed, first is 4 and 4 tiles are left, so the last one, row
    // 3, is selected. Repeated Delete presses can thus work through the list.
    const QModelIndex next = model_->index(std::min(first, left - 1));
    Tiles_->selectionModel()->setCurrentIndex(next, QItemSelectionModel::ClearAndSelect);
    Tiles_->scrollTo(next);
  }
}

void LightTable::stepSelection(int step) {
  const std::vector<int> rows = Tiles_->selectedRows();
  const int count = model_->rowCount();
  if (rows.empty() || step == 0) return;
  // The selected tiles go together: after the tile step places behind the last of them, or
  // before the one step places ahead of the first.
  const int gap =
      step > 0 ? std::min(count, rows.back() + step + 1) : std::max(0, rows.front() + step);
  moveTiles(rows, gap);
}

void LightTable::scheduleAsk() {
  // Merges a burst of resize, scroll and refresh calls into one request, made once control is back
  // in the event loop.
  if (ask_scheduled_) return;
  ask_scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before asking, so a call to scheduleAsk made meanwhile is queued and not lost.
    ask_scheduled_ = false;
    askForPictures();
  });
}

void LightTable::askForPictures() {
  // A hidden window asks for nothing; showEvent schedules the request again.
  if (!isVisible()) return;
  const auto [first, last] = Tiles_->shownRows();
  const std::vector<Tile>& tiles = model_->tiles();
  std::vector<TilePictures::Request> requests;
  if (last < first) {
    // An empty list replaces the earlier wishes when no tile is in sight.
    pictures_.want(requests, 0);
    return;
  }
  const int shown = last - first + 1;
  // A screen ahead and one behind, within what memory holds.
  const int around = std::clamp((TilePictures::kHeld - 2 * shown) / 2, 0, shown);
  const int count = static_cast<int>(tiles.size());
  const auto add = [&](int row) {
    const TileModel::Tile& tile = tiles[static_cast<std::size_t>(row)];
    requests.push_back({tile.key, tile.files});
  };
  // Visible rows come first, then those ahead, then those behind from the nearest outwards. The
  // visible ones must lead, since want is told only how many of the first requests are on show.
  for (int row = first; row <= last; ++row) add(row);
  for (int row = last + 1; row <= std::min(count - 1, last + around); ++row) add(row);
  for (int row = first - 1; row >= std::max(0, first - around); --row) add(row);
  pictures_.want(requests, static_cast<std::size_t>(shown));
}

// Sets all that depends on the screen's pixel ratio or the palette. Pictures are sized in device
// pixels: a side of 200 at ratio 1.5 asks for 300.
void LightTable::sizePictures() {
  const qreal ratio = devicePixelRatioF();
  pictures_.setTileSize(static_cast<int>(std::lround(TileDelegate::kPicture * ratio)), ratio);
  // A frame of a photo's shape, faint in light and dark colours alike.
  const QSize logical(TileDelegate::kPicture, TileDelegate::kPicture * 2 / 3);
  QPixmap placeholder(logical * ratio);
  placeholder.setDevicePixelRatio(ratio);
  placeholder.fill(Qt::transparent);
  {
    // The enclosing block ends the painter before the pixmap is handed to the model.
    QPainter painter(&placeholder);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Text);
    fill.setAlphaF(0.08);
    QColor edge = palette().color(QPalette::Text);
    edge.setAlphaF(0.25);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(fill);
    // The half pixel offset centres the one-pixel outline on whole pixels and keeps it inside the
    // pixmap.
    painter.drawRoundedRect(QRectF(0.5, 0.5, logical.width() - 1, logical.height() - 1), 4, 4);
  }
  model_->setPlaceholder(placeholder, kIconSide, ratio);
}

void LightTable::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  QWindow* window = windowHandle();
  // The native window exists once the widget is being shown, so the screen can be watched from
  // here and not from the constructor. The flag prevents a second connection at the next show.
  if (window != nullptr && !screen_watched_) {
    screen_watched_ = true;
    connect(window, &QWindow::screenChanged, this, [this] {
      sizePictures();
      scheduleAsk();
    });
  }
  sizePictures();
  scheduleAsk();
}

void LightTable::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
    // The placeholder is painted in palette colours and the fallback icon comes from the style, so
    // both are renewed. The check covers events that arrive before the constructor has made the
    // model.
    if (model_ != nullptr) sizePictures();
  }
}
