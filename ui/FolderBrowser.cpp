/*
 * Lets the user pick a drive, a folder and files in three widgets that do not call one another
 * here. DriveBox reports a chosen root by driveChanged, FolderTree opens folders and reports them
 * by pathChanged or openFailed, and FileList shows the files of the folder it is given. Opening a
 * folder reads it first and changes the widget only on success, so a failure leaves the old
 * contents standing. Tree and list keep the real paths and names beside the shown texts, matched
 * by index or row, and both must be refilled together.
 */
#include "FolderBrowser.h"

#include <QFile>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <QStyle>
#include <algorithm>

#include "Controls.h"
#include "ShownNames.h"
#include "engine.h"

namespace fs = std::filesystem;

// fromStdString decodes UTF-8, and bytes that are not valid UTF-8 become replacement characters.
// The way back through PathFromQt is then not exact, so code that has an fs::path should keep it.
QString PathToQt(const fs::path& path) { return QString::fromStdString(pelmo::PathText(path)); }

// Windows gets wide characters, since a narrow string would be read in the system's code page;
// elsewhere encodeName gives the bytes that the file system uses.
fs::path PathFromQt(const QString& text) {
#ifdef _WIN32
  return fs::path(text.toStdWString());
#else
  return fs::path(QFile::encodeName(text).toStdString());
#endif
}

namespace {

// An absolute, normalised folder path without a trailing separator (except the root's own).
fs::path Normalised(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) absolute = path;
  absolute = absolute.lexically_normal();
  // An empty last part marks a trailing separator: "/a/b/../c/" has become "/a/c/" and now becomes
  // "/a/c". The normalising works on the text alone, so symbolic links are not resolved.
  if (!absolute.has_filename() && absolute != absolute.root_path()) {
    absolute = absolute.parent_path();
  }
  return absolute;
}

// True when inner is folder or lies inside it, component by component.
bool IsWithin(const fs::path& inner, const fs::path& folder) {
  // Comparing whole components keeps "/data/ab" from counting as inside "/data/a", which a
  // comparison of characters would allow.
  auto i = inner.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++i) {
    if (f->empty()) continue;  // the empty last part of a path that ends with a separator
    if (i == inner.end() || *i != *f) return false;
  }
  return true;
}

// The folder's sub-folders without dot-folders, in file-manager order; false when the folder
// cannot be read.
bool ReadSubFolders(const fs::path& folder, std::vector<fs::path>& sub_folders) {
  // sub_folders is written only after the reading has succeeded, so on false the caller's vector
  // is as it was.
  std::error_code error;
  if (!fs::is_directory(folder, error)) return false;
  fs::directory_iterator it(folder, error);
  if (error) return false;
  std::vector<std::string> names;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return false;
    std::string name = pelmo::PathText(it->path().filename());
    if (name.empty() || name.front() == '.') continue;
    // An error of its own: an entry whose type cannot be read is left out without failing the
    // whole folder. is_directory follows links, so a link to a folder is listed too.
    std::error_code type_error;
    if (it->is_directory(type_error)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return pelmo::FileNameLess(a, b); });
  sub_folders.clear();
  sub_folders.reserve(names.size());
  for (const std::string& name : names) sub_folders.push_back(pelmo::PathInDir(folder, name));
  return true;
}

// File systems of the kernel and of containers that no user would call a drive.
bool IsPseudoFileSystem(const QByteArray& type) {
  static const char* const kTypes[] = {
      "autofs",          "binfmt_misc", "bpf",      "cgroup",   "cgroup2", "configfs",
      "debugfs",         "devpts",      "devtmpfs", "efivarfs", "fusectl", "hugetlbfs",
      "mqueue",          "nsfs",        "overlay",  "proc",     "pstore",  "ramfs",
      "rpc_pipefs",      "securityfs",  "squashfs", "sysfs",    "tmpfs",   "tracefs",
      "fuse.gvfsd-fuse", "fuse.portal"};
  // The whole type must match, so "fuse.sshfs" stays a drive although other fuse types are in the
  // table.
  return std::any_of(std::begin(kTypes), std::end(kTypes),
                     [&](const char* known) { return type == known; });
}

