// What pelmo-batch and the module pelmo-exif agree on: the module's file name and its one
// function. The function's name carries its version, so that a module of another version is
// never called with the wrong arguments.
#pragma once

#include <cstddef>

#define PELMO_EXIF_MODULE_NAME "pelmo-exif.so"
#define PELMO_EXIF_READ pelmo_exif_read_time_texts_1
#define PELMO_EXIF_READ_NAME "pelmo_exif_read_time_texts_1"
#define PELMO_EXIF_EXPORT __attribute__((visibility("default")))

// Reads a file's shooting-time texts into the three buffers; 1 when it has an EXIF block that
// could be read, else 0.
using ExifReadFn = int (*)(const char* path, char* date, std::size_t date_size, char* sub_seconds,
                           std::size_t sub_seconds_size, char* offset, std::size_t offset_size);
