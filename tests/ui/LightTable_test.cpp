// The light table, driven as a user drives it: photos written into a real temporary folder,
// "Get" in the real main window, then tiles dragged, selected and removed with the mouse and
// the keys; the thumbnails read from and written to a thumbnail folder of the test's own.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <memory>

#include <sys/stat.h>

#include "Dialog.h"
#include "FakePrompt.h"
#include "Form1.h"
#include "Form1Fixture.h"
#include "LightTable.h"
#include "Palettes.h"
#include "TestVolumes.h"
#include "Thumbnails.h"
#include "photo_files.h"

using namespace photo_files;

namespace {

// The thumbnail file name of a plain path, as the file managers compute it.
QString Md5Name(const QString& path) {
  return QString::fromLatin1(QCryptographicHash::hash(QUrl::fromLocalFile(path).toEncoded(),
                                                      QCryptographicHash::Md5)
                                 .toHex()) +
         ".png";
}

// Every file below folder, by relative path.
QStringList FilesBelow(const QString& folder) {
  QStringList files;
  const QDir root(folder);
  std::function<void(const QString&)> walk = [&](const QString& dir) {
    for (const QFileInfo& info :
         QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
      if (info.isDir()) {
        walk(info.filePath());
      } else {
        files.append(root.relativeFilePath(info.filePath()));
      }
    }
  };
  walk(folder);
  files.sort();
  return files;
}

// The colour in the middle of a picture, and at a point given as a fraction of its size.
QColor ColourOf(const QPixmap& picture, double x = 0.5, double y = 0.5) {
  const QImage image = picture.toImage();
  return image.pixelColor(static_cast<int>(x * (image.width() - 1)),
                          static_cast<int>(y * (image.height() - 1)));
}

bool Near(const QColor& a, const QColor& b, int within = 40) {
  return std::abs(a.red() - b.red()) <= within && std::abs(a.green() - b.green()) <= within &&
         std::abs(a.blue() - b.blue()) <= within;
}

}  // namespace

class LightTableTest : public Form1Fixture {
  Q_OBJECT

 private:
  QString cache() const { return cache_->path(); }

  // A photo of one colour (or two halves) as a JPEG in the test folder.
  void writePhoto(const QString& name, QColor colour, QSize size = QSize(90, 60),
                  QColor second = QColor()) {
    QVERIFY(WriteBytes(file(name), JpegOf(Picture(size, colour, second))));
  }
  // Shows the folder and "Get" on every file in it.
  void getAll() {
    QVERIFY(find<QObject>("Dir1")->setProperty("path", dir_->path()));
    list("File1")->selectAll();
    press("Command1");
  }
  // "Ren" with the prefix x: List2 holds names and "go" shows.
  void ren() {
    find<QLineEdit>("Text1")->setText("x");
    press("Command2");
    QVERIFY(list("List2")->count() > 0);
    QVERIFY(!find<QAbstractButton>("Command3")->isHidden());
  }
  // The light table through its menu item.
  LightTable* open() {
    action("light_table")->trigger();
    LightTable* table = LightTable::Current();
    if (table != nullptr) (void)QTest::qWaitForWindowExposed(table);
    return table;
  }
  TileView* tiles() const { return LightTable::Current()->findChild<TileView*>("Tiles"); }
  QAbstractItemModel* model() const { return tiles()->model(); }
  QVariant tileData(int row, int role) const { return model()->index(row, 0).data(role); }
  QStringList tileNames() const {
    QStringList names;
    for (int row = 0; row < model()->rowCount(); ++row)
      names.append(tileData(row, TileModel::kNameRole).toString());
    return names;
  }
  int state(int row) const { return tileData(row, TileModel::kPictureStateRole).toInt(); }
  QPixmap picture(int row) const { return tileData(row, Qt::DecorationRole).value<QPixmap>(); }
  // Every tile shown has its picture or its icon.
  bool allShownLoaded() const {
    const auto [first, last] = tiles()->shownRows();
    for (int row = first; row <= last; ++row)
      if (state(row) == TileModel::kWaiting) return false;
    return last >= first;
  }
  QRect tileRect(int row) const { return tiles()->visualRect(model()->index(row, 0)); }
  QWidget* viewport() const { return tiles()->viewport(); }