bool IsSystemMountPoint(const QString& root) {
  static const char* const kPlaces[] = {"/proc", "/sys", "/dev", "/snap", "/var/lib/docker"};
  for (const char* place : kPlaces) {
    const QString folder = QString::fromLatin1(place);
    if (root == folder || root.startsWith(folder + '/')) return true;
  }
  // Removable media are mounted under /run/media on several systems: those are drives.
  return (root == "/run" || root.startsWith("/run/")) && !root.startsWith("/run/media/");
}

}  // namespace

namespace {

// What the selector shows for a volume: its name and where it is mounted, or the place alone.
Volume VolumeOf(const QString& root, const QString& name) {
  return {root, name.isEmpty() ? root : name + " (" + root + ")"};
}

bool HoldsPath(const QString& root, const QString& path) {
  if (path == root) return true;
  // The closing slash keeps "/media/usb" from holding "/media/usb2/x"; the root "/" already ends
  // with one.
  const QString folder = root.endsWith('/') ? root : root + '/';
  return path.startsWith(folder);
}

// The mount table as Qt reads it from the system.
class MountTable : public VolumeSource {
 public:
  std::vector<Volume> volumes() override {
    std::vector<MountedVolume> mounted;
    for (const QStorageInfo& info : QStorageInfo::mountedVolumes()) {
      mounted.push_back(
          {info.rootPath(), info.name(), info.fileSystemType(), info.isValid() && info.isReady()});
    }
    return DriveVolumes(mounted, QStorageInfo::root().rootPath());
  }

  Volume volumeAt(const QString& path) override {
    const QStorageInfo info(path);
    if (!info.isValid()) return {path, path};
    return VolumeOf(info.rootPath(), info.name());
  }
};

}  // namespace

// The root passes the type and place filters, as it may itself be an overlay in a container, and
// is added when it is missing or not ready, so the result is never empty. It sorts first and the
// others follow by path: "/mnt/b", "/" and "/media/a" become "/", "/media/a", "/mnt/b".
std::vector<Volume> DriveVolumes(const std::vector<MountedVolume>& mounted,
                                 const QString& root_path) {
  std::vector<Volume> volumes;
  for (const MountedVolume& mount : mounted) {
    if (!mount.ready) continue;
    if (mount.root != root_path &&
        (IsPseudoFileSystem(mount.type) || IsSystemMountPoint(mount.root))) {
      continue;
    }
    volumes.push_back(VolumeOf(mount.root, mount.name));
  }
  if (std::none_of(volumes.begin(), volumes.end(),
                   [&](const Volume& v) { return v.root == root_path; })) {
    volumes.push_back({root_path, root_path});
  }
  std::stable_sort(volumes.begin(), volumes.end(), [&](const Volume& a, const Volume& b) {
    if ((a.root == root_path) != (b.root == root_path)) return a.root == root_path;
    return a.root < b.root;
  });
  return volumes;
}

VolumeSource& SystemVolumes() {
  static MountTable table;
  return table;
}

// The longest root that holds the path wins: "/media/usb/x" lies under both "/" and "/media/usb",
// and the second is taken. A path under none of them stands as its own volume.
Volume FixedVolumes::volumeAt(const QString& path) {
  const Volume* best = nullptr;
  for (const Volume& volume : volumes_) {
    if (HoldsPath(volume.root, path) &&
        (best == nullptr || volume.root.size() > best->root.size())) {
      best = &volume;
    }
  }
  return best != nullptr ? *best : Volume{path, path};
}

// ---- DriveBox ------------------------------------------------------------------------------

DriveBox::DriveBox(VolumeSource& source, QWidget* parent) : QComboBox(parent), source_(source) {
  connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
    // An index of -1 means that nothing is selected, which is no choice of a drive.
    if (index >= 0) emit driveChanged(itemData(index).toString());
  });
}

