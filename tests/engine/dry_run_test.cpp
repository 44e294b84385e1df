// The dry run kept for edits: its verdicts are the run's own (the run's plan, and the companion
// files the run fails to write, as PlanRenaming gives them), and after any edits of single new
// names they are exactly those of a fresh dry run of the edited job.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "dry_run.h"
#include "engine.h"
#include "file_layer.h"
#include "renaming_plan.h"
#include "run_fixture.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using detail::DryRun;
using testing::Lines;
using testing::WorkFolder;
using Files = std::map<std::string, std::string>;

// What a dry run says of one entry, comparable as a whole: its problem line names the other
// entry of a clash, and so does the note of an entry renamed beside a later clash.
using Said = std::tuple<Status, std::error_code, std::string, Status, std::error_code, std::string,
                        std::string, std::string>;

Said SaidOf(const PlannedEntry& entry) {
  const Problem companion = entry.CompanionProblem();
  return {entry.status,    entry.cause,    entry.problem,   companion.status,
          companion.cause, companion.name, companion.other, entry.note};
}

std::vector<Said> SaidOf(const DryRun& dry_run) {
  std::vector<Said> said;
  for (std::size_t i = 0; i < dry_run.size(); ++i) said.push_back(SaidOf(dry_run.Planned(i)));
  return said;
}

std::vector<Said> FreshDryRun(const RenameJob& job, bool delete_old, FileLayer& files) {
  DryRun dry_run;
  dry_run.Start(job, files, delete_old);
  return SaidOf(dry_run);
}

// The verdicts of the run's own plan, as the run takes each entry for the answer delete_old.
std::vector<std::pair<Status, std::error_code>> RunPlanVerdicts(const RenameJob& job,
                                                                bool delete_old, FileLayer& files) {
  const detail::Plan plan = detail::MakePlan(job, files);
  std::vector<std::pair<Status, std::error_code>> verdicts;
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    const detail::Entry& entry = plan.entries[i];
    if (entry.refused()) {
      verdicts.emplace_back(entry.refusal, entry.refusal_cause);
    } else if (!delete_old && entry.target >= 0 && static_cast<std::size_t>(entry.target) != i) {
      verdicts.emplace_back(Status::kWaitsInTemp, std::error_code());
    } else {
      verdicts.emplace_back(Status::kDone, std::error_code());
    }
  }
  return verdicts;
}

std::vector<std::pair<Status, std::error_code>> VerdictsOf(const std::vector<Said>& said) {
  std::vector<std::pair<Status, std::error_code>> verdicts;
  for (const Said& s : said) verdicts.emplace_back(std::get<0>(s), std::get<1>(s));
  return verdicts;
}

// The companion files the run could not make: name and status, in the order the run met them.
std::vector<std::pair<std::string, Status>> CompanionFailures(const Outcome& outcome) {
  std::vector<std::pair<std::string, Status>> failures;
  for (const Problem& problem : outcome.details) {
    if (problem.status == Status::kCompanionNotMade ||
        problem.status == Status::kCompanionNotInCodePage)
      failures.emplace_back(problem.name, problem.status);
  }
  return failures;
}

std::vector<std::pair<std::string, Status>> CompanionFailures(
    const std::vector<PlannedEntry>& plan) {
  std::vector<std::pair<std::string, Status>> failures;
  for (const PlannedEntry& entry : plan) {
    if (entry.companion_status != Status::kDone)
      failures.emplace_back(CompanionFileName(entry.new_name), entry.companion_status);
  }
  return failures;
}

// ---- Companion files in the dry run ------------------------------------------------------------

