#include <gtest/gtest.h>

#include <algorithm>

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
      {"IMG.jpg", "img.jpg"},              // a tie without case is broken by the bytes
      {"x01.jpg", "x1.jpg", "x2.jpg"},     // same value: the bytes decide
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

TEST(ListFolderFiles, FilesOnlyInFileManagerOrder) {
  testing::TempDir dir;
  for (const char* name : {"photo10.jpg", "photo2.jpg", "Photo1.jpg", ".hidden", "notes"})
    dir.Write(name, "x");
  std::filesystem::create_directory(dir / "Zididozo");
  std::filesystem::create_directory(dir / "sub.jpg");
  std::filesystem::create_symlink("photo2.jpg", dir / "link.jpg");
  std::filesystem::create_symlink("missing.jpg", dir / "broken.jpg");

  std::error_code error;
  EXPECT_EQ(ListFolderFiles(dir.path(), error),
            (Names{"link.jpg", "notes", "Photo1.jpg", "photo2.jpg", "photo10.jpg"}));
  EXPECT_FALSE(error);
}

TEST(ListFolderFiles, MissingFolderSetsTheError) {
  testing::TempDir dir;
  std::error_code error;
  EXPECT_TRUE(ListFolderFiles(dir / "gone", error).empty());
  EXPECT_TRUE(error);
}

TEST(PathInDir, JoinsOnceAtTheRoot) {
  EXPECT_EQ(PathInDir("/", "a.jpg"), std::filesystem::path("/a.jpg"));
  EXPECT_EQ(PathInDir("/photos", "a.jpg"), std::filesystem::path("/photos/a.jpg"));
  EXPECT_EQ(PathText(PathInDir("/写真", "あ.jpg")), "/写真/あ.jpg");
}

}  // namespace
}  // namespace pelmo
