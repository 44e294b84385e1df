// The module pelmo-exif: Exiv2's reader behind one C function, so that a program built with
// another copy of the C++ library can call it. Texts are cut to the buffers' sizes (the
// shooting-time tags are a few characters long) and always end in a zero.
#include <cstddef>
#include <cstring>

#include "exif_module.h"
#include "exif_reader.h"

namespace {

void Put(const std::string& text, char* buffer, std::size_t size) {
  if (size == 0) return;
  const std::size_t length = text.size() < size ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

}  // namespace

extern "C" PELMO_EXIF_EXPORT int PELMO_EXIF_READ(const char* path, char* date,
                                                 std::size_t date_size, char* sub_seconds,
                                                 std::size_t sub_seconds_size, char* offset,
                                                 std::size_t offset_size) {
  pelmo::ExifTimeTexts texts;
  if (path == nullptr || !pelmo::ReadExifTimeTexts(path, texts)) return 0;
  Put(texts.date, date, date_size);
  Put(texts.sub_seconds, sub_seconds, sub_seconds_size);
  Put(texts.offset, offset, offset_size);
  return 1;
}
