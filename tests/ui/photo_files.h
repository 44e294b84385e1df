// Small photos for the light table's tests: pictures of chosen colours written as JPEG by Qt,
// with an EXIF block put in front of the picture data as a camera writes it (see exif_files.h
// for the bytes of a TIFF block): an orientation, and where asked a thumbnail, a JPEG of its
// own in the block's second IFD.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QString>
#include <cstdint>
#include <string>

#include "exif_files.h"

namespace photo_files {

// A picture of size, filled with colour; with second, its right half in that colour.
inline QImage Picture(QSize size, QColor colour, QColor second = QColor()) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  if (second.isValid()) {
    QPainter painter(&image);
    painter.fillRect(QRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height()),
                     second);
  }
  return image;
}

inline QByteArray JpegOf(const QImage& image, int quality = 90) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", quality);
  return bytes;
}

// A little-endian TIFF block: IFD0 with the orientation, and, with a thumbnail, IFD1 naming
// it as a JPEG thumbnail (Compression 6, JPEGInterchangeFormat and its length), its bytes
// behind.
inline std::string ExifBlock(int orientation, const QByteArray& thumbnail) {
  const pelmo::testing::detail::TiffWriter w(false);
  std::string tiff("II*\0", 4);
  w.U32(tiff, 8);
  const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    w.U16(tiff, tag);
    w.U16(tiff, type);
    w.U32(tiff, 1);
    if (type == 3) {
      w.U16(tiff, static_cast<std::uint16_t>(value));
      w.U16(tiff, 0);
    } else {
      w.U32(tiff, value);
    }
  };
  const std::uint32_t ifd1_at = 8 + 2 + 12 + 4;
  w.U16(tiff, 1);
  entry(0x0112, 3, static_cast<std::uint32_t>(orientation));  // Orientation
  w.U32(tiff, thumbnail.isEmpty() ? 0 : ifd1_at);
  if (!thumbnail.isEmpty()) {
    const std::uint32_t data_at = ifd1_at + 2 + 3 * 12 + 4;
    w.U16(tiff, 3);
    entry(0x0103, 3, 6);                                             // Compression: JPEG
    entry(0x0201, 4, data_at);                                       // JPEGInterchangeFormat
    entry(0x0202, 4, static_cast<std::uint32_t>(thumbnail.size()));  // ...Length
    w.U32(tiff, 0);
    tiff.append(thumbnail.constData(), static_cast<std::size_t>(thumbnail.size()));
  }
  return tiff;
}

// jpeg with an APP1 EXIF block holding tiff right after its start marker.
inline QByteArray WithExif(const QByteArray& jpeg, const std::string& tiff) {
  const std::string segment = pelmo::testing::JpegSegment(0xE1, std::string("Exif\0\0", 6) + tiff);
  QByteArray out = jpeg.left(2);
  out.append(segment.data(), static_cast<qsizetype>(segment.size()));
  out.append(jpeg.mid(2));
  return out;
}

inline bool WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  return file.write(bytes) == bytes.size();
}

}  // namespace photo_files
