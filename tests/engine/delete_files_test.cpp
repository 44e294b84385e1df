#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <thread>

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

// Another program saving a file as editors do: the new version is written beside the folder
// and then takes the name in one step, replacing what is there.
void SaveOver(const WorkFolder& work, const std::string& name, const std::string& content) {
  const std::string temporary = "saving-" + name;
  work.root().Write(temporary, content);
  fs::rename(work.root() / temporary, work / name);
}

// A layer through which a test changes a listed file at the moments the deletion is most
// exposed: before it is moved aside (for a trash: before it is looked at again) and right
// after. A trash layer records the names it removes.
class ChangingFiles : public ForwardingFiles {
 public:
  std::function<void(const std::string&)> before_aside;
  std::function<void(const std::string&)> after_aside;
  bool trash = false;
  std::vector<std::string> trashed;

  std::error_code Get(const Folder& in, std::string_view name, FileInfo& info) override {
    if (trash && ++looks_[std::string(name)] == 2 && before_aside) before_aside(std::string(name));
    return ForwardingFiles::Get(in, name, info);
  }
  std::error_code Move(const Folder& from_in, std::string_view from, const Folder& to_in,
                       std::string_view to) override {
    const bool aside = !from.starts_with(".") && to.starts_with(".");
    if (aside && before_aside) before_aside(std::string(from));
    const std::error_code error = ForwardingFiles::Move(from_in, from, to_in, to);
    if (aside && !error && after_aside) after_aside(std::string(from));
    return error;
  }
  std::error_code Delete(const Folder& in, std::string_view name) override {
    if (trash) trashed.emplace_back(name);
    return ForwardingFiles::Delete(in, name);
  }
  bool DeletesToTrash() const override { return trash; }

 private:
  std::map<std::string, int> looks_;
};

// The names of files that are not in the three listed names' places: what a deletion left
// under hidden names.
std::vector<std::string> HiddenNames(const WorkFolder& work) {
  std::vector<std::string> names;
  for (const auto& [name, content] : work.Contents())
    if (name.starts_with(".")) names.push_back(name);
  return names;
}

