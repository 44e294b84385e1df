/*
 * Decides whether a name can be printed unchanged and, where it cannot, rewrites it with escapes.
 * NeedsQuoting and PrintedName walk the name with the same decoder, CharAt, so they agree on where
 * a character starts and which bytes are malformed. CharAt reports a length of at least one even
 * for a bad byte, which is what brings both walks to the end. PrintedLine sends a problem's two
 * names through PrintedName and leaves the wording to ProblemLine.
 */
#include "printed_names.h"

#include <cstddef>
#include <cstdint>

namespace pelmo::cli {

namespace {

constexpr char32_t kNoCharacter = 0xFFFFFFFF;

// The character that starts at text[at] and its length in bytes; kNoCharacter and 1 for a byte
// that starts no well-formed UTF-8 character (overlong forms and surrogates included).
char32_t CharAt(std::string_view text, std::size_t at, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  // Set before any test, so a failed decode consumes one byte and the walk resumes at the next.
  length = 1;
  if (first < 0x80) return first;
  std::size_t count = 0;
  char32_t c = 0;
  char32_t least = 0;
  if (first >= 0xC2 && first <= 0xDF) {
    count = 1, c = first & 0x1F, least = 0x80;
  } else if (first >= 0xE0 && first <= 0xEF) {
    count = 2, c = first & 0x0F, least = 0x800;
  } else if (first >= 0xF0 && first <= 0xF4) {
    count = 3, c = first & 0x07, least = 0x10000;
  } else {
    return kNoCharacter;
  }
  // at + count is the index of the last byte needed, so a character cut off by the end of the text
  // is refused before it is read.
  if (at + count >= text.size()) return kNoCharacter;
  for (std::size_t i = 1; i <= count; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return kNoCharacter;
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  // E0 80 AF would decode to 0x2F, below the least value 0x800 for three bytes, and is refused as
  // overlong.
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kNoCharacter;
  length = count + 1;
  return c;
}

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The blanks of Unicode (its space separators).
bool IsBlank(char32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Blanks inside a name do not count, only the first and last character. An empty name needs no
// quoting.
bool NeedsQuoting(std::string_view name) {
  // A name that already reads as $'...' would be taken for a quoted one.
  if (name.starts_with("$'")) return true;
  char32_t last = 0;
  for (std::size_t at = 0, length = 0; at < name.size(); at += length) {
    const char32_t c = CharAt(name, at, length);
    if (c == kNoCharacter || IsControl(c) || (at == 0 && IsBlank(c))) return true;
    last = c;
  }
  return IsBlank(last);
}

// Three digits are written even for small values, so a digit that follows in the name is not
// absorbed: byte 0x1B before "7" gives \0337.
void AppendOctal(std::string& out, unsigned char byte) {
  out += '\\';
  out += static_cast<char>('0' + (byte >> 6));
  out += static_cast<char>('0' + ((byte >> 3) & 7));
  out += static_cast<char>('0' + (byte & 7));
}

}  // namespace

std::string PrintedName(std::string_view name) {
  if (!NeedsQuoting(name)) return std::string(name);
  std::string out = "$'";
  for (std::size_t at = 0, length = 0; at < name.size(); at += length) {
    const char32_t c = CharAt(name, at, length);
    // C1 characters take two bytes and are escaped byte by byte: U+0085 becomes \302\205. DEL is
    // one byte and is left to the default case.
    if (c == kNoCharacter || (IsControl(c) && c > 0x7F)) {
      for (std::size_t i = 0; i < length; ++i)
        AppendOctal(out, static_cast<unsigned char>(name[at + i]));
      continue;
    }
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (IsControl(c)) {
          AppendOctal(out, static_cast<unsigned char>(c));
        } else {
          out.append(name.substr(at, length));
        }
    }
  }
  out += '\'';
  return out;
}

std::string PrintedLine(const Problem& problem) {
  return ProblemLine(
      {problem.status, problem.cause, PrintedName(problem.name), PrintedName(problem.other)});
}

}  // namespace pelmo::cli
