#pragma once
// The order desk: the order panel, manual and automatic orders, the change
// of a position's stops, and closing one or all positions.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "orders/auto_order.hpp"
#include "services/window.hpp"
#include "tk/var.hpp"
#include "tk/widget.hpp"

namespace orders {

// Held while the positions table's timer refresh is paused; the refresh
// resumes when the last copy goes.
using RefreshPause = std::shared_ptr<void>;

// What the desk asks of the rest of the window; wired by the app.
class DeskPeers {
public:
    virtual ~DeskPeers() = default;
    // Whether the window is logged in to the terminal; any thread.
    virtual bool mt5_connected() const = 0;
    // The market view's symbol, shared with the order panel (window thread):
    // its value (throws tk::Error when it does not read), a new value, and
    // the name of its Tk variable for the panel's symbol box.
    virtual std::string current_symbol() const = 0;
    virtual void set_current_symbol(const std::string& symbol) = 0;
    virtual std::string current_symbol_variable() const = 0;
    // The positions table's selection (window thread).
    virtual std::optional<std::uint64_t> selected_ticket() const = 0;
    virtual void clear_selected_ticket() = 0;
    // Pauses the table's timer refresh while the returned pause lives (a close).
    virtual RefreshPause pause_refresh() = 0;
    virtual void refresh_positions_manual() = 0;
    // A trade happened: the positions and then the account are refreshed.
    virtual void trade_happened() = 0;
};

// The stop-change dialog of one position, fixed when it opens.
struct ModifyDialog {
    std::uint64_t ticket = 0;
    tk::Widget modify_win;
    tk::Widget sl_entry;
    tk::Widget tp_entry;
};

class Desk {
public:
    // The order variables start from the built-in configuration.
    Desk(services::Services& services, DeskPeers& peers);
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;

    void create_order_panel(const tk::Widget& parent);
    void place_order(const std::string& order_type);

    // The engine's order entry, on the engine's thread: terminal calls only,
    // no Tk. `sl` and `tp` are price levels, sent unchanged (0: none).
    // Throws when the terminal gives no count or no result.
    AutoOrderResult place_order_auto(const std::string& order_type, const std::string& symbol, double lots,
                                     double sl, double tp);

    // Opens the dialog and returns; its grab keeps the rest of the window idle.
    void modify_position();
    void do_modify(const ModifyDialog& dialog);

    void close_selected_position();
    void close_all_positions(bool auto_mode = false, const std::string& reason = "",
                             const std::string& close_type = "drawdown");

    // Re-applies the live configuration to the symbol, lot size and stop
    // distances; a value of the wrong kind throws and stops there.
    void apply_order_defaults();
    // The saved settings' symbol, lot size and stop distances, in that order.
    void set_order_defaults(const std::string& symbol, double lots, long long sl, long long tp);
    // BUY and SELL together ("normal" or "disabled"); a missing button is skipped.
    void set_order_buttons(const char* state);

    const tk::DoubleVar& volume() const { return *volume_; }
    const tk::IntVar& sl_points() const { return *sl_points_; }
    const tk::IntVar& tp_points() const { return *tp_points_; }
    const tk::Widget& buy_btn() const { return buy_btn_; }
    const tk::Widget& sell_btn() const { return sell_btn_; }

private:
    services::Services& s_;
    DeskPeers& peers_;
    std::unique_ptr<tk::DoubleVar> volume_;
    std::unique_ptr<tk::IntVar> sl_points_;
    std::unique_ptr<tk::IntVar> tp_points_;
    tk::Widget buy_btn_;
    tk::Widget sell_btn_;
};

}  // namespace orders
