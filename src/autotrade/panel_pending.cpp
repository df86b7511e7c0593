// The auto-trading engine and its panel arrive with their own change; until
// then the window has no such panel and no engine.
#include "autotrade/auto_trade_module.hpp"
#include "autotrade/panel.hpp"

namespace autotrade {

Panel::Panel(shell::Services& services, Host& host) : s_(services), host_(host) {}

Panel::~Panel() = default;

void Panel::create_auto_trade_panel(const tk::Widget&) {}

void Panel::create_module() {
    auto_trade_ = nullptr;
}

void Panel::update_auto_trade_stats() {
    // With no engine there are no statistics to show; the re-arm stays.
    if (s_.running) s_.timers().after(10000, [this] { update_auto_trade_stats(); });
}

}  // namespace autotrade
