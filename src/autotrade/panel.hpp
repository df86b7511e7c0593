#pragma once
// The auto-trade panel of the main window and the engine it drives. The
// engine lives with the panel and goes before the window: close_module()
// ends its threads.
#include <memory>
#include <optional>

#include "autotrade/auto_trade_module.hpp"
#include "autotrade/host.hpp"
#include "services/window.hpp"
#include "tk/timer.hpp"
#include "tk/var.hpp"
#include "tk/widget.hpp"

namespace autotrade {

class AutoTradeModule;

class Panel {
public:
    // `host` is all of the window the engine may use.
    Panel(services::Services& services, Host& host);
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    // Window thread, all of them.
    void create_auto_trade_panel(const tk::Widget& parent);
    // Creates the engine (once, after the widgets).
    void create_module(EngineOptions options = {});
    // The check button's command, after Tk has flipped auto_trade_var. A
    // field that does not read as a number throws; the steps before it stay.
    void toggle_auto_trade();
    // Hands the three fields to the engine; a field that does not read
    // throws and leaves the engine unchanged.
    void save_auto_trade_config();
    // Shows the engine's statistics and re-arms itself every 10 s.
    void update_auto_trade_stats();
    // The window is closing: the refresh chain ends and the engine stops and
    // joins its threads. Host reads must already give up (the window's
    // closing flag), or a thread waiting on the window thread would hold
    // the join.
    void close_module();

    AutoTradeModule* auto_trade() const { return auto_trade_.get(); }

    const tk::BoolVar& auto_trade_var() const { return *auto_trade_var_; }
    const tk::IntVar& interval_var() const { return *interval_var_; }
    const tk::IntVar& confidence_var() const { return *confidence_var_; }
    const tk::IntVar& max_trades_var() const { return *max_trades_var_; }
    const tk::Widget& auto_trade_status() const { return auto_trade_status_; }
    const tk::Widget& auto_trade_stats() const { return auto_trade_stats_; }
    const tk::Widget& auto_trade_btn() const { return auto_trade_btn_; }
    const tk::Widget& save_config_btn() const { return save_config_btn_; }
    // Whether the next statistics refresh is scheduled.
    bool stats_refresh_pending() const;

private:
    services::Services& s_;
    Host& host_;
    std::unique_ptr<AutoTradeModule> auto_trade_;
    std::unique_ptr<tk::BoolVar> auto_trade_var_;
    std::unique_ptr<tk::IntVar> interval_var_;
    std::unique_ptr<tk::IntVar> confidence_var_;
    std::unique_ptr<tk::IntVar> max_trades_var_;
    tk::Widget auto_trade_status_;
    tk::Widget auto_trade_stats_;
    tk::Widget auto_trade_btn_;
    tk::Widget save_config_btn_;
    std::optional<tk::Timers::Id> stats_timer_;
    bool closed_ = false;
};

}  // namespace autotrade
