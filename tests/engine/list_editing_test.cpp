#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine.h"

namespace pelmo {
namespace {

using Names = std::vector<std::string>;
const Names kABCDE = {"A", "B", "C", "D", "E"};

TEST(MoveToPosition, MovesAndShiftsTheEntriesBetween) {
  struct Case {
    int source;
    double target;
    Names expected;
  } cases[] = {
      {3, 1, {"A", "D", "B", "C", "E"}},
      {1, 3, {"A", "C", "D", "B", "E"}},
      {2, 2, kABCDE},
      {2, -1, {"C", "A", "B", "D", "E"}},  // typed 0, nothing or letters
      {2, -1000, {"C", "A", "B", "D", "E"}},
      {1, 998, {"A", "C", "D", "E", "B"}},  // typed 999
      {4, 1.5, {"A", "B", "E", "C", "D"}},  // typed 2.5: index 2
      {4, 0.5, {"E", "A", "B", "C", "D"}},  // typed 1.5: index 0
      {0, 2.5, {"B", "C", "A", "D", "E"}},  // typed 3.5: index 2
      {0, 3.5, {"B", "C", "D", "E", "A"}},  // 3.5 goes to the even neighbour, 4
      {0, std::numeric_limits<double>::infinity(), {"B", "C", "D", "E", "A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << " -> " << c.target);
    RenameJob job;
    job.cur_names = kABCDE;
    job.new_names = {"x0", "x1", "x2", "x3", "x4"};
    MoveToPosition(job, c.source, c.target);
    EXPECT_EQ(job.cur_names, c.expected);
    EXPECT_EQ(job.new_names, (Names{"x0", "x1", "x2", "x3", "x4"}));
  }
}

TEST(MoveToPosition, NewNamesStayByPosition) {
  RenameJob job;
  job.cur_names = {"a.jpg", "b.bmp"};
  job.new_names = {"x000.jpg", "x001.bmp"};
  MoveToPosition(job, 1, 0);
  EXPECT_EQ(job.cur_names, (Names{"b.bmp", "a.jpg"}));
  EXPECT_EQ(job.new_names, (Names{"x000.jpg", "x001.bmp"}));
}

TEST(MoveItem, ShiftsOneEntry) {
  struct Case {
    int from;
    int to;
    Names expected;
  } cases[] = {
      {1, 3, {"A", "C", "D", "B", "E"}}, {3, 1, {"A", "D", "B", "C", "E"}},
      {0, 4, {"B", "C", "D", "E", "A"}},  // rotates the whole list
      {4, 0, {"E", "A", "B", "C", "D"}}, {2, 2, kABCDE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    Names list = kABCDE;
    MoveItem(list, c.from, c.to);
    EXPECT_EQ(list, c.expected);
  }
}

TEST(ListEditing, IndexesOutsideTheListChangeNothing) {
  const int bad[] = {
      -1, 5, 6, 40000, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
  for (int index : bad) {
    SCOPED_TRACE(index);
    RenameJob job;
    job.cur_names = kABCDE;
    job.new_names = {"x0", "x1", "x2", "x3", "x4"};
    const RenameJob before = job;

    MoveToPosition(job, index, 1);
    MoveItem(job.cur_names, index, 1);
    MoveItem(job.cur_names, 1, index);
    RemoveEntry(job, index);
    ReplaceNewName(job, index, "changed");
    EXPECT_EQ(job.cur_names, before.cur_names);
    EXPECT_EQ(job.new_names, before.new_names);
  }

  RenameJob empty;
  MoveToPosition(empty, 0, 0);
  MoveToPosition(empty, -1, -1);
  RemoveEntry(empty, 0);
  ReplaceNewName(empty, 0, "x");
  EXPECT_TRUE(empty.cur_names.empty());
  EXPECT_TRUE(empty.new_names.empty());
}

TEST(RemoveEntry, RemovesOneNameAndEveryNewName) {
  RenameJob job;
  job.cur_names = {"a", "b", "c"};
  job.new_names = {"x0", "x1", "x2"};
  RemoveEntry(job, 1);
  EXPECT_EQ(job.cur_names, (Names{"a", "c"}));
  EXPECT_TRUE(job.new_names.empty());

  RenameJob single;
  single.cur_names = {"only"};
  single.new_names = {"x0"};
  RemoveEntry(single, 0);
  EXPECT_TRUE(single.cur_names.empty());
  EXPECT_TRUE(single.new_names.empty());
}

TEST(ReplaceNewName, StoresTheTextUnchecked) {
  RenameJob job;
  job.cur_names = {"a", "b", "c"};
  job.new_names = {"x0", "x1", "x2"};
  ReplaceNewName(job, 1, "");
  EXPECT_EQ(job.new_names, (Names{"x0", "", "x2"}));
  ReplaceNewName(job, 2, "x0");
  ReplaceNewName(job, 0, "a/b:c");
  EXPECT_EQ(job.new_names, (Names{"a/b:c", "", "x0"}));
  EXPECT_EQ(job.cur_names, (Names{"a", "b", "c"}));
}

}  // namespace
}  // namespace pelmo
