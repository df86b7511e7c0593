#include "tk/theme.hpp"

namespace tk {

namespace {
// `theme use` has to come first, because the style commands after it change the theme that is
// current at that moment. Settings on "." are the fallback for every ttk style, and a `map` entry
// overrides the configured colour while its state holds. The `option add` lines are read when a
// classic widget is created, so widgets built earlier keep their old colours. The
// TCombobox*Listbox patterns are needed because the combobox's drop-down is a classic listbox that
// ttk styles do not reach.
constexpr const char* kDarkTheme = R"tcl(
ttk::style theme use clam
ttk::style configure . -background #1e1e1e -foreground #d4d4d4 -fieldbackground #2d2d2d \
    -bordercolor #3c3c3c -lightcolor #2d2d2d -darkcolor #2d2d2d -troughcolor #252526 \
    -selectbackground #264f78 -selectforeground #ffffff -insertcolor #d4d4d4 -arrowcolor #d4d4d4
ttk::style map . -foreground [list disabled #808080]
ttk::style configure TButton -background #2d2d2d
ttk::style map TButton -background [list active #3e3e42 pressed #094771 disabled #252526]
ttk::style configure Treeview -background #2d2d2d -fieldbackground #2d2d2d -foreground #d4d4d4
ttk::style map Treeview -background [list selected #264f78] -foreground [list selected #ffffff]
ttk::style configure Treeview.Heading -background #252526 -foreground #d4d4d4
ttk::style map Treeview.Heading -background [list active #3e3e42]
ttk::style map TCombobox -fieldbackground [list readonly #2d2d2d] -foreground [list readonly #d4d4d4]
ttk::style configure TLabelframe -background #1e1e1e
ttk::style configure TLabelframe.Label -background #1e1e1e -foreground #d4d4d4
ttk::style configure TCheckbutton -indicatorbackground #2d2d2d
option add *TCombobox*Listbox.background #2d2d2d
option add *TCombobox*Listbox.foreground #d4d4d4
option add *TCombobox*Listbox.selectBackground #264f78
option add *Menu.background #2d2d2d
option add *Menu.foreground #d4d4d4
option add *Menu.activeBackground #094771
option add *Menu.activeForeground #ffffff
option add *Text.background #2d2d2d
option add *Text.foreground #d4d4d4
option add *Text.insertBackground #d4d4d4
option add *Canvas.background #1e1e1e
option add *Spinbox.background #2d2d2d
option add *Spinbox.foreground #d4d4d4
option add *Spinbox.buttonBackground #3c3c3c
option add *Entry.background #2d2d2d
option add *Entry.foreground #d4d4d4
option add *Entry.insertBackground #d4d4d4
option add *Panedwindow.background #1e1e1e
option add *Toplevel.background #1e1e1e
option add *Scrollbar.background #3c3c3c
option add *Scrollbar.troughColor #252526
)tcl";
}  // namespace

void apply_dark_theme(Interp& in) {
    in.eval_constant(kDarkTheme);
}

}  // namespace tk
