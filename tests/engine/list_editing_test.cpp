/*
 * Runs the list edits of a RenameJob against its two lists, cur_names and new_names, which are
 * matched by index. Most tests are tables: each row gets its own job or list, applies one edit and
 * compares the result with the row's expected names. The shared rule is that an edit which
 * reorders or removes entries empties new_names, while an edit that changes nothing leaves both
 * lists as they were. ReplaceNewName is the exception, as it changes one new name and keeps the
 * rest. MoveItem works on a bare list, without a job.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine.h"

namespace pelmo {
namespace {

using Names = std::vector<std::string>;
// Serves both as the starting list and as the sign of "nothing moved": several tests compare a
// row's expected names with it to decide whether the new names must survive.
const Names kABCDE = {"A", "B", "C", "D", "E"};

// Targets are zero-based, bounded to the list and rounded to the nearest index, with halves going
// to the even one: 1.5 goes up to 2, while 2.5 goes down to 2.
TEST(MoveToPosition, MovesAndShiftsTheEntriesBetween) {
  struct Case {
    int source;
    // A double, so that rows can hold fractions and infinity. Bounding has to come before the
    // conversion to an index, because converting an infinite double to int is undefined.
    double target;
    Names expected;
  } cases[] = {
      {3, 1, {"A", "D", "B", "C", "E"}},
      {1, 3, {"A", "C", "D", "B", "E"}},
      {2, 2, kABCDE},
      {2, 2.4, kABCDE},                    // rounds to its own index
      {4, 998, kABCDE},                    // bounded to its own index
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
    // The new names belonged to the old order: a real move drops them, no move keeps them.
    const Names kept = {"x0", "x1", "x2", "x3", "x4"};
    // For {2, 2.4} the expected list equals kABCDE, so x0 to x4 must remain; for {3, 1} it
    // differs, so new_names must be empty.
    EXPECT_EQ(job.new_names, c.expected == kABCDE ? kept : Names{});
  }
}

// new_names is empty or, entry for entry, the new names of cur_names, after every edit.
TEST(ListEditing, NewNamesStayTheNewNamesOfTheCurrentNames) {
  // The three extensions differ, so a new name paired with the wrong entry shows up in the
  // extension check at the end of each row.
  const Names cur = {"a.jpg", "b.bmp", "c.txt"};
  const Names fresh = {"x000.jpg", "x001.bmp", "x002.txt"};
  struct Case {
    const char* edit;
    // Wraps edits with different parameters in one signature, so that a single loop can run them
    // all.
    std::function<void(RenameJob&)> apply;
    Names cur_after;
    Names new_after;
  } cases[] = {
      {"move to a position",
       [](RenameJob& j) { MoveToPosition(j, 1, 0); },
       {"b.bmp", "a.jpg", "c.txt"},
       {}},
      {"move to its own position", [](RenameJob& j) { MoveToPosition(j, 1, 1.2); }, cur, fresh},
      {"move outside the list", [](RenameJob& j) { MoveToPosition(j, 3, 0); }, cur, fresh},
      {"drag move",
       [](RenameJob& j) { MoveCurrentName(j, 0, 2); },
       {"b.bmp", "c.txt", "a.jpg"},
       {}},
      {"drag release on the pressed row", [](RenameJob& j) { MoveCurrentName(j, 2, 2); }, cur,
       fresh},
      {"drag from a row beyond the list", [](RenameJob& j) { MoveCurrentName(j, 5, 0); }, cur,
       fresh},
      {"drag to a row beyond the list", [](RenameJob& j) { MoveCurrentName(j, 0, -1); }, cur,
       fresh},
      {"remove", [](RenameJob& j) { RemoveEntry(j, 0); }, {"b.bmp", "c.txt"}, {}},
      {"edit a new name",
       [](RenameJob& j) { ReplaceNewName(j, 1, "own.bmp"); },
       cur,
       {"x000.jpg", "own.bmp", "x002.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit);
    RenameJob job;
    job.cur_names = cur;
    job.new_names = fresh;
    c.apply(job);
    EXPECT_EQ(job.cur_names, c.cur_after);
    EXPECT_EQ(job.new_names, c.new_after);

    // "Ren" afterwards numbers the files in their new order, each with its own extension.
    ASSERT_TRUE(BuildNewNames(job, "x", "0"));
    // Stops the test on a mismatch, because the loop below reads both lists with one index. After
    // the "remove" row both must hold 2 names.
    ASSERT_EQ(job.new_names.size(), job.cur_names.size());
    for (std::size_t i = 0; i < job.cur_names.size(); ++i)
      EXPECT_EQ(ExtensionOf(job.new_names[i]), ExtensionOf(job.cur_names[i])) << i;
  }
}

// Here "to" is the index the entry has after the move: for {1, 3}, C and D each shift back by one
// and B ends at index 3. MoveEntries counts gaps instead, and needs gap 4 for the same result.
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
  // -1 and 5 lie just outside the valid range 0 to 4; the int limits are where arithmetic on an
  // unchecked index would overflow.
  const int bad[] = {
      -1, 5, 6, 40000, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
  for (int index : bad) {
    SCOPED_TRACE(index);
    RenameJob job;
    job.cur_names = kABCDE;
    job.new_names = {"x0", "x1", "x2", "x3", "x4"};
    const RenameJob before = job;

    // The bad value is given to MoveToPosition only as the source, since its target is bounded
    // rather than refused. The drag and item moves must refuse it at either end.
    MoveToPosition(job, index, 1);
    MoveItem(job.cur_names, index, 1);
    MoveItem(job.cur_names, 1, index);
    MoveCurrentName(job, index, 1);
    MoveCurrentName(job, 1, index);
    RemoveEntry(job, index);
    ReplaceNewName(job, index, "changed");
    EXPECT_EQ(job.cur_names, before.cur_names);
    EXPECT_EQ(job.new_names, before.new_names);
  }

  // With no entries even index 0 is outside, and there is no last index to which a target could be
  // bounded.
  RenameJob empty;
  MoveToPosition(empty, 0, 0);
  MoveToPosition(empty, -1, -1);
  MoveCurrentName(empty, 0, 0);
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

// An empty text, a duplicate and separators are all stored as given. After the second edit indexes
// 0 and 2 both hold "x0", until the third edit overwrites index 0.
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

// The light table's moves: a set of entries, in their order, into one gap of the list.
TEST(MoveEntries, MovesTheChosenEntriesTogetherInTheirOrder) {
  struct Case {
    const char* what;
    // Treated as a set: order and repeats don't matter, and the moved entries keep the order they
    // have in the list.
    std::vector<int> indexes;
    // Counted in the list before the move, from 0 (before A) to 5 (after E). For {0, 2} and gap 4,
    // B and D are what remains before the gap, so A and C go in after them at index 2.
    int gap;
    Names expected;
  } cases[] = {
      {"one entry forward", {1}, 4, {"A", "C", "D", "B", "E"}},
      {"one entry back", {3}, 1, {"A", "D", "B", "C", "E"}},
      {"to the end", {0}, 5, {"B", "C", "D", "E", "A"}},
      {"to the front", {4}, 0, {"E", "A", "B", "C", "D"}},
      {"scattered, forward", {0, 2}, 4, {"B", "D", "A", "C", "E"}},
      {"scattered, back", {1, 4}, 0, {"B", "E", "A", "C", "D"}},
      {"given out of order", {4, 1}, 0, {"B", "E", "A", "C", "D"}},
      {"given twice", {1, 1, 4}, 0, {"B", "E", "A", "C", "D"}},
      {"a gap among the moved", {1, 3}, 2, {"A", "B", "D", "C", "E"}},
      {"a gap just after the moved", {1, 2}, 3, kABCDE},
      {"a gap just before the moved", {1, 2}, 1, kABCDE},
      {"all of them", {0, 1, 2, 3, 4}, 2, kABCDE},
      {"none", {}, 2, kABCDE},
      {"indexes outside the list left out", {-1, 3, 5, 900}, 0, {"D", "A", "B", "C", "E"}},
      {"a gap below the list", {1}, -1, kABCDE},
      {"a gap beyond the end", {1}, 6, kABCDE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RenameJob job;
    job.cur_names = kABCDE;
    job.new_names = {"x0", "x1", "x2", "x3", "x4"};
    const bool moved = MoveEntries(job, c.indexes, c.gap);
    EXPECT_EQ(job.cur_names, c.expected);
    // The result tells whether the order changed, not whether the arguments were valid: {1, 2}
    // into gap 3 is a proper request but returns false.
    EXPECT_EQ(moved, c.expected != kABCDE);
    // A new order drops the new names, which were built for the old one.
    const Names kept = {"x0", "x1", "x2", "x3", "x4"};
    EXPECT_EQ(job.new_names, moved ? Names{} : kept);
  }
  RenameJob empty;
  EXPECT_FALSE(MoveEntries(empty, {0}, 0));
  EXPECT_TRUE(empty.cur_names.empty());
}

TEST(RemoveEntries, RemovesTheChosenEntriesAndEveryNewName) {
  struct Case {
    const char* what;
    // The indexes refer to the list before any removal. Taking {4, 0, 2} out one by one, without
    // adjusting, would leave B and C instead of B and D.
    std::vector<int> indexes;
    Names expected;
  } cases[] = {
      {"one", {2}, {"A", "B", "D", "E"}},
      {"scattered, out of order", {4, 0, 2}, {"B", "D"}},
      {"given twice", {1, 1}, {"A", "C", "D", "E"}},
      {"all", {0, 1, 2, 3, 4}, {}},
      {"outside the list", {-1, 5, 70000}, kABCDE},
      {"none", {}, kABCDE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RenameJob job;
    job.cur_names = kABCDE;
    job.new_names = {"x0", "x1", "x2", "x3", "x4"};
    const std::size_t removed = RemoveEntries(job, c.indexes);
    EXPECT_EQ(job.cur_names, c.expected);
    // Counts the entries that went, not the indexes given: {1, 1} removes B once, so the result is
    // 5 - 4 = 1.
    EXPECT_EQ(removed, kABCDE.size() - c.expected.size());
    EXPECT_EQ(job.new_names.empty(), removed > 0);
  }
}

}  // namespace
}  // namespace pelmo
