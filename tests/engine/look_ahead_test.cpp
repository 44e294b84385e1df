// The looks that the second thread takes ahead of the run's moves: each entry's look is taken
// once, by whichever thread comes to it first, and the run is given that very look, also when
// both threads come to the same entry at the same moment.
#include "look_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "file_layer.h"
#include "renaming_plan.h"
#include "run_fixture.h"

namespace pelmo {
namespace {

using detail::Entry;
using detail::Look;
using detail::LookAhead;
using testing::WorkFolder;

// The system's layer, which lets a second thread look; that thread's look at one chosen name
// is taken and then held until the test lets it go, so that the test knows where the thread
// is. Counts the looks at each name.
class HeldLooks final : public ForwardingFiles {
 public:
  std::string held;
  std::atomic<bool> reached{false};
  std::atomic<bool> released{false};

  bool LooksAhead() const override { return true; }
  std::error_code Get(const Folder& in, std::string_view name, FileInfo& info) override {
    {
      const std::lock_guard<std::mutex> lock(counts_lock_);
      ++counts_[std::string(name)];
    }
    const std::error_code error = ForwardingFiles::Get(in, name, info);
    if (name == held && std::this_thread::get_id() != test_thread_) {
      reached.store(true);
      while (!released.load()) std::this_thread::yield();
    }
    return error;
  }
  int Looks(const std::string& name) {
    const std::lock_guard<std::mutex> lock(counts_lock_);
    return counts_[name];
  }

 private:
  std::thread::id test_thread_ = std::this_thread::get_id();
  std::mutex counts_lock_;
  std::map<std::string, int> counts_;
};

// Entries for the names (which must outlive them), each with the file as the folder's listing
// told it (not looked at).
std::vector<Entry> ListedEntries(const Folder& work, const std::vector<std::string>& names) {
  std::vector<Entry> entries(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    FileInfo info;
    EXPECT_FALSE(SystemFiles().Get(work, names[i], info)) << names[i];
    entries[i].old_name = names[i];
    entries[i].new_name = names[i];
    entries[i].old_info.device = info.device;
    entries[i].old_info.inode = info.inode;
    entries[i].old_info.kind = info.kind;
  }
  return entries;
}

// Waits until the second thread holds its look, for ten seconds at most.
bool Reached(const HeldLooks& files) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!files.reached.load()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

std::vector<Entry*> Pointers(std::vector<Entry>& entries) {
  std::vector<Entry*> pointers;
  for (Entry& entry : entries) pointers.push_back(&entry);
  return pointers;
}

// The second thread has taken a's look and is about to go on to b just as the run asks for b,
// now a little sooner, now a little later: b's look is always b's, whichever thread takes it.
TEST(LookAhead, BothThreadsComingToOneLookAtOnceGetTheSameLook) {
  const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt"};
  WorkFolder work({{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}});
  Folder folder;
  ASSERT_FALSE(SystemFiles().OpenFolder(work.dir(), folder));
  constexpr int kRounds = 3000;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<Entry> entries = ListedEntries(folder, names);
    const std::vector<Entry*> pointers = Pointers(entries);
    HeldLooks files;
    files.held = "a.txt";
    std::vector<Look> looks(names.size());
    {
      LookAhead ahead(files, folder, pointers);
      const bool reached = Reached(files);
      files.released.store(true);
      ASSERT_TRUE(reached);
      // A wait of its own length each round, so that the two threads meet at every moment
      // of the look.
      std::atomic<int> wait{0};
      for (int i = 0; i < round % 400; ++i) wait.fetch_add(1, std::memory_order_relaxed);
      looks[1] = ahead.At(1);
      looks[0] = ahead.At(0);
      looks[2] = ahead.At(2);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i] + " in round " + std::to_string(round));
      EXPECT_FALSE(looks[i].error);
      EXPECT_TRUE(looks[i].same) << "taken for a file changed meanwhile";
      EXPECT_EQ(files.Looks(names[i]), 1);
      EXPECT_EQ(entries[i].old_info.size, 1u);
    }
    if (HasFailure()) break;
  }
}

