// The journal of runs, undo of the last run and repair of an interrupted one, on real folders.
// A run is "killed" by a layer that stops it at a chosen file operation, as SIGKILL would: the
// operation is never done and the run goes no further.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine.h"
#include "fault_layer.h"
#include "file_layer.h"
#include "journal.h"
#include "run_fixture.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using testing::Disk;
using testing::FaultyFiles;
using testing::HasStatus;
using testing::Lines;
using testing::WorkFolder;
using Files = std::map<std::string, std::string>;

class JournalTest : public testing::OwnJournalsTest {};

struct Killed {};

// Runs the job through a layer that stops the run at its kill_at-th file operation (of the
// system's files, or of below's); returns whether the run was stopped, and tells whether the
// question was answered before.
bool RunKilledAt(RenameJob job, bool ok, Disk disk, std::size_t kill_at, bool& answered,
                 FileLayer& below = SystemFiles()) {
  FaultyFiles files(below);
  files.Use(disk);
  files.fail = [kill_at](std::size_t index, testing::Op) -> bool {
    if (index == kill_at) throw Killed{};
    return false;
  };
  answered = false;
  try {
    RunRenaming(
        job, [&] { return answered = true, ok; }, files);
  } catch (const Killed&) {
    return true;
  }
  return false;
}

// Kills the run at the question, when everything it does before the answer is done; returns
// the number of file operations it made (0 when it never got so far).
std::size_t KillBeforeTheAnswer(const WorkFolder&, const RenameJob& job, Disk disk) {
  FaultyFiles files;
  files.Use(disk);
  RenameJob copy = job;
  try {
    RunRenaming(
        copy, []() -> bool { throw Killed{}; }, files);
  } catch (const Killed&) {
    return files.calls.size();
  }
  return 0;
}

// The shapes of job the run takes different ways: in place, a chain, a swap, a cycle.
struct Shape {
  const char* label;
  Files files;
  std::vector<std::string> cur;
  std::vector<std::string> fresh;
};

const Shape kShapes[] = {
    {"plain",
     {{"a.jpg", "A"}, {"b.jpg", "BB"}, {"c.jpg", "CCC"}},
     {"a.jpg", "b.jpg", "c.jpg"},
     {"x000.jpg", "x001.jpg", "x002.jpg"}},
    {"shift",
     {{"p1.jpg", "A"}, {"p2.jpg", "BB"}, {"p3.jpg", "CCC"}},
     {"p1.jpg", "p2.jpg", "p3.jpg"},
     {"p2.jpg", "p3.jpg", "p4.jpg"}},
    {"swap",
     {{"a.jpg", "A"}, {"b.jpg", "BB"}, {"c.jpg", "CCC"}},
     {"a.jpg", "b.jpg", "c.jpg"},
     {"b.jpg", "a.jpg", "x.jpg"}},
    {"cycle",
     {{"a.jpg", "A"}, {"b.jpg", "BB"}, {"c.jpg", "CCC"}},
     {"a.jpg", "b.jpg", "c.jpg"},
     {"b.jpg", "c.jpg", "a.jpg"}},
};

// What a finished run leaves with this answer.
Files FinishedRun(const Shape& shape, bool ok) {
  WorkFolder work(shape.files);
  RenameJob job = work.Job(shape.cur, shape.fresh);
  RunRenaming(job, [ok] { return ok; });
  return work.Contents();
}

Files WithoutTemp(const Files& files) {
  Files kept;
  for (const auto& [name, content] : files)
    if (name.rfind("Zididozo/", 0) != 0) kept.emplace(name, content);
  return kept;
}

// The journal of the folder's last run.
detail::RunJournal NewestOf(const WorkFolder& work) {
  detail::RunJournal journal;
  std::vector<Problem> problems;
  EXPECT_TRUE(detail::NewestJournal(work.dir(), journal, problems));
  return journal;
}

TEST_F(JournalTest, RoundTripKeepsEveryByteOfTheNamesAndTheIdentities) {
#ifdef _WIN32
  // Windows names hold no line feeds, tabs or colons.
  const std::vector<std::string> names = {"a b.jpg", "semi;colon.jpg", "3 x.jpg", "写真.jpg",
                                          "per%cent"};
  const std::vector<std::string> fresh = {"n 0.jpg", "n;1.jpg", "2 y.jpg", "n3.jpg", "t%4"};
#else
  const std::vector<std::string> names = {"a b.jpg", "line\nfeed.jpg", "3:x.jpg", "写真.jpg",
                                          "tab\there"};
  const std::vector<std::string> fresh = {"n 0.jpg", "n\n1.jpg", "2:y.jpg", "新.jpg", "t\t4"};
#endif
  Files files;
  for (const std::string& name : names) files[name] = name + " data";
  WorkFolder work(files);
  std::map<std::string, testing::FileStat> before;
  for (const std::string& name : names) before[name] = work.Stat(name);
  RenameJob job = work.Job(names, fresh);
  job.txt_flag = 1;
  const Outcome outcome = RunRenaming(job, [] { return true; });
  ASSERT_FALSE(outcome.failed) << Lines(outcome);

  detail::RunJournal journal;
  std::vector<Problem> problems;
  ASSERT_TRUE(detail::NewestJournal(work.dir(), journal, problems));
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(journal.kind, detail::JournalKind::kRun);
  EXPECT_EQ(journal.answer, detail::JournalAnswer::kOk);
  EXPECT_TRUE(journal.ended);
  EXPECT_FALSE(journal.undone);
  ASSERT_EQ(journal.entries.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const detail::JournalEntry& entry = journal.entries[i];
    EXPECT_EQ(entry.old_name, names[i]);
    EXPECT_EQ(entry.new_name, fresh[i]);
    EXPECT_EQ(entry.old_file.inode, before[names[i]].st_ino);
    EXPECT_TRUE(entry.has_end);
    EXPECT_EQ(entry.new_file.inode, work.Stat(fresh[i]).st_ino);
    EXPECT_EQ(entry.new_file.size, files[names[i]].size());
  }
  // The companions the run wrote, each under its own name.
  ASSERT_EQ(journal.companions.size(), names.size());
  EXPECT_EQ(journal.companions[0].name, "n 0.txt");
  EXPECT_EQ(journal.companions[3].name, fresh[3].substr(0, fresh[3].find('.') + 1) + "txt");
  // The journal is the user's state, not the working folder's: nothing was written beside.
  EXPECT_TRUE(work.Beside().empty());
  EXPECT_EQ(journal.file.parent_path().parent_path(), JournalFolder());
}

TEST_F(JournalTest, LastRunStateFollowsRunsUndoAndKills) {
  WorkFolder work({{"a.jpg", "A"}, {"b.jpg", "BB"}});
  EXPECT_FALSE(LookAtLastRun(work.dir()).can_undo);
  EXPECT_FALSE(LookAtLastRun(work.dir()).repair_due);

  RenameJob job = work.Job({"a.jpg", "b.jpg"}, {"x0.jpg", "x1.jpg"});
  RunRenaming(job, [] { return true; });
  LastRunState state = LookAtLastRun(work.dir());
  EXPECT_TRUE(state.can_undo);
  EXPECT_TRUE(state.answered_ok);
  EXPECT_FALSE(state.repair_due);

  EXPECT_FALSE(UndoLastRun(work.dir()).failed);
  state = LookAtLastRun(work.dir());
  EXPECT_FALSE(state.can_undo) << "the undo itself is not undone";
  EXPECT_FALSE(state.repair_due);

  job = work.Job({"a.jpg", "b.jpg"}, {"x0.jpg", "x1.jpg"});
  RunRenaming(job, [] { return false; });
  state = LookAtLastRun(work.dir());
  EXPECT_TRUE(state.can_undo);
  EXPECT_FALSE(state.answered_ok);

  // A run that renamed nothing has nothing to take back.
  job = work.Job({"a.jpg"}, {"a.jpg"});
  RunRenaming(job, [] { return true; });
  EXPECT_FALSE(LookAtLastRun(work.dir()).can_undo);
  EXPECT_TRUE(HasStatus(UndoLastRun(work.dir()), Status::kNothingToUndo));

  // A swap changes nothing before its question: killed there, it leaves nothing to repair.
  ASSERT_NE(KillBeforeTheAnswer(work, work.Job({"x0.jpg", "x1.jpg"}, {"x1.jpg", "x0.jpg"}),
                                Disk::kHardLinks),
            0u);
  EXPECT_FALSE(LookAtLastRun(work.dir()).repair_due);
  // A file that keeps its name goes through the temporary folder before the question.
  ASSERT_NE(KillBeforeTheAnswer(work, work.Job({"x0.jpg", "x1.jpg"}, {"x0.jpg", "x2.jpg"}),
                                Disk::kHardLinks),
            0u);
  state = LookAtLastRun(work.dir());
  EXPECT_TRUE(state.repair_due);
  EXPECT_FALSE(state.can_undo);
  EXPECT_TRUE(state.problems.empty());
}

