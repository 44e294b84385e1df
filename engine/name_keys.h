// Names as a working folder compares them. Where the folder finds a name in any case (FAT and
// exFAT cards), two names are the same name when they differ only in case, by Unicode's rules
// and not by ASCII alone, and such a card holds only some names. Every comparison of names in
// the plan goes through the one key defined here, never through inode numbers, which some card
// drivers give to each spelling of a name separately.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "file_layer.h"

namespace pelmo::detail {

// How one folder treats names; found out once per run (FindNameRules).
struct NameRules {
  bool fold_case = false;   // the folder finds a name in any case
  bool card_names = false;  // it holds only the names a FAT or exFAT card can hold
};

// A character with its case folded by Unicode's simple case folding, for Basic Latin, the
// Latin-1 Supplement, Latin Extended-A, Greek and Coptic, Cyrillic and its Supplement, Latin
// Extended Additional (Vietnamese) and the fullwidth Latin letters; dotless ı also folds to i,
// since cards compare names by their upper case. Every other character is its own fold.
char32_t FoldCase(char32_t c);

// The key by which a folder compares a name: the name itself, or with every character's case
// folded. Bytes that are no UTF-8 stay as they are.
std::string NameKey(std::string_view name, bool fold_case);

// Hash and equality of names by their keys (the same key as NameKey), without making the keys.
struct NameKeyHash {
  bool fold_case = false;
  std::size_t operator()(std::string_view name) const;
};
struct NameKeyEqual {
  bool fold_case = false;
  bool operator()(std::string_view a, std::string_view b) const;
};
template <class T>
using NameKeyMap = std::unordered_map<std::string_view, T, NameKeyHash, NameKeyEqual>;
using NameKeySet = std::unordered_set<std::string_view, NameKeyHash, NameKeyEqual>;

// Whether a FAT or exFAT card can hold the name: UTF-8 throughout, no control character and
// none of : * ? " < > | \ (nor /), no "." or blank at its end, at most 255 UTF-16 units.
bool CardCanHold(std::string_view name);

// How the folder treats names (FileLayer::FindsAnyCase, with names of files that should be in
// it): a folder that finds names in any case is taken for a card's and gets its name rules.
NameRules FindNameRules(FileLayer& files, const Folder& folder,
                        const std::vector<std::string>& names);

}  // namespace pelmo::detail
