#include "TrashFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <cerrno>

#include "FolderBrowser.h"

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)

// The nearest folder of path and above it that is there (path itself where it is).
QString NearestThere(const QString& path) {
  QString there = QFileInfo(path).absoluteFilePath();
  while (!QFileInfo::exists(there) && !QFileInfo(there).isSymLink()) {
    const QString parent = QFileInfo(there).absolutePath();
    if (parent == there) break;
    there = parent;
  }
  return there;
}

// The device of path, or where it is not yet made, of the nearest folder above it.
bool DeviceOf(const QString& path, dev_t& device) {
  struct stat info {};
  if (::stat(QFile::encodeName(NearestThere(path)).constData(), &info) != 0) return false;
  device = info.st_dev;
  return true;
}

// Whether a folder for the trash is there (a folder, no link, writable) or can be made in its
// parent, which must be there: a volume's trash makes no folders above its own.
bool UsableOrMakeable(const QString& path) {
  const QFileInfo info(path);
  if (info.isSymLink()) return false;
  if (info.exists()) return info.isDir() && info.isWritable();
  const QFileInfo parent(info.absolutePath());
  return parent.isDir() && parent.isWritable();
}

// The home trash: there, or makeable with the folders above it that are missing (a fresh home
// has no data folder yet), below a writable folder.
bool HomeTrashUsableOrMakeable(const QString& path) {
  const QFileInfo info(path);
  if (info.isSymLink()) return false;
  if (info.exists()) return info.isDir() && info.isWritable();
  const QFileInfo there(NearestThere(path));
  return there.isDir() && !there.isSymLink() && there.isWritable();
}

// Where the home trash is.
QString HomeTrash() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash";
}

// The trash of a volume other than the home's: $topdir/.Trash/$uid where .Trash is a folder
// with the sticky bit (no link), else $topdir/.Trash-$uid.
bool VolumeHasTrash(const QString& top) {
  const QString uid = QString::number(::getuid());
  const QString shared = top + "/.Trash";
  struct stat info {};
  if (::lstat(QFile::encodeName(shared).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
      (info.st_mode & S_ISVTX) != 0 && UsableOrMakeable(shared + "/" + uid))
    return true;
  return UsableOrMakeable(top + "/.Trash-" + uid);
}

#endif

}  // namespace

bool FolderHasTrash(const QString& folder) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
  const QString home_trash = HomeTrash();
  // The trash moves a file by renaming it: the home trash takes only files of its own device.
  // That needs no mount table, which a chroot or a container may not show.
  dev_t folder_device = 0;
  dev_t trash_device = 0;
  if (DeviceOf(folder, folder_device) && DeviceOf(home_trash, trash_device) &&
      folder_device == trash_device && HomeTrashUsableOrMakeable(home_trash))
    return true;
  // Elsewhere, the own trash of the volume that holds the folder.
  const QStorageInfo volume(folder);
  return volume.isValid() && volume != QStorageInfo(QDir::home()) &&
         VolumeHasTrash(volume.rootPath());
#else
  static_cast<void>(folder);
  return true;  // the system's own trash (Windows, macOS) is on every volume that has one
#endif
}

void MakeTrashFor(const QString& folder) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
  const QString home_trash = HomeTrash();
  dev_t folder_device = 0;
  dev_t trash_device = 0;
  if (QFileInfo::exists(home_trash) || !DeviceOf(folder, folder_device) ||
      !DeviceOf(home_trash, trash_device) || folder_device != trash_device ||
      !HomeTrashUsableOrMakeable(home_trash))
    return;
  // Each folder made, the data folders above the trash too, is the user's alone.
  QStringList missing;
  for (QString path = home_trash; !QFileInfo::exists(path); path = QFileInfo(path).absolutePath())
    missing.prepend(path);
  missing << home_trash + "/files" << home_trash + "/info";
  for (const QString& path : missing) {
    if (QFileInfo::exists(path)) continue;
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0) return;
  }
#else
  static_cast<void>(folder);
#endif
}

std::error_code TrashFiles::Delete(const pelmo::Folder& in, std::string_view name) {
  QFile file(PathToQt(in.path() /
                      PathFromQt(QString::fromUtf8(name.data(), static_cast<int>(name.size())))));
  errno = 0;
  if (file.moveToTrash()) return {};
  const int cause = errno;
  return std::error_code(cause != 0 ? cause : EIO, std::generic_category());
}
