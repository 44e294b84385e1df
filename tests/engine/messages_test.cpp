// The words the tool shows for each status: one exact problem line per kind of refusal or
// failure, formed from the problem's names and cause.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cerrno>
#include <set>
#include <string>
#include <system_error>

#include "engine.h"

namespace pelmo {
namespace {

// Makes a code of the generic category, so the rows mean the same on every system.
std::error_code Cause(std::errc e) { return std::make_error_code(e); }

// The lines are compared whole, so any change to the wording must be made here as well. A cause is
// told after a colon at the end (kWorkFolderUnusable), in brackets (kCopyNotOnDisk) or not at all
// (kListedTwice). File names stand in 「」, but the paths in the kListNotSaved and kJournalUnusable
// lines stand bare.
TEST(ProblemLine, EachStatusGivesItsLine) {
  // Used wherever a line only needs some cause to tell; how each cause is worded is checked in a
  // test of its own further down.
  const std::error_code io = Cause(std::errc::io_error);
  const std::error_code exists = Cause(std::errc::file_exists);
  struct Case {
    Status status;
    // An empty pair of braces gives a code that means no error, for the lines that tell no cause.
    std::error_code cause;
    // What this holds depends on the status: mostly the old name, but the new one for the undo and
    // repair lines, and a full path for kListNotSaved. A line need not show it: kWaitsInTemp is
    // given a.jpg and names only x000.jpg.
    std::string name;
    // Mostly the new name. The undo lines turn the pair round and hold the old name here, and
    // kDeleteKeptAside holds the name under which the file is left.
    std::string other;
    // Empty for kDone, which is no problem and has no words. Long lines are split into adjacent
    // literals, even inside a name, and the compiler joins them again.
    std::string line;
  } cases[] = {
      {Status::kDone, {}, "a.jpg", "x000.jpg", ""},
      // Refused by the plan.
      {Status::kNoWorkFolder,
       {},
       "",
       "",
       "作業フォルダが決まっていないので、名前は変わっていません"},
      {Status::kWorkFolderUnusable, io, "", "",
       "作業フォルダを開けないので、名前は変わっていません: 読み書きのエラーです"},
      {Status::kTempIsLink,
       {},
       "",
       "",
       "「Zididozo」はシンボリックリンクなので一時フォルダに使えず、名前は変わっていません"},
      {Status::kTempIsFile,
       {},
       "",
       "",
       "「Zididozo」という名前のファイルがあるので一時フォルダを作れず、名前は変わっていません"},
      {Status::kTempUnknown, io, "", "",
       "一時フォルダ「Zididozo」を確かめられないので、名前は変わっていません: "
       "読み書きのエラーです"},
      {Status::kOldNameNotPlain,
       {},
       "../a.jpg",
       "x000.jpg",
       "「../a.jpg」を「x000.jpg」にできません: 元の名前がこのフォルダのファイル名ではありません"},
      {Status::kListedTwice,
       {},
       "a.jpg",
       "x001.jpg",
       "「a.jpg」を「x001.jpg」にできません: 同じファイルが前の項目にもあります"},
      {Status::kNewNameInvalid, Cause(std::errc::invalid_argument), "a.jpg", "sub/x000.jpg",
       "「a.jpg」を「sub/x000.jpg」にできません: ファイル名として使えない名前です"},
      {Status::kNewNameIsTemp,
       {},
       "a.jpg",
       "zididozo",
       "「a.jpg」を「zididozo」にできません: 一時フォルダと同じ名前です"},
      {Status::kNewNameIsPart,
       {},
       "a.jpg",
       ".pelmo-part-1.jpg",
       "「a.jpg」を「.pelmo-part-1.jpg」にできません: "
       "「.pelmo-part-」で始まる名前は作りかけのコピーに使うので付けられません"},
      {Status::kNewNameNotHeld,
       {},
       "a.jpg",
       "a:b.jpg",
       "「a.jpg」を「a:b.jpg」にできません: このドライブでは使えない名前です (: * ? \" < > | \\ "
       "と制御文字、末尾の「.」と空白、255文字を超える長さ)"},
      {Status::kOldFileUnreadable, Cause(std::errc::no_such_file_or_directory), "a.jpg", "x000.jpg",
       "「a.jpg」を「x000.jpg」にできません: ファイルがありません"},
      {Status::kNotPlainFile,
       {},
       "a.jpg",
       "x000.jpg",
       "「a.jpg」を「x000.jpg」にできません: 通常のファイルではありません"},
      {Status::kDuplicateNewName,
       {},
       "a.jpg",
       "x000.jpg",
       "「a.jpg」を「x000.jpg」にできません: 前の項目と同じ新しい名前です"},
      {Status::kNewNameAlsoLater,
       {},
       "a.jpg",
       "x000.jpg",
       "「a.jpg」の新しい名前「x000.jpg」は後の項目と同じなので、の名前は変わりません"},
      {Status::kLeftoverInTemp,
       {},
       "a.jpg",
       "x000.jpg",
       "「a.jpg」を「x000.jpg」にできません: 「Zididozo」に同じ名前のファイルが残っています"},
      {Status::kDestinationTaken, exists, "a.jpg", "x000.jpg",
       "「a.jpg」を「x000.jpg」にできません: 同じ名前のファイルがすでにあります"},
      {Status::kDestinationStays,
       {},
       "a.jpg",
       "x000.jpg",
       "「a.jpg」を「x000.jpg」にできません: 同じ名前の「x000.jpg」が消されずに残ります"},
      // What the run did.
      {Status::kWaitsInTemp,
       {},
       "a.jpg",
       "x000.jpg",
       "「x000."
       "jpg」と同じ名前のファイルがあるので、名前を変えたファイルは「Zididozo」に残っています"},
      {Status::kTempNotMade, io, "", "",
       "一時フォルダ「Zididozo」を作れないので、名前は変わっていません: 読み書きのエラーです"},
      {Status::kTempExisted,
       {},
       "",
       "",
       "一時フォルダ「Zididozo」が前からあります。中のファイルも作業フォルダに戻します"},
      {Status::kTempUnlistable, io, "", "",
       "一時フォルダ「Zididozo」の中を読めません: 読み書きのエラーです"},
      {Status::kNotMade, io, "a.jpg", "x000.jpg",
       "「a.jpg」を「x000.jpg」にできません: 読み書きのエラーです"},
      {Status::kCopyNotOnDisk, io, "a.jpg", "x000.jpg",
       "「a.jpg」を「x000.jpg」にできません: コピーをディスクに書き込めません "
       "(読み書きのエラーです)"},
      {Status::kTempNotOnDisk, io, "", "",
       "一時フォルダ「Zididozo」をディスクに書き込めないので、古いファイルは削除しません: "
       "読み書きのエラーです"},
      {Status::kWorkNotOnDiskKeepOld, io, "", "",
       "作業フォルダをディスクに書き込めないので、古いファイルは削除しません: "
       "読み書きのエラーです"},
      {Status::kReadOnlyKept, {}, "a.jpg", "", "「a.jpg」は読み取り専用なので削除しません"},
      {Status::kMoveFailed, exists, "a.jpg", "x000.jpg",
       "「a.jpg」を「x000.jpg」にできません: 同じ名前のファイルがすでにあります"},
      {Status::kCannotRestore, io, "a.jpg", "x000.jpg",
       "「a.jpg」を元の名前に戻せないので、「Zididozo」に「x000.jpg」という名前で残っています: "
       "読み書きのエラーです"},
      {Status::kCannotDelete, io, "a.jpg", "", "「a.jpg」を削除できません: 読み書きのエラーです"},
      {Status::kChangedMeanwhile, {}, "a.jpg", "", "「a.jpg」が途中で変わったので削除しません"},
      {Status::kNothingToRename, {}, "", "", "名前を変えるファイルがありません"},
      {Status::kCopyBesideNotMade, io, "a.jpg", "x000.jpg",
       "「a.jpg」の名前を変えたコピー「x000.jpg」を作れません: 読み書きのエラーです"},
      {Status::kLeftoverUnknown, io, "old.jpg", "",
       "「Zididozo」の「old.jpg」を確かめられないので残します: 読み書きのエラーです"},
      {Status::kLeftoverNotFile,
       {},
       "old.jpg",
       "",
       "「Zididozo」の「old.jpg」はファイルではないので残します"},
      {Status::kCannotBringBack, io, "x000.jpg", "",
       "「x000.jpg」を作業フォルダに戻せないので、「Zididozo」に残っています: "
       "読み書きのエラーです"},
      {Status::kWorkNotOnDiskKeepTemp, io, "", "",
       "作業フォルダをディスクに書き込めないので、「Zididozo」のファイルは消しません: "
       "読み書きのエラーです"},
      {Status::kTempFileNotRemoved, io, "x000.jpg", "",
       "「Zididozo」の「x000.jpg」を削除できません: 読み書きのエラーです"},
      {Status::kTempKeptWithFiles,
       {},
       "",
       "",
       "「Zididozo」にファイルが残っているので、フォルダを残します"},
      {Status::kTempNotRemoved, Cause(std::errc::device_or_resource_busy), "", "",
       "一時フォルダ「Zididozo」を削除できません: ほかのプログラムが使用中です"},
      {Status::kWorkNotOnDisk, io, "", "",
       "作業フォルダをディスクに書き込めないので、名前の変更を最後まで記録できません: "
       "読み書きのエラーです"},
      // Companion files, the list file, deleting the listed files.
      {Status::kCompanionNoWorkFolder,
       {},
       "",
       "",
       "作業フォルダが決まっていないので、テキストファイルは作れません"},
      {Status::kCompanionNotMade, exists, "x000.txt", "",
       "テキストファイル「x000.txt」を作れません: 同じ名前のファイルがすでにあります"},
      {Status::kListNotSaved, io, "/home/u/list.txt", "",
       "リストファイル /home/u/list.txt を保存できません: 読み書きのエラーです"},
      {Status::kDeleteNoWorkFolder,
       {},
       "",
       "",
       "作業フォルダが決まっていないので、ファイルは削除しません"},
      {Status::kDeleteNotPlainName,
       {},
       "../a.jpg",
       "",
       "「../a.jpg」はこのフォルダのファイル名ではないので削除しません"},
      {Status::kDeleteNotFile, {}, "folder", "", "「folder」はファイルではないので削除しません"},
      {Status::kDeleteKeptAside, exists, "a.jpg", ".pelmo-deleting-0123456789ab",
       "「a.jpg」が途中で変わったので削除しませんが、元の名前に戻せないので"
       "「.pelmo-deleting-0123456789ab」という名前で残っています: "
       "同じ名前のファイルがすでにあります"},
      // Text files in the ANSI code page (Windows).
      {Status::kListNameNotInCodePage,
       {},
       "café.jpg",
       "",
       "「café.jpg」はこのシステムの文字コードで書けない文字を含むので、リストファイルに入れていま"
       "せん"},
      {Status::kCompanionNotInCodePage,
       {},
       "café000.txt",
       "café000.jpg",
       "テキストファイル「café000.txt」を作れません: 「café000.jpg」にこのシステムの文字コードで"
       "書けない文字があります"},
      // The journal, undo and repair.
      {Status::kRepairDue,
       {},
       "",
       "",
       "前回の名前の変更が途中で終わっているので、それを直すまで名前は変えません"},
      {Status::kFolderBusy, {}, "", "", "このフォルダでは別の名前の変更が進行中です"},
      {Status::kJournalNotWritten, io, "", "",
       "名前の変更の記録を書けないので、名前は変わっていません: 読み書きのエラーです"},
      {Status::kJournalUnusable,
       {},
       "/s/pelmo/1.journal",
       "",
       "記録ファイル /s/pelmo/1.journal は壊れているか、このフォルダのものではないので使いません"},
      {Status::kNothingToUndo, {}, "", "", "元に戻せる名前の変更がありません"},
      {Status::kUndoChangedSince,
       {},
       "x000.jpg",
       "a.jpg",
       "「x000.jpg」は前回の名前の変更の後で変わったので、「a.jpg」に戻しません"},
      {Status::kUndoOldFileGone,
       {},
       "x000.jpg",
       "a.jpg",
       "「a.jpg」がないので、そのコピー「x000.jpg」は削除しません"},
      {Status::kUndoNotRemoved, io, "x000.jpg", "",
       "「x000.jpg」を削除できないので、元に戻せません: 読み書きのエラーです"},
      {Status::kRepairLeftAlone,
       {},
       "x000.jpg",
       "",
       "「x000.jpg」は前回の名前の変更の記録と合わないので、そのままにします"},
      {Status::kRepairStepFailed, io, "x000.jpg", "",
       "前回の名前の変更を直すとき、「x000.jpg」を扱えませんでした: 読み書きのエラーです"},
      {Status::kJournalNotFound,
       {},
       "",
       "",
       "「Zididozo」がありますが、このフォルダの名前の変更の記録が見つからないので、直せません"},
  };
  // The statuses that have a row, as numbers, collected so that the loop after the table can find
  // one that was forgotten. A set holds a value once, so a second row for a status goes unnoticed.
  std::set<int> seen;
  for (const Case& c : cases) {
    // A failed comparison shows only the two texts; the number tells which row they belong to.
    SCOPED_TRACE(static_cast<int>(c.status));
    seen.insert(static_cast<int>(c.status));
    // Only four fields are given, so the fifth, the partner entry of a clash, stays at its
    // default. The next test fills it.
    EXPECT_EQ(ProblemLine({c.status, c.cause, c.name, c.other}), c.line);
  }
  // Every status has its row: each value up to the last one has a row, and no value beyond it
  // has a line the table does not know.
  const int last = static_cast<int>(Status::kJournalNotFound);
  // Relies on the statuses being numbered from 0 without holes: an unused number up to the last
  // one would be reported as missing its row. The last status is named by hand above, so a status
  // added after it has to take its place there and get a row. Until then the new status lands in
  // the other branch, which fails as soon as it has a line.
  for (int value = 0; value <= 255; ++value) {
    SCOPED_TRACE(value);
    if (value <= last) {
      // count gives 1 or 0 here, as a set keeps no repeats.
      EXPECT_EQ(seen.count(value), 1u) << "a status without its row";
    } else {
      // A cause and both names are passed along, so an empty line can only come from the unknown
      // status and not from missing parts.
      EXPECT_EQ(ProblemLine(
                    {static_cast<Status>(value), Cause(std::errc::io_error), "a.jpg", "x000.jpg"}),
                "")
          << "a status after the last one the table knows";
    }
  }
}

// The two lines of a clash name the other entry: the refused one the earlier entry that takes
// the name, the earlier one the later entry that keeps its old name.
TEST(ProblemLine, ClashLinesNameTheOtherEntry) {
  // The fifth field is the partner. Both a.jpg and c.jpg want x000.jpg; the earlier a.jpg gets it,
  // so the line about c.jpg names a.jpg.
  EXPECT_EQ(ProblemLine({Status::kDuplicateNewName, {}, "c.jpg", "x000.jpg", "a.jpg"}),
            "「c.jpg」を「x000.jpg」にできません: 前の項目「a.jpg」と同じ新しい名前です");
  // The same clash told from the other side: here the partner c.jpg appears twice, as the later
  // entry with the same new name and as the one whose name stays.
  EXPECT_EQ(ProblemLine({Status::kNewNameAlsoLater, {}, "a.jpg", "x000.jpg", "c.jpg"}),
            "「a.jpg」の新しい名前「x000.jpg」は後の項目「c.jpg」と同じなので、「c.jpg」の名前は"
            "変わりません");
  // A line that names no partner has none, and no empty quotes.
  EXPECT_EQ(ProblemLine({Status::kNotPlainFile, {}, "a.jpg", "x000.jpg", "c.jpg"}),
            "「a.jpg」を「x000.jpg」にできません: 通常のファイルではありません");
}

// The causes of failed file steps in the tool's words; a cause it has no words for is told as
// the system tells it.
TEST(ProblemLine, EachCauseInTheToolsWords) {
  // Different causes may share their words: permission_denied and operation_not_permitted give the
  // same text. The system rows hold the platform's own error numbers, which on Windows differ from
  // the errno values behind std::errc, so matching on the bare number would not find their words.
  // The last row takes its text from message() at run time, because that wording belongs to the
  // standard library and varies between systems.
  struct Case {
    std::error_code cause;
    std::string text;
  } cases[] = {
      {Cause(std::errc::no_such_file_or_directory), "ファイルがありません"},
      {Cause(std::errc::file_exists), "同じ名前のファイルがすでにあります"},
      {Cause(std::errc::permission_denied), "書き込みが許可されていません"},
      {Cause(std::errc::operation_not_permitted), "書き込みが許可されていません"},
      {Cause(std::errc::read_only_file_system), "読み取り専用のドライブです"},
      {Cause(std::errc::no_space_on_device), "ディスクの空きがありません"},
      {Cause(std::errc::filename_too_long), "名前が長すぎます"},
      {Cause(std::errc::is_a_directory), "同じ名前のフォルダがあります"},
      {Cause(std::errc::not_a_directory), "フォルダではありません"},
      {Cause(std::errc::directory_not_empty), "フォルダが空ではありません"},
      {Cause(std::errc::invalid_argument), "ファイル名として使えない名前です"},
      {Cause(std::errc::io_error), "読み書きのエラーです"},
      {Cause(std::errc::device_or_resource_busy), "ほかのプログラムが使用中です"},
  // The system's errors are the same causes as the portable ones.
#ifdef _WIN32
      {std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()), "ファイルがありません"},
      {std::error_code(ERROR_PATH_NOT_FOUND, std::system_category()), "ファイルがありません"},
      {std::error_code(ERROR_ALREADY_EXISTS, std::system_category()),
       "同じ名前のファイルがすでにあります"},
      {std::error_code(ERROR_FILE_EXISTS, std::system_category()),
       "同じ名前のファイルがすでにあります"},
      {std::error_code(ERROR_SHARING_VIOLATION, std::system_category()),
       "ほかのプログラムが使用中です"},
      {std::error_code(ERROR_WRITE_PROTECT, std::system_category()), "読み取り専用のドライブです"},
#else
      {std::error_code(ENOENT, std::system_category()), "ファイルがありません"},
      {std::error_code(EEXIST, std::system_category()), "同じ名前のファイルがすでにあります"},
#endif
      {Cause(std::errc::too_many_links), Cause(std::errc::too_many_links).message()},
  };
  for (const Case& c : cases) {
    // Names the row by the library's own message, since the row has no label.
    SCOPED_TRACE(c.cause.message());
    // kCannotDelete carries each cause because its line is a fixed start with one name, followed
    // by nothing but the cause. A mismatch therefore points at the cause's words.
    EXPECT_EQ(ProblemLine({Status::kCannotDelete, c.cause, "a.jpg", {}}),
              "「a.jpg」を削除できません: " + c.text);
  }
}

#ifdef _WIN32
// A cause the tool has no words for is told in the system's own words, as UTF-8 like every other
// line and without the line end Windows puts after them (never in the ANSI code page).
TEST(ProblemLine, OtherWindowsCausesInTheSystemsWordsAsUtf8) {
  // The text itself can't be compared, as it depends on the language of the Windows installation;
  // the checks below look only at its form.
  const std::string line =
      ProblemLine({Status::kCannotDelete,
                   std::error_code(ERROR_INVALID_FUNCTION, std::system_category()),
                   "a.jpg",
                   {}});
  const std::string start = "「a.jpg」を削除できません: ";
  // Must stop the test on failure: substr below throws if the line is shorter than the start that
  // is cut off.
  ASSERT_TRUE(line.starts_with(start)) << line;
  const std::string cause = line.substr(start.size());
  // Without this, an empty cause would pass the line-end check below, which finds nothing in an
  // empty text.
  EXPECT_FALSE(cause.empty());
  // Looks for a line end anywhere in the cause, not just at its end, so a message that Windows
  // breaks in the middle fails too.
  EXPECT_EQ(cause.find_first_of("\r\n"), std::string::npos) << cause;
  // Used only as a validity check: with no output buffer the call returns the length needed, and
  // with MB_ERR_INVALID_CHARS it returns 0 at any byte sequence that is not UTF-8. A message in
  // plain ASCII passes in either encoding, so the check tells them apart only where the system's
  // words contain other letters, as on a Japanese system.
  EXPECT_GT(::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, cause.data(),
                                  static_cast<int>(cause.size()), nullptr, 0),
            0)
      << "not UTF-8: " << cause;
}
#endif

}  // namespace
}  // namespace pelmo
