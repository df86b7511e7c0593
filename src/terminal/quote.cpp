// The quote panel: the symbol box shared with the order panel and the line
// with the current ask, bid and spread.
#include <exception>

#include "base/console.hpp"
#include "mt5/mt5.hpp"
#include "services/config.hpp"
#include "terminal/market_view.hpp"
#include "terminal/view_text.hpp"

namespace terminal {

MarketView::MarketView(services::Services& services, const Link& link, MarketPeers& peers)
    : s_(services),
      link_(link),
      peers_(peers),
      current_symbol_(std::make_unique<tk::StringVar>(
          s_.interp, services::DEFAULT_CONFIG.get(services::keys::default_symbol))) {}

void MarketView::show_current_symbol() {
    // Before create_quote_panel has run there is no combo box, and the call does nothing.
    if (symbol_combo_) symbol_combo_.set(current_symbol_->text());
}

void MarketView::create_quote_panel(const tk::Widget& parent) {
    const std::string& bg = s_.colors.bg;
    auto frame = tk::make("labelframe", parent, "-text", "📈 实时报价", "-background", bg, "-foreground",
                          s_.colors.info, "-font", s_.fonts.title, "-padx", 10, "-pady", 5);
    frame.pack("-fill", "x", "-pady", services::pad(0, 10), "-padx", 5);

    auto symbol_frame = tk::make("frame", frame, "-background", bg);
    symbol_frame.pack("-fill", "x", "-pady", services::pad(0, 10));

    auto label = tk::make("label", symbol_frame, "-text", "品种:", "-background", bg, "-foreground",
                          s_.colors.fg, "-font", s_.fonts.normal);
    label.pack("-side", "left", "-padx", services::pad(0, 5));

    symbol_combo_ =
        tk::Combobox(tk::make("ttk::combobox", symbol_frame, "-textvariable", current_symbol_->name(),
                              "-values", services::symbol_choices(), "-width", 12, "-font", s_.fonts.normal));
    symbol_combo_.pack("-side", "left", "-padx", services::pad(0, 10));
    symbol_combo_.bind("<<ComboboxSelected>>", [this] { refresh_quote(); });

    refresh_quote_btn_ = tk::make("button", symbol_frame, "-text", "刷新报价", "-command",
                                  tk::Callback{[this] { refresh_quote(); }}, "-background", s_.colors.accent,
                                  "-foreground", "white", "-font", s_.fonts.small, "-cursor", "hand2");
    refresh_quote_btn_.pack("-side", "left");

    quote_text_ = tk::make("text", frame, "-height", 1, "-background", bg, "-foreground", s_.colors.fg,
                           "-font", s_.fonts.mono, "-relief", "flat");
    quote_text_.pack("-fill", "x");
    quote_text_.call("insert", "end", "选择品种查看报价...");
    quote_text_.configure("-state", "disabled");
}

// Asks the terminal for the current symbol and rewrites the quote line. Without a link it returns
// at once, so the line keeps its last text.
void MarketView::refresh_quote() {
    if (!link_.mt5_connected()) return;
    try {
        // One copy of the symbol serves all three terminal calls, so the figures belong together
        // even if the variable changes in between.
        const std::string symbol = current_symbol_->get();
        mt5::symbol_select(symbol, true);
        std::optional<mt5::SymbolInfo> info = mt5::symbol_info(symbol);
        std::optional<mt5::Tick> tick = mt5::symbol_info_tick(symbol);
        // The line needs ask and bid from the tick and the spread from the symbol info; if either
        // is missing, the previous text stays.
        if (!info || !tick || !quote_text_) return;
        // Read-only again even when the rewrite fails half-way.
        tk::rewrite_read_only(quote_text_, terminal::quote_line(tick->ask, tick->bid, info->spread));
    } catch (const std::exception& e) {
        base::console_line(std::string("刷新报价错误: ") + e.what());
    }
}

}  // namespace terminal
