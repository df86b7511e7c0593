// The protective close-outs. Each check fires once until its latch is
// cleared (new day, log-in, and for the drawdown also a disconnect); the
// latch is set before the close is queued, so the account refresh that the
// close runs at its end does not fire the same check again.
#include "mt5/mt5.hpp"
#include "risk/risk_text.hpp"
#include "shell/app.hpp"

bool MT5TradingApp::check_and_auto_close_safe(double current_equity, double max_dd_threshold,
                                              double daily_dd_threshold) {
    std::lock_guard lk(_update_lock);
    if (!mt5_connected || !auto_close_enabled->get() || auto_close_triggered) return false;

    double total_drawdown_pct = 0;
    if (historical_peak_equity > 0)
        total_drawdown_pct = (historical_peak_equity - current_equity) / historical_peak_equity * 100;
    // The current drawdown of the day, not the day's maximum.
    double daily_drawdown_pct = 0;
    if (daily_peak_equity > 0)
        daily_drawdown_pct = (daily_peak_equity - current_equity) / daily_peak_equity * 100;

    std::string reason;
    if (max_dd_threshold > 0 && total_drawdown_pct >= max_dd_threshold)
        reason = risk::total_drawdown_reason(total_drawdown_pct, max_dd_threshold);
    else if (daily_dd_threshold > 0 && daily_drawdown_pct >= daily_dd_threshold)
        reason = risk::daily_drawdown_reason(daily_drawdown_pct, daily_dd_threshold);
    else
        return false;

    auto_close_triggered = true;
    add_chat_message("system", "⚠️ 触发自动平仓条件: " + reason);
    safe_ui_update([this, reason] { close_all_positions(true, reason, "drawdown"); });
    return true;
}

bool MT5TradingApp::check_and_profit_close(double /*current_equity*/, double daily_profit_pct,
                                           double profit_target) {
    std::lock_guard lk(_update_lock);
    if (!auto_close_on_profit->get() || auto_profit_close_triggered) return false;
    if (profit_target <= 0) return false;
    if (daily_profit_pct < profit_target) return false;
    // Armed until there is something to close.
    std::optional<std::vector<mt5::TradePosition>> positions = mt5::positions_get();
    if (!positions || positions->empty()) return false;

    auto_profit_close_triggered = true;
    std::string reason = risk::daily_profit_reason(daily_profit_pct, profit_target);
    add_chat_message("system", "🎯 触发盈利平仓条件: " + reason);
    safe_ui_update([this, reason] { close_all_positions(true, reason, "profit"); });
    return true;
}
