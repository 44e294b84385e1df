// Small photo files with chosen EXIF shooting times, written byte by byte: a JPEG with an APP1
// EXIF block, or a bare TIFF as RAW formats (ARW, NEF, DNG, ...) are built. For the tests and
// the benchmark of the shooting-time reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelmo::testing {

struct ExifFields {
  std::string date_time_original;    // e.g. "2023:08:14 09:30:15"; empty: no such tag
  std::string sub_sec;               // e.g. "042"; empty: no such tag
  std::string offset;                // e.g. "+09:00"; empty: no such tag
  bool big_endian = false;           // "MM" byte order instead of "II"
  std::size_t maker_note_bytes = 0;  // an opaque maker note of this size, as cameras write
};

namespace detail {

class TiffWriter {
 public:
  explicit TiffWriter(bool big_endian) : big_(big_endian) {}

  void U16(std::string& out, std::uint16_t v) const {
    if (big_) {
      out.push_back(static_cast<char>(v >> 8));
      out.push_back(static_cast<char>(v & 0xFF));
    } else {
      out.push_back(static_cast<char>(v & 0xFF));
      out.push_back(static_cast<char>(v >> 8));
    }
  }
  void U32(std::string& out, std::uint32_t v) const {
    if (big_) {
      U16(out, static_cast<std::uint16_t>(v >> 16));
      U16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    } else {
      U16(out, static_cast<std::uint16_t>(v & 0xFFFF));
      U16(out, static_cast<std::uint16_t>(v >> 16));
    }
  }

 private:
  bool big_;
};

struct Entry {
  std::uint16_t tag;
  std::uint16_t type;  // 2 ASCII, 4 LONG, 7 UNDEFINED
  std::string data;    // ASCII with its NUL, or raw bytes; LONG values are given in `value`
  std::uint32_t value = 0;
};

// One IFD at offset `at` of the TIFF block, with its data area right behind it.
inline std::string Ifd(const TiffWriter& w, std::vector<Entry> entries, std::uint32_t at,
                       std::uint32_t next) {
  std::string ifd;
  std::string data;
  const std::uint32_t data_at = at + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
  w.U16(ifd, static_cast<std::uint16_t>(entries.size()));
  for (const Entry& e : entries) {
    w.U16(ifd, e.tag);
    w.U16(ifd, e.type);
    if (e.type == 4) {
      w.U32(ifd, 1);
      w.U32(ifd, e.value);
      continue;
    }
    w.U32(ifd, static_cast<std::uint32_t>(e.data.size()));
    if (e.data.size() <= 4) {
      std::string inline_value = e.data;
      inline_value.resize(4, '\0');
      ifd += inline_value;
    } else {
      w.U32(ifd, data_at + static_cast<std::uint32_t>(data.size()));
      data += e.data;
      if (data.size() % 2 != 0) data.push_back('\0');
    }
  }
  w.U32(ifd, next);
  return ifd + data;
}

}  // namespace detail

// A TIFF block: the header, IFD0 with a pointer to the Exif IFD, and the Exif IFD with the
// fields given.
inline std::string TiffBlock(const ExifFields& fields) {
  const detail::TiffWriter w(fields.big_endian);
  std::string tiff = fields.big_endian ? std::string("MM\0*", 4) : std::string("II*\0", 4);
  w.U32(tiff, 8);
  const std::uint32_t exif_at = 8 + 2 + 12 + 4;
  tiff += detail::Ifd(w, {{0x8769, 4, {}, exif_at}}, 8, 0);
  std::vector<detail::Entry> exif;
  const auto ascii = [](const std::string& text) { return text + std::string(1, '\0'); };
  if (!fields.date_time_original.empty())
    exif.push_back({0x9003, 2, ascii(fields.date_time_original)});
  if (!fields.offset.empty()) exif.push_back({0x9011, 2, ascii(fields.offset)});
  if (fields.maker_note_bytes > 0)
    exif.push_back({0x927C, 7, std::string(fields.maker_note_bytes, '\x5A')});
  if (!fields.sub_sec.empty()) exif.push_back({0x9291, 2, ascii(fields.sub_sec)});
  tiff += detail::Ifd(w, exif, exif_at, 0);
  return tiff;
}

// A marker segment of a JPEG: FF, the marker, the length, the payload.
inline std::string JpegSegment(unsigned char marker, const std::string& payload) {
  const std::size_t length = payload.size() + 2;
  std::string segment = {'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                         static_cast<char>(length & 0xFF)};
  return segment + payload;
}

// A JPEG whose first segment is the APP1 EXIF block holding tiff (none when tiff is empty),
// then the start of scan and a little picture data. extra_bytes adds an APP2 segment of that
// size, as the colour profile of a camera's file.
inline std::string Jpeg(const std::string& tiff, std::size_t extra_bytes = 0) {
  std::string jpeg = "\xFF\xD8";
  if (!tiff.empty()) jpeg += JpegSegment(0xE1, std::string("Exif\0\0", 6) + tiff);
  if (extra_bytes > 0) jpeg += JpegSegment(0xE2, std::string(extra_bytes, '\x11'));
  jpeg += JpegSegment(0xDB, std::string(65, '\x01'));
  jpeg += JpegSegment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
  jpeg += std::string(64, '\x55');
  jpeg += "\xFF\xD9";
  return jpeg;
}

inline std::string JpegWithExif(const ExifFields& fields, std::size_t extra_bytes = 0) {
  return Jpeg(TiffBlock(fields), extra_bytes);
}

}  // namespace pelmo::testing
