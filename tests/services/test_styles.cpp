// The palette names the dark theme's own colours: a panel painted from the
// palette matches the themed and the classic widgets around it.
#include <string>

#include "services/styles.hpp"
#include "support/tk_env.hpp"
#include "tk/theme.hpp"
#include "tk/widget.hpp"

namespace {

using tktest::TkTest;

TEST_F(TkTest, PaletteAgreesWithTheDarkTheme) {
    tk::apply_dark_theme(in);
    const services::Palette colors;
    const struct {
        const char* option;
        const std::string& expected;
    } cases[] = {{"-background", colors.bg}, {"-foreground", colors.fg}, {"-fieldbackground", colors.field}};
    for (const auto& c : cases)
        EXPECT_EQ(in.call("ttk::style", "lookup", ".", c.option).str(), c.expected) << c.option;
    // Classic text areas take theirs from the option database.
    EXPECT_EQ(tk::make("text", tk::root(in)).cget("-background").str(), colors.field);
    EXPECT_EQ(tk::make("canvas", tk::root(in)).cget("-background").str(), colors.bg);
}

}  // namespace
