// Shooting times of photos: the moment a camera recorded in a file's EXIF block, read through
// Exiv2 (only the metadata blocks are read, never the picture data), else the file's
// modification time. A library of its own beside the engine, which stays the standard library
// only; the window and pelmo-batch order their jobs with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine.h"

namespace pelmo {

// Where a shooting time was found.
enum class TimeSource {
  kExif,      // EXIF DateTimeOriginal (with its sub-seconds and offset where present)
  kModified,  // the file's modification time: no kind that carries EXIF, or none readable
  kUnknown,   // neither: the file cannot be found; it sorts after every known time
};

struct ShootingTime {
  TimeSource source = TimeSource::kUnknown;
  // Nanoseconds since 1970-01-01 00:00 UTC, for ordering. An EXIF time without offset is read
  // as this machine's local time, as the camera's clock most likely was.
  std::int64_t key = INT64_MAX;
  // As shown: "2024-05-01 10:00:00.123 +09:00"; the offset only where the file gives one
  // (always for a modification time, in local time); empty when unknown.
  std::string text;
};

// Whether a file of this name is read for EXIF (JPEG, HEIC, TIFF and the common RAW formats:
// ARW, CR2, CR3, NEF, ORF, RW2, DNG, RAF), by its extension in any letter case.
bool HasExifKind(std::string_view name);

// The shooting time of one file. A file whose metadata cannot be read (none, broken, another
// format than its name says) falls back to its modification time; nothing is ever thrown.
ShootingTime ReadShootingTime(const std::filesystem::path& file);

// After each file read: files done, files in all.
using ReadProgressFn = std::function<void(std::size_t done, std::size_t total)>;
// What reads one file's time: ReadShootingTime, or a stand-in.
using TimeReaderFn = std::function<ShootingTime(const std::filesystem::path& file)>;

// Orders cur_names by the shooting time of each file in work_dir (OrderByTimes: stable, and a
// group moves as one when pair_flag is 1) and empties new_names. Returns the times read, in
// the new order of cur_names. read (ReadShootingTime when empty) reads each file once.
std::vector<ShootingTime> SortByShootingTime(RenameJob& job, const ReadProgressFn& progress = {},
                                             const TimeReaderFn& read = {});

}  // namespace pelmo
