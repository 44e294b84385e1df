// The renaming run on real card file systems: small exFAT and FAT32 images mounted through
// FUSE, where there is neither a rename that refuses a target nor a hard link, names are found
// in any case while each spelling gets its own inode number, and some names cannot be made.
// Every case checks what the dry run says, what the run reports and the real files afterwards:
// nothing lost, nothing replaced, every failure reported.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "batch_process.h"
#include "card.h"
#include "engine.h"
#include "file_layer.h"
#include "temp_dir.h"

namespace pelmo {

// A status as a failing check shows it: its number and its line.
void PrintTo(Status status, std::ostream* out) {
  *out << static_cast<int>(status) << " " << ProblemLine({status, {}, "old", "new"});
}

namespace {

namespace fs = std::filesystem;
using testing::Card;
using testing::CardKind;
using testing::TempDir;
using Files = std::map<std::string, std::string>;
using Names = std::vector<std::string>;
using Statuses = std::vector<Status>;

constexpr char kRunFailed[] = "いくつかのファイルは作成出来ませんでした";

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Every file below dir by its path relative to it, spelled as the folder lists it.
Files ContentsOf(const fs::path& dir) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), dir).generic_string()] = TempDir::ReadFile(entry.path());
  return files;
}

Statuses StatusesOf(const Outcome& outcome) {
  Statuses statuses;
  for (const Problem& problem : outcome.details) statuses.push_back(problem.status);
  return statuses;
}

std::string Lines(const Outcome& outcome) {
  std::string text;
  for (const std::string& line : outcome.problems) text += line + "\n";
  return text;
}

std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// A fresh card of one kind for each test, checked by its own checker once it is unmounted.
class CardTest : public ::testing::TestWithParam<CardKind> {
 protected:
  void SetUp() override { Mount(); }

  void TearDown() override {
    if (!card_ || !card_->ok()) return;
    EXPECT_TRUE(card_->Unmount()) << "the card could not be unmounted";
    std::string report;
    EXPECT_TRUE(card_->Check(report)) << report;
  }

  void Mount(int megabytes = 34) {
    card_.reset();
    card_ = std::make_unique<Card>(GetParam(), dir_.path(), megabytes);
    ASSERT_TRUE(card_->ok()) << card_->error();
  }

  // A new working folder on the card holding files.
  // The files are dated as photos are that were shot days before they are renamed, each two
  // seconds (the card's clock) after the one before: a move that stamps a file anew shows.
  fs::path Folder(const std::string& name, const Files& files) const {
    const fs::path dir = card_->root() / name;
    fs::create_directory(dir);
    auto shot = fs::file_time_type::clock::now() - std::chrono::hours(72);
    for (const auto& [file, content] : files) {
      WriteFile(dir / file, content);
      fs::last_write_time(dir / file, shot);
      shot += std::chrono::seconds(2);
    }
    return dir;
  }

  // Fills the card up to its last byte with dir/fill.bin, written in blocks of block bytes
  // (never more than the card's image holds, should it not be mounted).
  void FillCard(const fs::path& dir, std::size_t block_size) const {
    std::FILE* fill = std::fopen((dir / "fill.bin").c_str(), "wb");
    ASSERT_NE(fill, nullptr);
    std::setvbuf(fill, nullptr, _IONBF, 0);
    const std::string block(block_size, 'f');
    const std::uintmax_t limit = fs::file_size(card_->image());
    std::uintmax_t written = 0;
    while (written < limit && std::fwrite(block.data(), 1, block.size(), fill) == block.size())
      written += block.size();
    std::fclose(fill);
    ASSERT_LT(written, limit) << "the card never filled up";
  }

  TempDir dir_;
  std::unique_ptr<Card> card_;
};

struct RunCase {
  std::string what;
  Files before;
  Names cur;
  Names fresh;       // empty: every entry keeps its name
  bool ok;           // the answer: OK deletes the old files, Cancel keeps them
  Statuses planned;  // per entry, what the dry run says
  Statuses run;      // the run's problems, in order
  Files after;       // the working folder afterwards, Zididozo's files as "Zididozo/name"
  std::optional<CardKind> only = std::nullopt;
};

void CheckRun(const fs::path& dir, const RunCase& c) {
  RenameJob job;
  job.work_dir = dir;
  job.cur_names = c.cur;
  job.new_names = c.fresh;
  Statuses planned;
  for (const PlannedEntry& entry : PlanRenaming(job, c.ok)) planned.push_back(entry.status);
  EXPECT_EQ(planned, c.planned) << "dry run";
  EXPECT_EQ(ContentsOf(dir), c.before) << "the dry run changed the folder";

  const Outcome outcome = RunRenaming(job, [&] { return c.ok; });
  EXPECT_EQ(StatusesOf(outcome), c.run) << Lines(outcome);
  EXPECT_EQ(outcome.failed, !c.run.empty()) << Lines(outcome);
  EXPECT_EQ(ContentsOf(dir), c.after) << Lines(outcome);
}

