#pragma once
// Font families that may be missing where the program runs.
#include <string>
#include <string_view>

#include "tk/interp.hpp"

namespace tk {

// `wanted` in its installed spelling when installed (families compare without
// case), else an installed CJK sans family of similar metrics, else `wanted`
// (Tk's own substitute). The installed families are read once.
std::string family_or_fallback(Interp& in, std::string_view wanted);

}  // namespace tk