// A companion name that the run finds taken: the dry run names the same companion files with
// the run's own problem, for OK and for Cancel, and the run then fails exactly on those.
TEST(DryRunCompanions, SeeWhatTheRunWillMeet) {
  struct Case {
    std::string what;
    Files files;
    std::vector<std::string> read_only;
    std::vector<std::string> cur;
    std::vector<std::string> fresh;
    bool ok;
    std::vector<std::string> failing;  // companion names the run cannot make, in job order
  };
  const std::vector<Case> cases = {
      {"a file outside the job",
       {{"a.jpg", "A"}, {"b.jpg", "B"}, {"img000.txt", "MINE"}},
       {},
       {"a.jpg", "b.jpg"},
       {"img000.jpg", "img001.jpg"},
       true,
       {"img000.txt"}},
      {"a text file of the job renamed onto it",
       {{"a.jpg", "A"}, {"notes.txt", "N"}},
       {},
       {"a.jpg", "notes.txt"},
       {"img000.jpg", "img000.txt"},
       true,
       // and the text file's own companion is its new name
       {"img000.txt", "img000.txt"}},
      {"two new names with one base",
       {{"a.jpg", "A"}, {"b.png", "B"}},
       {},
       {"a.jpg", "b.png"},
       {"p.jpg", "p.png"},
       true,
       {"p.txt"}},
      {"an old name of the job that goes on OK",
       {{"a.jpg", "A"}, {"img000.txt", "T"}},
       {},
       {"a.jpg", "img000.txt"},
       {"img000.jpg", "z.dat"},
       true,
       {}},
      {"an old name of the job that Cancel keeps",
       {{"a.jpg", "A"}, {"img000.txt", "T"}},
       {},
       {"a.jpg", "img000.txt"},
       {"img000.jpg", "z.dat"},
       false,
       {"img000.txt"}},
      {"a read-only old file that OK keeps",
       {{"a.jpg", "A"}, {"img000.txt", "T"}},
       {"img000.txt"},
       {"a.jpg", "img000.txt"},
       {"img000.jpg", "z.dat"},
       true,
       {"img000.txt"}},
      {"a refused entry writes none",
       {{"a.jpg", "A"}, {"x.jpg", "X"}, {"x.txt", "X"}},
       {},
       {"a.jpg"},
       {"x.jpg"},
       true,
       {}},
      {"a folder of that name",
       {{"a.jpg", "A"}},
       {},
       {"a.jpg"},
       {"img000.jpg"},
       true,
       {"img000.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkFolder work(c.files);
    if (c.what == "a folder of that name") fs::create_directory(work / "img000.txt");
    for (const std::string& name : c.read_only) work.MakeReadOnly(name);
    RenameJob job = work.Job(c.cur, c.fresh);
    job.txt_flag = 1;

    const std::vector<PlannedEntry> plan = PlanRenaming(job, c.ok);
    std::vector<std::pair<std::string, Status>> expected;
    for (const std::string& name : c.failing)
      expected.emplace_back(name, Status::kCompanionNotMade);
    EXPECT_EQ(CompanionFailures(plan), expected);
    for (const PlannedEntry& entry : plan) {
      if (entry.companion_status == Status::kDone) continue;
      EXPECT_EQ(entry.status, Status::kDone) << "only a renamed entry has a companion";
      EXPECT_EQ(ProblemLine(entry.CompanionProblem()),
                "テキストファイル「" + CompanionFileName(entry.new_name) +
                    "」を作れません: 同じ名前のファイルがすでにあります");
    }

    const Outcome outcome = RunRenaming(job, [&c] { return c.ok; });
    EXPECT_EQ(CompanionFailures(outcome), expected) << Lines(outcome);
  }
}

// Without companion files, or for a job the plan cannot use, no companion is looked at.
TEST(DryRunCompanions, NoneWithoutTheOptionOrAUsablePlan) {
  WorkFolder work({{"a.jpg", "A"}, {"img000.txt", "MINE"}});
  RenameJob job = work.Job({"a.jpg"}, {"img000.jpg"});
  EXPECT_TRUE(CompanionFailures(PlanRenaming(job, true)).empty());
  job.txt_flag = 1;
  job.work_dir = work / "missing";
  const std::vector<PlannedEntry> plan = PlanRenaming(job, true);
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].status, Status::kWorkFolderUnusable);
  EXPECT_EQ(plan[0].companion_status, Status::kDone);
}

// ---- The dry run against the run's plan, and edits against a fresh dry run ---------------------

// A folder with every kind of name a plan meets: plain files, a read-only one, a folder, a link,
// files outside any job, and files left in the temporary folder.
struct Scene {
  WorkFolder work;
  std::vector<std::string> files;   // the plain files, which jobs take their entries from
  std::vector<std::string> others;  // current names that are no plain files
  std::vector<std::string> pool;    // names an entry may be given

  Scene(std::size_t count, bool leftovers) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = "f" + std::to_string(i) + (i % 3 == 0 ? ".txt" : ".jpg");
      work.Write(name, name);
      files.push_back(name);
    }
    for (const char* name : {"ro.jpg", "ro.txt"}) {
      work.Write(name, "RO");
      work.MakeReadOnly(name);
      files.push_back(name);
    }
    work.Write("out.jpg", "OUT");
    work.Write("out.txt", "OUT");
    fs::create_directory(work / "sub");
    others = {"sub", "gone.jpg"};
