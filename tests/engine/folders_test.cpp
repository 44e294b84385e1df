#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#ifdef _WIN32
#include <windows.h>
#endif

#include "engine.h"
#include "temp_dir.h"

namespace pelmo {
namespace {

using Names = std::vector<std::string>;

TEST(FileNameLess, FileManagerOrder) {
  // Each row is already in the order a file manager shows.
  const std::vector<Names> rows = {
      {"photo2.jpg", "photo10.jpg", "photo100.jpg"},
      {"a.jpg", "B.jpg", "c.jpg"},
      {"IMG.jpg", "img.jpg"},           // a tie without case is broken by the bytes
      {"x01.jpg", "x1.jpg", "x2.jpg"},  // same value: the bytes decide
      {"a", "a0", "a1", "ab"},
      {"1.jpg", "9.jpg", "10.jpg", "a.jpg"},
      {"file99999999999999999999.jpg", "file100000000000000000000.jpg"},
      {"z.jpg", "あ.jpg", "写真.jpg"},
  };
  for (const Names& row : rows) {
    SCOPED_TRACE(row.front());
    for (std::size_t i = 0; i < row.size(); ++i) {
      for (std::size_t j = 0; j < row.size(); ++j) {
        EXPECT_EQ(FileNameLess(row[i], row[j]), i < j) << row[i] << " vs " << row[j];
      }
    }
  }
}

// The sort of a whole list (by keys made once per name) gives FileNameLess's order: each row
// above, reversed, and lists of names made up of the parts that order differently (digit runs
// with and without leading zeros, of other lengths, letters in either case, characters below
// and above the digits, bytes of UTF-8).
TEST(SortFileNames, GivesFileNameLessOrder) {
  const std::vector<Names> rows = {
      {"photo2.jpg", "photo10.jpg", "photo100.jpg"},
      {"IMG.jpg", "img.jpg"},
      {"x01.jpg", "x1.jpg", "x2.jpg"},
      {"a", "a0", "a1", "ab"},
      {"1.jpg", "9.jpg", "10.jpg", "a.jpg"},
      {"file99999999999999999999.jpg", "file100000000000000000000.jpg"},
  };
  for (const Names& row : rows) {
    Names names(row.rbegin(), row.rend());
    SortFileNames(names);
    EXPECT_EQ(names, row);
  }
  const std::vector<std::string> parts = {
      "0", "00", "007", "7", "10",           "9", "a", "A", "b", "_",
      "-", " ",  ".",   "~", "\xe3\x81\x82", "Z", "z1"};
  std::mt19937 random(20261221);
  std::uniform_int_distribution<std::size_t> part(0, parts.size() - 1);
  std::uniform_int_distribution<int> count(0, 5);
  for (int round = 0; round < 20; ++round) {
    Names names;
    for (int n = 0; n < 300; ++n) {
      std::string name;
      for (int k = count(random); k >= 0; --k) name += parts[part(random)];
      names.push_back(name);
    }
    Names expected = names;
    std::sort(expected.begin(), expected.end(),
              [](const std::string& a, const std::string& b) { return FileNameLess(a, b); });
    SortFileNames(names);
    ASSERT_EQ(names, expected) << "round " << round;
    SortFileNames(names);  // a list in order already
    ASSERT_EQ(names, expected) << "round " << round;
  }
}

TEST(ListFolderFiles, FilesOnlyInFileManagerOrder) {
  testing::TempDir dir;
  for (const char* name : {"photo10.jpg", "photo2.jpg", "Photo1.jpg", ".hidden", "notes"})
    dir.Write(name, "x");
  std::filesystem::create_directory(dir / "Zididozo");
  std::filesystem::create_directory(dir / "sub.jpg");
  // A link to a file is a file; a dangling one is nothing (on a system that lets the tests make
  // links).
  const bool links = testing::MakeSymlink("photo2.jpg", dir / "link.jpg") &&
                     testing::MakeSymlink("missing.jpg", dir / "broken.jpg");

  std::error_code error;
  Names expected = {"notes", "Photo1.jpg", "photo2.jpg", "photo10.jpg"};
  if (links) expected.insert(expected.begin(), "link.jpg");
  EXPECT_EQ(ListFolderFiles(dir.path(), error), expected);
  EXPECT_FALSE(error);
}

#ifdef _WIN32
// Windows marks what a file list does not show with attributes, not with a leading dot.
TEST(ListFolderFiles, HiddenAndSystemFilesAreNotListedOnWindows) {
  testing::TempDir dir;
  for (const char* name : {"a.jpg", "hidden.jpg", "system.jpg", "both.jpg", "read-only.jpg"})
    dir.Write(name, "x");
  ::SetFileAttributesW((dir / "hidden.jpg").c_str(), FILE_ATTRIBUTE_HIDDEN);
  ::SetFileAttributesW((dir / "system.jpg").c_str(), FILE_ATTRIBUTE_SYSTEM);
  ::SetFileAttributesW((dir / "both.jpg").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  ::SetFileAttributesW((dir / "read-only.jpg").c_str(), FILE_ATTRIBUTE_READONLY);
  std::error_code error;
  EXPECT_EQ(ListFolderFiles(dir.path(), error), (Names{"a.jpg", "read-only.jpg"}));
  EXPECT_FALSE(error);
  for (const char* name : {"hidden.jpg", "system.jpg", "both.jpg", "read-only.jpg"})
    ::SetFileAttributesW((dir / name).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(ListFolderFiles, NamesInAnyScriptComeBackAsUtf8OnWindows) {
  testing::TempDir dir;
  // Japanese, a letter outside the Japanese code page, and Korean, outside both Western and
  // Japanese code pages: UTF-16 names reach the list unchanged whatever the ANSI code page.
  const Names names = {"café.jpg", "写真.jpg", "한글.jpg"};  // in the list's order
  for (const std::string& name : names) dir.Write(name, "x");
  std::error_code error;
  EXPECT_EQ(ListFolderFiles(dir.path(), error), names);
  EXPECT_FALSE(error);
}
#endif

TEST(ListFolderFiles, MissingFolderSetsTheError) {
  testing::TempDir dir;
  std::error_code error;
  EXPECT_TRUE(ListFolderFiles(dir / "gone", error).empty());
  EXPECT_TRUE(error);
}

TEST(PathInDir, JoinsOnceAtTheRoot) {
  EXPECT_EQ(PathInDir("/", "a.jpg"), std::filesystem::path("/a.jpg"));
  EXPECT_EQ(PathInDir("/photos", "a.jpg"), std::filesystem::path("/photos/a.jpg"));
#ifdef _WIN32
  EXPECT_EQ(PathText(PathInDir(testing::U8Path("/写真"), "あ.jpg")), "/写真\\あ.jpg");
#else
  EXPECT_EQ(PathText(PathInDir(testing::U8Path("/写真"), "あ.jpg")), "/写真/あ.jpg");
#endif
}

}  // namespace
}  // namespace pelmo
