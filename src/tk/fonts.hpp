#pragma once
// Font families that may be missing where the program runs.
#include <optional>
#include <string>
#include <string_view>

#include "tk/interp.hpp"

namespace tk {

// `name` in its installed spelling (families compare without case), or
// nothing. The installed families are read once.
std::optional<std::string> installed_family(Interp& in, std::string_view name);

// The first installed CJK sans family of metrics close to "Microsoft YaHei",
// Simplified Chinese first, or nothing.
std::optional<std::string> cjk_sans_fallback(Interp& in);

// `wanted` when installed, else cjk_sans_fallback, else `wanted` (Tk's own
// substitute).
std::string family_or_fallback(Interp& in, std::string_view wanted);

// Gives every standard font (TkDefaultFont, TkTextFont, TkHeadingFont,
// TkMenuFont, TkFixedFont, TkCaptionFont...) `family`, sizes and weights kept.
void set_standard_font_family(Interp& in, const std::string& family);

}  // namespace tk
