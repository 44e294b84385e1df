// Positions that the main window's hidden labels carry to the dialogs: 1-based, written by
// NumberText, read back with LeadingNumber.
#pragma once

#include <QString>
#include <cstddef>
#include <optional>

// The 0-based index that a 1-based position text names, rounded to the nearest whole number
// (a half to the even one); nothing when the text's number is not finite or beyond any index.
std::optional<int> IndexFromPositionText(const QString& text);

// Whether index names an entry of a list of count entries.
inline bool IndexWithin(std::optional<int> index, std::size_t count) {
  return index && *index >= 0 && static_cast<std::size_t>(*index) < count;
}
