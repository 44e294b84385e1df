// Names as a folder compares them: the one name key with its case folding, the names a card can
// hold, and the look that tells whether a folder finds names in any case.
#include "name_keys.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine.h"
#include "file_layer.h"
#include "temp_dir.h"

namespace pelmo {
namespace {

using detail::CardCanHold;
using detail::FoldCase;
using detail::NameKey;
using detail::NameKeyEqual;
using detail::NameKeyHash;
using testing::TempDir;

TEST(NameKey, SpellingsThatAreOneNameOnACard) {
  struct Case {
    std::string a;
    std::string b;
    bool same;  // with case folded
  };
  const std::vector<Case> cases = {
      {"IMG000.JPG", "img000.jpg", true},
      {"Ä003.jpg", "ä003.jpg", true},
      {"ÉTÉ.JPG", "été.jpg", true},
      {"ΣΊΣΥΦΟΣ", "σίσυφος", true},  // final sigma is a sigma
      {"ДОМ.jpg", "дом.JPG", true},
      {"ЁЖИК", "ёжик", true},
      {"ＡＢＣ", "ａｂｃ", true},  // fullwidth
      {"Ÿ", "ÿ", true},
      {"ſ", "S", true},  // long s
      {"ı", "I", true},  // dotless i, as cards compare by upper case
      {"ẞ", "ß", true},  // capital sharp s
      {"Ạ", "ạ", true},  // Vietnamese
      {"µ", "Μ", true},  // micro sign and capital mu
      {"\xff"
       "A",
       "\xff"
       "a",
       true},  // a byte that is no UTF-8 stays itself
      {"a.jpg", "b.jpg", false},
      {"ß", "ss", false},  // one character is never two
      {"İ", "i", false},   // dotted capital I has no simple fold
      {"a.jpg", "a.jpg ", false},
      {"\xff", "\xfe", false},
      {"Ä", "A", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(NameKeyEqual{true}(c.a, c.b), c.same);
    EXPECT_EQ(NameKey(c.a, true) == NameKey(c.b, true), c.same);
    if (c.same) {
      EXPECT_EQ(NameKeyHash{true}(c.a), NameKeyHash{true}(c.b));
    }
    // An exact folder: only the very same bytes are the same name.
    EXPECT_EQ(NameKeyEqual{false}(c.a, c.b), c.a == c.b);
    EXPECT_EQ(NameKey(c.a, false), c.a);
  }
}

#ifndef _WIN32
// Every character of the folded blocks shares its key with its upper and lower case as the C
// library's Unicode locale maps them.
TEST(NameKey, FoldingAgreesWithTheLibrarysCaseMapping) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  struct Block {
    char32_t first;
    char32_t last;
  };
  const Block blocks[] = {{0x0000, 0x017F}, {0x0370, 0x052F}, {0x1E00, 0x1EFF}, {0xFF00, 0xFFEF}};
  for (const Block& block : blocks) {
    for (char32_t c = block.first; c <= block.last; ++c) {
      if (c == 0x0130) continue;  // İ: lower case i, but no simple fold (cards keep it apart)
      SCOPED_TRACE(static_cast<unsigned>(c));
      const auto lower = static_cast<char32_t>(std::towlower(static_cast<wint_t>(c)));
      const auto upper = static_cast<char32_t>(std::towupper(static_cast<wint_t>(c)));
      EXPECT_EQ(FoldCase(c), FoldCase(lower));
      EXPECT_EQ(FoldCase(c), FoldCase(upper));
      EXPECT_EQ(FoldCase(FoldCase(c)), FoldCase(c));
    }
  }
  std::setlocale(LC_CTYPE, "C");
}
#endif

TEST(CardCanHold, TheNamesOfFatAndExfat) {
  struct Case {
    std::string name;
    bool held;
  };
  const std::vector<Case> cases = {
      {"img000.jpg", true},
      {"写真 001.JPG", true},
      {".hidden", true},
      {" leading blank.jpg", true},
      {std::string(251, 'a') + ".jpg", true},  // 255 units
      {std::string(252, 'a') + ".jpg", false},
      {[] {
         std::string name;
         for (int i = 0; i < 127; ++i) name += "\U0001F600";  // two units each
         return name + "a";
       }(),
       true},  // 255 units in 509 bytes
      {[] {
         std::string name;
         for (int i = 0; i < 128; ++i) name += "\U0001F600";
         return name;
       }(),
       false},
      {"a:b.jpg", false},
      {"a*b", false},
      {"a?b", false},
      {"a\"b", false},
      {"a<b", false},
      {"a>b", false},
      {"a|b", false},
      {"a\\b", false},
      {"a/b", false},
      {std::string("a\0b", 3), false},
      {"a\tb", false},
      {"a\x1f"
       "b",
       false},
      {"a\x7f"
       "b",
       true},  // DEL is no control character to these file systems
      {"dot.", false},
      {"blank ", false},
      {"a\xff"
       "b",
       false},              // no UTF-8
      {"\xc0\xaf", false},  // an overlong "/"
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CardCanHold(c.name), c.held);
  }
}

#ifndef _WIN32  // the system's own folders find names in any case there

// A layer that finds names in any case, as card drivers do, giving each spelling its own inode
// number where own_inodes is set.
class AnyCaseFiles final : public ForwardingFiles {
 public:
  explicit AnyCaseFiles(bool own_inodes) : own_inodes_(own_inodes) {}
  std::error_code Get(const Folder& in, std::string_view name, FileInfo& info) override {
    std::vector<ListedName> listed;
    if (const std::error_code error = List(in, listed)) return error;
    for (const ListedName& there : listed) {
      if (!NameKeyEqual{true}(there.name, name)) continue;
      const std::error_code error = ForwardingFiles::Get(in, there.name, info);
      if (own_inodes_ && there.name != name) info.inode += 1000;
      return error;
    }
    return ForwardingFiles::Get(in, name, info);
  }
  // Looked at through this very layer, not the one it forwards to.
  bool FindsAnyCase(const Folder& folder, const std::vector<std::string>& names) override {
    return FileLayer::FindsAnyCase(folder, names);
  }

