// Every text the engine shows: the cause of a failed file step and the one problem line of each
// kind of refusal or failure, formed from the problem's values. Commands record values; only
// this unit turns them into words.
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include "engine.h"
#include "text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace pelmo {

namespace detail {

// The tests compare with portable std::errc conditions, so a code from the system category matches
// through that category's own mapping, and one list serves both errno values and Windows error
// numbers. The first match wins. A code that no test matches falls through to the words of the
// system or of its category.
std::string CauseText(const std::error_code& error) {
  if (error == std::errc::no_such_file_or_directory) return "ファイルがありません";
  if (error == std::errc::file_exists) return "同じ名前のファイルがすでにあります";
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
    return "書き込みが許可されていません";
  if (error == std::errc::read_only_file_system) return "読み取り専用のドライブです";
  if (error == std::errc::no_space_on_device) return "ディスクの空きがありません";
  if (error == std::errc::filename_too_long) return "名前が長すぎます";
  if (error == std::errc::is_a_directory) return "同じ名前のフォルダがあります";
  if (error == std::errc::not_a_directory) return "フォルダではありません";
  if (error == std::errc::directory_not_empty) return "フォルダが空ではありません";
  if (error == std::errc::invalid_argument) return "ファイル名として使えない名前です";
  if (error == std::errc::io_error) return "読み書きのエラーです";
  if (error == std::errc::device_or_resource_busy) return "ほかのプログラムが使用中です";
#ifdef _WIN32
  // The system's own words, in UTF-8 like every other message (error.message() would give the
  // ANSI code page and a line end).
  if (error.category() == std::system_category()) {
    // Stays null if FormatMessageW fails. The length is then 0, and the lines below rely on both.
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and writes its address
    // into the pointer, hence the cast of &text. FORMAT_MESSAGE_IGNORE_INSERTS leaves marks such
    // as %1 as they are, since no arguments are passed for them.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error.value()), 0, reinterpret_cast<wchar_t*>(&text), 0,
        nullptr);
    // The words are copied before LocalFree releases the system's buffer. After a failure this
    // gives an empty string, and LocalFree accepts the null pointer.
    std::wstring wide(text != nullptr ? text : L"", text != nullptr ? length : 0);
    ::LocalFree(text);
    // System messages usually end in CR LF, which would break the one-line form of a problem:
    // L"Text. \r\n" becomes L"Text.".
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' '))
      wide.pop_back();
    if (!wide.empty()) return Utf8Text(wide);
    // Without any words from the system the number is still shown: value 1234 gives "エラー 1234".
    return "エラー " + std::to_string(error.value());
  }
#endif
  // Reached on Windows only for codes outside the system category, elsewhere for every code not
  // matched above.
  return error.message();
}

}  // namespace detail

