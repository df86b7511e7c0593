// The persisted risk indicators: the peaks and maximum drawdowns carried
// across runs in the configuration file, and their reset.
#include "base/clock.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"
#include "tk/dialogs.hpp"

bool MT5TradingApp::load_risk_indicators() {
    // Runs on the connect thread too: the figures change under the lock.
    std::lock_guard lk(_update_lock);
    shell::RiskLoad loaded = shell::load_risk_indicators_file(initial_equity);
    if (loaded.figures) {
        historical_peak_equity = loaded.figures->historical_peak_equity;
        historical_max_drawdown = loaded.figures->historical_max_drawdown;
        daily_peak_equity = loaded.figures->daily_peak_equity;
        daily_max_drawdown = loaded.figures->daily_max_drawdown;
    }
    if (loaded.last_date) last_date = *loaded.last_date;
    return loaded.ok;
}

std::optional<bool> MT5TradingApp::save_risk_indicators() {
    shell::RiskFigures f;
    {
        std::lock_guard lk(_update_lock);
        f.historical_max_drawdown = historical_max_drawdown;
        f.historical_peak_equity = historical_peak_equity;
        f.daily_peak_equity = daily_peak_equity;
        f.daily_max_drawdown = daily_max_drawdown;
    }
    return shell::save_risk_indicators_file(f);
}

void MT5TradingApp::reset_risk_history() {
    if (!tk::messagebox::askyesno(interp, "确认重置",
                                  "确定要重置历史风控记录吗？\n这将清除历史最高净值和最大回撤数据。"))
        return;
    {
        std::lock_guard lk(_update_lock);
        daily_peak_equity = initial_equity;
        daily_max_drawdown = 0;
        historical_peak_equity = initial_equity;
        historical_max_drawdown = 0;
    }
    // Without a configuration file the reset lives in memory only.
    save_risk_indicators();
    add_chat_message("system", "✓ 历史风控记录已重置");
}
