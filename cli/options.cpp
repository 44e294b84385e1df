// Reading pelmo-batch's command line. Every mistake gives one line that names the option or
// argument at fault; nothing is guessed.
#include "options.h"

#include <string_view>
#include <unordered_set>

#include "printed_names.h"
#include "text.h"

namespace pelmo::cli {

namespace {

// Links a row of kOptionTable to the case in Reading::Apply that records it, so a new option needs
// a value here, a row there and a case in Apply.
enum class Id {
  kPrefix,
  kStart,
  kDeleteOld,
  kKeepOld,
  kTxt,
  kPairs,
  kByTime,
  kDryRun,
  kSaveList,
  kUndo,
  kRecover,
  kHelp,
  kVersion
};

// One row serves both spellings, so -p and --prefix end in the same case of Apply. takes_value
// tells the reader whether to consume more text after the name.
struct OptionInfo {
  Id id;
  char short_name;  // 0 when the option has only a long name
  std::string_view long_name;
  bool takes_value;
};

// The finders hand out pointers into this table, which stay valid because it has static storage.
// Names stand without dashes, since the readers strip those before looking a name up.
constexpr OptionInfo kOptionTable[] = {
    {Id::kPrefix, 'p', "prefix", true},
    {Id::kStart, 's', "start", true},
    {Id::kDeleteOld, 0, "delete-old", false},
    {Id::kKeepOld, 0, "keep-old", false},
    {Id::kTxt, 't', "txt", false},
    {Id::kPairs, 0, "pairs", false},
    {Id::kByTime, 0, "by-time", false},
    {Id::kDryRun, 'n', "dry-run", false},
    {Id::kSaveList, 0, "save-list", true},
    {Id::kUndo, 0, "undo", false},
    {Id::kRecover, 0, "recover", false},
    {Id::kHelp, 'h', "help", false},
    {Id::kVersion, 0, "version", false},
};

// Rows whose short name is 0 are passed over, so a NUL character in an argument cannot select a
// long-only option.
const OptionInfo* FindShort(char c) {
  for (const OptionInfo& option : kOptionTable) {
    if (option.short_name != 0 && option.short_name == c) return &option;
  }
  return nullptr;
}

// The whole name must match: an abbreviation such as "pre" for "prefix" is not found.
const OptionInfo* FindLong(std::string_view name) {
  for (const OptionInfo& option : kOptionTable) {
    if (option.long_name == name) return &option;
  }
  return nullptr;
}

std::string Shown(const OptionInfo& option) { return "--" + std::string(option.long_name); }

}  // namespace

// What was read, checked as a whole: options that cannot go together, the start text, the
// folder and the names. Fills in the answer, the folder and the names; returns the usage error,
// empty when there is none.
std::string TakeWhatWasRead(Options& options, bool delete_old, bool keep_old,
                            const std::vector<std::string>& positional) {
  // Checked before the answer is chosen, because the choice below would otherwise let --delete-old
  // silently win.
  if (delete_old && keep_old) return "--delete-old と --keep-old は同時に指定できません";
  options.answer = delete_old ? Answer::kDelete : keep_old ? Answer::kKeep : Answer::kAsk;
  if (options.save_list && (delete_old || keep_old || options.txt || options.dry_run)) {
    return "--save-list はリストファイルを書くだけです: --delete-old, --keep-old, --txt, "
           "--dry-run とは同時に指定できません";
  }
  // Must come before the next check, whose message names just one of the two options.
  if (options.undo && options.recover) return "--undo と --recover は同時に指定できません";
  // --dry-run is left out of this list because --undo accepts it; --recover refuses it in a check
  // of its own below.
  if ((options.undo || options.recover) &&
      (options.save_list || delete_old || keep_old || options.txt || options.pairs ||
       options.by_time || !options.prefix.empty())) {
    return std::string(options.undo ? "--undo" : "--recover") +
           " はフォルダの前回の名前の変更だけを扱います: ほかのオプションとは同時に指定"
           "できません";
  }
  if (options.recover && options.dry_run) return "--recover と --dry-run は同時に指定できません";
  // Reached by "--save-list=" or an empty next argument; a value that is absent altogether has
  // already been refused while reading.
  if (options.save_list && options.list_file.empty()) return "--save-list にファイル名がありません";
  if (detail::CharCount(options.start_text) > kMaxStartChars) {
    return "開始番号は " + std::to_string(kMaxStartChars) +
           " 文字までです: " + PrintedName(options.start_text);
  }
  // The first positional is the folder and the rest are names in the order given. This check also
  // keeps begin() + 1 below within the vector.
  if (positional.empty()) return "フォルダを指定してください";
  options.folder = positional.front();
  options.names.assign(positional.begin() + 1, positional.end());
  if ((options.undo || options.recover) && !options.names.empty())
    return std::string(options.undo ? "--undo" : "--recover") + " にファイル名は指定できません";
  // The set holds views into options.names, which must not change while the set is in use. Names
  // are compared byte for byte, so "A.jpg" and "a.jpg" count as two.
  std::unordered_set<std::string_view> given;
  for (const std::string& name : options.names) {
    if (!given.insert(name).second) return PrintedName(name) + " が二度指定されています";
  }
  return {};
}

namespace {

// The reading of the arguments, one at a time: what it has found so far.
class Reading {
 public:
  explicit Reading(const std::vector<std::string>& args) : args_(args) {}

