/*
 * Makes the pictures for tiles and keeps them as PNG files in a thumbnail folder that other
 * programs may fill too. MakeTilePicture leads the way for each file: it takes the file's stamp,
 * looks for a valid cached thumbnail, else decodes the file with MakePicture and stores the
 * picture or a mark of failure. After a failure a smaller cached thumbnail still serves. Entries
 * are named by a hash of the file's URI and hold only while the recorded time and size match the
 * stamp, so a changed file is simply decoded again.
 */
#include "Thumbnails.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTransform>
#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "FolderBrowser.h"
#include "previews.h"
#include "shooting_time.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#ifndef PELMO_VERSION_MAJOR
#define PELMO_VERSION_MAJOR 0
#define PELMO_VERSION_MINOR 0
#define PELMO_VERSION_PATCH 0
#endif

namespace {

// Two steps, because # does not expand its operand: a single one would give the macro's name
// instead of its number.
#define PELMO_STRINGIFY2(x) #x
#define PELMO_STRINGIFY(x) PELMO_STRINGIFY2(x)
constexpr const char kVersion[] = PELMO_STRINGIFY(PELMO_VERSION_MAJOR) "." PELMO_STRINGIFY(
    PELMO_VERSION_MINOR) "." PELMO_STRINGIFY(PELMO_VERSION_PATCH);

// Must stay ascending: ThumbnailSizeFor takes the first size that is large enough, and find walks
// the list in both directions.
constexpr std::array<int, 4> kSizes = {128, 256, 512, 1024};

// How hard a thumbnail is packed: quick to write, still small (zlib level 2 of 9).
constexpr int kPngQuality = 75;

// The RAW kinds: no reader but their embedded previews shows them.
bool IsRawKind(const QString& name) {
  static const QStringList kinds = {"arw", "cr2", "cr3", "nef", "orf", "rw2", "dng", "raf"};
  return kinds.contains(QFileInfo(name).suffix().toLower());
}

QString Join(const QString& folder, const QString& name) { return folder + '/' + name; }

// Makes folder and those above it that are missing, each readable by its owner only, as the
// standard asks of the thumbnail folders.
bool MakeFolder(const QString& folder) {
  if (QFileInfo(folder).isDir()) return true;
  const QString parent = QFileInfo(folder).absolutePath();
  // The root is its own parent, which ends the recursion.
  if (parent != folder && !MakeFolder(parent)) return false;
  // mkdir also fails when another process has just made the folder, so its existence is what
  // decides.
  return QDir().mkdir(folder,
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner) ||
         QFileInfo(folder).isDir();
}

// Whether a thumbnail was made from the file as it is now. (The keys are read from the image:
// QImageReader::text() takes "Thumb::URI" for a key "Thumb".)
bool Valid(const QImage& thumbnail, const QByteArray& uri, const FileStamp& stamp) {
  if (thumbnail.isNull()) return false;
  const QString stored_uri = thumbnail.text(QStringLiteral("Thumb::URI"));
  if (!stored_uri.isEmpty() && stored_uri.toUtf8() != uri) return false;
  bool ok = false;
  const qint64 mtime = thumbnail.text(QStringLiteral("Thumb::MTime")).toLongLong(&ok);
  if (!ok || mtime != stamp.mtime) return false;
  const QString size = thumbnail.text(QStringLiteral("Thumb::Size"));
  if (!size.isEmpty() && size.toLongLong(&ok) != stamp.size) return false;
  // ok matters for a size text that is no number: it converts to 0 and would otherwise match an
  // empty file.
  return ok;
}

// Writes image as a PNG with the standard's keys into folder/name, through a temporary file of
// mode 0600 renamed into place.
bool WriteEntry(const QString& folder, const QString& name, QImage image, const QByteArray& uri,
                const FileStamp& stamp) {
  if (!MakeFolder(folder)) return false;
  image.setText(QStringLiteral("Thumb::URI"), QString::fromUtf8(uri));
  image.setText(QStringLiteral("Thumb::MTime"), QString::number(stamp.mtime));
  image.setText(QStringLiteral("Thumb::Size"), QString::number(stamp.size));
  image.setText(QStringLiteral("Software"), QStringLiteral("Pelmo ") + kVersion);
  // Made in the target folder, so that the rename stays on one file system and replaces an older
  // entry in one step; a reader does not meet a half-written PNG.
  QTemporaryFile temporary(Join(folder, name + QStringLiteral(".pelmo-XXXXXX")));
  if (!temporary.open()) return false;
  temporary.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  QImageWriter writer(&temporary, "png");
  writer.setQuality(kPngQuality);
  if (!writer.write(image) || !temporary.flush()) return false;
  // Closed before the rename, as Windows does not rename a file that is held open this way.
  temporary.close();
  std::error_code error;
  std::filesystem::rename(PathFromQt(temporary.fileName()), PathFromQt(Join(folder, name)), error);
  return !error;  // the temporary file goes with `temporary` when the rename failed
}

// The picture in a reader, decoded so that its longer side is at most size (never larger than
// stored): JPEG is then decoded at a reduced scale.
QImage ReadScaled(QImageReader& reader, int size) {
  const QSize stored = reader.size();
  if (stored.isValid() && (stored.width() > size || stored.height() > size)) {
    // Keeps very narrow pictures from vanishing: 10000 x 3 scaled into 128 would be 128 x 0 and
    // becomes 128 x 1.
    reader.setScaledSize(stored.scaled(size, size, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
  }
  QImage image = reader.read();
  // A reader that cannot scale while decoding gives the whole picture.
  if (!image.isNull() && (image.width() > size || image.height() > size)) {
    image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

// Shrinks only; a picture that already fits is returned at its own size.
QImage FitInto(const QImage& image, int pixels) {
  if (image.isNull() || (image.width() <= pixels && image.height() <= pixels)) return image;
  return image.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

QString DefaultThumbnailFolder() {
  return Join(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation),
              QStringLiteral("thumbnails"));
}

QByteArray FileUri(const QString& absolute_path) {
  QByteArray path = QFile::encodeName(QDir::fromNativeSeparators(absolute_path));
  if (!path.startsWith('/')) path.prepend('/');  // C:/... on Windows
  static constexpr char kKept[] = "-_.!~*'()/&=:@+$,";
  static constexpr char kHex[] = "0123456789ABCDEF";
  QByteArray uri("file://");
  // Room for the worst case, in which each byte becomes three characters.
  uri.reserve(uri.size() + path.size() * 3);
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') ||
                       (byte != 0 && std::string_view(kKept).find(c) != std::string_view::npos);
    if (plain) {
      uri.append(c);
    } else {
      uri.append('%').append(kHex[byte >> 4]).append(kHex[byte & 0x0F]);
    }
  }
  return uri;
}

QString ThumbnailFileName(const QByteArray& uri) {
  return QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) +
         QStringLiteral(".png");
}

// The smallest standard size that covers pixels: 200 gives 256. Above 1024 the largest is used,
// and the picture stays smaller than asked.
int ThumbnailSizeFor(int pixels) {
  for (const int size : kSizes) {
    if (size >= pixels) return size;
  }
  return kSizes.back();
}

QString ThumbnailSizeFolder(int size) {
  switch (size) {
    case 128:
      return QStringLiteral("normal");
    case 256:
      return QStringLiteral("large");
    case 512:
      return QStringLiteral("x-large");
    default:
      return QStringLiteral("xx-large");
  }
}

// A default stamp stands for a file that cannot be used; the cache methods refuse it before they
// touch the disk.
FileStamp StampOf(const QString& path) {
  const QFileInfo info(path);
  // A pipe or a device under a photo's name is never opened: reading it could wait forever.
  if (!info.isFile()) return {};
  return {true, info.lastModified().toSecsSinceEpoch(), info.size()};
}

// Finer than the stamp: the time is in nanoseconds, and the device and inode tell apart files that
// follow each other under one path. A file that cannot be read this way gives the default
// identity.
FileIdentity IdentityOf(const QString& path) {
#ifndef _WIN32
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
  return {static_cast<qint64>(st.st_dev), static_cast<qint64>(st.st_ino),
          static_cast<qint64>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
          static_cast<qint64>(st.st_size)};
#else
  const QFileInfo info(path);
  if (!info.exists()) return {};
  // Device and inode stay 0 here, and the milliseconds are scaled to the same unit as in the other
  // branch.
  return {0, 0, info.lastModified().toMSecsSinceEpoch() * 1'000'000, info.size()};
#endif
}

// Keeps the folder both as written and with its links resolved; the resolved form is empty while
// the folder does not exist.
ThumbnailCache::ThumbnailCache(const QString& folder)
    : folder_(QDir::cleanPath(QFileInfo(folder).absoluteFilePath())),
      canonical_(QFileInfo(folder).canonicalFilePath()) {}

// Compares the path as written and with links resolved, so that a link into the cache is
// recognised too. The last test resolves the folder again, because it may have been made since the
// constructor ran.
bool ThumbnailCache::holds(const QString& path) const {
  const auto inside = [](const QString& file, const QString& folder) {
    // The added slash keeps a sibling such as "thumbnails2" from counting as inside "thumbnails".
    return !folder.isEmpty() && !file.isEmpty() && file.startsWith(folder + '/');
  };
  const QFileInfo info(path);
  return inside(QDir::cleanPath(info.absoluteFilePath()), folder_) ||
         inside(info.canonicalFilePath(), canonical_.isEmpty() ? folder_ : canonical_) ||
         inside(info.canonicalFilePath(), QFileInfo(folder_).canonicalFilePath());
}

// Tries the sizes nearest to the wanted one first. For 512 that is 512 and then 1024, or with
// smaller 256 and then 128. An entry that is unreadable or out of date is passed over for the next
// size.
QImage ThumbnailCache::find(const QByteArray& uri, const FileStamp& stamp, int size,
                            bool smaller) const {
  if (!stamp.exists) return {};
  const QString name = ThumbnailFileName(uri);
  std::vector<int> sizes;
  if (smaller) {
    for (auto it = kSizes.rbegin(); it != kSizes.rend(); ++it)
      if (*it < size) sizes.push_back(*it);
  } else {
    for (const int s : kSizes)
      if (s >= size) sizes.push_back(s);
  }
  for (const int s : sizes) {
    const QString path = Join(Join(folder_, ThumbnailSizeFolder(s)), name);
    if (!QFileInfo::exists(path)) continue;
    QImageReader reader(path, "png");
    QImage image = reader.read();
    if (Valid(image, uri, stamp)) return image;
  }
  return {};
}

bool ThumbnailCache::failedBefore(const QByteArray& uri, const FileStamp& stamp) const {
  // The folder bears the program's version, so another version does not see these marks and tries
  // the files again.
  const QString path =
      Join(Join(folder_, QStringLiteral("fail/pelmo-") + kVersion), ThumbnailFileName(uri));
  if (!stamp.exists || !QFileInfo::exists(path)) return false;
  QImageReader reader(path, "png");
  return Valid(reader.read(), uri, stamp);
}

// size only picks the folder; the image may be smaller when the photo itself is.
bool ThumbnailCache::store(const QByteArray& uri, const FileStamp& stamp, const QImage& image,
                           int size) const {
  if (image.isNull() || !stamp.exists) return false;
  return WriteEntry(Join(folder_, ThumbnailSizeFolder(size)), ThumbnailFileName(uri), image, uri,
                    stamp);
}

bool ThumbnailCache::storeFailure(const QByteArray& uri, const FileStamp& stamp) const {
  if (!stamp.exists) return false;
  // A single transparent pixel is enough: the mark matters for its text keys, and Valid refuses a
  // null image.
  QImage mark(1, 1, QImage::Format_ARGB32);
  mark.fill(Qt::transparent);
  return WriteEntry(Join(folder_, QStringLiteral("fail/pelmo-") + kVersion), ThumbnailFileName(uri),
                    mark, uri, stamp);
}

QImage Upright(QImage image, int orientation) {
  if (image.isNull() || orientation <= 1 || orientation > 8) return image;
  // Mirror or flip first, then a quarter turn clockwise, as EXIF counts them.
  const bool mirror = orientation == 2 || orientation == 3 || orientation == 7;
  const bool flip = orientation == 3 || orientation == 4 || orientation == 5;
  const bool quarter = orientation >= 5 && orientation <= 7;
  if (orientation == 8) return image.transformed(QTransform().rotate(270));
  if (mirror || flip) image = std::move(image).mirrored(mirror, flip);
  if (quarter) image = image.transformed(QTransform().rotate(90));
  return image;
}

// Prefers the preview embedded in the photo, which spares decoding the whole picture, and falls
// through to an ordinary reader when there is none or it cannot be decoded. A null image means
// that neither way worked.
QImage MakePicture(const QString& path, int size, bool* embedded) {
  if (embedded) *embedded = false;
  const QString name = QFileInfo(path).fileName();
  if (pelmo::HasExifKind(name.toStdString())) {
    const bool raw = IsRawKind(name);
    pelmo::EmbeddedPreview preview;
    if (pelmo::ReadEmbeddedPreview(PathFromQt(path), size, raw, preview) && !preview.data.empty()) {
      // Wraps the preview's bytes without copying them, so preview must outlive the buffer and the
      // reader.
      QByteArray bytes =
          QByteArray::fromRawData(preview.data.data(), static_cast<qsizetype>(preview.data.size()));
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::ReadOnly);
      QImageReader reader(&buffer);
      // The photo's orientation holds for its previews; a preview's own EXIF, if any, does not.
      reader.setAutoTransform(false);
      QImage image = ReadScaled(reader, size);
      if (!image.isNull()) {
        if (embedded) *embedded = true;
        return Upright(std::move(image), preview.orientation);
      }
    }
  }
  QImageReader reader(path);
  // Here the reader turns the picture itself, so Upright is not called; size limits both sides
  // alike, so a quarter turn still fits.
  reader.setAutoTransform(true);
  return ReadScaled(reader, size);
}

// Takes the files in order and returns the first one that yields a picture. Without any, the
// result names the first file and has no picture. A cancelled call returns early in the same way,
// but without an identity.
TilePicture MakeTilePicture(const ThumbnailCache& cache, const QStringList& files, int tile_pixels,
                            const std::atomic<bool>& cancel) {
  TilePicture result;
  if (files.isEmpty()) return result;
  result.file = files.front();
  // Decoding and storing use a standard size, the tile its own: a tile of 200 pixels stores 256
  // and shows it shrunk to 200.
  const int size = ThumbnailSizeFor(tile_pixels);
  for (const QString& file : files) {
    if (cancel.load()) return result;
    // Taken before decoding: if the file changes meanwhile, the entry bears the old time and size
    // and is not accepted for the new content.
    const FileStamp stamp = StampOf(file);
    if (!stamp.exists) continue;
    const FileIdentity identity = IdentityOf(file);
    // The cache's own files are shown as they are and never get an entry of their own.
    const bool in_cache = cache.holds(file);
    const QByteArray uri = FileUri(QFileInfo(file).absoluteFilePath());
    if (!in_cache) {
      const QImage cached = cache.find(uri, stamp, size, false);
      if (!cached.isNull()) {
        result = {FitInto(cached, tile_pixels), file, identity, PictureSource::kCached};
        return result;
      }
    }
    // A mark for the unchanged file spares a decoding that already failed.
    const bool failed_before = !in_cache && cache.failedBefore(uri, stamp);
    if (!failed_before) {
      bool embedded = false;
      const QImage made = MakePicture(file, size, &embedded);
      // Decoding is the slow part, so cancel is looked at again before anything is written; a
      // cancelled failure leaves no mark either.
      if (cancel.load()) return result;
      if (!made.isNull()) {
        // The result is ignored on purpose of showing the picture anyway; a failed write only
        // means decoding again next time.
        if (!in_cache) cache.store(uri, stamp, made, size);
        result = {FitInto(made, tile_pixels), file, identity,
                  embedded ? PictureSource::kEmbedded : PictureSource::kDecoded};
        return result;
      }
    }
    if (in_cache) continue;
    if (!failed_before) cache.storeFailure(uri, stamp);
    // What the file manager could make (a video's frame) still beats an icon.
    const QImage smaller = cache.find(uri, stamp, size, true);
    if (!smaller.isNull()) {
      result = {FitInto(smaller, tile_pixels), file, identity, PictureSource::kCached};
      return result;
    }
  }
  // No file gave a picture, so the identity is that of the first file, which the result names.
  result.identity = IdentityOf(result.file);
  return result;
}