// What each look finds, from the run's thread or the second one: the file the plan saw, one
// saved over its name since, or none. An entry looked at before is not looked at again, and
// the second thread goes on past it.
TEST(LookAhead, TellsEachFileAsItIsNowAndPassesOverThoseLookedAtBefore) {
  WorkFolder work({{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}, {"d.txt", "D"}});
  Folder folder;
  ASSERT_FALSE(SystemFiles().OpenFolder(work.dir(), folder));
  const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt", "d.txt"};
  std::vector<Entry> entries = ListedEntries(folder, names);
  entries[0].looked_at = true;
  // c.txt is saved anew (another file under its name), d.txt goes.
  work.Write("c.new", "CC");
  std::filesystem::rename(work / "c.new", work / "c.txt");
  std::filesystem::remove(work / "d.txt");
  const std::vector<Entry*> pointers = Pointers(entries);
  HeldLooks files;
  files.held = "d.txt";
  std::vector<Look> looks(entries.size());
  {
    LookAhead ahead(files, folder, pointers);
    // The second thread is at the last look, so it has taken the ones before.
    const bool reached = Reached(files);
    files.released.store(true);
    ASSERT_TRUE(reached);
    for (std::size_t k = 1; k < entries.size(); ++k) looks[k] = ahead.At(k);
  }
  EXPECT_EQ(files.Looks("a.txt"), 0);
  EXPECT_TRUE(looks[1].same);
  EXPECT_FALSE(looks[1].error);
  EXPECT_EQ(entries[1].old_info.size, 1u);
  EXPECT_FALSE(looks[2].same);
  EXPECT_FALSE(looks[2].error);
  EXPECT_EQ(entries[2].old_info.size, 0u);  // another file's size is not the entry's
  EXPECT_EQ(looks[3].error, std::errc::no_such_file_or_directory);
  for (const std::string name : {"b.txt", "c.txt", "d.txt"})
    EXPECT_EQ(files.Looks(name), 1) << name;
}

// A large job's looks are shared among four threads, each taking every fourth one: while one
// of them is held at its look, the run goes on past it, taking the looks it comes to first;
// every look is still taken once, by whichever thread came first, and tells the file; entries
// looked at before are looked at by none.
TEST(LookAhead, SeveralThreadsTakeEachLookOnce) {
  constexpr std::size_t kCount = 1200;
  std::map<std::string, std::string> contents;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kCount; ++i) {
    names.push_back("f" + std::to_string(10000 + i) + ".txt");
    contents[names.back()] = "x";
  }
  WorkFolder work(contents);
  Folder folder;
  ASSERT_FALSE(SystemFiles().OpenFolder(work.dir(), folder));
  std::vector<Entry> entries = ListedEntries(folder, names);
  for (std::size_t i = 100; i < 150; ++i) entries[i].looked_at = true;
  const std::vector<Entry*> pointers = Pointers(entries);
  HeldLooks files;
  files.held = names[5];
  std::vector<Look> looks(kCount);
  {
    LookAhead ahead(files, folder, pointers);
    ASSERT_TRUE(Reached(files));
    for (std::size_t k = 0; k < 400; ++k)
      if (k != 5 && !entries[k].looked_at) looks[k] = ahead.At(k);
    files.released.store(true);
    looks[5] = ahead.At(5);
    for (std::size_t k = 400; k < kCount; ++k) looks[k] = ahead.At(k);
  }
  for (std::size_t k = 0; k < kCount; ++k) {
    SCOPED_TRACE(names[k]);
    if (k >= 100 && k < 150) {
      EXPECT_EQ(files.Looks(names[k]), 0);
      continue;
    }
    EXPECT_EQ(files.Looks(names[k]), 1);
    EXPECT_FALSE(looks[k].error);
    EXPECT_TRUE(looks[k].same);
    EXPECT_EQ(entries[k].old_info.size, 1u);
  }
}

}  // namespace
}  // namespace pelmo
