// The light table: the current names as a grid of pictures in List1's order, put in order by
// dragging them. Every change goes through the engine's list operations on the main window's
// job, so List1 follows at once and, as after every reorder, the new names are emptied and "go"
// is hidden; every change of the main window's list shows here at once. With pairs on, the
// files of one shot are one tile and move as one. At most one light table is open.
//
// Wiring in the main window: the menu item opens it,
//   LightTable* table = LightTable::Open(*this, this);
//   connect(this, &Form1::jobChanged, table, &LightTable::jobChanged, Qt::UniqueConnection);
// jobChanged is sent whenever List1 is shown anew, the folder changes or the pairs option is
// switched; closing the main window closes it: LightTable::CloseIfOpen().
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "Thumbnails.h"
#include "TilePictures.h"
#include "engine.h"

class JobHost;

// The tiles: one a current name, or one a shot when pair_flag is 1, in List1's order.
class TileModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    kPositionRole = Qt::UserRole + 1,  // int: the tile's 1-based position
    kNameRole,                         // QString: the name under the picture
    kCountRole,                        // int: files of the tile
    kPictureStateRole,                 // PictureState
    kPictureSourceRole,                // int: the PictureSource of a shown picture
    kFileRole,                         // QString: the file whose picture stands for the tile
  };
  enum PictureState { kWaiting, kShown, kIcon };

  struct Tile {
    std::vector<int> entries;  // indexes into cur_names, in list order
    QStringList files;         // absolute paths, the one to show first
    QString key;               // names the tile's picture
    QString name;              // shown under the picture
    QString tip;               // every name, one a line
  };

  TileModel(TilePictures& pictures, QObject* parent = nullptr);

  // The tiles of job's current names; false when they are the tiles shown already.
  bool showJob(const pelmo::RenameJob& job);
  const std::vector<Tile>& tiles() const { return tiles_; }
  // The row of the tile whose picture is key; -1 when none.
  int rowOfKey(const QString& key) const { return row_of_key_.value(key, -1); }

  // What stands in for a picture not made yet, and the size of the type icons of failed tiles.
  void setPlaceholder(const QPixmap& placeholder, int icon_pixels, qreal ratio);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  QPixmap iconOf(const QString& file) const;

  TilePictures& pictures_;
  std::vector<Tile> tiles_;
  QHash<QString, int> row_of_key_;
  QPixmap placeholder_;
  int icon_pixels_ = 64;
  qreal ratio_ = 1.0;
  mutable QHash<QString, QPixmap> icons_;  // by MIME type
};

// Draws a tile: the picture in a square box, under it the position and the name, elided in the
// middle.
class TileDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // The longer side of a tile's picture, in pixels.
  static constexpr int kPicture = 160;
  static QSize CellSize(const QFontMetrics& metrics);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The grid: a QListView in icon mode whose drag moves the selected tiles into the gap under the
// pointer (a mark shows it), scrolling near its edges; Ctrl with an arrow moves them by one
// place, Delete asks to remove them.
class TileView : public QListView {
  Q_OBJECT

 public:
  explicit TileView(QWidget* parent = nullptr);

  // Tiles in one line of the grid.
  int columns() const;
  // The gap between tiles nearest to point (viewport pixels): 0 before the first tile, the
  // count after the last.
  int gapAt(QPoint point) const;
  // The selected rows, in order.
  std::vector<int> selectedRows() const;
  // The rows shown now, first and last; last < first when none is.
  std::pair<int, int> shownRows() const;
  // Whether a drag is under way.
  bool dragging() const { return dragging_; }
  // Lays the tiles out now rather than at the next paint.
  void layOutNow() { executeDelayedItemsLayout(); }

 signals:
  // The selected tiles were dropped into gap.
  void tilesDropped(const std::vector<int>& rows, int gap);
  // Ctrl with an arrow: the selected tiles one place on (step 1), back (-1), or a line.
  void stepRequested(int step);
  void deleteRequested();
  // What the view shows changed: scrolled, resized, laid out anew.
  void shownChanged();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  struct Grid {
    QRect first;  // the first tile's cell
    int columns = 1;
    int pitch_x = 1;
    int pitch_y = 1;
  };
  Grid grid() const;
  void endDrag();
  void autoScroll();

  QPoint press_point_;
  QPersistentModelIndex pressed_;
  bool drag_candidate_ = false;
  bool select_on_release_ = false;  // a plain press on a selected tile: it alone, if no drag
  bool dragging_ = false;
  QPoint drag_point_;
  int drop_gap_ = -1;
  QTimer scroll_timer_;
};

class LightTable : public QWidget {
  Q_OBJECT

 public:
  // Shows the light table over host's job, creating it when none is open (the thumbnails in
  // cache_folder) and raising it otherwise. host_object is the main window: when it goes,
  // the light table closes (without one, host must outlive the light table).
  static LightTable* Open(JobHost& host, QObject* host_object,
                          const QString& cache_folder = DefaultThumbnailFolder());
  // The open light table, or nullptr.
  static LightTable* Current();
  // Closes, and so discards, the open light table; nothing when none is open.
  static void CloseIfOpen();
  ~LightTable() override;

  TileView* tiles() const { return Tiles_; }
  TileModel* model() const { return model_; }
  TilePictures& pictures() { return pictures_; }

  // Moves the tiles of rows, in their order, into gap; false when the order stays.
  bool moveTiles(const std::vector<int>& rows, int gap);
  // Removes the files of the tiles of rows from the job.
  void removeTiles(const std::vector<int>& rows);
  // Moves the selected tiles by step places (each where it can go).
  void stepSelection(int step);

 public slots:
  // The main window's list, folder or pairs option changed: the tiles follow.
  void jobChanged();

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  LightTable(JobHost& host, QObject* host_object, const QString& cache_folder);
  // Shows the job, keeping the selection, the current tile and the scroll place where the
  // same files still stand.
  void refresh();
  // Selects the tiles whose pictures are keys, the first the current one.
  void selectKeys(const QStringList& keys, const QString& current);
  QStringList selectedKeys() const;
  // Asks for the pictures of the tiles shown, then of a screen either side.
  void askForPictures();
  void scheduleAsk();
  void sizePictures();
  // Whether the job may be changed now: the main window is there and runs no command.
  bool mayChange() const;
  // After an edit: List1 shows the order, the new names are emptied, "go" hidden.
  void edited();

  JobHost* host_;  // nullptr once the main window is gone
  TilePictures pictures_;
  TileModel* model_ = nullptr;
  TileView* Tiles_ = nullptr;
  bool ask_scheduled_ = false;
  bool screen_watched_ = false;
};
