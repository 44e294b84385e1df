// pelmo-batch on loop-mounted ext4 images cut off as by a power cut: the file system is shut
// down without flushing its log (EXT4_IOC_SHUTDOWN, EXT4_GOING_FLAGS_NOLOGFLUSH), so whatever
// is not on disk yet is lost. Runs that make copies of file data (--keep-old, and --delete-old
// with read-only old files, which stay beside their renamed copies) are cut right after they
// exit and at seeded moments within them; then the image is mounted again and --recover runs.
// Every copy must then be whole (the same bytes as its old file) or absent, never empty or cut
// short; no old file is lost; nothing stays in "Zididozo"; and a journal whose end is on disk
// stands only over copies that are on disk: its run's files are as it records them before
// the repair looks at them. All of it with the journal on the photos' image and on a second
// image, as with photos on a card and the journal on the internal disk. Runs that only rename
// (every file in place, or a shift along one chain) do not wait for their end to reach the disk:
// cut right after them, the repair finds them done and they are undone as finished runs.
// The moments come from a seeded generator; PELMO_POWERCUT_SEED repeats a failed run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "card.h"
#include "journal.h"
#include "renaming_plan.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using testing::LastLine;
using testing::RunProgram;
using testing::StartProgram;

// The shutdown request of ext4 (and of XFS, whose number it shares), and its flag that drops
// the log instead of writing it.
constexpr unsigned long kShutdown = _IOR('X', 125, std::uint32_t);
constexpr std::uint32_t kNoLogFlush = 2;

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A small ext4 image attached to a loop device and mounted in dir/name.
class Image {
 public:
  Image(const fs::path& dir, const std::string& name)
      : image_(dir / (name + ".img")), mount_(dir / name), log_(dir / (name + ".log")) {
    fs::create_directory(mount_);
    { std::ofstream(image_, std::ios::binary).close(); }
    fs::resize_file(image_, std::uintmax_t{64} << 20);
    if (!RunProgram({"mkfs.ext4", "-q", "-F", image_.string()}, log_)) {
      error_ = "mkfs.ext4 failed: " + LastLine(log_);
      return;
    }
    Mount();
  }
  ~Image() { Unmount(); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const fs::path& root() const { return mount_; }

  // The power cut: what is not on disk now never gets there.
  bool Cut() {
    const int fd = ::open(mount_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    std::uint32_t flags = kNoLogFlush;
    const bool done = ::ioctl(fd, kShutdown, &flags) == 0;
    ::close(fd);
    return done;
  }

  // Puts everything written so far on disk (before a round begins).
  void Sync() {
    const int fd = ::open(mount_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::syncfs(fd);
      ::close(fd);
    }
  }

  // After the cut: unmounted and mounted again, which replays the part of the log that
  // reached the disk. The loop device stays attached, so that the folders keep their device
  // number (by which the journal finds its folder); a shut-down ext4 writes nothing more to it.
  bool Remount() {
    if (!RunProgram({"umount", mount_.string()}, log_)) {
      error_ = "umount failed: " + LastLine(log_);
      return false;
    }
    if (!RunProgram({"mount", "-t", "ext4", loop_, mount_.string()}, log_)) {
      error_ = "mount failed: " + LastLine(log_);
      mounted_ = false;
      return false;
    }
    return true;
  }

 private:
  bool Mount() {
    const fs::path loop_file = image_.parent_path() / "loop.txt";
    if (!RunProgram(
            {"sh", "-c", "losetup -f --show \"$0\" > \"$1\"", image_.string(), loop_file.string()},
            log_)) {
      error_ = "losetup failed: " + LastLine(log_);
      return false;
    }
    loop_ = LastLine(loop_file);
    if (!RunProgram({"mount", "-t", "ext4", loop_, mount_.string()}, log_)) {
      error_ = "mount failed: " + LastLine(log_);
      RunProgram({"losetup", "-d", loop_}, log_);
      loop_.clear();
      return false;
    }
    mounted_ = true;
    return true;
  }
  void Unmount() {
    if (mounted_ && !RunProgram({"umount", mount_.string()}, log_))
      RunProgram({"umount", "-l", mount_.string()}, log_);
    mounted_ = false;
    if (!loop_.empty()) RunProgram({"losetup", "-d", loop_}, log_);
    loop_.clear();
  }

  fs::path image_;
  fs::path mount_;
  fs::path log_;
  std::string loop_;
  std::string error_;
  bool mounted_ = false;
};

// The old files kept (a copy each), read-only old files with --delete-old (a copy each for
// two in three), every file renamed in place, and a shift: every file takes the name the one
// before it had (a chain, renamed in place from its free end).
enum class Kind { kKeepOld, kReadOnlyDeleteOld, kInPlace, kShift };

const char* KindLabel(Kind kind) {
  switch (kind) {
    case Kind::kKeepOld:
      return "--keep-old";
    case Kind::kReadOnlyDeleteOld:
      return "read-only files, --delete-old";
    case Kind::kInPlace:
      return "every file renamed in place";
    case Kind::kShift:
      return "every file takes the name of the one before it";
  }
  return "";
}

struct Layout {
  const char* label;
  bool journal_elsewhere;
};

struct File {
  std::string old_name;
  std::string new_name;
  std::string content;
  bool read_only = false;
};

class PowerCutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* given = std::getenv("PELMO_POWERCUT_SEED");
    seed_ = given != nullptr ? std::strtoull(given, nullptr, 10) : std::random_device{}();
    random_.seed(seed_);
    dir_ = fs::temp_directory_path() / ("pelmo-powercut-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    photos_.reset();
    journal_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The images of one layout; false (with a failure) where they cannot be made.
  bool MakeImages(const Layout& layout) {
    photos_.reset();
    journal_.reset();
    photos_ = std::make_unique<Image>(dir_, "photos");
    if (!photos_->ok()) {
      ADD_FAILURE() << photos_->error();
      return false;
    }
    if (layout.journal_elsewhere) {
      journal_ = std::make_unique<Image>(dir_, "journal");
      if (!journal_->ok()) {
        ADD_FAILURE() << journal_->error();
        return false;
      }
    }
    state_ = (journal_ ? journal_->root() : photos_->root()) / "state";
    work_ = photos_->root() / "work";
    return true;
  }

  // A fresh working folder: files of 4 to 64 KiB, every third one writable under --delete-old
  // (renamed in place) and the others read-only (each gets a renamed copy beside it). In a
  // shift p001.jpg ... take the names p000.jpg ...
  void MakeFiles(Kind kind) {
    fs::remove_all(work_);
    fs::remove_all(state_);
    fs::create_directories(work_);
    fs::create_directories(state_);
    files_.clear();
    std::uniform_int_distribution<int> size(4 << 10, 64 << 10);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < kFiles; ++i) {
      File file;
      char name[32];
      std::snprintf(name, sizeof name, kind == Kind::kShift ? "p%03d.jpg" : "dsc%04d.jpg",
                    kind == Kind::kShift ? i + 1 : i);
      file.old_name = name;
      std::snprintf(name, sizeof name, kind == Kind::kShift ? "p%03d.jpg" : "img%03d.jpg", i);
      file.new_name = name;
      file.content.resize(static_cast<std::size_t>(size(random_)));
      for (char& c : file.content) c = static_cast<char>(byte(random_));
      file.read_only = kind == Kind::kReadOnlyDeleteOld && i % 3 != 0;
      std::ofstream(work_ / file.old_name, std::ios::binary) << file.content;
      if (file.read_only) fs::permissions(work_ / file.old_name, fs::perms(0444));
      files_.push_back(std::move(file));
    }
    photos_->Sync();
    if (journal_) journal_->Sync();
  }

  std::vector<std::string> Args(Kind kind) const {
    return {PELMO_BATCH_PATH, kind == Kind::kKeepOld ? "--keep-old" : "--delete-old", "-p",
            kind == Kind::kShift ? "p" : "img", work_.string()};
  }

  // Runs pelmo-batch and cuts the power delay after its start, or (delay negative) right after
  // it exits. Returns how long the run took where it was not cut short.
  std::chrono::microseconds RunAndCut(Kind kind, std::chrono::microseconds delay) {
    fs::remove(dir_ / "run.log");
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = StartProgram(Args(kind), dir_ / "run.log");
    EXPECT_GT(pid, 0);
    int status = 0;
    if (delay.count() >= 0) {
      std::this_thread::sleep_for(delay);
      EXPECT_TRUE(photos_->Cut());
      if (journal_) {
        EXPECT_TRUE(journal_->Cut());
      }
    }
    // Once its disk is gone, every call of the run fails at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);  // the run this test started, and no other
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the run did not end after the cut";
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    if (delay.count() < 0) {
      // Read-only old files are reported as kept (exit status 1); nothing else may be.
      const int expected = kind == Kind::kReadOnlyDeleteOld ? 1 : 0;
      const std::string log = ReadAll(dir_ / "run.log");
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == expected) << log;
      std::istringstream lines(log);
      for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(line.find("いくつかのファイルは作成出来ませんでした") != std::string::npos ||
                    line.find("は読み取り専用なので削除しません") != std::string::npos)
            << line;
      }
      EXPECT_TRUE(photos_->Cut());
      if (journal_) {
        EXPECT_TRUE(journal_->Cut());
      }
    }
    EXPECT_TRUE(photos_->Remount()) << photos_->error();
    if (journal_) {
      EXPECT_TRUE(journal_->Remount()) << journal_->error();
    }
    return took;
  }

  // The run's journal as it reached the disk; false when none did.
  bool ReadTheJournal(detail::RunJournal& journal) {
    fs::path newest;
    std::error_code error;
    for (const auto& item : fs::recursive_directory_iterator(state_, error))
      if (item.path().extension() == ".journal" && item.path() > newest) newest = item.path();
    std::string why;
    if (newest.empty()) return false;
    EXPECT_TRUE(detail::ReadJournal(newest, journal, why)) << newest << ": " << why;
    return true;
  }

  // A journal whose end is on disk stands over the folder as it records it: every copy it calls
  // made is whole, every file it calls renamed is under its new name, and where the run did all
  // it had to, "Zididozo" is gone.
  void CheckEnd(const detail::RunJournal& journal) {
    if (!journal.ended) return;
    const bool all_done = std::all_of(
        journal.entries.begin(), journal.entries.end(), [](const detail::JournalEntry& entry) {
          return detail::HasArrived(static_cast<detail::State>(entry.end_state));
        });
    if (all_done) {
      EXPECT_FALSE(fs::exists(work_ / "Zididozo")) << "the end was recorded before the clean-up";
    }
    std::map<std::string, const File*> by_old;
    for (const File& file : files_) by_old[file.old_name] = &file;
    for (const detail::JournalEntry& entry : journal.entries) {
      const File& file = *by_old.at(entry.old_name);
      const auto state = static_cast<detail::State>(entry.end_state);
      SCOPED_TRACE(entry.old_name + " -> " + entry.new_name);
      if (state == detail::State::kArrivedBesideOld) {
        EXPECT_EQ(ReadAll(work_ / entry.new_name), file.content)
            << "the journal's end stands over a copy that is not on disk";
        EXPECT_EQ(ReadAll(work_ / entry.old_name), file.content);
      } else if (state == detail::State::kArrived) {
        EXPECT_EQ(ReadAll(work_ / entry.new_name), file.content)
            << "the journal's end stands over a rename that is not on disk";
        if (!TakenByAnother(entry.old_name)) {
          EXPECT_FALSE(fs::exists(work_ / entry.old_name));
        }
      } else if (state == detail::State::kNotMade) {
        // The disk went while the run worked: the end says so, and no copy has the new name
        // (in a shift it is still the next file's old name).
        if (std::none_of(files_.begin(), files_.end(),
                         [&](const File& other) { return other.old_name == entry.new_name; })) {
          EXPECT_FALSE(fs::exists(work_ / entry.new_name));
        } else {
          EXPECT_NE(ReadAll(work_ / entry.new_name), file.content);
        }
        EXPECT_EQ(ReadAll(work_ / entry.old_name), file.content);
      } else {
        ADD_FAILURE() << "unexpected end state " << detail::StateName(state);
      }
    }
  }

  // Whether the name is the new name of one of the files (in a shift every old name but the
  // first is).
  bool TakenByAnother(const std::string& old_name) const {
    return std::any_of(files_.begin(), files_.end(),
                       [&](const File& file) { return file.new_name == old_name; });
  }

  // After --recover: every old file that stays is whole, every copy is whole or absent (and
  // present where the journal holds the answer but not the end: the repair completes them),
  // every file renamed in place is under exactly one of its names (a shift wholly under its old
  // names or wholly under its new ones), and nothing else is in the folder.
  void CheckRecovered(Kind kind, bool answered) {
    if (kind == Kind::kShift) return CheckShiftRecovered();
    std::map<std::string, bool> expected;
    for (const File& file : files_) {
      SCOPED_TRACE(file.old_name + " -> " + file.new_name);
      expected[file.old_name] = expected[file.new_name] = true;
      const bool old_there = fs::exists(work_ / file.old_name);
      const bool new_there = fs::exists(work_ / file.new_name);
      if (old_there) {
        EXPECT_EQ(ReadAll(work_ / file.old_name), file.content);
      }
      if (new_there) {
        EXPECT_EQ(ReadAll(work_ / file.new_name), file.content)
            << "a copy that is not whole: " << fs::file_size(work_ / file.new_name) << " of "
            << file.content.size() << " bytes";
      }
      if (kind == Kind::kKeepOld || file.read_only) {
        EXPECT_TRUE(old_there) << "an old file that stays is gone";
        if (answered) {
          EXPECT_TRUE(new_there) << "the repair did not complete the copy";
        }
      } else {
        EXPECT_NE(old_there, new_there) << "renamed in place: under exactly one name";
      }
    }
    EXPECT_FALSE(fs::exists(work_ / "Zididozo")) << "the repair left the temporary folder";
    for (const auto& item : fs::directory_iterator(work_)) {
      const std::string name = item.path().filename().string();
      EXPECT_TRUE(expected.count(name) == 1) << "left in the folder: " << name;
    }
  }

  void CheckShiftRecovered() {
    const bool at_new = !fs::exists(work_ / files_.back().old_name);
    std::size_t names = 0;
    for (const File& file : files_) {
      SCOPED_TRACE(file.old_name + " -> " + file.new_name);
      EXPECT_EQ(ReadAll(work_ / (at_new ? file.new_name : file.old_name)), file.content)
          << (at_new ? "the repair left the shift half done" : "an old file is lost");
    }
    for (const auto& item : fs::directory_iterator(work_)) {
      ++names;
      EXPECT_NE(item.path().filename(), "Zididozo") << "the repair left the temporary folder";
    }
    EXPECT_EQ(names, files_.size()) << "a name too many or too few";
  }

  // One round: a fresh folder, the run cut at delay (negative: after it), then the checks.
  std::chrono::microseconds Round(Kind kind, std::chrono::microseconds delay) {
    MakeFiles(kind);
    const auto took = RunAndCut(kind, delay);
    detail::RunJournal journal;
    const bool journaled = ReadTheJournal(journal);
    if (journaled) CheckEnd(journal);
    const fs::path log = dir_ / "recover.log";
    fs::remove(log);
    std::vector<std::string> recover = {PELMO_BATCH_PATH, "--recover", work_.string()};
    EXPECT_TRUE(RunProgram(recover, log)) << ReadAll(log);
    const bool answered =
        journaled && journal.answer != detail::JournalAnswer::kNone && !journal.ended;
    CheckRecovered(kind, answered);
    return took;
  }

  // A run whose every file arrived does not wait for its end to reach the disk: cut right
  // after it, the repair finds every file under its new name, and the run is undone as one
  // that ended by itself.
  void CheckUndoneAfterTheCut() {
    for (const File& file : files_) {
      EXPECT_EQ(ReadAll(work_ / file.new_name), file.content) << file.new_name;
      if (!TakenByAnother(file.old_name)) {
        EXPECT_FALSE(fs::exists(work_ / file.old_name)) << file.old_name;
      }
    }
    const fs::path log = dir_ / "undo.log";
    fs::remove(log);
    EXPECT_TRUE(RunProgram({PELMO_BATCH_PATH, "--undo", work_.string()}, log)) << ReadAll(log);
    std::set<std::string> old_names;
    for (const File& file : files_) {
      EXPECT_EQ(ReadAll(work_ / file.old_name), file.content) << file.old_name;
      old_names.insert(file.old_name);
    }
    for (const File& file : files_) {
      if (old_names.count(file.new_name) == 0) {
        EXPECT_FALSE(fs::exists(work_ / file.new_name)) << file.new_name;
      }
    }
  }

  static constexpr int kFiles = 120;
  std::uint64_t seed_ = 0;
  std::mt19937_64 random_;
  fs::path dir_;
  std::unique_ptr<Image> photos_;
  std::unique_ptr<Image> journal_;
  fs::path state_;
  fs::path work_;
  std::vector<File> files_;
};

