// The positions table: its panel, the timer and manual rebuilds, the row
// selection and the right-click menu.
#include <charconv>
#include <exception>
#include <stdexcept>

#include "base/console.hpp"
#include "mt5/mt5.hpp"
#include "terminal/market_view.hpp"
#include "terminal/view_text.hpp"

namespace terminal {

void MarketView::create_positions_panel(const tk::Widget& parent) {
    const std::string& bg = s_.colors.bg;
    auto frame = tk::make("labelframe", parent, "-text", "📋 当前持仓", "-background", bg, "-foreground",
                          s_.colors.info, "-font", s_.fonts.title, "-padx", 10, "-pady", 5);
    frame.pack("-fill", "both", "-expand", true, "-padx", 5, "-pady", services::pad(0, 5));

    std::vector<std::string> columns;
    for (const auto& c : terminal::kPositionColumns) columns.emplace_back(c.id);
    positions_tree_ = tk::Treeview(
        tk::make("ttk::treeview", frame, "-columns", columns, "-show", "headings", "-height", 12));
    for (const auto& c : terminal::kPositionColumns)
        positions_tree_.call("heading", c.id, "-text", c.heading);
    for (const auto& c : terminal::kPositionColumns)
        positions_tree_.call("column", c.id, "-width", c.width, "-minwidth", c.min_width, "-anchor",
                             "center");

    auto scrollbar_y = tk::make("ttk::scrollbar", frame, "-orient", "vertical");
    auto scrollbar_x = tk::make("ttk::scrollbar", frame, "-orient", "horizontal");
    tk::link_scrollbar(positions_tree_, scrollbar_y, tk::Axis::y);
    tk::link_scrollbar(positions_tree_, scrollbar_x, tk::Axis::x);

    positions_tree_.grid("-row", 0, "-column", 0, "-sticky", "nsew");
    scrollbar_y.grid("-row", 0, "-column", 1, "-sticky", "ns");
    scrollbar_x.grid("-row", 1, "-column", 0, "-sticky", "ew");
    s_.interp.call("grid", "rowconfigure", frame.path(), 0, "-weight", 1);
    s_.interp.call("grid", "columnconfigure", frame.path(), 0, "-weight", 1);

    auto refresh_frame = tk::make("frame", frame, "-background", bg);
    refresh_frame.grid("-row", 2, "-column", 0, "-columnspan", 2, "-sticky", "ew", "-pady",
                       services::pad(5, 0));
    refresh_positions_btn_ =
        tk::make("button", refresh_frame, "-text", "🔄 刷新持仓", "-background", s_.colors.accent,
                 "-foreground", "white", "-font", s_.fonts.small, "-cursor", "hand2", "-command",
                 tk::Callback{[this] { refresh_positions_manual(); }});
    refresh_positions_btn_.pack();

    positions_tree_.bind("<<TreeviewSelect>>", [this] { on_position_selected(); });
    positions_tree_.bind("<Button-3>", {"%y", "%X", "%Y"}, [this](const tk::Args& a) {
        show_context_menu(static_cast<int>(a.integer(0)), static_cast<int>(a.integer(1)),
                          static_cast<int>(a.integer(2)));
    });
    create_context_menu();
    selected_ticket_.reset();
}

// Empties the table and fills it again from the terminal's current positions. The lock is
// recursive, so a caller that already holds table_lock() on this thread can call this. With
// tickets 1001 and 1002 and restore 1002, both rows are inserted and the second is selected again.
void MarketView::_rebuild_positions(std::optional<std::uint64_t> restore) {
    std::lock_guard lk(table_lock_);
    if (!positions_tree_) throw std::logic_error("the positions table is not built");
    // One call removes every row.
    positions_tree_.delete_all();
    std::optional<std::vector<mt5::TradePosition>> positions = mt5::positions_get();
    // The rows are already gone at this point, so no result and an empty result both leave an
    // empty table.
    if (!positions || positions->empty()) return;
    for (const mt5::TradePosition& p : *positions) {
        // The profit cell goes in with its arrow: one call per row.
        std::string item = positions_tree_.insert(terminal::position_cells(p));
        // Rows get new item ids on each rebuild, so the old row is found by its ticket. A restore
        // value of 0 counts as no selection.
        if (restore && *restore != 0 && p.ticket == *restore) {
            positions_tree_.selection_set(item);
            selected_ticket_ = restore;
        }
    }
}

// Passes the selected ticket by value, so the rebuild looks for the same ticket throughout. A
// standard exception ends on the console and does not reach the caller.
void MarketView::refresh_positions() {
    if (!link_.mt5_connected() || !_refresh_enabled) return;
    try {
        _rebuild_positions(selected_ticket_);
    } catch (const std::exception& e) {
        base::console_line(std::string("刷新持仓错误: ") + e.what());
    }
}

void MarketView::refresh_positions_manual() {
    if (!link_.mt5_connected()) return;
    const RefreshPause pause = pause_refresh();
    try {
        _rebuild_positions(std::nullopt);
    } catch (const std::exception& e) {
        base::console_line(std::string("手动刷新持仓错误: ") + e.what());
    } catch (...) {
        base::console_line("手动刷新持仓错误: unknown error");
    }
}

void MarketView::create_context_menu() {
    context_menu_ =
        tk::make("menu", s_.root, "-tearoff", 0, "-background", s_.colors.bg, "-foreground", s_.colors.fg);
    // The menu commands pass no ticket along; show_context_menu selects the clicked row before the
    // menu opens.
    context_menu_.call("add", "command", "-label", "平仓", "-command",
                       tk::Callback{[this] { peers_.close_selected_position(); }});
    context_menu_.call("add", "separator");
    context_menu_.call("add", "command", "-label", "修改止损止盈", "-command",
                       tk::Callback{[this] { peers_.modify_position(); }});
}

// Takes the ticket from the first cell of the first selected row. No selection, or a row without
// values, clears the stored ticket.
void MarketView::on_position_selected() {
    std::vector<std::string> selection = positions_tree_.selection();
    if (selection.empty()) {
        selected_ticket_.reset();
        return;
    }
    std::vector<std::string> values = positions_tree_.values(selection.front());
    if (values.empty()) {
        selected_ticket_.reset();
        return;
    }
    const std::string& first = values.front();
    std::uint64_t ticket = 0;
    auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), ticket);
    // The whole cell must be a decimal number: "12345" gives 12345, while "12a" stops at the "a"
    // and is refused, as are an empty cell and a minus sign.
    if (ec != std::errc() || end != first.data() + first.size() || first.empty())
        throw std::invalid_argument("invalid ticket: '" + first + "'");
    selected_ticket_ = ticket;
}

void MarketView::show_context_menu(int y, int x_root, int y_root) {
    std::string item = positions_tree_.identify_row(y);
    // A click below the last row or on the heading hits no row, so no menu opens and the selection
    // stays.
    if (item.empty()) return;
    positions_tree_.selection_set(item);
    // Called directly instead of waiting for the <<TreeviewSelect>> binding, so the ticket is set
    // before a menu command can run.
    on_position_selected();
    context_menu_.call("post", x_root, y_root);
}

}  // namespace terminal
