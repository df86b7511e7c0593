#include "services/styles.hpp"

#include "tk/fonts.hpp"

namespace services {

Fonts make_fonts(tk::Interp& in) {
    const std::string ui = tk::family_or_fallback(in, "Microsoft YaHei");
    in.hold_family_faces(ui);
    // Tk's standard fonts (message boxes, tables, menus, entries) draw Chinese
    // in fontconfig's first CJK fallback, which follows the locale, not the
    // text: Japanese glyph forms outside a Chinese locale. Where the panel
    // draws in the installed CJK family, they take it too.
    if (ui == tk::cjk_sans_fallback(in)) tk::set_standard_font_family(in, ui);
    auto font = [](const std::string& family, int size, const char* weight = nullptr) {
        if (weight) return tk::Obj::list({tk::to_obj(family), tk::to_obj(size), tk::to_obj(weight)});
        return tk::Obj::list({tk::to_obj(family), tk::to_obj(size)});
    };
    Fonts f;
    f.title = font(ui, 10, "bold");
    f.normal = font(ui, 9);
    f.small = font(ui, 8);
    f.mono = font(std::string("Consolas"), 9);
    return f;
}

}  // namespace services
