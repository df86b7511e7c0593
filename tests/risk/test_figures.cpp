// The risk figures as a value: one refresh's new figures and what tripped,
// the log-in baseline and the two close-out rules.
#include <gtest/gtest.h>

#include "risk/figures.hpp"

namespace {

using risk::Figures;
using risk::Limits;

// These tests need no window or terminal: they build a set of figures, pass in an equity, a date
// and limits, and check the values that come back. An observation carries the new figures, the
// percentages for display and an optional reason for each close-out. The methods return changed
// copies, so the starting figures can be constants. The date decides whether a day continues or
// begins again, and the two rules can also be called on their own.
const base::Date kToday{2026, 12, 21};
// The order is total drawdown, daily drawdown and profit target, all in percent.
const Limits kLimits{10.0, 5.0, 1.0};

Figures day_in_progress(double historical_peak, double daily_peak, double daily_start) {
    Figures f;
    f.historical_peak_equity = historical_peak;
    f.daily_peak_equity = daily_peak;
    f.daily_start_equity = daily_start;
    // Today's date keeps observe from starting a new day, which would replace the daily peak and
    // start set here.
    f.last_date = kToday;
    return f;
}

struct ObserveCase {
    const char* name;
    Figures before;
    double equity;
    bool new_day;
    // The two max_dd values are the stored maxima, while total_drawdown in the next line is the
    // current distance from the peak.
    double historical_peak, historical_max_dd, daily_peak, daily_max_dd, daily_start;
    double total_drawdown, daily_profit_pct;
    bool drawdown_trips, profit_trips;
};

// At 9,600 the total drawdown is 20% of 12,000 and the daily one 4% of 10,000, so the total limit
// of 10 trips alone. At 9,500 both are 5%, and just the daily limit of 5 is reached. At 10,100 the
// profit of 1.0% equals its target and trips.
const ObserveCase kObserve[] = {
    {"first_refresh_starts_the_day", Figures{}, 10000, true, 10000, 0, 10000, 0, 10000, 0, 0, false, false},
    {"new_high_moves_both_peaks", day_in_progress(10000, 10000, 10000), 10100, false, 10100, 0, 10100, 0,
     10000, 0, 1.0, false, true},
    {"fall_below_the_daily_peak", day_in_progress(12000, 10000, 10000), 9600, false, 12000, 20, 10000, 4,
     10000, 20, -4, true, false},
    {"daily_drawdown_alone_trips", day_in_progress(10000, 10000, 10000), 9500, false, 10000, 5, 10000, 5,
     10000, 5, -5, true, false},
};

class Observe : public ::testing::TestWithParam<ObserveCase> {};

TEST_P(Observe, NewFiguresAndWhatTripped) {
    const ObserveCase& c = GetParam();
    risk::Observation o = c.before.observe(c.equity, kToday, kLimits);
    EXPECT_EQ(o.new_day, c.new_day);
    EXPECT_DOUBLE_EQ(o.figures.historical_peak_equity, c.historical_peak);
    EXPECT_DOUBLE_EQ(o.figures.historical_max_drawdown, c.historical_max_dd);
    EXPECT_DOUBLE_EQ(o.figures.daily_peak_equity, c.daily_peak);
    EXPECT_DOUBLE_EQ(o.figures.daily_max_drawdown, c.daily_max_dd);
    EXPECT_DOUBLE_EQ(o.figures.daily_start_equity, c.daily_start);
    EXPECT_DOUBLE_EQ(o.view.total_drawdown, c.total_drawdown);
    EXPECT_DOUBLE_EQ(o.view.daily_profit_pct, c.daily_profit_pct);
    EXPECT_EQ(o.drawdown.has_value(), c.drawdown_trips);
    EXPECT_EQ(o.profit.has_value(), c.profit_trips);
    EXPECT_TRUE(risk::is_same_day(o.figures.last_date, kToday));
}

// The row's name becomes part of the test name, so it must be unique and use nothing but letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Figures, Observe, ::testing::ValuesIn(kObserve),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FiguresDay, NewDayClearsTheLatchesAndTheDailyFigures) {
    Figures f = day_in_progress(12000, 11000, 10500);
    f.last_date = base::Date{2026, 12, 20};
    // The daily values start above zero so that their reset can be seen.
    f.daily_max_drawdown = 3;
    f.daily_max_profit_pct = 2;
    f.auto_close_triggered = true;
    f.auto_profit_close_triggered = true;
    risk::Observation o = f.observe(10000, kToday, kLimits);
    EXPECT_TRUE(o.new_day);
    // An equity of 10,000 is 16.67% below 12,000, beyond the limit of 10, and yet the latch is
    // clear: observe does not set it itself.
    EXPECT_FALSE(o.figures.auto_close_triggered);
    EXPECT_FALSE(o.figures.auto_profit_close_triggered);
    EXPECT_DOUBLE_EQ(o.figures.daily_start_equity, 10000);
    EXPECT_DOUBLE_EQ(o.figures.daily_peak_equity, 10000);
    EXPECT_DOUBLE_EQ(o.figures.daily_max_drawdown, 0);
    EXPECT_DOUBLE_EQ(o.figures.daily_max_profit_pct, 0);
    // The all-time figures carry over.
    EXPECT_DOUBLE_EQ(o.figures.historical_peak_equity, 12000);
    // A text day never equals a date.
    Figures texted;
    texted.last_date = std::string("2026-12-21");
    EXPECT_TRUE(texted.observe(10000, kToday, kLimits).new_day);
}

