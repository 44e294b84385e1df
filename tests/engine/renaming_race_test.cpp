// Other programs writing into the folder while the run removes old names: a version saved over
// an old name (a new file put there by a rename, as editors and sync clients save) is never
// deleted. First at chosen moments, through a file layer that saves at that very step, then
// with a writer thread that saves at random while the run goes on (a seeded choice of names;
// the seed is printed).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"
#include "fault_layer.h"
#include "file_layer.h"
#include "run_fixture.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using testing::Disk;
using testing::FaultyFiles;
using testing::HasStatus;
using testing::Lines;
using testing::Op;
using testing::WorkFolder;
using Files = std::map<std::string, std::string>;

bool Hidden(const fs::path& path, const char* prefix) {
  return path.filename().string().rfind(prefix, 0) == 0;
}

// Saves content under name as an editor does: a new file, renamed over the old one.
void SaveOver(const WorkFolder& work, const std::string& name, const std::string& content) {
  const std::string draft = ".draft-" + name;
  work.Write(draft, content);
  fs::rename(work / draft, work / name);
}

// Runs job with OK through files; at the first step after the answer that at(path, op) picks,
// a new version "NEW" is saved over a.jpg. saved tells whether that step came.
Outcome RunSavingOverA(const WorkFolder& work, FaultyFiles& files, RenameJob& job,
                       const std::function<bool(const fs::path&, Op)>& at, bool& saved) {
  bool asked = false;
  saved = false;
  files.fail = [&](std::size_t index, Op op) {
    if (asked && !saved && at(files.calls[index].path, op)) {
      SaveOver(work, "a.jpg", "NEW");
      saved = true;
    }
    return false;
  };
  return RunRenaming(
      job,
      [&] {
        asked = true;
        return true;
      },
      files);
}

// a keeps its name, which takes it by way of the temporary folder; c is renamed in place.
// Someone saves a new version of a.jpg at one step of the run.
TEST(RunRenamingRace, AVersionSavedOverAnOldNameIsNeverDeleted) {
  struct Case {
    const char* what;
    Op op;
    const char* at;  // the step's name ("" for a hidden name of the temporary folder)
    bool expect_changed;
    Files after;
    Status status;
  };
  const std::vector<Case> cases = {
      // Its old file is set aside and found to be another one: it goes back, and a's renamed
      // file waits for its name, which the saved version keeps.
      {"just before its old name is set aside",
       Op::kMove,
       "a.jpg",
       true,
       {{"a.jpg", "NEW"}, {"b.jpg", "B"}, {"y.jpg", "C"}, {"Zididozo/a.jpg", "A"}},
       Status::kChangedMeanwhile},
      // The old file set aside is the one the run saw and goes; the version saved under the
      // free name stays, and a's renamed file waits for its name.
      {"right after its old file was set aside",
       Op::kGet,
       "",
       false,
       {{"a.jpg", "NEW"}, {"b.jpg", "B"}, {"y.jpg", "C"}, {"Zididozo/a.jpg", "A"}},
       Status::kWaitsInTemp},
  };
  for (const Disk disk : {Disk::kHardLinks, Disk::kTempElsewhere}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + testing::DiskName(disk));
      WorkFolder work({{"a.jpg", "A"}, {"b.jpg", "B"}, {"c.jpg", "C"}});
      FaultyFiles files;
      files.Use(disk);
      RenameJob job = work.Job({"a.jpg", "c.jpg"}, {"a.jpg", "y.jpg"});
      bool saved = false;
      const Outcome outcome = RunSavingOverA(
          work, files, job,
          [&](const fs::path& path, Op op) {
            return op == c.op &&
                   (std::string(c.at).empty() ? Hidden(path, ".pelmo-old-") : path == work / c.at);
          },
          saved);
      ASSERT_TRUE(saved);
      EXPECT_TRUE(outcome.failed);
      EXPECT_EQ(HasStatus(outcome, Status::kChangedMeanwhile, "a.jpg"), c.expect_changed)
          << Lines(outcome);
      EXPECT_TRUE(HasStatus(outcome, c.status)) << Lines(outcome);
      EXPECT_EQ(work.Contents(), c.after) << Lines(outcome);
      EXPECT_EQ(work.Stat("a.jpg").st_nlink, 1u);
    }
  }
}

// The seed of the race test: PELMO_RACE_SEED where it is set, else a new one each time.
unsigned RaceSeed() {
  if (const char* text = std::getenv("PELMO_RACE_SEED"))
    return static_cast<unsigned>(std::stoul(text));
  return std::random_device{}();
}

