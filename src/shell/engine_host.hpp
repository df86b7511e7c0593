#pragma once
// The auto-trading engine's view of the window: the link's state, the order
// panel's symbol and lot size read on the window thread, the automatic
// order entry and the message log. Owned by the main window.
#include "autotrade/host.hpp"
#include "orders/desk.hpp"
#include "services/window.hpp"
#include "terminal/link.hpp"
#include "terminal/market_view.hpp"

namespace shell {

class EngineHost : public autotrade::Host {
public:
    EngineHost(services::Services& services, const terminal::Link& link, terminal::MarketView& market,
               orders::Desk& desk)
        : s_(services), link_(link), market_(market), desk_(desk) {}

    bool mt5_connected() const override { return link_.mt5_connected(); }
    std::optional<std::string> current_symbol() override;
    std::optional<double> volume() override;
    // The desk's entry; its record is handed on as the engine's.
    autotrade::AutoOrderResult place_order_auto(const std::string& order_type, const std::string& symbol,
                                                double lots, double sl, double tp) override;
    void add_chat_message(const std::string& sender, const std::string& message) override {
        s_.add_chat_message(sender, message);
    }

private:
    services::Services& s_;
    const terminal::Link& link_;
    terminal::MarketView& market_;
    orders::Desk& desk_;
};

}  // namespace shell
