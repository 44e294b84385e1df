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

// One entry of the system's mount table, as far as the drive selector looks at it.
struct MountedVolume {
  QString root;       // where it is mounted
  QString name;       // the volume's own name, empty when it has none
  QByteArray type;    // its file system, as the mount table names it
  bool ready = true;  // valid and readable now
};

// The drives among the mounted volumes: the kernel's pseudo file systems and the system's own
// mount points left out, the volume at root_path first (added when the table lacks it), the
// others by where they are mounted.
std::vector<Volume> DriveVolumes(const std::vector<MountedVolume>& mounted,
                                 const QString& root_path);

// Where the drive selector and the folder tree learn which volumes there are.
class VolumeSource {
 public:
  virtual ~VolumeSource() = default;
  // The drives, the root first.
  virtual std::vector<Volume> volumes() = 0;
  // The volume that holds path; reads no other volume.
  virtual Volume volumeAt(const QString& path) = 0;
};

// The system's mount table, read afresh at each call.
VolumeSource& SystemVolumes();

// A fixed list of volumes, for a window that must not depend on the machine's mounts.
class FixedVolumes : public VolumeSource {
 public:
  explicit FixedVolumes(std::vector<Volume> volumes) : volumes_(std::move(volumes)) {}
  std::vector<Volume> volumes() override { return volumes_; }
  // The listed volume with the longest root that holds path; the path itself when none does.
  Volume volumeAt(const QString& path) override;

 private:
  std::vector<Volume> volumes_;
};

// The drive selector: a drop-down list of volumes. It reads its volume source again each time
// it drops down, so a card put in after start appears. At start it can show the current drive
// alone and read the others once it has been painted: reading every volume may wait on a slow
// or unreachable mount, and nobody sees the list before it drops down.
class DriveBox : public QComboBox {
  Q_OBJECT

 public:
  // Reads the volumes from source, which must outlive the box.
  explicit DriveBox(VolumeSource& source, QWidget* parent = nullptr);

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

  VolumeSource& source_;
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