void RunTable(const fs::path& root, const std::vector<RunCase>& cases, CardKind kind) {
  int n = 0;
  for (const RunCase& c : cases) {
    if (c.only && *c.only != kind) continue;
    SCOPED_TRACE(c.what + (c.ok ? " (OK)" : " (Cancel)"));
    const fs::path dir = root / ("case" + std::to_string(n++));
    fs::create_directory(dir);
    for (const auto& [file, content] : c.before) WriteFile(dir / file, content);
    ASSERT_EQ(ContentsOf(dir), c.before) << "the card does not hold the case's files";
    CheckRun(dir, c);
  }
}

const Status kDone = Status::kDone;
const Status kWaits = Status::kWaitsInTemp;
const Status kTempKept = Status::kTempKeptWithFiles;

TEST_P(CardTest, RenamesShiftsSwapsAndCycles) {
  const Files abc = {{"a.jpg", "A"}, {"b.jpg", "B"}, {"c.jpg", "C"}};
  const Files shift = {{"img001.jpg", "1"}, {"img002.jpg", "2"}, {"img003.jpg", "3"}};
  const Names shift_cur = {"img001.jpg", "img002.jpg", "img003.jpg"};
  const Names shift_new = {"img000.jpg", "img001.jpg", "img002.jpg"};
  const std::vector<RunCase> cases = {
      {"plain",
       abc,
       {"a.jpg", "b.jpg", "c.jpg"},
       {"img000.jpg", "img001.jpg", "img002.jpg"},
       true,
       {kDone, kDone, kDone},
       {},
       {{"img000.jpg", "A"}, {"img001.jpg", "B"}, {"img002.jpg", "C"}}},
      {"plain",
       abc,
       {"a.jpg", "b.jpg", "c.jpg"},
       {"img000.jpg", "img001.jpg", "img002.jpg"},
       false,
       {kDone, kDone, kDone},
       {},
       {{"a.jpg", "A"},
        {"b.jpg", "B"},
        {"c.jpg", "C"},
        {"img000.jpg", "A"},
        {"img001.jpg", "B"},
        {"img002.jpg", "C"}}},
      {"shift: each takes the next one's name",
       shift,
       shift_cur,
       shift_new,
       true,
       {kDone, kDone, kDone},
       {},
       {{"img000.jpg", "1"}, {"img001.jpg", "2"}, {"img002.jpg", "3"}}},
      {"shift: each takes the next one's name",
       shift,
       shift_cur,
       shift_new,
       false,
       {kDone, kWaits, kWaits},
       {kWaits, kWaits, kTempKept},
       {{"img000.jpg", "1"},
        {"img001.jpg", "1"},
        {"img002.jpg", "2"},
        {"img003.jpg", "3"},
        {"Zididozo/img001.jpg", "2"},
        {"Zididozo/img002.jpg", "3"}}},
      {"swap",
       {{"a.jpg", "A"}, {"b.jpg", "B"}},
       {"a.jpg", "b.jpg"},
       {"b.jpg", "a.jpg"},
       true,
       {kDone, kDone},
       {},
       {{"a.jpg", "B"}, {"b.jpg", "A"}}},
      {"swap",
       {{"a.jpg", "A"}, {"b.jpg", "B"}},
       {"a.jpg", "b.jpg"},
       {"b.jpg", "a.jpg"},
       false,
       {kWaits, kWaits},
       {kWaits, kWaits, kTempKept},
       {{"a.jpg", "A"}, {"b.jpg", "B"}, {"Zididozo/a.jpg", "B"}, {"Zididozo/b.jpg", "A"}}},
      {"cycle of three beside a plain rename",
       {{"a.jpg", "A"}, {"b.jpg", "B"}, {"c.jpg", "C"}, {"d.jpg", "D"}},
       {"a.jpg", "b.jpg", "c.jpg", "d.jpg"},
       {"b.jpg", "c.jpg", "a.jpg", "e.jpg"},
       true,
       {kDone, kDone, kDone, kDone},
       {},
       {{"a.jpg", "C"}, {"b.jpg", "A"}, {"c.jpg", "B"}, {"e.jpg", "D"}}},
  };
  RunTable(card_->root(), cases, GetParam());
}

