// The repair of an interrupted run works from one listing of the working folder and of the
// temporary folder: a name the listing does not hold is never looked at, a file is looked at
// once before it is moved or removed, and that look still refuses a file that is not the one
// recorded, however the folder changed after the listing was read.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine.h"
#include "file_layer.h"
#include "journal.h"
#include "run_fixture.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using testing::HasStatus;
using testing::Lines;
using testing::WorkFolder;
using Files = std::map<std::string, std::string>;

// The journals of these tests go to a fresh folder of their own.
class RepairTest : public testing::OwnJournalsTest {};

struct Killed {};

// A name as the tests see it: "Zididozo/" in front of one in the temporary folder.
std::string NameIn(const Folder& in, std::string_view name) {
  const std::string prefix = in.path().filename() == kTempFolderName ? "Zididozo/" : "";
  return prefix + std::string(name);
}

// What a layer did: the names it looked at (in order) and the names it moved or removed.
class CountingFiles final : public ForwardingFiles {
 public:
  explicit CountingFiles(FileLayer& to = SystemFiles()) : ForwardingFiles(to) {}

  std::error_code Get(const Folder& in, std::string_view name, FileInfo& info) override {
    looked.push_back(NameIn(in, name));
    return ForwardingFiles::Get(in, name, info);
  }
  std::error_code Move(const Folder& from_in, std::string_view from, const Folder& to_in,
                       std::string_view to) override {
    const std::error_code error = ForwardingFiles::Move(from_in, from, to_in, to);
    if (!error) changed.push_back({NameIn(from_in, from), NameIn(to_in, to)});
    return error;
  }
  std::error_code Delete(const Folder& in, std::string_view name) override {
    const std::error_code error = ForwardingFiles::Delete(in, name);
    if (!error) changed.push_back({NameIn(in, name), {}});
    return error;
  }

  std::vector<std::string> looked;
  std::vector<std::pair<std::string, std::string>> changed;  // from, to (empty: removed)
};

// Stops a run at its given move after the answer, as SIGKILL would (the move is not done).
class KillAtMove final : public ForwardingFiles {
 public:
  KillAtMove(FileLayer& to, std::size_t at) : ForwardingFiles(to), at_(at) {}
  bool answered = false;
  std::error_code Move(const Folder& from_in, std::string_view from, const Folder& to_in,
                       std::string_view to) override {
    if (answered && moves_++ == at_) throw Killed{};
    return ForwardingFiles::Move(from_in, from, to_in, to);
  }

 private:
  std::size_t at_;
  std::size_t moves_ = 0;
};

// Runs the job after OK and kills it at its at-th move after the answer; whether it was killed.
bool KilledAfterOk(RenameJob job, std::size_t at, FileLayer& files = SystemFiles()) {
  KillAtMove killing(files, at);
  try {
    RunRenaming(
        job, [&] { return killing.answered = true; }, killing);
  } catch (const Killed&) {
    return true;
  }
  return false;
}

// The names of the working folder and of the temporary folder, as a listing gives them.
std::set<std::string> NamesOf(const WorkFolder& work) {
  std::set<std::string> names;
  for (const auto& item : fs::recursive_directory_iterator(work.dir()))
    names.insert(fs::relative(item.path(), work.dir()).generic_string());
  return names;
}

struct Job {
  const char* label;
  std::vector<std::string> cur;
  std::vector<std::string> fresh;
};

Job Plain(std::size_t n) {
  Job job{"plain", {}, {}};
  for (std::size_t i = 0; i < n; ++i) {
    job.cur.push_back("dsc" + std::to_string(100 + i) + ".jpg");
    job.fresh.push_back("img" + std::to_string(100 + i) + ".jpg");
  }
  return job;
}
// Each file takes the next one's name (a chain).
Job Shift(std::size_t n) {
  Job job{"shift", {}, {}};
  for (std::size_t i = 0; i < n; ++i) {
    job.cur.push_back("p" + std::to_string(100 + i) + ".jpg");
    job.fresh.push_back("p" + std::to_string(101 + i) + ".jpg");
  }
  return job;
}
// Pairs of files that swap their names (each swap a cycle of two).
Job Swaps(std::size_t n) {
  Job job{"swaps", {}, {}};
  for (std::size_t i = 0; i < n; ++i) {
    job.cur.push_back("s" + std::to_string(100 + i) + ".jpg");
    job.fresh.push_back("s" + std::to_string(100 + (i ^ 1)) + ".jpg");
  }
  return job;
}

Files FilesOf(const Job& job) {
  Files files;
  for (std::size_t i = 0; i < job.cur.size(); ++i)
    files[job.cur[i]] = "file " + std::to_string(i) + std::string(i, '+');
  return files;
}

