// Two commands on one folder, each a process of its own: while one changes the folder (a run
// waiting at its question, or a holder of the folder's lock), a second run, undo or repair
// changes nothing and says so in one line with exit status 2; dry runs still work. A killed
// holder's lock is free at once.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "background_process.h"
#include "batch_process.h"
#include "temp_dir.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using testing::BackgroundProcess;
using testing::ProcessResult;
using testing::TempDir;
using Files = std::map<std::string, std::string>;
using Args = std::vector<std::string>;

constexpr char kBusy[] = "このフォルダでは別の名前の変更が進行中です\n";
constexpr char kQuestion[] = "古いファイルを削除します [OK/Cancel]";

ProcessResult Batch(const Args& args) { return testing::RunProcess(PELMO_BATCH_PATH, args); }

class FolderLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("a.jpg", "A");
    dir_.Write("b.jpg", "B");
    dir_.Write("c.jpg", "C");
    // A finished run, for an undo to take back: u000.jpg (A), u001.jpg (B), u002.jpg (C).
    ASSERT_EQ(Batch({"--delete-old", "-p", "u", Folder()}).status, 0);
  }
  std::string Folder() const { return dir_.path().string(); }

  // Every command that changes the folder is kept out, and says so; a look changes nothing.
  void ExpectKeptOut(const Files& now) {
    const struct {
      const char* label;
      Args args;
    } commands[] = {
        {"a run", {"--delete-old", "-p", "z", Folder()}},
        {"a run that keeps the old files", {"--keep-old", "-p", "z", Folder()}},
        {"an undo", {"--undo", Folder()}},
        {"a repair", {"--recover", Folder()}},
    };
    for (const auto& command : commands) {
      SCOPED_TRACE(command.label);
      const ProcessResult result = Batch(command.args);
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, kBusy);
      EXPECT_EQ(dir_.Contents(), now);
    }
    // Dry runs take no lock (what they see of a folder at work is another matter).
    for (const Args& dry : {Args{"-n", "-p", "z", Folder()}, Args{"-n", "--undo", Folder()}}) {
      const ProcessResult result = Batch(dry);
      EXPECT_NE(result.status, 2);
      EXPECT_EQ(result.err.find(kBusy), std::string::npos) << result.err;
    }
    EXPECT_EQ(dir_.Contents(), now);
  }

  TempDir dir_;
};

TEST_F(FolderLockTest, WhileAnotherHoldsTheFolderNothingChangesThere) {
  const Files renamed = dir_.Contents();
  BackgroundProcess holder(PELMO_LOCK_HOLDER_PATH, {Folder()});
  ASSERT_TRUE(holder.WaitFor("held"));
  ExpectKeptOut(renamed);
  EXPECT_EQ(Batch({"-n", "--undo", Folder()}).status, 0);
  // A second holder is kept out too.
  BackgroundProcess second(PELMO_LOCK_HOLDER_PATH, {Folder()});
  EXPECT_TRUE(second.WaitFor("busy"));
  EXPECT_EQ(second.Wait().status, 1);

  // Killed, the holder leaves no lock behind: the next command works at once.
  holder.Kill();
  holder.Wait();
  const ProcessResult undo = Batch({"--undo", Folder()});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(dir_.Contents(), (Files{{"a.jpg", "A"}, {"b.jpg", "B"}, {"c.jpg", "C"}}));
}

#ifndef _WIN32
// pelmo-batch at its question has its plan on disk (u000.jpg keeps its name and waits in
// Zididozo, u001.jpg and u002.jpg swap): the journal of a run that has not ended, which no
// other command may take for an interrupted one while that run works.
class RunAtItsQuestion : public FolderLockTest {
 protected:
  std::unique_ptr<BackgroundProcess> StartRun() {
    auto run = std::make_unique<BackgroundProcess>(
        PELMO_BATCH_PATH, Args{"-p", "u", Folder(), "u000.jpg", "u002.jpg", "u001.jpg"}, true);
    EXPECT_TRUE(run->WaitFor(kQuestion));
    EXPECT_TRUE(fs::exists(dir_ / "Zididozo/u000.jpg"));
    return run;
  }
};

TEST_F(RunAtItsQuestion, KeepsOutRunsUndoAndRepair) {
  std::unique_ptr<BackgroundProcess> run = StartRun();
  ExpectKeptOut(dir_.Contents());
  run->Type("ok\n");
  const ProcessResult done = run->Wait();
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(dir_.Contents(), (Files{{"u000.jpg", "A"}, {"u001.jpg", "C"}, {"u002.jpg", "B"}}));
  // Its own run can be taken back as usual.
  const ProcessResult undo = Batch({"--undo", Folder()});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(dir_.Contents(), (Files{{"u000.jpg", "A"}, {"u001.jpg", "B"}, {"u002.jpg", "C"}}));
}

TEST_F(RunAtItsQuestion, KilledItsLockIsFreeAtOnce) {
  std::unique_ptr<BackgroundProcess> run = StartRun();
  run->Kill();
  EXPECT_EQ(run->Wait().status, -1);
  const ProcessResult repair = Batch({"--recover", Folder()});
  EXPECT_EQ(repair.status, 0) << repair.err;
  EXPECT_EQ(repair.out, "前回の名前の変更が途中で終わっていたので、元に戻しました\n");
  EXPECT_EQ(dir_.Contents(), (Files{{"u000.jpg", "A"}, {"u001.jpg", "B"}, {"u002.jpg", "C"}}));
}
#endif

}  // namespace
}  // namespace pelmo
