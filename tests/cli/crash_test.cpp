// pelmo-batch killed with SIGKILL at random moments of long runs, then --recover: every file's
// content is under exactly its old name (killed before the answer) or exactly its new name (after
// it), with no temporary folder, no second name, and nothing changed outside the folder; a run
// the repair brought to its end is then undone like one that ended by itself. The same for
// --undo killed at random moments: repaired to one end or the other, and the run still undone
// afterwards. The moments come from a seeded generator; PELMO_CRASH_SEED repeats a failed run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "batch_process.h"
#include "temp_dir.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// What the test sees of a file: its size, a hash of its bytes and how many names it has.
struct Seen {
  std::uint64_t size = 0;
  std::size_t hash = 0;
  std::uint64_t links = 0;
  bool operator==(const Seen& other) const { return size == other.size && hash == other.hash; }
};
using Snapshot = std::map<std::string, Seen>;

Snapshot Look(const fs::path& dir) {
  Snapshot files;
  std::string data;
  for (const auto& item : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(item.path(), dir).generic_string();
    if (item.is_directory()) {
      files[name + "/"] = {};
      continue;
    }
    struct stat info {};
    ::lstat(item.path().c_str(), &info);
    std::ifstream in(item.path(), std::ios::binary);
    data.resize(static_cast<std::size_t>(info.st_size));
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<std::size_t>(in.gcount()));
    files[name] = {data.size(), std::hash<std::string>{}(data),
                   static_cast<std::uint64_t>(info.st_nlink)};
  }
  return files;
}

std::string Describe(const Snapshot& now, const Snapshot& expected) {
  std::string text;
  int shown = 0;
  for (const auto& [name, seen] : now) {
    const auto it = expected.find(name);
    if ((it == expected.end() || !(it->second == seen)) && shown++ < 5) text += " +" + name;
  }
  for (const auto& [name, seen] : expected)
    if (!now.count(name) && shown++ < 10) text += " -" + name;
  return text;
}

// Starts pelmo-batch with its output thrown away; returns its process id.
pid_t Start(const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    static std::string program = PELMO_BATCH_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string& arg : copy) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// The moment of the k-th kill, in microseconds within [0, range]: every other kill falls evenly
// over the whole command, the rest evenly on a scale of its logarithm, so that the first
// milliseconds (the plan, the journal's start, the answer), short beside the renames of 2,000
// files, are hit as surely as the renames themselves.
std::int64_t KillMoment(std::mt19937_64& random, std::int64_t range, int k) {
  if (k % 2 == 0 || range <= 200)
    return std::uniform_int_distribution<std::int64_t>(0, range)(random);
  const double log = std::uniform_real_distribution<double>(
      std::log(200.0), std::log(static_cast<double>(range)))(random);
  return static_cast<std::int64_t>(std::exp(log));
}

// Starts pelmo-batch and kills it at microseconds after its start; whether the kill came in
// time. A command that ended before shortens range to 9/10 of its time, so that the next
// moments fall within it.
bool KillAfter(const std::vector<std::string>& args, std::int64_t at, std::int64_t& range) {
  const auto spawned = std::chrono::steady_clock::now();
  const pid_t pid = Start(args);
  std::this_thread::sleep_for(std::chrono::microseconds(at));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return true;
  range = std::min(range, std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - spawned)
                                  .count() *
                              9 / 10);
  return false;
}

struct Scenario {
  const char* label;
  std::size_t files;
  std::size_t file_size;  // 0: small files of their own text
  int kills;
  std::function<std::vector<std::string>(const std::vector<std::string>& names)> args;
};

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_STATE_HOME", (root_.path() / "state").c_str(), 1);
    root_.Write("outside.txt", "not the folder's");
  }

  // The folder's files: fresh, or (keep) only its old names kept where nothing else changed.
  void MakeFiles(const Scenario& scenario, std::vector<std::string>& names) {
    fs::remove_all(work_);
    fs::create_directory(work_);
    names.clear();
    std::string block;
    for (std::size_t i = 0; i < scenario.files; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "p%04zu.dat", i);
      names.push_back(name);
      std::ofstream out(work_ / name, std::ios::binary);
      if (scenario.file_size == 0) {
        out << "content of file " << i << '\n';
      } else {
        block.assign(scenario.file_size, static_cast<char>('a' + i % 26));
        std::snprintf(block.data(), 32, "large file %zu", i);
        out << block;
      }
    }
  }

  TempDir root_;
  fs::path work_ = root_.path() / "work";
};