TEST_F(PowerCutTest, CopiesAreWholeOrAbsentAndTheEndStandsOnlyOverWhatIsOnDisk) {
  SCOPED_TRACE("PELMO_POWERCUT_SEED=" + std::to_string(seed_));
  constexpr int kCutsWithin = 6;
  for (const Layout layout :
       {Layout{"journal on the photos' image", false}, Layout{"journal on a second image", true}}) {
    SCOPED_TRACE(layout.label);
    if (!MakeImages(layout)) return;
    ::setenv("XDG_STATE_HOME", state_.c_str(), 1);
    for (const Kind kind :
         {Kind::kKeepOld, Kind::kReadOnlyDeleteOld, Kind::kInPlace, Kind::kShift}) {
      SCOPED_TRACE(KindLabel(kind));
      std::chrono::microseconds took{};
      {
        SCOPED_TRACE("cut right after the run");
        took = Round(kind, std::chrono::microseconds(-1));
        if (kind == Kind::kInPlace || kind == Kind::kShift) CheckUndoneAfterTheCut();
      }
      // The moments within: anywhere from the start to a little past the run's length.
      std::uniform_int_distribution<std::int64_t> moment(0, took.count() * 11 / 10);
      for (int cut = 0; cut < kCutsWithin; ++cut) {
        const std::chrono::microseconds delay(moment(random_));
        SCOPED_TRACE("cut " + std::to_string(delay.count()) + " µs after the start");
        Round(kind, delay);
        if (HasFatalFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace pelmo
