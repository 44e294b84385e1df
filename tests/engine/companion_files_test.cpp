#include <gtest/gtest.h>

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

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
      {"p001.jpg", "p001.txt"},
      {"p001.jpeg", "p001.txt"},
      {"trip.a001.jpg", "trip.txt"},
      {".a001", ".txt"},
      {"p001", "p001.txt"},
#ifndef _WIN32
      // Windows holds no name with a "." at its end, and writes its own code page.
      {"p001.", "p001.txt"},
      {"写真001.jpg", "写真001.txt"},
#endif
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

#ifdef _WIN32
// On Windows the companion's line is in the ANSI code page; a new name that the code page cannot
// hold gets no companion and a problem line, never a line with "?" in it. The other companions
// are written all the same.
TEST(WriteCompanionFiles, TheLineIsInTheAnsiCodePageOnWindows) {
  // The Windows stage names the code page it set up, so that a wrong set-up fails, not skips.
  if (const char* expected = std::getenv("PELMO_EXPECT_CODE_PAGE")) {
    ASSERT_EQ(::GetACP(), static_cast<unsigned>(std::atoi(expected)));
  }
  struct Case {
    unsigned code_page;
    std::string new_name;
    std::string line;  // empty: no companion, a problem line instead
  };
  const std::vector<Case> cases = {
      {932, "写真001.jpg",
       "\x8e\xca\x90\x5e"
       "001.jpg\r\n"},
      {932, "café001.jpg", ""},
      {932, "한001.jpg", ""},
      {1252, "café001.jpg",
       "caf\xe9"
       "001.jpg\r\n"},
      {1252, "写真001.jpg", ""},
      {1252, "ā001.jpg", ""},  // no best fit: not "a001.jpg"
  };
  bool any = false;
  for (const Case& c : cases) {
    if (c.code_page != ::GetACP()) continue;
    any = true;
    SCOPED_TRACE(c.new_name);
    WorkFolder work;
    const std::string companion = c.new_name.substr(0, c.new_name.find('.')) + ".txt";
    const Outcome outcome = WriteCompanionFiles(work.Job({"old", "o2"}, {c.new_name, "ok.jpg"}));
    Files expected = {{"ok.txt", "ok.jpg\r\n"}};
    if (c.line.empty()) {
      EXPECT_TRUE(outcome.failed);
      ASSERT_EQ(outcome.details.size(), 1u) << Lines(outcome);
      EXPECT_EQ(outcome.details[0].status, Status::kCompanionNotInCodePage);
      EXPECT_EQ(outcome.details[0].name, companion);
      EXPECT_EQ(outcome.details[0].other, c.new_name);
    } else {
      EXPECT_FALSE(outcome.failed) << Lines(outcome);
      expected[companion] = c.line;
    }
    EXPECT_EQ(work.Contents(), expected);
  }
  if (!any) GTEST_SKIP() << "no rows for the ANSI code page " << ::GetACP();
}

// Names that Windows cannot hold, or reads as something else than a file of the folder (a
// device, a stream of another file, a name whose last "." or blank it drops): no companion.
TEST(WriteCompanionFiles, NamesWindowsCannotHoldWriteNothing) {
  WorkFolder work(Files{{"a", "A"}});
  const std::vector<std::string> names = {"p001.",    "p001 ",   "aux.jpg",  "Con.jpg",  "nul",
                                          "com1.jpg", "a:x.jpg", "a?.jpg",   "a*.jpg",   "a|.jpg",
                                          "a<.jpg",   "a\".jpg", "a\\x.jpg", "a\x01.jpg"};
  RenameJob job = work.Job(std::vector<std::string>(names.size(), "old"), names);
  const Outcome outcome = WriteCompanionFiles(job);
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.problems.size(), names.size()) << Lines(outcome);
  EXPECT_EQ(work.Contents(), (Files{{"a", "A"}}));
  EXPECT_TRUE(work.Beside().empty());
}
#endif

}  // namespace
}  // namespace pelmo
