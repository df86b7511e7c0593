#pragma once
// The risk monitor's figures and rules as a value: given an equity and a
// date it answers with the new figures, and given the thresholds it says
// what tripped. No Tk, no terminal.
#include <optional>
#include <string>
#include <variant>

#include "base/clock.hpp"
#include "base/figure.hpp"
#include "risk/risk_text.hpp"

namespace risk {

// The trading day of the daily figures: a calendar date once one is stored,
// a text before that. A text never equals a date.
using TradingDay = std::variant<std::string, base::Date>;
bool is_same_day(const TradingDay& day, const base::Date& date);
std::string day_text(const TradingDay& day);

// (base - value) / base * 100, or 0 without a positive base: every drawdown.
double percent_below(double base, double value);

// The thresholds as the risk panel holds them, in percent.
struct Limits {
    double max_dd_threshold = 0;
    double daily_dd_threshold = 0;
    double profit_target = 0;
};

struct Figures;

// What one account refresh makes of the figures.
struct Observation;

struct Figures {
    // The persisted figures and their source keep their JSON kind: a figure
    // set to the whole number 0 is written back as 0, a computed one as a float.
    base::Figure historical_max_drawdown = 0.0;
    base::Figure historical_peak_equity = 0.0;
    base::Figure daily_peak_equity = 0.0;
    base::Figure daily_max_drawdown = 0.0;
    double daily_start_equity = 0;
    double daily_max_profit_pct = 0;
    TradingDay last_date;
    base::Figure initial_equity = base::Figure::whole(0);
    // The one-shot latches of the two protective close-outs.
    bool auto_close_triggered = false;
    bool auto_profit_close_triggered = false;

    // The account refresh: a new day restarts the daily figures and clears
    // the latches; the peaks and maximum drawdowns follow the equity.
    Observation observe(double equity, const base::Date& today, const Limits& limits) const;

    // The baseline of a new log-in with this equity (the latches are the caller's).
    Figures logged_in(double equity, const base::Date& today) const;

    // The day's profit in percent of its start (0 without a start).
    double daily_profit_pct(double equity) const;
    // The drawdown rule: the total drawdown from the all-time peak, else the
    // current (not the maximum) drawdown of the day. The reason when one
    // reached its threshold (a threshold of 0 or less is off).
    std::optional<std::string> drawdown_trip(double equity, double max_dd_threshold,
                                             double daily_dd_threshold) const;
    // The profit rule: the reason when the day's profit reached a positive target.
    static std::optional<std::string> profit_trip(double daily_profit_pct, double profit_target);
};

struct Observation {
    Figures figures;                      // after the refresh
    bool new_day = false;                 // the daily figures started again
    RiskView view;                        // what the risk box shows
    std::optional<std::string> drawdown;  // the drawdown rule tripped, with its reason
    std::optional<std::string> profit;    // the profit rule tripped, with its reason
};

}  // namespace risk
