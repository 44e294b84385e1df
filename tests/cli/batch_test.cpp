// pelmo-batch run as a user runs it: the built program on temporary folders, checked by its
// exit status, what it prints and the files it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "background_process.h"
#include "batch_process.h"
#include "exif_files.h"
#include "temp_dir.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using testing::Input;
using testing::ProcessResult;
using testing::TempDir;
using Files = std::map<std::string, std::string>;
using Args = std::vector<std::string>;

constexpr char kRunFailed[] = "いくつかのファイルは作成出来ませんでした";
constexpr char kQuestion[] = "古いファイルを削除します [OK/Cancel]";

ProcessResult Batch(const Args& args, Input input = Input::kNothing,
                    const std::string& typed = {}) {
  return testing::RunProcess(PELMO_BATCH_PATH, args, input, typed);
}

std::size_t LineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A folder of three photos with different contents, a hidden file and a sub-folder.
class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("b.jpg", "B");
    dir_.Write("a.jpg", "A");
    dir_.Write("c.jpg", "C");
    dir_.Write(".hidden", "H");
    fs::create_directory(dir_ / "sub");
    dir_.Write("sub/inner.jpg", "I");
  }
  std::string Folder() const { return dir_.path().string(); }

  TempDir dir_;
};

TEST_F(BatchTest, UndoTakesTheLastRunBackOnce) {
  const Files before = dir_.Contents();
  ASSERT_EQ(Batch({"--delete-old", "-t", "-p", "u", Folder(), "b.jpg", "a.jpg"}).status, 0);
  const Files renamed = dir_.Contents();

  const ProcessResult dry = Batch({"-n", "--undo", Folder()});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out, "  u000.jpg -> b.jpg\n  u001.jpg -> a.jpg\n2 件中 2 件を元に戻します\n");
  EXPECT_EQ(dir_.Contents(), renamed);

  const ProcessResult undo = Batch({"--undo", Folder()});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(undo.out + undo.err, "");
  EXPECT_EQ(dir_.Contents(), before) << "the names and the companion files are gone";

  const ProcessResult again = Batch({"--undo", Folder()});
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(Contains(again.err, "元に戻せる名前の変更がありません")) << again.err;
  EXPECT_EQ(dir_.Contents(), before);
  const ProcessResult recover = Batch({"--recover", Folder()});
  EXPECT_EQ(recover.status, 0);
  EXPECT_EQ(recover.out, "修復の必要な名前の変更はありません\n");
}

TEST_F(BatchTest, UndoLeavesAFileChangedSinceAndSaysSo) {
  ASSERT_EQ(Batch({"--delete-old", "-p", "u", Folder()}).status, 0);
  dir_.Write("u001.jpg", "edited");
  const ProcessResult undo = Batch({"--undo", Folder()});
  EXPECT_EQ(undo.status, 1);
  EXPECT_EQ(undo.err,
            "いくつかのファイルは元に戻せませんでした\n"
            "「u001.jpg」は前回の名前の変更の後で変わったので、「b.jpg」に戻しません\n");
  EXPECT_EQ(dir_.Contents(), (Files{{".hidden", "H"},
                                    {"a.jpg", "A"},
                                    {"u001.jpg", "edited"},
                                    {"c.jpg", "C"},
                                    {"sub/inner.jpg", "I"}}));
}

// A temporary folder that no journal tells of (its journal kept on another computer, or gone)
// is no folder with nothing to repair: --recover says so, fails, and touches nothing.
TEST_F(BatchTest, RecoverReportsATemporaryFolderWithoutItsJournal) {
  fs::create_directory(dir_ / "Zididozo");
  dir_.Write("Zididozo/x000.jpg", "X");
  const Files before = dir_.Contents();
  const ProcessResult recover = Batch({"--recover", Folder()});
  EXPECT_EQ(recover.status, 1);
  EXPECT_EQ(recover.out, "");
  EXPECT_EQ(recover.err,
            "「Zididozo」がありますが、このフォルダの名前の変更の記録が見つからないので、"
            "直せません\n");
  EXPECT_EQ(dir_.Contents(), before);
}