TEST_P(CardTest, NamesAreComparedAsTheCardComparesThem) {
  const Status kTaken = Status::kDestinationTaken;
  // 64 entries: enough for the plan to list the folder instead of looking up each name.
  Files many;
  Names many_cur;
  Names many_new;
  Files many_after = {{"Ä003.jpg", "user"}};
  for (int i = 0; i < 64; ++i) {
    const std::string old_name = "f" + std::to_string(100 + i) + ".jpg";
    const std::string new_name = i == 63 ? "ä003.jpg" : "n" + std::to_string(100 + i) + ".jpg";
    many[old_name] = "F" + std::to_string(i);
    many_cur.push_back(old_name);
    many_new.push_back(new_name);
    many_after[i == 63 ? old_name : new_name] = "F" + std::to_string(i);
  }
  Files many_before = many;
  many_before["Ä003.jpg"] = "user";
  Statuses many_planned(64, kDone);
  many_planned.back() = kTaken;

  const std::vector<RunCase> cases = {
      {"case only",
       {{"IMG000.JPG", "0"}, {"IMG001.JPG", "1"}, {"DSC.JPG", "D"}},
       {"IMG000.JPG", "IMG001.JPG", "DSC.JPG"},
       {"img000.JPG", "img001.jpg", "img002.JPG"},
       true,
       {kDone, kDone, kDone},
       {},
       {{"img000.JPG", "0"}, {"img001.jpg", "1"}, {"img002.JPG", "D"}}},
      {"case only",
       {{"IMG000.JPG", "0"}, {"DSC.JPG", "D"}},
       {"IMG000.JPG", "DSC.JPG"},
       {"img000.JPG", "img001.JPG"},
       false,
       {kDone, kDone},
       {},
       {{"IMG000.JPG", "0"}, {"DSC.JPG", "D"}, {"img001.JPG", "D"}}},
      {"case-only shift",
       {{"A.JPG", "A"}, {"B.JPG", "B"}},
       {"A.JPG", "B.JPG"},
       {"b.jpg", "c.jpg"},
       true,
       {kDone, kDone},
       {},
       {{"b.jpg", "A"}, {"c.jpg", "B"}}},
      {"a file outside the job in another case",
       {{"a.jpg", "A"}, {"IMG000.JPG", "user"}},
       {"a.jpg"},
       {"img000.jpg"},
       true,
       {kTaken},
       {kTaken},
       {{"a.jpg", "A"}, {"IMG000.JPG", "user"}}},
      {"two new names that differ in case",
       {{"a.jpg", "A"}, {"b.jpg", "B"}},
       {"a.jpg", "b.jpg"},
       {"x.jpg", "X.JPG"},
       true,
       {kDone, Status::kDuplicateNewName},
       {Status::kDuplicateNewName},
       {{"x.jpg", "A"}, {"b.jpg", "B"}}},
      {"one file listed twice in two cases",
       {{"a.jpg", "A"}},
       {"a.jpg", "A.JPG"},
       {"x.jpg", "y.jpg"},
       true,
       {kDone, Status::kListedTwice},
       {Status::kListedTwice},
       {{"x.jpg", "A"}}},
      {"the temporary folder's name in another case",
       {{"a.jpg", "A"}},
       {"a.jpg"},
       {"ZIDIDOZO"},
       true,
       {Status::kNewNameIsTemp},
       {Status::kNewNameIsTemp},
       {{"a.jpg", "A"}}},
      {"non-ASCII letters in another case, among many names",
       many_before,
       many_cur,
       many_new,
       true,
       many_planned,
       {kTaken},
       many_after,
       CardKind::kExfat},
      {"non-ASCII case-only rename",
       {{"ÉTÉ.JPG", "E"}, {"ДОМ.JPG", "D"}, {"ΑΒΓ.JPG", "G"}},
       {"ÉTÉ.JPG", "ДОМ.JPG", "ΑΒΓ.JPG"},
       {"été.JPG", "дом.JPG", "αβγ.JPG"},
       true,
       {kDone, kDone, kDone},
       {},
       {{"été.JPG", "E"}, {"дом.JPG", "D"}, {"αβγ.JPG", "G"}},
       CardKind::kExfat},
  };
  RunTable(card_->root(), cases, GetParam());
}