TEST(DeleteListedFiles, AFileChangedAfterItWasLookedAtIsKeptUnderItsName) {
  struct Case {
    const char* what;
    bool trash;
    std::function<void(const WorkFolder&, const std::string&)> before_aside;
    std::function<void(const WorkFolder&, const std::string&)> after_aside;
    Status status;
    Files left;  // what the folder holds afterwards, hidden names aside
    std::size_t hidden;
  } cases[] = {
      {"saved over by another program",
       false,
       [](const WorkFolder& w, const std::string& n) { SaveOver(w, n, "NEW"); },
       {},
       Status::kChangedMeanwhile,
       {{"a.jpg", "NEW"}, {"c.jpg", "C"}},
       0},
      {"rewritten in place",
       false,
       [](const WorkFolder& w, const std::string& n) { w.Write(n, "LONGER"); },
       {},
       Status::kChangedMeanwhile,
       {{"a.jpg", "LONGER"}, {"c.jpg", "C"}},
       0},
      {"saved over twice, the second time while it was aside",
       false,
       [](const WorkFolder& w, const std::string& n) { SaveOver(w, n, "NEW"); },
       [](const WorkFolder& w, const std::string& n) { SaveOver(w, n, "NEWER"); },
       Status::kDeleteKeptAside,
       {{"a.jpg", "NEWER"}, {"c.jpg", "C"}},
       1},
      {"saved over before a trash takes it",
       true,
       [](const WorkFolder& w, const std::string& n) { SaveOver(w, n, "NEW"); },
       {},
       Status::kChangedMeanwhile,
       {{"a.jpg", "NEW"}, {"c.jpg", "C"}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkFolder work(kThree);
    ChangingFiles files;
    files.trash = c.trash;
    const auto only_a = [&work](const auto& change) {
      return [&work, change](const std::string& name) {
        if (change && name == "a.jpg") change(work, name);
      };
    };
    files.before_aside = only_a(c.before_aside);
    files.after_aside = only_a(c.after_aside);
    RenameJob job = work.Job({"a.jpg", "b.jpg"});
    const Outcome outcome = DeleteListedFiles(job, true, files);
    EXPECT_TRUE(outcome.failed);
    ASSERT_EQ(outcome.problems.size(), 1u) << Lines(outcome);
    EXPECT_TRUE(HasStatus(outcome, c.status, "a.jpg")) << Lines(outcome);
    Files left = work.Contents();
    const std::vector<std::string> hidden = HiddenNames(work);
    ASSERT_EQ(hidden.size(), c.hidden);
    for (const std::string& name : hidden) {
      // The version set aside is the one saved first, and the line says where it is.
      EXPECT_EQ(left[name], "NEW");
      EXPECT_EQ(outcome.details[0].other, name);
      left.erase(name);
    }
    EXPECT_EQ(left, c.left);
    if (c.trash) {
      EXPECT_EQ(files.trashed, std::vector<std::string>{"b.jpg"});
    }
  }
}

TEST(DeleteListedFiles, ATrashIsHandedTheFilesUnderTheirOwnNames) {
  WorkFolder work(kThree);
  ChangingFiles files;
  files.trash = true;
  RenameJob job = work.Job({"a.jpg", "c.jpg"});
  const Outcome outcome = DeleteListedFiles(job, true, files);
  EXPECT_FALSE(outcome.failed) << Lines(outcome);
  EXPECT_EQ(files.trashed, (std::vector<std::string>{"a.jpg", "c.jpg"}));
  EXPECT_EQ(work.Contents(), (Files{{"b.jpg", "B"}}));
}

// Another program keeps saving new versions over the listed names while they are deleted:
// every version saved after the deletion looked at a name is still in the folder, and every
// name that nobody saved over is gone. The seed is printed on failure (PELMO_RACE_SEED sets it).
TEST(DeleteListedFiles, VersionsSavedDuringTheDeletionAreNeverLost) {
  const char* given = std::getenv("PELMO_RACE_SEED");
  const unsigned seed = given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                                         : std::random_device{}();
  SCOPED_TRACE("PELMO_RACE_SEED=" + std::to_string(seed));
  constexpr int kRounds = 40;
  constexpr int kNames = 12;
  std::size_t races = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WorkFolder work;
    std::vector<std::string> names;
    for (int i = 0; i < kNames; ++i) {
      names.push_back("f" + std::to_string(i) + ".jpg");
      work.Write(names.back(), "original");
    }
    // saved[name]: the number of versions saved so far; seen[name]: that number when the
    // deletion looked at the name. A save and a look never overlap, so both are exact.
    std::mutex lock;
    std::map<std::string, int> saved, seen;
    std::map<std::string, std::string> latest;
    std::atomic<bool> done{false};

    class RacingFiles : public ForwardingFiles {
     public:
      RacingFiles(std::mutex& lock, std::map<std::string, int>& saved,
                  std::map<std::string, int>& seen, unsigned seed)
          : lock_(lock), saved_(saved), seen_(seen), random_(seed) {}
      std::error_code Get(const Folder& in, std::string_view name, FileInfo& info) override {
        const std::lock_guard<std::mutex> held(lock_);
        const std::string key(name);
        if (!seen_.contains(key)) seen_[key] = saved_[key];
        return ForwardingFiles::Get(in, name, info);
      }
      std::error_code Move(const Folder& from_in, std::string_view from, const Folder& to_in,
                           std::string_view to) override {
        Pause();
        return ForwardingFiles::Move(from_in, from, to_in, to);
      }
      std::error_code Delete(const Folder& in, std::string_view name) override {
        Pause();
        return ForwardingFiles::Delete(in, name);
      }

     private:
      // A busy machine: the removal comes a little while after the look.
      void Pause() { std::this_thread::sleep_for(std::chrono::microseconds(random_() % 300)); }

      std::mutex& lock_;
      std::map<std::string, int>& saved_;
      std::map<std::string, int>& seen_;
      std::mt19937 random_;
    } files(lock, saved, seen, seed + static_cast<unsigned>(round));

    std::thread writer([&, round] {
      std::mt19937 random(seed * 31u + static_cast<unsigned>(round));
      for (int save = 0; save < 4000 && !done; ++save) {
        const std::string& name = names[random() % names.size()];
        const std::string temporary = "saving-" + name;
        const std::string content = name + " version " + std::to_string(save);
        work.root().Write(temporary, content);
        {
          const std::lock_guard<std::mutex> held(lock);
          // A save that the system refuses (Windows, while the deletion has the file open)
          // saved no version.
          std::error_code refused;
          fs::rename(work.root() / temporary, work / name, refused);
          if (!refused) {
            ++saved[name];
            latest[name] = content;
          }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
      }
    });
    RenameJob job = work.Job(names);
    const Outcome outcome = DeleteListedFiles(job, true, files);
    done = true;
    writer.join();

    const Files left = work.Contents();
    std::multiset<std::string> contents;
    for (const auto& [name, content] : left) contents.insert(content);
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      if (saved[name] > seen[name]) {
        EXPECT_TRUE(contents.contains(latest[name])) << Lines(outcome);
        races += testing::Concerns(outcome, name) ? 1 : 0;
      } else {
        EXPECT_FALSE(left.contains(name)) << Lines(outcome);
        EXPECT_FALSE(testing::Concerns(outcome, name)) << Lines(outcome);
      }
    }
    // Nothing is left under a hidden name that no line reports.
    for (const std::string& hidden : HiddenNames(work))
      EXPECT_TRUE(HasStatus(outcome, Status::kDeleteKeptAside, {}, hidden)) << Lines(outcome);
  }
  std::printf("versions saved between a look and the removal: %zu\n", races);
}

}  // namespace
}  // namespace pelmo
