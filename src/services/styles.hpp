#pragma once
// The window's colours and fonts: typed tables whose members are the keys,
// so a misspelt key does not compile.
#include <string>

#include "tk/interp.hpp"
#include "tk/obj.hpp"

namespace services {

struct Palette {
    std::string bg = "#1e1e1e";
    std::string fg = "#d4d4d4";
    std::string accent = "#007acc";
    std::string success = "#4ec9b0";
    std::string danger = "#f48771";
    std::string warning = "#ce9178";
    std::string info = "#9cdcfe";
    std::string buy = "#4ec9b0";
    std::string sell = "#f48771";
    // The background of the chat's text areas, the field colour of the dark theme.
    std::string field = "#2d2d2d";
};

struct Fonts {
    tk::Obj title;
    tk::Obj normal;
    tk::Obj small;
    tk::Obj mono;
};

// The panel's fonts on this interpreter: where "Microsoft YaHei" is not
// installed, an installed CJK sans family of similar metrics, which Tk's
// standard fonts then take as well.
Fonts make_fonts(tk::Interp& in);

// A padding pair: left and right for -padx, top and bottom for -pady.
inline tk::Obj pad(int first, int second) {
    return tk::Obj::list({tk::to_obj(first), tk::to_obj(second)});
}

}  // namespace services