// A rotation of many files (every one goes through the temporary folder and has its old name
// removed) while a writer thread saves new versions over the old names. The file layer tells
// the writer which old name the run works on and gives it a moment there; the writer saves
// over a seeded choice of those names, each at most once, while the run goes on. Afterwards
// every saved version is still in the folder, and so is every original that no save touched.
// The writer stops when the run ends.
TEST(RunRenamingRace, AWriterSavingOverOldNamesLosesNoVersion) {
  constexpr int kFiles = 120;
  const unsigned seed = RaceSeed();
  std::cout << "race seed " << seed << " (PELMO_RACE_SEED=" << seed << " repeats it)\n";
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (const Disk disk : {Disk::kHardLinks, Disk::kTempElsewhere}) {
    SCOPED_TRACE(testing::DiskName(disk));
    WorkFolder work;
    std::vector<std::string> cur;
    std::vector<std::string> fresh;
    std::map<fs::path, int> index_of;
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "f" + std::to_string(1000 + i) + ".jpg";
      work.Write(name, "original " + name);
      cur.push_back(name);
      index_of[work / name] = i;
    }
    for (int i = 0; i < kFiles; ++i) fresh.push_back(cur[(i + 1) % kFiles]);

    std::atomic<bool> running{false};
    std::atomic<bool> done{false};
    std::atomic<int> current{-1};            // the old name the run works on now
    std::vector<std::string> saved(kFiles);  // the version saved over each old name, if any
    std::thread writer([&] {
      std::mt19937 random(seed);
      std::bernoulli_distribution choose(0.5);
      int seen = -1;
      while (!done.load()) {
        const int at = current.load();
        if (at < 0 || at == seen) {
          std::this_thread::yield();
          continue;
        }
        seen = at;
        if (!saved[static_cast<std::size_t>(at)].empty() || !choose(random)) continue;
        const std::string& name = cur[static_cast<std::size_t>(at)];
        const std::string content = "saved over " + name;
        const std::string draft = ".draft-" + name;
        work.Write(draft, content);
        std::error_code error;
        fs::rename(work / draft, work / name, error);
        if (!error) saved[static_cast<std::size_t>(at)] = content;
      }
    });
    FaultyFiles files;
    files.Use(disk);
    files.fail = [&](std::size_t index, Op op) {
      if (!running.load() || (op != Op::kGet && op != Op::kMove && op != Op::kDelete)) return false;
      const auto found = index_of.find(files.calls[index].path);
      if (found == index_of.end()) return false;
      current.store(found->second);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      return false;
    };
    // Old names are removed while the writer runs: it starts with the answer.
    RenameJob job = work.Job(cur, fresh);
    const Outcome outcome = RunRenaming(
        job,
        [&] {
          running.store(true);
          return true;
        },
        files);
    done.store(true);
    writer.join();

    std::map<std::string, int> held;  // contents in the folder, wherever
    for (const auto& [name, content] : work.Contents()) ++held[content];
    std::size_t saves = 0;
    for (int i = 0; i < kFiles; ++i) {
      const std::string& version = saved[static_cast<std::size_t>(i)];
      if (version.empty()) continue;
      ++saves;
      EXPECT_EQ(held.count(version), 1u) << "lost: " << version << "\n" << Lines(outcome);
    }
    EXPECT_GT(saves, 0u) << "the writer never saved";
    // An original that no save touched, neither under its old name nor under its new one, is
    // there.
    for (int i = 0; i < kFiles; ++i) {
      if (!saved[static_cast<std::size_t>(i)].empty() ||
          !saved[static_cast<std::size_t>((i + 1) % kFiles)].empty())
        continue;
      const std::string& name = cur[static_cast<std::size_t>(i)];
      EXPECT_EQ(held.count("original " + name), 1u) << name << " is lost\n" << Lines(outcome);
    }
    for (const auto& [content, count] : held) EXPECT_EQ(count, 1) << content;
  }
}

// a and b swap: after the answer a waits in the temporary folder while b takes its name. A
// version saved over a.jpg just before that move is not what the plan saw: it goes back under
// its name, and the swap stays as it is.
TEST(RunRenamingRace, AVersionSavedOverASwappedNameKeepsItsName) {
  for (const Disk disk : {Disk::kHardLinks, Disk::kNoHardLinks}) {
    SCOPED_TRACE(testing::DiskName(disk));
    WorkFolder work({{"a.jpg", "A"}, {"b.jpg", "B"}, {"c.jpg", "C"}});
    FaultyFiles files;
    files.Use(disk);
    RenameJob job = work.Job({"a.jpg", "b.jpg", "c.jpg"}, {"b.jpg", "a.jpg", "y.jpg"});
    bool saved = false;
    const Outcome outcome = RunSavingOverA(
        work, files, job,
        [&](const fs::path& path, Op op) { return op == Op::kMove && path == work / "a.jpg"; },
        saved);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(HasStatus(outcome, Status::kChangedMeanwhile, "a.jpg")) << Lines(outcome);
    EXPECT_EQ(work.Contents(), (Files{{"a.jpg", "NEW"}, {"b.jpg", "B"}, {"y.jpg", "C"}}))
        << Lines(outcome);
  }
}

}  // namespace
}  // namespace pelmo
