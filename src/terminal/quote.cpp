// The quote panel: the symbol box shared with the order panel and the line
// with the current ask, bid and spread.
#include <exception>

#include "base/console.hpp"
#include "mt5/mt5.hpp"
#include "shell/app.hpp"
#include "terminal/view_text.hpp"

void MT5TradingApp::create_quote_panel(const tk::Widget& parent) {
    const std::string& bg = colors["bg"];
    auto frame = tk::make("labelframe", parent, "-text", "📈 实时报价", "-background", bg, "-foreground",
                          colors["info"], "-font", fonts["title"], "-padx", 10, "-pady", 5);
    frame.pack("-fill", "x", "-pady", tk::Obj::list({tk::to_obj(0), tk::to_obj(10)}), "-padx", 5);

    auto symbol_frame = tk::make("frame", frame, "-background", bg);
    symbol_frame.pack("-fill", "x", "-pady", tk::Obj::list({tk::to_obj(0), tk::to_obj(10)}));

    auto label = tk::make("label", symbol_frame, "-text", "品种:", "-background", bg, "-foreground",
                          colors["fg"], "-font", fonts["normal"]);
    label.pack("-side", "left", "-padx", tk::Obj::list({tk::to_obj(0), tk::to_obj(5)}));

    const std::vector<std::string> symbols{"XAUUSD", "EURUSD", "GBPUSD", "USDJPY", "AUDUSD", "XAGUSD"};
    symbol_combo = tk::make("ttk::combobox", symbol_frame, "-textvariable", current_symbol->name(), "-values",
                            symbols, "-width", 12, "-font", fonts["normal"]);
    symbol_combo.pack("-side", "left", "-padx", tk::Obj::list({tk::to_obj(0), tk::to_obj(10)}));
    symbol_combo.bind("<<ComboboxSelected>>", [this] { refresh_quote(); });

    refresh_quote_btn = tk::make("button", symbol_frame, "-text", "刷新报价", "-command",
                                 tk::Callback{[this] { refresh_quote(); }}, "-background", colors["accent"],
                                 "-foreground", "white", "-font", fonts["small"], "-cursor", "hand2");
    refresh_quote_btn.pack("-side", "left");

    quote_text = tk::make("text", frame, "-height", 1, "-background", bg, "-foreground", colors["fg"],
                          "-font", fonts["mono"], "-relief", "flat");
    quote_text.pack("-fill", "x");
    quote_text.call("insert", "end", "选择品种查看报价...");
    quote_text.configure("-state", "disabled");
}

void MT5TradingApp::refresh_quote() {
    if (!mt5_connected) return;
    try {
        const std::string symbol = current_symbol->get();
        mt5::symbol_select(symbol, true);
        std::optional<mt5::SymbolInfo> info = mt5::symbol_info(symbol);
        std::optional<mt5::Tick> tick = mt5::symbol_info_tick(symbol);
        if (!info || !tick || !quote_text) return;
        quote_text.configure("-state", "normal");
        quote_text.call("delete", "1.0", "end");
        quote_text.call("insert", "end", terminal::quote_line(tick->ask, tick->bid, info->spread));
        quote_text.configure("-state", "disabled");
    } catch (const std::exception& e) {
        base::console_line(std::string("刷新报价错误: ") + e.what());
        // The line stays read-only even when a rewrite failed half-way.
        try {
            if (quote_text) quote_text.configure("-state", "disabled");
        } catch (const std::exception&) {
        }
    }
}