// What the finished run leaves.
Files Finished(const Job& job) {
  Files files;
  const Files before = FilesOf(job);
  for (std::size_t i = 0; i < job.cur.size(); ++i) files[job.fresh[i]] = before.at(job.cur[i]);
  return files;
}

// A run killed after OK, part of the way through its moves (or before the first), is brought to
// its end with one look at each file the repair moves or removes and none at a name the
// listing does not hold; the end it records lets the run be undone.
TEST_F(RepairTest, LooksOnceAtEachFileItMovesAndNeverAtAnAbsentName) {
  const struct Case {
    Job job;
    std::size_t kill_at;  // the move after the answer at which the run is killed
  } cases[] = {
      {Plain(20), 10}, {Plain(20), 0}, {Shift(20), 10},
      {Shift(20), 0},  {Swaps(20), 0}, {Swaps(20), 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.job.label) + ", killed at move " + std::to_string(c.kill_at));
    WorkFolder work(FilesOf(c.job));
    ASSERT_TRUE(KilledAfterOk(work.Job(c.job.cur, c.job.fresh), c.kill_at));
    const std::set<std::string> listed = NamesOf(work);
    ASSERT_NE(work.Contents(), Finished(c.job));

    CountingFiles files;
    const Repair repair = RepairInterruptedRun(work.dir(), files);
    EXPECT_EQ(repair.way, RepairWay::kOnToNewNames);
    EXPECT_FALSE(repair.outcome.failed) << Lines(repair.outcome);
    EXPECT_EQ(work.Contents(), Finished(c.job));

    // Looked at: only names the listing held, or names the repair itself gave (a file it moved
    // on again, and the one look that tells whether a move keeps a file's number).
    std::set<std::string> given;
    for (const auto& [from, to] : files.changed) given.insert(to);
    for (const std::string& name : files.looked)
      EXPECT_TRUE(listed.count(name) != 0 || given.count(name) != 0)
          << name << " was not there, yet it was looked at";
    // Once before each move or removal, and two looks besides.
    EXPECT_LE(files.looked.size(), files.changed.size() + 2) << "looks: " << files.looked.size();
    // Each file the repair moves or removes is looked at before; the two looks besides may have
    // been at such a name.
    std::size_t again = 0;
    for (const auto& [from, to] : files.changed) {
      std::size_t looks = 0;
      for (const std::string& name : files.looked) looks += name == from ? 1 : 0;
      EXPECT_GE(looks, 1u) << from << " was moved or removed without a look";
      again += looks > 1 ? looks - 1 : 0;
    }
    EXPECT_LE(again, 2u);
    // Every file stands under its new name as the plan recorded it: the end gives none of them
    // a line of its state (only the size and time of those the plan had not looked at).
    detail::RunJournal journal;
    std::vector<Problem> problems;
    ASSERT_TRUE(detail::NewestJournal(work.dir(), journal, problems));
    const std::string text = testing::TempDir::ReadFile(journal.file);
    EXPECT_EQ(text.find("\ns "), std::string::npos) << text;
    EXPECT_NE(text.find("\nended\nrepaired\n"), std::string::npos) << text;
    // The recorded end tells every file as it stands now: the undo takes the whole run back.
    const Outcome undone = UndoLastRun(work.dir());
    EXPECT_FALSE(undone.failed) << Lines(undone);
    EXPECT_EQ(work.Contents(), FilesOf(c.job));
  }
}

// Changes the folder right after the repair's first listing of it, before any file is looked at.
class ChangingFiles final : public ForwardingFiles {
 public:
  std::function<void()> after_listing;
  std::error_code List(const Folder& folder, std::vector<ListedName>& names) override {
    const std::error_code error = ForwardingFiles::List(folder, names);
    if (after_listing && folder.path().filename() != kTempFolderName)
      std::exchange(after_listing, nullptr)();
    return error;
  }
};

// A file put under an old name after the listing was read (another file, with another number)
// is refused by the look before its move and stays; a file that came under a new name the
// listing had free is never replaced, and the entry's own file stays under its old name. Both
// are reported; every other file is brought on.
TEST_F(RepairTest, AFileThatCameAfterTheListingIsNeverTakenForTheRecordedOne) {
  const Job job = Plain(6);
  WorkFolder work(FilesOf(job));
  ASSERT_TRUE(KilledAfterOk(work.Job(job.cur, job.fresh), 2));
  // The third and fourth files are still under their old names.
  ASSERT_TRUE(work.Exists(job.cur[2]) && work.Exists(job.cur[3]));
  ChangingFiles files;
  files.after_listing = [&] {
    // Made first and put over the old name: it has a number of its own.
    work.Write("mine.tmp", "someone else's");
    fs::rename(work / "mine.tmp", work / job.cur[2]);
    work.Write(job.fresh[3], "came meanwhile");
  };
  const Repair repair = RepairInterruptedRun(work.dir(), files);
  EXPECT_EQ(repair.way, RepairWay::kOnToNewNames);
  EXPECT_TRUE(HasStatus(repair.outcome, Status::kRepairLeftAlone, job.fresh[2]))
      << Lines(repair.outcome);
  EXPECT_TRUE(HasStatus(repair.outcome, Status::kRepairLeftAlone, job.fresh[3]))
      << Lines(repair.outcome);
  Files expected = Finished(job);
  expected.erase(job.fresh[2]);
  expected[job.cur[2]] = "someone else's";
  expected[job.fresh[3]] = "came meanwhile";
  expected[job.cur[3]] = FilesOf(job).at(job.cur[3]);
  EXPECT_EQ(work.Contents(), expected);
}

