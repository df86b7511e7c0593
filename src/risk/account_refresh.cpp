// The account refresh: the account box, the day's and the all-time equity
// figures, the protective checks and the risk box, in one pass.
#include <cmath>
#include <stdexcept>

#include "base/console.hpp"
#include "mt5/mt5.hpp"
#include "risk/risk_text.hpp"
#include "risk/tk_values.hpp"
#include "shell/app.hpp"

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

std::string day_text(const TradingDay& day) {
    if (const auto* d = std::get_if<base::Date>(&day)) return d->text();
    return std::get<std::string>(day);
}

// (base - value) / base * 100, or 0 without a positive base.
double percent_below(double base, double value) {
    return base > 0 ? (base - value) / base * 100 : 0.0;
}

}  // namespace

void MT5TradingApp::refresh_account_info() {
    if (!mt5_connected) return;
    try {
        std::optional<mt5::AccountInfo> account = mt5::account_info();
        if (!account) return;
        require_finite(*account);
        const double current_equity = account->equity;
        const base::Date current_date = base::today();
        risk::rewrite_read_only(account_left_text, risk::account_text(*account));

        risk::RiskView view;
        view.current_equity = current_equity;
        {
            std::lock_guard lk(_update_lock);
            if (!is_same_day(last_date, current_date)) {
                daily_start_equity = current_equity;
                daily_peak_equity = current_equity;
                daily_max_drawdown = 0;
                daily_max_profit_pct = 0;
                base::console_line("self.last_date: " + day_text(last_date));
                last_date = current_date;
                auto_close_triggered = false;
                auto_profit_close_triggered = false;
            }
            if (daily_start_equity == 0) daily_start_equity = current_equity;

            if (current_equity > daily_peak_equity) daily_peak_equity = current_equity;
            if (current_equity > historical_peak_equity) historical_peak_equity = current_equity;

            if (daily_peak_equity > 0) {
                double current_daily_dd = percent_below(daily_peak_equity, current_equity);
                if (current_daily_dd > daily_max_drawdown) daily_max_drawdown = current_daily_dd;
            }
            if (daily_start_equity > 0)
                view.daily_profit_pct = (current_equity - daily_start_equity) / daily_start_equity * 100;
            if (historical_peak_equity > 0) {
                view.total_drawdown = std::max(0.0, percent_below(historical_peak_equity, current_equity));
                if (view.total_drawdown > historical_max_drawdown)
                    historical_max_drawdown = view.total_drawdown;
            }

            try {
                view.max_dd_threshold = risk::read_percent(*max_drawdown);
                view.daily_dd_threshold = risk::read_percent(*daily_drawdown);
                view.profit_target = risk::read_percent(*daily_profit_target);
            } catch (const tk::Error&) {
                view.max_dd_threshold = 10.0;
                view.daily_dd_threshold = 5.0;
                view.profit_target = 5.0;
            }

            // The risk box shows the figures as they stand here: once the lock
            // is released the connect thread may change them.
            view.historical_peak_equity = historical_peak_equity;
            view.historical_max_drawdown = historical_max_drawdown;
            view.daily_peak_equity = daily_peak_equity;
            view.daily_max_drawdown = daily_max_drawdown;
        }

        check_and_auto_close_safe(current_equity, view.max_dd_threshold, view.daily_dd_threshold);
        check_and_profit_close(current_equity, view.daily_profit_pct, view.profit_target);

        risk::rewrite_read_only(account_right_text, risk::risk_text(view));
    } catch (const std::exception& e) {
        base::console_line(std::string("刷新账户信息错误: ") + e.what());
    } catch (...) {
        base::console_line("刷新账户信息错误: unknown error");
    }
}
