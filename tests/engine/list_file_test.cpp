#include <gtest/gtest.h>

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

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
#ifndef _WIN32
      {{"写真 1.jpg"}, "写真 1.jpg\r\n"},  // the name's bytes unchanged, no byte-order mark
#endif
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
#ifdef _WIN32
  ::SetFileAttributesW((dir / "list.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
#else
  ::chmod((dir / "list.txt").c_str(), 0640);
#endif
  RenameJob job;
  job.cur_names = {"a.jpg"};
  EXPECT_FALSE(SaveNameList(job, dir / "list.txt").failed);
  EXPECT_EQ(dir.Read("list.txt"), "a.jpg\r\n");
#ifdef _WIN32
  EXPECT_EQ(::GetFileAttributesW((dir / "list.txt").c_str()) & FILE_ATTRIBUTE_HIDDEN,
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN))
      << "the replaced file keeps its attributes";
#else
  struct stat info {};
  ::stat((dir / "list.txt").c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0640u) << "the replaced file keeps its permissions";
#endif
}

TEST(SaveNameList, WritesThroughALinkAndKeepsIt) {
  TempDir dir;
  dir.Write("real.txt", "old\r\n");
  if (!testing::MakeSymlink("real.txt", dir / "link.txt"))
    GTEST_SKIP() << "this system lets the tests make no symbolic links";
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
  testing::MakeReadOnly(dir / "locked.txt");
  outcome = SaveNameList(job, dir / "locked.txt");
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(dir.Read("locked.txt"), "keep me\r\n");
  EXPECT_EQ(job.cur_names, std::vector<std::string>{"a.jpg"});
}

TEST(SaveNameList, ReadOnlyFolderFailsWithoutRoot) {
#ifdef _WIN32
  GTEST_SKIP() << "a folder's read-only attribute does not keep files out of it on Windows";
#endif
  if (testing::RunningAsRoot()) GTEST_SKIP() << "root writes into read-only folders";
  TempDir dir;
  std::filesystem::create_directory(dir / "ro");
  std::filesystem::permissions(dir / "ro", static_cast<std::filesystem::perms>(0555));
  RenameJob job;
  job.cur_names = {"a.jpg"};
  EXPECT_TRUE(SaveNameList(job, dir / "ro" / "list.txt").failed);
}

#ifdef _WIN32
// On Windows the list file is in the system's ANSI code page: Shift-JIS on a Japanese system,
// Windows-1252 on a Western one. A name that the code page cannot hold is left out and reported;
// it is never written with "?" or a look-alike letter in its place.
TEST(SaveNameList, WritesTheAnsiCodePageOnWindows) {
  // The Windows stage names the code page it set up, so that a wrong set-up fails, not skips.
  if (const char* expected = std::getenv("PELMO_EXPECT_CODE_PAGE")) {
    ASSERT_EQ(::GetACP(), static_cast<unsigned>(std::atoi(expected)));
  }
  struct Case {
    unsigned code_page;
    std::vector<std::string> names;
    std::string bytes;
    std::vector<std::string> refused;  // names reported as not written
  };
  const std::vector<Case> cases = {
      {932, {"写真 1.jpg", "ｶﾒﾗ.jpg"}, "\x8e\xca\x90\x5e 1.jpg\r\n\xb6\xd2\xd7.jpg\r\n", {}},
      {932, {"a.jpg", "café.jpg", "b.jpg", "한.jpg"}, "a.jpg\r\nb.jpg\r\n", {"café.jpg", "한.jpg"}},
      {1252, {"café.jpg", "Ä.jpg"}, "caf\xe9.jpg\r\n\xc4.jpg\r\n", {}},
      {1252, {"a.jpg", "写真.jpg", "ā.jpg"}, "a.jpg\r\n", {"写真.jpg", "ā.jpg"}},
  };
  bool any = false;
  for (const Case& c : cases) {
    if (c.code_page != ::GetACP()) continue;
    any = true;
    SCOPED_TRACE(c.names.back());
    TempDir dir;
    RenameJob job;
    job.cur_names = c.names;
    const Outcome outcome = SaveNameList(job, dir / "list.txt");
    EXPECT_EQ(outcome.failed, !c.refused.empty());
    ASSERT_EQ(outcome.problems.size(), c.refused.size());
    for (std::size_t i = 0; i < c.refused.size(); ++i) {
      EXPECT_EQ(outcome.details[i].status, Status::kListNameNotInCodePage);
      EXPECT_EQ(outcome.details[i].name, c.refused[i]);
      EXPECT_NE(outcome.problems[i].find("「" + c.refused[i] + "」"), std::string::npos)
          << outcome.problems[i];
    }
    EXPECT_EQ(dir.Read("list.txt"), c.bytes);
    EXPECT_EQ(job.cur_names, c.names);
  }
  if (!any) GTEST_SKIP() << "no rows for the ANSI code page " << ::GetACP();
}
#endif

}  // namespace
}  // namespace pelmo