TEST_F(CrashTest, KilledRunsAreRepairedToTheirOldOrTheirNewNames) {
  const char* given = std::getenv("PELMO_CRASH_SEED");
  const std::uint64_t seed =
      given != nullptr ? std::strtoull(given, nullptr, 10) : std::random_device{}();
  SCOPED_TRACE("PELMO_CRASH_SEED=" + std::to_string(seed));
  std::mt19937_64 random(seed);
  const std::string work = work_.string();

  const Scenario scenarios[] = {
      {"2,000 files, new names", 2000, 0, 14,
       [&](const std::vector<std::string>&) {
         return std::vector<std::string>{"-p", "n", "--delete-old", work};
       }},
      {"2,000 files shifted by one", 2000, 0, 14,
       [&](const std::vector<std::string>&) {
         return std::vector<std::string>{"-p", "p", "-s", "1", "--delete-old", work};
       }},
      {"2,000 files in reverse order (swaps)", 2000, 0, 14,
       [&](const std::vector<std::string>& names) {
         std::vector<std::string> args{"-p", "p", "--delete-old", work, "--"};
         args.insert(args.end(), names.rbegin(), names.rend());
         return args;
       }},
      {"20 files of 20 MiB, old files kept", 20, 20u << 20, 8,
       [&](const std::vector<std::string>&) {
         return std::vector<std::string>{"-p", "n", "--keep-old", work};
       }},
  };
  int kills = 0;
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.label);
    std::vector<std::string> names;
    MakeFiles(scenario, names);
    const Snapshot before = Look(work_);
    const auto started = std::chrono::steady_clock::now();
    const testing::ProcessResult full = testing::RunProcess(PELMO_BATCH_PATH, scenario.args(names));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(full.status, 0) << full.err;
    const Snapshot after = Look(work_);
    ASSERT_NE(after, before);
    // Undone at once: a folder made anew under the same path may get the same number, and
    // with it this run's journal, which must then tell of nothing to undo.
    ASSERT_EQ(testing::RunProcess(PELMO_BATCH_PATH, {"--undo", work}).status, 0);
    ASSERT_TRUE(Look(work_) == before);

    // The moments fall within the run; a run that ends before its moment shortens the range.
    std::int64_t range = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    int killed = 0;
    for (int k = 0; killed < scenario.kills && k < 2 * scenario.kills; ++k) {
      if (scenario.file_size == 0 || k == 0) MakeFiles(scenario, names);
      const std::int64_t at = KillMoment(random, range, k);
      SCOPED_TRACE("killed after " + std::to_string(at) + " us");
      if (KillAfter(scenario.args(names), at, range)) ++killed;

      const testing::ProcessResult recovered =
          testing::RunProcess(PELMO_BATCH_PATH, {"--recover", work});
      EXPECT_EQ(recovered.status, 0) << recovered.out << recovered.err;
      const Snapshot now = Look(work_);
      EXPECT_TRUE(now == before || now == after)
          << "neither the old nor the new names:" << Describe(now, after) << " /"
          << Describe(now, before);
      for (const auto& [name, seen] : now) EXPECT_LE(seen.links, 1u) << name;
      EXPECT_FALSE(fs::exists(work_ / "Zididozo"));
      EXPECT_EQ(root_.Read("outside.txt"), "not the folder's");
      std::vector<std::string> beside;
      for (const auto& item : fs::directory_iterator(root_.path()))
        beside.push_back(item.path().filename().string());
      std::sort(beside.begin(), beside.end());
      EXPECT_EQ(beside, (std::vector<std::string>{"outside.txt", "state", "work"}));
      if (::testing::Test::HasFailure()) return;
      // A run the repair brought to its end is undone as one that ended by itself; one that it
      // took back to its old names leaves nothing to undo.
      const testing::ProcessResult undo = testing::RunProcess(PELMO_BATCH_PATH, {"--undo", work});
      if (now == after) {
        EXPECT_EQ(undo.status, 0) << undo.err;
      } else {
        EXPECT_EQ(undo.status, 1) << undo.err;
        EXPECT_NE(undo.err.find("元に戻せる名前の変更がありません"), std::string::npos) << undo.err;
      }
      EXPECT_TRUE(Look(work_) == before) << "not undone:" << Describe(Look(work_), before);
      EXPECT_FALSE(fs::exists(work_ / "Zididozo"));
      if (::testing::Test::HasFailure()) return;
      // The old files are whole: the large ones are used again once their copies are gone.
      if (scenario.file_size != 0) {
        for (const auto& [name, seen] : now)
          if (!before.count(name)) fs::remove(work_ / name);
      }
      // The folder is ready for a plain run again.
      const testing::ProcessResult look =
          testing::RunProcess(PELMO_BATCH_PATH, {"-n", "-p", "q", work});
      EXPECT_NE(look.status, 2) << look.err;
    }
    kills += killed;
  }
  EXPECT_GE(kills, 50);
}