TEST_P(CardTest, NamesTheCardCannotHoldAreRefusedByThePlan) {
  const Status kNotHeld = Status::kNewNameNotHeld;
  const std::string longest = Repeat("a", 251) + ".jpg";  // 255 UTF-16 units
  const Names bad = {"a:b.jpg",
                     "a*b.jpg",
                     "a?b.jpg",
                     "a\"b.jpg",
                     "a<b.jpg",
                     "a>b.jpg",
                     "a|b.jpg",
                     "a\\b.jpg",
                     "a\x01"
                     "b.jpg",
                     "a\x1f"
                     "b.jpg",
                     "dot.",
                     "blank ",
                     Repeat("a", 252) + ".jpg"};
  Files before;
  Names cur;
  Names fresh;
  Statuses planned;
  for (std::size_t i = 0; i < bad.size(); ++i) {
    const std::string name = "f" + std::to_string(10 + i) + ".jpg";
    before[name] = name;
    cur.push_back(name);
    fresh.push_back(bad[i]);
    planned.push_back(kNotHeld);
  }
  Files after = before;
  before["g.jpg"] = "G";
  cur.push_back("g.jpg");
  fresh.push_back(longest);
  planned.push_back(kDone);
  after[longest] = "G";
  const Statuses run(bad.size(), kNotHeld);

  // Where the UTF-16 units are counted: two-unit characters and characters of two bytes.
  const std::string wide_ok = Repeat("é", 251) + ".jpg";
  const std::string wide_bad = Repeat("é", 252) + ".jpg";
  const std::string emoji_ok = Repeat("\U0001F600", 125) + ".jpg";  // 254 units
  const std::string emoji_bad = Repeat("\U0001F600", 126) + ".jpg";
  const std::vector<RunCase> cases = {
      {"refused characters, trailing dot or blank, too long", before, cur, fresh, true, planned,
       run, after},
      {"refused names with Cancel",
       {{"a.jpg", "A"}, {"b.jpg", "B"}},
       {"a.jpg", "b.jpg"},
       {"x?.jpg", "y.jpg"},
       false,
       {kNotHeld, kDone},
       {kNotHeld},
       {{"a.jpg", "A"}, {"b.jpg", "B"}, {"y.jpg", "B"}}},
      {"a refused name in a swap",
       {{"a.jpg", "A"}, {"b.jpg", "B"}},
       {"a.jpg", "b.jpg"},
       {"b.jpg", "a:.jpg"},
       true,
       {Status::kDestinationStays, kNotHeld},
       {Status::kDestinationStays, kNotHeld},
       {{"a.jpg", "A"}, {"b.jpg", "B"}}},
      {"lengths counted in UTF-16 units",
       {{"a.jpg", "A"}, {"b.jpg", "B"}, {"c.jpg", "C"}, {"d.jpg", "D"}},
       {"a.jpg", "b.jpg", "c.jpg", "d.jpg"},
       {wide_ok, wide_bad, emoji_ok, emoji_bad},
       true,
       {kDone, kNotHeld, kDone, kNotHeld},
       {kNotHeld, kNotHeld},
       {{wide_ok, "A"}, {"b.jpg", "B"}, {emoji_ok, "C"}, {"d.jpg", "D"}},
       CardKind::kExfat},
  };
  RunTable(card_->root(), cases, GetParam());
}

// A name beyond ASCII: exFAT makes it; the FAT driver cannot (it holds ASCII names only), and
// the plan cannot know that, so the run must fail it before the old file goes.
TEST_P(CardTest, ANameTheDriverCannotMakeFailsBeforeAnythingMoves) {
  const Files ab = {{"a.jpg", "A"}, {"b.jpg", "B"}};
  const Names in_place = {"é.jpg", "x.jpg"};
  const Names chain = {"b.jpg", "é.jpg"};  // b moves first, then a takes its name
  const std::vector<RunCase> cases = {
      {"in place",
       ab,
       {"a.jpg", "b.jpg"},
       in_place,
       true,
       {kDone, kDone},
       {},
       {{"é.jpg", "A"}, {"x.jpg", "B"}},
       CardKind::kExfat},
      {"a chain",
       ab,
       {"a.jpg", "b.jpg"},
       chain,
       true,
       {kDone, kDone},
       {},
       {{"b.jpg", "A"}, {"é.jpg", "B"}},
       CardKind::kExfat},
      {"in place",
       ab,
       {"a.jpg", "b.jpg"},
       in_place,
       true,
       {kDone, kDone},
       {Status::kMoveFailed},
       {{"a.jpg", "A"}, {"x.jpg", "B"}},
       CardKind::kFat},
      // b's file cannot leave its name, so a's move onto it fails too, replacing nothing.
      {"a chain",
       ab,
       {"a.jpg", "b.jpg"},
       chain,
       true,
       {kDone, kDone},
       {Status::kMoveFailed, Status::kMoveFailed},
       ab,
       CardKind::kFat},
  };
  RunTable(card_->root(), cases, GetParam());
}

