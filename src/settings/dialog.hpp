#pragma once
// The settings dialog: edits the configuration, saves it and applies it to
// the window.
#include <memory>
#include <string>

#include "services/window.hpp"
#include "settings/save.hpp"
#include "tk/widget.hpp"

namespace settings {

// What the save applies to the rest of the window; wired by the app. All on
// the window thread, in the order the save calls them.
class Peers {
public:
    virtual ~Peers() = default;
    // The risk monitor's four figures and whether a log-in set them, read
    // together under the monitor's lock.
    virtual RiskCarry risk_carry() const = 0;
    // The current symbol, the lot size and the stop distances.
    virtual void set_order_defaults(const std::string& symbol, double lots, long long sl, long long tp) = 0;
    // The quote panel's combo box shows the current symbol.
    virtual void show_current_symbol() = 0;
    // The risk monitor's switches, profit target and thresholds (percent);
    // each switch redraws its status label.
    virtual void set_auto_close_enabled(bool on) = 0;
    virtual void set_auto_open_enabled(bool on) = 0;
    virtual void set_daily_profit_target(double percent) = 0;
    virtual void set_auto_close_on_profit(bool on) = 0;
    virtual void set_drawdown_thresholds(double max_percent, double daily_percent) = 0;
    virtual bool mt5_connected() const = 0;
    virtual void refresh_account_info() = 0;
    virtual void refresh_positions_manual() = 0;
};

class Dialog {
public:
    Dialog(services::Services& services, Peers& peers);
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Builds the settings window from the live configuration and returns;
    // its grab keeps the rest of the window idle until it closes. While one
    // is open no second one is built.
    void open_config();

    // The open settings window; an empty handle when none is open.
    tk::Widget config_win() const;

private:
    struct Window;
    // The "保存" button: save, apply, confirm, close; on an error the
    // window stays open with the trader's entries.
    void save_configs(Window& w);

    services::Services& s_;
    Peers& peers_;
    std::weak_ptr<Window> open_;
};

}  // namespace settings
