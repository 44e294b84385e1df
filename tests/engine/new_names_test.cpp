/*
 * Checks how new file names are built from a list of current names, a prefix and a start text, and
 * how a selection becomes that list. A RenameJob carries the state: TakeSelection fills cur_names
 * and empties new_names, then BuildNewNames writes new_names entry by entry in the same order. The
 * tests pin the numbering (zero fill, wrap after 999, wider numbers in large jobs), the extension
 * that is kept, and the groups that share a number when pair_flag is 1. Most expectations are
 * literal names, so a change in numbering shows up as a changed string.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "engine.h"

namespace pelmo {
namespace {

using Names = std::vector<std::string>;

// Runs BuildNewNames on a fresh job and hands back just the names. The bool result is dropped, so
// tests that care about it, about stale new_names or about pair_flag set up their own job.
Names Build(const Names& current, std::string_view prefix, std::string_view start) {
  RenameJob job;
  job.cur_names = current;
  BuildNewNames(job, prefix, start);
  return job.new_names;
}

// The stale entry must be replaced, not added to, and cur_names must come through unchanged,
// because old and new names are matched by position.
TEST(BuildNewNames, WorkedExample) {
  RenameJob job;
  job.cur_names = {"a.jpg", "b.JPG", "c"};
  job.new_names = {"stale"};
  EXPECT_TRUE(BuildNewNames(job, "img", "0"));
  EXPECT_EQ(job.new_names, (Names{"img000.jpg", "img001.JPG", "img002"}));
  EXPECT_EQ(job.cur_names, (Names{"a.jpg", "b.JPG", "c"}));
}

// The first name shows the start text after zero filling, the second shows which number the count
// took from it. "1.5" becomes 005 and goes on with 006, not 002; "abc" becomes 00c, which counts
// as 0, so 001 follows. An empty text gives just two zeros.
TEST(BuildNewNames, StartTexts) {
  struct Case {
    const char* start;
    const char* first;
    const char* second;
  } cases[] = {
      {"0", "000", "001"},   {"7", "007", "008"},     {"12", "012", "013"},
      {"123", "123", "124"}, {"007", "007", "008"},   {"99", "099", "100"},
      {"999", "999", "000"}, {"", "00", "001"},       {"abc", "00c", "001"},
      {"-5", "005", "006"},  {"1.5", "005", "006"},   {"あ", "00あ", "001"},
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

TEST(BuildNewNames, SequenceWrapsAfter999InJobsOfAtMostAThousand) {
  EXPECT_EQ(Build({"a", "b", "c"}, "p", "999"), (Names{"p999", "p000", "p001"}));
}

// In a job of a thousand, every number after a three-digit one is the next in three digits,
// 000 after 999, whatever the start text was.
TEST(BuildNewNames, AThousandNumbersFollowEachOtherFromTheFirstThreeDigitOne) {
  // A thousand equal names will do, since the numbers depend on position and not on the current
  // name.
  const Names current(1000, "a.jpg");
  for (const char* start :
       {"0", "7", "998", "999", "abc", "1.5", "-5", "99.5", "9e9", "&HF", " 4", "あ", ""}) {
    SCOPED_TRACE(start);
    const Names names = Build(current, "", start);
    ASSERT_EQ(names.size(), 1000u);
    std::size_t i = 0;
    while (i < names.size() && names[i].find_first_not_of("0123456789") != 3) ++i;
    // The search above stops at the first name with exactly three digits before its extension. For
    // "あ" the first name is 00あ.jpg, with two digits, so i is 1. If no name qualified, i would be
    // 1000 and fail here.
    ASSERT_LE(i, 1u);  // the start text zero-filled, or the number after it
    for (; i + 1 < names.size(); ++i) {
      char next[16];
      // The expected name comes from the one before it: 041 gives 042.jpg, and 999 gives (999 + 1)
      // % 1000 = 0, so 000.jpg. The assertion below stops at the first mismatch, so stoi is always
      // given three digits.
      std::snprintf(next, sizeof next, "%03d.jpg", (std::stoi(names[i].substr(0, 3)) + 1) % 1000);
      ASSERT_EQ(names[i + 1], next) << "after " << names[i];
    }
  }
  // A thousand entries from 999 use each three-digit number once: the last is 998, one short of
  // meeting the first again.
  const Names wrapped = Build(current, "p", "999");
  EXPECT_EQ(wrapped[1], "p000.jpg");
  EXPECT_EQ(wrapped[999], "p998.jpg");
}

// A job of more than 1,000 entries counts on past 999, every number as wide as the largest;
// a job of at most 1,000 is numbered exactly as before, the wrap after 999 included.
TEST(BuildNewNames, NumberWidthFollowsTheLargestNumberBeyondAThousandEntries) {
  // The largest number is the start plus the count less one. From 999 with 1,002 entries it is 999
  // + 1001 = 2000, so four digits throughout. From 500 with 1,000 entries the count is not above
  // the limit, so position 500 wraps to 000 instead of widening.
  struct Case {
    const char* label;
    const char* start;
    std::size_t count;
    std::vector<std::pair<std::size_t, std::string>> numbers;  // position, number
  } cases[] = {
      {"1,000 entries", "0", 1000, {{0, "000"}, {998, "998"}, {999, "999"}}},
      {"1,001 entries", "0", 1001, {{0, "0000"}, {999, "0999"}, {1000, "1000"}}},
      {"start 995, 10 entries",
       "995",
       10,
       {{0, "995"}, {4, "999"}, {5, "000"}, {6, "001"}, {9, "004"}}},
      {"start 999, 1,002 entries", "999", 1002, {{0, "0999"}, {1, "1000"}, {1001, "2000"}}},
      {"start 500, 1,000 entries", "500", 1000, {{0, "500"}, {499, "999"}, {500, "000"}}},
      {"10,000 entries", "0", 10000, {{0, "0000"}, {1000, "1000"}, {9999, "9999"}}},
      {"10,001 entries", "0", 10001, {{0, "00000"}, {9999, "09999"}, {10000, "10000"}}},
      {"start 7, 1,500 entries", "7", 1500, {{0, "0007"}, {1, "0008"}, {1499, "1506"}}},
      // The zero-filled start text counts from the number it reads as.
      {"start abc, 1,001 entries", "abc", 1001, {{0, "0000"}, {1000, "1000"}}},
      {"start 12, 99,990 entries",
       "12",
       99990,
       {{0, "000012"}, {99987, "099999"}, {99988, "100000"}, {99989, "100001"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // All current names are equal, so the new names can differ by their numbers alone.
    const Names names = Build(Names(c.count, "x.png"), "img", c.start);
    ASSERT_EQ(names.size(), c.count);
    for (const auto& [position, number] : c.numbers) {
      SCOPED_TRACE(position);
      EXPECT_EQ(names[position], "img" + number + ".png");
    }
    if (c.count > 1000) {
      // Every entry has its own name, and all names are equally long.
      EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), c.count);
      // ASSERT rather than EXPECT, so one wrong width does not print up to 99,990 failures.
      for (const std::string& name : names) ASSERT_EQ(name.size(), names.front().size()) << name;
    }
  }
}

// The extension runs from the last dot, dot included: "a.b.jpg" keeps .jpg, "x." keeps its bare
// dot, and ".hidden" is extension as a whole. Letter case and non-ASCII characters are kept.
TEST(BuildNewNames, Extensions) {
  struct Case {
    const char* current;
    const char* expected;
  } cases[] = {
      {"a.b.jpg", "img000.jpg"}, {"c", "img000"},          {"x.", "img000."},
      {".hidden", "img000.hidden"}, {"b.JPG", "img000.JPG"}, {"写真.ジェイペグ", "img000.ジェイペグ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current);
    EXPECT_EQ(Build({c.current}, "img", "0"), Names{c.expected});
  }
}

// The 3 in .3gp must not leak into the count: after v005.3gp comes v006.
TEST(BuildNewNames, ExtensionDigitsDoNotChangeTheNumbering) {
  EXPECT_EQ(Build({"clip.3gp", "d.jpg"}, "v", "5"), (Names{"v005.3gp", "v006.jpg"}));
}

// A second run on the same job must give the same list again, not append to the first.
TEST(BuildNewNames, EmptyPrefixAndRepeatedRun) {
  RenameJob job;
  job.cur_names = {"a.jpg", "b.bmp"};
  BuildNewNames(job, "", "0");
  const Names first = job.new_names;
  EXPECT_EQ(first, (Names{"000.jpg", "001.bmp"}));
  BuildNewNames(job, "", "0");
  EXPECT_EQ(job.new_names, first);
}

// False tells the caller there was nothing to name, and names from an earlier run must not survive
// it.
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
    // With no prefix and no extension the name is the number alone, so its size is the digit
    // count.
    EXPECT_EQ(names[2].size(), 3u);
  }
}

// With pair_flag 1, entries whose names share the part before the first "." share one number
// and keep everything from that dot on.
TEST(BuildNewNames, PairsShareOneNumber) {
  // The ending differs with the flag: with pairs "DSC0001.ARW.xmp" keeps .ARW.xmp, without them
  // just .xmp. A group keeps the number from its first appearance, so b, a, b, c, a are numbered
  // 0, 1, 0, 2, 1 while the entries stay in their order.
  struct Case {
    const char* label;
    std::int16_t pair_flag;
    const char* start;
    Names current;
    Names expected;
  } cases[] = {
      {"RAW and JPEG",
       1,
       "0",
       {"DSC0001.ARW", "DSC0001.JPG", "DSC0002.ARW", "DSC0002.JPG"},
       {"img000.ARW", "img000.JPG", "img001.ARW", "img001.JPG"}},
      {"triples with sidecars",
       1,
       "0",
       {"DSC0001.ARW", "DSC0001.ARW.xmp", "DSC0001.JPG", "DSC0002.NEF", "DSC0002.xmp"},
       {"img000.ARW", "img000.ARW.xmp", "img000.JPG", "img001.NEF", "img001.xmp"}},
      {"groups that do not stand together: numbered by first appearance",
       1,
       "0",
       {"b.jpg", "a.jpg", "b.arw", "c.jpg", "a.arw"},
       {"img000.jpg", "img001.jpg", "img000.arw", "img002.jpg", "img001.arw"}},
      {"names without a dot: the whole name is the group",
       1,
       "0",
       {"README", "README.txt", "notes", "x.y"},
       {"img000", "img000.txt", "img001", "img002.y"}},
      {"names that begin with a dot are groups of their own",
       1,
       "0",
       {".a.xmp", ".b.xmp", "c.jpg"},
       {"img000.a.xmp", "img001.b.xmp", "img002.jpg"}},
      {"letter case tells groups apart",
       1,
       "0",
       {"dsc1.jpg", "DSC1.ARW"},
       {"img000.jpg", "img001.ARW"}},
      {"the start text and the wrap after 999 as without pairs",
       1,
       "999",
       {"a.jpg", "a.arw", "b.jpg", "c.jpg", "c.arw"},
       {"img999.jpg", "img999.arw", "img000.jpg", "img001.jpg", "img001.arw"}},
      {"option off: one number per entry, the extension from the last dot",
       0,
       "0",
       {"DSC0001.ARW", "DSC0001.JPG", "DSC0001.ARW.xmp", "DSC0002.JPG"},
       {"img000.ARW", "img001.JPG", "img002.xmp", "img003.JPG"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RenameJob job;
    job.cur_names = c.current;
    job.pair_flag = c.pair_flag;
    EXPECT_TRUE(BuildNewNames(job, "img", c.start));
    EXPECT_EQ(job.new_names, c.expected);
    EXPECT_EQ(job.cur_names, c.current);
  }
}

// With pairs, the numbers are counted by groups: 1,500 files in 750 pairs fit three digits,
// 1,001 pairs do not.
TEST(BuildNewNames, PairsCountGroupsForTheNumberWidth) {
  // The limit of 1,000 applies to groups: 1,000 pairs are 2,000 entries and still end at 999,
  // while one pair more reaches 1000 and widens all numbers to four digits.
  struct Case {
    std::size_t groups;
    const char* first;
    const char* last;
  } cases[] = {{750, "img000", "img749"}, {1000, "img000", "img999"}, {1001, "img0000", "img1000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.groups);
    RenameJob job;
    job.pair_flag = 1;
    for (std::size_t i = 0; i < c.groups; ++i) {
      job.cur_names.push_back("DSC" + std::to_string(i) + ".ARW");
      job.cur_names.push_back("DSC" + std::to_string(i) + ".JPG");
    }
    BuildNewNames(job, "img", "0");
    ASSERT_EQ(job.new_names.size(), 2 * c.groups);
    EXPECT_EQ(job.new_names.front(), std::string(c.first) + ".ARW");
    EXPECT_EQ(job.new_names[1], std::string(c.first) + ".JPG");
    EXPECT_EQ(job.new_names.back(), std::string(c.last) + ".JPG");
    // Two files of a pair share a number, so it is their endings that keep all names distinct.
    EXPECT_EQ(std::set<std::string>(job.new_names.begin(), job.new_names.end()).size(),
              2 * c.groups);
  }
}

// The flags run parallel to the shown list: true at 0, 2 and 3 picks a, c and d. The old selection
// is replaced, new_names is emptied because it belonged to that selection, and drag_from is left
// alone.
TEST(TakeSelection, FollowsTheFileListOrderAndEmptiesNewNames) {
  RenameJob job;
  job.cur_names = {"old"};
  job.new_names = {"old-new"};
  job.drag_from = 4;
  TakeSelection(job, {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}, {true, false, true, true});
  EXPECT_EQ(job.cur_names, (Names{"a.jpg", "c.jpg", "d.jpg"}));
  EXPECT_TRUE(job.new_names.empty());
  EXPECT_EQ(job.drag_from, 4);

  // With nothing selected the list ends up empty rather than keeping the previous selection.
  TakeSelection(job, {"a.jpg", "b.jpg"}, {false, false});
  EXPECT_TRUE(job.cur_names.empty());
}

// 40,000 is above 32,767, the largest signed 16-bit value, so a count or index of that width would
// fail here. The largest number, 39999, sets the width to five digits.
TEST(TakeSelection, ListsBeyondSixteenBits) {
  RenameJob job;
  const Names shown(40000, "f.jpg");
  TakeSelection(job, shown, std::vector<bool>(shown.size(), true));
  EXPECT_EQ(job.cur_names.size(), 40000u);
  EXPECT_TRUE(BuildNewNames(job, "p", "0"));
  EXPECT_EQ(job.new_names.size(), 40000u);
  EXPECT_EQ(job.new_names.front(), "p00000.jpg");
  EXPECT_EQ(job.new_names.back(), "p39999.jpg");  // more than 1,000 entries: no wrap
}

}  // namespace
}  // namespace pelmo
