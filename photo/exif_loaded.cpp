// Exiv2 in the module pelmo-exif, loaded at the first file read. The module is looked for only
// where this program was installed with it: beside the program (the build folder), then in the
// library folder of the same installation. No search path of the environment is followed, so
// that nothing outside the installation is ever loaded into the program.
#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "exif_module.h"
#include "exif_reader.h"

namespace pelmo {

namespace {

// This program's own folder, from the system's link to its file.
std::filesystem::path ProgramFolder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return program.parent_path();
}

ExifReadFn LoadReader() {
  const std::filesystem::path folder = ProgramFolder();
  if (folder.empty()) return nullptr;
  for (const std::filesystem::path& place :
       {folder / PELMO_EXIF_MODULE_NAME,
        folder / PELMO_EXIF_MODULE_FROM_PROGRAM / PELMO_EXIF_MODULE_NAME}) {
    void* module = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) continue;
    if (void* read = ::dlsym(module, PELMO_EXIF_READ_NAME))
      return reinterpret_cast<ExifReadFn>(read);
    ::dlclose(module);
  }
  return nullptr;
}

ExifReadFn Reader() {
  static const ExifReadFn read = LoadReader();
  return read;
}

}  // namespace

bool ReadExifTimeTexts(const std::filesystem::path& file, ExifTimeTexts& texts) {
  const ExifReadFn read = Reader();
  if (read == nullptr) return false;
  char date[64], sub_seconds[64], offset[64];
  if (read(file.c_str(), date, sizeof date, sub_seconds, sizeof sub_seconds, offset,
           sizeof offset) == 0)
    return false;
  texts.date = date;
  texts.sub_seconds = sub_seconds;
  texts.offset = offset;
  return true;
}

bool ExifReaderMissing() { return Reader() == nullptr; }

}  // namespace pelmo
