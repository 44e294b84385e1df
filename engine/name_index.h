// Indexes of names for the plan: where a name stands in a list, found by the name as the working
// folder compares names (name_keys.h), and on Windows, where the system itself compares names
// without case, always without case.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "name_keys.h"
#include "text.h"

namespace pelmo::detail {

inline constexpr std::size_t kNoPosition = SIZE_MAX;

// Where the system compares names without case (Windows: "a.jpg" and "A.JPG" are one name),
// every index of names does too.
#ifdef _WIN32
inline constexpr bool kSystemIgnoresCase = true;
#else
inline constexpr bool kSystemIgnoresCase = false;
#endif

// The hash and the equality of names that every index of the plan uses: fold, names with the
// same folded key (name_keys.h) are one name.
struct PlanNameHash {
  bool fold = false;
  std::size_t operator()(std::string_view name) const {
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    if constexpr (kSystemIgnoresCase) {
      for (const char c : NameKey(name))
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    } else if (fold) {
      hash = NameKeyHash{true}(name);
    } else {
      for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    hash ^= hash >> 33;  // mixed, so that every bit of the name reaches the low bits
    hash *= 0xff51afd7ed558ccdULL;
    hash ^= hash >> 33;
    return static_cast<std::size_t>(hash);
  }
};
struct PlanNameEqual {
  bool fold = false;
  bool operator()(std::string_view a, std::string_view b) const {
    if constexpr (kSystemIgnoresCase) return NameKey(a) == NameKey(b);
    return NameKeyEqual{fold}(a, b);
  }
};

// Positions of names in a list, found by the name: an open-addressing table of positions and
// hashes, so that it holds no copies of the names and seldom reads a name to compare it. The
// list must stay where it is for as long as the index is used.
class NameIndex {
 public:
  using NameOf = std::string_view (*)(const void* list, std::size_t position);

  NameIndex() = default;
  // fold: names with the same folded key (name_keys.h) are one name.
  NameIndex(const void* list, NameOf name_of, std::size_t expected, bool fold = false)
      : list_(list), name_of_(name_of), hash_{fold}, same_{fold} {
    slots_.assign(std::max<std::size_t>(16, expected + expected / 2), Slot{});
  }

  // The position already held for name, or kNoPosition after taking position for it.
  std::size_t Insert(std::string_view name, std::size_t position) {
    const std::uint32_t hash = Hash(name);
    Slot& slot = slots_[SlotOf(name, hash)];
    if (slot.position != kEmpty) return slot.position;
    slot = {static_cast<std::uint32_t>(position), hash};
    if (++count_ * 3 > slots_.size() * 2) Grow();
    return kNoPosition;
  }

  // Whether the index was made for a list (a default one holds nothing).
  bool made() const { return !slots_.empty(); }

  // The position of name, or kNoPosition.
  std::size_t Find(std::string_view name) const {
    if (slots_.empty()) return kNoPosition;
    const Slot& slot = slots_[SlotOf(name, Hash(name))];
    return slot.position == kEmpty ? kNoPosition : slot.position;
  }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    std::uint32_t position = kEmpty;
    std::uint32_t hash = 0;
  };

  std::uint32_t Hash(std::string_view name) const {
    return static_cast<std::uint32_t>(hash_(name));
  }

  // The first slot to try for a hash: the table's size times the hash's share of 2^32.
  std::size_t Home(std::uint32_t hash) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(hash) * slots_.size()) >> 32);
  }
  std::size_t Next(std::size_t at) const { return at + 1 == slots_.size() ? 0 : at + 1; }

  std::size_t SlotOf(std::string_view name, std::uint32_t hash) const {
    for (std::size_t at = Home(hash);; at = Next(at)) {
      const Slot& slot = slots_[at];
      if (slot.position == kEmpty ||
          (slot.hash == hash && same_(name_of_(list_, slot.position), name)))
        return at;
    }
  }

  void Grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.position == kEmpty) continue;
      std::size_t at = Home(slot.hash);
      while (slots_[at].position != kEmpty) at = Next(at);
      slots_[at] = slot;
    }
  }

  const void* list_ = nullptr;
  NameOf name_of_ = nullptr;
  PlanNameHash hash_;
  PlanNameEqual same_;
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace pelmo::detail