  // Reads every argument; ends early at help, version or a usage error.
  ParsedCommandLine Read() {
    // ReadLong and ReadShorts take i by reference and move it onto a value they consume, so the
    // loop's own ++i then steps past that value.
    for (std::size_t i = 0; i < args_.size() && !done_; ++i) {
      const std::string& arg = args_[i];
      // Seen here only where an argument is expected: in "--prefix -- x" the "--" has already been
      // consumed as the prefix.
      if (arg == "--") {
        positional_.insert(positional_.end(), args_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                           args_.end());
        break;
      }
      if (arg.size() > 2 && arg.starts_with("--")) {
        ReadLong(i);
      } else if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
        ReadShorts(i);
      } else {
        positional_.push_back(arg);  // "-" alone, "--x" too short to be an option, plain words
      }
    }
    // Help, version and errors skip the check of the whole line, so --help works without a folder
    // or beside conflicting options. Whichever of them is read first decides the result.
    if (done_) return parsed_;
    if (std::string error = TakeWhatWasRead(parsed_.options, delete_old_, keep_old_, positional_);
        !error.empty())
      Fail(std::move(error));
    return parsed_;
  }

 private:
  // Setting done_ stops both the loop in Read and the one in ReadShorts, so the first error is the
  // one reported.
  void Fail(std::string message) {
    parsed_.kind = ParsedCommandLine::Kind::kUsageError;
    parsed_.error = std::move(message);
    done_ = true;
  }

  // --name, --name=value, --name value.
  void ReadLong(std::size_t& i) {
    const std::string& arg = args_[i];
    // Only the first "=" splits, so "--prefix=a=b" gives the value "a=b". In "--prefix=img" it is
    // at index 8, and 8 - 2 = 6 characters make the name.
    const std::size_t equals = arg.find('=');
    const std::string name =
        arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const OptionInfo* option = FindLong(name);
    if (option == nullptr) return Fail("不明なオプションです: " + PrintedName("--" + name));
    std::string value;
    if (option->takes_value) {
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < args_.size()) {
        // The next argument is taken whatever it looks like: "--prefix --txt" sets the prefix to
        // "--txt".
        value = args_[++i];
      } else {
        return Fail("オプション " + Shown(*option) + " に値がありません");
      }
    } else if (equals != std::string::npos) {
      return Fail("オプション " + Shown(*option) + " は値を取りません");
    }
    Apply(*option, value);
  }

  // One or more short options: -tn, -p img, -pimg.
  void ReadShorts(std::size_t& i) {
    const std::string& arg = args_[i];
    // Flags may be followed by one option with a value, which ends the group: "-tpimg" sets txt at
    // k = 1, then takes "img" as the prefix at k = 2. In "-hx" the h ends the loop before x is
    // looked at.
    for (std::size_t k = 1; k < arg.size() && !done_; ++k) {
      const OptionInfo* option = FindShort(arg[k]);
      if (option == nullptr)
        return Fail("不明なオプションです: " + PrintedName(std::string("-") + arg[k]));
      if (!option->takes_value) {
        Apply(*option, {});
        continue;
      }
      // No "=" is stripped here, unlike in the long form: "-p=img" gives the prefix "=img".
      if (k + 1 < arg.size()) {
        Apply(*option, arg.substr(k + 1));
      } else if (i + 1 < args_.size()) {
        // arg still refers to the argument that held the option, because ++i changes the index and
        // not the reference.
        Apply(*option, args_[++i]);
      } else {
        Fail(std::string("オプション -") + arg[k] + " に値がありません");
      }
      return;
    }
  }

