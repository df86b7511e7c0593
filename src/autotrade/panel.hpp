#pragma once
// The auto-trade panel of the main window and the engine it drives.
#include <memory>

#include "autotrade/host.hpp"
#include "shell/services/window.hpp"
#include "tk/widget.hpp"

namespace autotrade {

class AutoTradeModule;

class Panel {
public:
    // `host` is all of the window the engine may use.
    Panel(shell::Services& services, Host& host);
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    void create_auto_trade_panel(const tk::Widget& parent);
    // Creates the engine (once, after the widgets).
    void create_module();
    // Shows the engine's statistics and re-arms itself every 10 s.
    void update_auto_trade_stats();

    AutoTradeModule* auto_trade() const { return auto_trade_.get(); }

private:
    shell::Services& s_;
    Host& host_;
    std::unique_ptr<AutoTradeModule> auto_trade_;
};

}  // namespace autotrade
