// The browser of the main window: the drive selector, the folder tree and the file list, and
// the conversions between Qt's texts and the engine's paths.
#pragma once

#include <QComboBox>
#include <QListWidget>
#include <QString>
#include <QTreeWidget>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "file_layer.h"

// A path as Qt text, and back; file names are UTF-8 on both sides.
QString PathToQt(const std::filesystem::path& path);
std::filesystem::path PathFromQt(const QString& text);

// A volume a user would call a drive: the root, mounted disks, USB sticks, camera cards.
struct Volume {
  QString root;   // where it is mounted
  QString label;  // what the selector shows
};

// The system's volumes without the kernel's pseudo file systems, the root first.
std::vector<Volume> SystemVolumes();
// The volume that holds path, as SystemVolumes names it; no other volume is read.
Volume VolumeAt(const QString& path);

// The drive selector: a drop-down list of volumes. It reads the system's volumes again each time
// it drops down, so a card put in after start appears. At start it can show the current drive
// alone and read the others once it has been painted: reading every volume may wait on a slow
// or unreachable mount, and nobody sees the list before it drops down.
class DriveBox : public QComboBox {
  Q_OBJECT

 public:
  explicit DriveBox(QWidget* parent = nullptr);

  // Shows these volumes and selects the one mounted at current_root, without a change signal.
  void setVolumes(const std::vector<Volume>& volumes, const QString& current_root);
  // Shows the current volume alone until the box has first been painted; then every volume,
  // unless setVolumes came first.
  void setCurrentVolumeFirst(const Volume& current);
  // The root of the volume now chosen.
  QString currentRoot() const;

  void showPopup() override;

 signals:
  // The user chose another volume.
  void driveChanged(const QString& root);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void readVolumes();

  bool volumes_pending_ = false;  // only the current volume is shown so far
  bool read_queued_ = false;
};

// The folder tree: the folders from the volume's root down to the current folder, then the
// current folder's sub-folders (no dot-folders); a double-click or Enter opens a folder.
class FolderTree : public QTreeWidget {
  Q_OBJECT
  Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)

 public:
  explicit FolderTree(QWidget* parent = nullptr);

  QString path() const { return PathToQt(folder_); }
  const std::filesystem::path& folder() const { return folder_; }

  // Opens the folder; false, with nothing changed, when it is no folder or cannot be read.
  bool setPath(const QString& path);
  bool setFolder(const std::filesystem::path& folder);
  // Opens the root of a drive, which the tree then starts from for every folder on that drive;
  // false, with nothing changed, when it cannot be read.
  bool openDrive(const std::filesystem::path& root);
  // Reads the current folder's sub-folders again.
  void refresh();

 signals:
  void pathChanged(const QString& path);
  // A folder the user opened could not be read; the tree stays where it was.
  void openFailed(const QString& path);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // The tree shows its levels by indentation alone, without branch marks: nothing folds.
  void drawBranches(QPainter*, const QRect&, const QModelIndex&) const override {}

 private:
  void open(QTreeWidgetItem* item);
  void fill(const std::filesystem::path& folder, const std::filesystem::path& root,
            std::vector<std::filesystem::path> sub_folders);

  std::filesystem::path drive_root_;  // the root of the drive last opened
  std::filesystem::path folder_;
  std::vector<std::filesystem::path> item_folders_;  // the folder of each item, by its index data
};

// The file list: the files of one folder (no sub-folders, no dot-files) in file-manager order,
// with extended selection. It keeps each name exactly as the folder holds it; a name too long
// for its row shows in full as the row's tool tip.
class FileList : public QListWidget {
  Q_OBJECT
  Q_PROPERTY(QString path READ path WRITE setPath)

 public:
  explicit FileList(QWidget* parent = nullptr);

  QString path() const { return PathToQt(folder_); }
  const std::filesystem::path& folder() const { return folder_; }

  // Lists the folder; false, with the list unchanged, when it cannot be read.
  bool setPath(const QString& path);
  bool setFolder(const std::filesystem::path& folder);
  // Reads the folder again; a folder that can no longer be read gives an empty list.
  void refresh();

  // The names shown, top to bottom, and whether each is selected.
  const std::vector<std::string>& names() const { return names_; }
  std::vector<bool> selectedFlags() const;
  // The listing the names were read from, for the run that starts from them; the list keeps
  // none after this until it reads the folder again.
  pelmo::FolderListing takeListing() { return std::move(listing_); }

 private:
  void fill(std::vector<std::string> names);

  std::filesystem::path folder_;
  std::vector<std::string> names_;
  pelmo::FolderListing listing_;
};
