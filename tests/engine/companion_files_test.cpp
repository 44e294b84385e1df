#include <gtest/gtest.h>

#include "engine.h"
#include "fault_layer.h"
#include "run_fixture.h"

namespace pelmo {
namespace {

using testing::HasStatus;
using testing::Lines;
using testing::WorkFolder;
using Files = std::map<std::string, std::string>;

TEST(WriteCompanionFiles, NamesFollowTheFirstDot) {
  struct Case {
    std::string new_name;
    std::string companion;
  } cases[] = {
      {"p001.jpg", "p001.txt"},       {"p001.jpeg", "p001.txt"}, {"trip.a001.jpg", "trip.txt"},
      {"p001.", "p001.txt"},          {".a001", ".txt"},         {"p001", "p001.txt"},
      {"写真001.jpg", "写真001.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.new_name);
    WorkFolder work;
    RenameJob job = work.Job({"old"}, {c.new_name});
    const Outcome outcome = WriteCompanionFiles(job);
    EXPECT_FALSE(outcome.failed) << Lines(outcome);
    // One line, the new name's bytes unchanged, CR LF, no byte-order mark.
    EXPECT_EQ(work.Contents(), (Files{{c.companion, c.new_name + "\r\n"}}));
  }
}

TEST(WriteCompanionFiles, NothingForAnEmptyList) {
  WorkFolder work;
  EXPECT_FALSE(WriteCompanionFiles(work.Job({"a.jpg"}, {})).failed);
  EXPECT_TRUE(work.Contents().empty());
}

TEST(WriteCompanionFiles, NeverReplacesAFile) {
  WorkFolder work({{"p001.txt", "THE RENAMED FILE"}, {"p002.txt", "USER"}});
  // p001.txt is its own companion's name; p002's companion is a user's file; trip.a and
  // trip.b share one companion name.
  RenameJob job =
      work.Job({"1", "2", "3", "4"}, {"p001.txt", "p002.jpg", "trip.a.jpg", "trip.b.jpg"});
  const Outcome outcome = WriteCompanionFiles(job);
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.problems.size(), 3u) << Lines(outcome);
  for (const char* name : {"p001.txt", "p002.txt", "trip.txt"}) {
    EXPECT_TRUE(HasStatus(outcome, Status::kCompanionNotMade, name, {}, std::errc::file_exists))
        << name << "\n"
        << Lines(outcome);
  }
  EXPECT_EQ(work.Contents(), (Files{{"p001.txt", "THE RENAMED FILE"},
                                    {"p002.txt", "USER"},
                                    {"trip.txt", "trip.a.jpg\r\n"}}));
}

TEST(WriteCompanionFiles, NamesThatAreNoPlainFileNamesWriteNothing) {
  WorkFolder work;
  std::filesystem::create_directory(work / "sub");
  RenameJob job = work.Job({"1", "2", "3"}, {"../up.jpg", "sub/x.jpg", "ok.jpg"});
  const Outcome outcome = WriteCompanionFiles(job);
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.problems.size(), 2u) << Lines(outcome);
  EXPECT_EQ(work.Contents(), (Files{{"ok.txt", "ok.jpg\r\n"}}));
  EXPECT_TRUE(work.Beside().empty());
}

TEST(WriteCompanionFiles, AnEmptyNewNameUsesTheCurrentName) {
  WorkFolder work;
  const Outcome outcome = WriteCompanionFiles(work.Job({"a.jpg", "b.jpg"}, {"", "x.jpg"}));
  EXPECT_FALSE(outcome.failed) << Lines(outcome);
  EXPECT_EQ(work.Contents(), (Files{{"a.txt", "a.jpg\r\n"}, {"x.txt", "x.jpg\r\n"}}));
}

TEST(WriteCompanionFiles, AFailedWriteIsAFailureOfThatFile) {
  WorkFolder work;
  testing::FaultyFiles files;
  // The first file written fails.
  files.fail = [&files](std::size_t, testing::Op op) {
    return op == testing::Op::kCreateTextFile && files.Count(op) == 1;
  };
  const Outcome outcome = WriteCompanionFiles(work.Job({"1", "2"}, {"a.jpg", "b.jpg"}), files);
  EXPECT_TRUE(outcome.failed);
  ASSERT_EQ(outcome.details.size(), 1u) << Lines(outcome);
  EXPECT_EQ(outcome.details[0].status, Status::kCompanionNotMade);
  EXPECT_EQ(outcome.details[0].name, "a.txt");
  EXPECT_EQ(outcome.problems[0], "テキストファイル「a.txt」を作れません: 読み書きのエラーです");
  EXPECT_EQ(work.Contents(), (Files{{"b.txt", "b.jpg\r\n"}}));
}

TEST(WriteCompanionFiles, AWorkingFolderThatCannotBeOpenedFailsEveryFile) {
  WorkFolder work;
  RenameJob job = work.Job({"1", "2"}, {"a.jpg", "b.jpg"});
  job.work_dir = work.dir() / "missing";
  const Outcome outcome = WriteCompanionFiles(job);
  ASSERT_EQ(outcome.details.size(), 2u) << Lines(outcome);
  for (const Problem& problem : outcome.details) {
    EXPECT_EQ(problem.status, Status::kCompanionNotMade);
    EXPECT_EQ(problem.cause, std::errc::no_such_file_or_directory);
  }
  EXPECT_TRUE(work.Beside().empty());
}

}  // namespace
}  // namespace pelmo
