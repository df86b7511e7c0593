// The persisted risk indicators: the peaks and maximum drawdowns carried
// across runs in the configuration file, and their reset.
#include "base/clock.hpp"
#include "risk/monitor.hpp"
#include "services/config.hpp"
#include "tk/dialogs.hpp"

namespace risk {

bool Monitor::load_risk_indicators() {
    // Runs on the connect thread too: the figures change under the lock.
    std::lock_guard lk(_update_lock);
    return load_risk_indicators_locked();
}

bool Monitor::load_risk_indicators_locked() {
    services::RiskLoad loaded = services::load_risk_indicators_file(f_.initial_equity);
    if (loaded.figures) {
        f_.historical_peak_equity = loaded.figures->historical_peak_equity;
        f_.historical_max_drawdown = loaded.figures->historical_max_drawdown;
        f_.daily_peak_equity = loaded.figures->daily_peak_equity;
        f_.daily_max_drawdown = loaded.figures->daily_max_drawdown;
    }
    if (loaded.last_date) f_.last_date = *loaded.last_date;
    return loaded.ok;
}

services::RiskSave Monitor::save_risk_indicators() {
    return services::save_risk_indicators_file(persisted_figures().figures);
}

void Monitor::reset_risk_history() {
    if (!tk::messagebox::askyesno(s_.interp, "确认重置",
                                  "确定要重置历史风控记录吗？\n这将清除历史最高净值和最大回撤数据。"))
        return;
    {
        std::lock_guard lk(_update_lock);
        f_.daily_peak_equity = f_.initial_equity;
        f_.daily_max_drawdown = base::Figure::whole(0);
        f_.historical_peak_equity = f_.initial_equity;
        f_.historical_max_drawdown = base::Figure::whole(0);
    }
    // Without a configuration file the reset lives in memory only.
    save_risk_indicators();
    s_.add_chat_message("system", "✓ 历史风控记录已重置");
}

}  // namespace risk
