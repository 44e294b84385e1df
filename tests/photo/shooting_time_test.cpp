// The shooting-time reader on small files that the tests write: JPEGs and TIFF-based RAW files
// with and without EXIF dates, broken EXIF blocks, files with no metadata at all.
#include "shooting_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "exif_files.h"
#include "temp_dir.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using testing::ExifFields;
using testing::Jpeg;
using testing::JpegWithExif;
using testing::TempDir;
using testing::TiffBlock;

// Keys count nanoseconds since 1970; times of this century fit well within 64 bits.
constexpr std::int64_t kSecond = 1'000'000'000;

// 2023-08-14 09:30:15 UTC, and the modification time the tests give their files.
constexpr std::int64_t kShot = 1692005415;
// About three months after kShot, so a key shows at once which of the two times was taken.
constexpr std::int64_t kModified = 1700000000;  // 2023-11-14 22:13:20 UTC

// Runs a test in a chosen time zone, and puts the machine's back afterwards.
class TimeZone {
 public:
  // The zone belongs to the whole process, so two of these must end in the reverse order of their
  // making, as scopes see to.
  explicit TimeZone(const char* zone) {
    // The old value is copied because setenv may invalidate the pointer from getenv. had_ tells an
    // unset variable from an empty one, which are put back differently.
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

// The file clock may count from another epoch than the system clock, so the seconds have to be
// converted.
void SetModified(const fs::path& file, std::int64_t seconds) {
  const auto since_epoch = std::chrono::seconds(seconds);
  fs::last_write_time(file, std::chrono::file_clock::from_sys(
                                std::chrono::sys_time<std::chrono::seconds>(since_epoch)));
}

// An empty argument leaves its tag out of the file altogether.
ExifFields Date(const char* date, const char* sub = "", const char* offset = "") {
  ExifFields fields;
  fields.date_time_original = date;
  fields.sub_sec = sub;
  fields.offset = offset;
  return fields;
}

// Runs each test in UTC with files of a known modification time, so that expected texts and keys
// do not depend on the machine or the hour.
class ShootingTimeTest : public ::testing::Test {
 protected:
  // Writes a file and gives it the tests' modification time.
  fs::path Write(const std::string& name, const std::string& content) {
    // The content goes first, as writing would set the modification time to now.
    dir_.Write(name, content);
    SetModified(dir_ / name, kModified);
    return dir_ / name;
  }

  TimeZone utc_{"UTC0"};
  TempDir dir_;
};

TEST_F(ShootingTimeTest, ReadsExifOrFallsBackToTheModificationTime) {
  // Sub-seconds are digits after the point: "5" is half a second, 500'000'000 ns, and "042" is
  // 42'000'000 ns.
  ExifFields big_endian = Date("2023:08:14 09:30:15", "5", "-05:30");
  big_endian.big_endian = true;
  ExifFields maker_note = Date("2023:08:14 09:30:15");
  // Far above the four bytes that fit in an entry, so the note lies in the IFD's data area, behind
  // the date.
  maker_note.maker_note_bytes = 4000;
  const std::string good = TiffBlock(Date("2023:08:14 09:30:15"));
  // The Exif IFD pointer of IFD0 sent past the end of the block.
  std::string far_pointer = good;
  // The pointer's value follows 8 bytes of header, 2 of entry count and 8 of tag, type and count.
  // Low byte first, the offset 26 (0x1A) becomes 0xFFF0, or 65520, in a block of 64 bytes.
  far_pointer[8 + 2 + 8] = '\xF0';
  far_pointer[8 + 2 + 9] = '\xFF';
  // An APP1 segment that claims more bytes than the file has.
  const std::string truncated = JpegWithExif(Date("2023:08:14 09:30:15")).substr(0, 40);

  struct Case {
    const char* label;
    // The extension decides whether EXIF is looked for, in upper or lower case; "n.xmp" holds a
    // good date that must be passed over.
    std::string name;
    std::string content;
    TimeSource source;
    // An offset is subtracted to reach UTC: +09:00 takes 9 * 3600 seconds off, and -05:30 adds 5 *
    // 3600 + 1800.
    std::int64_t key;
    // Shows the clock time as the camera wrote it, not shifted to UTC, with an offset only if the
    // file gives a valid one. A modification time is shown with the offset of the local zone.
    std::string text;
  } cases[] = {
      {"date alone", "a.jpg", JpegWithExif(Date("2023:08:14 09:30:15")), TimeSource::kExif,
       kShot * kSecond, "2023-08-14 09:30:15"},
      {"sub-seconds", "a.JPG", JpegWithExif(Date("2023:08:14 09:30:15", "042")), TimeSource::kExif,
       kShot * kSecond + 42'000'000, "2023-08-14 09:30:15.042"},
      {"offset east of UTC", "a.jpeg", JpegWithExif(Date("2023:08:14 09:30:15", "", "+09:00")),
       TimeSource::kExif, (kShot - 9 * 3600) * kSecond, "2023-08-14 09:30:15 +09:00"},
      {"big-endian RAW with sub-seconds and offset west", "a.NEF", TiffBlock(big_endian),
       TimeSource::kExif, (kShot + 5 * 3600 + 1800) * kSecond + 500'000'000,
       "2023-08-14 09:30:15.5 -05:30"},
      {"RAW as a bare TIFF", "DSC0001.ARW", good, TimeSource::kExif, kShot * kSecond,
       "2023-08-14 09:30:15"},
      {"a camera's maker note beside the date", "b.jpg", JpegWithExif(maker_note),
       TimeSource::kExif, kShot * kSecond, "2023-08-14 09:30:15"},
      {"date with dashes, junk sub-seconds and offset ignored", "c.jpg",
       JpegWithExif(Date("2023-08-14 09:30:15", "4x", "09:00")), TimeSource::kExif, kShot * kSecond,
       "2023-08-14 09:30:15"},
      {"JPEG without EXIF", "d.jpg", Jpeg(""), TimeSource::kModified, kModified * kSecond,
       "2023-11-14 22:13:20 +00:00"},
      {"EXIF without a date", "e.jpg", JpegWithExif(Date("", "123", "+01:00")),
       TimeSource::kModified, kModified * kSecond, "2023-11-14 22:13:20 +00:00"},
      {"a date of zeros, as cameras without a clock write", "f.jpg",
       JpegWithExif(Date("0000:00:00 00:00:00")), TimeSource::kModified, kModified * kSecond,
       "2023-11-14 22:13:20 +00:00"},
      {"a date of blanks", "g.jpg", JpegWithExif(Date("    :  :     :  :  ")),
       TimeSource::kModified, kModified * kSecond, "2023-11-14 22:13:20 +00:00"},
      {"a day no calendar has", "h.jpg", JpegWithExif(Date("2023:02:30 09:30:15")),
       TimeSource::kModified, kModified * kSecond, "2023-11-14 22:13:20 +00:00"},
      {"broken EXIF block", "i.jpg", Jpeg(far_pointer), TimeSource::kModified, kModified * kSecond,
       "2023-11-14 22:13:20 +00:00"},
      {"EXIF block of garbage", "j.jpg", Jpeg(std::string(300, '\xEE')), TimeSource::kModified,
       kModified * kSecond, "2023-11-14 22:13:20 +00:00"},
      {"truncated file", "k.jpg", truncated, TimeSource::kModified, kModified * kSecond,
       "2023-11-14 22:13:20 +00:00"},
      {"text under a photo's name", "l.jpg", "not a picture", TimeSource::kModified,
       kModified * kSecond, "2023-11-14 22:13:20 +00:00"},
      {"empty file", "m.CR3", "", TimeSource::kModified, kModified * kSecond,
       "2023-11-14 22:13:20 +00:00"},
      {"a kind that is not read for EXIF", "n.xmp", JpegWithExif(Date("2023:08:14 09:30:15")),
       TimeSource::kModified, kModified * kSecond, "2023-11-14 22:13:20 +00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each file is read right after it is written, so "a.jpg" and "a.JPG" do not disturb each
    // other even where the file system takes them for one name.
    const ShootingTime time = ReadShootingTime(Write(c.name, c.content));
    EXPECT_EQ(time.source, c.source);
    EXPECT_EQ(time.key, c.key);
    EXPECT_EQ(time.text, c.text);
  }
}

TEST_F(ShootingTimeTest, AMissingFileHasNoTimeAndSortsLast) {
  const ShootingTime time = ReadShootingTime(dir_ / "gone.jpg");
  EXPECT_EQ(time.source, TimeSource::kUnknown);
  // The largest key puts files without a time behind all the others in an ascending sort.
  EXPECT_EQ(time.key, INT64_MAX);
  EXPECT_EQ(time.text, "");
}

TEST_F(ShootingTimeTest, AnExifTimeWithoutOffsetIsThisMachinesLocalTime) {
  // POSIX zone strings count west of UTC as positive, so "JST-9" is nine hours ahead. It goes out
  // of scope before the fixture's zone does, which then puts the machine's back.
  const TimeZone tokyo("JST-9");
  const fs::path shot = Write("a.jpg", JpegWithExif(Date("2023:08:14 09:30:15")));
  const ShootingTime time = ReadShootingTime(shot);
  // 09:30:15 in Tokyo is 00:30:15 UTC, nine hours before kShot.
  EXPECT_EQ(time.key, (kShot - 9 * 3600) * kSecond);
  EXPECT_EQ(time.text, "2023-08-14 09:30:15");
  // The modification time is shown in local time too, with its offset.
  const ShootingTime modified = ReadShootingTime(Write("b.png", "png"));
  // 22:13:20 UTC plus nine hours passes midnight into the next day.
  EXPECT_EQ(modified.text, "2023-11-15 07:13:20 +09:00");
}

TEST_F(ShootingTimeTest, AModificationTimeKeepsItsFractionOfASecond) {
  // Write sets a time of whole seconds, so the fraction has to be put on afterwards.
  const fs::path file = Write("clip.mov", "");
  fs::last_write_time(
      file, std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(
                std::chrono::nanoseconds(kModified * kSecond + 250'000'000))));
  const ShootingTime time = ReadShootingTime(file);
  EXPECT_EQ(time.key, kModified * kSecond + 250'000'000);
  // The 250'000'000 ns are shown without trailing zeros.
  EXPECT_EQ(time.text, "2023-11-14 22:13:20.25 +00:00");
}

// A burst of one second from one camera, a second camera's shots of the same moments, a phone
// picture without EXIF and a RAW+JPEG pair with its sidecar, edited weeks later.
TEST_F(ShootingTimeTest, SortingABurstTwoCamerasAndPairs) {
  // As fractions the burst runs .125, .25, .5, in the order of the names. Read as whole numbers,
  // 5, 25 and 125 would turn it round.
  Write("A_003.jpg", JpegWithExif(Date("2023:08:14 09:30:15", "5")));
  Write("A_001.jpg", JpegWithExif(Date("2023:08:14 09:30:15", "125")));
  Write("A_002.jpg", JpegWithExif(Date("2023:08:14 09:30:15", "25")));
  Write("B_001.jpg", JpegWithExif(Date("2023:08:14 18:30:16", "", "+09:00")));  // 09:30:16 UTC
  Write("B_002.jpg", JpegWithExif(Date("2023:08:14 09:30:14")));
  Write("phone.png", "");
  // Replaces the time that Write gave. An empty PNG has no EXIF, so this alone places it.
  SetModified(dir_ / "phone.png", kShot + 1);  // between the burst and B_001
  // Three tenths fall between A_002 at .25 and A_003 at .5, so the pair has to land inside the
  // burst.
  Write("DSC9.ARW", TiffBlock(Date("2023:08:14 09:30:15", "3")));
  Write("DSC9.JPG", JpegWithExif(Date("2023:08:14 09:30:15", "3")));
  Write("DSC9.ARW.xmp", "<x:xmpmeta/>");  // modified long after the shot

  struct Case {
    const char* label;
    // With 1, the sidecar comes forward from the last place to the pair's. "DSC9.ARW.xmp" belongs
    // to the group of "DSC9" despite its two extensions.
    std::int16_t pair_flag;
    std::vector<std::string> expected;
  } cases[] = {
      {"each file by its own time",
       0,
       {"B_002.jpg", "A_001.jpg", "A_002.jpg", "DSC9.ARW", "DSC9.JPG", "A_003.jpg", "phone.png",
        "B_001.jpg", "DSC9.ARW.xmp"}},
      {"pairs move as one, at their earliest member's time",
       1,
       {"B_002.jpg", "A_001.jpg", "A_002.jpg", "DSC9.ARW.xmp", "DSC9.ARW", "DSC9.JPG", "A_003.jpg",
        "phone.png", "B_001.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RenameJob job;
    job.work_dir = dir_.path();
    job.pair_flag = c.pair_flag;
    // The order matters where keys are equal: DSC9.ARW stands before DSC9.JPG and phone.png before
    // B_001.jpg, and the sort must keep them so. The sidecar stands first in its group and stays
    // first when the group moves.
    job.cur_names = {"DSC9.ARW.xmp", "DSC9.ARW",  "A_003.jpg", "A_001.jpg", "phone.png",
                     "DSC9.JPG",     "B_001.jpg", "A_002.jpg", "B_002.jpg"};
    job.new_names = std::vector<std::string>(job.cur_names.size(), "stale");
    // Filled without a lock, so the calls must come one at a time.
    std::vector<std::size_t> progress;
    const std::vector<ShootingTime> times =
        SortByShootingTime(job, [&](std::size_t done, std::size_t total) {
          EXPECT_EQ(total, 9u);
          progress.push_back(done);
        });
    EXPECT_EQ(job.cur_names, c.expected);
    EXPECT_TRUE(job.new_names.empty());
    // One call per file, counted from 1 up to the total, with none skipped or repeated.
    EXPECT_EQ(progress, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // The times come back in the new order.
    ASSERT_EQ(times.size(), job.cur_names.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
      SCOPED_TRACE(job.cur_names[i]);
      // Each time is the file's own even when pairs move as one: the sidecar sorts with the pair
      // but still comes back with its later modification time.
      EXPECT_EQ(times[i].key, ReadShootingTime(dir_ / job.cur_names[i]).key);
    }
  }
}

}  // namespace
}  // namespace pelmo
