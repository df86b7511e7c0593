// The panel's fixed texts fit their widgets in the window's own size of
// 1400x900 with the fonts installed here: measured with `font measure`.
#include <string>
#include <vector>

#include "mt5/sim_control.hpp"
#include "support/app_fixture.hpp"
#include "terminal/view_text.hpp"

namespace {

// Opens the application's window at its full width, puts live text into it and compares the room
// each widget has with the room its text needs. Each test calls open_mapped first, since sizes
// mean nothing before Tk has laid the window out. The tests then change state through the
// application's own objects, let the event loop finish the layout, and read the geometry back
// through Tk's winfo, bbox and count commands.
class TextFit : public tktest::AppTest {
protected:
    void open_mapped() {
        make_app();
        const std::string root = app->services().root.path();
        ASSERT_TRUE(pump_until([&] { return in.call("winfo", "viewable", root).as_bool(); }));
        // Being viewable is not enough: the width is polled as well, because Tk reports a width of
        // 1 until the geometry has been worked out.
        ASSERT_TRUE(pump_until([&] { return in.call("winfo", "width", root).as_int() == 1400; }));
        in.update();
    }
    long long measure(const tk::Obj& font, const std::string& text) {
        return in.call("font", "measure", font, text).as_int();
    }
    long long width(const tk::Widget& w) { return in.call("winfo", "width", w.path()).as_int(); }
    long long reqwidth(const tk::Widget& w) { return in.call("winfo", "reqwidth", w.path()).as_int(); }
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
             risk.auto_close_enabled().set(on);
             risk.update_auto_close_status();
         },
         risk.auto_close_status()},
        {"profit",
         [&](bool on) {
             risk.auto_close_on_profit().set(on);
             risk.update_auto_profit_status();
         },
         risk.auto_profit_status()},
    };
    for (const Switch& s : switches) {
        for (bool on : {true, false}) {
            SCOPED_TRACE(std::string(s.name) + (on ? " on" : " off"));
            s.set(on);
            // Pending layout runs here, so the widths read below belong to the new text and not to
            // the previous state.
            in.update();
            const std::string text = s.label.cget("-text").str();
            const long long needed = measure(s.label.cget("-font"), text);
            EXPECT_GE(width(s.label), needed) << text;
            // The requested width also counts the label's border and padding, which the bare text
            // measure above leaves out.
            EXPECT_GE(width(s.label), reqwidth(s.label)) << text;
        }
    }
}

TEST_F(TextFit, PositionsTableShowsEveryColumnWithWholePrices) {
    open_mapped();
    connect();
    // Gold at a price of its own size, with stops on both sides and a
    // five-figure profit.
    mt5::sim::OutsidePosition p;
    p.symbol = "XAUUSD";
    p.volume = 10;
    p.price_open = 1888.88888;
    p.sl = 1777.77777;
    p.tp = 2999.99999;
    mt5::sim::add_position(p);
    app->market().refresh_positions_manual();
    in.update();
    const tk::Treeview& tree = app->market().positions_tree();
    std::vector<std::string> rows = tree.children();
    ASSERT_EQ(rows.size(), 1u);
    const std::vector<std::string> cells = tree.values(rows[0]);
    // A ttk tree has no -font option of its own, so the font comes from its style.
    const tk::Obj font = in.call("ttk::style", "lookup", "Treeview", "-font");
    const long long tree_width = width(tree);
    for (std::size_t i = 0; i < terminal::kPositionColumns.size(); ++i) {
        const char* id = terminal::kPositionColumns[i].id;
        SCOPED_TRACE(id);
        // For a visible cell bbox gives x, y, width and height; for one scrolled out of view it
        // gives an empty list, so the size is checked before indexing.
        std::vector<std::string> box = tree.call("bbox", rows[0], id).as_strings();
        ASSERT_EQ(box.size(), 4u) << "the column is out of sight";
        const long long x = std::stoll(box[0]), w = std::stoll(box[2]);
        EXPECT_LE(x + w, tree_width) << "the column is cut at the table's edge";
        EXPECT_LE(measure(font, cells[i]), w) << cells[i];
    }
}

TEST_F(TextFit, RiskBoxProfitLineStaysOnOneLine) {
    open_mapped();
    connect();
    app->risk().refresh_account_info();
    in.update();
    const tk::Widget& box = app->risk().account_right_text();
    // Line 7: the day's profit, its target and the status word.
    const std::string line = box.call("get", "7.0", "7.end").str();
    ASSERT_NE(line.find("当日盈利"), std::string::npos) << line;
    // Counts the display line breaks between the two ends: 0 when both share one row, 1 if the
    // text wraps once.
    EXPECT_EQ(box.call("count", "-displaylines", "7.0", "7.end").as_int(), 0) << line;
}

}  // namespace
