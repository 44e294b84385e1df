/*
 * Checks OrderByTimes, which sorts a job's current names by one time per name and returns the old
 * index of each. With pairing on, names of one stem move as a block, placed by the earliest time
 * among them and kept in list order inside. Equal times keep the list's order as well. A sort
 * empties the new names, while a time list of the wrong length leaves the job as it was.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine.h"

namespace pelmo {
namespace {

using Names = std::vector<std::string>;
using Times = std::vector<std::int64_t>;

TEST(OrderByTimes, StableOrderAndGroupsThatMoveAsOne) {
  struct Case {
    const char* label;
    std::int16_t pair_flag;
    Names current;
    Times times;
    Names expected;
    // Old indexes in the new order: times {30, 10, 20} give {1, 2, 0}, as the earliest stood at
    // index 1.
    std::vector<std::size_t> order;
  } cases[] = {
      {"earliest first",
       0,
       {"c.jpg", "a.jpg", "b.jpg"},
       {30, 10, 20},
       {"a.jpg", "b.jpg", "c.jpg"},
       {1, 2, 0}},
      {"one moment keeps the list's order",
       0,
       {"z.jpg", "y.jpg", "x.jpg", "w.jpg"},
       {5, 1, 5, 1},
       {"y.jpg", "w.jpg", "z.jpg", "x.jpg"},
       {1, 3, 0, 2}},
      {"two cameras merge into one run",
       0,
       {"A1.jpg", "A2.jpg", "B1.jpg", "B2.jpg"},
       {100, 300, 200, 400},
       {"A1.jpg", "B1.jpg", "A2.jpg", "B2.jpg"},
       {0, 2, 1, 3}},
      {"without pairs a sidecar goes by its own time",
       0,
       {"a.ARW", "a.xmp", "b.ARW"},
       {10, 99, 20},
       {"a.ARW", "b.ARW", "a.xmp"},
       {0, 2, 1}},
      {"a group moves at the time of its earliest entry",
       1,
       {"b.ARW", "b.JPG", "a.ARW", "a.xmp", "a.JPG"},
       {50, 40, 30, 90, 31},
       {"a.ARW", "a.xmp", "a.JPG", "b.ARW", "b.JPG"},
       {2, 3, 4, 0, 1}},
      {"a scattered group comes together in its order",
       1,
       {"a.xmp", "b.jpg", "a.jpg", "c.jpg"},
       {90, 20, 10, 30},
       {"a.xmp", "a.jpg", "b.jpg", "c.jpg"},
       {0, 2, 1, 3}},
      {"groups of one moment keep the list's order",
       1,
       {"b.jpg", "a.jpg", "b.arw", "a.arw"},
       {7, 7, 7, 7},
       {"b.jpg", "b.arw", "a.jpg", "a.arw"},
       {0, 2, 1, 3}},
      {"an empty list", 1, {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RenameJob job;
    job.cur_names = c.current;
    // New names planned for the old order would fall to the wrong files after a sort.
    job.new_names = Names(c.current.size(), "stale");
    job.pair_flag = c.pair_flag;
    EXPECT_EQ(OrderByTimes(job, c.times), c.order);
    EXPECT_EQ(job.cur_names, c.expected);
    EXPECT_TRUE(job.new_names.empty());
  }
}

TEST(OrderByTimes, TimesThatDoNotFitTheListChangeNothing) {
  RenameJob job;
  job.cur_names = {"b.jpg", "a.jpg"};
  job.new_names = {"x000.jpg", "x001.jpg"};
  // One time for two names: the order returned is the identity.
  EXPECT_EQ(OrderByTimes(job, {1}), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(job.cur_names, (Names{"b.jpg", "a.jpg"}));
  EXPECT_EQ(job.new_names, (Names{"x000.jpg", "x001.jpg"}));
}

TEST(OrderByTimes, ExtremeTimesStillOrder) {
  RenameJob job;
  job.cur_names = {"late", "unknown", "early"};
  // INT64_MAX - INT64_MIN overflows, so an order found by subtracting times would fail here.
  OrderByTimes(job, {INT64_MAX - 1, INT64_MAX, INT64_MIN});
  EXPECT_EQ(job.cur_names, (Names{"early", "late", "unknown"}));
}

}  // namespace
}  // namespace pelmo
