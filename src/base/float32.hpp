// Reading numbers into 32-bit floats.
#pragma once

#include <limits>

namespace velto {

// A number read as a double, rounded to the nearest 32-bit float; beyond the float range it
// is infinity (a plain cast would be undefined there). "3.4028235e+38", the largest float
// written shortest, reads back as that float, not as infinity.
inline float narrow_to_float(double value) {
  constexpr double kOverflow = 3.4028235677973366e38;  // halfway between the largest float and 2^128
  if (value >= kOverflow) return std::numeric_limits<float>::infinity();
  if (value <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

}  // namespace velto
