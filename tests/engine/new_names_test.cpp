#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine.h"

namespace pelmo {
namespace {

using Names = std::vector<std::string>;

Names Build(const Names& current, std::string_view prefix, std::string_view start) {
  RenameJob job;
  job.cur_names = current;
  BuildNewNames(job, prefix, start);
  return job.new_names;
}

TEST(BuildNewNames, WorkedExample) {
  RenameJob job;
  job.cur_names = {"a.jpg", "b.JPG", "c"};
  job.new_names = {"stale"};
  EXPECT_TRUE(BuildNewNames(job, "img", "0"));
  EXPECT_EQ(job.new_names, (Names{"img000.jpg", "img001.JPG", "img002"}));
  EXPECT_EQ(job.cur_names, (Names{"a.jpg", "b.JPG", "c"}));
}

TEST(BuildNewNames, StartTexts) {
  struct Case {
    const char* start;
    const char* first;
    const char* second;
  } cases[] = {
      {"0", "000", "001"},      {"7", "007", "008"},  {"12", "012", "013"},  {"123", "123", "124"},
      {"007", "007", "008"},    {"99", "099", "100"}, {"999", "999", "000"}, {"", "00", "001"},
      {"abc", "00c", "001"},    {"-5", "005", "006"}, {"1.5", "005", "006"}, {"あ", "00あ", "001"},
      {"xあい", "00い", "001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    const Names names = Build({"a.jpg", "b.jpg"}, "", c.start);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], std::string(c.first) + ".jpg");
    EXPECT_EQ(names[1], std::string(c.second) + ".jpg");
  }
}

TEST(BuildNewNames, SequenceWrapsAfter999) {
  EXPECT_EQ(Build({"a", "b", "c"}, "p", "999"), (Names{"p999", "p000", "p001"}));
  const Names long_run = Build(Names(1002, "x.png"), "", "0");
  EXPECT_EQ(long_run[998], "998.png");
  EXPECT_EQ(long_run[999], "999.png");
  EXPECT_EQ(long_run[1000], "000.png");
  EXPECT_EQ(long_run[1001], "001.png");
}

TEST(BuildNewNames, Extensions) {
  struct Case {
    const char* current;
    const char* expected;
  } cases[] = {
      {"a.b.jpg", "img000.jpg"}, {"c", "img000"},
      {"x.", "img000."},         {".hidden", "img000.hidden"},
      {"b.JPG", "img000.JPG"},   {"写真.ジェイペグ", "img000.ジェイペグ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current);
    EXPECT_EQ(Build({c.current}, "img", "0"), Names{c.expected});
  }
}

TEST(BuildNewNames, ExtensionDigitsDoNotChangeTheNumbering) {
  EXPECT_EQ(Build({"clip.3gp", "d.jpg"}, "v", "5"), (Names{"v005.3gp", "v006.jpg"}));
}

TEST(BuildNewNames, EmptyPrefixAndRepeatedRun) {
  RenameJob job;
  job.cur_names = {"a.jpg", "b.bmp"};
  BuildNewNames(job, "", "0");
  const Names first = job.new_names;
  EXPECT_EQ(first, (Names{"000.jpg", "001.bmp"}));
  BuildNewNames(job, "", "0");
  EXPECT_EQ(job.new_names, first);
}

TEST(BuildNewNames, EmptyCurrentListEmptiesNewNamesAndSaysSo) {
  RenameJob job;
  job.new_names = {"left.jpg", "over.jpg"};
  EXPECT_FALSE(BuildNewNames(job, "img", "0"));
  EXPECT_TRUE(job.new_names.empty());
}

TEST(BuildNewNames, OddStartTextsNeverBreakTheRun) {
  // Whatever the start text, the run gives one name per entry and the numbers settle into
  // three digits from the second entry on.
  for (const char* start : {"9e9", "1e999", "&HF", "99.5", "-1e300", " 4", "\n"}) {
    SCOPED_TRACE(start);
    const Names names = Build({"a", "b", "c"}, "", start);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[2].size(), 3u);
  }
}

TEST(TakeSelection, FollowsTheFileListOrderAndEmptiesNewNames) {
  RenameJob job;
  job.cur_names = {"old"};
  job.new_names = {"old-new"};
  job.drag_from = 4;
  TakeSelection(job, {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}, {true, false, true, true});
  EXPECT_EQ(job.cur_names, (Names{"a.jpg", "c.jpg", "d.jpg"}));
  EXPECT_TRUE(job.new_names.empty());
  EXPECT_EQ(job.drag_from, 4);

  TakeSelection(job, {"a.jpg", "b.jpg"}, {false, false});
  EXPECT_TRUE(job.cur_names.empty());
}

TEST(TakeSelection, ListsBeyondSixteenBits) {
  RenameJob job;
  const Names shown(40000, "f.jpg");
  TakeSelection(job, shown, std::vector<bool>(shown.size(), true));
  EXPECT_EQ(job.cur_names.size(), 40000u);
  EXPECT_TRUE(BuildNewNames(job, "p", "0"));
  EXPECT_EQ(job.new_names.size(), 40000u);
  EXPECT_EQ(job.new_names.back(), "p999.jpg");  // 39999 wraps to its last three digits
}

}  // namespace
}  // namespace pelmo
