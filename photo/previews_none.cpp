// Without Exiv2 no file gives an embedded preview: every picture is decoded.
#include "previews.h"

namespace pelmo {

void PreparePreviewReading() {}

bool ReadEmbeddedPreview(const std::filesystem::path&, int, bool, EmbeddedPreview& preview) {
  preview = {};
  return false;
}

}  // namespace pelmo