// A file that went from under its name after the listing was read is no file to move: the look
// finds nothing there, and the entry is reported.
TEST_F(RepairTest, AFileGoneAfterTheListingIsReported) {
  const Job job = Plain(4);
  WorkFolder work(FilesOf(job));
  ASSERT_TRUE(KilledAfterOk(work.Job(job.cur, job.fresh), 1));
  ChangingFiles files;
  files.after_listing = [&] { fs::rename(work / job.cur[2], work / "elsewhere.jpg"); };
  const Repair repair = RepairInterruptedRun(work.dir(), files);
  EXPECT_TRUE(HasStatus(repair.outcome, Status::kRepairLeftAlone, job.fresh[2]))
      << Lines(repair.outcome);
  Files expected = Finished(job);
  expected.erase(job.fresh[2]);
  expected["elsewhere.jpg"] = FilesOf(job).at(job.cur[2]);
  EXPECT_EQ(work.Contents(), expected);
}

// A layer over which every name gives a file a number of its own (the file's number mixed with
// its name), as some card drivers number files: a file moved to another name shows another
// number there, both in a look and in a listing. Whether the volume tells that files keep
// their numbers is the test's choice.
class NumberedByName final : public ForwardingFiles {
 public:
  bool keeps_numbers = false;

  std::error_code Get(const Folder& in, std::string_view name, FileInfo& info) override {
    const std::error_code error = ForwardingFiles::Get(in, name, info);
    if (!error && info.kind == FileKind::kFile) info.inode = Mixed(info.inode, name);
    return error;
  }
  std::error_code List(const Folder& folder, std::vector<ListedName>& names) override {
    const std::error_code error = ForwardingFiles::List(folder, names);
    for (ListedName& name : names)
      if (name.inode != 0 && name.kind == FileKind::kFile)
        name.inode = Mixed(name.inode, name.name);
    return error;
  }
  std::error_code GetVolume(const Folder& folder, Volume& volume) override {
    const std::error_code error = ForwardingFiles::GetVolume(folder, volume);
    volume.keeps_numbers = keeps_numbers;
    return error;
  }

 private:
  static std::uint64_t Mixed(std::uint64_t inode, std::string_view name) {
    return inode ^ (std::hash<std::string_view>{}(name) << 20);
  }
};

// Where a file's number changes with its name, the repair tells files by what it looks at, never
// by a listed or remembered number: on a card (the volume says so) and on a disk that does not
// say so, found by the look after the repair's first move. The run is brought to its end and
// can be undone through the same layer.
TEST_F(RepairTest, NamesThatDoNotKeepAFilesNumber) {
  const struct Case {
    const char* label;
    bool keeps_numbers;
    std::size_t kill_at;
  } cases[] = {
      {"a card, half way", false, 5},
      {"a card, at the first move", false, 0},
      {"numbers said to be kept, at the first move", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Job job = Plain(10);
    WorkFolder work(FilesOf(job));
    NumberedByName card;
    card.keeps_numbers = c.keeps_numbers;
    ASSERT_TRUE(KilledAfterOk(work.Job(job.cur, job.fresh), c.kill_at, card));
    const std::set<std::string> listed = NamesOf(work);
    CountingFiles files(card);
    const Repair repair = RepairInterruptedRun(work.dir(), files);
    EXPECT_EQ(repair.way, RepairWay::kOnToNewNames);
    EXPECT_FALSE(repair.outcome.failed) << Lines(repair.outcome);
    EXPECT_EQ(work.Contents(), Finished(job));
    for (const std::string& name : files.looked) {
      std::set<std::string> given;
      for (const auto& [from, to] : files.changed) given.insert(to);
      EXPECT_TRUE(listed.count(name) != 0 || given.count(name) != 0) << name;
    }
    const Outcome undone = UndoLastRun(work.dir(), card);
    EXPECT_FALSE(undone.failed) << Lines(undone);
    EXPECT_EQ(work.Contents(), FilesOf(job));
  }
}

}  // namespace
}  // namespace pelmo
