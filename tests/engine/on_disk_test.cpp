// What the journal calls done is on disk before it says so: every copy of file data reaches the
// disk before it gets its name, all of a run's copies (and companion files) in one batch; the
// working folder is flushed after the run's last change, on every route; a copy or a folder
// that cannot be flushed is reported and not recorded as done. And the repair of a run whose end
// is recorded finishes what a power cut took back from the folder, and nothing else.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine.h"
#include "fault_layer.h"
#include "file_layer.h"
#include "journal.h"
#include "renaming_plan.h"
#include "run_fixture.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using testing::Call;
using testing::Disk;
using testing::FaultyFiles;
using testing::HasStatus;
using testing::Lines;
using testing::Op;
using testing::WorkFolder;
using Files = std::map<std::string, std::string>;

const Files kThree = {{"a.jpg", "AAA"}, {"b.jpg", "BBBB"}, {"c.jpg", "CCCCC"}};

// What a disk that lost a file's data leaves: the file, empty, with the time it was given.
void LoseData(const fs::path& file) {
#ifdef _WIN32
  // The file's own time, to the last 100 ns, as the file layer reads it.
  const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << file;
  FILETIME written{};
  EXPECT_TRUE(::GetFileTime(handle, nullptr, nullptr, &written));
  EXPECT_TRUE(::SetEndOfFile(handle));
  EXPECT_TRUE(::SetFileTime(handle, nullptr, nullptr, &written));
  ::CloseHandle(handle);
#else
  const fs::file_time_type time = fs::last_write_time(file);
  fs::resize_file(file, 0);
  fs::last_write_time(file, time);
#endif
}

bool IsPart(const fs::path& path) { return path.filename().string().rfind(".pelmo-part-", 0) == 0; }

class OnDisk : public testing::OwnJournalsTest {
 protected:
  static detail::RunJournal Journal(const WorkFolder& work) {
    detail::RunJournal journal;
    std::vector<Problem> problems;
    EXPECT_TRUE(detail::NewestJournal(work.dir(), journal, problems));
    return journal;
  }
};

struct Route {
  const char* label;
  std::vector<std::string> cur;
  std::vector<std::string> fresh;
  bool ok;
  Disk disk;
  std::vector<std::string> read_only;
  std::size_t copies;  // copies of file data the run makes
};

const Route kRoutes[] = {
    {"Cancel, in place",
     {"a.jpg", "b.jpg", "c.jpg"},
     {"x.jpg", "y.jpg", "z.jpg"},
     false,
     Disk::kHardLinks,
     {},
     3},
    {"Cancel, a shift", {"a.jpg", "b.jpg"}, {"b.jpg", "x.jpg"}, false, Disk::kHardLinks, {}, 2},
    {"Cancel, a cycle",
     {"a.jpg", "b.jpg", "c.jpg"},
     {"b.jpg", "c.jpg", "a.jpg"},
     false,
     Disk::kHardLinks,
     {},
     3},
    {"Cancel, through the temporary folder",
     {"a.jpg", "b.jpg"},
     {"a.jpg", "x.jpg"},
     false,
     Disk::kHardLinks,
     {},
     2},
    {"OK, read-only old files",
     {"a.jpg", "b.jpg", "c.jpg"},
     {"x.jpg", "y.jpg", "z.jpg"},
     true,
     Disk::kHardLinks,
     {"a.jpg", "c.jpg"},
     2},
    {"OK, in place",
     {"a.jpg", "b.jpg", "c.jpg"},
     {"x.jpg", "y.jpg", "z.jpg"},
     true,
     Disk::kHardLinks,
     {},
     0},
    {"OK, a cycle",
     {"a.jpg", "b.jpg", "c.jpg"},
     {"b.jpg", "c.jpg", "a.jpg"},
     true,
     Disk::kHardLinks,
     {},
     0},
    {"OK, without hard links, a file through the temporary folder",
     {"a.jpg", "b.jpg"},
     {"a.jpg", "x.jpg"},
     true,
     Disk::kNoHardLinks,
     {},
     0},
    {"OK, the temporary folder on another device",
     {"a.jpg", "b.jpg"},
     {"a.jpg", "x.jpg"},
     true,
     Disk::kTempElsewhere,
     {},
     2},
    {"Cancel, the temporary folder on another device",
     {"a.jpg", "b.jpg", "c.jpg"},
     {"x.jpg", "y.jpg", "z.jpg"},
     false,
     Disk::kTempElsewhere,
     {},
     3},
};

