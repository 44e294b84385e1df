// What the file layer does alike on every system, over the calls each system's side gives.
#include "file_layer.h"

#include <string>
#include <vector>

#include "text.h"

namespace pelmo {

namespace {

// The name with the case of its ASCII letters turned over.
std::string OtherAsciiCase(std::string_view name) {
  std::string other(name);
  for (char& c : other) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return other;
}

}  // namespace

void FileLayer::FlushFiles(std::vector<FileToFlush>& files) {
  for (FileToFlush& file : files) file.error = FlushFile(*file.in, file.name);
}

void FileLayer::CreateTextFiles(const Folder& in, std::vector<TextFileToMake>& files) {
  for (TextFileToMake& file : files) {
    file.error = CreateTextFile(in, file.name, file.content);
    if (!file.error) Get(in, file.name, file.made);
  }
}

std::error_code FileLayer::GetVolume(const Folder&, Volume& volume) {
  volume = Volume{};
  return std::make_error_code(std::errc::operation_not_supported);
}

bool FileLayer::FindsAnyCase(const Folder& folder, const std::vector<std::string>& names) {
  constexpr int kNamesToTry = 4;
  int tried = 0;
  for (const std::string& name : names) {
    if (tried == kNamesToTry) break;
    const std::string other = OtherAsciiCase(name);
    if (other == name || !detail::IsPlainFileName(name)) continue;
    ++tried;
    FileInfo info;
    if (Get(folder, name, info)) continue;  // not there: another name may tell
    FileInfo found;
    const std::error_code error = Get(folder, other, found);
    if (error == std::errc::no_such_file_or_directory) return false;
    if (error) continue;
    // One file with one name answers to both spellings. A second file, or each spelling with
    // an inode number of its own (as some card drivers give), is told apart by the listing.
    if (SameFile(info, found) && info.links == 1) return true;
    std::vector<ListedName> listed;
    if (List(folder, listed)) continue;
    bool both_listed = false;
    for (const ListedName& listed_name : listed)
      both_listed = both_listed || listed_name.name == other;
    return !both_listed;
  }
  return false;
}

std::error_code FileLayer::LockFolder(const Folder&, bool) {
  return std::make_error_code(std::errc::operation_not_supported);
}

}  // namespace pelmo