namespace {

// Each status's problem line, in the order of Status. In a pattern {n} and {o} stand for the
// problem's name and other name in 「」, {N} for its name as it is, {t} for the temporary
// folder's name in 「」 and {c} for the cause; {x} for the beginning of the line of an entry
// that cannot be renamed: 「name」を「other」にできません: ; {p} for the partner in 「」, or
// nothing where the problem names none.
struct LineOf {
  // Read only by the compile-time check below. ProblemLine finds a row by its position and never
  // looks at this field.
  Status status;
  std::string_view pattern;
};

// The row number is the status's numeric value, so a new status needs its row at the same place as
// in the enum.
constexpr LineOf kLines[] = {
    {Status::kDone, ""},
    {Status::kNoWorkFolder, "作業フォルダが決まっていないので、名前は変わっていません"},
    {Status::kWorkFolderUnusable, "作業フォルダを開けないので、名前は変わっていません: {c}"},
    {Status::kTempIsLink,
     "{t}はシンボリックリンクなので一時フォルダに使えず、名前は変わっていません"},
    {Status::kTempIsFile,
     "{t}という名前のファイルがあるので一時フォルダを作れず、名前は変わっていません"},
    {Status::kTempUnknown, "一時フォルダ{t}を確かめられないので、名前は変わっていません: {c}"},
    {Status::kOldNameNotPlain, "{x}元の名前がこのフォルダのファイル名ではありません"},
    {Status::kListedTwice, "{x}同じファイルが前の項目にもあります"},
    {Status::kNewNameInvalid, "{x}{c}"},
    {Status::kNewNameIsTemp, "{x}一時フォルダと同じ名前です"},
    {Status::kNewNameIsPart,
     "{x}「.pelmo-part-」で始まる名前は作りかけのコピーに使うので付けられません"},
    {Status::kNewNameNotHeld,
     "{x}このドライブでは使えない名前です (: * ? \" < > | \\ と制御文字、末尾の「.」と空白、"
     "255文字を超える長さ)"},
    {Status::kOldFileUnreadable, "{x}{c}"},
    {Status::kNotPlainFile, "{x}通常のファイルではありません"},
    {Status::kDuplicateNewName, "{x}前の項目{p}と同じ新しい名前です"},
    {Status::kNewNameAlsoLater,
     "{n}の新しい名前{o}は後の項目{p}と同じなので、{p}の名前は変わりません"},
    {Status::kLeftoverInTemp, "{x}{t}に同じ名前のファイルが残っています"},
    {Status::kDestinationTaken, "{x}{c}"},
    {Status::kDestinationStays, "{x}同じ名前の{o}が消されずに残ります"},
    {Status::kWaitsInTemp,
     "{o}と同じ名前のファイルがあるので、名前を変えたファイルは{t}に残っています"},
    {Status::kTempNotMade, "一時フォルダ{t}を作れないので、名前は変わっていません: {c}"},
    {Status::kTempExisted, "一時フォルダ{t}が前からあります。中のファイルも作業フォルダに戻します"},
    {Status::kTempUnlistable, "一時フォルダ{t}の中を読めません: {c}"},
    {Status::kNotMade, "{x}{c}"},
    {Status::kCopyNotOnDisk, "{x}コピーをディスクに書き込めません ({c})"},
    {Status::kTempNotOnDisk,
     "一時フォルダ{t}をディスクに書き込めないので、古いファイルは削除しません: {c}"},
    {Status::kWorkNotOnDiskKeepOld,
     "作業フォルダをディスクに書き込めないので、古いファイルは削除しません: {c}"},
    {Status::kReadOnlyKept, "{n}は読み取り専用なので削除しません"},
    {Status::kMoveFailed, "{x}{c}"},
    {Status::kCannotRestore, "{n}を元の名前に戻せないので、{t}に{o}という名前で残っています: {c}"},
    {Status::kCannotDelete, "{n}を削除できません: {c}"},
    {Status::kChangedMeanwhile, "{n}が途中で変わったので削除しません"},
    {Status::kNothingToRename, "名前を変えるファイルがありません"},
    {Status::kCopyBesideNotMade, "{n}の名前を変えたコピー{o}を作れません: {c}"},
    {Status::kLeftoverUnknown, "{t}の{n}を確かめられないので残します: {c}"},
    {Status::kLeftoverNotFile, "{t}の{n}はファイルではないので残します"},
    {Status::kCannotBringBack, "{n}を作業フォルダに戻せないので、{t}に残っています: {c}"},
    {Status::kWorkNotOnDiskKeepTemp,
     "作業フォルダをディスクに書き込めないので、{t}のファイルは消しません: {c}"},
    {Status::kTempFileNotRemoved, "{t}の{n}を削除できません: {c}"},
    {Status::kTempKeptWithFiles, "{t}にファイルが残っているので、フォルダを残します"},
    {Status::kTempNotRemoved, "一時フォルダ{t}を削除できません: {c}"},
    {Status::kWorkNotOnDisk,
     "作業フォルダをディスクに書き込めないので、名前の変更を最後まで記録できません: {c}"},
    {Status::kCompanionNoWorkFolder,
     "作業フォルダが決まっていないので、テキストファイルは作れません"},
    {Status::kCompanionNotMade, "テキストファイル{n}を作れません: {c}"},
    {Status::kListNotSaved, "リストファイル {N} を保存できません: {c}"},
    {Status::kDeleteNoWorkFolder, "作業フォルダが決まっていないので、ファイルは削除しません"},
    {Status::kDeleteNotPlainName, "{n}はこのフォルダのファイル名ではないので削除しません"},
    {Status::kDeleteNotFile, "{n}はファイルではないので削除しません"},
    {Status::kDeleteKeptAside,
     "{n}が途中で変わったので削除しませんが、元の名前に戻せないので{o}という名前で残っています: "
     "{c}"},
    {Status::kListNameNotInCodePage,
     "{n}はこのシステムの文字コードで書けない文字を含むので、リストファイルに入れていません"},
    {Status::kCompanionNotInCodePage,
     "テキストファイル{n}を作れません: {o}にこのシステムの文字コードで書けない文字があります"},
    {Status::kRepairDue,
     "前回の名前の変更が途中で終わっているので、それを直すまで名前は変えません"},
    {Status::kFolderBusy, "このフォルダでは別の名前の変更が進行中です"},
    {Status::kJournalNotWritten, "名前の変更の記録を書けないので、名前は変わっていません: {c}"},
    {Status::kJournalUnusable,
     "記録ファイル {N} は壊れているか、このフォルダのものではないので使いません"},
    {Status::kNothingToUndo, "元に戻せる名前の変更がありません"},
    {Status::kUndoChangedSince, "{n}は前回の名前の変更の後で変わったので、{o}に戻しません"},
    {Status::kUndoOldFileGone, "{o}がないので、そのコピー{n}は削除しません"},
    {Status::kUndoNotRemoved, "{n}を削除できないので、元に戻せません: {c}"},
    {Status::kRepairLeftAlone, "{n}は前回の名前の変更の記録と合わないので、そのままにします"},
    {Status::kRepairStepFailed, "前回の名前の変更を直すとき、{n}を扱えませんでした: {c}"},
    {Status::kJournalNotFound,
     "{t}がありますが、このフォルダの名前の変更の記録が見つからないので、直せません"},
};

// Every status has its line, at its own place.
constexpr bool LinesInOrder() {
  // Catches a row that is swapped, doubled or missing in the middle, since every row after a gap
  // is off by one.
  for (std::size_t i = 0; i < std::size(kLines); ++i)
    if (static_cast<std::size_t>(kLines[i].status) != i) return false;
  // Rows missing at the end would pass the loop, so the count is checked too. This names the last
  // status: one added after kJournalNotFound must take its place here.
  return std::size(kLines) == static_cast<std::size_t>(Status::kJournalNotFound) + 1;
}
static_assert(LinesInOrder(), "kLines must hold one line per Status, in the enum's order");

}  // namespace