#ifndef _WIN32
    testing::MakeSymlink("f1.jpg", work / "link.jpg");
    others.push_back("link.jpg");
#endif
    pool.insert(pool.end(), others.begin(), others.end());
    if (leftovers) {
      fs::create_directory(work / "Zididozo");
      work.Write("Zididozo/left.jpg", "L");
    }
    pool.insert(pool.end(), files.begin(), files.end());
    for (const char* name :
         {"out.jpg", "out.txt", "sub",    "left.jpg", "Zididozo", "zididozo", ".pelmo-part-x",
          "a/b",     "",        "n0.jpg", "n0.png",   "n0.txt",   "n1.jpg",   "n1.txt",
          "N1.JPG",  "f1.txt",  "f2.txt", "ro.png",   "gone.txt", "F1.JPG",   "N0.TXT"})
      pool.push_back(name);
  }
};

// The job's current names: some of the files in a shuffled order, now and then a name that is
// no plain file and a name listed twice.
RenameJob RandomJob(const Scene& scene, std::mt19937& random) {
  std::vector<std::string> names = scene.files;
  std::shuffle(names.begin(), names.end(), random);
  names.resize(std::uniform_int_distribution<std::size_t>(1, names.size())(random));
  if (random() % 3 == 0) names.push_back(scene.others[random() % scene.others.size()]);
  if (random() % 3 == 0) names.push_back(names.front());
  RenameJob job = scene.work.Job(names);
  for (std::size_t i = 0; i < names.size(); ++i)
    job.new_names.push_back(scene.pool[random() % scene.pool.size()]);
  return job;
}

void CheckAgainstFreshAndRun(const RenameJob& job, bool delete_old, const DryRun& kept,
                             FileLayer& files) {
  const std::vector<Said> fresh = FreshDryRun(job, delete_old, files);
  ASSERT_EQ(SaidOf(kept), fresh);
  ASSERT_EQ(VerdictsOf(fresh), RunPlanVerdicts(job, delete_old, files));
  std::vector<Said> whole;
  for (const PlannedEntry& entry : PlanRenaming(job, delete_old, files))
    whole.push_back(SaidOf(entry));
  ASSERT_EQ(whole, fresh);
}

// A layer that takes the folder for one that finds names in any case, as a card's: every name
// is then compared by its folded key.
class AnyCaseFiles : public ForwardingFiles {
 public:
  bool FindsAnyCase(const Folder&, const std::vector<std::string>&) override { return true; }
};

// A look at a file costs far more on Windows, and under Wine: there a fifth of the jobs tries
// the same checks.
#ifdef _WIN32
constexpr int kJobsShare = 5;
#else
constexpr int kJobsShare = 1;
#endif

void EditAtRandom(std::size_t files, bool leftovers, int jobs, int edits, bool any_case = false) {
  jobs = std::max(2, jobs / kJobsShare);
  const Scene scene(files, leftovers);
  AnyCaseFiles card;
  FileLayer& system = any_case ? card : SystemFiles();
  std::mt19937 random(20261221);
  for (int round = 0; round < jobs; ++round) {
    RenameJob job = RandomJob(scene, random);
    const bool delete_old = round % 2 == 0;
    job.txt_flag = round % 4 < 2 ? 1 : 0;
    SCOPED_TRACE("job " + std::to_string(round));
    DryRun dry_run;
    dry_run.Start(job, system, delete_old);
    CheckAgainstFreshAndRun(job, delete_old, dry_run, system);
    for (int edit = 0; edit < edits; ++edit) {
      const std::size_t i = random() % job.cur_names.size();
      const std::string& name = scene.pool[random() % scene.pool.size()];
      SCOPED_TRACE("edit " + std::to_string(edit) + ": entry " + std::to_string(i) + " to \"" +
                   name + "\"");
      const std::vector<Said> before = SaidOf(dry_run);
      job.new_names[i] = name;
      const std::vector<std::size_t> changed = dry_run.Edit(i, name);
      CheckAgainstFreshAndRun(job, delete_old, dry_run, system);
      // Every entry whose verdict changed is among those the edit returns.
      const std::vector<Said> after = SaidOf(dry_run);
      for (std::size_t k = 0; k < after.size(); ++k) {
        if (before[k] != after[k]) {
          ASSERT_TRUE(std::binary_search(changed.begin(), changed.end(), k)) << "entry " << k;
        }
      }
      ASSERT_TRUE(std::is_sorted(changed.begin(), changed.end()));
    }
  }
}

