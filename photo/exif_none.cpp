// A build without Exiv2 (there is none for its system): no file has EXIF to read, and every
// file is ordered by its modification time.
#include "exif_reader.h"

namespace pelmo {

bool ReadExifTimeTexts(const std::filesystem::path&, ExifTimeTexts&) { return false; }

bool ExifReaderMissing() { return false; }  // this build never reads EXIF

}  // namespace pelmo
