// Embedded previews of photos: the EXIF thumbnail of a JPEG and the preview pictures that
// cameras put into JPEG and RAW files, found through the metadata blocks, so that a small
// picture of a photo costs a fraction of decoding the photo itself. A library of its own,
// linked by the window only: pelmo-batch never shows a picture.
#pragma once

#include <filesystem>
#include <string>

namespace pelmo {

struct EmbeddedPreview {
  int orientation = 1;  // the photo's EXIF Orientation, 1 ... 8 (1 where it has none)
  std::string data;     // the preview's bytes as stored (JPEG, sometimes TIFF); empty: none
  int width = 0;        // the preview's size as stored, before the orientation
  int height = 0;
};

// Reads the metadata of file and gives its orientation and the smallest embedded preview whose
// longer side is at least min_side; where the file says the photo's own size, a preview of
// another shape (a letter-boxed thumbnail) is left out. With take_largest, the largest preview
// when none is that large (a RAW file, which has no other picture to show). False when the
// file's metadata cannot be read (not a photo, broken). Never throws; several threads may read
// at once once PreparePreviewReading has run.
bool ReadEmbeddedPreview(const std::filesystem::path& file, int min_side, bool take_largest,
                         EmbeddedPreview& preview);

// Sets the reader up for use from several threads; call it once on one thread while no other
// thread reads metadata, before the threads start.
void PreparePreviewReading();

}  // namespace pelmo