void DriveBox::setVolumes(const std::vector<Volume>& volumes, const QString& current_root) {
  volumes_pending_ = false;
  // Without the blocker, clearing and refilling would emit driveChanged although the user chose
  // nothing.
  const QSignalBlocker blocker(this);
  clear();
  for (const Volume& volume : volumes) addItem(volume.label, volume.root);
  int index = findData(current_root);
  if (index < 0 && !current_root.isEmpty()) {
    addItem(current_root, current_root);  // keeps a drive that has gone since it was chosen
    index = count() - 1;
  }
  setCurrentIndex(index);
}

void DriveBox::setCurrentVolumeFirst(const Volume& current) {
  setVolumes({current}, current.root);
  // Set after setVolumes, which clears it. The box shows its one drive at once, and the first
  // painting then queues the reading of the full list.
  volumes_pending_ = true;
}

QString DriveBox::currentRoot() const { return currentData().toString(); }

void DriveBox::paintEvent(QPaintEvent* event) {
  QComboBox::paintEvent(event);
  if (volumes_pending_ && !read_queued_) {
    read_queued_ = true;
    // After this painting has reached the screen.
    QMetaObject::invokeMethod(this, &DriveBox::readVolumes, Qt::QueuedConnection);
  }
}

void DriveBox::readVolumes() {
  read_queued_ = false;
  // The popup may have been opened between the painting and this call; it has then read the drives
  // already and cleared the flag.
  if (volumes_pending_) setVolumes(source_.volumes(), currentRoot());
}

void DriveBox::showPopup() {
  // Read at each opening, so a drive mounted since the last one appears. currentRoot() returns a
  // copy, which outlives the clear() in setVolumes.
  setVolumes(source_.volumes(), currentRoot());
  QComboBox::showPopup();
}

// ---- FolderTree ----------------------------------------------------------------------------

FolderTree::FolderTree(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setExpandsOnDoubleClick(false);
  setUniformRowHeights(true);
  setIndentation(8);
  setSelectionMode(QAbstractItemView::SingleSelection);
  connect(this, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item) { open(item); });
}

bool FolderTree::setPath(const QString& path) {
  if (path.isEmpty()) return false;
  return setFolder(PathFromQt(path));
}

bool FolderTree::setFolder(const fs::path& folder) {
  const fs::path wanted = Normalised(folder);
  std::vector<fs::path> sub_folders;
  if (!ReadSubFolders(wanted, sub_folders)) return false;
  // The tree starts at the root of the drive last opened when the folder is on it, otherwise at
  // the top of the file system, so that every folder above the current one can be reached.
  const fs::path root =
      !drive_root_.empty() && IsWithin(wanted, drive_root_) ? drive_root_ : wanted.root_path();
  fill(wanted, root, std::move(sub_folders));
  return true;
}

bool FolderTree::openDrive(const fs::path& root) {
  const fs::path previous = drive_root_;
  // Set before setFolder, which picks the tree's root by it; a drive that cannot be read gives the
  // previous root back.
  drive_root_ = Normalised(root);
  if (setFolder(drive_root_)) return true;
  drive_root_ = previous;
  return false;
}

void FolderTree::refresh() {
  std::vector<fs::path> sub_folders;
  // When the folder can no longer be read, sub_folders stays empty and the tree shows only the
  // chain down to the folder. The folder is unchanged, so fill emits no pathChanged.
  ReadSubFolders(folder_, sub_folders);
  const fs::path root =
      !drive_root_.empty() && IsWithin(folder_, drive_root_) ? drive_root_ : folder_.root_path();
  fill(folder_, root, std::move(sub_folders));
}

