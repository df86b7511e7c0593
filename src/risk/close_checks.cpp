// The protective close-outs. Each check fires once until its latch is
// cleared (new day, log-in, and for the drawdown also a disconnect); the
// latch is set before the close is queued, so the account refresh that the
// close runs at its end does not fire the same check again.
#include "mt5/mt5.hpp"
#include "risk/monitor.hpp"

namespace risk {

bool Monitor::check_and_auto_close_safe(double current_equity, double max_dd_threshold,
                                        double daily_dd_threshold) {
    std::lock_guard lk(_update_lock);
    if (!peers_.mt5_connected() || !auto_close_enabled_->get() || f_.auto_close_triggered) return false;
    std::optional<std::string> reason =
        f_.drawdown_trip(current_equity, max_dd_threshold, daily_dd_threshold);
    if (!reason) return false;

    f_.auto_close_triggered = true;
    s_.add_chat_message("system", "⚠️ 触发自动平仓条件: " + *reason);
    s_.safe_ui_update([this, reason = *reason] { peers_.close_all_positions(true, reason, "drawdown"); });
    return true;
}

bool Monitor::check_and_profit_close(double /*current_equity*/, double daily_profit_pct,
                                     double profit_target) {
    std::lock_guard lk(_update_lock);
    if (!auto_close_on_profit_->get() || f_.auto_profit_close_triggered) return false;
    std::optional<std::string> reason = Figures::profit_trip(daily_profit_pct, profit_target);
    if (!reason) return false;
    // Armed until there is something to close.
    std::optional<std::vector<mt5::TradePosition>> positions = mt5::positions_get();
    if (!positions || positions->empty()) return false;

    f_.auto_profit_close_triggered = true;
    s_.add_chat_message("system", "🎯 触发盈利平仓条件: " + *reason);
    s_.safe_ui_update([this, reason = *reason] { peers_.close_all_positions(true, reason, "profit"); });
    return true;
}

}  // namespace risk
