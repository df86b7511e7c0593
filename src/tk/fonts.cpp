/*
 * Resolves font family names against the interpreter's cached family list and applies one to Tk's
 * named fonts. The lookups all go through installed_family, so a hit carries the spelling Tk
 * reported, not the caller's. set_standard_font_family does no lookup of its own and passes its
 * argument on unchanged.
 */
#include "tk/fonts.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace tk {

namespace {

// Lengths must agree too: "noto sans sc" matches "Noto Sans SC" but not "Noto Sans CJK SC". The
// unsigned char parameters keep std::tolower defined for bytes above 127.
bool same_family(std::string_view a, std::string_view b) {
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// CJK sans families close to "Microsoft YaHei" in width, best first.
constexpr std::array<std::string_view, 5> kCjkSans{"Noto Sans CJK SC", "Source Han Sans SC", "Noto Sans SC",
                                                   "WenQuanYi Micro Hei", "Droid Sans Fallback"};

// Tk's named fonts that widgets and dialogs take by default (library/ttk/fonts.tcl).
constexpr std::array<const char*, 9> kStandardFonts{"TkDefaultFont", "TkTextFont",  "TkHeadingFont",
                                                    "TkMenuFont",    "TkFixedFont", "TkCaptionFont",
                                                    "TkTooltipFont", "TkIconFont",  "TkSmallCaptionFont"};

}  // namespace

std::optional<std::string> installed_family(Interp& in, std::string_view name) {
    const std::vector<std::string>& installed = in.font_families();
    auto it = std::ranges::find_if(installed, [&](const std::string& f) { return same_family(f, name); });
    if (it == installed.end()) return std::nullopt;
    return *it;
}

std::optional<std::string> cjk_sans_fallback(Interp& in) {
    // Array order decides, not Tk's: with "WenQuanYi Micro Hei" and "Noto Sans SC" both installed,
    // the latter wins.
    for (std::string_view candidate : kCjkSans)
        if (auto found = installed_family(in, candidate)) return found;
    return std::nullopt;
}

std::string family_or_fallback(Interp& in, std::string_view wanted) {
    if (auto found = installed_family(in, wanted)) return *found;
    if (auto cjk = cjk_sans_fallback(in)) return *cjk;
    return std::string(wanted);
}

void set_standard_font_family(Interp& in, const std::string& family) {
    // A failing configure throws tk::Error and leaves the fonts before it already changed.
    for (const char* name : kStandardFonts) in.call("font", "configure", name, "-family", family);
}

}  // namespace tk