// Every copy reaches the disk before it gets its name, the copies of one step of the run
// together; the working folder reaches the disk after the run's last change in it, whichever
// way the run went, and the journal then records the end.
TEST_F(OnDisk, CopiesAndTheWorkingFolderReachTheDiskBeforeTheEnd) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    WorkFolder work(kThree);
    for (const std::string& name : route.read_only) work.MakeReadOnly(name);
    FaultyFiles files;
    files.Use(route.disk);
    RenameJob job = work.Job(route.cur, route.fresh);
    job.txt_flag = 1;
    const Outcome outcome = RunRenaming(
        job, [&route] { return route.ok; }, files);
    std::map<fs::path, std::size_t> flushed;
    std::size_t copies = 0;
    std::size_t last_work_change = 0;  // a move changes both folders
    std::size_t last_temp_change = 0;
    std::size_t last_work_flush = 0;
    std::size_t last_temp_flush = 0;
    const fs::path temp = work / "Zididozo";
    for (std::size_t i = 0; i < files.calls.size(); ++i) {
      const Call& call = files.calls[i];
      if (call.failed) continue;
      if (call.op == Op::kCopy) ++copies;
      if (call.op == Op::kFlushFile) flushed.emplace(call.path, i);
      if (call.op == Op::kMove && IsPart(call.path)) {
        EXPECT_EQ(flushed.count(call.path), 1u) << call.path << " got its name before the disk";
      }
      if (call.op == Op::kFlushFolder && call.path == work.dir()) last_work_flush = i;
      if (call.op == Op::kFlushFolder && call.path == temp) last_temp_flush = i;
      const bool changes = call.op == Op::kMove || call.op == Op::kDelete ||
                           call.op == Op::kRemoveFolder || call.op == Op::kCreateTextFile ||
                           call.op == Op::kLink || call.op == Op::kMakeFolder;
      // A move changes both of its folders, a link and a copy the one they make a name in.
      if (!changes || call.result) continue;
      std::vector<fs::path> changed;
      if (call.op != Op::kLink) changed.push_back(call.path.parent_path());
      if (!call.to.empty()) changed.push_back(call.to.parent_path());
      for (const fs::path& folder : changed) {
        if (folder == temp) last_temp_change = i;
        if (folder == work.dir()) last_work_change = i;
      }
    }
    const detail::RunJournal journal = Journal(work);
    EXPECT_TRUE(journal.ended);
    EXPECT_EQ(copies, route.copies);
    EXPECT_EQ(flushed.size(), route.copies + journal.companions.size())
        << "each copy and each companion file flushed once";
    // Every change is on disk at the end: the working folder's by its flush, and those in the
    // temporary folder by its own flush where it stays, or with the working folder's flush
    // after its removal.
    if (last_work_change > 0) {
      EXPECT_GT(last_work_flush, last_work_change)
          << "a change after the folder's last flush: "
          << testing::OpName(files.calls[last_work_change].op) << " "
          << files.calls[last_work_change].path << " " << files.calls[last_work_change].to;
    }
    if (work.Exists("Zididozo")) {
      EXPECT_GT(last_temp_flush, last_temp_change) << "a change in Zididozo after its flush";
    } else {
      EXPECT_GT(last_work_flush, last_temp_change);
    }
    // The copies and the companions, each in a batch of their own (copies into the temporary
    // folder before the question, then those of the answer).
    std::size_t batched = 0;
    for (const std::size_t size : files.batches) batched += size;
    EXPECT_EQ(batched, flushed.size());
    EXPECT_LE(files.batches.size(), 3u);
    EXPECT_FALSE(work.Exists("Zididozo") && route.ok) << Lines(outcome);
  }
}

// A copy whose data cannot be put on disk is removed again and reported, and the end records
// it as not made; the other copies of its batch are done.
TEST_F(OnDisk, ACopyThatCannotBeFlushedIsNotRecordedAsDone) {
  for (const bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "OK, read-only old files" : "Cancel");
    WorkFolder work(kThree);
    if (ok) {
      for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) work.MakeReadOnly(name);
    }
    FaultyFiles files;
    std::size_t flushes = 0;
    files.fail = [&flushes](std::size_t, Op op) { return op == Op::kFlushFile && flushes++ == 1; };
    RenameJob job = work.Job({"a.jpg", "b.jpg", "c.jpg"}, {"x.jpg", "y.jpg", "z.jpg"});
    const Outcome outcome = RunRenaming(
        job, [ok] { return ok; }, files);
    EXPECT_TRUE(HasStatus(outcome, Status::kCopyNotOnDisk, "b.jpg", "y.jpg")) << Lines(outcome);
    EXPECT_EQ(work.Contents(), (Files{{"a.jpg", "AAA"},
                                      {"b.jpg", "BBBB"},
                                      {"c.jpg", "CCCCC"},
                                      {"x.jpg", "AAA"},
                                      {"z.jpg", "CCCCC"}}));
    const detail::RunJournal journal = Journal(work);
    ASSERT_TRUE(journal.ended);
    ASSERT_EQ(journal.entries.size(), 3u);
    EXPECT_EQ(static_cast<detail::State>(journal.entries[0].end_state),
              detail::State::kArrivedBesideOld);
    EXPECT_EQ(static_cast<detail::State>(journal.entries[1].end_state), detail::State::kNotMade);
  }
}

