#include <gtest/gtest.h>

#include "engine.h"
#include "fault_layer.h"
#include "run_fixture.h"

namespace pelmo {
namespace {

using testing::HasLine;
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
  EXPECT_TRUE(HasLine(outcome, {"「p001.txt」", "同じ名前のファイルがすでにあります"}))
      << Lines(outcome);
  EXPECT_TRUE(HasLine(outcome, {"「p002.txt」"})) << Lines(outcome);
  EXPECT_TRUE(HasLine(outcome, {"「trip.txt」"})) << Lines(outcome);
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
  files.fail = [](std::size_t index, testing::Op) { return index == 0; };
  const Outcome outcome = WriteCompanionFiles(work.Job({"1", "2"}, {"a.jpg", "b.jpg"}), files);
  EXPECT_TRUE(outcome.failed);
  EXPECT_TRUE(HasLine(outcome, {"「a.txt」", "作れません"})) << Lines(outcome);
  EXPECT_EQ(work.Contents(), (Files{{"b.txt", "b.jpg\r\n"}}));
}

}  // namespace
}  // namespace pelmo
