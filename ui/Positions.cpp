/*
 * Converts a 1-based position text to a 0-based index, refusing what no int can hold.
 */
#include "Positions.h"

#include <cmath>
#include <limits>

#include "engine.h"

std::optional<int> IndexFromPositionText(const QString& text) {
  const double index = std::nearbyint(pelmo::LeadingNumber(text.toStdString()) - 1);
  // Tested while still a double, because casting NaN or an out-of-range value to int is undefined.
  if (!std::isfinite(index) || index < std::numeric_limits<int>::min() ||
      index > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(index);
}