TEST_F(CrashTest, KilledUndosAreRepairedAndTheRunIsStillUndone) {
  const char* given = std::getenv("PELMO_CRASH_SEED");
  const std::uint64_t seed =
      given != nullptr ? std::strtoull(given, nullptr, 10) : std::random_device{}();
  SCOPED_TRACE("PELMO_CRASH_SEED=" + std::to_string(seed));
  std::mt19937_64 random(seed);
  const std::string work = work_.string();
  const Scenario scenarios[] = {
      {"2,000 files, new names and their text files", 2000, 0, 12,
       [&](const std::vector<std::string>&) {
         return std::vector<std::string>{"-p", "n", "-t", "--delete-old", work};
       }},
      {"2,000 files in reverse order (swaps)", 2000, 0, 12,
       [&](const std::vector<std::string>& names) {
         std::vector<std::string> args{"-p", "p", "--delete-old", work, "--"};
         args.insert(args.end(), names.rbegin(), names.rend());
         return args;
       }},
      {"2,000 files, old files kept", 2000, 0, 8,
       [&](const std::vector<std::string>&) {
         return std::vector<std::string>{"-p", "n", "--keep-old", work};
       }},
  };
  int kills = 0;
  int again = 0;
  int onward = 0;
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.label);
    std::vector<std::string> names;
    MakeFiles(scenario, names);
    const Snapshot before = Look(work_);
    ASSERT_EQ(testing::RunProcess(PELMO_BATCH_PATH, scenario.args(names)).status, 0);
    const Snapshot after = Look(work_);
    const auto started = std::chrono::steady_clock::now();
    const testing::ProcessResult whole = testing::RunProcess(PELMO_BATCH_PATH, {"--undo", work});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_TRUE(Look(work_) == before);

    std::int64_t range = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    int killed = 0;
    for (int k = 0; killed < scenario.kills && k < 2 * scenario.kills; ++k) {
      MakeFiles(scenario, names);
      ASSERT_EQ(testing::RunProcess(PELMO_BATCH_PATH, scenario.args(names)).status, 0);
      ASSERT_TRUE(Look(work_) == after);
      const std::int64_t at = KillMoment(random, range, k);
      SCOPED_TRACE("undo killed after " + std::to_string(at) + " us");
      if (KillAfter({"--undo", work}, at, range)) ++killed;

      const testing::ProcessResult recovered =
          testing::RunProcess(PELMO_BATCH_PATH, {"--recover", work});
      EXPECT_EQ(recovered.status, 0) << recovered.out << recovered.err;
      const Snapshot now = Look(work_);
      EXPECT_TRUE(now == before || now == after)
          << "neither the old nor the new names:" << Describe(now, after) << " /"
          << Describe(now, before);
      for (const auto& [name, seen] : now) EXPECT_LE(seen.links, 1u) << name;
      EXPECT_FALSE(fs::exists(work_ / "Zididozo"));
      if (::testing::Test::HasFailure()) return;
      // Taken back to the run's new names (or killed before it changed anything), the undo
      // can be done again; brought on to the old names, there is nothing left to undo.
      const testing::ProcessResult undo = testing::RunProcess(PELMO_BATCH_PATH, {"--undo", work});
      if (now == after) {
        ++again;
        EXPECT_EQ(undo.status, 0) << undo.err;
      } else {
        ++onward;
        EXPECT_EQ(undo.status, 1) << undo.err;
        EXPECT_NE(undo.err.find("元に戻せる名前の変更がありません"), std::string::npos) << undo.err;
      }
      EXPECT_TRUE(Look(work_) == before) << "not undone:" << Describe(Look(work_), before);
      if (::testing::Test::HasFailure()) return;
    }
    kills += killed;
  }
  EXPECT_GE(kills, 20);
  EXPECT_GT(again, 0);
  EXPECT_GT(onward, 0);
}

// A run killed while its journal says it began: a plain run then refuses to start, naming
// --recover, until the repair is done.
TEST_F(CrashTest, APlainRunWaitsForTheRecovery) {
  const std::string work = work_.string();
  const Scenario scenario{"swaps", 2000, 0, 1, {}};
  std::vector<std::string> names;
  bool interrupted = false;
  for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
    MakeFiles(scenario, names);
    std::vector<std::string> args{"-p", "p", "--delete-old", work, "--"};
    args.insert(args.end(), names.rbegin(), names.rend());
    fs::remove_all(root_.path() / "state");
    const pid_t pid = Start(args);
    // Killed as soon as the run's journal tells that it began: its plan closed by the line
    // with its length and checksum.
    for (bool begun = false; !begun;) {
      std::error_code error;
      for (auto it = fs::recursive_directory_iterator(root_.path() / "state", error);
           !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->path().extension() != ".journal") continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        begun = begun || text.find("\nbegun ") != std::string::npos;
      }
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) break;  // ended before it could be killed
      if (begun) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        interrupted = WIFSIGNALED(status);
      }
    }
  }
  ASSERT_TRUE(interrupted);
  const Snapshot killed = Look(work_);
  const testing::ProcessResult refused =
      testing::RunProcess(PELMO_BATCH_PATH, {"-p", "z", "--delete-old", work});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
  EXPECT_NE(refused.err.find("--recover"), std::string::npos) << refused.err;
  EXPECT_TRUE(Look(work_) == killed);

  const testing::ProcessResult recovered =
      testing::RunProcess(PELMO_BATCH_PATH, {"--recover", work});
  EXPECT_EQ(recovered.status, 0) << recovered.err;
  EXPECT_EQ(recovered.out.rfind("前回の名前の変更が途中で終わっていたので、", 0), 0u)
      << recovered.out;
  EXPECT_FALSE(fs::exists(work_ / "Zididozo"));
  const testing::ProcessResult run =
      testing::RunProcess(PELMO_BATCH_PATH, {"-p", "z", "--delete-old", work});
  EXPECT_EQ(run.status, 0) << run.err;
}

}  // namespace
}  // namespace pelmo
