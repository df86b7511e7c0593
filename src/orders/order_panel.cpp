#include "shell/app.hpp"

namespace {
tk::Obj pair(int a, int b) {
    return tk::Obj::list({tk::to_obj(a), tk::to_obj(b)});
}
}  // namespace

void MT5TradingApp::create_order_panel(const tk::Widget& parent) {
    const std::string& bg = colors["bg"];
    const std::string& fg = colors["fg"];
    auto frame = tk::make("labelframe", parent, "-text", "📊 下单", "-background", bg, "-foreground",
                          colors["warning"], "-font", fonts["title"], "-padx", 10, "-pady", 5);
    frame.pack("-fill", "x", "-pady", pair(0, 10), "-padx", 5);

    auto row1 = tk::make("frame", frame, "-background", bg);
    row1.pack("-fill", "x", "-pady", 5);
    tk::make("label", row1, "-text", "品种:", "-background", bg, "-foreground", fg, "-font", fonts["normal"])
        .pack("-side", "left", "-padx", pair(0, 5));
    // Editable: a symbol typed outside the list goes to current_symbol as typed.
    tk::make("ttk::combobox", row1, "-textvariable", current_symbol->name(), "-values",
             std::vector<std::string>{"XAUUSD", "EURUSD", "GBPUSD", "USDJPY", "AUDUSD", "XAGUSD"}, "-width",
             10)
        .pack("-side", "left", "-padx", pair(0, 20));
    tk::make("label", row1, "-text", "手数:", "-background", bg, "-foreground", fg, "-font", fonts["normal"])
        .pack("-side", "left", "-padx", pair(0, 5));
    tk::make("spinbox", row1, "-from", 0.01, "-to", 10, "-increment", 0.01, "-textvariable", volume->name(),
             "-width", 8, "-font", fonts["normal"])
        .pack("-side", "left");

    auto row2 = tk::make("frame", frame, "-background", bg);
    row2.pack("-fill", "x", "-pady", 5);
    tk::make("label", row2, "-text", "止损(点):", "-background", bg, "-foreground", fg, "-font",
             fonts["normal"])
        .pack("-side", "left", "-padx", pair(0, 5));
    tk::make("spinbox", row2, "-from", 0, "-to", 1000, "-increment", 10, "-textvariable", sl_points->name(),
             "-width", 8, "-font", fonts["normal"])
        .pack("-side", "left", "-padx", pair(0, 20));
    tk::make("label", row2, "-text", "止盈(点):", "-background", bg, "-foreground", fg, "-font",
             fonts["normal"])
        .pack("-side", "left", "-padx", pair(0, 5));
    tk::make("spinbox", row2, "-from", 0, "-to", 2000, "-increment", 10, "-textvariable", tp_points->name(),
             "-width", 8, "-font", fonts["normal"])
        .pack("-side", "left");

    auto row3 = tk::make("frame", frame, "-background", bg);
    row3.pack("-fill", "x", "-pady", 10);
    buy_btn =
        tk::make("button", row3, "-text", "📈 买入 (BUY)", "-command",
                 tk::Callback{[this] { place_order("BUY"); }}, "-background", colors["buy"], "-foreground",
                 "white", "-font", fonts["title"], "-cursor", "hand2", "-width", 15, "-height", 1);
    buy_btn.pack("-side", "left", "-padx", pair(0, 20));
    sell_btn =
        tk::make("button", row3, "-text", "📉 卖出 (SELL)", "-command",
                 tk::Callback{[this] { place_order("SELL"); }}, "-background", colors["sell"], "-foreground",
                 "white", "-font", fonts["title"], "-cursor", "hand2", "-width", 15, "-height", 1);
    sell_btn.pack("-side", "left");

    // Enabled by a successful login.
    buy_btn.configure("-state", "disabled");
    sell_btn.configure("-state", "disabled");
}
