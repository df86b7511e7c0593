/*
 * Works out equity peaks, drawdowns and the day's profit without changing the object it is called
 * on: observe and logged_in edit a copy and return it, and the caller stores it. In observe the
 * order matters: the day change comes first, then the peaks, then the drawdowns measured from
 * them, and last the trip rules.
 */
#include "risk/figures.hpp"

#include <algorithm>

namespace risk {

bool is_same_day(const TradingDay& day, const base::Date& date) {
    // A stored text gives a null pointer here and so counts as another day, which makes the first
    // observe or logged_in call start the daily figures afresh.
    const auto* d = std::get_if<base::Date>(&day);
    return d && *d == date;
}

std::string day_text(const TradingDay& day) {
    if (const auto* d = std::get_if<base::Date>(&day)) return d->text();
    return std::get<std::string>(day);
}

double percent_below(double base, double value) {
    // With a base of 10000, a value of 9500 gives 5 and a value of 10200 gives -2: the result is
    // negative above the base.
    return base > 0 ? (base - value) / base * 100 : 0.0;
}

Observation Figures::observe(double equity, const base::Date& today, const Limits& limits) const {
    Observation o;
    Figures& f = o.figures;
    f = *this;
    // Only the daily figures and the latches restart. The all-time peak and maximum drawdown carry
    // over from day to day.
    if (!is_same_day(f.last_date, today)) {
        f.daily_start_equity = equity;
        f.daily_peak_equity = equity;
        f.daily_max_drawdown = base::Figure::whole(0);
        f.daily_max_profit_pct = 0;
        f.last_date = today;
        f.auto_close_triggered = false;
        f.auto_profit_close_triggered = false;
        o.new_day = true;
    }
    if (f.daily_start_equity == 0) f.daily_start_equity = equity;

    // Peaks rise before any drawdown is measured, so a new high gives a drawdown of 0 rather than
    // a negative one.
    if (equity > f.daily_peak_equity) f.daily_peak_equity = equity;
    if (equity > f.historical_peak_equity) f.historical_peak_equity = equity;

    if (f.daily_peak_equity > 0) {
        const double daily_dd = percent_below(f.daily_peak_equity, equity);
        // The maximum never falls within a day: from a peak of 10000, equity 9500 records 5, and a
        // recovery to 9800 leaves it at 5.
        if (daily_dd > f.daily_max_drawdown) f.daily_max_drawdown = daily_dd;
    }
    RiskView& v = o.view;
    v.current_equity = equity;
    v.daily_profit_pct = f.daily_profit_pct(equity);
    if (f.historical_peak_equity > 0) {
        v.total_drawdown = std::max(0.0, percent_below(f.historical_peak_equity, equity));
        if (v.total_drawdown > f.historical_max_drawdown) f.historical_max_drawdown = v.total_drawdown;
    }
    v.max_dd_threshold = limits.max_dd_threshold;
    v.daily_dd_threshold = limits.daily_dd_threshold;
    v.profit_target = limits.profit_target;
    v.historical_peak_equity = f.historical_peak_equity;
    v.historical_max_drawdown = f.historical_max_drawdown;
    v.daily_peak_equity = f.daily_peak_equity;
    v.daily_max_drawdown = f.daily_max_drawdown;

    // The rules run on the updated copy. They only report a reason; no latch is set here.
    o.drawdown = f.drawdown_trip(equity, limits.max_dd_threshold, limits.daily_dd_threshold);
    o.profit = profit_trip(v.daily_profit_pct, limits.profit_target);
    return o;
}

Figures Figures::logged_in(double equity, const base::Date& today) const {
    Figures f = *this;
    if (!is_same_day(f.last_date, today)) {
        f.daily_peak_equity = equity;
        f.daily_max_drawdown = base::Figure::whole(0);
        f.daily_start_equity = equity;
        f.last_date = today;
    } else {
        // On the same day the start is kept, so logging in again does not hide a loss: a start of
        // 10000 and equity of 9700 still reads as -3%.
        if (equity > f.daily_peak_equity) f.daily_peak_equity = equity;
        if (f.daily_start_equity == 0) f.daily_start_equity = equity;
    }
    return f;
}

double Figures::daily_profit_pct(double equity) const {
    return daily_start_equity > 0 ? (equity - daily_start_equity) / daily_start_equity * 100 : 0.0;
}

std::optional<std::string> Figures::drawdown_trip(double equity, double max_dd_threshold,
                                                  double daily_dd_threshold) const {
    const double total = percent_below(historical_peak_equity, equity);
    const double daily = percent_below(daily_peak_equity, equity);
    // The total is tested first, so when both thresholds are reached only the total's reason is
    // returned. Reaching a threshold exactly counts.
    if (max_dd_threshold > 0 && total >= max_dd_threshold)
        return total_drawdown_reason(total, max_dd_threshold);
    if (daily_dd_threshold > 0 && daily >= daily_dd_threshold)
        return daily_drawdown_reason(daily, daily_dd_threshold);
    return std::nullopt;
}

std::optional<std::string> Figures::profit_trip(double daily_profit_pct, double profit_target) {
    if (profit_target <= 0 || daily_profit_pct < profit_target) return std::nullopt;
    return daily_profit_reason(daily_profit_pct, profit_target);
}

}  // namespace risk