// A full card: whatever the run cannot do for want of space, it reports, and nothing is lost
// or replaced.
TEST_P(CardTest, AFullCardLosesNothing) {
  Mount(8);
  struct Case {
    std::string what;
    Names cur;
    Names fresh;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"plain", {"a.jpg", "b.jpg", "c.jpg"}, {"img000.jpg", "img001.jpg", "img002.jpg"}, true},
      {"shift", {"a.jpg", "b.jpg", "c.jpg"}, {"z.jpg", "a.jpg", "b.jpg"}, true},
      {"swap", {"a.jpg", "b.jpg"}, {"b.jpg", "a.jpg"}, true},
      {"plain", {"a.jpg", "b.jpg", "c.jpg"}, {"img000.jpg", "img001.jpg", "img002.jpg"}, false},
  };
  const std::string big(64 * 1024, 'x');
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what + (c.ok ? " (OK)" : " (Cancel)"));
    const fs::path dir = Folder("full" + std::to_string(n++), {});
    Files before;
    for (const std::string& name : c.cur) {
      before[name] = name + big;
      WriteFile(dir / name, before[name]);
    }
    FillCard(dir, 64 * 1024);
    if (HasFatalFailure()) return;
    const std::uintmax_t fill_size = fs::file_size(dir / "fill.bin");
    before["fill.bin"] = TempDir::ReadFile(dir / "fill.bin");
    ASSERT_EQ(ContentsOf(dir), before);

    RenameJob job;
    job.work_dir = dir;
    job.cur_names = c.cur;
    job.new_names = c.fresh;
    const Outcome outcome = RunRenaming(job, [&] { return c.ok; });
    const Files after = ContentsOf(dir);
    EXPECT_EQ(fs::file_size(dir / "fill.bin"), fill_size);
    EXPECT_EQ(after.at("fill.bin"), before.at("fill.bin"));
    bool all_renamed = true;
    for (std::size_t i = 0; i < c.cur.size(); ++i) {
      SCOPED_TRACE(c.cur[i]);
      const std::string& content = before.at(c.cur[i]);
      // Renamed: the new name holds the content (and, with OK, no file holds the old one's
      // content under its old name any more, unless another entry's file took that name).
      const auto there = after.find(c.fresh[i]);
      const bool renamed = there != after.end() && there->second == content;
      all_renamed = all_renamed && renamed;
      // Never lost: the content is somewhere in the folder, under one of the job's names or
      // waiting in the temporary folder.
      bool found = false;
      for (const auto& [name, held] : after) found = found || held == content;
      EXPECT_TRUE(found) << "lost\n" << Lines(outcome);
      if (!renamed) {
        bool reported = false;
        for (const Problem& problem : outcome.details)
          reported = reported || problem.name == c.cur[i] || problem.other == c.fresh[i] ||
                     problem.name.empty();
        EXPECT_TRUE(reported) << "not renamed and not reported\n" << Lines(outcome);
      }
    }
    // No file holds a content it did not hold before.
    for (const auto& [name, held] : after) {
      bool known = false;
      for (const auto& [old_name, content] : before) known = known || held == content;
      EXPECT_TRUE(known) << name << " holds a changed content";
    }
    if (!all_renamed) {
      EXPECT_TRUE(outcome.failed) << Lines(outcome);
    }
    // Make room for the next case.
    fs::remove_all(dir);
  }
}

// A full card renames in place: a job in which every entry takes a free name needs no
// temporary folder, so a card without room for one still gets its new names.
TEST_P(CardTest, AFullCardRenamesInPlace) {
  Mount(8);
  const fs::path dir = Folder("full", {{"a.jpg", "A"}, {"b.jpg", "B"}, {"c.jpg", "C"}});
  FillCard(dir, 4 * 1024);
  if (HasFatalFailure()) return;
  std::error_code no_room;
  ASSERT_FALSE(fs::create_directory(dir / "room", no_room)) << "the card still has room";
  fs::remove(dir / "room", no_room);  // a FAT driver may leave the name of what it could not make
  Files before = ContentsOf(dir);
  RenameJob job;
  job.work_dir = dir;
  job.cur_names = {"a.jpg", "b.jpg", "c.jpg"};
  job.new_names = {"img000.jpg", "img001.jpg", "img002.jpg"};
  const Outcome outcome = RunRenaming(job, [] { return true; });
  EXPECT_FALSE(outcome.failed) << Lines(outcome);
  Files after = before;
  after.erase("a.jpg");
  after.erase("b.jpg");
  after.erase("c.jpg");
  after["img000.jpg"] = "A";
  after["img001.jpg"] = "B";
  after["img002.jpg"] = "C";
  EXPECT_EQ(ContentsOf(dir), after) << Lines(outcome);
  EXPECT_FALSE(fs::exists(dir / "Zididozo"));
  fs::remove_all(dir);
}

// pelmo-batch on a card: its dry run says what the run then does, and its exit status tells
// every failure.
// Makes the system forget the files and folders that nobody holds open, as it does by itself
// when memory runs short or a while after the last look: card drivers number such files anew
// when they are found again. Only where the test may (as root); false otherwise.
bool ForgetCachedFiles() {
  std::ofstream caches("/proc/sys/vm/drop_caches");
  if (!caches) return false;
  caches << "2\n";
  caches.flush();
  return static_cast<bool>(caches);
}

