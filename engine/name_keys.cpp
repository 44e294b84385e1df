// Names as a working folder compares them: the one name key (case folded by a compact table of
// Unicode's simple case folding where the folder finds names in any case), the names a card
// can hold, and the look that tells how a folder treats names. What it guards against: a clash
// between two spellings of one name on a card (found only at run time, or not at all, when
// names were compared byte by byte or by ASCII letters alone), a case-only rename taken for a
// clash with another file, and a name the card cannot make, which must be refused before the
// run, not fail during it.
#include "name_keys.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace pelmo::detail {

namespace {

// A range of characters that fold alike: by a fixed offset, or as upper-lower pairs that
// start at `first` (first, first + 2, ... fold to the character after them).
struct FoldRange {
  char32_t first;
  char32_t last;
  bool pairs;
  std::int32_t offset;  // for ranges that are no pairs
};

constexpr FoldRange kFolds[] = {
    {0x0041, 0x005A, false, 32},               // A-Z
    {0x00B5, 0x00B5, false, 0x03BC - 0x00B5},  // micro sign: Greek mu
    {0x00C0, 0x00D6, false, 32},
    {0x00D8, 0x00DE, false, 32},
    {0x0100, 0x012F, true, 0},
    {0x0131, 0x0131, false, 0x0069 - 0x0131},  // dotless i, as upper case compares it
    {0x0132, 0x0137, true, 0},
    {0x0139, 0x0148, true, 0},
    {0x014A, 0x0177, true, 0},
    {0x0178, 0x0178, false, 0x00FF - 0x0178},
    {0x0179, 0x017E, true, 0},
    {0x017F, 0x017F, false, 0x0073 - 0x017F},  // long s
    {0x0370, 0x0373, true, 0},
    {0x0376, 0x0377, true, 0},
    {0x037F, 0x037F, false, 0x03F3 - 0x037F},
    {0x0386, 0x0386, false, 0x03AC - 0x0386},
    {0x0388, 0x038A, false, 0x03AD - 0x0388},
    {0x038C, 0x038C, false, 0x03CC - 0x038C},
    {0x038E, 0x038F, false, 0x03CD - 0x038E},
    {0x0391, 0x03A1, false, 32},
    {0x03A3, 0x03AB, false, 32},
    {0x03C2, 0x03C2, false, 1},  // final sigma
    {0x03CF, 0x03CF, false, 0x03D7 - 0x03CF},
    {0x03D0, 0x03D0, false, 0x03B2 - 0x03D0},
    {0x03D1, 0x03D1, false, 0x03B8 - 0x03D1},
    {0x03D5, 0x03D5, false, 0x03C6 - 0x03D5},
    {0x03D6, 0x03D6, false, 0x03C0 - 0x03D6},
    {0x03D8, 0x03EF, true, 0},
    {0x03F0, 0x03F0, false, 0x03BA - 0x03F0},
    {0x03F1, 0x03F1, false, 0x03C1 - 0x03F1},
    {0x03F4, 0x03F4, false, 0x03B8 - 0x03F4},
    {0x03F5, 0x03F5, false, 0x03B5 - 0x03F5},
    {0x03F7, 0x03F8, true, 0},
    {0x03F9, 0x03F9, false, 0x03F2 - 0x03F9},
    {0x03FA, 0x03FB, true, 0},
    {0x03FD, 0x03FF, false, 0x037B - 0x03FD},
    {0x0400, 0x040F, false, 80},
    {0x0410, 0x042F, false, 32},
    {0x0460, 0x0481, true, 0},
    {0x048A, 0x04BF, true, 0},
    {0x04C0, 0x04C0, false, 15},
    {0x04C1, 0x04CE, true, 0},
    {0x04D0, 0x052F, true, 0},
    {0x1E00, 0x1E95, true, 0},
    {0x1E9B, 0x1E9B, false, 0x1E61 - 0x1E9B},
    {0x1E9E, 0x1E9E, false, 0x00DF - 0x1E9E},  // capital sharp s
    {0x1EA0, 0x1EFF, true, 0},
    {0xFF21, 0xFF3A, false, 32},  // fullwidth A-Z
};

// A byte that starts no well-formed character stands for itself, outside the code points.
constexpr char32_t kRawByte = 0x110000;

// Reads the character at text[i] and moves i past it.
char32_t NextChar(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t length = lead < 0x80   ? 1
                             : lead < 0xC2 ? 0
                             : lead < 0xE0 ? 2
                             : lead < 0xF0 ? 3
                             : lead < 0xF5 ? 4
                                           : 0;
  if (length == 1) return text[i++];
  bool whole = length != 0 && i + length <= text.size();
  char32_t c = whole ? lead & (0x7F >> length) : 0;
  for (std::size_t k = 1; whole && k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    whole = (next & 0xC0) == 0x80;
    c = (c << 6) | (next & 0x3F);
  }
  // Overlong forms and surrogates are no characters either.
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (!whole || c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
    return kRawByte + static_cast<unsigned char>(text[i++]);
  i += length;
  return c;
}

// The characters of a name's folded key, one at a time.
class KeyChars {
 public:
  explicit KeyChars(std::string_view name) : name_(name) {}
  bool done() const { return i_ >= name_.size(); }
  char32_t Next() {
    const char32_t c = NextChar(name_, i_);
    return c >= kRawByte ? c : FoldCase(c);
  }

 private:
  std::string_view name_;
  std::size_t i_ = 0;
};

void AppendUtf8(std::string& out, char32_t c) {
  if (c >= kRawByte) {
    out += static_cast<char>(c - kRawByte);
  } else if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

char32_t FoldCase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  const auto range = std::upper_bound(std::begin(kFolds), std::end(kFolds), c,
                                      [](char32_t x, const FoldRange& r) { return x < r.first; });
  if (range == std::begin(kFolds)) return c;
  const FoldRange& r = *std::prev(range);
  if (c > r.last) return c;
  if (r.pairs) return (c - r.first) % 2 == 0 ? c + 1 : c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + r.offset);
}

std::string NameKey(std::string_view name, bool fold_case) {
  if (!fold_case) return std::string(name);
  std::string key;
  key.reserve(name.size());
  for (KeyChars chars(name); !chars.done();) AppendUtf8(key, chars.Next());
  return key;
}

std::size_t NameKeyHash::operator()(std::string_view name) const {
  if (!fold_case) return std::hash<std::string_view>()(name);
  std::size_t hash = 14695981039346656037ull;  // FNV-1a over the key's characters
  for (std::size_t i = 0; i < name.size();) {
    // ASCII, which most names are made of, without a call per character.
    const auto byte = static_cast<unsigned char>(name[i]);
    char32_t c = byte;
    if (byte < 0x80) {
      if (byte >= 'A' && byte <= 'Z') c += 32;
      ++i;
    } else {
      c = NextChar(name, i);
      if (c < kRawByte) c = FoldCase(c);
    }
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

bool NameKeyEqual::operator()(std::string_view a, std::string_view b) const {
  if (!fold_case || a == b) return a == b;
  KeyChars one(a);
  KeyChars two(b);
  while (!one.done() && !two.done())
    if (one.Next() != two.Next()) return false;
  return one.done() && two.done();
}

bool CardCanHold(std::string_view name) {
  if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
  std::size_t units = 0;
  for (std::size_t i = 0; i < name.size();) {
    const char32_t c = NextChar(name, i);
    if (c >= kRawByte || c < 0x20) return false;
    if (c < 0x80 &&
        std::string_view(":*?\"<>|\\/").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
    units += c >= 0x10000 ? 2 : 1;
  }
  return units <= 255;
}

NameRules FindNameRules(FileLayer& files, const Folder& folder,
                        const std::vector<std::string>& names) {
  const bool fold = files.FindsAnyCase(folder, names);
  return {fold, fold};
}

}  // namespace pelmo::detail
