// The panel's texts fit their widgets at every window size from the smallest,
// 1000x700, to the window's own 1400x900, with the fonts installed here:
// measured with `font measure`. And its Chinese texts are drawn in the
// Simplified Chinese faces.
#include <functional>
#include <string>
#include <vector>

#include "mt5/sim_control.hpp"
#include "support/app_fixture.hpp"
#include "support/tk_vars.hpp"
#include "terminal/view_text.hpp"
#include "tk/fonts.hpp"

namespace {

struct Size {
    int width, height;
};
// The smallest size, one between, the window's own.
constexpr Size kSizes[] = {{1000, 700}, {1200, 800}, {1400, 900}};

std::string geometry(const Size& s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

class TextFit : public tktest::AppTest {
protected:
    void open_mapped() {
        make_app();
        const std::string root = app->services().root.path();
        ASSERT_TRUE(pump_until([&] { return in.call("winfo", "viewable", root).as_bool(); }));
        ASSERT_TRUE(pump_until([&] { return in.call("winfo", "width", root).as_int() == 1400; }));
        in.update();
    }
    void resize(const Size& s) {
        const std::string root = app->services().root.path();
        in.call("wm", "geometry", root, geometry(s));
        ASSERT_TRUE(pump_until([&] { return in.call("winfo", "width", root).as_int() == s.width; }));
        in.update();
        in.update();
    }
    long long measure(const tk::Obj& font, const std::string& text) {
        return in.call("font", "measure", font, text).as_int();
    }
    long long width(const tk::Widget& w) { return in.call("winfo", "width", w.path()).as_int(); }
    long long reqwidth(const tk::Widget& w) { return in.call("winfo", "reqwidth", w.path()).as_int(); }
    // Every widget of the window, depth first.
    std::vector<std::string> all_widgets() {
        std::vector<std::string> out;
        std::function<void(const std::string&)> walk = [&](const std::string& w) {
            out.push_back(w);
            for (const std::string& c : in.call("winfo", "children", w).as_strings()) walk(c);
        };
        walk(app->services().root.path());
        return out;
    }
    std::string cls(const std::string& w) { return in.call("winfo", "class", w).str(); }
};

TEST_F(TextFit, SwitchStatusLabelsShowTheirWholeText) {
    open_mapped();
    risk::Monitor& risk = app->risk();
    struct Switch {
        const char* name;
        std::function<void(bool)> set;
        const tk::Widget& label;
    };
    const Switch switches[] = {
        {"drawdown",
         [&](bool on) {
             tktest::set_var(risk.auto_close_enabled(), on);
             risk.update_auto_close_status();
         },
         risk.auto_close_status()},
        {"profit",
         [&](bool on) {
             tktest::set_var(risk.auto_close_on_profit(), on);
             risk.update_auto_profit_status();
         },
         risk.auto_profit_status()},
    };
    for (const Size& size : kSizes) {
        resize(size);
        for (const Switch& s : switches) {
            for (bool on : {true, false}) {
                SCOPED_TRACE(geometry(size) + " " + s.name + (on ? " on" : " off"));
                s.set(on);
                in.update();
                const std::string text = s.label.cget("-text").str();
                const long long needed = measure(s.label.cget("-font"), text);
                EXPECT_GE(width(s.label), needed) << text;
                EXPECT_GE(width(s.label), reqwidth(s.label)) << text;
            }
        }
    }
}

TEST_F(TextFit, PositionsTableShowsEveryColumnWithWholePrices) {
    open_mapped();
    connect();
    // Gold at a price of its own size, with stops on both sides and a
    // five-figure profit; a short sale with a five-figure loss.
    mt5::sim::OutsidePosition p;
    p.symbol = "XAUUSD";
    p.volume = 10;
    p.price_open = 1888.88888;
    p.sl = 1777.77777;
    p.tp = 2999.99999;
    mt5::sim::add_position(p);
    p.type = mt5::POSITION_TYPE_SELL;
    p.price_open = 1999.99999;
    p.sl = 2999.99999;
    p.tp = 1777.77777;
    mt5::sim::add_position(p);
    app->market().refresh_positions_manual();
    const tk::Treeview& tree = app->market().positions_tree();
    // The theme's cells keep 4 pixels free on either side of their text.
    constexpr long long kCellPadding = 8;
    const tk::Obj font = in.call("ttk::style", "lookup", "Treeview", "-font");
    const tk::Obj heading_font = in.call("ttk::style", "lookup", "Heading", "-font");
    for (const Size& size : kSizes) {
        resize(size);
        std::vector<std::string> rows = tree.children();
        ASSERT_EQ(rows.size(), 2u);
        const long long tree_width = width(tree);
        for (const std::string& row : rows) {
            const std::vector<std::string> cells = tree.values(row);
            for (std::size_t i = 0; i < terminal::kPositionColumns.size(); ++i) {
                const char* id = terminal::kPositionColumns[i].id;
                SCOPED_TRACE(geometry(size) + " " + id);
                std::vector<std::string> box = tree.call("bbox", row, id).as_strings();
                ASSERT_EQ(box.size(), 4u) << "the column is out of sight";
                const long long x = std::stoll(box[0]), w = std::stoll(box[2]);
                EXPECT_LE(x + w, tree_width) << "the column is cut at the table's edge";
                EXPECT_LE(measure(font, cells[i]) + kCellPadding, w) << cells[i];
                EXPECT_LE(measure(heading_font, terminal::kPositionColumns[i].heading) + kCellPadding, w);
            }
        }
    }
}

// The account boxes wrap their lines where the column is narrow: every line
// is still in sight, and at the window's own size the day's profit line
// stays on one line.
TEST_F(TextFit, AccountBoxesShowEveryLine) {
    open_mapped();
    connect();
    app->risk().refresh_account_info();
    for (const Size& size : kSizes) {
        resize(size);
        for (const tk::Widget* box : {&app->risk().account_left_text(), &app->risk().account_right_text()}) {
            SCOPED_TRACE(geometry(size) + " " + box->path());
            const std::string last =
                box->call("search", "-backwards", "-regexp", "[^\n]", "end", "1.0").str();
            ASSERT_FALSE(last.empty());
            const std::vector<tk::Obj> line = box->call("dlineinfo", last).as_list();
            ASSERT_EQ(line.size(), 5u) << "the last line is out of sight";
            EXPECT_LE(line[1].as_int() + line[3].as_int(), in.call("winfo", "height", box->path()).as_int());
        }
    }
    resize(kSizes[2]);
    const tk::Widget& box = app->risk().account_right_text();
    // Line 7: the day's profit, its target and the status word.
    const std::string line = box.call("get", "7.0", "7.end").str();
    ASSERT_NE(line.find("当日盈利"), std::string::npos) << line;
    EXPECT_EQ(box.call("count", "-displaylines", "7.0", "7.end").as_int(), 0) << line;
}

// Every label, button, check box and entry gets the width it asks for, and
// lies within each of its parents: nothing is cut at the right edge.
TEST_F(TextFit, EveryFixedTextGetsItsWidthAndStaysInSight) {
    open_mapped();
    connect();
    const std::vector<std::string> kinds{"Label",        "Button", "Checkbutton", "Radiobutton",
                                         "Spinbox",      "Entry",  "TCombobox",   "TButton",
                                         "TCheckbutton", "TLabel", "TEntry"};
    for (const Size& size : kSizes) {
        resize(size);
        int checked = 0;
        for (const std::string& w : all_widgets()) {
            if (!in.call("winfo", "ismapped", w).as_bool()) continue;
            const std::string kind = cls(w);
            if (std::ranges::find(kinds, kind) == kinds.end()) continue;
            SCOPED_TRACE(geometry(size) + " " + w + " " + kind);
            ++checked;
            const long long x = in.call("winfo", "rootx", w).as_int();
            const long long wd = in.call("winfo", "width", w).as_int();
            EXPECT_GE(wd, in.call("winfo", "reqwidth", w).as_int());
            for (std::string p = in.call("winfo", "parent", w).str(); !p.empty() && p != ".";
                 p = in.call("winfo", "parent", p).str()) {
                const long long px = in.call("winfo", "rootx", p).as_int();
                EXPECT_GE(x, px) << p;
                EXPECT_LE(x + wd, px + in.call("winfo", "width", p).as_int()) << p;
                if (cls(p) == "Toplevel") break;
            }
        }
        EXPECT_GT(checked, 40);
    }
}

// The sash moves for the left column only when the window changes size: a
// sash the trader drags stays where it is put, down to the pane's least width.
TEST_F(TextFit, ADraggedSashStaysWhereItIsPut) {
    open_mapped();
    resize(kSizes[0]);
    const std::string paned = in.call("winfo", "children", app->services().root.path()).as_strings().at(0);
    const std::string left = in.call(paned, "panes").as_strings().at(0);
    const long long shared = in.call("winfo", "width", left).as_int();
    EXPECT_GT(shared, 625) << "the proportional share alone";
    const std::vector<tk::Obj> at = in.call(paned, "sash", "coord", 0).as_list();
    in.call(paned, "sash", "place", 0, at.at(0).as_int() - (shared - 560), at.at(1).as_int());
    pump_for(std::chrono::milliseconds(100));
    in.update();
    EXPECT_EQ(in.call("winfo", "width", left).as_int(), 560);
}

// Tk's standard fonts take the panel's Simplified Chinese family: the face
// that draws these characters (`font actual` with the character) in message
// boxes, the positions table, its menu, the switch and the symbol boxes.
TEST_F(TextFit, ChineseInTkStandardFontsComesFromTheSimplifiedChineseFace) {
    open_mapped();
    const std::optional<std::string> cjk = tk::cjk_sans_fallback(in);
    ASSERT_TRUE(cjk) << "the dependency script installs Noto Sans CJK";
    if (tk::installed_family(in, "Microsoft YaHei")) GTEST_SKIP() << "the panel's own family is installed";
    struct Use {
        std::string what;
        tk::Obj font;
    };
    std::vector<Use> uses{
        {"message box text", tk::to_obj("TkCaptionFont")},
        {"message box detail and buttons", tk::to_obj("TkDefaultFont")},
        {"positions table", in.call("ttk::style", "lookup", "Treeview", "-font")},
        {"positions headings", in.call("ttk::style", "lookup", "Heading", "-font")},
        {"context menu", app->market().context_menu().cget("-font")},
        {"启用自动交易", app->auto_trade_panel().auto_trade_btn().cget("-font")},
    };
    for (const std::string& w : all_widgets())
        if (cls(w) == "TCombobox") uses.push_back({"symbol box " + w, in.call(w, "cget", "-font")});
    ASSERT_GE(uses.size(), 8u);
    for (const Use& u : uses)
        for (const char* ch : {"置", "值", "直", "骨"})
            EXPECT_EQ(in.call("font", "actual", u.font, "-family", ch).str(), *cjk) << u.what << " " << ch;
}

}  // namespace
