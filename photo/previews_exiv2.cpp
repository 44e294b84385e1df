// Embedded previews through Exiv2's preview manager: the metadata blocks are read, the photo's
// picture data never. Exiv2 reports unreadable and broken files by exceptions and warns on
// standard error; here both become "no preview".
#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "previews.h"

namespace pelmo {

namespace {

// How far a preview's shape may differ from the photo's and still show the whole photo.
constexpr double kShapeTolerance = 0.02;

bool SameShape(std::uint32_t width, std::uint32_t height, long photo_width, long photo_height) {
  if (width == 0 || height == 0 || photo_width <= 0 || photo_height <= 0) return true;
  const double shape = static_cast<double>(width) / height;
  const double photo = static_cast<double>(photo_width) / photo_height;
  return std::abs(shape - photo) <= kShapeTolerance * photo;
}

int Orientation(const Exiv2::ExifData& exif) {
  const auto it = Exiv2::orientation(exif);
  if (it == exif.end() || it->count() == 0) return 1;
  const long value = it->toLong();
  return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
}

}  // namespace

void PreparePreviewReading() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::enableBMFF(true);
    // The XMP toolkit's set-up is not for threads to race for, and its namespace registry is
    // shared: it gets a lock of its own. A toolkit that another reader set up without one
    // (Exiv2 does so at its first XMP packet) is set up again, with it.
    static std::mutex xmp;
    Exiv2::XmpParser::terminate();
    Exiv2::XmpParser::initialize(
        [](void* lock, bool take) {
          if (take) {
            static_cast<std::mutex*>(lock)->lock();
          } else {
            static_cast<std::mutex*>(lock)->unlock();
          }
        },
        &xmp);
  });
}

bool ReadEmbeddedPreview(const std::filesystem::path& file, int min_side, bool take_largest,
                         EmbeddedPreview& preview) {
  PreparePreviewReading();
  preview = {};
  try {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(file.string(), false);
    if (image.get() == nullptr) return false;
    image->readMetadata();
    preview.orientation = Orientation(image->exifData());
    // Only a JPEG's own size is sure to be the photo's: a TIFF-based RAW file's first picture
    // is often its thumbnail.
    const bool photo_size_known = image->mimeType() == "image/jpeg";
    const long photo_width = photo_size_known ? image->pixelWidth() : 0;
    const long photo_height = photo_size_known ? image->pixelHeight() : 0;

    Exiv2::PreviewManager manager(*image);
    const Exiv2::PreviewPropertiesList list = manager.getPreviewProperties();
    const Exiv2::PreviewProperties* chosen = nullptr;
    const Exiv2::PreviewProperties* largest = nullptr;
    const auto side = [](const Exiv2::PreviewProperties& p) {
      return std::max(p.width_, p.height_);
    };
    for (const Exiv2::PreviewProperties& p : list) {
      if (p.size_ == 0) continue;
      if (!SameShape(p.width_, p.height_, photo_width, photo_height)) continue;
      if (largest == nullptr || side(p) > side(*largest)) largest = &p;
      if (side(p) >= static_cast<std::uint32_t>(std::max(min_side, 1)) &&
          (chosen == nullptr || side(p) < side(*chosen)))
        chosen = &p;
    }
    if (chosen == nullptr && take_largest) chosen = largest;
    if (chosen != nullptr) {
      const Exiv2::PreviewImage picture = manager.getPreviewImage(*chosen);
      preview.data.assign(reinterpret_cast<const char*>(picture.pData()), picture.size());
      preview.width = static_cast<int>(picture.width());
      preview.height = static_cast<int>(picture.height());
    }
    return true;
  } catch (...) {
    preview = {};
    return false;
  }
}

}  // namespace pelmo
