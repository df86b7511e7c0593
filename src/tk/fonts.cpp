/*
 * Picks a font family by searching the interpreter's cached family list, first for the wanted
 * name, then for the CJK substitutes.
 */
#include "tk/fonts.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace tk {

namespace {

bool same_family(std::string_view a, std::string_view b) {
    // The unsigned char parameters matter: std::tolower is undefined for negative values, which
    // UTF-8 bytes can give as plain char.
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

// CJK sans families close to "Microsoft YaHei" in width, best first.
constexpr std::array<std::string_view, 5> kCjkSans{"Noto Sans CJK SC", "Source Han Sans SC", "Noto Sans SC",
                                                   "WenQuanYi Micro Hei", "Droid Sans Fallback"};

}  // namespace

std::string family_or_fallback(Interp& in, std::string_view wanted) {
    const std::vector<std::string>& installed = in.font_families();
    auto find = [&](std::string_view name) {
        return std::ranges::find_if(installed, [&](const std::string& f) { return same_family(f, name); });
    };
    if (auto it = find(wanted); it != installed.end()) return *it;
    // The outer loop follows kCjkSans, so its order decides, not that of the installed list.
    for (std::string_view candidate : kCjkSans)
        if (auto it = find(candidate); it != installed.end()) return *it;
    return std::string(wanted);
}

}  // namespace tk