  // Records one option; help and version end the reading.
  void Apply(const OptionInfo& option, const std::string& value) {
    // When an option with a value is repeated, the last value wins. Flags are only ever set, so
    // the order of options does not hide a conflict from TakeWhatWasRead.
    Options& options = parsed_.options;
    switch (option.id) {
      case Id::kPrefix:
        options.prefix = value;
        break;
      case Id::kStart:
        options.start_text = value;
        break;
      case Id::kDeleteOld:
        delete_old_ = true;
        break;
      case Id::kKeepOld:
        keep_old_ = true;
        break;
      case Id::kTxt:
        options.txt = true;
        break;
      case Id::kPairs:
        options.pairs = true;
        break;
      case Id::kByTime:
        options.by_time = true;
        break;
      case Id::kDryRun:
        options.dry_run = true;
        break;
      case Id::kSaveList:
        options.save_list = true;
        // The flag is kept apart from the name so that an empty file name can be told from the
        // option not being given.
        options.list_file = value;
        break;
      case Id::kUndo:
        options.undo = true;
        break;
      case Id::kRecover:
        options.recover = true;
        break;
      case Id::kHelp:
        parsed_.kind = ParsedCommandLine::Kind::kHelp;
        done_ = true;
        break;
      case Id::kVersion:
        parsed_.kind = ParsedCommandLine::Kind::kVersion;
        done_ = true;
        break;
    }
  }

  // A reference, not a copy: the caller's vector must outlive this object. ParseCommandLine uses
  // the object within a single expression.
  const std::vector<std::string>& args_;
  ParsedCommandLine parsed_;
  // Split into folder and names only after the last argument, because options may stand between
  // them, as in "photos -t a.jpg".
  std::vector<std::string> positional_;
  // Kept outside Options because Answer can hold only one choice, while the check needs to see
  // that both were given.
  bool delete_old_ = false;
  bool keep_old_ = false;
  bool done_ = false;  // help, version or a usage error
};

}  // namespace

// The options have passed every check only when the kind is kRun; after an error they may be
// partly filled. An empty argument list gives the usage error that asks for a folder.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  return Reading(args).Read();
}

// The text opens right after the parenthesis and ends with its own line break, as Main prints it
// without adding one. The limit of 3 characters is written out by hand and must follow
// kMaxStartChars.
std::string HelpText() {
  return R"(pelmo-batch [options] FOLDER [NAME...]
  -p, --prefix TEXT     text in front of every number (default: empty)
  -s, --start TEXT      start text of the numbering, at most 3 characters as in the window (default: 0)
      --delete-old      answer OK to the question: delete the old files
      --keep-old        answer Cancel: keep the old files
  -t, --txt             write the companion text files
      --pairs           files whose names share the part before the first "." (DSC0001.ARW,
                        DSC0001.JPG, DSC0001.ARW.xmp) share one number and keep the rest
      --by-time         order the files, NAMEs too, by shooting time (EXIF DateTimeOriginal,
                        else the modification time) before the numbers are given
  -n, --dry-run         print the plan and its problems; change nothing
      --save-list FILE  write the list file of the current names and stop
      --undo            take the last run in FOLDER back (with -n: show what it would do)
      --recover         repair the last run in FOLDER that was interrupted (killed, a crash)
  -h, --help, --version
  NAME...               files of FOLDER in job order (that order decides the numbering);
                        without names, every file the window's file list would show, in its order

Every new name is the prefix, a three-digit number and the file's own extension; a job of more
than 1,000 numbers counts on past 999, every number with as many digits as the largest needs.
Without --delete-old or --keep-old the run asks "古いファイルを削除します [OK/Cancel]" on the
terminal once the renamed copies are made (Enter alone answers OK, end of input Cancel); when
standard input is not a terminal, one of the two options must be given.
Every run keeps a journal in $XDG_STATE_HOME/pelmo (by default ~/.local/state/pelmo); a run
refuses to start in a folder whose last run was interrupted until --recover has repaired it.
Names that begin with "-" go after "--".
Exit status: 0 done; 1 some files could not be made, or the folder or a name is wrong;
2 the command line cannot be used, or the folder's interrupted run waits for --recover.
)";
}

}  // namespace pelmo::cli
