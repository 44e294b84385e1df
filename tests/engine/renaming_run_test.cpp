#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "engine.h"
#include "fault_layer.h"
#include "file_layer.h"
#include "renaming_plan.h"
#include "run_fixture.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using testing::Concerns;
using testing::Disk;
using testing::FaultyFiles;
using testing::HasStatus;
using testing::Lines;
using testing::Op;
using testing::WorkFolder;
using Files = std::map<std::string, std::string>;

const Files kThree = {{"a.jpg", "AAA"}, {"b.jpg", "BBBB"}, {"c.jpg", "CCCCC"}};

// Answers the question with `answer` and counts how often it was asked.
struct Answer {
  bool answer;
  int asked = 0;
  std::function<bool()> Fn() {
    return [this] {
      ++asked;
      return answer;
    };
  }
};

TEST(RunRenaming, OkRenamesEveryFileAndDeletesTheOldOnes) {
  WorkFolder work(kThree);
  RenameJob job = work.Job({"a.jpg", "b.jpg", "c.jpg"}, {"x001.jpg", "x002.jpg", "x003.jpg"});
  Answer ok{true};
  const Outcome outcome = RunRenaming(job, ok.Fn());
  EXPECT_FALSE(outcome.failed) << Lines(outcome);
  EXPECT_TRUE(outcome.problems.empty());
  EXPECT_EQ(ok.asked, 1);
  EXPECT_EQ(work.Contents(),
            (Files{{"x001.jpg", "AAA"}, {"x002.jpg", "BBBB"}, {"x003.jpg", "CCCCC"}}));
  EXPECT_FALSE(work.Exists("Zididozo"));
  EXPECT_TRUE(job.cur_names.empty());
  EXPECT_TRUE(job.new_names.empty());
  for (const char* name : {"x001.jpg", "x002.jpg", "x003.jpg"})
    EXPECT_EQ(work.Stat(name).st_nlink, 1u) << name << " has one name only";
}