TEST_F(BatchTest, HelpAndVersion) {
  const ProcessResult help = Batch({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("pelmo-batch [options] FOLDER [NAME...]\n")) << help.out;
  for (const char* option :
       {"--prefix", "--start", "--delete-old", "--keep-old", "--txt", "--pairs", "--by-time",
        "--dry-run", "--save-list", "--undo", "--recover", "--version"})
    EXPECT_TRUE(Contains(help.out, option)) << option;
  EXPECT_EQ(help.err, "");

  const ProcessResult version = Batch({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "pelmo-batch " PELMO_PROJECT_VERSION "\n");  // the project's version
}

TEST_F(BatchTest, UsageErrorsSayOneLineAndTouchNothing) {
  struct Case {
    Args args;
    std::string said;  // part of the one line on standard error
  };
  const std::string folder = Folder();
  const std::vector<Case> cases = {
      {{}, "フォルダを指定してください"},
      {{"--delete-old"}, "フォルダを指定してください"},
      {{"-x", folder}, "-x"},
      {{"--bogus", folder}, "--bogus"},
      {{"--delete-old", folder, "-p"}, "-p"},
      {{"--delete-old", folder, "--prefix"}, "--prefix"},
      {{"--delete-old", "--txt=1", folder}, "--txt"},
      {{"--delete-old", "-s", "1234", folder}, "1234"},
      {{"--delete-old", "--start=あいうえ", folder}, "あいうえ"},
      {{"--delete-old", "--keep-old", folder}, "--keep-old"},
      {{"--save-list", (dir_ / "list.txt").string(), "--delete-old", folder}, "--save-list"},
      {{"--save-list", "", folder}, "--save-list"},
      {{"--delete-old", folder, "a.jpg", "b.jpg", "a.jpg"}, "a.jpg"},
      {{"--undo", "--recover", folder}, "--recover"},
      {{"--undo", "-p", "x", folder}, "--undo"},
      {{"--recover", "--delete-old", folder}, "--recover"},
      {{"--undo", folder, "a.jpg"}, "--undo"},
      {{"-n", "--recover", folder}, "--recover"},
  };
  const Files before = dir_.Contents();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    const ProcessResult result = Batch(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(LineCount(result.err), 1u) << result.err;
    EXPECT_TRUE(Contains(result.err, c.said)) << result.err;
    EXPECT_EQ(dir_.Contents(), before);
  }
}

TEST_F(BatchTest, WithoutAnAnswerAndNoTerminalItRefuses) {
  const Files before = dir_.Contents();
  // Input through a pipe is no terminal either, even when it holds an answer.
  for (const Input input : {Input::kNothing, Input::kPipe}) {
    const ProcessResult result = Batch({"-p", "x", Folder()}, input, "OK\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(LineCount(result.err), 1u) << result.err;
    EXPECT_TRUE(Contains(result.err, "--delete-old")) << result.err;
    EXPECT_TRUE(Contains(result.err, "--keep-old")) << result.err;
    EXPECT_EQ(dir_.Contents(), before);
  }
}

TEST_F(BatchTest, WithoutNamesEveryListedFileInTheListsOrder) {
  dir_.Write("10.png", "TEN");
  dir_.Write("9.png", "NINE");
#ifdef _WIN32
  dir_.Write("Ab.JPG", "BIG");  // B.JPG would be b.jpg itself on Windows
#else
  dir_.Write("B.JPG", "BIG");
#endif
  const ProcessResult result = Batch({"--delete-old", "-p", "p", Folder()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  // The file list's order: numbers by value, letters without regard to case.
  EXPECT_EQ(dir_.Contents(), (Files{{".hidden", "H"},
                                    {"p000.png", "NINE"},
                                    {"p001.png", "TEN"},
                                    {"p002.jpg", "A"},
                                    {"p003.JPG", "BIG"},  // a tie without case: bytes decide
                                    {"p004.jpg", "B"},
                                    {"p005.jpg", "C"},
                                    {"sub/inner.jpg", "I"}}));
}

TEST_F(BatchTest, NamesGiveTheJobOrder) {
  const ProcessResult result =
      Batch({"--delete-old", "--prefix=x", "-s", "7", Folder(), "c.jpg", "a.jpg"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_EQ(dir_.Contents(), (Files{{".hidden", "H"},
                                    {"b.jpg", "B"},
                                    {"x007.jpg", "C"},
                                    {"x008.jpg", "A"},
                                    {"sub/inner.jpg", "I"}}));
}

TEST_F(BatchTest, StartTextAsTheWindowReadsIt) {
  struct Case {
    std::string start;
    std::vector<std::string> numbers;  // of a.jpg, b.jpg, c.jpg
  };
  const std::vector<Case> cases = {
      {"999", {"999", "000", "001"}},
      {"", {"00", "001", "002"}},
      {"abc", {"00c", "001", "002"}},
      {"あいう", {"00う", "001", "002"}},  // three characters, nine bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    TempDir dir;
    dir.Write("a.jpg", "A");
    dir.Write("b.jpg", "B");
    dir.Write("c.jpg", "C");
    const ProcessResult result = Batch({"--delete-old", "-s", c.start, dir.path().string()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(dir.Contents(), (Files{{c.numbers[0] + ".jpg", "A"},
                                     {c.numbers[1] + ".jpg", "B"},
                                     {c.numbers[2] + ".jpg", "C"}}));
  }
}

TEST_F(BatchTest, KeepOldLeavesBothNamesAndTxtWritesCompanions) {
  const ProcessResult result = Batch({"--keep-old", "-t", "-p", "k", Folder(), "b.jpg", "a.jpg"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_EQ(dir_.Contents(), (Files{{".hidden", "H"},
                                    {"a.jpg", "A"},
                                    {"b.jpg", "B"},
                                    {"c.jpg", "C"},
                                    {"k000.jpg", "B"},
                                    {"k000.txt", "k000.jpg\r\n"},
                                    {"k001.jpg", "A"},
                                    {"k001.txt", "k001.jpg\r\n"},
                                    {"sub/inner.jpg", "I"}}));
}

TEST_F(BatchTest, TheQuestionOnATerminal) {
  struct Case {
    std::string typed;
    bool deleted;
    int questions;  // how often the question is shown
  };
  const std::vector<Case> cases = {
      {"OK\n", true, 1},
      {"ok\n", true, 1},
      {"\n", true, 1},  // Enter: the default, OK
      {"Cancel\n", false, 1},
      {"c\n", false, 1},
      {"\x04", false, 1},  // end of input
      {"maybe\nCancel\n", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    TempDir dir;
    dir.Write("a.jpg", "A");
    dir.Write("b.jpg", "B");
    const ProcessResult result = Batch({"-p", "q", dir.path().string()}, Input::kTerminal, c.typed);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    std::size_t shown = 0;
    for (std::size_t at = result.err.find(kQuestion); at != std::string::npos;
         at = result.err.find(kQuestion, at + 1))
      ++shown;
    EXPECT_EQ(shown, static_cast<std::size_t>(c.questions)) << result.err;
    Files expected = {{"q000.jpg", "A"}, {"q001.jpg", "B"}};
    if (!c.deleted) expected.insert({{"a.jpg", "A"}, {"b.jpg", "B"}});
    EXPECT_EQ(dir.Contents(), expected);
  }
}

TEST_F(BatchTest, AMissingFolderOrANameNotInTheListTouchesNothing) {
  struct Case {
    Args args;
    std::string said;
  };
  const std::string folder = Folder();
  const std::string missing = (dir_ / "gone").string();
  const std::vector<Case> cases = {
      {{"--delete-old", missing}, missing},
      {{"--delete-old", (dir_ / "a.jpg").string()}, "a.jpg"},  // a file, not a folder
      {{"--save-list", (dir_ / "l.txt").string(), missing}, missing},
      {{"--delete-old", folder, "a.jpg", "zz.jpg"}, "zz.jpg"},
      {{"--delete-old", folder, ".hidden"}, ".hidden"},
      {{"--delete-old", folder, "sub"}, "sub"},
      {{"--delete-old", folder, "sub/inner.jpg"}, "sub/inner.jpg"},
      {{"--delete-old", folder, "../a.jpg"}, "../a.jpg"},
#ifndef _WIN32
      {{"--delete-old", "-n", folder, "A.JPG"}, "A.JPG"},  // names are exact
#endif
  };
  const Files before = dir_.Contents();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    const ProcessResult result = Batch(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(Contains(result.err, c.said)) << result.err;
    EXPECT_EQ(dir_.Contents(), before);
    EXPECT_FALSE(fs::exists(dir_ / "Zididozo"));
  }
}

TEST_F(BatchTest, AFolderWithoutFilesIsReported) {
  TempDir empty;
  fs::create_directory(empty / "only-a-folder");
  const ProcessResult result = Batch({"--delete-old", empty.path().string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(LineCount(result.err), 1u) << result.err;
  EXPECT_FALSE(fs::exists(empty / "Zididozo"));
}

TEST_F(BatchTest, DryRunPrintsThePlanAndChangesNothing) {
  const Files before = dir_.Contents();
  const ProcessResult result = Batch({"-n", "-p", "d", Folder(), "c.jpg", "a.jpg"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.out.starts_with("  c.jpg -> d000.jpg\n  a.jpg -> d001.jpg\n")) << result.out;
  EXPECT_EQ(LineCount(result.out), 3u) << result.out;  // two entries and the summary
  EXPECT_TRUE(Contains(result.out, "2 件")) << result.out;
  EXPECT_EQ(dir_.Contents(), before);
  EXPECT_FALSE(fs::exists(dir_ / "Zididozo"));
}

// A temporary folder left by an earlier run makes the run report a failure: so does the dry
// run, which still changes nothing.
TEST_F(BatchTest, DryRunMarksALeftoverTemporaryFolder) {
  fs::create_directory(dir_ / "Zididozo");
  dir_.Write("Zididozo/left.jpg", "L");
  const Files before = dir_.Contents();
  const ProcessResult plan = Batch({"-n", "-p", "d", Folder(), "a.jpg"});
  EXPECT_EQ(plan.status, 1);
  EXPECT_TRUE(Contains(plan.out, "  a.jpg -> d000.jpg\n")) << plan.out;
  EXPECT_TRUE(Contains(plan.out, "\n! 一時フォルダ「Zididozo」")) << plan.out;
  EXPECT_EQ(dir_.Contents(), before);

  const ProcessResult run = Batch({"--delete-old", "-p", "d", Folder(), "a.jpg"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with(std::string(kRunFailed) + "\n")) << run.err;
  EXPECT_EQ(dir_.Read("d000.jpg"), "A");
}

// A new name that is a file outside the job: the dry run marks it, and the run refuses it
// without losing anything.
TEST_F(BatchTest, ADestinationOutsideTheJobIsMarkedAndRefused) {
  dir_.Write("x001.jpg", "MINE");
  const Files before = dir_.Contents();
  const Args job = {"-p", "x", Folder(), "a.jpg", "b.jpg"};

  Args dry = {"--dry-run"};
  dry.insert(dry.end(), job.begin(), job.end());
  const ProcessResult plan = Batch(dry);
  EXPECT_EQ(plan.status, 1);
  EXPECT_TRUE(Contains(plan.out, "  a.jpg -> x000.jpg\n")) << plan.out;
  EXPECT_TRUE(Contains(plan.out, "! b.jpg -> x001.jpg: ")) << plan.out;
  EXPECT_EQ(LineCount(plan.out), 3u) << plan.out;
  EXPECT_EQ(dir_.Contents(), before);

  Args run = {"--delete-old"};
  run.insert(run.end(), job.begin(), job.end());
  const ProcessResult result = Batch(run);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.starts_with(std::string(kRunFailed) + "\n")) << result.err;
  EXPECT_GE(LineCount(result.err), 2u) << result.err;
  EXPECT_TRUE(Contains(result.err, "x001.jpg")) << result.err;

  const Files after = dir_.Contents();
  EXPECT_EQ(after.at("x001.jpg"), "MINE");
  EXPECT_EQ(after.at("x000.jpg"), "A");
  // b.jpg's content is kept: under its old name, or waiting in the temporary folder.
  const bool kept = after.contains("b.jpg") && after.at("b.jpg") == "B";
  const bool parked = after.contains("Zididozo/x001.jpg") && after.at("Zididozo/x001.jpg") == "B";
  EXPECT_TRUE(kept || parked);
}

// New names the run must refuse: the dry run marks exactly those entries, and the run then keeps
// their old files and writes nothing outside the folder.
TEST_F(BatchTest, RefusedNewNamesAreMarkedAndKept) {
  struct Case {
    std::string what;
    std::string prefix;
    int files;
    std::vector<std::string> marked;  // old names of the marked entries
  };
  const std::vector<Case> cases = {
      {"separator", "sub/", 2, {"f0000.jpg", "f0001.jpg"}},
      {"parent", "../", 2, {"f0000.jpg", "f0001.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir outer;
    const fs::path folder = outer / "photos";
    fs::create_directories(folder / "sub");
    for (int i = 0; i < c.files; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "f%04d.jpg", i);
      std::ofstream(folder / name, std::ios::binary) << name;
    }
    const Files before = outer.Contents();

    const ProcessResult plan = Batch({"-n", "-p", c.prefix, folder.string()});
    EXPECT_EQ(plan.status, 1);
    EXPECT_EQ(LineCount(plan.out), static_cast<std::size_t>(c.files) + 1);
    std::vector<std::string> marked;
    std::istringstream lines(plan.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("! ")) marked.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    EXPECT_EQ(marked, c.marked) << plan.out;
    EXPECT_EQ(outer.Contents(), before);

    const ProcessResult run = Batch({"--delete-old", "-p", c.prefix, folder.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with(std::string(kRunFailed) + "\n")) << run.err;
    const Files after = outer.Contents();
    for (const std::string& name : c.marked) EXPECT_EQ(after.at("photos/" + name), name);
    for (const auto& [path, content] : after) {
      EXPECT_TRUE(path.starts_with("photos/") && !path.starts_with("photos/sub/")) << path;
    }
    EXPECT_EQ(after.size(), before.size());
  }
}

// More than 1,000 files count on past 999 with wider numbers, so that every file is renamed.
TEST_F(BatchTest, MoreThanAThousandFilesCountOnWithWiderNumbers) {
  TempDir dir;
  for (int i = 0; i < 1001; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d.jpg", i);
    std::ofstream(dir / name, std::ios::binary) << name;
  }
  const ProcessResult plan = Batch({"-n", "-p", "x", "-s", "999", dir.path().string()});
  EXPECT_EQ(plan.status, 0) << plan.out;
  EXPECT_TRUE(plan.out.starts_with("  f0000.jpg -> x0999.jpg\n  f0001.jpg -> x1000.jpg\n"))
      << plan.out.substr(0, 200);
  EXPECT_TRUE(Contains(plan.out, "  f1000.jpg -> x1999.jpg\n"));
  EXPECT_FALSE(Contains(plan.out, "\n! "));

  const ProcessResult run = Batch({"--delete-old", "-p", "x", dir.path().string()});
  EXPECT_EQ(run.status, 0) << run.err;
  const Files after = dir.Contents();
  EXPECT_EQ(after.size(), 1001u);
  EXPECT_EQ(after.at("x0000.jpg"), "f0000.jpg");
  EXPECT_EQ(after.at("x1000.jpg"), "f1000.jpg");
}

#ifdef PELMO_WITH_EXIV2  // a build without Exiv2 reads no EXIF time
// A camera card: two cameras' JPEGs with EXIF dates, a RAW+JPEG pair with its sidecar, and a
// picture without EXIF, whose modification time places it.
class PhotoBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC0", 1);  // pelmo-batch reads EXIF times without offset as local time
    using testing::ExifFields;
    const auto shot = [](const char* date, const char* sub = "", const char* offset = "") {
      ExifFields fields;
      fields.date_time_original = date;
      fields.sub_sec = sub;
      fields.offset = offset;
      return fields;
    };
    Put("A_001.jpg", testing::JpegWithExif(shot("2023:08:14 09:30:20")));
    Put("A_002.jpg", testing::JpegWithExif(shot("2023:08:14 09:30:15", "5")));
    Put("B_001.jpg", testing::JpegWithExif(shot("2023:08:14 18:30:15", "25", "+09:00")));
    Put("DSC9.ARW", testing::TiffBlock(shot("2023:08:14 09:30:30")));
    Put("DSC9.JPG", testing::JpegWithExif(shot("2023:08:14 09:30:30")));
    Put("DSC9.ARW.xmp", "<x:xmpmeta/>");
    Put("phone.png", "PNG");
    SetModified("phone.png", 1692005425);     // 2023-08-14 09:30:25 UTC
    SetModified("DSC9.ARW.xmp", 1700000000);  // edited months later
  }
  void TearDown() override { ::unsetenv("TZ"); }

  void Put(const std::string& name, const std::string& content) {
    dir_.Write(name, content);
    contents_[name] = content;
    SetModified(name, 1600000000);
  }
  void SetModified(const std::string& name, std::int64_t seconds) {
    fs::last_write_time(dir_ / name, std::chrono::file_clock::from_sys(
                                         std::chrono::sys_seconds(std::chrono::seconds(seconds))));
  }
  std::string Folder() const { return dir_.path().string(); }

  TempDir dir_;
  Files contents_;  // of every file put there, by its old name
};

TEST_F(PhotoBatchTest, PairsAndTimeOrder) {
  struct Case {
    const char* label;
    Args options;
    Args names;
    std::vector<std::pair<std::string, std::string>> renamed;  // new name, old name
  };
  const std::vector<Case> cases = {
      {"--pairs: one number per shot, in the list's order",
       {"--pairs"},
       {},
       {{"p000.jpg", "A_001.jpg"},
        {"p001.jpg", "A_002.jpg"},
        {"p002.jpg", "B_001.jpg"},
        {"p003.ARW", "DSC9.ARW"},
        {"p003.ARW.xmp", "DSC9.ARW.xmp"},
        {"p003.JPG", "DSC9.JPG"},
        {"p004.png", "phone.png"}}},
      {"--by-time: every file by its own time",
       {"--by-time"},
       {},
       {{"p000.jpg", "B_001.jpg"},  // 09:30:15.25 UTC
        {"p001.jpg", "A_002.jpg"},
        {"p002.jpg", "A_001.jpg"},
        {"p003.png", "phone.png"},
        {"p004.ARW", "DSC9.ARW"},
        {"p005.JPG", "DSC9.JPG"},
        {"p006.xmp", "DSC9.ARW.xmp"}}},
      {"both: the sidecar keeps its shot's number and place",
       {"--by-time", "--pairs"},
       {},
       {{"p000.jpg", "B_001.jpg"},  // 09:30:15.25 UTC
        {"p001.jpg", "A_002.jpg"},
        {"p002.jpg", "A_001.jpg"},
        {"p003.png", "phone.png"},
        {"p004.ARW", "DSC9.ARW"},
        {"p004.ARW.xmp", "DSC9.ARW.xmp"},
        {"p004.JPG", "DSC9.JPG"}}},
      {"--by-time orders the NAMEs given too",
       {"--by-time"},
       {"phone.png", "A_001.jpg", "A_002.jpg"},
       {{"p000.jpg", "A_002.jpg"}, {"p001.jpg", "A_001.jpg"}, {"p002.png", "phone.png"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir fresh;
    for (const auto& [name, content] : contents_) {
      fs::copy_file(dir_ / name, fresh / name);
      fs::last_write_time(fresh / name, fs::last_write_time(dir_ / name));
    }
    Args args = {"--delete-old", "-p", "p"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(fresh.path().string());
    args.insert(args.end(), c.names.begin(), c.names.end());
    const ProcessResult result = Batch(args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out + result.err, "");
    Files expected = contents_;
    for (const auto& [new_name, old_name] : c.renamed) {
      expected.erase(old_name);
      expected[new_name] = contents_.at(old_name);
    }
    EXPECT_EQ(fresh.Contents(), expected);
  }
}

// The dry run shows the order it will use and, behind each entry, the time that placed it.
TEST_F(PhotoBatchTest, DryRunShowsTheOrderAndTheTimesUsed) {
  const Files before = dir_.Contents();
  const ProcessResult result = Batch({"-n", "--by-time", "--pairs", "-p", "p", Folder()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "  B_001.jpg -> p000.jpg  (撮影 2023-08-14 18:30:15.25 +09:00)\n"
            "  A_002.jpg -> p001.jpg  (撮影 2023-08-14 09:30:15.5)\n"
            "  A_001.jpg -> p002.jpg  (撮影 2023-08-14 09:30:20)\n"
            "  phone.png -> p003.png  (更新 2023-08-14 09:30:25 +00:00)\n"
            "  DSC9.ARW -> p004.ARW  (撮影 2023-08-14 09:30:30)\n"
            "  DSC9.ARW.xmp -> p004.ARW.xmp  (更新 2023-11-14 22:13:20 +00:00)\n"
            "  DSC9.JPG -> p004.JPG  (撮影 2023-08-14 09:30:30)\n"
            "撮影日時順: 撮影日時 5 件、更新日時 2 件\n"
            "7 件中 7 件を改名します（古いファイルは削除します）\n");
  EXPECT_EQ(dir_.Contents(), before);

  // Saving the list after --by-time writes the time order.
  const fs::path list = dir_ / "order.txt";
  const ProcessResult saved = Batch({"--by-time", "--save-list", list.string(), Folder()});
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(TempDir::ReadFile(list),
            "B_001.jpg\r\nA_002.jpg\r\nA_001.jpg\r\nphone.png\r\nDSC9.ARW\r\nDSC9.JPG\r\n"
            "DSC9.ARW.xmp\r\n");
}

#ifdef __linux__
// pelmo-batch loads its EXIF reader only for --by-time. A copy of the program without the
// module beside it refuses that order instead of ordering by modification times unasked, and
// still renames without it.
TEST_F(PhotoBatchTest, WithoutItsExifModuleTimeOrderIsRefusedAndRenamingStillWorks) {
  TempDir lone;
  const fs::path program = lone / "pelmo-batch";
  fs::copy_file(PELMO_BATCH_PATH, program);
  fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
  const Files before = dir_.Contents();
  const ProcessResult refused =
      testing::RunProcess(program.string(), {"--delete-old", "--by-time", "-p", "p", Folder()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "pelmo-batch: 撮影日時を読むモジュール pelmo-exif.so を読み込めないので、"
            "撮影日時の順に並べられません\n");
  EXPECT_EQ(dir_.Contents(), before);

  const ProcessResult plain =
      testing::RunProcess(program.string(), {"--delete-old", "-p", "p", Folder(), "phone.png"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_TRUE(fs::exists(dir_ / "p000.png"));
}
#endif  // __linux__
#endif  // PELMO_WITH_EXIV2

// Names in any script go in as arguments and come out in the plan unchanged (on Windows through
// the UTF-16 command line, whatever the ANSI code page holds).
TEST_F(BatchTest, NamesInAnyScriptPassThrough) {
  TempDir dir;
  dir.Write("写真.jpg", "J");
  dir.Write("한글.jpg", "K");
  dir.Write("café.jpg", "C");
  const ProcessResult plan =
      Batch({"-n", "-p", "旅", dir.path().string(), "한글.jpg", "café.jpg", "写真.jpg"});
  EXPECT_EQ(plan.status, 0) << plan.err;
  EXPECT_TRUE(plan.out.starts_with(
      "  한글.jpg -> 旅000.jpg\n  café.jpg -> 旅001.jpg\n  写真.jpg -> 旅002.jpg\n"))
      << plan.out;
  const ProcessResult run =
      Batch({"--delete-old", "-p", "旅", dir.path().string(), "한글.jpg", "café.jpg"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(dir.Contents(), (Files{{"写真.jpg", "J"}, {"旅000.jpg", "K"}, {"旅001.jpg", "C"}}));
}

// With --txt, a companion name that the run will find taken: the dry run marks the entry with
// the run's own problem and fails as the run does.
TEST_F(BatchTest, DryRunSeesTheCompanionFiles) {
  struct Case {
    std::string what;
    Files files;
    Args job;
    std::string plan;  // the dry run's lines before its summary
  };
  const std::string taken = "」を作れません: 同じ名前のファイルがすでにあります\n";
  const std::vector<Case> cases = {
      {"a file outside the job",
       {{"a.jpg", "A"}, {"b.jpg", "B"}, {"d000.txt", "MINE"}},
       {"-p", "d", "a.jpg", "b.jpg"},
       "! a.jpg -> d000.jpg: テキストファイル「d000.txt" + taken + "  b.jpg -> d001.jpg\n"},
      {"a text file of the job that takes the companion's name",
       {{"a.jpg", "A"}, {"a.txt", "T"}},
       {"--pairs", "-p", "d", "a.jpg", "a.txt"},
       "! a.jpg -> d000.jpg: テキストファイル「d000.txt" + taken +
           "! a.txt -> d000.txt: テキストファイル「d000.txt" + taken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const auto& [name, content] : c.files) dir.Write(name, content);
    Args job = c.job;
    job.insert(job.end() - 2, dir.path().string());
    job.insert(job.begin(), "-t");
    const Files before = dir.Contents();

    Args dry = job;
    dry.insert(dry.begin(), "-n");
    const ProcessResult plan = Batch(dry);
    EXPECT_EQ(plan.status, 1);
    EXPECT_TRUE(plan.out.starts_with(c.plan)) << plan.out;
    EXPECT_TRUE(Contains(plan.out, "件を改名します、テキストファイル ")) << plan.out;
    EXPECT_EQ(dir.Contents(), before);

    job.insert(job.begin(), "--delete-old");
    const ProcessResult run = Batch(job);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with(std::string(kRunFailed) + "\n")) << run.err;
    EXPECT_TRUE(Contains(run.err, "テキストファイル「d000.txt" + taken)) << run.err;
  }
}

#ifndef _WIN32
// A name as the shell reads it back: $'...' with its escapes, or the text as it is.
std::string ShellWord(const std::string& printed) {
  if (!printed.starts_with("$'") || !printed.ends_with("'") || printed.size() < 3) return printed;
  std::string name;
  for (std::size_t i = 2; i + 1 < printed.size(); ++i) {
    if (printed[i] != '\\') {
      name += printed[i];
      continue;
    }
    const char c = printed[++i];
    switch (c) {
      case 'n':
        name += '\n';
        break;
      case 't':
        name += '\t';
        break;
      case 'r':
        name += '\r';
        break;
      case '\\':
        name += '\\';
        break;
      case '\'':
        name += '\'';
        break;
      default:  // three octal digits
        name +=
            static_cast<char>((c - '0') * 64 + (printed[i + 1] - '0') * 8 + (printed[i + 2] - '0'));
        i += 2;
    }
  }
  return name;
}

// Whether a text could reach a terminal without any byte taken as a command: well-formed UTF-8
// with no control character but the line feed.
bool SafeForATerminal(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || (c >= 0x20 && c < 0x7F)) {
      ++i;
      continue;
    }
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) return false;  // C1
    i += length;
  }
  return true;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The names in 「」 of a problem line, as the shell reads them back.
std::vector<std::string> QuotedNames(const std::string& line) {
  std::vector<std::string> names;
  for (std::size_t at = line.find("「"); at != std::string::npos; at = line.find("「", at)) {
    at += std::string("「").size();
    const std::size_t end = line.find("」", at);
    if (end == std::string::npos) break;
    names.push_back(ShellWord(line.substr(at, end - at)));
    at = end;
  }
  return names;
}

// "  old -> new" (or "! old -> new: problem") read back as the two names.
std::pair<std::string, std::string> EntryNames(const std::string& line) {
  const std::size_t arrow = line.find(" -> ", 2);
  std::size_t end = line.find(": ", arrow);
  if (end == std::string::npos) end = line.size();
  return {ShellWord(line.substr(2, arrow - 2)), ShellWord(line.substr(arrow + 4, end - arrow - 4))};
}

// Names with control characters, bytes that are no UTF-8 and blanks at their ends: every line of
// the plan, of the problems and of the undo's plan is one entry, its names read back byte for
// byte, and nothing reaches the terminal as a command.
TEST(BatchNames, HostileNamesArePrintedAsTheShellReadsThemBack) {
  const std::vector<std::string> names = {"a\nb.jpg",       "tab\there.jpg",   "\x1b[31mred.jpg",
                                          "del\x7f.jpg",    "bad\xff\xfe.jpg", "-dash.jpg",
                                          " lead.jpg",      "trail.jpg ",      "in side.jpg",
                                          "c1\xc2\x9b.jpg", "$'x'.jpg",        "it's\\.jpg"};
  TempDir dir;
  for (const std::string& name : names) dir.Write(name, name);
  const auto job = [&](Args options) {
    options.push_back("--");
    options.push_back(dir.path().string());
    options.insert(options.end(), names.begin(), names.end());
    return options;
  };
  const std::string prefix = "\x1b]0;x\x07";  // sets a terminal's title where printed raw

  // The plan.
  const ProcessResult plan = Batch(job({"-n", "-p", prefix}));
  EXPECT_EQ(plan.status, 0) << plan.err;
  EXPECT_TRUE(SafeForATerminal(plan.out)) << plan.out;
  std::vector<std::string> lines = LinesOf(plan.out);
  ASSERT_EQ(lines.size(), names.size() + 1) << plan.out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const std::string number = std::string(i < 10 ? "00" : "0") + std::to_string(i);
    const std::string fresh = prefix + number + names[i].substr(names[i].rfind('.'));
    EXPECT_EQ(EntryNames(lines[i]), std::make_pair(names[i], fresh)) << lines[i];
  }
  EXPECT_TRUE(Contains(plan.out, "  in side.jpg -> $'\\033]0;x\\007008.jpg'\n")) << plan.out;

  // The problem lines of the plan and of the run: every entry refused for its new name.
  const ProcessResult refused = Batch(job({"-n", "-p", prefix + "/"}));
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(SafeForATerminal(refused.out)) << refused.out;
  lines = LinesOf(refused.out);
  ASSERT_EQ(lines.size(), names.size() + 1) << refused.out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const auto [old_name, new_name] = EntryNames(lines[i]);
    EXPECT_EQ(old_name, names[i]);
    EXPECT_EQ(QuotedNames(lines[i]), (std::vector<std::string>{old_name, new_name})) << lines[i];
  }
  const ProcessResult run = Batch(job({"--delete-old", "-p", prefix + "/"}));
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(SafeForATerminal(run.err)) << run.err;
  lines = LinesOf(run.err);
  ASSERT_EQ(lines.size(), names.size() + 1) << run.err;
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(QuotedNames(lines[i + 1]).front(), names[i]) << lines[i + 1];

  // The undo's plan, with one renamed file changed since.
  ASSERT_EQ(Batch(job({"--delete-old", "-p", prefix})).status, 0);
  const std::string changed = prefix + "001" + names[1].substr(names[1].rfind('.'));
  dir.Write(changed, "edited");
  const ProcessResult undo = Batch({"-n", "--undo", dir.path().string()});
  EXPECT_EQ(undo.status, 1);
  EXPECT_TRUE(SafeForATerminal(undo.out)) << undo.out;
  lines = LinesOf(undo.out);
  ASSERT_EQ(lines.size(), names.size() + 1) << undo.out;
  std::set<std::string> back;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto [now, then] = EntryNames(lines[i]);
    back.insert(then);
    if (now == changed) {
      EXPECT_EQ(QuotedNames(lines[i]), (std::vector<std::string>{now, then})) << lines[i];
    }
  }
  EXPECT_EQ(back, std::set<std::string>(names.begin(), names.end()));
}
#endif

#ifdef _WIN32
// On a Windows console the question and the messages are written as UTF-16, so that they show
// as they are whatever the console's code page; the answer is read so too.
TEST_F(BatchTest, TheQuestionAndTheMessagesShowOnAWindowsConsole) {
  TempDir dir;
  dir.Write("写真.jpg", "J");
  dir.Write("x000.jpg", "MINE");
  dir.Write("b.jpg", "B");
  const ProcessResult result =
      Batch({"-p", "x", dir.path().string(), "写真.jpg", "b.jpg"}, Input::kConsole, "ok\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(Contains(result.err, kQuestion)) << result.err;
  EXPECT_TRUE(Contains(result.err, kRunFailed)) << result.err;
  EXPECT_TRUE(Contains(result.err, "「写真.jpg」")) << result.err;
  EXPECT_EQ(dir.Contents(), (Files{{"写真.jpg", "J"}, {"x000.jpg", "MINE"}, {"x001.jpg", "B"}}));
}

// Windows compares names without case: a name given in other capitals is the listed file, and
// the job holds it as the list shows it.
TEST_F(BatchTest, NamesInOtherCapitalsAreTheListedFilesOnWindows) {
  const ProcessResult plan = Batch({"-n", "-p", "q", Folder(), "C.JPG", "a.JPG"});
  EXPECT_EQ(plan.status, 0) << plan.err;
  EXPECT_TRUE(plan.out.starts_with("  c.jpg -> q000.jpg\n  a.jpg -> q001.jpg\n")) << plan.out;
}
#endif

#ifndef _WIN32
// pelmo-batch killed while it copies (--keep-old makes a copy of every file): no file under a
// name a user sees is a part of a copy. What it leaves under a hidden name, the next run
// removes.
TEST(BatchKill, ACopyKilledHalfWayLeavesNoFileUnderAVisibleName) {
  constexpr std::size_t kSize = 48u << 20;
  const std::vector<std::string> names = {"a.raw", "b.raw", "c.raw"};
  bool killed_in_a_copy = false;
  for (int attempt = 0; attempt < 3 && !killed_in_a_copy; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    TempDir dir;
    std::map<std::string, std::string> originals;
    for (std::size_t i = 0; i < names.size(); ++i) {
      originals[names[i]] = std::string(kSize, static_cast<char>('a' + i));
      dir.Write(names[i], originals[names[i]]);
    }
    std::vector<std::string> args = {PELMO_BATCH_PATH, "--keep-old", "-p", "k",
                                     dir.path().string()};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    // Kill it as soon as a copy is on its way (under a hidden name, or any other).
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      bool copying = false;
      std::error_code error;
      for (fs::recursive_directory_iterator it(dir.path(), error), end; !error && it != end;
           it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code size_error;
        const bool growing = originals.count(name) == 0 && it->is_regular_file(size_error) &&
                             fs::file_size(it->path(), size_error) < kSize && !size_error;
        copying = copying || name.rfind(".pelmo-part-", 0) == 0 || growing;
      }
      if (copying) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        killed_in_a_copy = WIFSIGNALED(status);
        break;
      }
    }
    // Every visible file is whole: an original, or a whole copy of one.
    std::size_t parts = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().filename().string();
      if (name.rfind(".pelmo-part-", 0) == 0) {
        ++parts;
        continue;
      }
      const std::string content = TempDir::ReadFile(entry.path());
      bool whole = false;
      for (const auto& [original, data] : originals) whole = whole || content == data;
      EXPECT_TRUE(whole) << entry.path() << " holds " << content.size() << " bytes of a copy";
    }
    for (const auto& [name, data] : originals) EXPECT_EQ(dir.Read(name), data) << name;
    // The repair of the killed run removes what was half-made.
    const ProcessResult again = Batch({"--recover", dir.path().string()});
    EXPECT_NE(again.status, -1) << again.err;
    std::size_t parts_left = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
      parts_left += entry.path().filename().string().rfind(".pelmo-part-", 0) == 0;
    EXPECT_EQ(parts_left, 0u) << parts << " half-made copies were left";
  }
  EXPECT_TRUE(killed_in_a_copy) << "pelmo-batch was never caught copying";
}
#endif

// Whatever a command prints about a failure, its exit status says too: never 0 beside a
// problem line, and a command that went well prints nothing on standard error.
TEST_F(BatchTest, EveryCommandThatPrintsAFailureExitsNonZero) {
  struct Case {
    const char* label;
    std::function<void(const TempDir&)> setup;  // what the folder holds before the command
    Args args;                                  // the command, FOLDER standing for the folder
    bool fails;
  };
  const auto plain = [](const TempDir& dir) {
    dir.Write("a.jpg", "A");
    dir.Write("b.jpg", "B");
  };
  const auto leftover = [plain](const TempDir& dir) {
    plain(dir);
    fs::create_directory(dir / "Zididozo");
    dir.Write("Zididozo/left.jpg", "L");
  };
#ifndef _WIN32
  // A run killed at its question, x000.jpg waiting in Zididozo under its own name.
  const auto killed_at_question = [plain](const TempDir& dir) {
    plain(dir);
    dir.Write("x000.jpg", "X");
    testing::BackgroundProcess run(PELMO_BATCH_PATH,
                                   {"-p", "x", dir.path().string(), "x000.jpg", "b.jpg"}, true);
    EXPECT_TRUE(run.WaitFor("[OK/Cancel]"));
    run.Kill();
  };
#endif
  const std::vector<Case> cases = {
      {"a plain run", plain, {"--delete-old", "-p", "n", "FOLDER"}, false},
      {"a run that brings leftovers out of Zididozo",
       leftover,
       {"--delete-old", "-p", "n", "FOLDER"},
       true},
      {"a run keeping the old files, leftovers in Zididozo",
       leftover,
       {"--keep-old", "-p", "n", "FOLDER"},
       true},
      {"a run whose new name is taken",
       [plain](const TempDir& dir) {
         plain(dir);
         dir.Write("n000.jpg", "taken");
       },
       {"--delete-old", "-p", "n", "FOLDER", "a.jpg"},
       true},
      {"a dry run, leftovers in Zididozo", leftover, {"-n", "-p", "n", "FOLDER"}, true},
      {"an undo with nothing to undo", plain, {"--undo", "FOLDER"}, true},
      {"a repair with nothing to repair", plain, {"--recover", "FOLDER"}, false},
#ifndef _WIN32
      {"a repair", killed_at_question, {"--recover", "FOLDER"}, false},
      {"a repair that leaves a file alone",
       [killed_at_question](const TempDir& dir) {
         killed_at_question(dir);
         fs::remove(dir / "x000.jpg");
         fs::remove(dir / "Zididozo/x000.jpg");
       },
       {"--recover", "FOLDER"},
       true},
#endif
      {"a list that cannot be saved",
       plain,
       {"--save-list", "FOLDER/no-such-folder/list.txt", "FOLDER"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    c.setup(dir);
    Args args = c.args;
    for (std::string& arg : args) {
      if (arg.rfind("FOLDER", 0) == 0) arg = dir.path().string() + arg.substr(6);
    }
    const ProcessResult result = Batch(args);
    if (c.fails) {
      EXPECT_EQ(result.status, 1) << result.out << result.err;
      EXPECT_FALSE(result.out.find("! ") == std::string::npos && result.err.empty());
    } else {
      EXPECT_EQ(result.status, 0) << result.out << result.err;
      EXPECT_EQ(result.err, "");
    }
  }
}

TEST_F(BatchTest, SaveListWritesTheCurrentNamesAndStops) {
  const fs::path given = dir_ / "given.txt";
  const fs::path all = dir_ / "all.txt";
  ProcessResult result = Batch({"--save-list", given.string(), Folder(), "c.jpg", "a.jpg"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_EQ(TempDir::ReadFile(given), "c.jpg\r\na.jpg\r\n");

  // Without names: every file of the list, which by now shows given.txt too.
  result = Batch({"-p", "ignored", "--save-list=" + all.string(), Folder()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(TempDir::ReadFile(all), "a.jpg\r\nb.jpg\r\nc.jpg\r\ngiven.txt\r\n");
  EXPECT_EQ(dir_.Read("a.jpg"), "A");  // nothing renamed
  EXPECT_FALSE(fs::exists(dir_ / "Zididozo"));

  result = Batch({"--save-list", (dir_ / "gone" / "list.txt").string(), Folder()});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(Contains(result.err, "list.txt")) << result.err;
}

}  // namespace
}  // namespace pelmo
