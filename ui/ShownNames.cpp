/*
 * Makes a name displayable by walking through its bytes one character at a time. CharAt decodes
 * the character at a position and says how far to move on; ShownName copies it or writes an escape
 * in its place.
 */
#include "ShownNames.h"

#include <cstddef>
#include <cstdio>
#include <string>

namespace {

// Above U+10FFFF, so it equals no decoded character.
constexpr char32_t kNoCharacter = 0xFFFFFFFF;

// The character at text[at] and its length; kNoCharacter and 1 for a byte that starts no
// well-formed UTF-8 character (overlong forms and surrogates included).
char32_t CharAt(std::string_view text, std::size_t at, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  length = 1;
  if (first < 0x80) return first;
  // The number of continuation bytes the first byte asks for; 0xC0 and 0xC1 get none, as they
  // could start only overlong forms.
  const std::size_t count = first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : first >= 0xC2 ? 1 : 0;
  if (count == 0 || first > 0xF4 || at + count >= text.size()) return kNoCharacter;
  // Keeps the payload bits of the first byte. E3 81 82 gives 3, then 0xC1, then 0x3042.
  char32_t c = first & (0x3F >> count);
  for (std::size_t i = 1; i <= count; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return kNoCharacter;
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  // The least character that needs each length; E0 80 80 decodes to 0, below 0x800, and is refused
  // as overlong.
  static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (c < kLeast[count] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kNoCharacter;
  length = count + 1;
  return c;
}

void AppendEscape(std::string& out, const char* format, unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, format, value);
  out += text;
}

}  // namespace

QString ShownName(std::string_view utf8) {
  std::string shown;
  shown.reserve(utf8.size());
  for (std::size_t at = 0, length = 0; at < utf8.size(); at += length) {
    const char32_t c = CharAt(utf8, at, length);
    if (c == kNoCharacter) {
      // length is 1 here, so decoding starts afresh at the very next byte.
      AppendEscape(shown, "\\x%02x", static_cast<unsigned char>(utf8[at]));
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == 0x1B) {
      shown += "\\e";
    } else if (c < 0x20 || c == 0x7F) {
      AppendEscape(shown, "\\x%02x", static_cast<unsigned>(c));
    } else if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
      AppendEscape(shown, "\\u%04x", static_cast<unsigned>(c));
    } else {
      shown.append(utf8.substr(at, length));
    }
  }
  return QString::fromStdString(shown);
}
