// Reading shooting times. What it guards against: files that are not what their names say,
// broken or truncated EXIF blocks, dates that no calendar holds ("0000:00:00 00:00:00", blanks),
// pipes and devices under a photo's name, and a library that reports trouble by exceptions or
// on standard error. Every such file falls back to its modification time.
#include "shooting_time.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string_view>
#include <system_error>

#include "exif_reader.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace pelmo {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// The extensions read for EXIF, lower case.
constexpr std::string_view kExifKinds[] = {"jpg", "jpeg", "heic", "heif", "tif", "tiff", "arw",
                                           "cr2", "cr3",  "nef",  "orf",  "rw2", "dng",  "raf"};

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\0' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

int Digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

struct CivilTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(int year, int month, int day) {
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// "YYYY:MM:DD HH:MM:SS" (also with "-" in the date or "T" between date and time); nothing for
// anything else or a moment no calendar holds. Years are those that the key can hold.
std::optional<CivilTime> ParseDateTime(std::string_view text) {
  text = Trimmed(text);
  if (text.size() < 19) return std::nullopt;
  for (const std::size_t at : {0, 5, 8, 11, 14, 17}) {
    const std::size_t count = at == 0 ? 4 : 2;
    if (!AllDigits(text.substr(at, count))) return std::nullopt;
  }
  const char date_sep = text[4];
  if ((date_sep != ':' && date_sep != '-') || text[7] != date_sep) return std::nullopt;
  if ((text[10] != ' ' && text[10] != 'T') || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  CivilTime t;
  t.year = Digits(text, 0, 4);
  t.month = Digits(text, 5, 2);
  t.day = Digits(text, 8, 2);
  t.hour = Digits(text, 11, 2);
  t.minute = Digits(text, 14, 2);
  t.second = Digits(text, 17, 2);
  if (t.year < 1800 || t.year > 2200 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > DaysInMonth(t.year, t.month) || t.hour > 23 || t.minute > 59 || t.second > 60)
    return std::nullopt;
  return t;
}

// "+HH:MM" / "-HH:MM" as seconds east of UTC; nothing for anything else.
std::optional<int> ParseOffset(std::string_view text) {
  text = Trimmed(text);
  if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':' ||
      !AllDigits(text.substr(1, 2)) || !AllDigits(text.substr(4, 2)))
    return std::nullopt;
  const int hours = Digits(text, 1, 2);
  const int minutes = Digits(text, 4, 2);
  if (hours > 14 || minutes > 59) return std::nullopt;
  const int seconds = hours * 3600 + minutes * 60;
  return text[0] == '-' ? -seconds : seconds;
}

// The seconds since 1970 of a moment read as this machine's local time.
std::int64_t LocalSeconds(const CivilTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  const std::time_t local = std::mktime(&tm);
  if (local != static_cast<std::time_t>(-1)) return static_cast<std::int64_t>(local);
  // A moment the system cannot convert: as if UTC.
  return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

char Sign(int seconds) { return seconds < 0 ? '-' : '+'; }

std::string OffsetText(int seconds) {
  const int magnitude = seconds < 0 ? -seconds : seconds;
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", Sign(seconds), magnitude / 3600 % 100,
                magnitude / 60 % 60);
  return buffer;
}

std::string CivilText(const CivilTime& t) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.year % 10000,
                t.month % 100, t.day % 100, t.hour % 100, t.minute % 100, t.second % 100);
  return buffer;
}

// The shooting time from a file's EXIF block; nothing when it has none that can be read.
std::optional<ShootingTime> ReadExifTime(const std::filesystem::path& file) {
  ExifTimeTexts texts;
  if (!ReadExifTimeTexts(file, texts)) return std::nullopt;
  const std::optional<CivilTime> civil = ParseDateTime(texts.date);
  if (!civil) return std::nullopt;

  ShootingTime time;
  time.source = TimeSource::kExif;
  time.text = CivilText(*civil);

  std::int64_t nanos = 0;
  const std::string_view sub = Trimmed(texts.sub_seconds);
  if (AllDigits(sub)) {
    std::string nine(sub.substr(0, 9));
    nine.resize(9, '0');
    nanos = std::stoll(nine);
    time.text.append(".").append(sub);
  }

  std::int64_t seconds = 0;
  if (const std::optional<int> offset = ParseOffset(texts.offset)) {
    seconds = DaysFromCivil(civil->year, civil->month, civil->day) * 86400 + civil->hour * 3600 +
              civil->minute * 60 + civil->second - *offset;
    time.text.append(" ").append(OffsetText(*offset));
  } else {
    seconds = LocalSeconds(*civil);
  }
  time.key = seconds * kNanosPerSecond + nanos;
  return time;
}

