// The EXIF texts of a photo's shooting time, as the file holds them. Two ways in: Exiv2 linked
// into the program (the window, which loads far more at start anyway), or Exiv2 in a module of
// its own that pelmo-batch loads only when it orders by shooting time, so that a plain rename
// never waits for the library to load.
#pragma once

#include <filesystem>
#include <string>

namespace pelmo {

// Empty where the file does not have the tag.
struct ExifTimeTexts {
  std::string date;         // DateTimeOriginal (Exif IFD, else the first IFD)
  std::string sub_seconds;  // SubSecTimeOriginal
  std::string offset;       // OffsetTimeOriginal
};

// Reads them; false when the file has no EXIF block that can be read, or EXIF cannot be read
// at all (no reader). Never throws.
bool ReadExifTimeTexts(const std::filesystem::path& file, ExifTimeTexts& texts);

// Whether this program should read EXIF but cannot: the module that reads it could not be
// loaded (a broken installation). Every file then has its modification time.
bool ExifReaderMissing();

}  // namespace pelmo
