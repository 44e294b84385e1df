// Small pictures of files for the light table, shared with the desktop through the thumbnail
// standard of freedesktop.org: a file's thumbnail is <folder>/<size>/<MD5 of its URI>.png,
// valid while its Thumb::MTime (and Thumb::Size, where given) match the file, so that the
// thumbnails the file manager made are used here and the ones made here serve the file manager.
// A picture that cannot be made leaves an entry in fail/pelmo-<version>/, so that it is not
// tried again while the file stays as it is.
//
// Pictures are made from the least data that gives them: an embedded preview of a photo that
// is large enough, else a scaled decode (JPEG decodes at 1/2, 1/4 or 1/8 of its size without
// the whole picture). Everything here may run on any thread: no widget, no pixmap, no icon.
// What it guards against: a half-written thumbnail under the name others read (each is written
// under a temporary name and renamed), thumbnails of the cache's own files, thumbnails of a
// file that changed since, broken files and foreign cache entries.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <atomic>

// The folder of the shared thumbnails: $XDG_CACHE_HOME/thumbnails, by default
// ~/.cache/thumbnails (under QStandardPaths' test mode, the test home's).
QString DefaultThumbnailFolder();

// The URI of a file as the standard and the file managers name it: "file://" and its absolute
// path, every byte of the path's UTF-8 form percent-encoded but letters, digits and
// "-_.!~*'()/&=:@+$,".
QByteArray FileUri(const QString& absolute_path);

// The MD5 of uri in lower-case hex, then ".png": a thumbnail's file name.
QString ThumbnailFileName(const QByteArray& uri);

// The standard's sizes, the largest side of a thumbnail of each folder: normal 128, large 256,
// x-large 512, xx-large 1024. The smallest of them at least pixels (xx-large beyond).
int ThumbnailSizeFor(int pixels);
// The folder of a size: "normal", "large", "x-large", "xx-large".
QString ThumbnailSizeFolder(int size);

// What a thumbnail is checked against: the file's modification time in whole seconds and its
// size in bytes, as the file is now. Only a plain file (or a link to one) exists here: nothing
// else is ever read for a picture.
struct FileStamp {
  bool exists = false;
  qint64 mtime = 0;
  qint64 size = 0;
};
FileStamp StampOf(const QString& path);

// What tells a file from the one that stood under its name before (a run that swapped two
// names): its device and inode where the system has them, its time and size.
struct FileIdentity {
  qint64 device = 0;
  qint64 inode = 0;
  qint64 mtime_ns = 0;
  qint64 size = -1;
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity IdentityOf(const QString& path);

// The folder of the shared thumbnails, read and written as the standard says.
class ThumbnailCache {
 public:
  explicit ThumbnailCache(const QString& folder);

  const QString& folder() const { return folder_; }
  // Whether path lies in this cache's own folder: such a file is never given a thumbnail.
  bool holds(const QString& path) const;

  // The thumbnail of the file at least of size (or, with smaller, of a size below it, the
  // largest first) that is valid for stamp; a null image when there is none.
  QImage find(const QByteArray& uri, const FileStamp& stamp, int size, bool smaller) const;
  // Whether a program of this version failed to make the file's picture as it is now.
  bool failedBefore(const QByteArray& uri, const FileStamp& stamp) const;

  // Writes image as the file's thumbnail of size, with the standard's keys, mode 0600, under a
  // temporary name renamed into place. False when it cannot be written (a read-only cache).
  bool store(const QByteArray& uri, const FileStamp& stamp, const QImage& image, int size) const;
  // Writes the entry that says this program could not make the file's picture.
  bool storeFailure(const QByteArray& uri, const FileStamp& stamp) const;

 private:
  QString folder_;
  QString canonical_;  // the folder with its links resolved, once it exists
};

// How a tile's picture was had.
enum class PictureSource {
  kCached,    // a valid shared thumbnail
  kEmbedded,  // a preview stored in the photo
  kDecoded,   // the photo decoded at a reduced scale
  kFailed,    // none: the file's type's icon is shown
};

struct TilePicture {
  QImage image;  // upright, its longer side at most the tile's; null when failed
  QString file;  // the file shown (the first one when none gave a picture)
  FileIdentity identity;
  PictureSource source = PictureSource::kFailed;
};

// The picture of a tile: of the first of files that has one (the others are tried in turn),
// its longer side at most tile_pixels; read from the cache where a valid thumbnail is there,
// else made and written back, a failure recorded in fail/. Stops between steps once cancel is
// set (the result is then of no use).
TilePicture MakeTilePicture(const ThumbnailCache& cache, const QStringList& files, int tile_pixels,
                            const std::atomic<bool>& cancel);

// The picture of one file for a thumbnail of size: upright, its longer side size (the
// picture's own size when it is smaller); null when the file gives none. embedded says
// whether it came from a preview stored in the file.
QImage MakePicture(const QString& path, int size, bool* embedded = nullptr);

// A picture turned upright as an EXIF orientation (1 ... 8) says.
QImage Upright(QImage image, int orientation);
