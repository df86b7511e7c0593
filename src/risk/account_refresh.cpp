// The account refresh: the account box, the day's and the all-time equity
// figures, the protective checks and the risk box, in one pass.
#include <cmath>
#include <stdexcept>

#include "base/console.hpp"
#include "mt5/mt5.hpp"
#include "risk/monitor.hpp"
#include "risk/risk_text.hpp"
#include "risk/tk_values.hpp"

namespace {

// A figure that is not a number would poison every peak and drawdown after it.
void require_finite(const mt5::AccountInfo& a) {
    const std::pair<const char*, double> fields[] = {
        {"balance", a.balance},
        {"equity", a.equity},
        {"margin", a.margin},
        {"margin_free", a.margin_free},
        {"margin_level", a.margin_level},
        {"profit", a.profit},
    };
    for (const auto& [name, value] : fields)
        if (!std::isfinite(value))
            throw std::runtime_error(std::string("account ") + name + " is not a number");
}

}  // namespace

namespace risk {

void Monitor::refresh_account_info() {
    if (!peers_.mt5_connected()) return;
    try {
        std::optional<mt5::AccountInfo> account = mt5::account_info();
        if (!account) return;
        require_finite(*account);
        const double current_equity = account->equity;
        const base::Date current_date = base::today();
        tk::rewrite_read_only(account_left_text_, account_text(*account));

        RiskView view;
        {
            std::lock_guard lk(_update_lock);
            Limits limits;
            try {
                limits.max_dd_threshold = read_percent(*max_drawdown_);
                limits.daily_dd_threshold = read_percent(*daily_drawdown_);
                limits.profit_target = read_percent(*daily_profit_target_);
            } catch (const tk::Error&) {
                limits = Limits{10.0, 5.0, 5.0};
            }
            Observation o = f_.observe(current_equity, current_date, limits);
            if (o.new_day) base::console_line("self.last_date: " + day_text(f_.last_date));
            f_ = o.figures;
            // The risk box shows the figures as they stand here: once the lock
            // is released the connect thread may change them.
            view = o.view;
        }

        check_and_auto_close_safe(current_equity, view.max_dd_threshold, view.daily_dd_threshold);
        check_and_profit_close(current_equity, view.daily_profit_pct, view.profit_target);

        tk::rewrite_read_only(account_right_text_, risk_text(view));
    } catch (const std::exception& e) {
        base::console_line(std::string("刷新账户信息错误: ") + e.what());
    } catch (...) {
        base::console_line("刷新账户信息错误: unknown error");
    }
}

}  // namespace risk