// The plan of a run that changes nothing before its question is written without its closing
// line, so that no reader takes it for a run that began, and reaches the disk with the answer;
// one that changes something is whole on disk before.
TEST_F(JournalTest, APlanReachesTheDiskBeforeTheFirstChange) {
  const auto journals = [this] {
    std::set<fs::path> files;
    for (const auto& item : fs::recursive_directory_iterator(state_.path()))
      if (item.path().extension() == ".journal") files.insert(item.path());
    return files;
  };
  struct Case {
    const char* label;
    std::vector<std::string> fresh;
    bool begun_at_the_question;
  } cases[] = {
      {"renamed in place", {"x0.jpg", "x1.jpg"}, false},
      {"a swap", {"b.jpg", "a.jpg"}, false},
      {"a file keeping its name", {"a.jpg", "x1.jpg"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WorkFolder work({{"a.jpg", "A"}, {"b.jpg", "BB"}});
    RenameJob job = work.Job({"a.jpg", "b.jpg"}, c.fresh);
    const std::set<fs::path> earlier = journals();  // of the cases before
    std::size_t made = 0;
    std::string why;
    bool begun = false;
    const Outcome outcome = RunRenaming(job, [&] {
      for (const fs::path& file : journals()) {
        if (earlier.count(file) != 0) continue;
        ++made;
        detail::RunJournal journal;
        begun = detail::ReadJournal(file, journal, why);
      }
      return true;
    });
    EXPECT_FALSE(outcome.failed) << Lines(outcome);
    EXPECT_EQ(made, 1u);
    EXPECT_EQ(begun, c.begun_at_the_question) << why;
    if (!c.begun_at_the_question) {
      EXPECT_EQ(why, detail::kNotBegun);
    }
    detail::RunJournal journal;
    std::vector<Problem> problems;
    ASSERT_TRUE(detail::NewestJournal(work.dir(), journal, problems));
    const std::string text = testing::TempDir::ReadFile(journal.file);
    const std::size_t closing = text.find("\nbegun ");
    ASSERT_NE(closing, std::string::npos);
    EXPECT_EQ(text.find("\nanswer ok\nend ", closing + 1), text.find('\n', closing + 1));
    EXPECT_TRUE(LookAtLastRun(work.dir()).can_undo);
  }

#ifndef _WIN32
  // A plan that cannot reach the disk with the answer (the file may grow no further): nothing
  // changes, nothing is due, and the next run is not kept out by what was left.
  WorkFolder work({{"a.jpg", "A"}, {"b.jpg", "BB"}});
  const Files before = work.Contents();
  const std::set<fs::path> earlier = journals();
  RenameJob job = work.Job({"a.jpg", "b.jpg"}, {"b.jpg", "a.jpg"});
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlimit unlimited = limit;
  const auto ignored = std::signal(SIGXFSZ, SIG_IGN);
  const Outcome outcome = RunRenaming(job, [&] {
    for (const fs::path& file : journals())
      if (earlier.count(file) == 0) limit.rlim_cur = fs::file_size(file);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return true;
  });
  ::setrlimit(RLIMIT_FSIZE, &unlimited);
  std::signal(SIGXFSZ, ignored);
  EXPECT_TRUE(HasStatus(outcome, Status::kJournalNotWritten)) << Lines(outcome);
  EXPECT_EQ(work.Contents(), before);
  EXPECT_EQ(job.new_names, (std::vector<std::string>{"b.jpg", "a.jpg"})) << "the job waits";
  EXPECT_EQ(journals(), earlier);
  EXPECT_FALSE(LookAtLastRun(work.dir()).repair_due);
#endif
}

// A file renamed in place, alone or along a chain, arrives as the plan recorded it: the end
// gives it no line of its own (and so need not be flushed); the members of a swap, one of which
// waited in the temporary folder, get one each.
TEST_F(JournalTest, TheEndTellsOnlyFilesThatDidNotArriveAsPlanned) {
  struct Case {
    const char* label;
    std::vector<std::string> fresh;
    const char* end;
  } cases[] = {
      {"renamed in place", {"x0.jpg", "x1.jpg", "x2.jpg"}, "\nend 0\n"},
      {"a chain", {"x0.jpg", "a.jpg", "b.jpg"}, "\nend 0\n"},
      {"a swap", {"b.jpg", "a.jpg", "x2.jpg"}, "\nend 2\ns 0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WorkFolder work({{"a.jpg", "A"}, {"b.jpg", "BB"}, {"c.jpg", "CCC"}});
    RenameJob job = work.Job({"a.jpg", "b.jpg", "c.jpg"}, c.fresh);
    const Outcome outcome = RunRenaming(job, [] { return true; });
    EXPECT_FALSE(outcome.failed) << Lines(outcome);
    detail::RunJournal journal;
    std::vector<Problem> problems;
    ASSERT_TRUE(detail::NewestJournal(work.dir(), journal, problems));
    EXPECT_NE(testing::TempDir::ReadFile(journal.file).find(c.end), std::string::npos)
        << testing::TempDir::ReadFile(journal.file);
    EXPECT_TRUE(LookAtLastRun(work.dir()).can_undo);
  }
}

// A run killed (or cut off by a power cut) while it wrote its plan changed nothing: its plan,
// cut short, is passed over, the run before it stays the last one (and can be undone), and the
// next run takes the place of the one that never began.
TEST_F(JournalTest, APlanCutShortIsARunThatNeverBegan) {
  struct Case {
    const char* label;
    std::function<std::string(const std::string&)> cut;
  } cases[] = {
      {"cut in the middle of an entry's numbers",
       [](const std::string& text) { return text.substr(0, text.find("\ne ") + 12); }},
      {"cut in the middle of a name",
       [](const std::string& text) { return text.substr(0, text.find(":b.jpg") + 3); }},
      {"cut before its closing line",
       [](const std::string& text) { return text.substr(0, text.find("begun ")); }},
      {"cut in its closing line",
       [](const std::string& text) { return text.substr(0, text.find("begun ") + 9); }},
      {"empty", [](const std::string&) { return std::string(); }},
      {"its first bytes only", [](const std::string&) { return std::string("pelmo-jou"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WorkFolder work({{"a.jpg", "A"}, {"b.jpg", "BB"}});
    RenameJob first = work.Job({"a.jpg"}, {"x.jpg"});
    ASSERT_FALSE(RunRenaming(first, [] { return true; }).failed);
    const fs::path ended = NewestOf(work).file;
    // The second run's plan, as a run killed while it wrote it leaves it.
    RenameJob second = work.Job({"b.jpg"}, {"y.jpg"});
    ASSERT_FALSE(RunRenaming(second, [] { return false; }).failed);  // a renamed copy only
    const fs::path cut = ended.parent_path() / "0000000002.journal";
    const std::string text = testing::TempDir::ReadFile(cut);
    ASSERT_NE(text.find("begun "), std::string::npos);
    fs::remove(work.dir() / "y.jpg");
    {
      std::ofstream out(cut, std::ios::binary | std::ios::trunc);
      out << c.cut(text);
    }
    const Files now = work.Contents();
    const LastRunState last = LookAtLastRun(work.dir());
    EXPECT_FALSE(last.repair_due);
    EXPECT_TRUE(last.can_undo) << "the first run is the last one";
    EXPECT_TRUE(last.problems.empty());
    const Repair repair = RepairInterruptedRun(work.dir());
    EXPECT_EQ(repair.way, RepairWay::kNone);
    EXPECT_FALSE(repair.outcome.failed) << Lines(repair.outcome);
    EXPECT_EQ(work.Contents(), now);
    // The undo of the first run is the next run: its journal takes the place.
    const Outcome undo = UndoLastRun(work.dir());
    EXPECT_FALSE(undo.failed) << Lines(undo);
    EXPECT_EQ(work.Contents(), (Files{{"a.jpg", "A"}, {"b.jpg", "BB"}}));
    EXPECT_EQ(NewestOf(work).file, cut);
    EXPECT_FALSE(LookAtLastRun(work.dir()).can_undo);
  }
}

TEST_F(JournalTest, UndoTakesEveryShapeBackAfterOkAndAfterCancel) {
  for (const Shape& shape : kShapes) {
    for (const bool ok : {true, false}) {
      SCOPED_TRACE(std::string(shape.label) + (ok ? " OK" : " Cancel"));
      WorkFolder work(shape.files);
      RenameJob job = work.Job(shape.cur, shape.fresh);
      job.txt_flag = 1;
      RunRenaming(job, [ok] { return ok; });
      const Files after_run = work.Contents();
      // Copies that waited in the temporary folder (a swap on Cancel) are no renamed files: a
      // cycle on Cancel renames nothing, and has nothing to take back.
      Files expected = shape.files;
      for (const auto& [name, content] : after_run)
        if (name.rfind("Zididozo/", 0) == 0) expected.emplace(name, content);
      const bool renamed = after_run != expected;
      ASSERT_EQ(LookAtLastRun(work.dir()).can_undo, renamed);

      const Outcome undone = UndoLastRun(work.dir());
      if (renamed) {
        EXPECT_FALSE(undone.failed) << Lines(undone);
      } else {
        EXPECT_TRUE(HasStatus(undone, Status::kNothingToUndo)) << Lines(undone);
      }
      EXPECT_EQ(work.Contents(), expected);
      if (WithoutTemp(after_run) == after_run) {
        for (const auto& [name, content] : work.Contents())
          EXPECT_EQ(work.Stat(name).st_nlink, 1u) << name;
      }

      // A second undo does nothing.
      const Outcome again = UndoLastRun(work.dir());
      EXPECT_TRUE(HasStatus(again, Status::kNothingToUndo)) << Lines(again);
      EXPECT_EQ(work.Contents(), expected);
    }
  }
}

TEST_F(JournalTest, UndoLeavesFilesThatChangedSinceTheRun) {
  struct Case {
    const char* label;
    std::function<void(const WorkFolder&)> change;  // done to x001.jpg after the run
    Files expected;
  } cases[] = {
      {"renamed away",
       [](const WorkFolder& w) { fs::rename(w / "x001.jpg", w / "mine.jpg"); },
       {{"a.jpg", "A"}, {"mine.jpg", "BB"}, {"c.jpg", "CCC"}}},
      {"rewritten",
       [](const WorkFolder& w) { w.Write("x001.jpg", "edited by the user"); },
       {{"a.jpg", "A"}, {"x001.jpg", "edited by the user"}, {"c.jpg", "CCC"}}},
      {"replaced by another file of the same name",
       [](const WorkFolder& w) {
         // As an editor saves: a new file of the same bytes and time put in its place.
         const auto time = fs::last_write_time(w / "x001.jpg");
         w.Write("saved.tmp", "BB");
         fs::last_write_time(w / "saved.tmp", time);
         fs::rename(w / "saved.tmp", w / "x001.jpg");
       },
       {{"a.jpg", "A"}, {"x001.jpg", "BB"}, {"c.jpg", "CCC"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WorkFolder work({{"a.jpg", "A"}, {"b.jpg", "BB"}, {"c.jpg", "CCC"}});
    RenameJob job = work.Job({"a.jpg", "b.jpg", "c.jpg"}, {"x000.jpg", "x001.jpg", "x002.jpg"});
    RunRenaming(job, [] { return true; });
    c.change(work);
    const std::vector<PlannedEntry> plan = PlanUndo(work.dir());
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[1].status, Status::kUndoChangedSince);
    EXPECT_EQ(plan[0].status, Status::kDone);

    const Outcome outcome = UndoLastRun(work.dir());
    EXPECT_TRUE(outcome.failed);
    EXPECT_TRUE(HasStatus(outcome, Status::kUndoChangedSince, "x001.jpg", "b.jpg"))
        << Lines(outcome);
    EXPECT_EQ(outcome.problems.size(), 1u) << Lines(outcome);
    EXPECT_EQ(work.Contents(), c.expected);
  }
}

TEST_F(JournalTest, UndoAfterCancelKeepsACopyWhoseOldFileIsGoneOrThatChanged) {
  WorkFolder work({{"a.jpg", "A"}, {"b.jpg", "BB"}, {"c.jpg", "CCC"}});
  RenameJob job = work.Job({"a.jpg", "b.jpg", "c.jpg"}, {"x000.jpg", "x001.jpg", "x002.jpg"});
  RunRenaming(job, [] { return false; });
  fs::remove(work / "a.jpg");           // the copy x000.jpg is now the only one
  work.Write("x002.jpg", "retouched");  // the user's work on the copy
  const Outcome outcome = UndoLastRun(work.dir());
  EXPECT_TRUE(HasStatus(outcome, Status::kUndoOldFileGone, "x000.jpg", "a.jpg")) << Lines(outcome);
  EXPECT_TRUE(HasStatus(outcome, Status::kUndoChangedSince, "x002.jpg")) << Lines(outcome);
  EXPECT_EQ(
      work.Contents(),
      (Files{{"x000.jpg", "A"}, {"b.jpg", "BB"}, {"c.jpg", "CCC"}, {"x002.jpg", "retouched"}}));
}

TEST_F(JournalTest, UndoNeverReplacesAFileThatTookAnOldName) {
  WorkFolder work({{"a.jpg", "A"}, {"b.jpg", "BB"}});
  RenameJob job = work.Job({"a.jpg", "b.jpg"}, {"x0.jpg", "x1.jpg"});
  RunRenaming(job, [] { return true; });
  work.Write("a.jpg", "a new file");
  const Outcome outcome = UndoLastRun(work.dir());
  EXPECT_TRUE(HasStatus(outcome, Status::kDestinationTaken, "x0.jpg", "a.jpg")) << Lines(outcome);
  EXPECT_EQ(work.Contents(), (Files{{"a.jpg", "a new file"}, {"x0.jpg", "A"}, {"b.jpg", "BB"}}));
}

// A companion file the run wrote under a name that one of its files had before: the undo
// takes the companion away first, then that file gets its name back.
TEST_F(JournalTest, UndoGivesBackAnOldNameThatACompanionFileTook) {
  const Files before = {{"a.jpg", "A"}, {"b.txt", "my notes"}};
  WorkFolder work(before);
  RenameJob job = work.Job({"a.jpg", "b.txt"}, {"b.jpg", "c.txt"});
  job.txt_flag = 1;
  RunRenaming(job, [] { return true; });
  ASSERT_TRUE(work.Exists("b.txt")) << "the companion of b.jpg";
  ASSERT_EQ(work.Read("c.txt"), "my notes");
  const Outcome outcome = UndoLastRun(work.dir());
  EXPECT_FALSE(outcome.failed) << Lines(outcome);
  EXPECT_EQ(work.Contents(), before);
  EXPECT_FALSE(LookAtLastRun(work.dir()).can_undo);
  EXPECT_TRUE(HasStatus(UndoLastRun(work.dir()), Status::kNothingToUndo));
}

// Every moment a run can be killed at, for every shape, answer and kind of disk: the repair
// leaves exactly the old names (killed before the answer) or exactly what the finished run
// leaves (after it), with no second name and nothing outside the folder.
TEST_F(JournalTest, RepairAfterAKillAtEveryStep) {
  const Disk disks[] = {Disk::kHardLinks, Disk::kNoHardLinks, Disk::kTempElsewhere};
  int kills = 0;
  for (const Shape& shape : kShapes) {
    for (const bool ok : {true, false}) {
      const Files finished = FinishedRun(shape, ok);
      for (const Disk disk : disks) {
        for (std::size_t kill_at = 0;; ++kill_at) {
          SCOPED_TRACE(std::string(shape.label) + (ok ? " OK, " : " Cancel, ") +
                       testing::DiskName(disk) + ", killed at operation " +
                       std::to_string(kill_at));
          WorkFolder work(shape.files);
          bool answered = false;
          if (!RunKilledAt(work.Job(shape.cur, shape.fresh), ok, disk, kill_at, answered)) break;
          ++kills;
          const LastRunState last = LookAtLastRun(work.dir());
          const Repair repair = RepairInterruptedRun(work.dir());
          EXPECT_EQ(last.repair_due, repair.way != RepairWay::kNone);
          // Only where the finished run, too, leaves renamed copies waiting (Cancel on a
          // chain or a swap) is anything reported.
          const bool run_leaves_temp = WithoutTemp(finished) != finished;
          if (!answered || !run_leaves_temp) {
            EXPECT_FALSE(repair.outcome.failed) << Lines(repair.outcome);
          }
          if (!answered) {
            EXPECT_NE(repair.way, RepairWay::kOnToNewNames);
            EXPECT_EQ(work.Contents(), shape.files);
            EXPECT_FALSE(work.Exists("Zididozo"));
          } else {
            EXPECT_EQ(repair.way, ok ? RepairWay::kOnToNewNames : RepairWay::kCopiesCompleted);
            EXPECT_EQ(work.Contents(), finished);
          }
          if (ok || !answered) {
            for (const auto& [name, content] : work.Contents())
              EXPECT_EQ(work.Stat(name).st_nlink, 1u) << name;
          }
          EXPECT_TRUE(work.Beside().empty());
          EXPECT_FALSE(LookAtLastRun(work.dir()).repair_due);
          EXPECT_EQ(RepairInterruptedRun(work.dir()).way, RepairWay::kNone);
        }
      }
    }
  }
  EXPECT_GT(kills, 200);
}

TEST_F(JournalTest, RunRefusesToStartWhileARepairIsDue) {
  WorkFolder work({{"a.jpg", "A"}, {"b.jpg", "BB"}});
  ASSERT_NE(KillBeforeTheAnswer(work, work.Job({"a.jpg"}, {"a.jpg"}), Disk::kHardLinks), 0u);
  const Files killed = work.Contents();
  ASSERT_TRUE(work.Exists("Zididozo"));
  RenameJob job = work.Job({"a.jpg"}, {"z.jpg"});
  const Outcome outcome = RunRenaming(job, [] { return true; });
  EXPECT_TRUE(HasStatus(outcome, Status::kRepairDue)) << Lines(outcome);
  EXPECT_EQ(outcome.problems.size(), 1u);
  EXPECT_EQ(work.Contents(), killed);
  EXPECT_EQ(job.new_names, (std::vector<std::string>{"z.jpg"})) << "the job waits as it was";
}

// A job that lends its names to the run has them back as a job that keeps them would: after OK
// the names that still stand, after Cancel every old name, and where the run does not start
// (a repair is due) the job as it was.
TEST_F(JournalTest, AJobThatLendsItsNamesHasThemBackAsAfterAnyRun) {
  const Files files = {{"a.jpg", "A"}, {"b.jpg", "BB"}, {"c.jpg", "CCC"}};
  const std::vector<std::string> cur = {"a.jpg", "gone.jpg", "b.jpg", "c.jpg"};
  const std::vector<std::string> fresh = {"b.jpg", "x.jpg", "a.jpg", ""};
  struct Case {
    const char* what;
    bool ok;
    bool repair_due;
  };
  for (const Case& c :
       {Case{"OK", true, false}, Case{"Cancel", false, false}, Case{"a repair due", true, true}}) {
    SCOPED_TRACE(c.what);
    std::vector<RenameJob> jobs;
    std::vector<Files> contents;
    std::vector<std::string> lines;
    for (const JobNames names : {JobNames::kKept, JobNames::kLent}) {
      WorkFolder work(files);
      if (c.repair_due) {
        ASSERT_NE(KillBeforeTheAnswer(work, work.Job({"a.jpg"}, {"a.jpg"}), Disk::kHardLinks), 0u);
      }
      RenameJob job = work.Job(cur, fresh);
      const Outcome outcome = RunRenaming(
          job, [&] { return c.ok; }, SystemFiles(), {}, FolderListing{}, names);
      EXPECT_EQ(HasStatus(outcome, Status::kRepairDue), c.repair_due) << Lines(outcome);
      job.work_dir.clear();
      jobs.push_back(std::move(job));
      contents.push_back(WithoutTemp(work.Contents()));
      lines.push_back(Lines(outcome));
    }
    EXPECT_EQ(jobs[1].cur_names, jobs[0].cur_names);
    EXPECT_EQ(jobs[1].new_names, jobs[0].new_names);
    EXPECT_EQ(contents[1], contents[0]);
    EXPECT_EQ(lines[1], lines[0]);
    if (c.repair_due) {
      EXPECT_EQ(jobs[1].cur_names, cur);
    }
  }
}

// A plan changed after it was written, closed again with the length and checksum of what it
// holds now: its own readers are what then tells the damage.
std::string Resealed(const std::string& text) {
  const std::size_t closing = text.find("\nbegun ") + 1;
  const std::size_t after = text.find('\n', closing) + 1;
  return text.substr(0, closing) + detail::PlanClosingLine(text.substr(0, closing)) +
         text.substr(after);
}

// The newest journal of a folder, damaged in one way or another.
TEST_F(JournalTest, DamagedJournalIsReportedAndNeverActedOn) {
  struct Case {
    const char* label;
    std::function<std::string(const std::string&)> damage;
  } cases[] = {
      {"another version",
       [](const std::string& text) { return Resealed("pelmo-journal 9" + text.substr(15)); }},
      {"another folder",
       [](const std::string& text) {
         std::string changed = text;
         const std::size_t at = changed.find("work ");
         changed.replace(at, 4, "elsx");
         return Resealed(changed);
       }},
      {"a name longer than the file",
       [](const std::string& text) {
         std::string changed = text;
         changed.replace(changed.find(" 5:a.jpg"), 8, " 99:a.jpg");
         return Resealed(changed);
       }},
      {"a byte of a name changed, its checksum not",
       [](const std::string& text) {
         std::string changed = text;
         changed[changed.find(" 5:a.jpg") + 3] = 'q';
         return changed;
       }},
      {"a closing line that tells another length",
       [](const std::string& text) {
         std::string changed = text;
         changed.insert(changed.find("begun ") + 6, "1");
         return changed;
       }},
      {"bytes after the end",
       [](const std::string& text) {
         return text + "answer ok\nend 1\ns 0 9 0 0 0 0 0\ncompanions 0\nended\nx\n";
       }},
      {"bytes that are no record after the plan",
       [](const std::string& text) { return text + "answer maybe\n"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // a.jpg keeps its name, so its plan is on disk before the question.
    WorkFolder work({{"a.jpg", "A"}, {"b.jpg", "BB"}});
    ASSERT_NE(KillBeforeTheAnswer(work, work.Job({"a.jpg", "b.jpg"}, {"a.jpg", "c.jpg"}),
                                  Disk::kHardLinks),
              0u);
    detail::RunJournal journal;
    std::vector<Problem> problems;
    ASSERT_TRUE(detail::NewestJournal(work.dir(), journal, problems));
    const std::string text = testing::TempDir::ReadFile(journal.file);
    {
      std::ofstream out(journal.file, std::ios::binary | std::ios::trunc);
      out << c.damage(text);
    }
    const Files killed = work.Contents();
    const LastRunState last = LookAtLastRun(work.dir());
    EXPECT_FALSE(last.repair_due);
    EXPECT_FALSE(last.can_undo);
    ASSERT_EQ(last.problems.size(), 1u);
    EXPECT_NE(last.problems[0].find(PathText(journal.file)), std::string::npos);

    const Repair repair = RepairInterruptedRun(work.dir());
    EXPECT_EQ(repair.way, RepairWay::kNone);
    EXPECT_TRUE(HasStatus(repair.outcome, Status::kJournalUnusable)) << Lines(repair.outcome);
    const Outcome undo = UndoLastRun(work.dir());
    EXPECT_TRUE(HasStatus(undo, Status::kNothingToUndo)) << Lines(undo);
    EXPECT_EQ(work.Contents(), killed) << "nothing is done by a damaged journal";
  }
}

// The decimal digits of a whole number 2^64 greater than the one given: where a reader lets
// a number wrap around, it reads it as the number given.
std::string Beyond(const std::string& digits) {
  const std::string two_to_64 = "18446744073709551616";
  std::string sum;
  int carry = 0;
  for (std::size_t i = 0; i < std::max(digits.size(), two_to_64.size()) || carry != 0; ++i) {
    const int a = i < digits.size() ? digits[digits.size() - 1 - i] - '0' : 0;
    const int b = i < two_to_64.size() ? two_to_64[two_to_64.size() - 1 - i] - '0' : 0;
    sum.insert(sum.begin(), static_cast<char>('0' + (a + b + carry) % 10));
    carry = (a + b + carry) / 10;
  }
  return sum;
}

// The text with field k (counted from 0, split at blanks) of its first line that begins with
// start changed by change.
std::string ChangeField(const std::string& text, const std::string& start, std::size_t k,
                        const std::function<std::string(const std::string&)>& change) {
  const std::size_t at = text.find("\n" + start) + 1;
  const std::size_t end = text.find('\n', at);
  std::vector<std::string> fields;
  for (std::size_t from = at; from < end;) {
    const std::size_t blank = std::min(text.find(' ', from), end);
    fields.push_back(text.substr(from, blank - from));
    from = blank + 1;
  }
  fields.at(k) = change(fields.at(k));
  std::string line;
  for (const std::string& field : fields) line += (line.empty() ? "" : " ") + field;
  return text.substr(0, at) + line + text.substr(end);
}

// Every number of a journal is read within the range of its kind: one beyond it makes the
// journal unusable (reported, never acted on), where a reader that let it wrap around would
// take it for another number, or negate a time it cannot hold. Numbers at the very edges of
// their ranges are read as they are written.
TEST_F(JournalTest, NumbersOutOfRangeMakeAJournalUnusable) {
  const auto set = [](std::string value) { return [value](const std::string&) { return value; }; };
  const auto beyond = [](const std::string& digits) { return Beyond(digits); };
  struct Case {
    const char* label;
    const char* line;   // the beginning of the line to change
    std::size_t field;  // of an entry: route, device, inode, size, time, size and time known
    std::function<std::string(const std::string&)> change;
  } cases[] = {
      {"the folder's device, 2^64 beyond", "folder ", 2, beyond},
      {"the folder's inode number, 2^64 beyond", "folder ", 3, beyond},
      {"an old file's device, 2^64 beyond", "e ", 2, beyond},
      {"an old file's inode number, 2^64 beyond", "e ", 3, beyond},
      {"an old file's size, 2^64 beyond", "e ", 4, beyond},
      {"a route, 2^64 beyond", "e ", 1, beyond},
      {"a time below the smallest", "e ", 5, set("-9223372036854775809")},
      {"a time above the largest", "e ", 5, set("9223372036854775808")},
      {"a time of 20 digits", "e ", 5, set("-99999999999999999999")},
      {"a name's length, 2^64 beyond", "e ", 7,
       [](const std::string& name) {
         return Beyond(name.substr(0, name.find(':'))) + name.substr(name.find(':'));
       }},
      {"the number of entries, 2^64 beyond", "entries ", 1, beyond},
      {"the run's start below the smallest", "run ", 2, set("-9223372036854775809")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // a.jpg keeps its name, so its plan is on disk before the question: a repair is due.
    WorkFolder work({{"a.jpg", "A"}, {"b.jpg", "BB"}});
    ASSERT_NE(KillBeforeTheAnswer(work, work.Job({"a.jpg", "b.jpg"}, {"a.jpg", "c.jpg"}),
                                  Disk::kHardLinks),
              0u);
    const detail::RunJournal journal = NewestOf(work);
    const std::string text = testing::TempDir::ReadFile(journal.file);
    const std::string damaged = Resealed(ChangeField(text, c.line, c.field, c.change));
    ASSERT_NE(damaged, text);
    {
      std::ofstream out(journal.file, std::ios::binary | std::ios::trunc);
      out << damaged;
    }
    const Files killed = work.Contents();
    const LastRunState last = LookAtLastRun(work.dir());
    EXPECT_FALSE(last.repair_due);
    EXPECT_EQ(last.problems.size(), 1u);
    if (!last.problems.empty()) {
      EXPECT_NE(last.problems[0].find(PathText(journal.file)), std::string::npos);
    }
    const Repair repair = RepairInterruptedRun(work.dir());
    EXPECT_EQ(repair.way, RepairWay::kNone);
    EXPECT_TRUE(HasStatus(repair.outcome, Status::kJournalUnusable)) << Lines(repair.outcome);
    EXPECT_TRUE(HasStatus(UndoLastRun(work.dir()), Status::kNothingToUndo));
    EXPECT_EQ(work.Contents(), killed) << "nothing is done by a damaged journal";
  }

  // The edges themselves.
  WorkFolder work({{"a.jpg", "A"}, {"b.jpg", "BB"}});
  ASSERT_NE(
      KillBeforeTheAnswer(work, work.Job({"a.jpg", "b.jpg"}, {"a.jpg", "c.jpg"}), Disk::kHardLinks),
      0u);
  const fs::path file = NewestOf(work).file;
  std::string text = testing::TempDir::ReadFile(file);
  text = ChangeField(text, "e ", 5, set("-9223372036854775808"));
  text = Resealed(ChangeField(text, "e ", 4, set("18446744073709551615")));
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
  }
  detail::RunJournal journal;
  std::string why;
  ASSERT_TRUE(detail::ReadJournal(file, journal, why)) << why;
  EXPECT_EQ(journal.entries.at(0).old_file.modified_ns, INT64_MIN);
  EXPECT_EQ(journal.entries.at(0).old_file.size, UINT64_MAX);
  EXPECT_TRUE(LookAtLastRun(work.dir()).repair_due);
}

// A journal file's name is its number; a name whose number is beyond range is no journal of
// the folder's, and where the newest number cannot grow, a run refuses to start rather than
// give its journal a place before the newest.
TEST_F(JournalTest, JournalNumbersBeyondRange) {
  WorkFolder work(Files{{"a.jpg", "A"}});
  RenameJob job = work.Job({"a.jpg"}, {"b.jpg"});
  ASSERT_FALSE(RunRenaming(job, [] { return true; }).failed);
  const fs::path folder = NewestOf(work).file.parent_path();
  { std::ofstream(folder / "99999999999999999999999.journal") << "pelmo-journal 1\n"; }
  EXPECT_EQ(NewestOf(work).file.filename(), "0000000001.journal");
  EXPECT_TRUE(LookAtLastRun(work.dir()).can_undo);

  { std::ofstream(folder / "18446744073709551615.journal") << "pelmo-journal 1\n"; }
  job = work.Job({"b.jpg"}, {"c.jpg"});
  const Outcome refused = RunRenaming(job, [] { return true; });
  EXPECT_TRUE(HasStatus(refused, Status::kJournalNotWritten)) << Lines(refused);
  EXPECT_EQ(work.Contents(), (Files{{"b.jpg", "A"}}));
}

// A run killed while it wrote its end leaves that record cut short; the repair closes the
// journal after it, once and for all.
TEST_F(JournalTest, ARepairClosesAJournalWhoseEndWasCutShort) {
  struct Case {
    const char* label;
    std::function<std::size_t(const std::string&)> cut_at;
  } cases[] = {
      {"in the middle of a line",
       [](const std::string& text) { return text.find("\ncompanions ") + 5; }},
      {"after a whole line",
       [](const std::string& text) { return text.find('\n', text.find("\nend ") + 1) + 1; }},
      {"in the middle of the end's first line",
       [](const std::string& text) { return text.find("end ") + 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WorkFolder work({{"a.jpg", "A"}, {"b.jpg", "BB"}});
    RenameJob job = work.Job({"a.jpg", "b.jpg"}, {"x0.jpg", "x1.jpg"});
    ASSERT_FALSE(RunRenaming(job, [] { return true; }).failed);
    detail::RunJournal journal;
    std::vector<Problem> problems;
    ASSERT_TRUE(detail::NewestJournal(work.dir(), journal, problems));
    const std::string text = testing::TempDir::ReadFile(journal.file);
    {
      std::ofstream out(journal.file, std::ios::binary | std::ios::trunc);
      out << text.substr(0, c.cut_at(text));
    }
    ASSERT_TRUE(LookAtLastRun(work.dir()).repair_due);
    const Repair repair = RepairInterruptedRun(work.dir());
    EXPECT_EQ(repair.way, RepairWay::kOnToNewNames);
    EXPECT_FALSE(repair.outcome.failed) << Lines(repair.outcome);
    const LastRunState after = LookAtLastRun(work.dir());
    EXPECT_FALSE(after.repair_due);
    EXPECT_TRUE(after.problems.empty());
    EXPECT_EQ(RepairInterruptedRun(work.dir()).way, RepairWay::kNone);
    RenameJob next = work.Job({"x0.jpg"}, {"y.jpg"});
    EXPECT_FALSE(RunRenaming(next, [] { return true; }).failed) << "no repair is due any more";
    EXPECT_EQ(work.Contents(), (Files{{"y.jpg", "A"}, {"x1.jpg", "BB"}}));
  }
}

TEST_F(JournalTest, RepairLeavesAFileThatDoesNotFitTheJournal) {
  WorkFolder work({{"a.jpg", "A"}, {"b.jpg", "BB"}, {"c.jpg", "CCC"}});
  // Killed once the old file waits in the temporary folder, before the answer (a file that
  // keeps its name goes through that folder).
  ASSERT_NE(KillBeforeTheAnswer(work, work.Job({"a.jpg"}, {"a.jpg"}), Disk::kNoHardLinks), 0u);
  // The user puts another file under a's name.
  ASSERT_FALSE(work.Exists("a.jpg"));
  work.Write("a.jpg", "someone else's");
  const Repair repair = RepairInterruptedRun(work.dir());
  EXPECT_EQ(repair.way, RepairWay::kBackToOldNames);
  EXPECT_TRUE(HasStatus(repair.outcome, Status::kRepairLeftAlone, "a.jpg"))
      << Lines(repair.outcome);
  EXPECT_EQ(work.Contents(), (Files{{"a.jpg", "someone else's"},
                                    {"b.jpg", "BB"},
                                    {"c.jpg", "CCC"},
                                    {"Zididozo/a.jpg", "A"}}));
}

TEST_F(JournalTest, RepairRemovesCopiesLeftHalfMadeInTheTemporaryFolder) {
  WorkFolder work({{"a.jpg", "A"}, {"b.jpg", "BB"}});
  ASSERT_NE(KillBeforeTheAnswer(work, work.Job({"a.jpg"}, {"a.jpg"}), Disk::kHardLinks), 0u);
  // A half-made copy bears the run's token in its name.
  const std::string token = NewestOf(work).token;
  ASSERT_FALSE(token.empty());
  work.Write("Zididozo/.pelmo-part-" + token + "-7", "A half");
  work.Write(".pelmo-part-" + token + "-8", "B half");
  const Repair repair = RepairInterruptedRun(work.dir());
  EXPECT_EQ(repair.way, RepairWay::kBackToOldNames);
  EXPECT_FALSE(repair.outcome.failed) << Lines(repair.outcome);
  EXPECT_EQ(work.Contents(), (Files{{"a.jpg", "A"}, {"b.jpg", "BB"}}));
  EXPECT_FALSE(work.Exists("Zididozo"));
}

// Only what the run made goes: a user's own file whose name begins as a half-made copy's does,
// and one of another run, stay through the run, its kill at any step and its repair.
TEST_F(JournalTest, AUsersOwnPartFileSurvivesAnInterruptedRunAndItsRepair) {
  const Files mine = {{".pelmo-part-notes.txt", "my notes"},
                      {".pelmo-part-0123abc-0", "not this run's"}};
  int kills = 0;
  for (const Shape& shape : kShapes) {
    for (const bool ok : {true, false}) {
      // Where the temporary folder is on another device, half-made copies are made in both
      // folders.
      for (const Disk disk : {Disk::kHardLinks, Disk::kTempElsewhere}) {
        for (std::size_t kill_at = 0;; ++kill_at) {
          SCOPED_TRACE(std::string(shape.label) + (ok ? " OK, " : " Cancel, ") +
                       testing::DiskName(disk) + ", killed at operation " +
                       std::to_string(kill_at));
          WorkFolder work(shape.files);
          for (const auto& [name, content] : mine) work.Write(name, content);
          bool answered = false;
          const bool killed =
              RunKilledAt(work.Job(shape.cur, shape.fresh), ok, disk, kill_at, answered);
          if (killed) {
            ++kills;
            RepairInterruptedRun(work.dir());
          }
          const Files now = work.Contents();
          for (const auto& [name, content] : mine) {
            ASSERT_TRUE(now.count(name)) << name;
            EXPECT_EQ(now.at(name), content);
          }
          if (!killed) break;
        }
      }
    }
  }
  EXPECT_GT(kills, 100);
}

// A card claims a new name as an empty file before it renames a file over it (it has neither a
// rename that refuses a target nor hard links). This layer behaves so, and stops the run at its
// kill_at-th move right after the claim, as a kill between the two calls would.
class ClaimThenKill final : public ForwardingFiles {
 public:
  explicit ClaimThenKill(std::size_t kill_at) : kill_at_(kill_at) {}
  std::error_code Link(const Folder&, std::string_view, const Folder&, std::string_view) override {
    return std::make_error_code(std::errc::operation_not_permitted);
  }
  std::error_code Move(const Folder& from_in, std::string_view from, const Folder& to_in,
                       std::string_view to) override {
    if (moves_++ == kill_at_) {
      if (!ForwardingFiles::CreateTextFile(to_in, to, "")) claimed = std::string(to);
      throw Killed{};
    }
    return ForwardingFiles::Move(from_in, from, to_in, to);
  }
  std::string claimed;  // the name the stopped move claimed

 private:
  std::size_t kill_at_;
  std::size_t moves_ = 0;
};

TEST_F(JournalTest, RepairRemovesAClaimLeftBetweenClaimAndRename) {
  int claims = 0;
  for (const Shape& shape : kShapes) {
    for (const bool ok : {true, false}) {
      const Files finished = FinishedRun(shape, ok);
      for (std::size_t kill_at = 0;; ++kill_at) {
        SCOPED_TRACE(std::string(shape.label) + (ok ? " OK" : " Cancel") + ", killed at move " +
                     std::to_string(kill_at));
        WorkFolder work(shape.files);
        ClaimThenKill files(kill_at);
        RenameJob job = work.Job(shape.cur, shape.fresh);
        bool answered = false;
        bool killed = false;
        try {
          RunRenaming(
              job, [&] { return answered = true, ok; }, files);
        } catch (const Killed&) {
          killed = true;
        }
        if (!killed) break;
        if (files.claimed.empty()) continue;  // nothing claimed: nothing of this test's
        ++claims;
        const Repair repair = RepairInterruptedRun(work.dir());
        const bool run_leaves_temp = WithoutTemp(finished) != finished;
        if (!answered || !run_leaves_temp) {
          EXPECT_FALSE(repair.outcome.failed) << Lines(repair.outcome);
        }
        EXPECT_EQ(work.Contents(), answered ? finished : shape.files) << Lines(repair.outcome);
        if (!run_leaves_temp || !answered) {
          EXPECT_FALSE(work.Exists("Zididozo"));
        }
        EXPECT_FALSE(LookAtLastRun(work.dir()).repair_due);
      }
    }
  }
  EXPECT_GT(claims, 20);
}

// A claim is told by what only the run can have made: an empty file that is older than the
// run, or that stands where the entry's file is not found elsewhere, is no claim and stays.
TEST_F(JournalTest, RepairLeavesAnEmptyFileThatIsNoClaimOfTheRun) {
  struct Case {
    const char* label;
    bool older_than_the_run;
    bool file_gone;
  } cases[] = {
      {"older than the run", true, false},
      {"the entry's file gone", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WorkFolder work({{"a.jpg", "A"}, {"b.jpg", "BB"}});
    ClaimThenKill files(0);  // the first move after OK: a.jpg -> x.jpg in place
    RenameJob job = work.Job({"a.jpg", "b.jpg"}, {"x.jpg", "y.jpg"});
    EXPECT_THROW(RunRenaming(
                     job, [] { return true; }, files),
                 Killed);
    ASSERT_EQ(files.claimed, "x.jpg");
    if (c.older_than_the_run) {
      fs::last_write_time(work / "x.jpg",
                          fs::last_write_time(work / "x.jpg") - std::chrono::hours(1));
    }
    if (c.file_gone) fs::remove(work / "a.jpg");
    const Repair repair = RepairInterruptedRun(work.dir());
    EXPECT_TRUE(work.Exists("x.jpg"));
    EXPECT_EQ(work.Read("x.jpg"), "");
    EXPECT_TRUE(HasStatus(repair.outcome, Status::kRepairLeftAlone, "x.jpg"))
        << Lines(repair.outcome);
  }
}

TEST_F(JournalTest, KeepsTheLastTwentyRunsOfAFolder) {
  WorkFolder work(Files{{"a.jpg", "A"}});
  for (int i = 0; i < 23; ++i) {
    RenameJob job = work.Job({i % 2 == 0 ? "a.jpg" : "b.jpg"}, {i % 2 == 0 ? "b.jpg" : "a.jpg"});
    ASSERT_FALSE(RunRenaming(job, [] { return true; }).failed);
  }
  detail::RunJournal journal;
  std::vector<Problem> problems;
  ASSERT_TRUE(detail::NewestJournal(work.dir(), journal, problems));
  std::size_t files = 0;
  for (const auto& item : fs::directory_iterator(journal.file.parent_path())) {
    (void)item;
    ++files;
  }
  EXPECT_EQ(files, 20u);
  EXPECT_EQ(journal.file.filename(), "0000000023.journal");
}

// What a finished run and then its undo leave.
Files UndoneRun(const Shape& shape, bool ok, bool txt) {
  WorkFolder work(shape.files);
  RenameJob job = work.Job(shape.cur, shape.fresh);
  job.txt_flag = txt ? 1 : 0;
  RunRenaming(job, [ok] { return ok; });
  UndoLastRun(work.dir());
  return work.Contents();
}

// A run brought to its end by the repair can be undone as one that ended by itself, and leaves
// the same; one that the repair took back to its old names leaves nothing to undo.
TEST_F(JournalTest, ARepairedRunIsUndoneLikeAFinishedOne) {
  int kills = 0;
  for (const Shape& shape : kShapes) {
    for (const bool ok : {true, false}) {
      const Files undone = UndoneRun(shape, ok, false);
      bool undoable = false;
      {
        WorkFolder reference(shape.files);
        RenameJob job = reference.Job(shape.cur, shape.fresh);
        RunRenaming(job, [ok] { return ok; });
        undoable = LookAtLastRun(reference.dir()).can_undo;
      }
      for (const Disk disk : {Disk::kHardLinks, Disk::kNoHardLinks}) {
        for (std::size_t kill_at = 0;; ++kill_at) {
          SCOPED_TRACE(std::string(shape.label) + (ok ? " OK, " : " Cancel, ") +
                       testing::DiskName(disk) + ", killed at operation " +
                       std::to_string(kill_at));
          WorkFolder work(shape.files);
          bool answered = false;
          if (!RunKilledAt(work.Job(shape.cur, shape.fresh), ok, disk, kill_at, answered)) break;
          ++kills;
          const Repair repair = RepairInterruptedRun(work.dir());
          const LastRunState last = LookAtLastRun(work.dir());
          EXPECT_TRUE(last.problems.empty());
          if (repair.way == RepairWay::kNone || repair.way == RepairWay::kBackToOldNames) {
            EXPECT_FALSE(last.can_undo);
            EXPECT_TRUE(HasStatus(UndoLastRun(work.dir()), Status::kNothingToUndo));
            EXPECT_EQ(work.Contents(), shape.files);
            continue;
          }
          EXPECT_EQ(last.can_undo, undoable);
          EXPECT_EQ(last.answered_ok, undoable && ok);
          const Outcome outcome = UndoLastRun(work.dir());
          EXPECT_EQ(outcome.failed, !undoable) << Lines(outcome);
          EXPECT_EQ(work.Contents(), undone) << Lines(outcome);
          EXPECT_FALSE(LookAtLastRun(work.dir()).can_undo);
        }
      }
    }
  }
  EXPECT_GT(kills, 100);
}

// An undo killed at any moment: while its journal is not on disk yet nothing has changed (an
// undo renames in place, in chains and in cycles, and so changes nothing before its answer);
// after that the repair takes it back to the run's new names, after which the run can be
// undone again, or on to the old names, companion files and the copies of a Cancel gone, as
// the whole undo leaves them.
TEST_F(JournalTest, AKilledUndoIsRepairedToEitherEndAndTheRunStaysUndoable) {
  int kills = 0;
  int again = 0;  // killed before anything changed, or taken back: undone again
  int onward = 0;
  for (const Shape& shape : kShapes) {
    for (const bool ok : {true, false}) {
      const Files undone = UndoneRun(shape, ok, true);
      for (const Disk disk : {Disk::kHardLinks, Disk::kNoHardLinks}) {
        for (std::size_t kill_at = 0;; ++kill_at) {
          SCOPED_TRACE(std::string(shape.label) + (ok ? " OK, " : " Cancel, ") +
                       testing::DiskName(disk) + ", undo killed at operation " +
                       std::to_string(kill_at));
          WorkFolder work(shape.files);
          RenameJob job = work.Job(shape.cur, shape.fresh);
          job.txt_flag = 1;
          RunRenaming(job, [ok] { return ok; });
          const Files after_run = work.Contents();
          if (!LookAtLastRun(work.dir()).can_undo) break;  // a run that renamed nothing
          FaultyFiles files;
          files.Use(disk);
          files.fail = [kill_at](std::size_t index, testing::Op) -> bool {
            if (index == kill_at) throw Killed{};
            return false;
          };
          try {
            UndoLastRun(work.dir(), files);
            break;  // the undo ended before this operation
          } catch (const Killed&) {
          }
          ++kills;
          const Repair repair = RepairInterruptedRun(work.dir());
          // Where the run leaves renamed copies waiting in Zididozo (Cancel on a chain or a
          // swap), the undo leaves them too, and the repair says that the folder stays.
          for (const Problem& problem : repair.outcome.details) {
            EXPECT_NE(WithoutTemp(undone), undone) << Lines(repair.outcome);
            EXPECT_EQ(problem.status, Status::kTempKeptWithFiles) << Lines(repair.outcome);
          }
          EXPECT_FALSE(work.Exists("Zididozo") && WithoutTemp(undone) == undone);
          EXPECT_FALSE(LookAtLastRun(work.dir()).repair_due);
          if (repair.way == RepairWay::kOnToNewNames) {
            ++onward;
            EXPECT_EQ(work.Contents(), undone);
            EXPECT_FALSE(LookAtLastRun(work.dir()).can_undo);
            EXPECT_TRUE(HasStatus(UndoLastRun(work.dir()), Status::kNothingToUndo));
            continue;
          }
          ++again;
          EXPECT_NE(repair.way, RepairWay::kCopiesCompleted);
          EXPECT_EQ(work.Contents(), after_run);
          ASSERT_TRUE(LookAtLastRun(work.dir()).can_undo);
          const Outcome second = UndoLastRun(work.dir());
          EXPECT_FALSE(second.failed) << Lines(second);
          EXPECT_EQ(work.Contents(), undone);
          EXPECT_FALSE(LookAtLastRun(work.dir()).can_undo);
        }
      }
    }
  }
  EXPECT_GT(kills, 50);
  EXPECT_GT(again, 5);
  EXPECT_GT(onward, 5);
}

// A layer that tells the volume the test gives it, as a card's driver would.
class CardFiles : public ForwardingFiles {
 public:
  Volume volume;
  std::error_code GetVolume(const Folder&, Volume& told) override {
    told = volume;
    return {};
  }
};

// The folder as the card holds it, under another mount point and with other numbers for every
// file (as after an unmount and a mount): each file copied with its size and time, by the
// file layer's copy, which keeps the time to the last digit the system has.
void PutBack(const fs::path& from, const fs::path& to) {
  FileLayer& files = SystemFiles();
  const std::function<void(const fs::path&, const fs::path&)> copy = [&](const fs::path& a,
                                                                         const fs::path& b) {
    fs::create_directory(b);
    Folder source;
    Folder target;
    ASSERT_FALSE(files.OpenFolder(a, source));
    ASSERT_FALSE(files.OpenFolder(b, target));
    for (const auto& item : fs::directory_iterator(a)) {
      const std::string name = testing::U8Text(item.path().filename());
      if (item.is_directory()) {
        copy(item.path(), b / item.path().filename());
      } else {
        ASSERT_FALSE(files.Copy(source, name, target, name)) << name;
      }
    }
  };
  copy(from, to);
  fs::remove_all(from);
}

// A run killed on a card that is then taken out and put back under another mount point: its
// journal is found by the card's identity and the folder's path on it, and the repair finds
// every file again by its size and time under the names the run gives it. Without the card's
// identity a Zididozo that no journal tells of is reported, never taken for a folder with
// nothing to repair.
TEST_F(JournalTest, ACardPutBackFindsItsJournalAndIsRepaired) {
  int kills = 0;
  bool unfound_reported = false;
  for (const Shape& shape : kShapes) {
    for (const bool ok : {true, false}) {
      const Files finished = FinishedRun(shape, ok);
      for (std::size_t kill_at = 0;; ++kill_at) {
        SCOPED_TRACE(std::string(shape.label) + (ok ? " OK" : " Cancel") +
                     ", killed at operation " + std::to_string(kill_at));
        WorkFolder first;
        for (const auto& [name, content] : shape.files) first.Write(name, content);
        CardFiles card;
        card.volume = {"CAFE-0001", "/DCIM/work", testing::U8Text(first.root().path()),
                       "first mounting", false};
        bool answered = false;
        if (!RunKilledAt(first.Job(shape.cur, shape.fresh), ok, Disk::kNoHardLinks, kill_at,
                         answered, card))
          break;
        ++kills;
        WorkFolder put_back;
        fs::remove(put_back.dir());
        PutBack(first.dir(), put_back.dir());
        const Files killed = put_back.Contents();

        // Found by its path and its numbers, the journal is not there.
        const Repair without = RepairInterruptedRun(put_back.dir());
        EXPECT_EQ(without.way, RepairWay::kNone);
        if (put_back.Exists("Zididozo")) {
          unfound_reported = true;
          EXPECT_TRUE(HasStatus(without.outcome, Status::kJournalNotFound))
              << Lines(without.outcome);
        } else {
          EXPECT_FALSE(without.outcome.failed) << Lines(without.outcome);
        }
        EXPECT_EQ(put_back.Contents(), killed);

        card.volume.mount_point = testing::U8Text(put_back.root().path());
        card.volume.mounting = "second mounting";
        const LastRunState last = detail::LookAtLastRun(put_back.dir(), card);
        const Repair repair = RepairInterruptedRun(put_back.dir(), card);
        EXPECT_EQ(last.repair_due, repair.way != RepairWay::kNone);
        const bool run_leaves_temp = WithoutTemp(finished) != finished;
        if (!answered || !run_leaves_temp) {
          EXPECT_FALSE(repair.outcome.failed) << Lines(repair.outcome);
        }
        if (!answered) {
          EXPECT_EQ(put_back.Contents(), shape.files);
        } else {
          EXPECT_EQ(repair.way, ok ? RepairWay::kOnToNewNames : RepairWay::kCopiesCompleted);
          EXPECT_EQ(put_back.Contents(), finished);
        }
        EXPECT_FALSE(detail::LookAtLastRun(put_back.dir(), card).repair_due);
      }
    }
  }
  EXPECT_GT(kills, 40);
  EXPECT_TRUE(unfound_reported);
}

// A card whose driver stamps each file it moves with the time of the move, as fusefat does.
class StampingCard final : public CardFiles {
 public:
  std::error_code Move(const Folder& from_in, std::string_view from, const Folder& to_in,
                       std::string_view to) override {
    const std::error_code error = CardFiles::Move(from_in, from, to_in, to);
    std::error_code ignored;
    if (!error)
      fs::last_write_time(to_in.path() / std::string(to), fs::file_time_type::clock::now(),
                          ignored);
    return error;
  }
};

// On a card, numbers do not last even within one mounting (its driver numbers a file anew when
// it finds it again after the system forgot it), and a driver may stamp the files it moves: a
// run killed at any moment is repaired, and a finished one undone, by sizes and by times that
// are either the file's own or from within the run.
TEST_F(JournalTest, ACardThatNumbersAndStampsFilesAnewIsRepairedAndUndone) {
  int kills = 0;
  for (const Shape& shape : kShapes) {
    for (const bool ok : {true, false}) {
      const Files finished = FinishedRun(shape, ok);
      for (std::size_t kill_at = 0;; ++kill_at) {
        SCOPED_TRACE(std::string(shape.label) + (ok ? " OK" : " Cancel") +
                     ", killed at operation " + std::to_string(kill_at));
        WorkFolder first;
        for (const auto& [name, content] : shape.files) {
          first.Write(name, content);
          fs::last_write_time(first / name,
                              fs::file_time_type::clock::now() - std::chrono::hours(72));
        }
        StampingCard card;
        card.volume = {"CAFE-0004", "/DCIM/work", testing::U8Text(first.root().path()),
                       "one mounting", false};
        bool answered = false;
        const bool killed = RunKilledAt(first.Job(shape.cur, shape.fresh), ok, Disk::kNoHardLinks,
                                        kill_at, answered, card);
        // Every file numbered anew, in the same mounting.
        WorkFolder later;
        fs::remove(later.dir());
        PutBack(first.dir(), later.dir());
        card.volume.mount_point = testing::U8Text(later.root().path());
        if (!killed) {
          EXPECT_EQ(later.Contents(), finished);
          // A cycle on Cancel renames nothing: its copies wait in the temporary folder.
          if (WithoutTemp(finished) == shape.files) break;
          const Outcome undo = UndoLastRun(later.dir(), card);
          EXPECT_FALSE(undo.failed) << Lines(undo);
          EXPECT_EQ(WithoutTemp(later.Contents()), shape.files);
          break;
        }
        ++kills;
        const Repair repair = RepairInterruptedRun(later.dir(), card);
        const bool run_leaves_temp = WithoutTemp(finished) != finished;
        if (!answered || !run_leaves_temp) {
          EXPECT_FALSE(repair.outcome.failed) << Lines(repair.outcome);
        }
        EXPECT_EQ(later.Contents(), answered ? finished : shape.files) << Lines(repair.outcome);
        EXPECT_FALSE(detail::LookAtLastRun(later.dir(), card).repair_due);
      }
    }
  }
  EXPECT_GT(kills, 40);
}

// A large job is checked against one listing of the folder, which tells each file's number but
// not its size and time; on a card, whose numbers do not outlast its mounting, every old file is
// looked at, so that the journal can tell it again after the card was put back.
TEST_F(JournalTest, OnACardTheJournalHoldsEveryFilesSizeAndTime) {
  for (const bool keeps_numbers : {true, false}) {
    SCOPED_TRACE(keeps_numbers ? "a disk" : "a card");
    Files files;
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) {
      names.push_back("f" + std::to_string(1000 + i) + ".jpg");
      files[names.back()] = std::string(static_cast<std::size_t>(i + 1), 'x');
    }
    WorkFolder work(files);
    CardFiles card;
    card.volume = {"CAFE-0003", "/work", testing::U8Text(work.root().path()), "m", keeps_numbers};
    RenameJob job = work.Job(names);
    ASSERT_TRUE(BuildNewNames(job, "n", "0"));
    const Outcome outcome = RunRenaming(
        job, [] { return true; }, card);
    ASSERT_FALSE(outcome.failed) << Lines(outcome);
    detail::RunJournal journal;
    std::vector<Problem> problems;
    ASSERT_TRUE(detail::NewestJournal(work.dir(), card, journal, problems));
    std::size_t full = 0;
    for (const detail::JournalEntry& entry : journal.entries) full += entry.old_file.full ? 1 : 0;
    if (keeps_numbers) {
      EXPECT_LT(full, names.size()) << "the listing told the numbers";
    } else {
      EXPECT_EQ(full, names.size());
    }
  }
}

// After a mounting, files alike in size and time cannot be told apart by the names of a swap:
// the repair leaves them where they are and says so, and never gives one the other's name.
TEST_F(JournalTest, FilesACardCannotTellApartAreLeftAloneAfterAMounting) {
  const Files before = {{"a.jpg", "AA"}, {"b.jpg", "BB"}, {"c.jpg", "CCC"}};
  const std::vector<std::string> cur = {"a.jpg", "b.jpg", "c.jpg"};
  const std::vector<std::string> fresh = {"b.jpg", "a.jpg", "x.jpg"};
  const Files after = {{"a.jpg", "BB"}, {"b.jpg", "AA"}, {"x.jpg", "CCC"}};
  int left_alone = 0;
  for (std::size_t kill_at = 0;; ++kill_at) {
    SCOPED_TRACE("killed at operation " + std::to_string(kill_at));
    WorkFolder first(before);
    const auto time = fs::last_write_time(first / "a.jpg");
    fs::last_write_time(first / "a.jpg", time);
    fs::last_write_time(first / "b.jpg", time);
    CardFiles card;
    card.volume = {"CAFE-0002", "/work", testing::U8Text(first.root().path()), "first", false};
    FaultyFiles files(card);
    files.Use(Disk::kNoHardLinks);
    files.fail = [kill_at](std::size_t index, testing::Op) -> bool {
      if (index == kill_at) throw Killed{};
      return false;
    };
    RenameJob job = first.Job(cur, fresh);
    try {
      RunRenaming(
          job, [] { return true; }, files);
      break;
    } catch (const Killed&) {
    }
    WorkFolder put_back;
    fs::remove(put_back.dir());
    PutBack(first.dir(), put_back.dir());
    card.volume.mount_point = testing::U8Text(put_back.root().path());
    card.volume.mounting = "second";
    const Repair repair = RepairInterruptedRun(put_back.dir(), card);
    const Files now = put_back.Contents();
    if (now != before && now != after) {
      ++left_alone;
      EXPECT_TRUE(HasStatus(repair.outcome, Status::kRepairLeftAlone)) << Lines(repair.outcome);
    }
    // No name holds a content that is neither its old nor its new one, and nothing is lost.
    std::multiset<std::string> contents;
    for (const auto& [name, content] : now) {
      contents.insert(content);
      if (name.rfind("Zididozo/", 0) == 0) continue;
      const bool was = before.count(name) != 0 && before.at(name) == content;
      const bool becomes = after.count(name) != 0 && after.at(name) == content;
      EXPECT_TRUE(was || becomes) << name << " holds " << content;
    }
    for (const char* content : {"AA", "BB", "CCC"}) EXPECT_EQ(contents.count(content), 1u);
  }
  EXPECT_GT(left_alone, 0) << "no kill left the two files where the names cannot tell them";
}

}  // namespace
}  // namespace pelmo
