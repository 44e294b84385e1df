// The rename engine: the state of one renaming job and every operation on it that needs no
// window. Plain C++20 and the standard library; nothing here shows anything or prints.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace pelmo {

// The whole state of one renaming job, owned by the main window while it is open.
struct RenameJob {
  std::filesystem::path work_dir;      // the folder the folder tree shows
  std::vector<std::string> cur_names;  // current names, UTF-8, job order
  std::vector<std::string> new_names;  // new names, UTF-8; entry i belongs to cur_names[i]
  std::int16_t pic_flag = 0;
  std::int16_t txt_flag = 0;
  std::int16_t drag_from = 0;
};

// What a file command did: the failure mark, and one line per failed step naming the file and
// the cause.
struct Outcome {
  bool failed = false;
  std::vector<std::string> problems;
};

// ---- Numbers -------------------------------------------------------------------------------

// The decimal digits of n without leading zeros, behind one blank (n >= 0) or a minus sign.
std::string NumberText(long long n);

// The number a text begins with; blanks, tabs and line feeds are skipped wherever they stand,
// &H / &O read hexadecimal / octal whole numbers, and a text without a number gives 0.
double LeadingNumber(std::string_view text);

// ---- Selection and new names ---------------------------------------------------------------

// "Get": the entries of the file list, top to bottom, and whether each is selected.
void TakeSelection(RenameJob& job, const std::vector<std::string>& shown,
                   const std::vector<bool>& selected);

// "Ren": returns false when cur_names is empty (new_names is emptied all the same).
bool BuildNewNames(RenameJob& job, std::string_view prefix, std::string_view start_text);

// The extension of a name: from its last "." to its end, dot included; empty without a dot.
std::string_view ExtensionOf(std::string_view name);

// ---- List editing (an index outside the list changes nothing) ------------------------------

// Moves cur_names[source] to the bounded, rounded (half to even) target; new_names stays.
void MoveToPosition(RenameJob& job, int source, double target);
// Moves list[from] to index to, shifting the entries between by one.
void MoveItem(std::vector<std::string>& list, int from, int to);
// Removes cur_names[index] and empties new_names.
void RemoveEntry(RenameJob& job, int index);
// Writes text, unchecked, into new_names[index].
void ReplaceNewName(RenameJob& job, int index, std::string_view text);

// ---- List file -----------------------------------------------------------------------------

// Writes cur_names to path, one line each ending in CR LF, replacing an existing file only
// once the new content is safely written; the job is never changed.
Outcome SaveNameList(const RenameJob& job, const std::filesystem::path& path);

// ---- Folders and names ---------------------------------------------------------------------

// The path of a UTF-8 file name inside dir.
std::filesystem::path PathInDir(const std::filesystem::path& dir, std::string_view name);
// A path as UTF-8 text.
std::string PathText(const std::filesystem::path& path);

// File-manager name order: letters without regard to case, digit runs by their value, ties
// broken by the exact bytes so that the order is total and stable.
bool FileNameLess(std::string_view a, std::string_view b);

// The names of the files a file list shows for dir (no sub-folders, no dot-files), in
// FileNameLess order. An unreadable folder gives an empty list and sets error.
std::vector<std::string> ListFolderFiles(const std::filesystem::path& dir, std::error_code& error);

}  // namespace pelmo
