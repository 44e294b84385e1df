// The EXIF texts of a shooting time, through Exiv2: only the metadata blocks are read, never
// the picture data. Exiv2 reports unreadable and broken files by exceptions and warns on
// standard error; here both become "no EXIF".
#include <exiv2/exiv2.hpp>

#include <cstdint>

#include "exif_reader.h"

namespace pelmo {

namespace {

// The EXIF tags of the shooting time (Exif IFD), and DateTimeOriginal where some TIFF-based
// files put it, in the first IFD.
constexpr std::uint16_t kDateTimeOriginal = 0x9003;
constexpr std::uint16_t kOffsetTimeOriginal = 0x9011;
constexpr std::uint16_t kSubSecTimeOriginal = 0x9291;

// Exiv2 set up once: BMFF (HEIC, CR3) on, and no warnings on standard error.
void SetUpExiv2() {
  static const bool done = [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::enableBMFF(true);
    return true;
  }();
  (void)done;
}

// The value of one EXIF tag as text; empty when the file does not have it.
std::string TagText(const Exiv2::ExifData& exif, std::uint16_t tag, const char* group) {
  const auto it = exif.findKey(Exiv2::ExifKey(tag, group));
  if (it == exif.end() || it->count() == 0) return {};
  return it->toString();
}

}  // namespace

bool ReadExifTimeTexts(const std::filesystem::path& file, ExifTimeTexts& texts) {
  SetUpExiv2();
  try {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(file.string(), false);
    if (image.get() == nullptr) return false;
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    if (exif.empty()) return false;
    texts.date = TagText(exif, kDateTimeOriginal, "Photo");
    if (texts.date.empty()) texts.date = TagText(exif, kDateTimeOriginal, "Image");
    texts.sub_seconds = TagText(exif, kSubSecTimeOriginal, "Photo");
    texts.offset = TagText(exif, kOffsetTimeOriginal, "Photo");
    return true;
  } catch (...) {
    texts = {};
    return false;
  }
}

}  // namespace pelmo
