// Faults anywhere: a job of a few files with a shift, a swap and a rotation of three (each
// cycle by way of one temporary name) and one file renamed in place, run with every file-layer
// operation failing in turn, with every operation from the k-th on failing (as if the program died
// there), and with every operation of one kind failing. Whatever fails, every original content is
// still in the working folder or in "Zididozo", no file outside the job changes, nothing is written
// beside the working folder, and the outcome reports the failure.
#include <gtest/gtest.h>

#include <set>

#include "engine.h"
#include "fault_layer.h"
#include "file_layer.h"
#include "run_fixture.h"

namespace pelmo {
namespace {

using testing::Disk;
using testing::FaultyFiles;
using testing::Lines;
using testing::Op;
using testing::WorkFolder;
using Files = std::map<std::string, std::string>;

const Files kOriginals = {
    {"a.jpg", "content of a"}, {"b.jpg", "content of b"}, {"c.jpg", "content of c"},
    {"d.jpg", "content of d"}, {"s.jpg", "content of s"}, {"t.jpg", "content of t"},
    {"u.jpg", "content of u"}, {"v.jpg", "content of v"}, {"w.jpg", "content of w"}};
const Files kOutside = {{"keep.txt", "not in the job"}, {"t.txt", "a user's t.txt"}};

struct Variant {
  bool answer;
  Disk disk;
  bool companions;
  std::string Label() const {
    return std::string(answer ? "OK" : "Cancel") + ", " + testing::DiskName(disk) +
           (companions ? ", companions" : "");
  }
};

std::vector<Variant> Variants() {
  std::vector<Variant> variants;
  for (const bool answer : {true, false})
    for (const Disk disk : {Disk::kHardLinks, Disk::kNoHardLinks, Disk::kTempElsewhere})
      for (const bool companions : {false, true}) variants.push_back({answer, disk, companions});
  return variants;
}

struct Result {
  Outcome outcome;
  Files after;
  std::size_t calls = 0;
  std::size_t failures = 0;
};

// One run of the job over a fresh folder, with the chosen operations failing; checks what
// must hold whatever failed.
Result RunWithFaults(const Variant& variant, std::function<bool(std::size_t, Op)> fail) {
  Files files = kOriginals;
  files.insert(kOutside.begin(), kOutside.end());
  WorkFolder work(files);
  FaultyFiles layer;
  layer.Use(variant.disk);
  layer.fail = std::move(fail);
  // a -> b -> c shift along, c takes a new name, d is renamed in place (nothing depends on
  // it), s and t swap, u -> v -> w -> u turn.
  RenameJob job =
      work.Job({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "s.jpg", "t.jpg", "u.jpg", "v.jpg", "w.jpg"},
               {"b.jpg", "c.jpg", "n.jpg", "m.jpg", "t.jpg", "s.jpg", "v.jpg", "w.jpg", "u.jpg"});
  job.txt_flag = variant.companions ? 1 : 0;
  Result result;
  result.outcome = RunRenaming(
      job, [&variant] { return variant.answer; }, layer);
  result.calls = layer.calls.size();
  result.failures = layer.Failures();

  const Files after = work.Contents();
  result.after = after;
  std::multiset<std::string> present;
  for (const auto& [name, content] : after) present.insert(content);
  for (const auto& [name, content] : kOriginals)
    EXPECT_TRUE(present.count(content) > 0) << "lost " << name << "\n" << Lines(result.outcome);
  for (const auto& [name, content] : kOutside) {
    const auto found = after.find(name);
    EXPECT_TRUE(found != after.end() && found->second == content) << name << " changed";
  }
  EXPECT_TRUE(work.Beside().empty());
  if (result.failures > 0) {
    EXPECT_TRUE(result.outcome.failed) << "a failed operation went unreported";
    EXPECT_FALSE(result.outcome.problems.empty());
  }
  // Every line is the line of its problem, and every problem is a failure.
  const Outcome& outcome = result.outcome;
  EXPECT_EQ(outcome.failed, !outcome.details.empty()) << Lines(outcome);
  EXPECT_EQ(outcome.details.size(), outcome.problems.size()) << Lines(outcome);
  for (std::size_t i = 0; i < outcome.details.size() && i < outcome.problems.size(); ++i) {
    EXPECT_NE(outcome.details[i].status, Status::kDone) << outcome.problems[i];
    EXPECT_EQ(outcome.problems[i], ProblemLine(outcome.details[i]));
  }
  return result;
}

// The run without faults: renamed as asked, or (Cancel) with the shifted and swapped copies
// waiting beside the kept old files.
TEST(RunRenamingFaults, WithoutFaultsTheJobIsDone) {
  for (const Variant& variant : Variants()) {
    SCOPED_TRACE(variant.Label());
    const Result result = RunWithFaults(variant, {});
    Files expected = kOutside;
    if (variant.answer) {
      expected.insert({{"b.jpg", "content of a"},
                       {"c.jpg", "content of b"},
                       {"n.jpg", "content of c"},
                       {"m.jpg", "content of d"},
                       {"t.jpg", "content of s"},
                       {"s.jpg", "content of t"},
                       {"v.jpg", "content of u"},
                       {"w.jpg", "content of v"},
                       {"u.jpg", "content of w"}});
      EXPECT_EQ(result.outcome.failed, variant.companions)
          << Lines(result.outcome);  // t.txt is taken
    } else {
      expected.insert(kOriginals.begin(), kOriginals.end());
      expected.insert({{"n.jpg", "content of c"},
                       {"m.jpg", "content of d"},
                       {"Zididozo/b.jpg", "content of a"},
                       {"Zididozo/c.jpg", "content of b"},
                       {"Zididozo/t.jpg", "content of s"},
                       {"Zididozo/s.jpg", "content of t"},
                       {"Zididozo/v.jpg", "content of u"},
                       {"Zididozo/w.jpg", "content of v"},
                       {"Zididozo/u.jpg", "content of w"}});
      EXPECT_TRUE(result.outcome.failed);
    }
    // A companion only for a new name that holds its file: on Cancel the shifted and swapped
    // copies wait, and their names still hold the old files.
    if (variant.companions) {
      const std::vector<const char*> made =
          variant.answer ? std::vector<const char*>{"b", "c", "n", "m", "s", "u", "v", "w"}
                         : std::vector<const char*>{"n", "m"};
      for (const char* name : made)
        expected[std::string(name) + ".txt"] = std::string(name) + ".jpg\r\n";
    }
    EXPECT_EQ(result.after, expected);
  }
}

TEST(RunRenamingFaults, EachOperationFailingAlone) {
  for (const Variant& variant : Variants()) {
    const std::size_t total = RunWithFaults(variant, {}).calls;
    for (std::size_t k = 0; k < total; ++k) {
      SCOPED_TRACE(variant.Label() + ", operation " + std::to_string(k));
      RunWithFaults(variant, [k](std::size_t index, Op) { return index == k; });
    }
  }
}

TEST(RunRenamingFaults, EveryOperationFromTheKthOnFailing) {
  for (const Variant& variant : Variants()) {
    const std::size_t total = RunWithFaults(variant, {}).calls;
    for (std::size_t k = 0; k <= total; ++k) {
      SCOPED_TRACE(variant.Label() + ", from operation " + std::to_string(k));
      RunWithFaults(variant, [k](std::size_t index, Op) { return index >= k; });
    }
  }
}

TEST(RunRenamingFaults, EveryOperationOfOneKindFailing) {
  for (const Variant& variant : Variants()) {
    for (int kind = 0; kind <= static_cast<int>(Op::kLast); ++kind) {
      SCOPED_TRACE(variant.Label() + ", every " + testing::OpName(static_cast<Op>(kind)));
      RunWithFaults(variant, [kind](std::size_t, Op op) { return static_cast<int>(op) == kind; });
    }
  }
}

}  // namespace
}  // namespace pelmo
