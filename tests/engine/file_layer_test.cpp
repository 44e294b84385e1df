/*
 * Exercises the system's file layer against real files on disk. Each test sets up a temporary
 * folder, opens it with Open, and then passes that open Folder plus a bare name to the layer,
 * checking the effect by path through TempDir or std::filesystem. The operations report through
 * std::error_code, so EXPECT_FALSE around a call means it succeeded, and an expected refusal is
 * compared with a std::errc value. ASSERT_ guards the steps that later lines build on.
 */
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

// The test's folder, open in the system layer.
Folder Open(const TempDir& dir, const std::string& sub = {}) {
  Folder folder;
  // An ASSERT_ macro returns without a value, so it cannot stand in a function that returns a
  // Folder; a failed open is recorded here and the test runs on.
  EXPECT_FALSE(SystemFiles().OpenFolder(sub.empty() ? dir.path() : dir / sub, folder));
  return folder;
}

TEST(SystemFiles, NoOperationReplacesAnExistingFile) {
  TempDir dir;
  dir.Write("from", "NEW");
  dir.Write("to", "KEEP");
  FileLayer& files = SystemFiles();
  const Folder d = Open(dir);
  EXPECT_EQ(files.Link(d, "from", d, "to"), std::errc::file_exists);
  EXPECT_EQ(files.Copy(d, "from", d, "to"), std::errc::file_exists);
  EXPECT_EQ(files.Move(d, "from", d, "to"), std::errc::file_exists);
  EXPECT_EQ(files.CreateTextFile(d, "to", "NEW"), std::errc::file_exists);
  EXPECT_EQ(files.MakeFolder(d, "to"), std::errc::file_exists);
  EXPECT_EQ(dir.Read("to"), "KEEP");
  // A refused move must also leave its source in place.
  EXPECT_EQ(dir.Read("from"), "NEW");
  // Not through a link either: a dangling link's target is not created.
  if (!testing::MakeSymlink(dir / "target", dir / "link")) return;  // no links here
  EXPECT_EQ(files.Copy(d, "from", d, "link"), std::errc::file_exists);
  EXPECT_EQ(files.Move(d, "from", d, "link"), std::errc::file_exists);
  EXPECT_FALSE(fs::exists(dir / "target"));
}

TEST(SystemFiles, CopyKeepsDataTimeAndPermissionBits) {
  TempDir dir;
  // The 17 bytes past 3 MiB leave a short last piece for a copy that works in blocks.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // i * 7 alone repeats every 256 bytes, so i / 4096 shifts each 4096-byte block by one: byte 0 is
  // 0 and byte 4096 is 1. A neighbouring block dropped or written twice therefore shows in the
  // comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  dir.Write("from", big);
#ifndef _WIN32
  ::chmod((dir / "from").c_str(), 0751);
#endif
  const auto then =
      testing::WholeSeconds(fs::file_time_type::clock::now() - std::chrono::hours(1000));
  // Set after the write, which would itself renew the time; 1000 hours back, it cannot be mistaken
  // for the moment of the copy.
  fs::last_write_time(dir / "from", then);
  const Folder d = Open(dir);
  ASSERT_FALSE(SystemFiles().Copy(d, "from", d, "to"));
  EXPECT_EQ(dir.Read("to"), big);
#ifndef _WIN32
  struct stat info {};
  ::stat((dir / "to").c_str(), &info);
  EXPECT_EQ(info.st_mode & 07777, 0751u);
  // A hard link would pass the checks of data, mode and time as well, but would show 2 links here.
  EXPECT_EQ(info.st_nlink, 1u);
#endif
  EXPECT_EQ(fs::last_write_time(dir / "to"), then);
  EXPECT_FALSE(SystemFiles().FlushFile(d, "to"));
}

TEST(SystemFiles, LinkMoveAndDeleteWorkOnNames) {
  TempDir dir;
  dir.Write("a", "A");
  FileLayer& files = SystemFiles();
  const Folder d = Open(dir);
  ASSERT_FALSE(files.Link(d, "a", d, "b"));
  FileInfo a;
  FileInfo b;
  ASSERT_FALSE(files.Get(d, "a", a));
  ASSERT_FALSE(files.Get(d, "b", b));
  EXPECT_TRUE(SameFile(a, b));
  EXPECT_EQ(b.links, 2u);
  EXPECT_EQ(b.kind, FileKind::kFile);
  ASSERT_FALSE(files.Move(d, "b", d, "c"));
  EXPECT_FALSE(fs::exists(dir / "b"));
  EXPECT_EQ(dir.Read("c"), "A");
  // A read-only name is removed all the same: the run decides what it may delete.
  testing::MakeReadOnly(dir / "c");
  FileInfo c;
  ASSERT_FALSE(files.Get(d, "c", c));
  EXPECT_TRUE(c.read_only);
  EXPECT_FALSE(files.Delete(d, "c"));
  EXPECT_EQ(files.Get(d, "c", c), std::errc::no_such_file_or_directory);
  // c still held the file's details from the Get before, so this shows that a failed Get clears
  // them.
  EXPECT_EQ(c.kind, FileKind::kNone);
  EXPECT_EQ(dir.Read("a"), "A");
}

