// The account refresh against the simulated terminal: the two boxes, the day's
// and the all-time figures, the status words, the day change and bad input.
#include <cmath>
#include <future>
#include <utility>

#include "risk/risk_fixture.hpp"
#include "support/tk_vars.hpp"

namespace {

using risktest::RiskTest;

// Runs the account refresh against the simulated terminal and compares the two text boxes and the
// kept figures with exact values. A test moves the equity in the simulator, calls refresh for one
// pass and reads a box line or a figure. The order of the equities matters, since peaks and maxima
// build up from pass to pass. Table tests build a window for each case and end it with next_case.
// Where the account call fails, both texts are saved first and expected back unchanged.
const std::string kRule = "━━━━━━━━━━━━━━━━━━━━━━";

class AccountRefresh : public RiskTest {
protected:
    // Thresholds as the risk panel holds them; the profit target as typed text.
    void set_thresholds(double max_dd, double daily_dd, const std::string& target) {
        tktest::set_var(app->risk().max_drawdown(), max_dd);
        tktest::set_var(app->risk().daily_drawdown(), daily_dd);
        // Goes through the interpreter by variable name, since the variable must be able to hold
        // "abc" or nothing at all, which a double cannot.
        in.set_var(app->risk().daily_profit_target().name(), tk::to_obj(target));
    }
    // Figures only: neither check may close anything.
    void checks_off() {
        tktest::set_var(app->risk().auto_close_enabled(), false);
        tktest::set_var(app->risk().auto_close_on_profit(), false);
    }
    void expect_all_finite() {
        const risk::Figures f = app->risk().figures();
        for (double x :
             std::initializer_list<double>{f.historical_peak_equity, f.historical_max_drawdown,
                                           f.daily_peak_equity, f.daily_max_drawdown, f.daily_start_equity})
            EXPECT_TRUE(std::isfinite(x)) << x;
        for (const std::string& t : {left_text(), right_text()}) {
            EXPECT_EQ(t.find("nan"), std::string::npos) << t;
            EXPECT_EQ(t.find("inf"), std::string::npos) << t;
        }
    }
};

TEST_F(AccountRefresh, BeforeTheFirstLogInNothingMoves) {
    start(false);
    // The pass must end before it asks the terminal, hence the zero account_info calls below.
    app->risk().refresh_account_info();
    EXPECT_EQ(left_text(), "等待连接...");
    EXPECT_EQ(right_text(), "等待数据...");
    EXPECT_EQ(mt5::sim::count_calls("account_info"), 0u);
    EXPECT_EQ(app->risk().figures().historical_peak_equity, 0.0);
    EXPECT_EQ(app->risk().figures().daily_start_equity, 0.0);
    // Read-only: typing goes nowhere.
    for (const tk::Widget& box : {app->risk().account_left_text(), app->risk().account_right_text()}) {
        EXPECT_EQ(box.cget("-state").str(), "disabled");
        // Tk ignores an insert into a disabled text widget without raising an error, so the texts
        // are read again below.
        box.call("insert", "end", "typed");
    }
    EXPECT_EQ(left_text(), "等待连接...");
    EXPECT_EQ(right_text(), "等待数据...");
}

TEST_F(AccountRefresh, FreshInstallationAt10000) {
    start();
    refresh();
    EXPECT_EQ(left_text(), "📊 账户基本信息" + kRule +
                               "\n"
                               "账号: 12345678\n"
                               "余额: $10,000.00  净值: $10,000.00\n"
                               "已用保证金: $0.00  可用保证金: $10,000.00\n"
                               "保证金水平: 0.0% \n"
                               "浮动盈亏: $0.00\n");
    EXPECT_EQ(right_text(), "📉 风险监控指标" + kRule +
                                "\n"
                                "历史最高净值: $10,000.00  当前净值: $10,000.00\n"
                                "📊 连续最大回撤: 0.00%\n"
                                "🎯 连续回撤阈值: 10% 🟢 正常\n"
                                "📉 单日最大回撤: 0.00%  单日最大净值: 10000.00\n"
                                "🎯 单日回撤阈值: 5% 🟢 正常\n"
                                "💰 当日盈利: 0.00%  🎯 盈利目标: 1.0% 🟢 ✅ 进行中\n");
    // With no earlier figures, the first equity seen becomes the day's start and both peaks.
    EXPECT_EQ(app->risk().figures().daily_start_equity, 10000.0);
    EXPECT_EQ(app->risk().figures().daily_peak_equity, 10000.0);
    EXPECT_EQ(app->risk().figures().historical_peak_equity, 10000.0);
    EXPECT_TRUE(risk::is_same_day(app->risk().figures().last_date, base::today()));
    // The day restarts from the built-in save time, which is no date.
    EXPECT_EQ(console->count("self.last_date:"), 1u);
    EXPECT_TRUE(console->contains("self.last_date: 2026-05-04 15:30:25"));
    for (const tk::Widget& box : {app->risk().account_left_text(), app->risk().account_right_text()})
        EXPECT_EQ(box.cget("-state").str(), "disabled");
}

TEST_F(AccountRefresh, MoneyWithGroupingAndNegativesFromTheTerminal) {
    start();
    // Done before the position is added: set_equity deposits the gap to the target, so later it
    // would make up for the floating loss and the balance would no longer be 1,234,567.89.
    set_equity(1234567.89);
    // A buy valued below its opening price: a floating loss of 12.50.
    double bid = mt5::symbol_info_tick("XAUUSD").value().bid;
    mt5::sim::OutsidePosition p;
    p.symbol = "XAUUSD";
    p.volume = 0.1;
    // A gap of 1.25 on 0.1 lots of 100 units is 12.50, which leaves an equity of 1,234,567.89 -
    // 12.50 = 1,234,555.39.
    p.price_open = bid + 1.25;
    mt5::sim::add_position(p);
    refresh();
    mt5::AccountInfo a = mt5::account_info().value();
    ASSERT_DOUBLE_EQ(a.profit, -12.5);
    EXPECT_NE(left_text().find("余额: $1,234,567.89  净值: $1,234,555.39\n"), std::string::npos)
        << left_text();
    EXPECT_NE(left_text().find("浮动盈亏: $-12.50\n"), std::string::npos) << left_text();
    EXPECT_EQ(right_line(2), "历史最高净值: $1,234,555.39  当前净值: $1,234,555.39");
    // Unlike the dollar amounts, the day's peak is printed without grouping commas.
    EXPECT_EQ(right_line(5), "📉 单日最大回撤: 0.00%  单日最大净值: 1234555.39");
}

// The lines are checked after the last equity of a case. With a daily threshold of 5 %, 9600 after
// 10000 is a drawdown of 4 %, exactly 0.8 of it, and reads as near; 9610 gives 3.9 % and stays
// normal. The daily word follows the day's maximum, so a recovery does not clear it, while the
// total word follows the current drawdown. A drawdown threshold of 0 reads as reached, but a
// target of 0 as not enabled.
TEST_F(AccountRefresh, StatusBandsAndProfitLine) {
    struct Case {
        const char* name;
        double max_dd, daily_dd;
        const char* target;
        std::vector<double> equities;
        std::vector<std::pair<int, std::string>> lines;
    } cases[] = {
        {"a threshold of 0 reads as reached",
         0,
         5,
         "5",
         {10000},
         {{4, "🎯 连续回撤阈值: 0% 🔴 触发阈值"}, {6, "🎯 单日回撤阈值: 5% 🟢 正常"}}},
        {"daily drawdown at the threshold",
         10,
         5,
         "5",
         {10000, 9500},
         {{5, "📉 单日最大回撤: 5.00%  单日最大净值: 10000.00"}, {6, "🎯 单日回撤阈值: 5% 🔴 触发阈值"}}},
        {"daily drawdown at 0.8 of the threshold",
         10,
         5,
         "5",
         {10000, 9600},
         {{6, "🎯 单日回撤阈值: 5% 🟡 接近阈值"}}},
        {"daily drawdown below 0.8 of the threshold",
         10,
         5,
         "5",
         {10000, 9610},
         {{6, "🎯 单日回撤阈值: 5% 🟢 正常"}}},
        {"the daily status follows the day's maximum",
         10,
         5,
         "5",
         {10000, 9500, 10000},
         {{5, "📉 单日最大回撤: 5.00%  单日最大净值: 10000.00"}, {6, "🎯 单日回撤阈值: 5% 🔴 触发阈值"}}},
        {"the total status follows the current drawdown",
         10,
         5,
         "5",
         {10000, 9000, 10000},
         {{3, "📊 连续最大回撤: 10.00%"}, {4, "🎯 连续回撤阈值: 10% 🟢 正常"}}},
        {"total drawdown at 0.8 of the threshold",
         10,
         50,
         "5",
         {10000, 9200},
         {{3, "📊 连续最大回撤: 8.00%"}, {4, "🎯 连续回撤阈值: 10% 🟡 接近阈值"}}},
        {"equity above both peaks",
         10,
         5,
         "50",
         {10000, 12000},
         {{2, "历史最高净值: $12,000.00  当前净值: $12,000.00"},
          {4, "🎯 连续回撤阈值: 10% 🟢 正常"},
          {5, "📉 单日最大回撤: 0.00%  单日最大净值: 12000.00"}}},
        {"target 0 is off",
         10,
         5,
         "0",
         {10000, 12000},
         {{7, "💰 当日盈利: 20.00%  🎯 盈利目标: 0.0% ⚪ 未启用"}}},
        {"profit exactly at the target",
         10,
         5,
         "5",
         {10000, 10500},
         {{7, "💰 当日盈利: 5.00%  🎯 盈利目标: 5.0% 🔴 🎯 已达目标"}}},
        {"profit at 0.8 of the target",
         10,
         5,
         "5",
         {10000, 10400},
         {{7, "💰 当日盈利: 4.00%  🎯 盈利目标: 5.0% 🟡 ⚠️ 接近目标"}}},
        {"profit below 0.8 of the target",
         10,
         5,
         "5",
         {10000, 10399},
         {{7, "💰 当日盈利: 3.99%  🎯 盈利目标: 5.0% 🟢 ✅ 进行中"}}},
        {"equity below the day's start",
         10,
         5,
         "5",
         {10000, 9750},
         {{7, "💰 当日盈利: -2.50%  🎯 盈利目标: 5.0% 🟢 ✅ 进行中"}}},
        {"letters in the target: all three fall back",
         20,
         8,
         "abc",
         {10000, 9200},
         {{4, "🎯 连续回撤阈值: 10% 🟡 接近阈值"},
          {6, "🎯 单日回撤阈值: 5% 🔴 触发阈值"},
          {7, "💰 当日盈利: -8.00%  🎯 盈利目标: 5.0% 🟢 ✅ 进行中"}}},
        {"an emptied target falls back",
         20,
         8,
         "",
         {10000},
         {{4, "🎯 连续回撤阈值: 10% 🟢 正常"},
          {7, "💰 当日盈利: 0.00%  🎯 盈利目标: 5.0% 🟢 ✅ 进行中"}}},
        {"an infinite target falls back",
         20,
         8,
         "Inf",
         {10000},
         {{4, "🎯 连续回撤阈值: 10% 🟢 正常"},
          {7, "💰 当日盈利: 0.00%  🎯 盈利目标: 5.0% 🟢 ✅ 进行中"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        checks_off();
        // A target that is no finite number makes all three settings fall back together, to 10, 5
        // and 5. With 20 and 8 set and the equity at 9200, the total drawdown of 8 % therefore
        // reads as near 10 instead of normal under 20.
        set_thresholds(c.max_dd, c.daily_dd, c.target);
        for (double e : c.equities) {
            set_equity(e);
            refresh();
        }
        for (const auto& [n, text] : c.lines) EXPECT_EQ(right_line(n), text) << "line " << n;
        // The fallback has to be quiet: a target of "abc" must not end the pass with an error.
        EXPECT_EQ(console->count("刷新账户信息错误"), 0u);
        // Without a fresh window, the 12000 peak of one case would show the next case's 10000 as a
        // drawdown of 16.67 %.
        next_case();
    }
}

TEST_F(AccountRefresh, LocalMidnightRestartsTheDay) {
    start();
    checks_off();
    refresh();
    set_equity(9000);
    refresh();
    ASSERT_DOUBLE_EQ(app->risk().figures().daily_max_drawdown, 10.0);
    // The checks are off, so both latches are set by hand; the day change has to clear them.
    app->risk().update_figures_for_test([&](risk::Figures& f) {
        f.auto_close_triggered = true;
        f.auto_profit_close_triggered = true;
    });
    // Drops the line the first refresh printed, so the counts below concern midnight alone.
    console->clear();

    clock_->set(base::local_time(2026, 12, 21, 23, 59, 59));
    refresh();
    EXPECT_EQ(console->count("self.last_date:"), 0u);
    EXPECT_TRUE(app->risk().figures().auto_close_triggered);

    clock_->set(base::local_time(2026, 12, 22, 0, 0, 1));
    // Set before the first pass of the new day, whose equity becomes the new start and peak: 8800,
    // not the 9000 seen last.
    set_equity(8800);
    refresh();
    EXPECT_EQ(app->risk().figures().daily_start_equity, 8800.0);
    EXPECT_EQ(app->risk().figures().daily_peak_equity, 8800.0);
    EXPECT_EQ(app->risk().figures().daily_max_drawdown, 0.0);
    EXPECT_FALSE(app->risk().figures().auto_close_triggered);
    EXPECT_FALSE(app->risk().figures().auto_profit_close_triggered);
    EXPECT_TRUE(risk::is_same_day(app->risk().figures().last_date, base::Date{2026, 12, 22}));
    // The history carries over.
    EXPECT_EQ(app->risk().figures().historical_peak_equity, 10000.0);
    // Measured from the older peak: (10000 - 8800) / 10000 = 12 %, above the 10 % reached the day
    // before.
    EXPECT_DOUBLE_EQ(app->risk().figures().historical_max_drawdown, 12.0);
    EXPECT_EQ(right_line(5), "📉 单日最大回撤: 0.00%  单日最大净值: 8800.00");
    EXPECT_EQ(right_line(7), "💰 当日盈利: 0.00%  🎯 盈利目标: 1.0% 🟢 ✅ 进行中");

    refresh();
    // Two passes on the new day print one line, and it names the day that ended.
    EXPECT_EQ(console->count("self.last_date:"), 1u);
    EXPECT_TRUE(console->contains("self.last_date: 2026-12-21"));
}

// Covers equities for which a percentage could divide by zero or by a negative number. The
// historical peak starts at 0 and -500 does not move it, whereas the day's peak takes the -500.
// From 10000 to -500 the fall is 10500 / 10000 = 105 %. A day started at 0 takes the next equity
// as its start, so 10000 after it is no profit.
TEST_F(AccountRefresh, ZeroAndNegativeEquityGiveNumbers) {
    struct Case {
        const char* name;
        std::vector<double> equities;
        std::vector<std::pair<int, std::string>> lines;
    } cases[] = {
        {"zero from the start",
         {0},
         {{2, "历史最高净值: $0.00  当前净值: $0.00"},
          {3, "📊 连续最大回撤: 0.00%"},
          {5, "📉 单日最大回撤: 0.00%  单日最大净值: 0.00"},
          {7, "💰 当日盈利: 0.00%  🎯 盈利目标: 1.0% 🟢 ✅ 进行中"}}},
        {"negative from the start",
         {-500},
         {{2, "历史最高净值: $0.00  当前净值: $-500.00"},
          {5, "📉 单日最大回撤: 0.00%  单日最大净值: -500.00"},
          {7, "💰 当日盈利: 0.00%  🎯 盈利目标: 1.0% 🟢 ✅ 进行中"}}},
        {"a fall below zero",
         {10000, -500},
         {{3, "📊 连续最大回撤: 105.00%"},
          {5, "📉 单日最大回撤: 105.00%  单日最大净值: 10000.00"},
          {7, "💰 当日盈利: -105.00%  🎯 盈利目标: 1.0% 🟢 ✅ 进行中"}}},
        {"a day started at zero takes the next equity",
         {0, 10000},
         {{2, "历史最高净值: $10,000.00  当前净值: $10,000.00"},
          {7, "💰 当日盈利: 0.00%  🎯 盈利目标: 1.0% 🟢 ✅ 进行中"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        checks_off();
        for (double e : c.equities) {
            set_equity(e);
            refresh();
        }
        for (const auto& [n, text] : c.lines) EXPECT_EQ(right_line(n), text) << "line " << n;
        expect_all_finite();
        // The save is tried with these figures too; with no configuration file present it reports
        // no_file.
        EXPECT_TRUE(app->risk().save_risk_indicators() == services::RiskSave::no_file);
        next_case();
    }
}

TEST_F(AccountRefresh, ARecordThatIsNotANumberChangesNoFigure) {
    start();
    refresh();
    std::string left = left_text(), right = right_text();
    open_flat("XAUUSD", 1.0);
    // A price so far out that the floating profit overflows.
    mt5::sim::set_tick("XAUUSD", 1e306, 1e306);
    // Confirms the premise; with a finite equity the pass would not be put to the test.
    ASSERT_FALSE(std::isfinite(mt5::account_info().value().equity));
    refresh();
    EXPECT_EQ(console->count("刷新账户信息错误: account "), 1u);
    EXPECT_EQ(left_text(), left);
    EXPECT_EQ(right_text(), right);
    expect_all_finite();
    // No later equity could pass an infinite peak, so the record has to be turned down before it
    // reaches the figures.
    EXPECT_EQ(app->risk().figures().historical_peak_equity, 10000.0);
}

TEST_F(AccountRefresh, NoRecordChangesNothingSilently) {
    start();
    refresh();
    std::string left = left_text(), right = right_text();
    // Has to come before the failure is set up, because set_equity itself asks for account_info
    // and would use up the single failure.
    set_equity(9000);
    mt5::sim::fail("account_info", mt5::RES_E_INTERNAL_FAIL_TIMEOUT, 1);
    console->clear();
    refresh();
    EXPECT_EQ(left_text(), left);
    EXPECT_EQ(right_text(), right);
    EXPECT_EQ(app->risk().figures().daily_max_drawdown, 0.0);
    // A missing record leaves no line on the console, unlike a thrown error.
    EXPECT_TRUE(console->lines().empty());
}

TEST_F(AccountRefresh, AnErrorEndsThePassAndTheNextOneWorks) {
    start();
    refresh();
    std::string left = left_text(), right = right_text();
    mt5::sim::throw_from("account_info", "terminal gone", 1);
    refresh();
    EXPECT_EQ(console->count("刷新账户信息错误: terminal gone"), 1u);
    EXPECT_EQ(left_text(), left);
    EXPECT_EQ(right_text(), right);
    // The lock is free for the other threads.
    EXPECT_TRUE(std::async(std::launch::async, [this] {
                    // Tried from a second thread, because a recursive lock would let the thread
                    // that ran the refresh in again and prove nothing. The returned lock is a
                    // temporary and is released at once.
                    return app->risk().hold_lock_for_test(std::try_to_lock).owns_lock();
                }).get());

    set_equity(9000);
    refresh();
    EXPECT_EQ(right_line(2), "历史最高净值: $10,000.00  当前净值: $9,000.00");
}

TEST_F(AccountRefresh, ABrokenBoxIsReportedAndTheFiguresAreKept) {
    start();
    checks_off();
    refresh();
    // The pass updates the figures, then the account box, then the risk box. Breaking the last one
    // costs its text alone: the peak of 12000 and the account box are already in place.
    app->risk().account_right_text().destroy();
    set_equity(12000);
    console->clear();
    refresh();
    EXPECT_EQ(console->count("刷新账户信息错误: "), 1u);
    EXPECT_EQ(console->lines().size(), 1u);
    EXPECT_EQ(app->risk().figures().historical_peak_equity, 12000.0);
    EXPECT_NE(left_text().find("净值: $12,000.00"), std::string::npos);
}

TEST_F(AccountRefresh, ADisconnectKeepsTheLastFigures) {
    start();
    refresh();
    std::string left = left_text(), right = right_text();
    app->link().set_connected_for_test(false);
    set_equity(5000);
    // Taken after set_equity, which reads the account itself; the pass must add no call while
    // disconnected.
    std::size_t calls = mt5::sim::count_calls("account_info");
    refresh();
    EXPECT_EQ(mt5::sim::count_calls("account_info"), calls);
    EXPECT_EQ(left_text(), left);
    EXPECT_EQ(right_text(), right);
}

}  // namespace
