// Helpers shared by the engine's units: characters of UTF-8 texts, the causes of failed
// file steps in the tool's words, and text files written so that nothing is lost.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "engine.h"

namespace pelmo::detail {

// The characters (code points) of a UTF-8 text; a byte that starts no well-formed character
// counts as one, as the window counts what it cannot read.
std::size_t CharCount(std::string_view text);

// The last n characters of a UTF-8 text, counted as CharCount counts them.
std::string_view LastChars(std::string_view text, std::size_t n);

// The system's error of the call that just failed (errno; GetLastError on Windows).
std::error_code LastError();

#ifndef _WIN32
// Writes all of content to the open file fd and flushes it to disk.
std::error_code WriteAllAndSync(int fd, std::string_view content);
#endif

// The cause of a failed file step, in Japanese.
std::string CauseText(const std::error_code& error);

// A file name as it is written into a text file: its bytes unchanged where names are bytes,
// the system's ANSI code page on Windows (Shift-JIS on a Japanese system). False, with bytes
// empty, when the code page cannot hold every character of the name: such a name is never
// written with "?" or a look-alike in its place.
bool TextFileBytes(std::string_view utf8, std::string& bytes);

// Whether a name can stand for a file directly inside a folder: not empty, not "." or "..", no
// separator ("/", and "\" on Windows) and no NUL. On Windows also none of the characters that
// Windows refuses in names or reads as a stream (< > : " | ? * and control characters), no
// blank or "." at its end (Windows would drop it and name another file), no device name
// (CON, NUL, COM1, LPT1 ... with or without an extension) and no more than 255 UTF-16 units.
bool IsPlainFileName(std::string_view name);

// The form in which two names of one folder compare equal exactly when they name the same
// entry: on Windows both in capitals (NTFS and FAT ignore case), elsewhere the name itself.
std::string NameKey(std::string_view name);

#ifdef _WIN32
// UTF-8 to UTF-16 and back, for the system's wide-character calls. Ill-formed input gives
// U+FFFD in its place.
std::wstring WideText(std::string_view utf8);
std::string Utf8Text(std::wstring_view wide);
#endif

// Sets the failure mark and adds the problem, as a value and as its line.
void Record(Outcome& outcome, Problem problem);

// A name as the tool's messages show it: in 「」.
std::string Quoted(std::string_view name);

enum class WriteMode {
  kCreateNew,  // fails with file_exists when a file of that name is there
  kReplace,    // replaces an existing file only after the new content is on disk
};

// Writes content to path and flushes it to disk before closing; on failure nothing is left
// half-written and an existing file keeps its content.
std::error_code WriteTextFile(const std::filesystem::path& path, std::string_view content,
                              WriteMode mode);

}  // namespace pelmo::detail