// A job small enough that the plan looks up every name, and one for which it lists the folder.
TEST(DryRun, IsTheRunsPlanAndStaysSoThroughEdits) { EditAtRandom(8, false, 60, 25); }
TEST(DryRun, IsTheRunsPlanAndStaysSoThroughEditsOfAListedFolder) {
  EditAtRandom(detail::kListFolderFrom + 6, false, 12, 40);
}
TEST(DryRun, IsTheRunsPlanAndStaysSoThroughEditsBesideLeftovers) { EditAtRandom(8, true, 30, 25); }
TEST(DryRun, IsTheRunsPlanAndStaysSoThroughEditsOnACard) {
  EditAtRandom(8, true, 30, 25, true);
  EditAtRandom(detail::kListFolderFrom + 6, false, 6, 40, true);
}

// The edits that matter most, one by one, each checked against a fresh dry run of the edited
// job and against what it must say of the entries it touches.
TEST(DryRun, EditsThatChangeOtherEntries) {
  struct Case {
    std::string what;
    std::vector<std::string> fresh;  // for a.jpg, b.jpg, c.jpg, d.jpg
    std::size_t edited;
    std::string name;
    std::map<std::size_t, std::pair<Status, Status>> expected;  // entry: verdict, companion
  };
  const std::vector<Case> cases = {
      {"a clash with another entry",
       {"p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg"},
       2,
       "p0.jpg",
       {{0, {Status::kDone, Status::kDone}}, {2, {Status::kDuplicateNewName, Status::kDone}}}},
      {"a clash taken away",
       {"p0.jpg", "p0.jpg", "p2.jpg", "p3.jpg"},
       0,
       "p9.jpg",
       {{0, {Status::kDone, Status::kDone}}, {1, {Status::kDone, Status::kDone}}}},
      // The lines of both entries of a clash name each other: an edit that leaves every verdict
      // as it was can still change the entry they name.
      {"the later entry that a clash's note names moved away",
       {"p0.jpg", "p0.jpg", "p0.jpg", "p3.jpg"},
       1,
       "q.jpg",
       {{0, {Status::kDone, Status::kDone}}, {2, {Status::kDuplicateNewName, Status::kDone}}}},
      {"a new keeper of a clash ahead of it",
       {"p1.jpg", "p0.jpg", "p0.jpg", "p3.jpg"},
       0,
       "p0.jpg",
       {{0, {Status::kDone, Status::kDone}},
        {1, {Status::kDuplicateNewName, Status::kDone}},
        {2, {Status::kDuplicateNewName, Status::kDone}}}},
      {"a later entry of a clash ahead of the one the note names",
       {"p0.jpg", "p1.jpg", "p2.jpg", "p0.jpg"},
       1,
       "p0.jpg",
       {{0, {Status::kDone, Status::kDone}},
        {1, {Status::kDuplicateNewName, Status::kDone}},
        {3, {Status::kDuplicateNewName, Status::kDone}}}},
      {"the first of a clash moved ahead of it",
       {"p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg"},
       0,
       "p3.jpg",
       {{0, {Status::kDone, Status::kDone}}, {3, {Status::kDuplicateNewName, Status::kDone}}}},
      {"a name taken outside the job",
       {"p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg"},
       1,
       "mine.jpg",
       {{1, {Status::kDestinationTaken, Status::kDone}}}},
      {"the temporary folder's name",
       {"p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg"},
       3,
       "Zididozo",
       {{3, {Status::kNewNameIsTemp, Status::kDone}}}},
      {"a companion clash",
       {"p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg"},
       1,
       "p0.png",
       {{0, {Status::kDone, Status::kDone}}, {1, {Status::kDone, Status::kCompanionNotMade}}}},
      {"a companion clash taken away",
       {"p0.jpg", "p0.png", "p2.jpg", "p3.jpg"},
       0,
       "q.jpg",
       {{0, {Status::kDone, Status::kDone}}, {1, {Status::kDone, Status::kDone}}}},
      {"onto a companion's name outside the job",
       {"p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg"},
       2,
       "mine.png",
       {{2, {Status::kDone, Status::kCompanionNotMade}}}},
      {"a chain that ends at a file that stays",
       {"b.jpg", "c.jpg", "d.jpg", "p3.jpg"},
       3,
       "mine.jpg",
       {{0, {Status::kDestinationStays, Status::kDone}},
        {1, {Status::kDestinationStays, Status::kDone}},
        {2, {Status::kDestinationStays, Status::kDone}},
        {3, {Status::kDestinationTaken, Status::kDone}}}},
      {"the end of that chain freed",
       {"b.jpg", "c.jpg", "d.jpg", "mine.jpg"},
       3,
       "p3.jpg",
       {{0, {Status::kDone, Status::kDone}}, {3, {Status::kDone, Status::kDone}}}},
      {"a cycle closed",
       {"b.jpg", "c.jpg", "d.jpg", "p3.jpg"},
       3,
       "a.jpg",
       {{0, {Status::kDone, Status::kDone}}, {3, {Status::kDone, Status::kDone}}}},
      {"a chain onto a read-only old file",
       {"p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg"},
       0,
       "ro.jpg",
       {{0, {Status::kDestinationStays, Status::kDone}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkFolder work({{"a.jpg", "A"},
                     {"b.jpg", "B"},
                     {"c.jpg", "C"},
                     {"d.jpg", "D"},
                     {"mine.jpg", "M"},
                     {"mine.txt", "M"},
                     {"ro.jpg", "R"}});
    work.MakeReadOnly("ro.jpg");
    RenameJob job = work.Job({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "ro.jpg"}, c.fresh);
    job.new_names.push_back("ro.jpg");  // stays under its name
    job.txt_flag = 1;
    DryRun dry_run;
    dry_run.Start(job, SystemFiles(), true);
    const std::vector<Said> before = SaidOf(dry_run);
    job.new_names[c.edited] = c.name;
    const std::vector<std::size_t> changed = dry_run.Edit(c.edited, c.name);
    const std::vector<Said> after = SaidOf(dry_run);
    EXPECT_EQ(after, FreshDryRun(job, true, SystemFiles()));
    for (const auto& [entry, verdicts] : c.expected) {
      SCOPED_TRACE("entry " + std::to_string(entry));
      EXPECT_EQ(std::get<0>(after[entry]), verdicts.first);
      EXPECT_EQ(std::get<3>(after[entry]), verdicts.second);
    }
    for (std::size_t k = 0; k < after.size(); ++k) {
      const bool listed = std::binary_search(changed.begin(), changed.end(), k);
      if (before[k] != after[k]) {
        EXPECT_TRUE(listed) << "entry " << k;
      }
    }
    // The lines a whole plan gives, the clash's partners and notes among them.
    std::vector<Said> whole;
    for (const PlannedEntry& entry : PlanRenaming(job, true)) whole.push_back(SaidOf(entry));
    EXPECT_EQ(after, whole);
  }
}

// The keeper of a clash names the first later entry, each later one names the keeper, after
// every edit as in a whole plan.
TEST(DryRun, AClashsLinesNameTheOtherEntryThroughEdits) {
  WorkFolder work({{"a.jpg", "A"}, {"b.jpg", "B"}, {"c.jpg", "C"}});
  RenameJob job = work.Job({"a.jpg", "b.jpg", "c.jpg"}, {"p0.jpg", "p0.jpg", "p0.jpg"});
  DryRun dry_run;
  dry_run.Start(job, SystemFiles(), true);
  const auto names = [&](std::size_t i, const std::string& line, const std::string& partner) {
    EXPECT_NE(line.find(partner), std::string::npos) << "entry " << i << ": " << line;
  };
  names(0, dry_run.Planned(0).note, "b.jpg");
  names(2, dry_run.Planned(2).problem, "a.jpg");
  job.new_names[1] = "q.jpg";
  EXPECT_EQ(dry_run.Edit(1, "q.jpg"), (std::vector<std::size_t>{0, 1}));
  names(0, dry_run.Planned(0).note, "c.jpg");
  EXPECT_TRUE(dry_run.Planned(1).note.empty());
  job.new_names[2] = "r.jpg";
  EXPECT_EQ(dry_run.Edit(2, "r.jpg"), (std::vector<std::size_t>{0, 2}));
  EXPECT_TRUE(dry_run.Planned(0).note.empty());
  job.new_names[0] = "r.jpg";
  EXPECT_EQ(dry_run.Edit(0, "r.jpg"), (std::vector<std::size_t>{0, 2}));
  names(0, dry_run.Planned(0).note, "c.jpg");
  EXPECT_EQ(dry_run.Planned(2).status, Status::kDuplicateNewName);
  names(2, dry_run.Planned(2).problem, "a.jpg");
  std::vector<Said> whole;
  for (const PlannedEntry& entry : PlanRenaming(job, true)) whole.push_back(SaidOf(entry));
  EXPECT_EQ(SaidOf(dry_run), whole);
}

// ---- The folder's names kept between plans -----------------------------------------------------

// Gives a folder the modification time of an hour ago.
void MakeFolderAnHourOld(const fs::path& folder) {
#ifdef _WIN32
  // The C library sets no times of folders.
  const HANDLE handle =
      ::CreateFileW(folder.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER time{{now.dwLowDateTime, now.dwHighDateTime}};
  time.QuadPart -= 36000000000ULL;  // an hour in steps of 100 ns
  const FILETIME then{time.LowPart, time.HighPart};
  EXPECT_TRUE(::SetFileTime(handle, nullptr, nullptr, &then));
  ::CloseHandle(handle);
#else
  fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(1));
#endif
}

// Counts the listings of folders.
class CountingFiles : public ForwardingFiles {
 public:
  std::error_code List(const Folder& folder, std::vector<ListedName>& names) override {
    ++lists;
    return ForwardingFiles::List(folder, names);
  }
  int lists = 0;
};

// The names a dry run kept serve the next one while the folder has not changed since long
// before they were read; a change of the folder, or a listing too close after one, lists anew.
TEST(DryRun, KeptFolderNamesServeOnlyAnUnchangedFolder) {
  WorkFolder work;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < detail::kListFolderFrom; ++i) {
    names.push_back("f" + std::to_string(i) + ".jpg");
    work.Write(names.back(), "F");
  }
  RenameJob job = work.Job(names);
  BuildNewNames(job, "x", "0");
  CountingFiles files;
  std::shared_ptr<const detail::FolderNames> kept;
  const auto plan = [&] {
    DryRun dry_run;
    dry_run.Start(job, files, true, &kept);
    return SaidOf(dry_run);
  };

  // Just changed: a change within the file system's clock step could not be told.
  plan();
  plan();
  EXPECT_EQ(files.lists, 2);

  // Unchanged for an hour: the second plan reads no listing.
  MakeFolderAnHourOld(work.dir());
  files.lists = 0;
  const std::vector<Said> first = plan();
  EXPECT_EQ(plan(), first);
  EXPECT_EQ(files.lists, 1);

  // A file that appears under a new name: listed anew, and the new name is refused.
  work.Write("x000.jpg", "MINE");
  const std::vector<Said> after = plan();
  EXPECT_EQ(files.lists, 2);
  EXPECT_EQ(std::get<0>(after[0]), Status::kDestinationTaken);
  EXPECT_EQ(after, FreshDryRun(job, true, files));
}

// A folder whose names change between edits: the edit plans the whole job again, and sees the
// file that came meanwhile.
TEST(DryRun, AnEditAfterTheFolderChangedPlansAgain) {
  WorkFolder work;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < detail::kListFolderFrom; ++i) {
    names.push_back("f" + std::to_string(i) + ".jpg");
    work.Write(names.back(), "F");
  }
  RenameJob job = work.Job(names);
  BuildNewNames(job, "x", "0");
  MakeFolderAnHourOld(work.dir());  // so that the file written below gives it another time
  DryRun dry_run;
  dry_run.Start(job, SystemFiles(), true);
  std::vector<std::size_t> changed = dry_run.Edit(1, "y.jpg");
  EXPECT_EQ(changed, std::vector<std::size_t>({1}));

  work.Write("mine.jpg", "MINE");
  job.new_names[0] = "mine.jpg";
  changed = dry_run.Edit(0, "mine.jpg");
  job.new_names[1] = "y.jpg";
  EXPECT_EQ(changed.size(), job.cur_names.size());
  EXPECT_EQ(dry_run.Planned(0).status, Status::kDestinationTaken);
  EXPECT_EQ(SaidOf(dry_run), FreshDryRun(job, true, SystemFiles()));
}

}  // namespace
}  // namespace pelmo