  // A drag with the left button from the middle of tile row to point, as a user does.
  void dragTo(int row, QPoint point, Qt::KeyboardModifiers keys = Qt::NoModifier) {
    const QPoint start = tileRect(row).center();
    QTest::mousePress(viewport(), Qt::LeftButton, keys, start);
    QTest::mouseMove(viewport(), start + QPoint(12, 4));
    QTest::mouseMove(viewport(), point);
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, point);
  }
  QPoint rightPartOf(int row) const {
    const QRect r = tileRect(row);
    return QPoint(r.right() - 6, r.center().y());
  }
  QPoint leftPartOf(int row) const {
    const QRect r = tileRect(row);
    return QPoint(r.left() + 6, r.center().y());
  }
  void click(int row, Qt::KeyboardModifiers keys = Qt::NoModifier) {
    QTest::mouseClick(viewport(), Qt::LeftButton, keys, tileRect(row).center());
  }
  // A cache entry for the file at path, of the given picture and keys.
  void writeEntry(const QString& path, const QString& size, const QImage& image, qint64 mtime,
                  qint64 bytes) {
    QImage entry = image;
    entry.setText("Thumb::URI", QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded()));
    entry.setText("Thumb::MTime", QString::number(mtime));
    entry.setText("Thumb::Size", QString::number(bytes));
    const QString folder = cache() + "/thumbnails/" + size;
    QDir().mkpath(folder);
    QVERIFY(entry.save(folder + "/" + Md5Name(path), "PNG"));
  }
  // The size folder a tile picture of this screen is cached in.
  QString sizeFolder() const {
    const int pixels =
        static_cast<int>(std::lround(160 * LightTable::Current()->devicePixelRatioF()));
    return ThumbnailSizeFolder(ThumbnailSizeFor(pixels));
  }

  std::unique_ptr<QTemporaryDir> cache_;  // the thumbnail cache

 private slots:
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

  void init() {
    cache_ = std::make_unique<QTemporaryDir>();
    QVERIFY(cache_->isValid());
    openWindow([this](Form1* window) { window->setThumbnailFolder(cache() + "/thumbnails"); });
  }

  void cleanup() {
    LightTable::CloseIfOpen();
    Dialog::CloseIfOpen();
    DiscardClosedWindows();
    delete window_;
    window_ = nullptr;
    DiscardClosedWindows();
    dir_.reset();
    cache_.reset();
    prompt_.reset();
  }

  // ---- The window --------------------------------------------------------------------------

  void menuItemOpensOneLightTableBesideTheMainWindow() {
    QAction* item = action("light_table");
    QVERIFY(item != nullptr);
    QCOMPARE(item->text(), QString("サムネイルで並べる"));
    QCOMPARE(item->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_T));
    QVERIFY(!item->isEnabled());  // List1 is empty
    item->trigger();
    QVERIFY(LightTable::Current() == nullptr);

    writePhoto("a.jpg", Qt::red);
    writePhoto("b.jpg", Qt::green);
    getAll();
    QVERIFY(item->isEnabled());
    LightTable* table = open();
    QVERIFY(table != nullptr);
    QCOMPARE(table->objectName(), QString("LightTable"));
    QCOMPARE(table->windowTitle(), QString("サムネイルで並べる"));
    QVERIFY(table->isVisible());
    QVERIFY(table->minimumSize() != table->maximumSize());  // resizable
    TileView* view = tiles();
    QVERIFY(view != nullptr);
    QCOMPARE(view->viewMode(), QListView::IconMode);
    QCOMPARE(view->selectionMode(), QAbstractItemView::ExtendedSelection);
    // Beside the main window, on its screen.
    QCOMPARE(table->screen(), window_->screen());
    QVERIFY(table->screen()->availableGeometry().contains(table->frameGeometry().topLeft()));
    QVERIFY(table->frameGeometry().left() >= window_->frameGeometry().right() ||
            table->frameGeometry().right() >= table->screen()->availableGeometry().right() - 1);

    // A second call raises the same window; Ctrl+T is the same call.
    QCOMPARE(open(), table);
    QTest::keyClick(window_, Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(LightTable::Current(), table);
    int open_tables = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (qobject_cast<LightTable*>(widget) && widget->isVisible()) ++open_tables;
    QCOMPARE(open_tables, 1);

    // An empty list disables the item; the open table shows no tile.
    list("File1")->clearSelection();
    press("Command1");
    QVERIFY(!item->isEnabled());
    QCOMPARE(model()->rowCount(), 0);

    // Closing the main window closes it.
    QPointer<LightTable> watched(table);
    window_->close();
    QVERIFY(!table->isVisible());
    DiscardClosedWindows();
    QVERIFY(watched.isNull());
  }

  void tilesShowList1InItsOrderWithPositionAndName() {
    const QStringList names = {"c.jpg", "a.jpg", "DSC_0417_a_rather_long_name_of_a_photo.jpg"};
    for (const QString& name : names) writePhoto(name, Qt::blue);
    getAll();
    LightTable* table = open();
    QCOMPARE(tileNames(), Texts(list("List1")));
    for (int row = 0; row < model()->rowCount(); ++row) {
      const QString name = Texts(list("List1")).at(row);
      QCOMPARE(tileData(row, Qt::DisplayRole).toString(), QString::number(row + 1) + "\n" + name);
      QCOMPARE(tileData(row, Qt::ToolTipRole).toString(), name);
      QCOMPARE(tileData(row, TileModel::kPositionRole).toInt(), row + 1);
    }
    // A placeholder until the picture comes, then the picture, its longer side 160 pixels.
    QTRY_VERIFY(allShownLoaded());
    const qreal ratio = table->devicePixelRatioF();
    for (int row = 0; row < model()->rowCount(); ++row) {
      QCOMPARE(state(row), int(TileModel::kShown));
      const QPixmap shown = picture(row);
      QCOMPARE(shown.devicePixelRatio(), ratio);
      QCOMPARE(std::max(shown.width(), shown.height()), static_cast<int>(std::lround(90 * 1.0)));
      QVERIFY(Near(ColourOf(shown), Qt::blue));
    }
  }

  // Photos larger than a tile are shown at its size, at the screen's pixel density.
  void picturesFillATileAtTheScreensDensity() {
    writePhoto("big.jpg", Qt::darkCyan, QSize(1200, 800));
    getAll();
    LightTable* table = open();
    QTRY_COMPARE(state(0), int(TileModel::kShown));
    const qreal ratio = table->devicePixelRatioF();
    const QPixmap shown = picture(0);
    QCOMPARE(shown.width(), static_cast<int>(std::lround(160 * ratio)));
    QVERIFY(std::abs(shown.height() - 160 * ratio * 2 / 3) <= 1);
    // The thumbnail written is of the standard size that serves this density.
    const QString entry = cache() + "/thumbnails/" + sizeFolder() + "/" + Md5Name(file("big.jpg"));
    QTRY_VERIFY(QFileInfo::exists(entry));
    const QImage written(entry);
    QCOMPARE(written.width(), ThumbnailSizeFor(static_cast<int>(std::lround(160 * ratio))));
    // Only their owner may read the thumbnails and the folders made for them, as the standard
    // asks.
    const QFileDevice::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                            QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    for (const QString& path : {entry, QFileInfo(entry).path(), cache() + "/thumbnails"})
      QCOMPARE(QFileInfo(path).permissions() & others, QFileDevice::Permissions());
  }

  // ---- Ordering ----------------------------------------------------------------------------

  void draggingOneTileMovesItsNameAndEmptiesTheNewNames() {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) writePhoto(name, Qt::gray);
    getAll();
    ren();
    open();
    dragTo(0, rightPartOf(2));  // a into the gap after c
    QCOMPARE(Texts(list("List1")), QStringList({"b.jpg", "c.jpg", "a.jpg", "d.jpg"}));
    QCOMPARE(tileNames(), Texts(list("List1")));
    QCOMPARE(list("List2")->count(), 0);
    QVERIFY(window_->job().new_names.empty());
    QVERIFY(find<QAbstractButton>("Command3")->isHidden());
    // The moved tile stays selected, in its new place.
    QCOMPARE(tiles()->selectedRows(), std::vector<int>({2}));

    dragTo(3, leftPartOf(0));  // d to the front
    QCOMPARE(Texts(list("List1")), QStringList({"d.jpg", "b.jpg", "c.jpg", "a.jpg"}));
    // A drop into the gap the tile stands in changes nothing.
    ren();
    dragTo(1, leftPartOf(1) + QPoint(2, 0));
    QCOMPARE(Texts(list("List1")), QStringList({"d.jpg", "b.jpg", "c.jpg", "a.jpg"}));
    QCOMPARE(list("List2")->count(), 4);
    // Below the last tile: the end.
    dragTo(0, QPoint(viewport()->width() / 2, viewport()->height() - 3));
    QCOMPARE(Texts(list("List1")), QStringList({"b.jpg", "c.jpg", "a.jpg", "d.jpg"}));
  }

  void draggingASelectionMovesItInItsOrder() {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"})
      writePhoto(name, Qt::gray);
    getAll();
    ren();
    open();
    // Click, Ctrl+click: a and c; the drag starts on c and carries both, a first.
    click(0);
    click(2, Qt::ControlModifier);
    QCOMPARE(tiles()->selectedRows(), std::vector<int>({0, 2}));
    dragTo(2, rightPartOf(3));
    QCOMPARE(Texts(list("List1")), QStringList({"b.jpg", "d.jpg", "a.jpg", "c.jpg", "e.jpg"}));
    QCOMPARE(list("List2")->count(), 0);
    QCOMPARE(tiles()->selectedRows(), std::vector<int>({2, 3}));

    // Shift+click: a range, dragged to the front.
    click(2);
    click(4, Qt::ShiftModifier);
    QCOMPARE(tiles()->selectedRows(), std::vector<int>({2, 3, 4}));
    dragTo(3, leftPartOf(0));
    QCOMPARE(Texts(list("List1")), QStringList({"a.jpg", "c.jpg", "e.jpg", "b.jpg", "d.jpg"}));

    // A plain click on a selected tile, without a drag, selects it alone.
    click(1);
    QCOMPARE(tiles()->selectedRows(), std::vector<int>({1}));
  }

  void rubberBandSelectsTheTilesItCrosses() {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) writePhoto(name, Qt::gray);
    getAll();
    LightTable* table = open();
    table->resize(900, 600);
    QTRY_VERIFY(tiles()->columns() >= 4);
    // From the empty space below the tiles up across the middle two.
    const QPoint start(tileRect(1).center().x(), tileRect(1).bottom() + 30);
    const QPoint end(tileRect(2).center().x(), tileRect(2).center().y());
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(viewport(), start + QPoint(5, -5));
    QTest::mouseMove(viewport(), end);
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, end);
    QCOMPARE(tiles()->selectedRows(), std::vector<int>({1, 2}));
  }

  void deleteRemovesTheSelectedFilesFromTheJobOnly() {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) writePhoto(name, Qt::gray);
    getAll();
    ren();
    open();
    click(1);
    click(3, Qt::ControlModifier);
    QTest::keyClick(tiles(), Qt::Key_Delete);
    QCOMPARE(Texts(list("List1")), QStringList({"a.jpg", "c.jpg"}));
    QCOMPARE(tileNames(), QStringList({"a.jpg", "c.jpg"}));
    QCOMPARE(list("List2")->count(), 0);
    QVERIFY(find<QAbstractButton>("Command3")->isHidden());
    // The files stay where they are.
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
      QVERIFY(QFileInfo::exists(file(name)));
    // The tile that took the first removed one's place is selected.
    QCOMPARE(tiles()->selectedRows(), std::vector<int>({1}));
  }

  void keysMoveTheSelectionAndCtrlArrowsMoveTheTiles() {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"})
      writePhoto(name, Qt::gray);
    getAll();
    LightTable* table = open();
    table->resize(3 * TileDelegate::CellSize(tiles()->fontMetrics()).width() + 40, 600);
    QTRY_COMPARE(tiles()->columns(), 3);
    click(0);
    tiles()->setFocus();
    QTest::keyClick(tiles(), Qt::Key_Right);
    QCOMPARE(tiles()->selectedRows(), std::vector<int>({1}));
    QTest::keyClick(tiles(), Qt::Key_Down);
    QCOMPARE(tiles()->selectedRows(), std::vector<int>({4}));
    QCOMPARE(Texts(list("List1")),
             QStringList({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"}));

    ren();
    QTest::keyClick(tiles(), Qt::Key_Left, Qt::ControlModifier);  // e one place back
    QCOMPARE(Texts(list("List1")),
             QStringList({"a.jpg", "b.jpg", "c.jpg", "e.jpg", "d.jpg", "f.jpg"}));
    QCOMPARE(list("List2")->count(), 0);
    QCOMPARE(tiles()->selectedRows(), std::vector<int>({3}));
    QTest::keyClick(tiles(), Qt::Key_Up, Qt::ControlModifier);  // to the place above
    QCOMPARE(Texts(list("List1")),
             QStringList({"e.jpg", "a.jpg", "b.jpg", "c.jpg", "d.jpg", "f.jpg"}));
    QTest::keyClick(tiles(), Qt::Key_Left, Qt::ControlModifier);  // at the front: stays
    QCOMPARE(Texts(list("List1")),
             QStringList({"e.jpg", "a.jpg", "b.jpg", "c.jpg", "d.jpg", "f.jpg"}));
    QTest::keyClick(tiles(), Qt::Key_Right, Qt::ControlModifier);
    QCOMPARE(Texts(list("List1")),
             QStringList({"a.jpg", "e.jpg", "b.jpg", "c.jpg", "d.jpg", "f.jpg"}));
    // Two tiles at once, with Shift+arrow.
    QTest::keyClick(tiles(), Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(tiles()->selectedRows(), std::vector<int>({1, 2}));
    QTest::keyClick(tiles(), Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(Texts(list("List1")),
             QStringList({"a.jpg", "c.jpg", "d.jpg", "f.jpg", "e.jpg", "b.jpg"}));
    QCOMPARE(tiles()->selectedRows(), std::vector<int>({4, 5}));
  }

  // ---- The main window's changes -----------------------------------------------------------

  void changesOfTheMainWindowShowAtOnce() {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) writePhoto(name, Qt::gray);
    getAll();
    open();
    // A drag in List1.
    QListWidget* names = list("List1");
    const QPoint from = names->visualItemRect(names->item(0)).center();
    const QPoint to = names->visualItemRect(names->item(2)).center();
    QTest::mousePress(names->viewport(), Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(names->viewport(), to);
    QTest::mouseRelease(names->viewport(), Qt::LeftButton, Qt::NoModifier, to);
    QCOMPARE(Texts(names), QStringList({"b.jpg", "c.jpg", "a.jpg"}));
    QCOMPARE(tileNames(), Texts(names));

    // "Get" of fewer files.
    list("File1")->clearSelection();
    list("File1")->item(2)->setSelected(true);
    press("Command1");
    QCOMPARE(tileNames(), QStringList({"c.jpg"}));

    // "撮影日時順に並べる".
    getAll();
    window_->setTimeReader([](const std::filesystem::path& path) {
      pelmo::ShootingTime time;
      time.source = pelmo::TimeSource::kExif;
      const std::string name = path.filename().string();
      time.key = name == "a.jpg" ? 3 : name == "b.jpg" ? 1 : 2;
      return time;
    });
    action("sort_time")->trigger();
    QCOMPARE(Texts(names), QStringList({"b.jpg", "c.jpg", "a.jpg"}));
    QCOMPARE(tileNames(), Texts(names));

    // The move/delete dialog.
    names->setCurrentRow(0);
    const QPoint first = names->visualItemRect(names->item(0)).center();
    QTest::mousePress(names->viewport(), Qt::RightButton, Qt::NoModifier, first);
    QTest::mouseRelease(names->viewport(), Qt::RightButton, Qt::NoModifier, first);
    QVERIFY(Dialog::Current() != nullptr);
    QTest::mouseClick(Dialog::Current()->findChild<QAbstractButton*>("Command1"), Qt::LeftButton);
    DiscardClosedWindows();
    QCOMPARE(tileNames(), QStringList({"c.jpg", "a.jpg"}));

    // A run: the renamed files leave List1, and so the light table.
    ren();
    press("Command3");
    QCOMPARE(list("List1")->count(), 0);
    QCOMPARE(model()->rowCount(), 0);
  }

  void aShotOfSeveralFilesIsOneTileAndMovesAsOne() {
    writePhoto("DSC0001.JPG", Qt::red);
    QVERIFY(WriteBytes(file("DSC0001.ARW"), "not a picture Qt reads"));
    QVERIFY(WriteBytes(file("DSC0001.ARW.xmp"), "<x:xmpmeta/>"));
    writePhoto("DSC0002.JPG", Qt::green);
    QVERIFY(WriteBytes(file("notes.txt"), "text"));
    getAll();
    open();
    QCOMPARE(model()->rowCount(), 5);
    action("on_pair")->trigger();  // pairs: the table follows at once
    QCOMPARE(model()->rowCount(), 3);
    QCOMPARE(tileNames(), QStringList({"DSC0001", "DSC0002.JPG", "notes.txt"}));
    QCOMPARE(tileData(0, TileModel::kCountRole).toInt(), 3);
    QCOMPARE(tileData(0, Qt::DisplayRole).toString(), QString("1\nDSC0001 (3)"));
    QCOMPARE(tileData(0, Qt::ToolTipRole).toString(),
             QString("DSC0001.ARW\nDSC0001.ARW.xmp\nDSC0001.JPG"));
    // The shot shows its JPEG's picture.
    QTRY_COMPARE(state(0), int(TileModel::kShown));
    QCOMPARE(tileData(0, TileModel::kFileRole).toString(), file("DSC0001.JPG"));
    QVERIFY(Near(ColourOf(picture(0)), Qt::red));
    QTRY_COMPARE(state(2), int(TileModel::kIcon));

    ren();
    dragTo(1, leftPartOf(0));
    QCOMPARE(Texts(list("List1")), QStringList({"DSC0002.JPG", "DSC0001.ARW", "DSC0001.ARW.xmp",
                                                "DSC0001.JPG", "notes.txt"}));
    QCOMPARE(list("List2")->count(), 0);
    dragTo(1, rightPartOf(2));
    QCOMPARE(Texts(list("List1")), QStringList({"DSC0002.JPG", "notes.txt", "DSC0001.ARW",
                                                "DSC0001.ARW.xmp", "DSC0001.JPG"}));
    // A shot whose files stand apart moves together.
    action("on_pair")->trigger();
    dragTo(4, leftPartOf(0));  // DSC0001.JPG alone to the front
    QCOMPARE(Texts(list("List1")).front(), QString("DSC0001.JPG"));
    action("on_pair")->trigger();
    QCOMPARE(tileNames(), QStringList({"DSC0001", "DSC0002.JPG", "notes.txt"}));
    dragTo(2, leftPartOf(0));  // notes first; the other tiles' files stay as they stand
    QCOMPARE(Texts(list("List1")), QStringList({"notes.txt", "DSC0001.JPG", "DSC0002.JPG",
                                                "DSC0001.ARW", "DSC0001.ARW.xmp"}));
    QCOMPARE(tileNames(), QStringList({"notes.txt", "DSC0001", "DSC0002.JPG"}));
    dragTo(1, rightPartOf(2));  // the shot to the end: its files come together
    QCOMPARE(Texts(list("List1")), QStringList({"notes.txt", "DSC0002.JPG", "DSC0001.JPG",
                                                "DSC0001.ARW", "DSC0001.ARW.xmp"}));
    // Delete takes the whole shot.
    click(2);
    QTest::keyClick(tiles(), Qt::Key_Delete);
    QCOMPARE(Texts(list("List1")), QStringList({"notes.txt", "DSC0002.JPG"}));
  }

  // ---- Thumbnails --------------------------------------------------------------------------

  void aValidSharedThumbnailIsUsedAsItIs() {
    writePhoto("a.jpg", Qt::red);
    const QFileInfo info(file("a.jpg"));
    writeEntry(file("a.jpg"), "large", Picture(QSize(240, 160), Qt::blue),
               info.lastModified().toSecsSinceEpoch(), info.size());
    writeEntry(file("a.jpg"), "x-large", Picture(QSize(480, 320), Qt::blue),
               info.lastModified().toSecsSinceEpoch(), info.size());
    const QStringList before = FilesBelow(cache());
    getAll();
    open();
    QTRY_COMPARE(state(0), int(TileModel::kShown));
    QVERIFY(Near(ColourOf(picture(0)), Qt::blue));
    QCOMPARE(tileData(0, TileModel::kPictureSourceRole).toInt(), int(PictureSource::kCached));
    QCOMPARE(FilesBelow(cache()), before);  // nothing written
  }

  void aStaleThumbnailIsMadeAgainAndWrittenBack() {
    writePhoto("a.jpg", Qt::red, QSize(600, 400));
    const QFileInfo info(file("a.jpg"));
    const qint64 mtime = info.lastModified().toSecsSinceEpoch();
    getAll();
    QDir().mkpath(cache() + "/thumbnails");
    // Made for the file as it was an hour ago, and one of another size in bytes.
    for (const char* size : {"large", "x-large"}) {
      QImage stale = Picture(QSize(240, 160), Qt::blue);
      stale.setText("Thumb::URI",
                    QString::fromLatin1(QUrl::fromLocalFile(file("a.jpg")).toEncoded()));
      stale.setText("Thumb::MTime", QString::number(mtime - 3600));
      QDir().mkpath(cache() + "/thumbnails/" + size);
      QVERIFY(stale.save(cache() + "/thumbnails/" + size + "/" + Md5Name(file("a.jpg")), "PNG"));
    }
    open();
    QTRY_COMPARE(state(0), int(TileModel::kShown));
    QVERIFY(Near(ColourOf(picture(0)), Qt::red));
    QCOMPARE(tileData(0, TileModel::kPictureSourceRole).toInt(), int(PictureSource::kDecoded));
    const QString entry = cache() + "/thumbnails/" + sizeFolder() + "/" + Md5Name(file("a.jpg"));
    QTRY_VERIFY(Near(QImage(entry).pixelColor(10, 10), Qt::red));
    // The keys as the file managers read them (QImageReader::text() cuts "Thumb::URI" short).
    const QImage reader(entry);
    QCOMPARE(reader.text("Thumb::URI"),
             QString::fromLatin1(QUrl::fromLocalFile(file("a.jpg")).toEncoded()));
    QCOMPARE(reader.text("Thumb::MTime"), QString::number(mtime));
    QCOMPARE(reader.text("Thumb::Size"), QString::number(info.size()));
    QVERIFY(reader.text("Software").startsWith("Pelmo "));
    const QImage& written = reader;
    QCOMPARE(std::max(written.width(), written.height()),
             ThumbnailSizeFor(
                 static_cast<int>(std::lround(160 * LightTable::Current()->devicePixelRatioF()))));
    // No temporary file is left beside it.
    QCOMPARE(QDir(QFileInfo(entry).path()).entryList(QDir::Files),
             QStringList({Md5Name(file("a.jpg"))}));
  }

  void thePhotosOrientationIsApplied() {
    // Stored lying on its side: left half red, right half blue; turned a quarter clockwise to
    // be seen, red comes to the top.
    const QByteArray jpeg = JpegOf(Picture(QSize(120, 60), Qt::red, Qt::blue));
    QVERIFY(WriteBytes(file("turned.jpg"), WithExif(jpeg, ExifBlock(6, {}))));
    getAll();
    open();
    QTRY_COMPARE(state(0), int(TileModel::kShown));
    const QPixmap shown = picture(0);
    QVERIFY2(shown.height() > shown.width(), "upright");
    QVERIFY(Near(ColourOf(shown, 0.5, 0.15), Qt::red));
    QVERIFY(Near(ColourOf(shown, 0.5, 0.85), Qt::blue));
    // The shared thumbnail is upright too.
    const QString entry =
        cache() + "/thumbnails/" + sizeFolder() + "/" + Md5Name(file("turned.jpg"));
    QTRY_VERIFY(QFileInfo::exists(entry));
    const QImage written(entry);
    QVERIFY(written.height() > written.width());
    QVERIFY(Near(written.pixelColor(written.width() / 2, written.height() / 8), Qt::red));
  }

  void anExifThumbnailLargeEnoughIsUsedInPlaceOfThePhoto() {
    // The photo is green, its thumbnail magenta: the tile tells which was read. The thumbnail
    // is large enough for the thumbnail size this screen needs, and of the photo's shape.
    const int size =
        ThumbnailSizeFor(static_cast<int>(std::lround(160 * qApp->devicePixelRatio())));
    const QByteArray thumbnail = JpegOf(Picture(QSize(size, size * 2 / 3), Qt::magenta));
    const QByteArray photo = JpegOf(Picture(QSize(size * 3, size * 2), Qt::green));
    QVERIFY(WriteBytes(file("a.jpg"), WithExif(photo, ExifBlock(1, thumbnail))));
    // A thumbnail too small, and one letter-boxed (of another shape), are not used.
    const QByteArray small = JpegOf(Picture(QSize(size / 2, size / 3), Qt::magenta));
    QVERIFY(WriteBytes(file("b.jpg"), WithExif(photo, ExifBlock(1, small))));
    const QByteArray boxed = JpegOf(Picture(QSize(size, size * 3 / 4), Qt::magenta));
    QVERIFY(WriteBytes(file("c.jpg"), WithExif(photo, ExifBlock(1, boxed))));
    getAll();
    open();
    QTRY_VERIFY(allShownLoaded());
    QVERIFY(Near(ColourOf(picture(0)), Qt::magenta));
    QCOMPARE(tileData(0, TileModel::kPictureSourceRole).toInt(), int(PictureSource::kEmbedded));
    for (const int row : {1, 2}) {
      QVERIFY(Near(ColourOf(picture(row)), Qt::green));
      QCOMPARE(tileData(row, TileModel::kPictureSourceRole).toInt(), int(PictureSource::kDecoded));
    }
  }

  void aFileWithoutAPictureGetsItsTypesIconAndAFailEntry() {
    QVERIFY(WriteBytes(file("broken.jpg"), QByteArray("\xFF\xD8\xFF\xE0 this is not a JPEG", 24)));
    writePhoto("good.jpg", Qt::red);
    getAll();
    open();
    QTRY_VERIFY(allShownLoaded());
    QCOMPARE(state(0), int(TileModel::kIcon));
    QVERIFY(!picture(0).isNull());
    QCOMPARE(state(1), int(TileModel::kShown));
    const QString fail = cache() + "/thumbnails/fail/pelmo-" +
                         QString("%1.%2.%3")
                             .arg(PELMO_VERSION_MAJOR)
                             .arg(PELMO_VERSION_MINOR)
                             .arg(PELMO_VERSION_PATCH) +
                         "/" + Md5Name(file("broken.jpg"));
    QTRY_VERIFY(QFileInfo::exists(fail));
    const QImage reader(fail);
    QCOMPARE(reader.text("Thumb::MTime"),
             QString::number(QFileInfo(file("broken.jpg")).lastModified().toSecsSinceEpoch()));
    QCOMPARE(reader.text("Thumb::URI"),
             QString::fromLatin1(QUrl::fromLocalFile(file("broken.jpg")).toEncoded()));
    QVERIFY(!QFileInfo::exists(cache() + "/thumbnails/" + sizeFolder() + "/" +
                               Md5Name(file("broken.jpg"))));
  }

  void aPipeUnderAPhotosNameIsNeverOpened() {
    // A photo replaced by a pipe after "Get": reading it would wait for a writer that never
    // comes. The tile gets its icon.
    writePhoto("pipe.jpg", Qt::blue);
    writePhoto("z.jpg", Qt::red);
    getAll();
    QCOMPARE(Texts(list("List1")), QStringList({"pipe.jpg", "z.jpg"}));
    QVERIFY(QFile::remove(file("pipe.jpg")));
    QVERIFY(::mkfifo(QFile::encodeName(file("pipe.jpg")).constData(), 0600) == 0);
    LightTable* table = open();
    QTRY_VERIFY(allShownLoaded());
    QCOMPARE(state(0), int(TileModel::kIcon));
    QCOMPARE(state(1), int(TileModel::kShown));
    QTRY_COMPARE(table->pictures().pending(), 0);
  }

  void theCachesOwnFilesAreNeverThumbnailed() {
    // The light table over the thumbnail folder itself: its pictures show, nothing is written.
    const QString large = cache() + "/thumbnails/large";
    QVERIFY(QDir().mkpath(large));
    QVERIFY(Picture(QSize(200, 100), Qt::yellow).save(large + "/0123456789abcdef.png"));
    const QStringList before = FilesBelow(cache());
    QVERIFY(find<QObject>("Dir1")->setProperty("path", large));
    list("File1")->selectAll();
    press("Command1");
    QCOMPARE(list("List1")->count(), 1);
    open();
    QTRY_COMPARE(state(0), int(TileModel::kShown));
    QVERIFY(Near(ColourOf(picture(0)), Qt::yellow));
    QTest::qWait(50);
    QCOMPARE(FilesBelow(cache()), before);
  }

  void fileUrisAreEncodedAsTheFileManagersEncodeThem() {
    const struct {
      QString path;
      QByteArray uri;
    } cases[] = {
        {"/photos/a.jpg", "file:///photos/a.jpg"},
        {"/photos/a b.jpg", "file:///photos/a%20b.jpg"},
        {"/photos/旅行/1.jpg", "file:///photos/%E6%97%85%E8%A1%8C/1.jpg"},
        {"/p/!$&'()*+,-.=:@_~.jpg", "file:///p/!$&'()*+,-.=:@_~.jpg"},
        {"/p/;#?%\"<>[]^`{|}\\.jpg", "file:///p/%3B%23%3F%25%22%3C%3E%5B%5D%5E%60%7B%7C%7D%5C.jpg"},
    };
    for (const auto& c : cases) {
      QCOMPARE(FileUri(c.path), c.uri);
      QCOMPARE(
          ThumbnailFileName(c.uri),
          QString::fromLatin1(QCryptographicHash::hash(c.uri, QCryptographicHash::Md5).toHex()) +
              ".png");
    }
    QCOMPARE(ThumbnailSizeFor(100), 128);
    QCOMPARE(ThumbnailSizeFor(160), 256);
    QCOMPARE(ThumbnailSizeFor(320), 512);
    QCOMPARE(ThumbnailSizeFor(5000), 1024);
  }

  // ---- Work beside the window --------------------------------------------------------------

  void theShownTilesComeFirstAndMemoryHoldsAtMost400() {
    // 900 small photos: far more than a screen, and than memory keeps.
    const QByteArray photo = JpegOf(Picture(QSize(48, 32), Qt::darkGreen));
    for (int i = 0; i < 900; ++i)
      QVERIFY(WriteBytes(file(QString("p%1.jpg").arg(i, 4, 10, QChar('0'))), photo));
    getAll();
    LightTable* table = open();
    table->resize(800, 500);
    QTRY_VERIFY(allShownLoaded());
    // The rest is not made all at once: what lies far below waits until it is scrolled to.
    QTRY_COMPARE(table->pictures().pending(), 0);
    QCOMPARE(state(899), int(TileModel::kWaiting));
    QVERIFY(table->pictures().held() <= TilePictures::kHeld);

    // Scrolled through to the end, a screen at a time.
    QScrollBar* bar = tiles()->verticalScrollBar();
    int most = 0;
    while (bar->value() < bar->maximum()) {
      bar->setValue(bar->value() + viewport()->height());
      QTRY_VERIFY(allShownLoaded());
      most = std::max(most, table->pictures().held());
    }
    QVERIFY(most <= TilePictures::kHeld);
    QCOMPARE(state(0), int(TileModel::kWaiting));  // let go, to be loaded again
    bar->setValue(0);
    QTRY_VERIFY(allShownLoaded());
    QCOMPARE(state(0), int(TileModel::kShown));
  }

  void requestsNotStartedAreDroppedWhenAskedAnewOrClosed() {
    const QByteArray photo = JpegOf(Picture(QSize(600, 400), Qt::darkRed));
    std::vector<TilePictures::Request> all;
    for (int i = 0; i < 400; ++i) {
      const QString path = file(QString("p%1.jpg").arg(i, 3, 10, QChar('0')));
      QVERIFY(WriteBytes(path, photo));
      all.push_back({path, {path}});
    }
    auto pictures = std::make_unique<TilePictures>(cache() + "/thumbnails");
    QStringList made;
    connect(pictures.get(), &TilePictures::changed, this,
            [&](const QString& key) { made.append(key); });
    pictures->want(all, 0);
    QCOMPARE(pictures->pending(), 400);
    // The list changed: what is asked now replaces what waited; what runs finishes.
    const std::vector<TilePictures::Request> few(all.end() - 3, all.end());
    pictures->want(few, 3);
    QVERIFY(pictures->pending() <= pictures->threads() + 3);
    QTRY_COMPARE(pictures->pending(), 0);
    for (const auto& request : few) QVERIFY(pictures->holds(request.key));
    QVERIFY(made.size() <= pictures->threads() + 3);
    // Closing with hundreds waiting ends at once, the running ones unheard.
    pictures->want(all, 0);
    QElapsedTimer closing;
    closing.start();
    pictures.reset();
    QVERIFY2(closing.elapsed() < 2000, qPrintable(QString::number(closing.elapsed())));
    const int heard = made.size();
    QTest::qWait(50);
    QCOMPARE(made.size(), heard);
  }

  void aFileReplacedUnderItsNameIsShownAnew() {
    // A run that swaps two names: the tile of a.jpg must show the file now called a.jpg.
    writePhoto("a.jpg", Qt::red, QSize(90, 60));
    writePhoto("b.jpg", Qt::blue, QSize(60, 90));
    // Taken an hour apart, as two photos are: the shared thumbnails tell them apart by time.
    QFile older(file("b.jpg"));
    QVERIFY(older.open(QIODevice::ReadWrite));
    QVERIFY(older.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                              QFileDevice::FileModificationTime));
    older.close();
    getAll();
    open();
    QTRY_VERIFY(allShownLoaded());
    QVERIFY(Near(ColourOf(picture(0)), Qt::red));
    QVERIFY(QFile::rename(file("a.jpg"), file("t.jpg")));
    QVERIFY(QFile::rename(file("b.jpg"), file("a.jpg")));
    QVERIFY(QFile::rename(file("t.jpg"), file("b.jpg")));
    getAll();
    QTRY_VERIFY(allShownLoaded());
    QTRY_VERIFY(Near(ColourOf(picture(0)), Qt::blue));
    QTRY_VERIFY(Near(ColourOf(picture(1)), Qt::red));  // its picture may come a moment later
  }

  // ---- As it looks -------------------------------------------------------------------------

  void screenshots_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
  }
  void screenshots() {
    QFETCH(bool, dark);
    const QList<std::pair<QString, QColor>> photos = {
        {"DSC0412.JPG", QColor(214, 90, 60)},
        {"DSC0413.JPG", QColor(70, 140, 200)},
        {"DSC0414.JPG", QColor(90, 170, 90)},
        {"DSC0415.ARW", QColor()},
        {"DSC0415.JPG", QColor(230, 190, 70)},
        {"DSC0416.JPG", QColor(150, 90, 170)},
        {"IMG_20230814_093012_trip_to_the_sea.jpg", QColor(60, 170, 170)},
        {"DSC0418.JPG", QColor(200, 120, 150)},
        {"notes.txt", QColor()},
    };
    for (const auto& [name, colour] : photos) {
      if (!colour.isValid()) {
        QVERIFY(WriteBytes(file(name), "no picture"));
        continue;
      }
      // A sky, a hill and a sun: something to tell the tiles apart by.
      QImage image(900, name.startsWith("DSC0416") ? 1200 : 600, QImage::Format_RGB32);
      image.fill(colour.lighter(150));
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setBrush(colour.darker(130));
      painter.setPen(Qt::NoPen);
      painter.drawEllipse(QPoint(300, image.height() + 200), 700, 520);
      painter.setBrush(QColor(255, 240, 180));
      painter.drawEllipse(QPoint(680, 160), 80, 80);
      painter.end();
      QVERIFY(WriteBytes(file(name), JpegOf(image)));
    }
    if (dark) {
      QApplication::setPalette(DarkPalette());
    }
    getAll();
    action("on_pair")->trigger();
    LightTable* table = open();
    table->resize(4 * TileDelegate::CellSize(tiles()->fontMetrics()).width() + 40, 520);
    QTRY_VERIFY(allShownLoaded());
    click(1);
    click(4, Qt::ControlModifier);
    // Half-way through a drag, its mark in the gap after the first tile.
    const QPoint start = tileRect(4).center();
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(viewport(), start + QPoint(12, 4));
    QTest::mouseMove(viewport(), rightPartOf(0));
    QVERIFY(tiles()->dragging());
    const QString scale = QString::number(table->devicePixelRatioF());
    SaveScreenshot(table->grab(),
                   QString("LightTable-%1-scale%2").arg(dark ? "dark" : "light", scale));
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, rightPartOf(0));
    QCOMPARE(tileNames().mid(0, 3), QStringList({"DSC0412.JPG", "DSC0413.JPG", "DSC0416.JPG"}));
    // Light text on dark, dark text on light.
    const QColor text = table->palette().color(QPalette::Text);
    QCOMPARE(IsLight(text), dark);
    if (dark) QApplication::setPalette(QApplication::style()->standardPalette());
  }
};

QTEST_MAIN(LightTableTest)
#include "LightTable_test.moc"