TEST(SystemFiles, FoldersAndLinksAreToldApart) {
  TempDir dir;
  FileLayer& files = SystemFiles();
  const Folder d = Open(dir);
  ASSERT_FALSE(files.MakeFolder(d, "f"));
  dir.Write("f/x", "X");
  const bool links = testing::MakeSymlink(dir / "f", dir / "l", true);
  FileInfo info;
  ASSERT_FALSE(files.Get(d, "f", info));
  EXPECT_EQ(info.kind, FileKind::kFolder);
  if (links) {
    ASSERT_FALSE(files.Get(d, "l", info));
    EXPECT_EQ(info.kind, FileKind::kLink);
  }
  EXPECT_EQ(files.Delete(d, "f"), std::errc::is_a_directory);
  // Must run while f/x exists; once x is deleted and the handle closed, the same call succeeds
  // below.
  EXPECT_EQ(files.RemoveFolder(d, "f"), std::errc::directory_not_empty);
  Folder f;
  ASSERT_FALSE(files.OpenFolderIn(d, "f", f));
  std::vector<ListedName> names;
  ASSERT_FALSE(files.List(f, names));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].name, "x");
  EXPECT_EQ(names[0].kind, FileKind::kFile) << "the kind comes with the listing";
  EXPECT_NE(names[0].inode, 0u);
  EXPECT_FALSE(files.FlushFolder(f));
  // A folder is opened through a symbolic link only where the caller names the link's path.
  if (links) {
    Folder through_link;
    EXPECT_TRUE(files.OpenFolderIn(d, "l", through_link));
    EXPECT_FALSE(through_link.is_open());
  }
  ASSERT_FALSE(files.Delete(f, "x"));
  f.Close();
  EXPECT_FALSE(files.RemoveFolder(d, "f"));
}

TEST(SystemFiles, SameContentComparesEveryByte) {
  TempDir dir;
  const std::string block(70000, 'q');
  dir.Write("a", block);
  dir.Write("b", block);
  dir.Write("c", block + "x");
  // Same length as a, with only the last byte different, at 69999: beyond the first 64 KiB, so
  // comparing sizes or one such block is not enough.
  dir.Write("d", block.substr(0, 69999) + "r");
  dir.Write("e", "");
  dir.Write("f", "");
  const Folder d = Open(dir);
  struct Case {
    const char* one;
    const char* two;
    bool same;
  } cases[] = {
      {"a", "b", true}, {"a", "c", false}, {"c", "a", false}, {"a", "d", false}, {"e", "f", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.one) + c.two);
    // Starts as the wrong answer, so a call that leaves it untouched fails the check.
    bool same = !c.same;
    EXPECT_FALSE(SystemFiles().SameContent(d, c.one, d, c.two, same));
    EXPECT_EQ(same, c.same);
  }
  bool same = true;
  EXPECT_TRUE(SystemFiles().SameContent(d, "a", d, "missing", same));
  EXPECT_FALSE(same);
}

TEST(SystemFiles, AnOpenFolderStaysTheFolderItWasWhateverItsPathBecomes) {
  TempDir dir;
  fs::create_directory(dir / "work");
  fs::create_directory(dir / "elsewhere");
  dir.Write("work/a", "A");
  FileLayer& files = SystemFiles();
  const Folder work = Open(dir, "work");
#ifdef _WIN32
  // Windows has no calls inside a folder handle: instead the open folder can be neither renamed
  // nor removed, so that its path stays its own; files in it can still be made by anyone.
  std::error_code error;
  // The overload with an error code reports the refusal instead of throwing.
  fs::rename(dir / "work", dir / "moved", error);
  EXPECT_TRUE(error);
  ASSERT_FALSE(files.Move(work, "a", work, "b"));
  ASSERT_FALSE(files.CreateTextFile(work, "t", "T"));
  dir.Write("work/user", "U");
  EXPECT_EQ(dir.Read("work/b"), "A");
  EXPECT_EQ(dir.Read("work/t"), "T");
  EXPECT_EQ(dir.Read("work/user"), "U");
#else
  // The folder moves away and a link to another folder takes its path.
  fs::rename(dir / "work", dir / "moved");
  // From here a lookup by path would put b, t and sub into elsewhere, which must stay empty at the
  // end.
  fs::create_directory_symlink(dir / "elsewhere", dir / "work");
  ASSERT_FALSE(files.Move(work, "a", work, "b"));
  ASSERT_FALSE(files.CreateTextFile(work, "t", "T"));
  ASSERT_FALSE(files.MakeFolder(work, "sub"));
  EXPECT_EQ(dir.Read("moved/b"), "A");
  EXPECT_EQ(dir.Read("moved/t"), "T");
  EXPECT_TRUE(fs::is_directory(dir / "moved/sub"));
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
#endif
}

TEST(SystemFiles, NamesThatReachOutsideTheFolderAreRefused) {
  TempDir dir;
  fs::create_directory(dir / "work");
  dir.Write("outside", "O");
  dir.Write("work/a", "A");
  FileLayer& files = SystemFiles();
  const Folder work = Open(dir, "work");
  // The length 3 keeps the null inside the name; cut at the null it would be "a", a file that
  // exists and could be deleted.
  const std::string names[] = {"../outside", "..", ".", "", "sub/x", std::string("a\0b", 3)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    FileInfo info;
    EXPECT_EQ(files.Get(work, name, info), std::errc::invalid_argument);
    // The source is a valid name, so the refusal can only come from the target.
    EXPECT_EQ(files.Move(work, "a", work, name), std::errc::invalid_argument);
    EXPECT_EQ(files.Delete(work, name), std::errc::invalid_argument);
    EXPECT_EQ(files.CreateTextFile(work, name, "X"), std::errc::invalid_argument);
  }
  EXPECT_EQ(dir.Read("outside"), "O");
  EXPECT_EQ(dir.Read("work/a"), "A");
}

}  // namespace
}  // namespace pelmo