// A working folder (or temporary folder) that cannot be put on disk at the end: reported, and
// the journal gets no end, so that the repair finds the folder as the disk holds it.
TEST_F(OnDisk, AFolderThatCannotBeFlushedLeavesTheRunForTheRepair) {
  struct Case {
    const char* label;
    std::vector<std::string> cur;
    std::vector<std::string> fresh;
    bool ok;
    Status status;
  } cases[] = {
      {"OK, in place", {"a.jpg"}, {"x.jpg"}, true, Status::kWorkNotOnDisk},
      {"Cancel, in place", {"a.jpg"}, {"x.jpg"}, false, Status::kWorkNotOnDisk},
      {"OK, a swap", {"a.jpg", "b.jpg"}, {"b.jpg", "a.jpg"}, true, Status::kWorkNotOnDiskKeepTemp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WorkFolder work(kThree);
    FaultyFiles files;
    const fs::path dir = work.dir();
    files.fail = [&files, dir](std::size_t index, Op op) {
      return op == Op::kFlushFolder && files.calls[index].path == dir;
    };
    RenameJob job = work.Job(c.cur, c.fresh);
    const Outcome outcome = RunRenaming(
        job, [&c] { return c.ok; }, files);
    EXPECT_TRUE(HasStatus(outcome, c.status)) << Lines(outcome);
    EXPECT_TRUE(LookAtLastRun(work.dir()).repair_due);
    const Files left = work.Contents();
    const Repair repair = RepairInterruptedRun(work.dir());
    EXPECT_FALSE(repair.outcome.failed) << Lines(repair.outcome);
    Files expected = left;
    for (auto it = expected.begin(); it != expected.end();)
      it = it->first.rfind("Zididozo/", 0) == 0 ? expected.erase(it) : std::next(it);
    EXPECT_EQ(work.Contents(), expected) << "the repair finds the run done";
    EXPECT_FALSE(LookAtLastRun(work.dir()).repair_due);
  }
}

// Companion files: all made in one batch, put on disk in one batch, their names with the
// working folder's flush; one that cannot be put on disk is removed, reported and left out of
// the journal's end.
TEST_F(OnDisk, CompanionFilesReachTheDiskTogether) {
  WorkFolder work(kThree);
  FaultyFiles files;
  files.fail = [&files](std::size_t index, Op op) {
    return op == Op::kFlushFile && files.calls[index].path.filename() == "y.txt";
  };
  RenameJob job = work.Job({"a.jpg", "b.jpg", "c.jpg"}, {"x.jpg", "y.jpg", "z.jpg"});
  job.txt_flag = 1;
  const Outcome outcome = RunRenaming(
      job, [] { return true; }, files);
  EXPECT_TRUE(HasStatus(outcome, Status::kCompanionNotMade, "y.txt")) << Lines(outcome);
  EXPECT_EQ(work.Contents(), (Files{{"x.jpg", "AAA"},
                                    {"y.jpg", "BBBB"},
                                    {"z.jpg", "CCCCC"},
                                    {"x.txt", "x.jpg\r\n"},
                                    {"z.txt", "z.jpg\r\n"}}));
  EXPECT_EQ(files.batches, std::vector<std::size_t>{3});
  EXPECT_EQ(files.Count(Op::kCreateTextFile), 3u);
  std::size_t last_create = 0;
  std::size_t last_work_flush = 0;
  for (std::size_t i = 0; i < files.calls.size(); ++i) {
    if (files.calls[i].op == Op::kCreateTextFile) last_create = i;
    if (files.calls[i].op == Op::kFlushFolder && files.calls[i].path == work.dir())
      last_work_flush = i;
  }
  EXPECT_GT(last_work_flush, last_create);
  const detail::RunJournal journal = Journal(work);
  ASSERT_TRUE(journal.ended);
  std::vector<std::string> recorded;
  for (const detail::JournalCompanion& companion : journal.companions)
    recorded.push_back(companion.name);
  EXPECT_EQ(recorded, (std::vector<std::string>{"x.txt", "z.txt"}));
}

// A finished run, and then the folder as a power cut may leave it where the end was recorded
// before the disk held everything (as older versions did): the repair finishes the run. What
// the user changed after the run is no loss and stays as it is.
TEST_F(OnDisk, RepairFinishesAnEndedRunThatTheDiskLost) {
  struct Case {
    const char* label;
    bool ok;
    std::function<void(const WorkFolder&)> damage;
    Files expected;
    RepairWay way;
  } cases[] = {
      {"Cancel: copies and a companion left empty",
       false,
       [](const WorkFolder& work) {
         LoseData(work / "x.jpg");
         LoseData(work / "z.jpg");
         LoseData(work / "y.txt");
       },
       {{"a.jpg", "AAA"},
        {"b.jpg", "BBBB"},
        {"c.jpg", "CCCCC"},
        {"x.jpg", "AAA"},
        {"y.jpg", "BBBB"},
        {"z.jpg", "CCCCC"},
        {"x.txt", "x.jpg\r\n"},
        {"y.txt", "y.jpg\r\n"},
        {"z.txt", "z.jpg\r\n"}},
       RepairWay::kCopiesCompleted},
      {"OK: a rename and the clean-up taken back",
       true,
       [](const WorkFolder& work) {
         fs::rename(work / "y.jpg", work / "b.jpg");
         fs::create_directory(work / "Zididozo");
         fs::create_hard_link(work / "x.jpg", work / "Zididozo" / "x.jpg");
       },
       {{"x.jpg", "AAA"},
        {"y.jpg", "BBBB"},
        {"z.jpg", "CCCCC"},
        {"x.txt", "x.jpg\r\n"},
        {"y.txt", "y.jpg\r\n"},
        {"z.txt", "z.jpg\r\n"}},
       RepairWay::kOnToNewNames},
      {"Cancel: the user emptied a copy",
       false,
       [](const WorkFolder& work) { fs::resize_file(work / "x.jpg", 0); },
       {{"a.jpg", "AAA"},
        {"b.jpg", "BBBB"},
        {"c.jpg", "CCCCC"},
        {"x.jpg", ""},
        {"y.jpg", "BBBB"},
        {"z.jpg", "CCCCC"},
        {"x.txt", "x.jpg\r\n"},
        {"y.txt", "y.jpg\r\n"},
        {"z.txt", "z.jpg\r\n"}},
       RepairWay::kNone},
      {"Cancel: the user deleted a copy and edited another",
       false,
       [](const WorkFolder& work) {
         fs::remove(work / "x.jpg");
         work.Write("y.jpg", "EDITED");
         fs::remove(work / "z.txt");
       },
       {{"a.jpg", "AAA"},
        {"b.jpg", "BBBB"},
        {"c.jpg", "CCCCC"},
        {"y.jpg", "EDITED"},
        {"z.jpg", "CCCCC"},
        {"x.txt", "x.jpg\r\n"},
        {"y.txt", "y.jpg\r\n"}},
       RepairWay::kNone},
      {"OK: the user renamed a file and replaced one",
       true,
       [](const WorkFolder& work) {
         fs::rename(work / "x.jpg", work / "mine.jpg");
         fs::remove(work / "y.jpg");
         work.Write("y.jpg", "ANOTHER");
       },
       {{"mine.jpg", "AAA"},
        {"y.jpg", "ANOTHER"},
        {"z.jpg", "CCCCC"},
        {"x.txt", "x.jpg\r\n"},
        {"y.txt", "y.jpg\r\n"},
        {"z.txt", "z.jpg\r\n"}},
       RepairWay::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WorkFolder work(kThree);
    RenameJob job = work.Job({"a.jpg", "b.jpg", "c.jpg"}, {"x.jpg", "y.jpg", "z.jpg"});
    job.txt_flag = 1;
    const Outcome run = RunRenaming(job, [&c] { return c.ok; });
    ASSERT_FALSE(run.failed) << Lines(run);
    c.damage(work);
    const Repair repair = RepairInterruptedRun(work.dir());
    EXPECT_FALSE(repair.outcome.failed) << Lines(repair.outcome);
    EXPECT_EQ(repair.way, c.way);
    EXPECT_EQ(work.Contents(), c.expected);
    EXPECT_FALSE(work.Exists("Zididozo"));
    // The end stays: the run can still be taken back, and a second repair finds nothing.
    EXPECT_TRUE(LookAtLastRun(work.dir()).can_undo);
    EXPECT_EQ(RepairInterruptedRun(work.dir()).way, RepairWay::kNone);
  }
}

}  // namespace
}  // namespace pelmo
