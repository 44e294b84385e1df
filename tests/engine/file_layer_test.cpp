#include "file_layer.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>

#include "temp_dir.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(SystemFiles, NoOperationReplacesAnExistingFile) {
  TempDir dir;
  dir.Write("from", "NEW");
  dir.Write("to", "KEEP");
  FileLayer& files = SystemFiles();
  EXPECT_EQ(files.Link(dir / "from", dir / "to"), std::errc::file_exists);
  EXPECT_EQ(files.Copy(dir / "from", dir / "to"), std::errc::file_exists);
  EXPECT_EQ(files.Move(dir / "from", dir / "to"), std::errc::file_exists);
  EXPECT_EQ(files.CreateTextFile(dir / "to", "NEW"), std::errc::file_exists);
  EXPECT_EQ(files.MakeFolder(dir / "to"), std::errc::file_exists);
  EXPECT_EQ(dir.Read("to"), "KEEP");
  EXPECT_EQ(dir.Read("from"), "NEW");
  // Not through a link either: a dangling link's target is not created.
  if (!testing::MakeSymlink(dir / "target", dir / "link")) return;  // no links here
  EXPECT_EQ(files.Copy(dir / "from", dir / "link"), std::errc::file_exists);
  EXPECT_EQ(files.Move(dir / "from", dir / "link"), std::errc::file_exists);
  EXPECT_FALSE(fs::exists(dir / "target"));
}

TEST(SystemFiles, CopyKeepsDataTimeAndPermissionBits) {
  TempDir dir;
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  dir.Write("from", big);
#ifndef _WIN32
  ::chmod((dir / "from").c_str(), 0751);
#endif
  const auto then = fs::file_time_type::clock::now() - std::chrono::hours(1000);
  fs::last_write_time(dir / "from", then);
  ASSERT_FALSE(SystemFiles().Copy(dir / "from", dir / "to"));
  EXPECT_EQ(dir.Read("to"), big);
#ifndef _WIN32
  struct stat info {};
  ::stat((dir / "to").c_str(), &info);
  EXPECT_EQ(info.st_mode & 07777, 0751u);
  EXPECT_EQ(info.st_nlink, 1u);
#endif
  EXPECT_EQ(fs::last_write_time(dir / "to"), then);
  EXPECT_FALSE(SystemFiles().FlushFile(dir / "to"));
}

TEST(SystemFiles, LinkMoveAndDeleteWorkOnNames) {
  TempDir dir;
  dir.Write("a", "A");
  FileLayer& files = SystemFiles();
  ASSERT_FALSE(files.Link(dir / "a", dir / "b"));
  FileInfo a;
  FileInfo b;
  ASSERT_FALSE(files.Get(dir / "a", a));
  ASSERT_FALSE(files.Get(dir / "b", b));
  EXPECT_TRUE(SameFile(a, b));
  EXPECT_EQ(b.links, 2u);
  EXPECT_EQ(b.kind, FileKind::kFile);
  ASSERT_FALSE(files.Move(dir / "b", dir / "c"));
  EXPECT_FALSE(fs::exists(dir / "b"));
  EXPECT_EQ(dir.Read("c"), "A");
  // A read-only name is removed all the same: the run decides what it may delete.
  testing::MakeReadOnly(dir / "c");
  FileInfo c;
  ASSERT_FALSE(files.Get(dir / "c", c));
  EXPECT_TRUE(c.read_only);
  EXPECT_FALSE(files.Delete(dir / "c"));
  EXPECT_EQ(files.Get(dir / "c", c), std::errc::no_such_file_or_directory);
  EXPECT_EQ(c.kind, FileKind::kNone);
  EXPECT_EQ(dir.Read("a"), "A");
}

TEST(SystemFiles, FoldersAndLinksAreToldApart) {
  TempDir dir;
  FileLayer& files = SystemFiles();
  ASSERT_FALSE(files.MakeFolder(dir / "f"));
  dir.Write("f/x", "X");
  FileInfo info;
  ASSERT_FALSE(files.Get(dir / "f", info));
  EXPECT_EQ(info.kind, FileKind::kFolder);
  if (testing::MakeSymlink(dir / "f", dir / "l", true)) {
    ASSERT_FALSE(files.Get(dir / "l", info));
    EXPECT_EQ(info.kind, FileKind::kLink);
  }
  EXPECT_EQ(files.Delete(dir / "f"), std::errc::is_a_directory);
  EXPECT_EQ(files.RemoveFolder(dir / "f"), std::errc::directory_not_empty);
  std::vector<std::string> names;
  ASSERT_FALSE(files.List(dir / "f", names));
  EXPECT_EQ(names, std::vector<std::string>{"x"});
  EXPECT_FALSE(files.FlushFolder(dir / "f"));
  ASSERT_FALSE(files.Delete(dir / "f/x"));
  EXPECT_FALSE(files.RemoveFolder(dir / "f"));
}

TEST(SystemFiles, SameContentComparesEveryByte) {
  TempDir dir;
  const std::string block(70000, 'q');
  dir.Write("a", block);
  dir.Write("b", block);
  dir.Write("c", block + "x");
  dir.Write("d", block.substr(0, 69999) + "r");
  dir.Write("e", "");
  dir.Write("f", "");
  struct Case {
    const char* one;
    const char* two;
    bool same;
  } cases[] = {
      {"a", "b", true}, {"a", "c", false}, {"c", "a", false}, {"a", "d", false}, {"e", "f", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.one) + c.two);
    bool same = !c.same;
    EXPECT_FALSE(SystemFiles().SameContent(dir / c.one, dir / c.two, same));
    EXPECT_EQ(same, c.same);
  }
  bool same = true;
  EXPECT_TRUE(SystemFiles().SameContent(dir / "a", dir / "missing", same));
  EXPECT_FALSE(same);
}

}  // namespace
}  // namespace pelmo
