#pragma once
// The ranges the terminal's database holds. A stored value beyond them is
// refused when it is read back, so nothing the terminal does goes beyond them.
#include <cstddef>

namespace mt5::detail {

inline constexpr double kMaxMoney = 1e13;
inline constexpr double kMaxPrice = 1e9;
inline constexpr double kMaxVolume = 1e6;
inline constexpr std::size_t kMaxCommentBytes = 256;

}  // namespace mt5::detail
