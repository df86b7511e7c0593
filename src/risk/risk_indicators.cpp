// The persisted risk indicators: the peaks and maximum drawdowns carried
// across runs in the configuration file.
#include "base/clock.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"

void MT5TradingApp::load_risk_indicators() {
    std::lock_guard lk(_update_lock);
    shell::RiskLoad loaded = shell::load_risk_indicators_file(initial_equity);
    if (loaded.figures) {
        historical_peak_equity = loaded.figures->historical_peak_equity;
        historical_max_drawdown = loaded.figures->historical_max_drawdown;
        daily_peak_equity = loaded.figures->daily_peak_equity;
    }
    if (loaded.last_date) last_date = *loaded.last_date;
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
