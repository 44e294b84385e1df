#include <gtest/gtest.h>

#include "engine.h"
#include "fault_layer.h"
#include "run_fixture.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using testing::HasStatus;
using testing::Lines;
using testing::WorkFolder;
using Files = std::map<std::string, std::string>;

const Files kThree = {{"a.jpg", "A"}, {"b.jpg", "B"}, {"c.jpg", "C"}};

TEST(DeleteListedFiles, OkRemovesTheListedFilesAndEmptiesBothLists) {
  WorkFolder work(kThree);
  RenameJob job = work.Job({"a.jpg", "c.jpg"}, {"x.jpg", "y.jpg"});
  const Outcome outcome = DeleteListedFiles(job, true);
  EXPECT_FALSE(outcome.failed) << Lines(outcome);
  EXPECT_EQ(work.Contents(), (Files{{"b.jpg", "B"}}));
  EXPECT_TRUE(job.cur_names.empty());
  EXPECT_TRUE(job.new_names.empty());
}

TEST(DeleteListedFiles, CancelTouchesNothingAndEmptiesBothLists) {
  WorkFolder work(kThree);
  RenameJob job = work.Job({"a.jpg", "c.jpg"}, {"x.jpg"});
  job.txt_flag = 1;
  job.drag_from = 4;
  const Outcome outcome = DeleteListedFiles(job, false);
  EXPECT_FALSE(outcome.failed);
  EXPECT_EQ(work.Contents(), kThree);
  EXPECT_TRUE(job.cur_names.empty());
  EXPECT_TRUE(job.new_names.empty());
  EXPECT_EQ(job.txt_flag, 1);
  EXPECT_EQ(job.drag_from, 4);
}

TEST(DeleteListedFiles, FilesThatCannotGoAreReportedAndTheOthersStillGo) {
  WorkFolder work(kThree);
  work.MakeReadOnly("b.jpg");  // kept even though this process could remove it
  std::filesystem::create_directory(work / "folder");
  work.root().Write("outside.jpg", "OUT");
  RenameJob job = work.Job({"gone.jpg", "a.jpg", "b.jpg", "folder", "../outside.jpg", "c.jpg"});
  const Outcome outcome = DeleteListedFiles(job, true);
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.problems.size(), 4u) << Lines(outcome);
  EXPECT_TRUE(HasStatus(outcome, Status::kCannotDelete, "gone.jpg", {},
                        std::errc::no_such_file_or_directory))
      << Lines(outcome);
  EXPECT_TRUE(HasStatus(outcome, Status::kReadOnlyKept, "b.jpg")) << Lines(outcome);
  EXPECT_TRUE(HasStatus(outcome, Status::kDeleteNotFile, "folder")) << Lines(outcome);
  EXPECT_TRUE(HasStatus(outcome, Status::kDeleteNotPlainName, "../outside.jpg")) << Lines(outcome);
  EXPECT_EQ(work.Contents(), (Files{{"b.jpg", "B"}}));
  EXPECT_TRUE(std::filesystem::is_directory(work / "folder"));
  EXPECT_EQ(work.root().Read("outside.jpg"), "OUT");
  EXPECT_EQ(work.Beside(), std::vector<std::string>{"outside.jpg"});
  EXPECT_TRUE(job.cur_names.empty());
}

TEST(DeleteListedFiles, AFailingDeletionIsReported) {
  WorkFolder work(kThree);
  testing::FaultyFiles files;
  files.fail = [](std::size_t, testing::Op op) { return op == testing::Op::kDelete; };
  RenameJob job = work.Job({"a.jpg", "b.jpg"});
  const Outcome outcome = DeleteListedFiles(job, true, files);
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.problems.size(), 2u) << Lines(outcome);
  EXPECT_TRUE(HasStatus(outcome, Status::kCannotDelete, "a.jpg")) << Lines(outcome);
  EXPECT_TRUE(HasStatus(outcome, Status::kCannotDelete, "b.jpg")) << Lines(outcome);
  EXPECT_EQ(work.Contents(), kThree);
  EXPECT_TRUE(job.cur_names.empty());
}

TEST(DeleteListedFiles, ALinkIsRemovedAndNotWhatItPointsTo) {
  WorkFolder work(kThree);
  if (!testing::MakeSymlink("a.jpg", work / "l.jpg"))
    GTEST_SKIP() << "this system lets the tests make no symbolic links";
  RenameJob job = work.Job({"l.jpg"});
  EXPECT_FALSE(DeleteListedFiles(job, true).failed);
  EXPECT_FALSE(work.Exists("l.jpg"));
  EXPECT_EQ(work.Contents(), kThree);
}

TEST(DeleteListedFiles, WithoutAWorkingFolderNothingIsDeleted) {
  WorkFolder work(kThree);
  const fs::path cwd = fs::current_path();
  fs::current_path(work.dir());  // a relative path would name the files here
  RenameJob job = work.Job({"a.jpg"});
  job.work_dir.clear();
  const Outcome outcome = DeleteListedFiles(job, true);
  fs::current_path(cwd);
  EXPECT_TRUE(outcome.failed);
  EXPECT_TRUE(HasStatus(outcome, Status::kDeleteNoWorkFolder)) << Lines(outcome);
  EXPECT_EQ(work.Contents(), kThree);
  EXPECT_TRUE(job.cur_names.empty());
}

}  // namespace
}  // namespace pelmo