TEST(RunRenaming, CancelKeepsTheOldFilesBesideSeparateNewCopies) {
  WorkFolder work(kThree);
  RenameJob job = work.Job({"a.jpg", "b.jpg", "c.jpg"}, {"x001.jpg", "x002.jpg", "x003.jpg"});
  Answer cancel{false};
  const Outcome outcome = RunRenaming(job, cancel.Fn());
  EXPECT_FALSE(outcome.failed) << Lines(outcome);
  EXPECT_EQ(cancel.asked, 1);
  EXPECT_EQ(work.Contents(), (Files{{"a.jpg", "AAA"},
                                    {"b.jpg", "BBBB"},
                                    {"c.jpg", "CCCCC"},
                                    {"x001.jpg", "AAA"},
                                    {"x002.jpg", "BBBB"},
                                    {"x003.jpg", "CCCCC"}}));
  EXPECT_FALSE(work.Exists("Zididozo"));
  EXPECT_EQ(job.cur_names, (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
  EXPECT_TRUE(job.new_names.empty());
  // The user never ends up with two names of one file: changing one leaves the other.
  EXPECT_EQ(work.Stat("a.jpg").st_nlink, 1u);
  EXPECT_NE(work.Stat("a.jpg").st_ino, work.Stat("x001.jpg").st_ino);
}

TEST(RunRenaming, SwapAndShiftWithOk) {
  WorkFolder work({{"a.jpg", "A"}, {"b.jpg", "B"}, {"c.jpg", "C"}, {"d.jpg", "D"}});
  // a and b swap; c moves onto d's name while d moves on to e.
  RenameJob job =
      work.Job({"a.jpg", "b.jpg", "c.jpg", "d.jpg"}, {"b.jpg", "a.jpg", "d.jpg", "e.jpg"});
  const Outcome outcome = RunRenaming(job, [] { return true; });
  EXPECT_FALSE(outcome.failed) << Lines(outcome);
  EXPECT_EQ(work.Contents(),
            (Files{{"a.jpg", "B"}, {"b.jpg", "A"}, {"d.jpg", "C"}, {"e.jpg", "D"}}));
}

TEST(RunRenaming, SwapWithCancelKeepsBothRenamedCopiesWaitingInTheTemporaryFolder) {
  WorkFolder work({{"a.jpg", "A"}, {"b.jpg", "B"}});
  RenameJob job = work.Job({"a.jpg", "b.jpg"}, {"b.jpg", "a.jpg"});
  const Outcome outcome = RunRenaming(job, [] { return false; });
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(
      work.Contents(),
      (Files{{"a.jpg", "A"}, {"b.jpg", "B"}, {"Zididozo/b.jpg", "A"}, {"Zididozo/a.jpg", "B"}}));
  EXPECT_TRUE(HasStatus(outcome, Status::kWaitsInTemp, "a.jpg", "b.jpg")) << Lines(outcome);
  EXPECT_TRUE(HasStatus(outcome, Status::kWaitsInTemp, "b.jpg", "a.jpg")) << Lines(outcome);
  EXPECT_TRUE(HasStatus(outcome, Status::kTempKeptWithFiles)) << Lines(outcome);
  // The waiting copies are files of their own: editing a kept old file leaves them as they are.
  for (const char* name : {"a.jpg", "b.jpg", "Zididozo/a.jpg", "Zididozo/b.jpg"})
    EXPECT_EQ(work.Stat(name).st_nlink, 1u) << name;
  work.Write("a.jpg", "EDITED");
  EXPECT_EQ(work.Read("Zididozo/b.jpg"), "A");
}

// After Cancel no renamed file is a second name of a kept old file, not even where its copy of
// its own cannot be made: then the renamed file is not made, and says so.
TEST(RunRenaming, CancelWhereNoCopyCanBeMadeLeavesNoSharedName) {
  struct Case {
    const char* what;
    std::vector<std::string> cur;
    std::vector<std::string> fresh;
  };
  const std::vector<Case> cases = {
      {"a swap", {"a.jpg", "b.jpg"}, {"b.jpg", "a.jpg"}},
      {"a rotation", {"a.jpg", "b.jpg", "c.jpg"}, {"b.jpg", "c.jpg", "a.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkFolder work(kThree);
    FaultyFiles files;
    files.fail = [](std::size_t, Op op) { return op == Op::kCopy; };
    RenameJob job = work.Job(c.cur, c.fresh);
    const Outcome outcome = RunRenaming(
        job, [] { return false; }, files);
    EXPECT_TRUE(outcome.failed);
    EXPECT_TRUE(HasStatus(outcome, Status::kCopyBesideNotMade, "a.jpg", "b.jpg")) << Lines(outcome);
    EXPECT_EQ(work.Contents(), kThree) << Lines(outcome);
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
      EXPECT_EQ(work.Stat(name).st_nlink, 1u) << name;
    EXPECT_FALSE(work.Exists("Zididozo"));
  }
}

TEST(RunRenaming, EntriesWithoutNewNamesKeepTheirNames) {
  struct Case {
    const char* label;
    std::vector<std::string> new_names;
    std::string renamed;  // the one entry that gets x.jpg, if any
  } cases[] = {
      {"no new names at all", {}, ""},
      {"new names shorter than the list", {"x.jpg"}, "b.jpg"},
      {"empty new names", {"", "", "x.jpg"}, "a.jpg"},
  };
  for (const Case& c : cases) {
    for (const Disk disk : {Disk::kHardLinks, Disk::kNoHardLinks, Disk::kTempElsewhere}) {
      for (const bool answer : {true, false}) {
        SCOPED_TRACE(std::string(c.label) + ", " + testing::DiskName(disk) +
                     (answer ? ", OK" : ", Cancel"));
        WorkFolder work(kThree);
        FaultyFiles files;
        files.Use(disk);
        RenameJob job = work.Job({"b.jpg", "c.jpg", "a.jpg"}, c.new_names);
        const Outcome outcome = RunRenaming(
            job, [answer] { return answer; }, files);
        EXPECT_FALSE(outcome.failed) << Lines(outcome);
        Files expected = kThree;
        if (!c.renamed.empty()) {
          expected["x.jpg"] = kThree.at(c.renamed);
          if (answer) expected.erase(c.renamed);
        }
        EXPECT_EQ(work.Contents(), expected);
        for (const auto& [name, content] : expected)
          EXPECT_EQ(work.Stat(name).st_nlink, 1u) << name << ": no stray second name is left";
        EXPECT_FALSE(work.Exists("Zididozo"));
      }
    }
  }
}

TEST(RunRenaming, EmptyJobAsksAndReportsTheFailure) {
  WorkFolder work(Files{{"keep.txt", "K"}});
  RenameJob job = work.Job({}, {});
  for (const bool answer : {true, false}) {
    Answer asked{answer};
    const Outcome outcome = RunRenaming(job, asked.Fn());
    EXPECT_EQ(asked.asked, 1);
    EXPECT_TRUE(outcome.failed);
    EXPECT_TRUE(HasStatus(outcome, Status::kNothingToRename)) << Lines(outcome);
    EXPECT_EQ(work.Contents(), (Files{{"keep.txt", "K"}}));
    EXPECT_FALSE(work.Exists("Zididozo"));
  }
}

TEST(RunRenaming, ExistingTemporaryFolderIsUsedAndItsFilesComeBack) {
  WorkFolder work(kThree);
  fs::create_directory(work / "Zididozo");
  work.Write("Zididozo/old.jpg", "LEFT");
  RenameJob job = work.Job({"a.jpg"}, {"x.jpg"});
  const Outcome outcome = RunRenaming(job, [] { return true; });
  EXPECT_TRUE(outcome.failed);
  EXPECT_TRUE(HasStatus(outcome, Status::kTempExisted)) << Lines(outcome);
  EXPECT_EQ(work.Contents(),
            (Files{{"x.jpg", "AAA"}, {"b.jpg", "BBBB"}, {"c.jpg", "CCCCC"}, {"old.jpg", "LEFT"}}));
  EXPECT_FALSE(work.Exists("Zididozo"));
}

TEST(RunRenaming, ReadOnlyOldFileStaysAndGetsItsRenamedCopy) {
  for (const Disk disk : {Disk::kHardLinks, Disk::kNoHardLinks}) {
    SCOPED_TRACE(testing::DiskName(disk));
    WorkFolder work(kThree);
    work.MakeReadOnly("b.jpg");
    FaultyFiles files;
    files.Use(disk);
    RenameJob job = work.Job({"a.jpg", "b.jpg"}, {"x1.jpg", "x2.jpg"});
    const Outcome outcome = RunRenaming(
        job, [] { return true; }, files);
    EXPECT_TRUE(outcome.failed);
    EXPECT_TRUE(HasStatus(outcome, Status::kReadOnlyKept, "b.jpg")) << Lines(outcome);
    EXPECT_EQ(
        work.Contents(),
        (Files{{"x1.jpg", "AAA"}, {"b.jpg", "BBBB"}, {"x2.jpg", "BBBB"}, {"c.jpg", "CCCCC"}}));
    EXPECT_NE(work.Stat("b.jpg").st_ino, work.Stat("x2.jpg").st_ino);
    EXPECT_EQ(work.Stat("x2.jpg").st_mode & 0777, 0444u) << "the copy keeps the permission bits";
    EXPECT_FALSE(work.Exists("Zididozo"));
    EXPECT_EQ(job.cur_names, std::vector<std::string>{"b.jpg"})
        << "the file that needs attention stays listed";
    EXPECT_TRUE(job.new_names.empty());
  }
}

TEST(RunRenaming, ReadOnlyFileWithCancelLeavesNoTemporaryFolder) {
  WorkFolder work(kThree);
  work.MakeReadOnly("a.jpg");
  RenameJob job = work.Job({"a.jpg"}, {"x.jpg"});
  const Outcome outcome = RunRenaming(job, [] { return false; });
  EXPECT_FALSE(outcome.failed) << Lines(outcome);
  EXPECT_EQ(work.Read("x.jpg"), "AAA");
  EXPECT_FALSE(work.Exists("Zididozo")) << "the read-only temporary copy is the run's own";
}

TEST(RunRenaming, MissingOldFileIsReportedAndTheOthersAreRenamed) {
  WorkFolder work(kThree);
  RenameJob job = work.Job({"a.jpg", "gone.jpg", "c.jpg"}, {"x1.jpg", "x2.jpg", "x3.jpg"});
  const Outcome outcome = RunRenaming(job, [] { return true; });
  EXPECT_TRUE(outcome.failed);
  EXPECT_TRUE(HasStatus(outcome, Status::kOldFileUnreadable, "gone.jpg", "x2.jpg",
                        std::errc::no_such_file_or_directory))
      << Lines(outcome);
  EXPECT_EQ(outcome.problems.size(), 1u) << Lines(outcome);
  EXPECT_EQ(work.Contents(), (Files{{"x1.jpg", "AAA"}, {"b.jpg", "BBBB"}, {"x3.jpg", "CCCCC"}}));
}

TEST(RunRenaming, CompanionFilesFollowTheOption) {
  for (const int flag : {0, 1}) {
    SCOPED_TRACE(flag);
    WorkFolder work(kThree);
    RenameJob job = work.Job({"a.jpg", "b.jpg"}, {"p001.jpg", "p002.jpeg"});
    job.txt_flag = static_cast<std::int16_t>(flag);
    const Outcome outcome = RunRenaming(job, [] { return true; });
    EXPECT_FALSE(outcome.failed) << Lines(outcome);
    Files expected = {{"p001.jpg", "AAA"}, {"p002.jpeg", "BBBB"}, {"c.jpg", "CCCCC"}};
    if (flag == 1) {
      expected["p001.txt"] = "p001.jpg\r\n";
      expected["p002.txt"] = "p002.jpeg\r\n";
    }
    EXPECT_EQ(work.Contents(), expected);
  }
}

// ---- Nothing is ever overwritten ----------------------------------------------------------

TEST(RunRenaming, TwoEntriesOnOneNewNameLeaveTheSecondUnrenamed) {
  for (const bool answer : {true, false}) {
    WorkFolder work(kThree);
    RenameJob job = work.Job({"a.jpg", "b.jpg"}, {"x.jpg", "x.jpg"});
    const Outcome outcome = RunRenaming(job, [answer] { return answer; });
    EXPECT_TRUE(outcome.failed);
    EXPECT_TRUE(HasStatus(outcome, Status::kDuplicateNewName, "b.jpg", "x.jpg")) << Lines(outcome);
    Files expected = {{"x.jpg", "AAA"}, {"b.jpg", "BBBB"}, {"c.jpg", "CCCCC"}};
    if (!answer) expected["a.jpg"] = "AAA";
    EXPECT_EQ(work.Contents(), expected);
  }
}

TEST(RunRenaming, DestinationOutsideTheJobIsNeverReplaced) {
  WorkFolder work(kThree);
  work.Write("x.jpg", "USER");
  fs::create_directory(work / "y.jpg");
  RenameJob job = work.Job({"a.jpg", "b.jpg"}, {"x.jpg", "y.jpg"});
  const Outcome outcome = RunRenaming(job, [] { return true; });
  EXPECT_TRUE(outcome.failed);
  EXPECT_TRUE(
      HasStatus(outcome, Status::kDestinationTaken, "a.jpg", "x.jpg", std::errc::file_exists))
      << Lines(outcome);
  EXPECT_TRUE(
      HasStatus(outcome, Status::kDestinationTaken, "b.jpg", "y.jpg", std::errc::is_a_directory))
      << Lines(outcome);
  EXPECT_EQ(work.Contents(),
            (Files{{"a.jpg", "AAA"}, {"b.jpg", "BBBB"}, {"c.jpg", "CCCCC"}, {"x.jpg", "USER"}}));
  EXPECT_FALSE(work.Exists("Zididozo"));
}

TEST(RunRenaming, DestinationHeldByAnOldFileThatStaysRefusesAlongTheChain) {
  WorkFolder work(kThree);
  work.MakeReadOnly("c.jpg");
  // c stays (read-only), so b cannot take its name, so a cannot take b's.
  RenameJob job = work.Job({"a.jpg", "b.jpg", "c.jpg"}, {"b.jpg", "c.jpg", "z.jpg"});
  const Outcome outcome = RunRenaming(job, [] { return true; });
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(work.Contents(),
            (Files{{"a.jpg", "AAA"}, {"b.jpg", "BBBB"}, {"c.jpg", "CCCCC"}, {"z.jpg", "CCCCC"}}));
  EXPECT_TRUE(HasStatus(outcome, Status::kDestinationStays, "b.jpg", "c.jpg")) << Lines(outcome);
  EXPECT_TRUE(HasStatus(outcome, Status::kDestinationStays, "a.jpg", "b.jpg")) << Lines(outcome);
  EXPECT_FALSE(work.Exists("Zididozo"));
}

TEST(RunRenaming, LeftoverOfTheSameNameInTheTemporaryFolderRefusesTheEntry) {
  WorkFolder work(kThree);
  fs::create_directory(work / "Zididozo");
  work.Write("Zididozo/x.jpg", "LEFT");
  RenameJob job = work.Job({"a.jpg"}, {"x.jpg"});
  const Outcome outcome = RunRenaming(job, [] { return true; });
  EXPECT_TRUE(outcome.failed);
  EXPECT_TRUE(HasStatus(outcome, Status::kLeftoverInTemp, "a.jpg", "x.jpg")) << Lines(outcome);
  // The leftover comes back under its name; a keeps its own.
  EXPECT_EQ(work.Contents(),
            (Files{{"a.jpg", "AAA"}, {"b.jpg", "BBBB"}, {"c.jpg", "CCCCC"}, {"x.jpg", "LEFT"}}));
}

// A copy that an earlier run did not finish (it died while copying) waits under a hidden name
// and is removed, never brought back as if it were whole; a finished leftover comes back.
// Half-made copies have the names the run gives them (a run's token and a number, in any case
// as a card finds them); a user's own file whose name merely begins the same way is a file
// like any other and comes back with the rest.
TEST(RunRenaming, HalfMadeCopiesLeftByAnEarlierRunAreRemoved) {
  for (const bool answer : {true, false}) {
    SCOPED_TRACE(answer ? "OK" : "Cancel");
    WorkFolder work(kThree);
    fs::create_directory(work / "Zididozo");
    work.Write("Zididozo/.pelmo-part-1a2b-0", "AA");
    work.Write("Zididozo/.PELMO-PART-1A2B-1", "B");
    work.Write("Zididozo/.pelmo-part-repair-3", "C");
    work.Write("Zididozo/.pelmo-part-1a2b-repair-0", "D");
    work.Write("Zididozo/.pelmo-part-notes.txt", "mine");
    work.Write("Zididozo/z.jpg", "WHOLE");
    RenameJob job = work.Job({"a.jpg"}, {"x.jpg"});
    const Outcome outcome = RunRenaming(job, [answer] { return answer; });
    EXPECT_TRUE(HasStatus(outcome, Status::kTempExisted)) << Lines(outcome);
    EXPECT_EQ(outcome.problems.size(), 1u) << Lines(outcome);
    Files expected = {{"x.jpg", "AAA"},
                      {"b.jpg", "BBBB"},
                      {"c.jpg", "CCCCC"},
                      {"z.jpg", "WHOLE"},
                      {".pelmo-part-notes.txt", "mine"}};
    if (!answer) expected["a.jpg"] = "AAA";
    EXPECT_EQ(work.Contents(), expected);
    EXPECT_FALSE(work.Exists("Zididozo"));
  }
}

TEST(RunRenaming, CopyBackCountsTheSameBytesAsArrived) {
  for (const Disk disk : {Disk::kHardLinks, Disk::kNoHardLinks, Disk::kTempElsewhere}) {
    SCOPED_TRACE(testing::DiskName(disk));
    WorkFolder work({{"a.jpg", "SAME"}, {"b.jpg", "SAME"}, {"c.jpg", "C"}});
    fs::create_directory(work / "Zididozo");
    work.Write("Zididozo/c.jpg", "C");      // the same bytes: arrived
    work.Write("Zididozo/d.jpg", "OTHER");  // taken by nothing: comes back
    FaultyFiles files;
    files.Use(disk);
    RenameJob job = work.Job({"a.jpg", "b.jpg"}, {"b.jpg", "a.jpg"});
    // The swap meets the old files.
    const Outcome outcome = RunRenaming(
        job, [] { return false; }, files);
    EXPECT_EQ(work.Contents(),
              (Files{{"a.jpg", "SAME"}, {"b.jpg", "SAME"}, {"c.jpg", "C"}, {"d.jpg", "OTHER"}}));
    EXPECT_FALSE(work.Exists("Zididozo"));
    EXPECT_EQ(outcome.problems.size(), 1u)
        << "only the temporary folder that was there: " << Lines(outcome);
  }
}

TEST(RunRenaming, LeftoverTakenByADifferentFileWaitsAndIsNamed) {
  WorkFolder work(kThree);
  fs::create_directory(work / "Zididozo");
  work.Write("Zididozo/c.jpg", "EARLIER");
  RenameJob job = work.Job({"a.jpg"}, {"x.jpg"});
  const Outcome outcome = RunRenaming(job, [] { return true; });
  EXPECT_TRUE(HasStatus(outcome, Status::kWaitsInTemp, {}, "c.jpg")) << Lines(outcome);
  EXPECT_EQ(
      work.Contents(),
      (Files{
          {"x.jpg", "AAA"}, {"b.jpg", "BBBB"}, {"c.jpg", "CCCCC"}, {"Zididozo/c.jpg", "EARLIER"}}));
}

TEST(RunRenaming, ManyEntriesFindTakenDestinationsWhetherOrNotTheFolderCanBeListed) {
  for (const bool listing_fails : {false, true}) {
    SCOPED_TRACE(listing_fails ? "listing fails" : "listing works");
    Files files;
    std::vector<std::string> old_names;
    std::vector<std::string> new_names;
    for (int i = 0; i < 100; ++i) {
      const std::string n = std::to_string(1000 + i);
      files["IMG" + n + ".JPG"] = "content " + n;
      old_names.push_back("IMG" + n + ".JPG");
      new_names.push_back("p" + n + ".jpg");
    }
    files["p1010.jpg"] = "USER";   // taken outside the job
    files["P1020.JPG"] = "OTHER";  // another name where case counts
#ifdef _WIN32
    const bool case_counts = false;  // on Windows P1020.JPG holds p1020.jpg too
#else
    const bool case_counts = true;
#endif
    WorkFolder work(files);
    FaultyFiles layer;
    layer.fail = [listing_fails](std::size_t, Op op) { return listing_fails && op == Op::kList; };
    RenameJob job = work.Job(old_names, new_names);
    const Outcome outcome = RunRenaming(
        job, [] { return true; }, layer);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.problems.size(), case_counts ? 1u : 2u) << Lines(outcome);
    EXPECT_TRUE(HasStatus(outcome, Status::kDestinationTaken, "IMG1010.JPG", "p1010.jpg",
                          std::errc::file_exists))
        << Lines(outcome);
    const Files after = work.Contents();
    EXPECT_EQ(after.size(), 102u);
    EXPECT_EQ(after.at("p1010.jpg"), "USER");
    EXPECT_EQ(after.at("IMG1010.JPG"), "content 1010");
    EXPECT_EQ(after.at("P1020.JPG"), "OTHER");
    if (case_counts) {
      EXPECT_EQ(after.at("p1020.jpg"), "content 1020");
    } else {
      EXPECT_TRUE(HasStatus(outcome, Status::kDestinationTaken, "IMG1020.JPG", "p1020.jpg",
                            std::errc::file_exists))
          << Lines(outcome);
      EXPECT_EQ(after.at("IMG1020.JPG"), "content 1020");
    }
    EXPECT_EQ(after.at("p1099.jpg"), "content 1099");
    EXPECT_EQ(layer.Count(Op::kList), 1u) << "one listing in place of a look-up per name";
  }
}

TEST(RunRenaming, LeftoverWithASecondNameComesBackAsItsOwnCopy) {
  WorkFolder work(kThree);
  fs::create_directory(work / "Zididozo");
  fs::create_hard_link(work / "a.jpg", work / "Zididozo/x.jpg");  // from a run that died
  FaultyFiles layer;
  RenameJob job = work.Job({"b.jpg"}, {"y.jpg"});
  const Outcome outcome = RunRenaming(
      job, [] { return true; }, layer);
  EXPECT_EQ(outcome.problems.size(), 1u) << Lines(outcome);  // the folder was there
  EXPECT_EQ(work.Contents(),
            (Files{{"a.jpg", "AAA"}, {"x.jpg", "AAA"}, {"y.jpg", "BBBB"}, {"c.jpg", "CCCCC"}}));
  EXPECT_EQ(work.Stat("a.jpg").st_nlink, 1u);
  EXPECT_EQ(work.Stat("x.jpg").st_nlink, 1u);
  EXPECT_EQ(layer.Count(Op::kFlushFile), 1u) << "the copy of a leftover is put on disk";
}

// ---- Names that are no plain file names ---------------------------------------------------

TEST(RunRenaming, NewNamesThatAreNoPlainFileNamesFailForTheirEntry) {
  const std::string too_long(300, 'n');
  struct Case {
    std::string bad;
    Status status;
  } cases[] = {
      {"../escape.jpg", Status::kNewNameInvalid},
      {"sub/x.jpg", Status::kNewNameInvalid},
      {"..", Status::kNewNameInvalid},
      {".", Status::kNewNameInvalid},
      {std::string("x\0y.jpg", 7), Status::kNewNameInvalid},
#ifdef _WIN32
      {too_long + ".jpg", Status::kNewNameInvalid},  // longer than any name Windows holds
#else
      {too_long + ".jpg", Status::kDestinationTaken},  // the system refuses to look it up
#endif
      {"Zididozo", Status::kNewNameIsTemp},
      {"zididozo", Status::kNewNameIsTemp},
      {".pelmo-part-1", Status::kNewNameIsPart},
      {".PELMO-Part-x.jpg", Status::kNewNameIsPart},
  };
  for (const Case& c : cases) {
    const std::string& bad = c.bad;
    for (const bool answer : {true, false}) {
      SCOPED_TRACE(bad.substr(0, 20) + (answer ? " OK" : " Cancel"));
      WorkFolder work(kThree);
      fs::create_directory(work / "sub");
      RenameJob job = work.Job({"a.jpg", "b.jpg"}, {bad, "y.jpg"});
      const Outcome outcome = RunRenaming(job, [answer] { return answer; });
      EXPECT_TRUE(outcome.failed);
      EXPECT_TRUE(HasStatus(outcome, c.status, "a.jpg", bad)) << Lines(outcome);
      Files expected = {{"a.jpg", "AAA"}, {"y.jpg", "BBBB"}, {"c.jpg", "CCCCC"}};
      if (!answer) expected["b.jpg"] = "BBBB";
      EXPECT_EQ(work.Contents(), expected);
      EXPECT_TRUE(work.Beside().empty());
      EXPECT_TRUE(fs::is_empty(work / "sub"));
      EXPECT_FALSE(work.Exists("Zididozo"));
    }
  }
}

TEST(RunRenaming, CurrentNamesThatAreNoPlainFileNamesAreNotTouched) {
  WorkFolder work(kThree);
  work.root().Write("outside.jpg", "OUT");
  RenameJob job = work.Job({"../outside.jpg", "a.jpg"}, {"x.jpg", "y.jpg"});
  const Outcome outcome = RunRenaming(job, [] { return true; });
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(work.root().Read("outside.jpg"), "OUT");
  EXPECT_FALSE(work.Exists("x.jpg"));
  EXPECT_EQ(work.Read("y.jpg"), "AAA");
}

// ---- A "Zididozo" that is no folder of ours -----------------------------------------------

TEST(RunRenaming, TemporaryFolderThatIsALinkOrAFileIsNeverUsed) {
  for (const bool as_link : {true, false}) {
    SCOPED_TRACE(as_link ? "link" : "file");
    WorkFolder work(kThree);
    fs::create_directory(work.root().path() / "elsewhere");
    if (as_link) {
      if (!testing::MakeSymlink(work.root().path() / "elsewhere", work / "Zididozo", true))
        continue;  // this system lets the tests make no symbolic links
    } else {
      work.Write("Zididozo", "USER FILE");
    }
    RenameJob job = work.Job({"a.jpg", "b.jpg"}, {"x.jpg", "y.jpg"});
    const Outcome outcome = RunRenaming(job, [] { return true; });
    EXPECT_TRUE(outcome.failed);
    EXPECT_TRUE(HasStatus(outcome, as_link ? Status::kTempIsLink : Status::kTempIsFile))
        << Lines(outcome);
    EXPECT_TRUE(fs::is_empty(work.root().path() / "elsewhere"));
    Files expected = kThree;
    if (as_link) {
      EXPECT_TRUE(fs::is_symlink(work / "Zididozo"));
    } else {
      expected["Zididozo"] = "USER FILE";
    }
    EXPECT_EQ(work.Contents(), expected);
  }
}

TEST(RunRenaming, WithoutAWorkingFolderNothingIsWrittenAnywhere) {
  WorkFolder work(kThree);
  const fs::path cwd = fs::current_path();
  fs::current_path(work.dir());  // relative paths would land here
  RenameJob job = work.Job({"a.jpg"}, {"x.jpg"});
  job.work_dir.clear();
  job.txt_flag = 1;
  const Outcome outcome = RunRenaming(job, [] { return true; });
  fs::current_path(cwd);
  EXPECT_TRUE(outcome.failed);
  EXPECT_TRUE(HasStatus(outcome, Status::kNoWorkFolder)) << Lines(outcome);
  EXPECT_FALSE(HasStatus(outcome, Status::kCompanionNoWorkFolder))
      << "nothing was renamed, so no companion is due";
  EXPECT_EQ(work.Contents(), kThree);
  EXPECT_EQ(job.cur_names, std::vector<std::string>{"a.jpg"});
}

// The temporary folder is made only where a file needs it: a swap before anything is done, the
// copies of Cancel when the first one is made. Where it cannot be made, what needs it is not
// done, and said once; what does not need it is done all the same.
TEST(RunRenaming, TemporaryFolderThatCannotBeMadeRenamesWhatNeedsItNot) {
  struct Case {
    const char* what;
    std::vector<std::string> fresh;
    bool answer;
    Files after;
  };
  const std::vector<Case> cases = {
      {"a swap", {"b.jpg", "a.jpg"}, true, kThree},
      {"in place", {"x.jpg", "y.jpg"}, false, kThree},
      {"in place",
       {"x.jpg", "y.jpg"},
       true,
       {{"x.jpg", "AAA"}, {"y.jpg", "BBBB"}, {"c.jpg", "CCCCC"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.answer ? ", OK" : ", Cancel"));
    WorkFolder work(kThree);
    FaultyFiles files;
    files.fail = [](std::size_t, Op op) { return op == Op::kMakeFolder; };
    RenameJob job = work.Job({"a.jpg", "b.jpg"}, c.fresh);
    const Outcome outcome = RunRenaming(
        job, [&] { return c.answer; }, files);
    const bool needs_temp = c.after == kThree;
    EXPECT_EQ(outcome.failed, needs_temp) << Lines(outcome);
    EXPECT_EQ(outcome.problems.size(), needs_temp ? 1u : 0u) << Lines(outcome);
    EXPECT_EQ(HasStatus(outcome, Status::kTempNotMade), needs_temp) << Lines(outcome);
    EXPECT_EQ(files.Count(Op::kMakeFolder), needs_temp ? 1u : 0u);
    EXPECT_EQ(work.Contents(), c.after);
    EXPECT_EQ(files.Count(Op::kDelete), 0u);
    EXPECT_EQ(files.Count(Op::kCopy), 0u);
  }
}

// ---- Entries that no other entry depends on: renamed in place --------------------------

// Where the run made the calls that touch the temporary folder's inside.
std::size_t CallsInsideTemp(const FaultyFiles& files, const WorkFolder& work) {
  std::size_t n = 0;
  for (const testing::Call& call : files.calls)
    n += call.path.parent_path() == work / "Zididozo" ? 1 : 0;
  return n;
}

TEST(RunRenaming, EntriesThatNothingDependsOnAreRenamedInPlace) {
  for (const Disk disk : {Disk::kHardLinks, Disk::kNoHardLinks, Disk::kTempElsewhere}) {
    for (const bool answer : {true, false}) {
      SCOPED_TRACE(std::string(testing::DiskName(disk)) + (answer ? ", OK" : ", Cancel"));
      WorkFolder work(kThree);
      const auto a = work.Stat("a.jpg").st_ino;
      const auto b = work.Stat("b.jpg").st_ino;
      const auto c = work.Stat("c.jpg").st_ino;
      FaultyFiles files;
      files.Use(disk);
      RenameJob job = work.Job({"a.jpg", "b.jpg", "c.jpg"}, {"x1.jpg", "x2.jpg", "x3.jpg"});
      Answer asked{answer};
      const Outcome outcome = RunRenaming(job, asked.Fn(), files);
      EXPECT_FALSE(outcome.failed) << Lines(outcome);
      EXPECT_EQ(asked.asked, 1);
      EXPECT_FALSE(work.Exists("Zididozo"));
      // OK needs no temporary folder; Cancel makes its copies there under hidden names.
      EXPECT_EQ(files.Count(Op::kMakeFolder), answer ? 0u : 1u);
      EXPECT_EQ(files.Count(Op::kRemoveFolder), answer ? 0u : 1u);
      if (answer) {
        EXPECT_EQ(CallsInsideTemp(files, work), 0u) << "nothing goes through it";
      }
      for (const testing::Call& call : files.calls) {
        if (call.path.parent_path() == work / "Zididozo") {
          EXPECT_EQ(call.path.filename().string().rfind(".pelmo-part-", 0), 0u) << call.path;
        }
      }
      EXPECT_EQ(files.Count(Op::kLink), 0u);
      // Where the temporary folder is on another device, its device number tells so once it
      // is made: every copy is made under its hidden name in the working folder itself.
      EXPECT_EQ(files.Count(Op::kDelete), 0u);
      // Cancel's copies reach the disk before they get their names, all three together.
      EXPECT_EQ(files.Count(Op::kFlushFile), answer ? 0u : 3u);
      EXPECT_EQ(files.batches, answer ? std::vector<std::size_t>{} : std::vector<std::size_t>{3});
      EXPECT_LE(files.Count(Op::kFlushFolder), 1u);
      EXPECT_TRUE(job.new_names.empty());
      if (answer) {
        EXPECT_EQ(work.Contents(),
                  (Files{{"x1.jpg", "AAA"}, {"x2.jpg", "BBBB"}, {"x3.jpg", "CCCCC"}}));
        EXPECT_EQ(files.Count(Op::kCopy), 0u);
        EXPECT_EQ(files.Count(Op::kMove), 3u) << "one move per file";
        EXPECT_EQ(work.Stat("x1.jpg").st_ino, a) << "the very files carry the new names";
        EXPECT_EQ(work.Stat("x2.jpg").st_ino, b);
        EXPECT_EQ(work.Stat("x3.jpg").st_ino, c);
        EXPECT_TRUE(job.cur_names.empty());
      } else {
        EXPECT_EQ(work.Contents(), (Files{{"a.jpg", "AAA"},
                                          {"b.jpg", "BBBB"},
                                          {"c.jpg", "CCCCC"},
                                          {"x1.jpg", "AAA"},
                                          {"x2.jpg", "BBBB"},
                                          {"x3.jpg", "CCCCC"}}));
        EXPECT_EQ(files.Count(Op::kCopy), 3u) << "one copy per file";
        EXPECT_EQ(files.Count(Op::kMove), 3u) << "each copy to its name";
        EXPECT_EQ(work.Stat("a.jpg").st_ino, a) << "the old files are untouched";
        for (const char* name : {"a.jpg", "x1.jpg", "c.jpg", "x3.jpg"})
          EXPECT_EQ(work.Stat(name).st_nlink, 1u) << name << ": separate copies";
        EXPECT_NE(work.Stat("x1.jpg").st_ino, a);
        EXPECT_EQ(job.cur_names, (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
      }
    }
  }
}

TEST(RunRenaming, SwapBesideEntriesRenamedInPlace) {
  for (const Disk disk : {Disk::kHardLinks, Disk::kNoHardLinks, Disk::kTempElsewhere}) {
    for (const bool answer : {true, false}) {
      SCOPED_TRACE(std::string(testing::DiskName(disk)) + (answer ? ", OK" : ", Cancel"));
      WorkFolder work({{"a.jpg", "A"}, {"b.jpg", "B"}, {"c.jpg", "C"}, {"d.jpg", "D"}});
      const auto c = work.Stat("c.jpg").st_ino;
      FaultyFiles files;
      files.Use(disk);
      // c is renamed in place between a and b, which swap; d takes a new name after them.
      RenameJob job =
          work.Job({"a.jpg", "c.jpg", "b.jpg", "d.jpg"}, {"b.jpg", "x.jpg", "a.jpg", "y.jpg"});
      const Outcome outcome = RunRenaming(
          job, [answer] { return answer; }, files);
      if (answer) {
        EXPECT_FALSE(outcome.failed) << Lines(outcome);
        EXPECT_EQ(work.Contents(),
                  (Files{{"a.jpg", "B"}, {"b.jpg", "A"}, {"x.jpg", "C"}, {"y.jpg", "D"}}));
        EXPECT_EQ(work.Stat("x.jpg").st_ino, c);
        // Data is copied only where the temporary folder is on another device, and only for
        // the swapped files.
        if (disk != Disk::kTempElsewhere) {
          EXPECT_EQ(files.Count(Op::kCopy), 0u);
        }
        for (const testing::Call& call : files.calls) {
          if (call.op == Op::kCopy) {
            EXPECT_NE(call.path, work / "c.jpg");
            EXPECT_NE(call.path, work / "d.jpg");
          }
        }
      } else {
        // The swapped copies wait; the others are made beside their old files.
        EXPECT_TRUE(outcome.failed);
        EXPECT_EQ(work.Contents(), (Files{{"a.jpg", "A"},
                                          {"b.jpg", "B"},
                                          {"c.jpg", "C"},
                                          {"d.jpg", "D"},
                                          {"x.jpg", "C"},
                                          {"y.jpg", "D"},
                                          {"Zididozo/b.jpg", "A"},
                                          {"Zididozo/a.jpg", "B"}}));
        EXPECT_NE(work.Stat("x.jpg").st_ino, c);
        EXPECT_FALSE(Concerns(outcome, "x.jpg")) << Lines(outcome);
        EXPECT_FALSE(Concerns(outcome, "y.jpg")) << Lines(outcome);
      }
      // Only the swapped entries go through the temporary folder, besides the copies and the
      // old names set aside there under hidden names.
      for (const testing::Call& call : files.calls) {
        if (call.path.parent_path() == work / "Zididozo") {
          const std::string name = call.path.filename().string();
          EXPECT_TRUE(name == "a.jpg" || name == "b.jpg" || name.rfind(".pelmo-part-", 0) == 0 ||
                      name.rfind(".pelmo-old-", 0) == 0)
              << testing::OpName(call.op) << " " << call.path;
        }
      }
      if (!answer) {
        EXPECT_EQ(work.Stat("Zididozo/a.jpg").st_nlink, 1u) << "a copy of its own, not a link";
        EXPECT_EQ(work.Stat("Zididozo/b.jpg").st_nlink, 1u);
        EXPECT_EQ(work.Stat("a.jpg").st_nlink, 1u);
      }
    }
  }
}

TEST(RunRenaming, DestinationThatAppearsBeforeTheMoveIsNeverReplaced) {
  for (const bool answer : {true, false}) {
    SCOPED_TRACE(answer ? "OK" : "Cancel");
    WorkFolder work(kThree);
    FaultyFiles files;
    // Someone else writes x.jpg just before the run renames a.jpg to it.
    files.fail = [&files, &work](std::size_t index, Op op) {
      if ((op == Op::kMove || op == Op::kCopy) && files.calls[index].path == work / "a.jpg")
        work.Write("x.jpg", "INTRUDER");
      return false;
    };
    RenameJob job = work.Job({"a.jpg", "b.jpg"}, {"x.jpg", "y.jpg"});
    const Outcome outcome = RunRenaming(
        job, [answer] { return answer; }, files);
    EXPECT_TRUE(outcome.failed);
    // OK moves a.jpg in place; Cancel copies it beside the old file.
    EXPECT_TRUE(HasStatus(outcome, answer ? Status::kMoveFailed : Status::kCopyBesideNotMade,
                          "a.jpg", "x.jpg", std::errc::file_exists))
        << Lines(outcome);
    Files expected = {
        {"a.jpg", "AAA"}, {"x.jpg", "INTRUDER"}, {"y.jpg", "BBBB"}, {"c.jpg", "CCCCC"}};
    if (!answer) expected["b.jpg"] = "BBBB";
    EXPECT_EQ(work.Contents(), expected);
    EXPECT_FALSE(work.Exists("Zididozo"));
  }
}

// ---- Speed and safety of the file steps ---------------------------------------------------

TEST(RunRenaming, OkTurnsARotationWithOneTemporaryNameCopyingNoData) {
  WorkFolder work(kThree);
  const auto a = work.Stat("a.jpg").st_ino;
  const auto b = work.Stat("b.jpg").st_ino;
  const auto c = work.Stat("c.jpg").st_ino;
  FaultyFiles files;
  // A rotation: each file takes the next one's name, the last the first one's.
  RenameJob job = work.Job({"a.jpg", "b.jpg", "c.jpg"}, {"b.jpg", "c.jpg", "a.jpg"});
  const Outcome outcome = RunRenaming(
      job, [] { return true; }, files);
  EXPECT_FALSE(outcome.failed) << Lines(outcome);
  EXPECT_EQ(work.Contents(), (Files{{"b.jpg", "AAA"}, {"c.jpg", "BBBB"}, {"a.jpg", "CCCCC"}}));
  EXPECT_EQ(work.Stat("b.jpg").st_ino, a) << "the very files carry the new names";
  EXPECT_EQ(work.Stat("c.jpg").st_ino, b);
  EXPECT_EQ(work.Stat("a.jpg").st_ino, c);
  EXPECT_EQ(files.Count(Op::kCopy), 0u);
  EXPECT_EQ(files.Count(Op::kLink), 0u);
  EXPECT_EQ(files.Count(Op::kDelete), 0u);
  EXPECT_EQ(files.Count(Op::kFlushFile), 0u);
  EXPECT_EQ(files.Count(Op::kMove), 4u) << "one file there and back, two in place";
  // Only one file goes into the temporary folder, after the answer; the working folder
  // reaches the disk before the temporary folder goes, and again once it has gone.
  std::vector<std::string> order;
  std::size_t work_flush = files.calls.size();
  std::size_t last_work_flush = files.calls.size();
  std::size_t remove_folder = files.calls.size();
  for (std::size_t i = 0; i < files.calls.size(); ++i) {
    const testing::Call& call = files.calls[i];
    if (call.op == Op::kMove)
      order.push_back(call.path.parent_path().filename().string() + "/" +
                      call.path.filename().string());
    if (call.op == Op::kFlushFolder && call.path == work.dir()) {
      if (work_flush == files.calls.size()) work_flush = i;
      last_work_flush = i;
    }
    if (call.op == Op::kRemoveFolder) remove_folder = i;
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"work/a.jpg", "work/c.jpg", "work/b.jpg", "Zididozo/b.jpg"}));
  EXPECT_LT(work_flush, remove_folder);
  EXPECT_GT(last_work_flush, remove_folder);
}

TEST(RunRenaming, WithoutHardLinksOkTurnsARotationByMovesAlone) {
  WorkFolder work(kThree);
  const auto a = work.Stat("a.jpg").st_ino;
  const auto b = work.Stat("b.jpg").st_ino;
  const auto c = work.Stat("c.jpg").st_ino;
  FaultyFiles files;
  files.Use(Disk::kNoHardLinks);
  RenameJob job = work.Job({"a.jpg", "b.jpg", "c.jpg"}, {"b.jpg", "c.jpg", "a.jpg"});
  const Outcome outcome = RunRenaming(
      job, [] { return true; }, files);
  EXPECT_FALSE(outcome.failed) << Lines(outcome);
  EXPECT_EQ(work.Contents(), (Files{{"b.jpg", "AAA"}, {"c.jpg", "BBBB"}, {"a.jpg", "CCCCC"}}));
  // The very files carry the new names: nothing was copied, nothing deleted.
  EXPECT_EQ(work.Stat("b.jpg").st_ino, a);
  EXPECT_EQ(work.Stat("c.jpg").st_ino, b);
  EXPECT_EQ(work.Stat("a.jpg").st_ino, c);
  EXPECT_EQ(files.Count(Op::kCopy), 0u);
  EXPECT_EQ(files.Count(Op::kDelete), 0u);
  EXPECT_EQ(files.Count(Op::kLink), 0u) << "a rotation needs no link";
  EXPECT_EQ(files.Count(Op::kMove), 4u);
}

TEST(RunRenaming, WithoutHardLinksCancelLeavesEveryOldFileWhereItIs) {
  WorkFolder work(kThree);
  const auto a = work.Stat("a.jpg").st_ino;
  const auto c = work.Stat("c.jpg").st_ino;
  FaultyFiles files;
  files.Use(Disk::kNoHardLinks);
  RenameJob job = work.Job({"a.jpg", "b.jpg", "c.jpg"}, {"b.jpg", "c.jpg", "a.jpg"});
  const Outcome outcome = RunRenaming(
      job, [] { return false; }, files);
  // No new name is free; the rotated copies wait beside the kept old files.
  EXPECT_EQ(work.Contents(), (Files{{"a.jpg", "AAA"},
                                    {"b.jpg", "BBBB"},
                                    {"c.jpg", "CCCCC"},
                                    {"Zididozo/b.jpg", "AAA"},
                                    {"Zididozo/c.jpg", "BBBB"},
                                    {"Zididozo/a.jpg", "CCCCC"}}));
  EXPECT_TRUE(HasStatus(outcome, Status::kWaitsInTemp, "a.jpg", "b.jpg")) << Lines(outcome);
  EXPECT_EQ(work.Stat("a.jpg").st_ino, a) << "the old file itself keeps its name";
  EXPECT_EQ(work.Stat("c.jpg").st_ino, c);
  EXPECT_NE(work.Stat("Zididozo/a.jpg").st_ino, c) << "the renamed file is a copy of its own";
  EXPECT_EQ(job.cur_names, (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
  // No old file ever leaves its name, and every copy is made from it.
  for (const testing::Call& call : files.calls) {
    if (call.op == Op::kMove) {
      EXPECT_NE(call.path.parent_path(), work.dir()) << call.path;
    }
    if (call.op == Op::kCopy) {
      EXPECT_EQ(call.path.parent_path(), work.dir()) << call.path;
    }
  }
  EXPECT_EQ(files.Count(Op::kDelete), 0u);
}

TEST(RunRenaming, WithoutHardLinksCancelThatCannotFinishLosesNothing) {
  struct Case {
    const char* label;
    std::function<bool(const testing::Call&)> fails;
    Files expected;
    Status status;  // of a.jpg, which was to become x.jpg
  } cases[] = {
      {"no renamed copy can be made",
       [](const testing::Call& call) { return call.op == Op::kCopy; },
       {{"a.jpg", "AAA"}, {"b.jpg", "BBBB"}, {"c.jpg", "CCCCC"}},
       Status::kCopyBesideNotMade},
      {"the renamed copy cannot be made",
       [](const testing::Call& call) {
         return call.op == Op::kCopy && call.path.filename() == "a.jpg";
       },
       {{"a.jpg", "AAA"}, {"b.jpg", "BBBB"}, {"Zididozo/a.jpg", "BBBB"}, {"c.jpg", "CCCCC"}},
       Status::kCopyBesideNotMade},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WorkFolder work(kThree);
    FaultyFiles files;
    files.Use(Disk::kNoHardLinks);
    files.fail = [&files, &c](std::size_t index, Op) { return c.fails(files.calls[index]); };
    // a and b swap, so both renamed copies can only wait in the temporary folder.
    RenameJob job = work.Job({"a.jpg", "b.jpg"}, {"b.jpg", "a.jpg"});
    const Outcome outcome = RunRenaming(
        job, [] { return false; }, files);
    EXPECT_TRUE(outcome.failed);
    EXPECT_TRUE(HasStatus(outcome, c.status, "a.jpg", "b.jpg")) << Lines(outcome);
    EXPECT_EQ(work.Contents(), c.expected);
  }
}

TEST(RunRenaming, CopiesForATemporaryFolderOnAnotherDeviceAreOnDiskBeforeAnyOldFileGoes) {
  for (const bool answer : {true, false}) {
    SCOPED_TRACE(answer ? "OK" : "Cancel");
    WorkFolder work(kThree);
    FaultyFiles files;
    files.temp_elsewhere = true;
    RenameJob job = work.Job({"a.jpg", "b.jpg", "c.jpg"}, {"b.jpg", "c.jpg", "a.jpg"});
    const Outcome outcome = RunRenaming(
        job, [answer] { return answer; }, files);
    // One refused link is enough to know; Cancel makes real copies and tries none.
    EXPECT_EQ(files.Count(Op::kLink), answer ? 1u : 0u);
    // Copies are made and flushed under hidden names, then moved to their names; an old name
    // goes when its file, set aside under a hidden name, is deleted, and only once every copy
    // made so far is on disk.
    std::size_t flushed = 0;
    std::size_t copies = 0;
    std::size_t flushed_in_work = 0;
    std::size_t temp_deletes = 0;
    bool deleted_old = false;
    for (const testing::Call& call : files.calls) {
      const std::string name = call.path.filename().string();
      if (call.op == Op::kCopy && !call.failed) ++copies;
      if (call.op == Op::kFlushFile) {
        EXPECT_EQ(name.rfind(".pelmo-part-", 0), 0u) << call.path;
        ++flushed;
        if (call.path.parent_path() == work.dir()) ++flushed_in_work;
      }
      if (call.op != Op::kDelete) continue;
      if (name.rfind(".pelmo-old-", 0) == 0) {
        deleted_old = true;
        EXPECT_GT(copies, 0u);
        EXPECT_EQ(flushed, copies) << "every copy was flushed before " << call.path;
      } else {
        if (name.rfind(".pelmo-part-", 0) != 0) {
          EXPECT_NE(call.path.parent_path(), work.dir())
              << "no other name of the working folder goes: " << call.path;
        }
      }
      // A copy that came back is on disk before the temporary copy, the only other one, goes.
      if (answer && call.path.parent_path() == work / "Zididozo") {
        ++temp_deletes;
        EXPECT_GE(flushed_in_work, temp_deletes) << call.path;
      }
    }
    EXPECT_EQ(deleted_old, answer);
    if (answer) {
      EXPECT_FALSE(outcome.failed) << Lines(outcome);
      EXPECT_EQ(work.Contents(), (Files{{"b.jpg", "AAA"}, {"c.jpg", "BBBB"}, {"a.jpg", "CCCCC"}}));
    } else {
      EXPECT_EQ(work.Contents(), (Files{{"a.jpg", "AAA"},
                                        {"b.jpg", "BBBB"},
                                        {"c.jpg", "CCCCC"},
                                        {"Zididozo/b.jpg", "AAA"},
                                        {"Zididozo/c.jpg", "BBBB"},
                                        {"Zididozo/a.jpg", "CCCCC"}}));
    }
  }
}

TEST(RunRenaming, FailingFlushBeforeTheDeletionsDeletesNoOldFile) {
  struct Case {
    Disk disk;
    Files expected;
    std::vector<Status> statuses;
  } cases[] = {
      // The swap goes by moves alone: nothing needs to reach the disk before a name goes.
      {Disk::kHardLinks,
       {{"b.jpg", "AAA"}, {"a.jpg", "BBBB"}, {"y.jpg", "CCCCC"}},
       {Status::kWorkNotOnDiskKeepTemp}},
      {Disk::kNoHardLinks,
       {{"b.jpg", "AAA"}, {"a.jpg", "BBBB"}, {"y.jpg", "CCCCC"}},
       {Status::kWorkNotOnDiskKeepTemp}},
      // a's copy on the other device is not known to be on disk: a keeps its name, so b cannot
      // take it, and the copy waits.
      {Disk::kTempElsewhere,
       {{"a.jpg", "AAA"}, {"b.jpg", "BBBB"}, {"y.jpg", "CCCCC"}, {"Zididozo/b.jpg", "AAA"}},
       {Status::kTempNotOnDisk, Status::kMoveFailed, Status::kWaitsInTemp}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::DiskName(c.disk));
    WorkFolder work(kThree);
    FaultyFiles files;
    files.Use(c.disk);
    files.fail = [](std::size_t, Op op) { return op == Op::kFlushFolder; };
    // a and b swap; c is renamed in place.
    RenameJob job = work.Job({"a.jpg", "b.jpg", "c.jpg"}, {"b.jpg", "a.jpg", "y.jpg"});
    const Outcome outcome = RunRenaming(
        job, [] { return true; }, files);
    EXPECT_TRUE(outcome.failed);
    for (const Status status : c.statuses)
      EXPECT_TRUE(HasStatus(outcome, status)) << static_cast<int>(status) << Lines(outcome);
    // Nothing goes but the run's own half-made copies.
    for (const testing::Call& call : files.calls) {
      if (call.op == Op::kDelete) {
        EXPECT_EQ(call.path.filename().string().rfind(".pelmo-part-", 0), 0u) << call.path;
      }
    }
    EXPECT_EQ(work.Contents(), c.expected);
  }
}

TEST(RunRenaming, FailingFlushOfACopyKeepsItsOldFile) {
  // Where the temporary copies are real copies (a temporary folder on another device), a copy
  // that cannot be put on disk is removed again and its old file is not deleted.
  WorkFolder work(kThree);
  FaultyFiles files;
  files.Use(Disk::kTempElsewhere);
  files.fail = [](std::size_t, Op op) { return op == Op::kFlushFile; };
  RenameJob job = work.Job({"a.jpg", "b.jpg"}, {"b.jpg", "a.jpg"});
  const Outcome outcome = RunRenaming(
      job, [] { return true; }, files);
  EXPECT_TRUE(outcome.failed);
  EXPECT_TRUE(HasStatus(outcome, Status::kCopyNotOnDisk, "a.jpg", "b.jpg")) << Lines(outcome);
  // b cannot take the name that a keeps.
  EXPECT_TRUE(HasStatus(outcome, Status::kMoveFailed, "b.jpg", "a.jpg")) << Lines(outcome);
  EXPECT_EQ(work.Contents(), kThree);
}

// A read-only file at the head of a chain keeps its name; its renamed copy takes the name that
// the chain's next file left, once the copy is on disk.
TEST(RunRenaming, ReadOnlyHeadOfAChainGetsItsCopyOnceItsNameIsFree) {
  for (const Disk disk : {Disk::kHardLinks, Disk::kNoHardLinks}) {
    SCOPED_TRACE(testing::DiskName(disk));
    WorkFolder work(kThree);
    work.MakeReadOnly("a.jpg");
    FaultyFiles files;
    files.Use(disk);
    RenameJob job = work.Job({"a.jpg", "b.jpg"}, {"b.jpg", "x.jpg"});
    const Outcome outcome = RunRenaming(
        job, [] { return true; }, files);
    EXPECT_EQ(outcome.details.size(), 1u) << Lines(outcome);
    EXPECT_TRUE(HasStatus(outcome, Status::kReadOnlyKept, "a.jpg")) << Lines(outcome);
    EXPECT_EQ(work.Contents(),
              (Files{{"a.jpg", "AAA"}, {"b.jpg", "AAA"}, {"x.jpg", "BBBB"}, {"c.jpg", "CCCCC"}}));
    EXPECT_EQ(files.Count(Op::kFlushFile), 1u);
    EXPECT_EQ(files.batches, std::vector<std::size_t>{1});
    EXPECT_EQ(job.cur_names, std::vector<std::string>{"a.jpg"});
  }
}

// ---- Chains: moved in place from their free end ---------------------------------------------

// A shift (every file takes the next one's name, the last a free one) is carried out by one
// move per file, from the free end back, without the temporary folder; on Cancel the end's
// copy takes its free name and the others' copies wait, as real copies of their own.
TEST(RunRenaming, AShiftMovesEachFileOnceFromTheFreeEnd) {
  for (const Disk disk : {Disk::kHardLinks, Disk::kNoHardLinks}) {
    for (const bool answer : {true, false}) {
      SCOPED_TRACE(std::string(testing::DiskName(disk)) + (answer ? ", OK" : ", Cancel"));
      WorkFolder work(kThree);
      const auto a = work.Stat("a.jpg").st_ino;
      FaultyFiles files;
      files.Use(disk);
      RenameJob job = work.Job({"a.jpg", "b.jpg", "c.jpg"}, {"b.jpg", "c.jpg", "d.jpg"});
      const Outcome outcome = RunRenaming(
          job, [answer] { return answer; }, files);
      EXPECT_EQ(files.Count(Op::kLink), 0u);
      EXPECT_EQ(files.Count(Op::kDelete), 0u);
      if (answer) {
        EXPECT_FALSE(outcome.failed) << Lines(outcome);
        EXPECT_EQ(work.Contents(),
                  (Files{{"b.jpg", "AAA"}, {"c.jpg", "BBBB"}, {"d.jpg", "CCCCC"}}));
        EXPECT_EQ(work.Stat("b.jpg").st_ino, a) << "the very file, moved";
        EXPECT_EQ(files.Count(Op::kMove), 3u);
        EXPECT_EQ(files.Count(Op::kCopy), 0u);
        std::vector<fs::path> moved;
        for (const testing::Call& call : files.calls)
          if (call.op == Op::kMove) moved.push_back(call.path.filename());
        EXPECT_EQ(moved, (std::vector<fs::path>{"c.jpg", "b.jpg", "a.jpg"}));
        EXPECT_TRUE(job.cur_names.empty());
      } else {
        EXPECT_EQ(work.Contents(), (Files{{"a.jpg", "AAA"},
                                          {"b.jpg", "BBBB"},
                                          {"c.jpg", "CCCCC"},
                                          {"d.jpg", "CCCCC"},
                                          {"Zididozo/b.jpg", "AAA"},
                                          {"Zididozo/c.jpg", "BBBB"}}));
        EXPECT_NE(work.Stat("Zididozo/b.jpg").st_ino, a) << "a copy of its own, not a link";
        // Each copy is made under a hidden name and then moved to its name.
        EXPECT_EQ(files.Count(Op::kMove), 3u);
        EXPECT_EQ(files.Count(Op::kCopy), 3u);
        for (const testing::Call& call : files.calls) {
          if (call.op == Op::kMove) {
            EXPECT_EQ(call.path.filename().string().rfind(".pelmo-part-", 0), 0u) << call.path;
          }
        }
        EXPECT_TRUE(HasStatus(outcome, Status::kWaitsInTemp, "a.jpg", "b.jpg")) << Lines(outcome);
        EXPECT_EQ(job.cur_names, (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
      }
    }
  }
}

// A chain whose free end is taken by another program after the plan: nothing behind it can
// move, and nothing is replaced.
TEST(RunRenaming, AChainWhoseEndCannotMoveStopsWithoutReplacingAnything) {
  WorkFolder work(kThree);
  RenameJob job = work.Job({"a.jpg", "b.jpg", "c.jpg"}, {"b.jpg", "c.jpg", "d.jpg"});
  const Outcome outcome = RunRenaming(job, [&work] {
    work.Write("d.jpg", "USER");
    return true;
  });
  EXPECT_TRUE(outcome.failed);
  EXPECT_TRUE(HasStatus(outcome, Status::kMoveFailed, "c.jpg", "d.jpg")) << Lines(outcome);
  EXPECT_EQ(work.Contents(),
            (Files{{"a.jpg", "AAA"}, {"b.jpg", "BBBB"}, {"c.jpg", "CCCCC"}, {"d.jpg", "USER"}}));
  EXPECT_EQ(job.cur_names, (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
}

// ---- Cycles: one temporary name each ---------------------------------------------------------

// A swap or rotation is carried out after OK with one file of it waiting in the temporary
// folder while the others move in place; beside chains and independent entries, on every kind
// of disk. On Cancel every old file stays, and the renamed copies whose names are taken wait.
TEST(RunRenaming, EachCycleGoesThroughOneTemporaryName) {
  struct Case {
    const char* label;
    std::vector<std::string> old_names;
    std::vector<std::string> new_names;
    std::size_t cycles;
  } cases[] = {
      {"swap", {"a.jpg", "b.jpg"}, {"b.jpg", "a.jpg"}, 1},
      {"rotation of three", {"a.jpg", "b.jpg", "c.jpg"}, {"b.jpg", "c.jpg", "a.jpg"}, 1},
      {"two cycles, a chain and a free name",
       {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg", "g.jpg", "h.jpg"},
       {"b.jpg", "a.jpg", "d.jpg", "e.jpg", "c.jpg", "g.jpg", "x.jpg", "y.jpg"},
       2},
  };
  for (const Case& c : cases) {
    for (const Disk disk : {Disk::kHardLinks, Disk::kNoHardLinks, Disk::kTempElsewhere}) {
      for (const bool answer : {true, false}) {
        SCOPED_TRACE(std::string(c.label) + ", " + testing::DiskName(disk) +
                     (answer ? ", OK" : ", Cancel"));
        Files before;
        for (const std::string& name : c.old_names) before[name] = "content of " + name;
        WorkFolder work(before);
        FaultyFiles files;
        files.Use(disk);
        RenameJob job = work.Job(c.old_names, c.new_names);
        const Outcome outcome = RunRenaming(
            job, [answer] { return answer; }, files);
        Files expected = answer ? Files{} : before;
        std::set<std::string> old_names(c.old_names.begin(), c.old_names.end());
        for (std::size_t i = 0; i < c.old_names.size(); ++i) {
          const std::string& content = before[c.old_names[i]];
          const bool taken = !answer && old_names.count(c.new_names[i]) > 0;
          expected[taken ? "Zididozo/" + c.new_names[i] : c.new_names[i]] = content;
        }
        EXPECT_EQ(work.Contents(), expected) << Lines(outcome);
        EXPECT_EQ(outcome.failed, !answer) << Lines(outcome);
        std::size_t out_of_temp = 0;
        for (const testing::Call& call : files.calls)
          if (call.op == Op::kMove && call.path.parent_path() == work / "Zididozo") ++out_of_temp;
        if (answer && disk != Disk::kTempElsewhere) {
          EXPECT_EQ(out_of_temp, c.cycles) << "one file of each cycle waits there";
          EXPECT_EQ(files.Count(Op::kCopy), 0u);
          EXPECT_EQ(files.Count(Op::kLink), 0u);
          EXPECT_EQ(files.Count(Op::kDelete), 0u);
        }
      }
    }
  }
}

// After OK a failure at any step of a cycle leaves each of its files under its old name, its
// new name, or waiting in the temporary folder, and says so.
TEST(RunRenaming, ACycleThatCannotFinishLosesNothing) {
  struct Case {
    const char* label;
    std::function<bool(const testing::Call&)> fails;
    Files expected;
    Status status;
  } cases[] = {
      {"the first file cannot go into the temporary folder",
       [](const testing::Call& call) {
         return call.op == Op::kMove && call.path.filename() == "a.jpg" &&
                call.path.parent_path().filename() != "Zididozo";
       },
       kThree, Status::kMoveFailed},
      {"a move in place fails",
       [](const testing::Call& call) {
         return call.op == Op::kMove && call.path.filename() == "b.jpg" &&
                call.path.parent_path().filename() != "Zididozo";
       },
       // c took a's name; b keeps its own, so a's file waits under its new name.
       {{"a.jpg", "CCCCC"}, {"b.jpg", "BBBB"}, {"Zididozo/b.jpg", "AAA"}},
       Status::kWaitsInTemp},
      {"the first file cannot come back",
       [](const testing::Call& call) {
         return call.op == Op::kMove && call.path.parent_path().filename() == "Zididozo";
       },
       {{"a.jpg", "CCCCC"}, {"c.jpg", "BBBB"}, {"Zididozo/b.jpg", "AAA"}},
       Status::kCannotBringBack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WorkFolder work(kThree);
    FaultyFiles files;
    files.fail = [&files, &c](std::size_t index, Op) { return c.fails(files.calls[index]); };
    RenameJob job = work.Job({"a.jpg", "b.jpg", "c.jpg"}, {"b.jpg", "c.jpg", "a.jpg"});
    const Outcome outcome = RunRenaming(
        job, [] { return true; }, files);
    EXPECT_TRUE(outcome.failed);
    EXPECT_TRUE(HasStatus(outcome, c.status)) << Lines(outcome);
    EXPECT_EQ(work.Contents(), c.expected) << Lines(outcome);
  }
}

TEST(RunRenaming, TimesAndPermissionBitsSurviveEveryPath) {
  for (const Disk disk : {Disk::kHardLinks, Disk::kNoHardLinks, Disk::kTempElsewhere}) {
    for (const bool answer : {true, false}) {
      SCOPED_TRACE(std::string(testing::DiskName(disk)) + (answer ? " OK" : " Cancel"));
      WorkFolder work(kThree);
#ifndef _WIN32
      ::chmod((work / "a.jpg").c_str(), 0640);  // Windows has no permission bits but read-only
#endif
      const fs::file_time_type then =
          testing::WholeSeconds(fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
      fs::last_write_time(work / "a.jpg", then);
      FaultyFiles files;
      files.Use(disk);
      RenameJob job = work.Job({"a.jpg"}, {"x.jpg"});
      const Outcome outcome = RunRenaming(
          job, [answer] { return answer; }, files);
      EXPECT_FALSE(outcome.failed) << Lines(outcome);
      EXPECT_EQ(work.Read("x.jpg"), "AAA");
#ifndef _WIN32
      EXPECT_EQ(work.Stat("x.jpg").st_mode & 07777, 0640u);
#endif
      EXPECT_EQ(fs::last_write_time(work / "x.jpg"), then);
      EXPECT_EQ(work.Exists("a.jpg"), !answer);
    }
  }
}

TEST(RunRenaming, ProgressRisesToTheTotalAndTellsWhenDataIsCopied) {
  for (const bool answer : {true, false}) {
    SCOPED_TRACE(answer ? "OK" : "Cancel");
    WorkFolder work(kThree);
    RenameJob job = work.Job({"a.jpg", "b.jpg", "c.jpg"}, {"x.jpg", "y.jpg", "z.jpg"});
    std::vector<RunProgress> seen;
    RunRenaming(
        job, [answer] { return answer; }, [&seen](const RunProgress& p) { seen.push_back(p); });
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().done, 0u);
    EXPECT_EQ(seen.back().done, seen.back().total);
    std::size_t copies = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].total, seen.front().total);
      if (i > 0) {
        EXPECT_GE(seen[i].done, seen[i - 1].done);
      }
      copies += seen[i].copying_data ? 1 : 0;
    }
    EXPECT_EQ(copies, answer ? 0u : 3u) << "Cancel copies each file back; OK moves them";
  }
}

// The bytes copied rise with each whole copy: after Cancel to the data of every renamed file,
// which is what CancelCopyBytes foretold; after OK nothing is copied.
TEST(RunRenaming, ProgressCountsTheBytesCopiedAsCancelCopyBytesForetold) {
  for (const Disk disk : {Disk::kHardLinks, Disk::kNoHardLinks}) {
    for (const bool answer : {true, false}) {
      SCOPED_TRACE(std::string(testing::DiskName(disk)) + (answer ? ", OK" : ", Cancel"));
      WorkFolder work(kThree);
      RenameJob job = work.Job({"a.jpg", "b.jpg", "c.jpg"}, {"x.jpg", "y.jpg", "z.jpg"});
      FaultyFiles files;
      files.Use(disk);
      const std::uint64_t foretold = CancelCopyBytes(job, files);
      EXPECT_EQ(foretold, 3u + 4u + 5u);
      EXPECT_EQ(CancelCopyBytes(job), foretold);
      std::vector<RunProgress> seen;
      const Outcome outcome = RunRenaming(
          job, [answer] { return answer; }, files,
          [&seen](const RunProgress& p) { seen.push_back(p); });
      EXPECT_FALSE(outcome.failed) << Lines(outcome);
      ASSERT_FALSE(seen.empty());
      for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i].bytes_copied, seen[i - 1].bytes_copied);
      EXPECT_EQ(seen.back().bytes_copied, answer ? 0u : foretold);
    }
  }
}

TEST(CancelCopyBytes, CountsOnlyTheEntriesTheRunWouldRename) {
  WorkFolder work(kThree);
  struct Case {
    const char* what;
    std::vector<std::string> cur_names;
    std::vector<std::string> new_names;
    std::uint64_t bytes;
  } cases[] = {
      {"all renamed", {"a.jpg", "b.jpg", "c.jpg"}, {"x.jpg", "y.jpg", "z.jpg"}, 12},
      {"a swap copies both", {"a.jpg", "b.jpg"}, {"b.jpg", "a.jpg"}, 7},
      {"one keeps its name", {"a.jpg", "b.jpg", "c.jpg"}, {"x.jpg", "b.jpg", "z.jpg"}, 8},
      {"a missing file and a refused name",
       {"a.jpg", "gone.jpg", "c.jpg"},
       {"x.jpg", "y.jpg", "sub/z.jpg"},
       3},
      {"a duplicate is refused", {"a.jpg", "b.jpg"}, {"x.jpg", "x.jpg"}, 3},
      {"nothing", {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CancelCopyBytes(work.Job(c.cur_names, c.new_names)), c.bytes);
  }
  RenameJob nowhere;
  nowhere.cur_names = {"a.jpg"};
  EXPECT_EQ(CancelCopyBytes(nowhere), 0u);
}

// ---- The dry run --------------------------------------------------------------------------

// Two entries with one new name: the later is refused and names the earlier, which is renamed
// and carries a note naming the later; a third one names the earlier too.
TEST(PlanRenaming, BothEntriesOfOneNewNameNameEachOther) {
  WorkFolder work({{"a.jpg", "A"}, {"b.jpg", "B"}, {"c.jpg", "C"}, {"d.jpg", "D"}});
  const RenameJob job =
      work.Job({"a.jpg", "b.jpg", "c.jpg", "d.jpg"}, {"x.jpg", "y.jpg", "x.jpg", "x.jpg"});
  const std::vector<PlannedEntry> plan = PlanRenaming(job, true);
  ASSERT_EQ(plan.size(), 4u);
  EXPECT_EQ(plan[0].status, Status::kDone);
  EXPECT_TRUE(plan[0].problem.empty());
  EXPECT_EQ(plan[0].note,
            "「a.jpg」の新しい名前「x.jpg」は後の項目「c.jpg」と同じなので、「c.jpg」の名前は変わり"
            "ません");
  EXPECT_EQ(plan[1].status, Status::kDone);
  EXPECT_TRUE(plan[1].note.empty());
  for (const std::size_t i : {2u, 3u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(plan[i].status, Status::kDuplicateNewName);
    EXPECT_EQ(plan[i].problem,
              "「" + plan[i].old_name +
                  "」を「x.jpg」にできません: 前の項目「a.jpg」と同じ新しい名前です");
  }
  // The run reports the very lines of the refused entries.
  RenameJob run = job;
  const Outcome outcome = RunRenaming(run, [] { return true; });
  for (const std::size_t i : {2u, 3u}) {
    EXPECT_NE(std::find(outcome.problems.begin(), outcome.problems.end(), plan[i].problem),
              outcome.problems.end())
        << Lines(outcome);
  }
  EXPECT_EQ(work.Read("x.jpg"), "A");
}

TEST(PlanRenaming, NamesWhatTheRunWouldRefuseAndChangesNothing) {
  WorkFolder work({{"a.jpg", "A"}, {"b.jpg", "B"}, {"c.jpg", "C"}, {"user.jpg", "U"}});
  const RenameJob job = work.Job({"a.jpg", "b.jpg", "c.jpg", "gone.jpg", "a.jpg"},
                                 {"b.jpg", "a.jpg", "user.jpg", "g.jpg", "q.jpg"});
  const Files before = work.Contents();
  // What the plan says of one entry: its status and, where the status takes one, the cause.
  struct Expected {
    Status status;
    std::error_code cause;
  };
  const Expected renamed{Status::kDone, {}};
  const Expected waits{Status::kWaitsInTemp, {}};
  const Expected taken{Status::kDestinationTaken, std::make_error_code(std::errc::file_exists)};
  const Expected missing{Status::kOldFileUnreadable,
                         std::make_error_code(std::errc::no_such_file_or_directory)};
  const Expected twice{Status::kListedTwice, {}};
  struct Case {
    bool delete_old;
    std::vector<Expected> entries;
  } cases[] = {
      {true, {renamed, renamed, taken, missing, twice}},
      {false, {waits, waits, taken, missing, twice}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delete_old);
    const std::vector<PlannedEntry> plan = PlanRenaming(job, c.delete_old);
    ASSERT_EQ(plan.size(), 5u);
    EXPECT_EQ(plan[0].old_name, "a.jpg");
    EXPECT_EQ(plan[0].new_name, "b.jpg");
    for (std::size_t i = 0; i < plan.size(); ++i) {
      SCOPED_TRACE(i);
      const Expected& e = c.entries[i];
      EXPECT_EQ(plan[i].status, e.status) << plan[i].problem;
      // The line is the one of that status, cause and these names.
      EXPECT_EQ(plan[i].problem,
                ProblemLine({e.status, e.cause, plan[i].old_name, plan[i].new_name}));
    }
    EXPECT_EQ(work.Contents(), before);
    EXPECT_FALSE(work.Exists("Zididozo"));
  }
}

TEST(PlanRenaming, TheRunReportsTheLinesThePlanNamed) {
  for (const bool answer : {true, false}) {
    WorkFolder work({{"a.jpg", "A"}, {"b.jpg", "B"}, {"c.jpg", "C"}, {"user.jpg", "U"}});
    RenameJob job = work.Job({"a.jpg", "b.jpg", "c.jpg", "gone.jpg"},
                             {"b.jpg", "a.jpg", "user.jpg", "sub/g.jpg"});
    const std::vector<PlannedEntry> plan = PlanRenaming(job, answer);
    const Outcome outcome = RunRenaming(job, [answer] { return answer; });
    for (const PlannedEntry& entry : plan) {
      EXPECT_EQ(entry.problem.empty(), entry.status == Status::kDone) << entry.problem;
      if (entry.status == Status::kDone) continue;
      EXPECT_TRUE(HasStatus(outcome, entry.status, entry.old_name, entry.new_name))
          << entry.problem << "\n"
          << Lines(outcome);
      EXPECT_NE(std::find(outcome.problems.begin(), outcome.problems.end(), entry.problem),
                outcome.problems.end())
          << entry.problem << "\n"
          << Lines(outcome);
    }
  }
}

// ---- What the lists and the companions say after a run -------------------------------------

// After OK the current names are exactly the files that still stand under their old names and
// need the user's attention; after Cancel they are as they were. A companion is written only
// for a new name that now holds its own file.
TEST(RunRenaming, AfterOkOnlyTheFilesThatStillStandStayListed) {
  for (const bool answer : {true, false}) {
    SCOPED_TRACE(answer ? "OK" : "Cancel");
    WorkFolder work(
        {{"a.jpg", "A"}, {"b.jpg", "B"}, {"c.jpg", "C"}, {"d.jpg", "D"}, {"x001.jpg", "USER"}});
    work.MakeReadOnly("d.jpg");
    RenameJob job =
        work.Job({"a.jpg", "b.jpg", "gone.jpg", "a.jpg", "c.jpg", "d.jpg"},
                 {"x000.jpg", "x001.jpg", "x002.jpg", "x003.jpg", "x004.jpg", "x005.jpg"});
    const std::vector<std::string> before = job.cur_names;
    job.txt_flag = 1;
    const Outcome outcome = RunRenaming(job, [answer] { return answer; });
    EXPECT_TRUE(job.new_names.empty());
    if (answer) {
      // b.jpg was refused (x001.jpg is a user's file), d.jpg is read-only and keeps its name;
      // the missing file and the second a.jpg have nothing under their names to look after.
      EXPECT_EQ(job.cur_names, (std::vector<std::string>{"b.jpg", "d.jpg"})) << Lines(outcome);
    } else {
      EXPECT_EQ(job.cur_names, before);
    }
    EXPECT_TRUE(HasStatus(outcome, Status::kDestinationTaken, "b.jpg")) << Lines(outcome);
    EXPECT_EQ(work.Read("x001.jpg"), "USER");
    EXPECT_FALSE(work.Exists("x001.txt")) << "no companion describes the user's file";
    EXPECT_FALSE(work.Exists("x002.txt"));
    EXPECT_FALSE(work.Exists("x003.txt"));
    EXPECT_EQ(work.Read("x000.txt"), "x000.jpg\r\n");
    EXPECT_EQ(work.Read("x004.txt"), "x004.jpg\r\n");
    EXPECT_EQ(work.Read("x005.txt"), "x005.jpg\r\n") << "a read-only file's renamed copy is made";
  }
}

// ---- Large jobs: the folder's listing and the look at each file before its move ------------

// A job of 100 files, and one of 1,000 (listed once), with a read-only file and one replaced by
// another file between the plan and the answer: the read-only one keeps its name beside its
// renamed copy, the replaced one is left alone, every other file is renamed. Both with the
// system's layer (which looks at the files on other threads: one for 100 files, three for
// 1,000, each taking every third look) and with a layer that looks at them in turn.
TEST(RunRenaming, LargeJobsRenameOnlyTheVeryFilesThePlanSaw) {
  for (const int count : {100, 1000}) {
    for (const bool system_layer : {true, false}) {
      SCOPED_TRACE(std::to_string(count) +
                   (system_layer ? " files, system layer" : " files, one thread"));
      const auto number = [count](int i) { return std::to_string(count + i); };
      const std::string read_only = number(count / 5);
      const std::string replaced = number(count / 2 + 1);
      Files files;
      std::vector<std::string> old_names;
      std::vector<std::string> new_names;
      for (int i = 0; i < count; ++i) {
        files["IMG" + number(i) + ".JPG"] = "content " + number(i);
        old_names.push_back("IMG" + number(i) + ".JPG");
        new_names.push_back("p" + number(i) + ".jpg");
      }
      WorkFolder work(files);
      work.MakeReadOnly("IMG" + read_only + ".JPG");
      RenameJob job = work.Job(old_names, new_names);
      // Another program saves a new version over the old name, as editors do: a new file that
      // then takes the name.
      const auto replace_one = [&work, &replaced] {
        work.Write("IMG" + replaced + ".JPG.new", "saved by another program");
        fs::rename(work / ("IMG" + replaced + ".JPG.new"), work / ("IMG" + replaced + ".JPG"));
        return true;
      };
      FaultyFiles layer;
      const Outcome outcome =
          system_layer ? RunRenaming(job, replace_one) : RunRenaming(job, replace_one, layer);
      EXPECT_EQ(outcome.details.size(), 2u) << Lines(outcome);
      EXPECT_TRUE(HasStatus(outcome, Status::kReadOnlyKept, "IMG" + read_only + ".JPG"))
          << Lines(outcome);
      EXPECT_TRUE(HasStatus(outcome, Status::kChangedMeanwhile, "IMG" + replaced + ".JPG"))
          << Lines(outcome);
      const Files after = work.Contents();
      EXPECT_EQ(after.size(), static_cast<std::size_t>(count + 1));
      EXPECT_EQ(after.at("IMG" + read_only + ".JPG"), "content " + read_only);
      EXPECT_EQ(after.at("p" + read_only + ".jpg"), "content " + read_only);
      EXPECT_EQ(after.at("IMG" + replaced + ".JPG"), "saved by another program");
      EXPECT_EQ(after.count("p" + replaced + ".jpg"), 0u);
      EXPECT_EQ(after.at("p" + number(count - 1) + ".jpg"), "content " + number(count - 1));
      EXPECT_EQ(job.cur_names,
                (std::vector<std::string>{"IMG" + read_only + ".JPG", "IMG" + replaced + ".JPG"}));
      if (!system_layer) {
        EXPECT_EQ(layer.Count(Op::kList), 1u) << "the folder is listed once";
      }
    }
  }
}

// A shift of 1,000 files, whose files are looked at before the journal by several threads
// where the layer lets them: a read-only file in the middle keeps its name beside its renamed
// copy and stops the files behind it, which keep theirs; the files before it move. The same
// with a layer that looks at them in turn.
TEST(RunRenaming, ALongShiftStopsAtAReadOnlyFileWhoeverLooksAtIt) {
  constexpr int kCount = 1000;
  constexpr int kReadOnly = 600;
  const auto name = [](int n) {
    char text[16];
    std::snprintf(text, sizeof text, "s%04d.jpg", n);
    return std::string(text);
  };
  std::string lines[2];
  for (const bool system_layer : {true, false}) {
    SCOPED_TRACE(system_layer ? "system layer" : "one thread");
    Files files;
    std::vector<std::string> old_names;
    std::vector<std::string> new_names;
    for (int n = 1; n <= kCount; ++n) {
      files[name(n)] = "content " + std::to_string(n);
      old_names.push_back(name(n));
      new_names.push_back(name(n - 1));
    }
    WorkFolder work(files);
    work.MakeReadOnly(name(kReadOnly));
    RenameJob job = work.Job(old_names, new_names);
    FaultyFiles layer;
    const auto ok = [] { return true; };
    const Outcome outcome = system_layer ? RunRenaming(job, ok) : RunRenaming(job, ok, layer);
    EXPECT_TRUE(HasStatus(outcome, Status::kReadOnlyKept, name(kReadOnly))) << Lines(outcome);
    EXPECT_TRUE(HasStatus(outcome, Status::kDestinationStays, name(kReadOnly + 1), name(kReadOnly)))
        << Lines(outcome);
    EXPECT_TRUE(HasStatus(outcome, Status::kDestinationStays, name(kCount), name(kCount - 1)))
        << Lines(outcome);
    EXPECT_EQ(outcome.details.size(), static_cast<std::size_t>(1 + kCount - kReadOnly));
    const Files after = work.Contents();
    EXPECT_EQ(after.size(), static_cast<std::size_t>(kCount + 1));
    for (int n = 0; n <= kCount; ++n) {
      // Before the read-only file every name holds the next file; from it on, its own.
      const int holds = n < kReadOnly ? n + 1 : n;
      EXPECT_EQ(after.at(name(n)), "content " + std::to_string(holds)) << name(n);
    }
    lines[system_layer ? 0 : 1] = Lines(outcome);
  }
  EXPECT_EQ(lines[0], lines[1]) << "whoever looks, the run reports the same";
}

// The file list's listing serves the run that starts from it, which then need not read the
// folder again; one of a folder that changed since, or of another folder, is not used. A file
// that appears in between is never replaced, whether or not the listing could tell.
TEST(RunRenaming, TheFileListsListingServesTheRunOnlyWhileItFits) {
  struct Case {
    const char* what;
    bool other_folder;  // the listing is of another folder
    bool appears;       // g005.jpg appears after the listing
    std::size_t lists;  // how often the run reads the folder
  };
  const Case cases[] = {
      {"unchanged", false, false, 0},
      {"a file appears after it", false, true, 1},
      {"another folder's", true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Files files;
    for (int i = 0; i < 80; ++i) files["f" + std::to_string(10 + i) + ".jpg"] = std::to_string(i);
    WorkFolder work(files);
    WorkFolder other(files);
    std::error_code error;
    FolderListing listing;
    const std::vector<std::string> shown =
        ListFolderFiles(c.other_folder ? other.dir() : work.dir(), error, listing);
    ASSERT_FALSE(error);
    ASSERT_FALSE(listing.empty());
    RenameJob job = work.Job(shown);
    ASSERT_TRUE(BuildNewNames(job, "g", "0"));
    if (c.appears) work.Write("g005.jpg", "USER");
    FaultyFiles layer;
    const Outcome outcome = RunRenaming(
        job, [] { return true; }, layer, {}, std::move(listing));
    EXPECT_EQ(layer.Count(Op::kList), c.lists);
    if (c.appears) {
      EXPECT_TRUE(HasStatus(outcome, Status::kDestinationTaken, "f15.jpg", "g005.jpg",
                            std::errc::file_exists))
          << Lines(outcome);
      EXPECT_EQ(work.Read("g005.jpg"), "USER");
      EXPECT_EQ(work.Contents().size(), 81u) << Lines(outcome);
      EXPECT_EQ(job.cur_names, std::vector<std::string>{"f15.jpg"});
    } else {
      EXPECT_FALSE(outcome.failed) << Lines(outcome);
      EXPECT_EQ(work.Contents().size(), 80u);
      EXPECT_EQ(work.Read("g079.jpg"), "79");  // f89.jpg, the last in the list
    }
  }
}

// A listing handed to the run may be stale in a way its folder's times cannot tell (a name
// changed within the same tick of the clock): a name that appeared is still never replaced,
// and a file that took an old name meanwhile is not renamed in its place.
TEST(RunRenaming, AListingThatNoLongerFitsNeverLetsTheRunReplaceAFile) {
  Files files;
  for (int i = 0; i < 80; ++i) files["f" + std::to_string(10 + i) + ".jpg"] = std::to_string(i);
  WorkFolder work(files);
  std::error_code error;
  FolderListing listing;
  const std::vector<std::string> shown = ListFolderFiles(work.dir(), error, listing);
  ASSERT_FALSE(error);
  RenameJob job = work.Job(shown);
  ASSERT_TRUE(BuildNewNames(job, "g", "0"));
  work.Write("g005.jpg", "USER");  // after the listing, unseen by it
  work.Write("f20.jpg.new", "SAVED");
  fs::rename(work / "f20.jpg.new", work / "f20.jpg");
  // The folder's times as the listing saw them, so that the listing still seems to fit.
  FileInfo now;
  Folder folder;
  ASSERT_FALSE(SystemFiles().OpenFolder(work.dir(), folder));
  ASSERT_FALSE(SystemFiles().GetFolder(folder, now));
  listing.folder.modified_ns = now.modified_ns;
  listing.folder.changed_ns = now.changed_ns;
  FaultyFiles layer;
  const Outcome outcome = RunRenaming(
      job, [] { return true; }, layer, {}, std::move(listing));
  EXPECT_EQ(layer.Count(Op::kList), 0u) << "the stale listing was used";
  EXPECT_TRUE(
      HasStatus(outcome, Status::kMoveFailed, "f15.jpg", "g005.jpg", std::errc::file_exists))
      << Lines(outcome);
  EXPECT_TRUE(HasStatus(outcome, Status::kChangedMeanwhile, "f20.jpg")) << Lines(outcome);
  const Files after = work.Contents();
  EXPECT_EQ(after.size(), 81u) << Lines(outcome);
  EXPECT_EQ(after.at("g005.jpg"), "USER");
  EXPECT_EQ(after.at("f15.jpg"), "5");
  EXPECT_EQ(after.at("f20.jpg"), "SAVED");
  EXPECT_EQ(after.count("g010.jpg"), 0u);
}

#ifndef _WIN32
// A folder of many files is listed, and an old name is found in the listing as it is written:
// beside a name that differs from it in case alone, and where only such a name is there.
TEST(RunRenaming, AListedFolderFindsOldNamesAsTheyAreWritten) {
  for (const bool twin : {false, true}) {
    SCOPED_TRACE(twin ? "A.jpg beside a.jpg" : "A.jpg alone");
    WorkFolder work;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < detail::kListFolderFrom; ++i) {
      names.push_back("f" + std::to_string(i) + ".jpg");
      work.Write(names.back(), "F");
    }
    work.Write("A.jpg", "BIG");
    work.Write("b.jpg", "SMALL B");
    if (twin) work.Write("a.jpg", "SMALL A");
    names.insert(names.end(), {"A.jpg", "B.jpg", "b.jpg"});  // n064, n065, n066
    if (twin) names.push_back("a.jpg");                      // n067
    RenameJob job = work.Job(names);
    ASSERT_TRUE(BuildNewNames(job, "n", "0"));
    FaultyFiles files;
    const Outcome outcome = RunRenaming(
        job, [] { return true; }, files);
    EXPECT_GT(files.Count(Op::kList), 0u) << "the folder was not listed";
    EXPECT_TRUE(HasStatus(outcome, Status::kOldFileUnreadable, "B.jpg")) << Lines(outcome);
    EXPECT_EQ(outcome.details.size(), 1u) << Lines(outcome);
    const Files after = work.Contents();
    EXPECT_EQ(after.size(), names.size() - 1);
    EXPECT_EQ(after.at("n064.jpg"), "BIG");
    EXPECT_EQ(after.at("n066.jpg"), "SMALL B");
    if (twin) {
      EXPECT_EQ(after.at("n067.jpg"), "SMALL A");
    }
  }
}
#endif

#ifdef _WIN32
// ---- Windows: names compared without case, names Windows cannot hold ---------------------

TEST(RunRenaming, ACaseOnlyRenameWorksOnWindows) {
  for (const Disk disk : {Disk::kHardLinks, Disk::kNoHardLinks, Disk::kTempElsewhere}) {
    SCOPED_TRACE(testing::DiskName(disk));
    WorkFolder work(kThree);
    FaultyFiles files;
    files.Use(disk);
    // a.jpg only takes capitals; b.jpg and c.jpg swap names and change case on the way.
    RenameJob job = work.Job({"a.jpg", "b.jpg", "c.jpg"}, {"A.JPG", "C.jpg", "B.jpg"});
    const Outcome outcome = RunRenaming(
        job, [] { return true; }, files);
    EXPECT_FALSE(outcome.failed) << Lines(outcome);
    // The names on disk are exactly the new ones.
    EXPECT_EQ(work.Contents(), (Files{{"A.JPG", "AAA"}, {"B.jpg", "CCCCC"}, {"C.jpg", "BBBB"}}));
    EXPECT_FALSE(work.Exists("Zididozo"));
  }
}

TEST(RunRenaming, NamesThatDifferOnlyInCaseAreOneNameOnWindows) {
  WorkFolder work({{"a.jpg", "A"}, {"b.jpg", "B"}, {"Mine.jpg", "MINE"}});
  // b.jpg would take a.jpg's new name in other capitals, then the user's Mine.jpg so.
  RenameJob job = work.Job({"a.jpg", "b.jpg"}, {"X.jpg", "x.JPG"});
  Outcome outcome = RunRenaming(job, [] { return true; });
  EXPECT_TRUE(outcome.failed);
  EXPECT_TRUE(HasStatus(outcome, Status::kDuplicateNewName, "b.jpg", "x.JPG")) << Lines(outcome);
  EXPECT_EQ(work.Contents(), (Files{{"X.jpg", "A"}, {"b.jpg", "B"}, {"Mine.jpg", "MINE"}}));

  job = work.Job({"b.jpg"}, {"MINE.JPG"});
  outcome = RunRenaming(job, [] { return true; });
  EXPECT_TRUE(outcome.failed);
  EXPECT_TRUE(
      HasStatus(outcome, Status::kDestinationTaken, "b.jpg", "MINE.JPG", std::errc::file_exists))
      << Lines(outcome);
  EXPECT_EQ(work.Contents(), (Files{{"X.jpg", "A"}, {"b.jpg", "B"}, {"Mine.jpg", "MINE"}}));
  EXPECT_FALSE(work.Exists("Zididozo"));
}

TEST(RunRenaming, NamesWindowsCannotHoldAreRefusedOnWindows) {
  // Each would name something else than a new file of the folder: a device, a stream of the
  // file "a", a name whose last "." or blank Windows drops (b.jpg. is b.jpg), a character
  // Windows refuses.
  const std::vector<std::string> names = {"b.jpg.", "b.jpg ",  "aux.jpg",  "CON",    "lpt1.jpg",
                                          "a:x",    "a?.jpg",  "a*.jpg",   "a|.jpg", "a<.jpg",
                                          "a>.jpg", "a\".jpg", "a\\x.jpg", "a\t.jpg"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    WorkFolder work({{"a", "A"}, {"b.jpg", "B"}, {"c.jpg", "C"}});
    RenameJob job = work.Job({"c.jpg"}, {name});
    const Outcome outcome = RunRenaming(job, [] { return true; });
    EXPECT_TRUE(outcome.failed);
    EXPECT_TRUE(HasStatus(outcome, Status::kNewNameInvalid, "c.jpg", name)) << Lines(outcome);
    EXPECT_EQ(work.Contents(), (Files{{"a", "A"}, {"b.jpg", "B"}, {"c.jpg", "C"}}));
    EXPECT_TRUE(work.Beside().empty());
  }
}
#endif

// Another program swaps the temporary folder for a symbolic link to a folder outside, right
// after the run made it: the run goes on in the folder it opened, and nothing outside the
// working folder changes.
TEST(RunRenaming, ATemporaryFolderSwappedForALinkSendsNothingElsewhere) {
  for (const bool answer : {true, false}) {
    SCOPED_TRACE(answer ? "OK" : "Cancel");
    WorkFolder work(kThree);
    const fs::path outside = work.root().path() / "outside";
    fs::create_directory(outside);
    // a keeps its name, which takes it through the temporary folder before the question; b and
    // c swap by way of that folder after it.
    RenameJob job = work.Job({"a.jpg", "b.jpg", "c.jpg"}, {"a.jpg", "c.jpg", "b.jpg"});
    // Where the run holds its folders open against renaming (Windows), the swap itself fails.
    std::error_code swapped;
    const Outcome outcome = RunRenaming(job, [&] {
      fs::rename(work / "Zididozo", work / "moved", swapped);
      if (!swapped) fs::create_directory_symlink(outside, work / "Zididozo", swapped);
      return answer;
    });
#ifndef _WIN32
    EXPECT_FALSE(swapped) << swapped.message();
#endif
    EXPECT_TRUE(fs::is_empty(outside)) << Lines(outcome);
    // Every content is still in the working folder, under its new name or in the moved folder.
    std::multiset<std::string> contents;
    for (const auto& [name, content] : work.Contents()) contents.insert(content);
    for (const char* content : {"AAA", "BBBB", "CCCCC"}) EXPECT_GE(contents.count(content), 1u);
    if (answer) {
      EXPECT_EQ(work.Read("a.jpg"), "AAA");
      EXPECT_EQ(work.Read("c.jpg"), "BBBB");
      EXPECT_EQ(work.Read("b.jpg"), "CCCCC");
    }
    if (!swapped) {
      EXPECT_TRUE(outcome.failed) << "the folder it made cannot be removed by its name";
    }
  }
}

}  // namespace
}  // namespace pelmo