// The file's modification time, shown in local time with its offset.
std::optional<ShootingTime> ReadModifiedTime(const std::filesystem::path& file) {
#ifdef _WIN32
  // The C library's file times on Windows are whole seconds; the system keeps 100 ns.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  const std::int64_t ticks =
      (static_cast<std::int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
      data.ftLastWriteTime.dwLowDateTime;
  const std::int64_t nanos = (ticks - 116444736000000000LL) * 100;  // since 1970, not 1601
#else
  std::error_code error;
  const auto written = std::filesystem::last_write_time(file, error);
  if (error) return std::nullopt;
  const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
#endif
  const std::int64_t seconds =
      nanos >= 0 ? nanos / kNanosPerSecond : -((-nanos - 1) / kNanosPerSecond) - 1;
  const std::int64_t fraction = nanos - seconds * kNanosPerSecond;

  ShootingTime time;
  time.source = TimeSource::kModified;
  time.key = nanos;
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm local{};
#ifdef _WIN32
  if (localtime_s(&local, &when) != 0) return time;
#else
  if (localtime_r(&when, &local) == nullptr) return time;
#endif
  CivilTime civil;
  civil.year = local.tm_year + 1900;
  civil.month = local.tm_mon + 1;
  civil.day = local.tm_mday;
  civil.hour = local.tm_hour;
  civil.minute = local.tm_min;
  civil.second = local.tm_sec;
  time.text = CivilText(civil);
  if (fraction != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(fraction));
    std::string_view shown(digits);
    while (shown.back() == '0') shown.remove_suffix(1);
    time.text.append(".").append(shown);
  }
  // The local time's offset: how far its calendar reading is from the moment's in UTC.
  const std::int64_t local_seconds = DaysFromCivil(civil.year, civil.month, civil.day) * 86400 +
                                     civil.hour * 3600 + civil.minute * 60 + civil.second;
  time.text.append(" ").append(OffsetText(static_cast<int>(local_seconds - seconds)));
  return time;
}

}  // namespace

bool HasExifKind(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = name.substr(dot + 1);
  std::string lower(extension);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::find(std::begin(kExifKinds), std::end(kExifKinds), lower) != std::end(kExifKinds);
}

ShootingTime ReadShootingTime(const std::filesystem::path& file) {
  // Only a regular file is opened: reading a pipe or a device of a photo's name would wait for
  // ever or read what is not a file's.
  std::error_code error;
  if (HasExifKind(PathText(file.filename())) && std::filesystem::is_regular_file(file, error)) {
    if (std::optional<ShootingTime> time = ReadExifTime(file)) return *time;
  }
  if (std::optional<ShootingTime> time = ReadModifiedTime(file)) return *time;
  return {};
}

std::vector<ShootingTime> SortByShootingTime(RenameJob& job, const ReadProgressFn& progress,
                                             const TimeReaderFn& read) {
  const std::size_t count = job.cur_names.size();
  std::vector<ShootingTime> times;
  times.reserve(count);
  std::vector<std::int64_t> keys;
  keys.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::filesystem::path file = PathInDir(job.work_dir, job.cur_names[i]);
    times.push_back(read ? read(file) : ReadShootingTime(file));
    keys.push_back(times.back().key);
    if (progress) progress(i + 1, count);
  }
  const std::vector<std::size_t> order = OrderByTimes(job, keys);
  std::vector<ShootingTime> ordered;
  ordered.reserve(count);
  for (const std::size_t old : order) ordered.push_back(std::move(times[old]));
  return ordered;
}

}  // namespace pelmo