TEST_P(CardTest, PelmoBatchOnACard) {
  struct Case {
    std::string what;
    Files before;
    std::vector<std::string> options;  // before the folder
    int status;                        // of the dry run and of the run
    Files after;
    std::string said;  // part of what the dry run and the run print
  };
  const std::vector<Case> cases = {
      {"plain",
       {{"DSC1.JPG", "1"}, {"DSC2.JPG", "2"}},
       {"--delete-old", "-p", "img"},
       0,
       {{"img000.JPG", "1"}, {"img001.JPG", "2"}},
       ""},
      {"case only",
       {{"IMG000.JPG", "0"}, {"IMG001.JPG", "1"}},
       {"--delete-old", "-p", "img"},
       0,
       {{"img000.JPG", "0"}, {"img001.JPG", "1"}},
       ""},
      {"shift by one",
       {{"p001.jpg", "1"}, {"p002.jpg", "2"}, {"p003.jpg", "3"}},
       {"--delete-old", "-p", "p"},
       0,
       {{"p000.jpg", "1"}, {"p001.jpg", "2"}, {"p002.jpg", "3"}},
       ""},
      {"keep the old files",
       {{"a.jpg", "A"}},
       {"--keep-old", "-p", "k"},
       0,
       {{"a.jpg", "A"}, {"k000.jpg", "A"}},
       ""},
      {"a prefix the card cannot hold",
       {{"a.jpg", "A"}, {"b.jpg", "B"}},
       {"--delete-old", "-p", "x:"},
       1,
       {{"a.jpg", "A"}, {"b.jpg", "B"}},
       "「x:000.jpg」"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = Folder("batch" + std::to_string(n++), c.before);
    std::vector<std::string> dry = {"-n"};
    for (const std::string& option : c.options)
      if (option != "--delete-old" && option != "--keep-old") dry.push_back(option);
    if (c.options.front() == "--keep-old") dry.push_back("--keep-old");
    dry.push_back(dir.string());
    const testing::ProcessResult planned = testing::RunProcess(PELMO_BATCH_PATH, dry);
    EXPECT_EQ(planned.status, c.status) << planned.out << planned.err;
    EXPECT_EQ(ContentsOf(dir), c.before);
    if (!c.said.empty()) {
      EXPECT_NE(planned.out.find(c.said), std::string::npos) << planned.out;
    }

    std::vector<std::string> args = c.options;
    args.push_back(dir.string());
    const testing::ProcessResult run = testing::RunProcess(PELMO_BATCH_PATH, args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(ContentsOf(dir), c.after) << run.err;
    if (c.status != 0) {
      EXPECT_NE(run.err.find(kRunFailed), std::string::npos) << run.err;
      if (!c.said.empty()) {
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
      }
    } else {
      EXPECT_EQ(run.out + run.err, "");
      // Taken back later, when the card's driver has numbered its files anew.
      ForgetCachedFiles();
      const testing::ProcessResult undo =
          testing::RunProcess(PELMO_BATCH_PATH, {"--undo", dir.string()});
      EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
      EXPECT_EQ(ContentsOf(dir), c.before) << undo.out << undo.err;
    }
  }
}

// The card's own move, cut short: it claims the new name as an empty file (as the system layer
// does where there is neither a rename that refuses a target nor a hard link), and at its
// kill_at-th move the process is killed right after the claim.
class ClaimThenKill final : public ForwardingFiles {
 public:
  explicit ClaimThenKill(std::size_t kill_at) : kill_at_(kill_at) {}
  std::error_code Move(const pelmo::Folder& from_in, std::string_view from,
                       const pelmo::Folder& to_in, std::string_view to) override {
    if (moves_++ == kill_at_ && !ForwardingFiles::CreateTextFile(to_in, to, "")) {
      ::raise(SIGKILL);
    }
    return ForwardingFiles::Move(from_in, from, to_in, to);
  }

 private:
  std::size_t kill_at_;
  std::size_t moves_ = 0;
};

// A run killed between the claim of a new name and the rename over it, at each of its moves in
// turn: --recover removes the empty claim and goes on with that file, so that every file is
// under its old or its new name, with nothing empty and no Zididozo left.
TEST_P(CardTest, AKillBetweenClaimAndRenameIsRepaired) {
  struct Case {
    std::string what;
    Files before;
    Names cur;
    Names fresh;
    bool ok;
    Files after;
  };
  const std::vector<Case> cases = {
      {"in place",
       {{"a.jpg", "A"}, {"b.jpg", "BB"}},
       {"a.jpg", "b.jpg"},
       {"x000.jpg", "x001.jpg"},
       true,
       {{"x000.jpg", "A"}, {"x001.jpg", "BB"}}},
      {"shift",
       {{"p1.jpg", "1"}, {"p2.jpg", "22"}, {"p3.jpg", "333"}},
       {"p1.jpg", "p2.jpg", "p3.jpg"},
       {"p2.jpg", "p3.jpg", "p4.jpg"},
       true,
       {{"p2.jpg", "1"}, {"p3.jpg", "22"}, {"p4.jpg", "333"}}},
      {"swap",
       {{"a.jpg", "A"}, {"b.jpg", "BB"}},
       {"a.jpg", "b.jpg"},
       {"b.jpg", "a.jpg"},
       true,
       {{"a.jpg", "BB"}, {"b.jpg", "A"}}},
      {"a name kept, OK",
       {{"a.jpg", "A"}, {"b.jpg", "BB"}},
       {"a.jpg", "b.jpg"},
       {"a.jpg", "c.jpg"},
       true,
       {{"a.jpg", "A"}, {"c.jpg", "BB"}}},
      {"a name kept, Cancel",
       {{"a.jpg", "A"}, {"b.jpg", "BB"}},
       {"a.jpg", "b.jpg"},
       {"a.jpg", "c.jpg"},
       false,
       {{"a.jpg", "A"}, {"b.jpg", "BB"}, {"c.jpg", "BB"}}},
  };
  int kills = 0;
  int n = 0;
  for (const Case& c : cases) {
    for (std::size_t kill_at = 0;; ++kill_at) {
      SCOPED_TRACE(c.what + ", killed at move " + std::to_string(kill_at));
      const fs::path dir = Folder("claim" + std::to_string(n++), c.before);
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        RenameJob job;
        job.work_dir = dir;
        job.cur_names = c.cur;
        job.new_names = c.fresh;
        ClaimThenKill files(kill_at);
        RunRenaming(
            job, [&] { return c.ok; }, files);
        ::_exit(0);  // the run had fewer moves
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      if (WIFEXITED(status)) {
        EXPECT_EQ(ContentsOf(dir), c.after) << "the run without a kill";
        break;
      }
      ++kills;
      ForgetCachedFiles();
      const testing::ProcessResult repair =
          testing::RunProcess(PELMO_BATCH_PATH, {"--recover", dir.string()});
      EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
      const Files now = ContentsOf(dir);
      EXPECT_TRUE(now == c.before || now == c.after) << repair.out << repair.err;
      for (const auto& [name, content] : now) EXPECT_FALSE(content.empty()) << name;
      EXPECT_FALSE(fs::exists(dir / "Zididozo"));
      const testing::ProcessResult again =
          testing::RunProcess(PELMO_BATCH_PATH, {"--recover", dir.string()});
      EXPECT_EQ(again.out, "修復の必要な名前の変更はありません\n");
      fs::remove_all(dir);
    }
  }
  EXPECT_GE(kills, 10);
}

// Keeps the journals of one test in a folder of its own, for the test's runs and the programs
// it starts.
class StateFolder {
 public:
  explicit StateFolder(const fs::path& folder) {
    const char* old = std::getenv("XDG_STATE_HOME");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
  }
  ~StateFolder() {
    if (had_) {
      ::setenv("XDG_STATE_HOME", old_.c_str(), 1);
    } else {
      ::unsetenv("XDG_STATE_HOME");
    }
  }
  StateFolder(const StateFolder&) = delete;
  StateFolder& operator=(const StateFolder&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

struct Killed {};

// A layer that stops the run at its kill_at-th change (SIGKILL there, but never in the middle
// of one of the layer's steps), and counts the changes of a run it lets finish.
class KillingFiles final : public ForwardingFiles {
 public:
  std::size_t kill_at = SIZE_MAX;
  std::size_t changes = 0;

  std::error_code Link(const pelmo::Folder& a, std::string_view x, const pelmo::Folder& b,
                       std::string_view y) override {
    Change();
    return ForwardingFiles::Link(a, x, b, y);
  }
  std::error_code Copy(const pelmo::Folder& a, std::string_view x, const pelmo::Folder& b,
                       std::string_view y) override {
    Change();
    return ForwardingFiles::Copy(a, x, b, y);
  }
  std::error_code Move(const pelmo::Folder& a, std::string_view x, const pelmo::Folder& b,
                       std::string_view y) override {
    Change();
    return ForwardingFiles::Move(a, x, b, y);
  }
  std::error_code Delete(const pelmo::Folder& in, std::string_view name) override {
    Change();
    return ForwardingFiles::Delete(in, name);
  }
  std::error_code MakeFolder(const pelmo::Folder& in, std::string_view name) override {
    Change();
    return ForwardingFiles::MakeFolder(in, name);
  }
  std::error_code RemoveFolder(const pelmo::Folder& in, std::string_view name) override {
    Change();
    return ForwardingFiles::RemoveFolder(in, name);
  }

 private:
  void Change() {
    if (changes++ == kill_at) throw Killed{};
  }
};

// A run killed on a card, and the card taken out and put back (under the same mount point or
// another one) before pelmo-batch --recover: exfat-fuse numbers the files anew at each
// mounting, so the journal is found by the card's own identity and the folder's path on it,
// and every file comes to its old or its new name, with nothing left in Zididozo. fusefat tells
// no device of its own: there the journal is found only where the card comes back with the
// same numbers; otherwise the repair changes nothing, and says that it cannot find the journal
// of a Zididozo.
TEST_P(CardTest, AKilledRunIsRepairedAfterTheCardIsPutBack) {
  const StateFolder state_folder(dir_.path() / "state");
  const char* given = std::getenv("PELMO_CRASH_SEED");
  const std::uint64_t seed =
      given != nullptr ? std::strtoull(given, nullptr, 10) : std::random_device{}();
  SCOPED_TRACE("PELMO_CRASH_SEED=" + std::to_string(seed));
  std::mt19937_64 random(seed);
  constexpr int kFiles = 60;
  Files before;
  Names names;
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "p%03d.dat", i);
    names.push_back(name);
    // Sizes of their own: after a mounting, size and time are what tells the files apart.
    before[name] = "file " + std::to_string(i) + std::string(static_cast<std::size_t>(7 * i), '.');
  }
  struct Scenario {
    const char* label;
    Names cur;
    std::string prefix;
    std::string start;
  };
  const Scenario scenarios[] = {
      {"swaps", Names(names.rbegin(), names.rend()), "p", "0"},
      {"shift by one", names, "p", "1"},
      {"new names", names, "n", "0"},
      {"names kept, through Zididozo", names, "p", "0"},
  };
  const bool exfat = GetParam() == CardKind::kExfat;
  int killed_with_temp = 0;
  int round = 0;
  for (const Scenario& scenario : scenarios) {
    const auto job_in = [&](const fs::path& dir) {
      RenameJob job;
      job.work_dir = dir;
      job.cur_names = scenario.cur;
      BuildNewNames(job, scenario.prefix, scenario.start);
      return job;
    };
    // What the finished run leaves, and how many changes it makes.
    KillingFiles counting;
    const fs::path whole = Folder("whole", before);
    RenameJob job = job_in(whole);
    ASSERT_FALSE(RunRenaming(
                     job, [] { return true; }, counting)
                     .failed);
    const Files after = ContentsOf(whole);
    fs::remove_all(whole);
    for (int kill = 0; kill < 3; ++kill, ++round) {
      SCOPED_TRACE(std::string(scenario.label) + ", round " + std::to_string(round));
      fs::remove_all(dir_.path() / "state");
      const std::string folder = "w" + std::to_string(round);
      fs::path dir = Folder(folder, before);
      KillingFiles files;
      files.kill_at = std::uniform_int_distribution<std::size_t>(0, counting.changes - 1)(random);
      SCOPED_TRACE("killed at change " + std::to_string(files.kill_at) + " of " +
                   std::to_string(counting.changes));
      job = job_in(dir);
      EXPECT_THROW(RunRenaming(
                       job, [] { return true; }, files),
                   Killed);
      const Files killed = ContentsOf(dir);
      const bool temp_left = fs::exists(dir / "Zididozo");
      killed_with_temp += temp_left ? 1 : 0;

      // Taken out and put back, every other time under another mount point.
      const fs::path point =
          round % 2 == 0 ? card_->root() : dir_.path() / ("elsewhere" + std::to_string(round));
      ASSERT_TRUE(card_->Remount(point)) << card_->error();
      dir = card_->root() / folder;
      ASSERT_EQ(ContentsOf(dir), killed) << "the card did not keep what the run left";

      const testing::ProcessResult recovered =
          testing::RunProcess(PELMO_BATCH_PATH, {"--recover", dir.string()});
      const Files now = ContentsOf(dir);
      const std::string not_found = ProblemLine({Status::kJournalNotFound, {}, {}, {}});
      const bool repaired =
          recovered.out.rfind("前回の名前の変更が途中で終わっていたので、", 0) == 0;
      if (exfat || repaired) {
        EXPECT_EQ(recovered.status, 0) << recovered.out << recovered.err;
        EXPECT_TRUE(now == before || now == after) << recovered.out << recovered.err;
        EXPECT_FALSE(fs::exists(dir / "Zididozo"));
        if (temp_left) {
          EXPECT_TRUE(repaired) << recovered.out;
        }
      } else if (temp_left) {
        // Its journal not found, a Zididozo is reported, and nothing is touched.
        EXPECT_EQ(recovered.status, 1);
        EXPECT_EQ(recovered.out, "");
        EXPECT_EQ(recovered.err, not_found + "\n");
        EXPECT_EQ(now, killed);
      } else {
        // Without its journal a run stopped between its renames in place cannot be told from a
        // folder of such names: nothing is touched.
        EXPECT_EQ(recovered.status, 0) << recovered.err;
        EXPECT_EQ(now, killed);
      }
      if (::testing::Test::HasFailure()) return;
      fs::remove_all(dir);
    }
  }
  EXPECT_GE(killed_with_temp, 3) << "too few runs were killed while Zididozo held files";
}

INSTANTIATE_TEST_SUITE_P(Cards, CardTest, ::testing::Values(CardKind::kExfat, CardKind::kFat),
                         [](const ::testing::TestParamInfo<CardKind>& info) {
                           return std::string(testing::CardName(info.param));
                         });

// Why no card can be mounted here, or empty when both kinds can.
std::string WhyNoCards() {
  for (const CardKind kind : {CardKind::kExfat, CardKind::kFat}) {
    TempDir dir;
    Card card(kind, dir.path());
    if (!card.ok()) return card.error();
  }
  return {};
}

}  // namespace
}  // namespace pelmo

// Where no card can be mounted, one line says so and the tests are skipped (exit status 77),
// except under CI, where they fail.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (const std::string why = pelmo::WhyNoCards(); !why.empty()) {
    const bool ci = std::getenv("CI") != nullptr && *std::getenv("CI") != '\0';
    std::cerr << (ci ? "card tests FAILED" : "card tests SKIPPED")
              << ": no card can be mounted here (" << why
              << "); a user who is not root mounts them through sudo -n\n";
    return ci ? 1 : 77;
  }
  return RUN_ALL_TESTS();
}