void FolderTree::fill(const fs::path& folder, const fs::path& root,
                      std::vector<fs::path> sub_folders) {
  std::vector<fs::path> chain;  // the current folder up to the tree's root
  for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
    chain.push_back(p);
    // For "/home/data" under "/" the chain is "/home/data", "/home", "/", reversed afterwards. The
    // second test ends the walk at a root path, which is its own parent and would otherwise repeat
    // forever.
    if (p == root || p == p.parent_path()) break;
  }
  std::reverse(chain.begin(), chain.end());

  const QIcon open_icon = style()->standardIcon(QStyle::SP_DirOpenIcon);
  const QIcon closed_icon = style()->standardIcon(QStyle::SP_DirClosedIcon);
  clear();
  item_folders_.clear();
  QTreeWidgetItem* parent_item = nullptr;
  // A folder's name as the windows show names.
  auto add = [&](const fs::path& path, const fs::path& name, const QIcon& icon) {
    // parent_item is captured by reference: in the chain each folder becomes the parent of the
    // next, and afterwards all sub-folders hang under the current folder.
    auto* item = parent_item ? new QTreeWidgetItem(parent_item) : new QTreeWidgetItem(this);
    item->setText(0, ShownName(pelmo::PathText(name)));
    item->setIcon(0, icon);
    // The item carries the index of its path in item_folders_, so the number must be taken before
    // the push_back.
    item->setData(0, Qt::UserRole, static_cast<int>(item_folders_.size()));
    item_folders_.push_back(path);
    return item;
  };
  for (std::size_t i = 0; i < chain.size(); ++i) {
    parent_item = add(chain[i], i == 0 ? chain[i] : chain[i].filename(), open_icon);
  }
  QTreeWidgetItem* current = parent_item;
  for (const fs::path& sub : sub_folders) add(sub, sub.filename(), closed_icon);
  expandAll();
  setCurrentItem(current);
  scrollToItem(current);

  const bool changed = folder != folder_;
  folder_ = folder;
  // Emitted last, so that receivers find the tree filled and folder_ already new.
  if (changed) emit pathChanged(path());
}

void FolderTree::open(QTreeWidgetItem* item) {
  if (item == nullptr) return;
  const int index = item->data(0, Qt::UserRole).toInt();
  if (index < 0 || index >= static_cast<int>(item_folders_.size())) return;
  // A copy, because setFolder refills item_folders_ and deletes the items; a reference would
  // dangle when openFailed or fill uses it.
  const fs::path folder = item_folders_[index];
  if (!setFolder(folder)) emit openFailed(PathToQt(folder));
}

void FolderTree::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    open(currentItem());
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

// ---- FileList ------------------------------------------------------------------------------

FileList::FileList(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Spares the list from measuring every row, which counts in large folders.
  setUniformItemSizes(true);
  setItemDelegate(new WholeTextTips(this));
}

bool FileList::setPath(const QString& path) {
  if (path.isEmpty()) return false;
  return setFolder(PathFromQt(path));
}

bool FileList::setFolder(const fs::path& folder) {
  const fs::path wanted = Normalised(folder);
  std::error_code error;
  if (!fs::is_directory(wanted, error)) return false;
  // A local listing, so that listing_ still belongs to the old folder when the reading fails.
  pelmo::FolderListing listing;
  std::vector<std::string> names = pelmo::ListFolderFiles(wanted, error, listing);
  if (error) return false;
  folder_ = wanted;
  listing_ = std::move(listing);
  fill(std::move(names));
  return true;
}

void FileList::refresh() {
  std::error_code error;
  fill(pelmo::ListFolderFiles(folder_, error, listing_));
}

void FileList::fill(std::vector<std::string> names) {
  // One fill for the whole folder: a folder of many thousand files shows at once.
  QStringList texts;
  texts.reserve(static_cast<qsizetype>(names.size()));
  for (const std::string& name : names) texts.append(ShownName(name));
  setUpdatesEnabled(false);
  clear();
  addItems(texts);
  setUpdatesEnabled(true);
  // Row i of the list is names_[i]. Slots that run during clear() or addItems() still see the
  // previous names here.
  names_ = std::move(names);
}

std::vector<bool> FileList::selectedFlags() const {
  std::vector<bool> flags(names_.size(), false);
  // Walks the selected ranges instead of asking every row, so selecting a whole large folder costs
  // few steps. With rows 2 to 4 and 7 selected, flags 2, 3, 4 and 7 are true, in the order of
  // names_.
  const QItemSelection selection = selectionModel()->selection();
  for (const QItemSelectionRange& range : selection) {
    for (int row = range.top(); row <= range.bottom(); ++row) {
      if (row >= 0 && row < static_cast<int>(flags.size())) flags[row] = true;
    }
  }
  return flags;
}
