/*
 * Builds the order entry panel and keeps its volume, stop-loss and take-profit in Tk variables.
 * The constructor creates those variables, so they exist before create_order_panel binds the spin
 * boxes to them by name; from then on a set() shows in the panel and an edit in the panel reaches
 * the variable. The symbol's variable belongs to the peers. Both order buttons end in place_order,
 * and set_order_buttons switches them on and off.
 */
#include "orders/desk.hpp"
#include "services/config.hpp"

namespace orders {

Desk::Desk(services::Services& services, DeskPeers& peers) : s_(services), peers_(peers) {
    const auto& cfg = services::DEFAULT_CONFIG;
    namespace keys = services::keys;
    // Each variable starts from the built-in configuration, so the fields have values as soon as
    // the panel appears.
    volume_ = std::make_unique<tk::DoubleVar>(s_.interp, cfg.get(keys::default_volume));
    sl_points_ = std::make_unique<tk::IntVar>(s_.interp, cfg.get(keys::default_sl));
    tp_points_ = std::make_unique<tk::IntVar>(s_.interp, cfg.get(keys::default_tp));
}

void Desk::create_order_panel(const tk::Widget& parent) {
    const std::string& bg = s_.colors.bg;
    const std::string& fg = s_.colors.fg;
    auto frame = tk::make("labelframe", parent, "-text", "📊 下单", "-background", bg, "-foreground",
                          s_.colors.warning, "-font", s_.fonts.title, "-padx", 10, "-pady", 5);
    frame.pack("-fill", "x", "-pady", services::pad(0, 10), "-padx", 5);

    // A label packed left in `row`; a spin box in `row` bound to the variable `var`.
    auto label = [&](const tk::Widget& row, const char* text) {
        tk::make("label", row, "-text", text, "-background", bg, "-foreground", fg, "-font", s_.fonts.normal)
            .pack("-side", "left", "-padx", services::pad(0, 5));
    };
    // Returns the spin box unpacked, since the callers pack it with different padding. The range
    // and step govern the arrows; typed text goes to the variable without being clamped.
    auto spin = [&](const tk::Widget& row, double from, double to, double step, const std::string& var) {
        return tk::make("spinbox", row, "-from", from, "-to", to, "-increment", step, "-textvariable", var,
                        "-width", 8, "-font", s_.fonts.normal);
    };

    auto row1 = tk::make("frame", frame, "-background", bg);
    row1.pack("-fill", "x", "-pady", 5);
    label(row1, "品种:");
    // Editable: a symbol typed outside the list goes to current_symbol as typed.
    tk::make("ttk::combobox", row1, "-textvariable", peers_.current_symbol_variable(), "-values",
             services::symbol_choices(), "-width", 10)
        .pack("-side", "left", "-padx", services::pad(0, 20));
    label(row1, "手数:");
    spin(row1, 0.01, 10, 0.01, volume_->name()).pack("-side", "left");

    auto row2 = tk::make("frame", frame, "-background", bg);
    row2.pack("-fill", "x", "-pady", 5);
    label(row2, "止损(点):");
    spin(row2, 0, 1000, 10, sl_points_->name()).pack("-side", "left", "-padx", services::pad(0, 20));
    label(row2, "止盈(点):");
    spin(row2, 0, 2000, 10, tp_points_->name()).pack("-side", "left");

    auto row3 = tk::make("frame", frame, "-background", bg);
    row3.pack("-fill", "x", "-pady", 10);
    // The command captures this, so the desk must outlive the buttons.
    buy_btn_ =
        tk::make("button", row3, "-text", "📈 买入 (BUY)", "-command",
                 tk::Callback{[this] { place_order("BUY"); }}, "-background", s_.colors.buy, "-foreground",
                 "white", "-font", s_.fonts.title, "-cursor", "hand2", "-width", 15, "-height", 1);
    buy_btn_.pack("-side", "left", "-padx", services::pad(0, 20));
    sell_btn_ =
        tk::make("button", row3, "-text", "📉 卖出 (SELL)", "-command",
                 tk::Callback{[this] { place_order("SELL"); }}, "-background", s_.colors.sell, "-foreground",
                 "white", "-font", s_.fonts.title, "-cursor", "hand2", "-width", 15, "-height", 1);
    sell_btn_.pack("-side", "left");

    // Enabled by a successful login.
    buy_btn_.configure("-state", "disabled");
    sell_btn_.configure("-state", "disabled");
}

// Reads through checked(), which throws on a value of the wrong kind. The fields are set in order,
// so a bad volume leaves the new symbol in place and the volume and both distances as they were.
void Desk::apply_order_defaults() {
    const auto& cfg = services::DEFAULT_CONFIG;
    namespace keys = services::keys;
    peers_.set_current_symbol(cfg.checked(keys::default_symbol));
    volume_->set(cfg.checked(keys::default_volume));
    sl_points_->set(cfg.checked(keys::default_sl));
    tp_points_->set(cfg.checked(keys::default_tp));
}

// Takes the values from the caller instead of the configuration; sl and tp are distances in
// points, as in the spin boxes.
void Desk::set_order_defaults(const std::string& symbol, double lots, long long sl, long long tp) {
    peers_.set_current_symbol(symbol);
    volume_->set(lots);
    sl_points_->set(sl);
    tp_points_->set(tp);
}

// Can be called before the panel is built: a button not yet created tests false and is skipped.
// The state goes to Tk as given, such as "normal" or "disabled".
void Desk::set_order_buttons(const char* state) {
    if (buy_btn_) buy_btn_.configure("-state", state);
    if (sell_btn_) sell_btn_.configure("-state", state);
}

}  // namespace orders
