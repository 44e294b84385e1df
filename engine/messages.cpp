// Every text the engine shows: the cause of a failed file step and the one problem line of each
// kind of refusal or failure, formed from the problem's values. Commands record values; only
// this unit turns them into words.
#include "engine.h"
#include "text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace pelmo {

namespace detail {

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
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error.value()), 0, reinterpret_cast<wchar_t*>(&text), 0,
        nullptr);
    std::wstring wide(text != nullptr ? text : L"", text != nullptr ? length : 0);
    ::LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' '))
      wide.pop_back();
    if (!wide.empty()) return Utf8Text(wide);
    return "エラー " + std::to_string(error.value());
  }
#endif
  return error.message();
}

}  // namespace detail

std::string ProblemLine(const Problem& p) {
  using detail::Quoted;
  const std::string temp = Quoted(kTempFolderName);
  const std::string cause = p.cause ? detail::CauseText(p.cause) : std::string();
  const auto cannot = [&](const std::string& reason) {
    return Quoted(p.name) + "を" + Quoted(p.other) + "にできません: " + reason;
  };
  switch (p.status) {
    case Status::kDone:
      return {};
    case Status::kNoWorkFolder:
      return "作業フォルダが決まっていないので、名前は変わっていません";
    case Status::kWorkFolderUnusable:
      return "作業フォルダを開けないので、名前は変わっていません: " + cause;
    case Status::kTempIsLink:
      return temp + "はシンボリックリンクなので一時フォルダに使えず、名前は変わっていません";
    case Status::kTempIsFile:
      return temp + "という名前のファイルがあるので一時フォルダを作れず、名前は変わっていません";
    case Status::kTempUnknown:
      return "一時フォルダ" + temp + "を確かめられないので、名前は変わっていません: " + cause;
    case Status::kOldNameNotPlain:
      return cannot("元の名前がこのフォルダのファイル名ではありません");
    case Status::kListedTwice:
      return cannot("同じファイルが前の項目にもあります");
    case Status::kNewNameIsTemp:
      return cannot("一時フォルダと同じ名前です");
    case Status::kNewNameIsPart:
      return cannot("「.pelmo-part-」で始まる名前は作りかけのコピーに使うので付けられません");
    case Status::kNewNameNotHeld:
      return cannot(
          "このドライブでは使えない名前です (: * ? \" < > | \\ と制御文字、末尾の「.」と空白、"
          "255文字を超える長さ)");
    case Status::kNotPlainFile:
      return cannot("通常のファイルではありません");
    case Status::kDuplicateNewName:
      return cannot("前の項目と同じ新しい名前です");
    case Status::kLeftoverInTemp:
      return cannot(temp + "に同じ名前のファイルが残っています");
    case Status::kDestinationStays:
      return cannot("同じ名前の" + Quoted(p.other) + "が消されずに残ります");
    case Status::kNewNameInvalid:
    case Status::kOldFileUnreadable:
    case Status::kDestinationTaken:
    case Status::kNotMade:
    case Status::kMoveFailed:
      return cannot(cause);
    case Status::kCopyNotOnDisk:
      return cannot("コピーをディスクに書き込めません (" + cause + ")");
    case Status::kWaitsInTemp:
      return Quoted(p.other) + "と同じ名前のファイルがあるので、名前を変えたファイルは" + temp +
             "に残っています";
    case Status::kTempNotMade:
      return "一時フォルダ" + temp + "を作れないので、名前は変わっていません: " + cause;
    case Status::kTempExisted:
      return "一時フォルダ" + temp + "が前からあります。中のファイルも作業フォルダに戻します";
    case Status::kTempUnlistable:
      return "一時フォルダ" + temp + "の中を読めません: " + cause;
    case Status::kTempNotOnDisk:
      return "一時フォルダ" + temp +
             "をディスクに書き込めないので、古いファイルは削除しません: " + cause;
    case Status::kWorkNotOnDiskKeepOld:
      return "作業フォルダをディスクに書き込めないので、古いファイルは削除しません: " + cause;
    case Status::kReadOnlyKept:
      return Quoted(p.name) + "は読み取り専用なので削除しません";
    case Status::kCannotRestore:
      return Quoted(p.name) + "を元の名前に戻せないので、" + temp + "に" + Quoted(p.other) +
             "という名前で残っています: " + cause;
    case Status::kCannotDelete:
      return Quoted(p.name) + "を削除できません: " + cause;
    case Status::kChangedMeanwhile:
      return Quoted(p.name) + "が途中で変わったので削除しません";
    case Status::kNothingToRename:
      return "名前を変えるファイルがありません";
    case Status::kCopyBesideNotMade:
      return Quoted(p.name) + "の名前を変えたコピー" + Quoted(p.other) + "を作れません: " + cause;
    case Status::kLeftoverUnknown:
      return temp + "の" + Quoted(p.name) + "を確かめられないので残します: " + cause;
    case Status::kLeftoverNotFile:
      return temp + "の" + Quoted(p.name) + "はファイルではないので残します";
    case Status::kCannotBringBack:
      return Quoted(p.name) + "を作業フォルダに戻せないので、" + temp + "に残っています: " + cause;
    case Status::kWorkNotOnDiskKeepTemp:
      return "作業フォルダをディスクに書き込めないので、" + temp +
             "のファイルは消しません: " + cause;
    case Status::kTempFileNotRemoved:
      return temp + "の" + Quoted(p.name) + "を削除できません: " + cause;
    case Status::kTempKeptWithFiles:
      return temp + "にファイルが残っているので、フォルダを残します";
    case Status::kTempNotRemoved:
      return "一時フォルダ" + temp + "を削除できません: " + cause;
    case Status::kCompanionNoWorkFolder:
      return "作業フォルダが決まっていないので、テキストファイルは作れません";
    case Status::kCompanionNotMade:
      return "テキストファイル" + Quoted(p.name) + "を作れません: " + cause;
    case Status::kListNotSaved:
      return "リストファイル " + p.name + " を保存できません: " + cause;
    case Status::kDeleteNoWorkFolder:
      return "作業フォルダが決まっていないので、ファイルは削除しません";
    case Status::kDeleteNotPlainName:
      return Quoted(p.name) + "はこのフォルダのファイル名ではないので削除しません";
    case Status::kDeleteNotFile:
      return Quoted(p.name) + "はファイルではないので削除しません";
    case Status::kDeleteKeptAside:
      return Quoted(p.name) + "が途中で変わったので削除しませんが、元の名前に戻せないので" +
             Quoted(p.other) + "という名前で残っています: " + cause;
    case Status::kListNameNotInCodePage:
      return Quoted(p.name) +
             "はこのシステムの文字コードで書けない文字を含むので、リストファイルに入れていません";
    case Status::kCompanionNotInCodePage:
      return "テキストファイル" + Quoted(p.name) + "を作れません: " + Quoted(p.other) +
             "にこのシステムの文字コードで書けない文字があります";
    case Status::kRepairDue:
      return "前回の名前の変更が途中で終わっているので、それを直すまで名前は変えません";
    case Status::kJournalNotWritten:
      return "名前の変更の記録を書けないので、名前は変わっていません: " + cause;
    case Status::kJournalUnusable:
      return "記録ファイル " + p.name + " は壊れているか、このフォルダのものではないので使いません";
    case Status::kNothingToUndo:
      return "元に戻せる名前の変更がありません";
    case Status::kUndoChangedSince:
      return Quoted(p.name) + "は前回の名前の変更の後で変わったので、" + Quoted(p.other) +
             "に戻しません";
    case Status::kUndoOldFileGone:
      return Quoted(p.other) + "がないので、そのコピー" + Quoted(p.name) + "は削除しません";
    case Status::kUndoNotRemoved:
      return Quoted(p.name) + "を削除できないので、元に戻せません: " + cause;
    case Status::kRepairLeftAlone:
      return Quoted(p.name) + "は前回の名前の変更の記録と合わないので、そのままにします";
    case Status::kRepairStepFailed:
      return "前回の名前の変更を直すとき、" + Quoted(p.name) + "を扱えませんでした: " + cause;
  }
  return {};
}

void detail::Record(Outcome& outcome, Problem problem) {
  outcome.failed = true;
  outcome.problems.push_back(ProblemLine(problem));
  outcome.details.push_back(std::move(problem));
}

}  // namespace pelmo
