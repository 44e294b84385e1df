// One change per folder at a time, seen from two threads of one process as from two processes:
// while a run waits at its question, every other command that would change the folder is kept
// out and changes nothing, the lists of its job neither, and a look at the folder's journal
// sees a folder at work, never an interrupted run.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"
#include "run_fixture.h"

namespace pelmo {
namespace {

using testing::Lines;
using testing::WorkFolder;
using Files = std::map<std::string, std::string>;
using Names = std::vector<std::string>;

// Whether the outcome is exactly the refusal of a command that another one keeps out.
bool KeptOut(const Outcome& outcome) {
  return outcome.failed && outcome.details.size() == 1 &&
         outcome.details[0].status == Status::kFolderBusy &&
         outcome.problems == Names{"このフォルダでは別の名前の変更が進行中です"};
}

TEST(FolderLock, WhileARunWaitsAtItsQuestionEveryOtherChangeIsKeptOut) {
  WorkFolder work({{"a.jpg", "A"}, {"b.jpg", "BB"}, {"c.jpg", "CCC"}});
  // An earlier run, for an undo to take back.
  RenameJob earlier = work.Job({"c.jpg"}, {"d.jpg"});
  ASSERT_FALSE(RunRenaming(earlier, [] { return true; }).failed);
  // a.jpg keeps its name: the run's journal, begun and not ended, is on disk before the
  // question, with a.jpg's second name in Zididozo.
  std::promise<void> at_question;
  std::promise<bool> answer;
  Outcome first;
  std::thread run([&] {
    RenameJob job = work.Job({"a.jpg", "b.jpg"}, {"a.jpg", "x.jpg"});
    first = RunRenaming(job, [&] {
      at_question.set_value();
      return answer.get_future().get();
    });
  });
  at_question.get_future().wait();
  const Files waiting = work.Contents();
  ASSERT_TRUE(waiting.count("Zididozo/a.jpg"));

  const LastRunState last = LookAtLastRun(work.dir());
  EXPECT_TRUE(last.busy);
  EXPECT_FALSE(last.repair_due);
  EXPECT_FALSE(last.can_undo);

  RenameJob second = work.Job({"d.jpg"}, {"y.jpg"});
  EXPECT_TRUE(KeptOut(RunRenaming(second, [] { return true; }))) << "a second run";
  EXPECT_EQ(second.cur_names, Names{"d.jpg"});
  EXPECT_EQ(second.new_names, Names{"y.jpg"}) << "the job waits as it was";
  EXPECT_EQ(PlanRenaming(second).size(), 1u) << "a dry run takes no lock";
  EXPECT_TRUE(KeptOut(UndoLastRun(work.dir()))) << "an undo";
  const Repair repair = RepairInterruptedRun(work.dir());
  EXPECT_EQ(repair.way, RepairWay::kNone);
  EXPECT_TRUE(KeptOut(repair.outcome)) << "a repair";
  RenameJob listed = work.Job({"d.jpg"});
  EXPECT_TRUE(KeptOut(DeleteListedFiles(listed, true))) << "the deletion of the listed files";
  EXPECT_EQ(listed.cur_names, Names{"d.jpg"}) << "the list stays for another try";
  EXPECT_EQ(work.Contents(), waiting);

  answer.set_value(true);
  run.join();
  EXPECT_FALSE(first.failed) << Lines(first);
  EXPECT_EQ(work.Contents(), (Files{{"a.jpg", "A"}, {"x.jpg", "BB"}, {"d.jpg", "CCC"}}));

  // The folder is free again.
  const LastRunState after = LookAtLastRun(work.dir());
  EXPECT_FALSE(after.busy);
  EXPECT_TRUE(after.can_undo);
  EXPECT_FALSE(DeleteListedFiles(listed, true).failed);
  EXPECT_EQ(work.Contents(), (Files{{"a.jpg", "A"}, {"x.jpg", "BB"}}));
}

}  // namespace
}  // namespace pelmo