 private:
  bool own_inodes_;
};

TEST(FindsAnyCase, ToldByOneLookAndWhereNeededTheListing) {
  TempDir dir;
  dir.Write("IMG000.JPG", "0");
  dir.Write("Both.jpg", "1");
  dir.Write("bOTH.JPG", "2");
  dir.Write("123", "3");
  Folder folder;
  ASSERT_FALSE(SystemFiles().OpenFolder(dir.path(), folder));
  AnyCaseFiles same_inode(false);
  AnyCaseFiles own_inodes(true);
  struct Case {
    std::string what;
    FileLayer& files;
    std::vector<std::string> names;
    bool any_case;
  };
  const std::vector<Case> cases = {
      {"exact folder", SystemFiles(), {"IMG000.JPG"}, false},
      {"exact folder, both spellings there", SystemFiles(), {"Both.jpg"}, false},
      {"any case", same_inode, {"IMG000.JPG"}, true},
      {"any case, an inode number per spelling", own_inodes, {"IMG000.JPG"}, true},
      {"names without letters or not there first",
       own_inodes,
       {"123", "gone.jpg", "IMG000.JPG"},
       true},
      {"no name tells", own_inodes, {"123", "gone.jpg"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.files.FindsAnyCase(folder, c.names), c.any_case);
  }
}

// The plan on such a folder: a case-only rename is no clash, a clash in another case is one,
// and a name a card cannot hold is refused before anything is done.
TEST(PlanRenaming, OnAFolderThatFindsNamesInAnyCase) {
  TempDir dir;
  dir.Write("IMG000.JPG", "0");
  dir.Write("a.jpg", "A");
  dir.Write("b.jpg", "B");
  dir.Write("USER.JPG", "U");
  RenameJob job;
  job.work_dir = dir.path();
  job.cur_names = {"IMG000.JPG", "a.jpg", "b.jpg"};
  job.new_names = {"img000.JPG", "user.jpg", "b:.jpg"};
  AnyCaseFiles files(true);
  const std::vector<PlannedEntry> plan = PlanRenaming(job, true, files);
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[0].status, Status::kDone) << plan[0].problem;
  EXPECT_EQ(plan[1].status, Status::kDestinationTaken) << plan[1].problem;
  EXPECT_EQ(plan[2].status, Status::kNewNameNotHeld) << plan[2].problem;
  EXPECT_NE(plan[2].problem.find("「b:.jpg」"), std::string::npos) << plan[2].problem;
  // On an exact folder the same job has no such limits, and the case-only rename is one too.
  const std::vector<PlannedEntry> exact = PlanRenaming(job, true);
  for (const PlannedEntry& entry : exact) EXPECT_EQ(entry.status, Status::kDone) << entry.problem;
}
#endif

}  // namespace
}  // namespace pelmo