// Walks the row's pattern once, copying plain bytes and putting the problem's values in place of
// the marks.
std::string ProblemLine(const Problem& p) {
  const auto at = static_cast<std::size_t>(p.status);
  // A value outside the table gives an empty line instead of a read past its end. A negative one
  // becomes a huge std::size_t and is caught as well.
  if (at >= std::size(kLines)) return {};
  const std::string_view pattern = kLines[at].pattern;
  std::string line;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A mark is exactly three bytes: brace, letter, brace. The length test comes before pattern[i
    // + 2] is read, so a brace near the end is copied as it stands.
    if (pattern[i] != '{' || i + 2 >= pattern.size() || pattern[i + 2] != '}') {
      line += pattern[i];
      continue;
    }
    // A letter without a case adds nothing, but its three bytes are still skipped.
    switch (pattern[i + 1]) {
      case 'n':
        line += detail::Quoted(p.name);
        break;
      case 'o':
        line += detail::Quoted(p.other);
        break;
      case 'p':
        // For kDuplicateNewName, partner a.txt gives 前の項目「a.txt」と同じ, and an empty one 前の項目と同じ,
        // without empty quotes.
        if (!p.partner.empty()) line += detail::Quoted(p.partner);
        break;
      case 'N':
        line += p.name;
        break;
      case 't':
        line += detail::Quoted(kTempFolderName);
        break;
      case 'c':
        // A zero code means no cause was recorded. It adds nothing, where CauseText would give the
        // text for success.
        line += p.cause ? detail::CauseText(p.cause) : std::string();
        break;
      case 'x':
        // Name a.txt and other b.txt give "「a.txt」を「b.txt」にできません: ", and the rest of the pattern
        // follows as the reason.
        line += detail::Quoted(p.name) + "を" + detail::Quoted(p.other) + "にできません: ";
        break;
    }
    // Moves to the closing brace, and the loop's own step goes past it. Inserted values go into
    // line and are not scanned, so a file named "{c}" appears literally.
    i += 2;
  }
  return line;
}

// Each call adds one entry to both lists, so problems[i] is the text of details[i]. Once set,
// failed is not cleared here.
void detail::Record(Outcome& outcome, Problem problem) {
  outcome.failed = true;
  outcome.problems.push_back(ProblemLine(problem));
  // The move comes last because ProblemLine above still reads the problem's strings.
  outcome.details.push_back(std::move(problem));
}

}  // namespace pelmo
