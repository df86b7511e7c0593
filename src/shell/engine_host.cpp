/*
 * Fetches the engine's symbol and lot size through the window thread, while orders go straight to
 * the desk on the calling thread.
 */
#include "shell/engine_host.hpp"

namespace shell {

std::optional<std::string> EngineHost::current_symbol() {
    // Empty when the read gives up, as during closing.
    return s_.read_on_window_thread<std::string>([this] { return market_.current_symbol(); });
}

std::optional<double> EngineHost::volume() {
    return s_.read_on_window_thread<double>([this] { return desk_.volume().get(); });
}

autotrade::AutoOrderResult EngineHost::place_order_auto(const std::string& order_type,
                                                        const std::string& symbol, double lots, double sl,
                                                        double tp) {
    orders::AutoOrderResult r = desk_.place_order_auto(order_type, symbol, lots, sl, tp);
    // The two record types are distinct, so a field added to the desk's reaches the engine only if
    // listed here.
    return {.success = r.success,
            .ticket = r.ticket,
            .price = r.price,
            .message = std::move(r.message),
            .error = std::move(r.error),
            .Total_positions = std::move(r.Total_positions)};
}

}  // namespace shell