TEST(FiguresLogin, SameDayKeepsTheHigherPeakOtherDayStartsAgain) {
    Figures same = day_in_progress(12000, 11000, 0);
    Figures s = same.logged_in(10500, kToday);
    // The log-in equity of 10,500 does not lower the day's peak of 11,000, but it does fill in the
    // start, which was 0.
    EXPECT_DOUBLE_EQ(s.daily_peak_equity, 11000);
    EXPECT_DOUBLE_EQ(s.daily_start_equity, 10500);

    Figures other = day_in_progress(12000, 11000, 10800);
    other.last_date = base::Date{2026, 12, 20};
    other.daily_max_drawdown = 2;
    Figures o = other.logged_in(10500, kToday);
    // On another day the old peak of 11,000 is dropped even though it is higher than the log-in
    // equity.
    EXPECT_DOUBLE_EQ(o.daily_peak_equity, 10500);
    EXPECT_DOUBLE_EQ(o.daily_start_equity, 10500);
    EXPECT_DOUBLE_EQ(o.daily_max_drawdown, 0);
    EXPECT_TRUE(risk::is_same_day(o.last_date, kToday));
}

TEST(FiguresRules, ThresholdsAtTheEdgeAndSwitchedOff) {
    Figures f = day_in_progress(10000, 10000, 10000);
    EXPECT_EQ(f.drawdown_trip(9000, 10, 0).value(), "总体回撤 10.00% 已达到阈值 10%");
    // At 9,001 the drawdown is 9.99%, just short of 10. The arguments are the equity, the total
    // threshold and the daily threshold.
    EXPECT_FALSE(f.drawdown_trip(9001, 10, 0));
    EXPECT_EQ(f.drawdown_trip(9500, 0, 5).value(), "单日回撤 5.00% 已达到阈值 5%");
    EXPECT_FALSE(f.drawdown_trip(1, 0, 0)) << "thresholds of 0 are off";
    EXPECT_FALSE(Figures{}.drawdown_trip(1, 10, 5)) << "no peak, no drawdown";
    EXPECT_EQ(Figures::profit_trip(1.0, 1.0).value(), "当日盈利 1.00% 已达到目标 1.0%");
    EXPECT_FALSE(Figures::profit_trip(0.99, 1.0));
    EXPECT_FALSE(Figures::profit_trip(50, 0)) << "a target of 0 is off";
    // A peak of 0 gives 0 and avoids a division by zero. Otherwise the result is the drop as a
    // share of the first argument, here 50 / 200.
    EXPECT_DOUBLE_EQ(risk::percent_below(0, 5), 0);
    EXPECT_DOUBLE_EQ(risk::percent_below(200, 150), 25);
}

}  // namespace
