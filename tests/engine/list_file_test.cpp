#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine.h"
#include "temp_dir.h"

namespace pelmo {
namespace {

using testing::TempDir;

TEST(SaveNameList, OneLinePerCurrentNameWithCrLf) {
  struct Case {
    std::vector<std::string> names;
    std::string bytes;
  } cases[] = {
      {{"a.jpg", "b.jpg"}, "a.jpg\r\nb.jpg\r\n"},
      {{}, ""},
      {{"写真 1.jpg"}, "写真 1.jpg\r\n"},  // the name's bytes unchanged, no byte-order mark
  };
  for (const Case& c : cases) {
    TempDir dir;
    RenameJob job;
    job.cur_names = c.names;
    job.new_names = {"never.jpg", "written.jpg"};
    const Outcome outcome = SaveNameList(job, dir / "list.txt");
    EXPECT_FALSE(outcome.failed);
    EXPECT_TRUE(outcome.problems.empty());
    EXPECT_EQ(dir.Read("list.txt"), c.bytes);
    EXPECT_EQ(job.cur_names, c.names);
    EXPECT_EQ(dir.Contents().size(), 1u) << "no temporary file is left beside the list";
  }
}

TEST(SaveNameList, ReplacesAnExistingFileWholly) {
  TempDir dir;
  dir.Write("list.txt", std::string(1000, 'x'));
  ::chmod((dir / "list.txt").c_str(), 0640);
  RenameJob job;
  job.cur_names = {"a.jpg"};
  EXPECT_FALSE(SaveNameList(job, dir / "list.txt").failed);
  EXPECT_EQ(dir.Read("list.txt"), "a.jpg\r\n");
  struct stat info {};
  ::stat((dir / "list.txt").c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0640u) << "the replaced file keeps its permissions";
}

TEST(SaveNameList, WritesThroughALinkAndKeepsIt) {
  TempDir dir;
  dir.Write("real.txt", "old\r\n");
  std::filesystem::create_symlink("real.txt", dir / "link.txt");
  RenameJob job;
  job.cur_names = {"b.jpg"};
  EXPECT_FALSE(SaveNameList(job, dir / "link.txt").failed);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.txt"));
  EXPECT_EQ(dir.Read("real.txt"), "b.jpg\r\n");
}

TEST(SaveNameList, FailuresAreReportedAndLoseNothing) {
  TempDir dir;
  RenameJob job;
  job.cur_names = {"a.jpg"};

  // A folder that does not exist.
  Outcome outcome = SaveNameList(job, dir / "missing" / "list.txt");
  EXPECT_TRUE(outcome.failed);
  ASSERT_EQ(outcome.problems.size(), 1u);
  ASSERT_EQ(outcome.details.size(), 1u);
  EXPECT_EQ(outcome.details[0].status, Status::kListNotSaved);
  EXPECT_EQ(outcome.details[0].name, PathText(dir / "missing" / "list.txt"));
  EXPECT_EQ(outcome.details[0].cause, std::errc::no_such_file_or_directory);

  // A folder in the file's place.
  std::filesystem::create_directory(dir / "taken.txt");
  EXPECT_TRUE(SaveNameList(job, dir / "taken.txt").failed);

  // A read-only file keeps its content, also for a process that could replace it.
  dir.Write("locked.txt", "keep me\r\n");
  ::chmod((dir / "locked.txt").c_str(), 0444);
  outcome = SaveNameList(job, dir / "locked.txt");
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(dir.Read("locked.txt"), "keep me\r\n");
  EXPECT_EQ(job.cur_names, std::vector<std::string>{"a.jpg"});
}

TEST(SaveNameList, ReadOnlyFolderFailsWithoutRoot) {
  if (testing::RunningAsRoot()) GTEST_SKIP() << "root writes into read-only folders";
  TempDir dir;
  std::filesystem::create_directory(dir / "ro");
  ::chmod((dir / "ro").c_str(), 0555);
  RenameJob job;
  job.cur_names = {"a.jpg"};
  EXPECT_TRUE(SaveNameList(job, dir / "ro" / "list.txt").failed);
}

}  // namespace
}  // namespace pelmo
