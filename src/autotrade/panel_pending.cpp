// The auto-trading engine and its panel arrive with their own change; until
// then the window has no such panel and no engine.
#include "autotrade/auto_trade_module.hpp"
#include "shell/app.hpp"

void MT5TradingApp::create_auto_trade_panel(const tk::Widget&) {}

std::unique_ptr<autotrade::AutoTradeModule> MT5TradingApp::make_auto_trade_module() {
    return nullptr;
}

void MT5TradingApp::update_auto_trade_stats() {
    // With no engine there are no statistics to show; the re-arm stays.
    if (running) timers->after(10000, [this] { update_auto_trade_stats(); });
}
