// Exiv2 linked into the program: EXIF can always be read.
#include "exif_reader.h"

namespace pelmo {

bool ExifReaderMissing() { return false; }

}  // namespace pelmo
