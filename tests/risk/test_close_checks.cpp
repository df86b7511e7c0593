// The protective close-outs: when each check fires, what it notes, how often,
// and that the close it hands over closes every position without a dialog.
#include "risk/risk_fixture.hpp"
#include "support/tk_vars.hpp"

namespace {

using risktest::RiskTest;

// Tests the two automatic close-outs, for drawdown and for profit, as they run inside an account
// refresh. The helpers open positions that add no profit, write the day's figures directly and
// move the equity, so a refresh sees an exact percentage; settling then runs the close it queued.
// Results are read from the log, the orders sent and two latches in the figures that keep each
// check from firing again. The end-to-end tests reach the same checks through connect and the data
// tick, with prices moving instead of deposits.
const std::string kDrawdownNote = "⚠️ 触发自动平仓条件: ";
const std::string kProfitNote = "🎯 触发盈利平仓条件: ";

class CloseChecks : public RiskTest {
protected:
    // Two open positions that add no profit, a history peak of 10,000 and a
    // day that peaked at `daily_peak`; the equity is then `equity`.
    void prepare(double daily_peak, double equity, double daily_start = 0) {
        start();
        open_flat("XAUUSD");
        open_flat("EURUSD");
        // set_day also stamps today's date, so the next refresh does not take the day for a new
        // one and replace these figures. A daily_start of 0 stands for a day that began at its
        // peak.
        set_day(10000, daily_peak, daily_start > 0 ? daily_start : daily_peak);
        set_equity(equity);
    }
    void set_thresholds(double max_dd, double daily_dd, double target) {
        tktest::set_var(app->risk().max_drawdown(), max_dd);
        tktest::set_var(app->risk().daily_drawdown(), daily_dd);
        tktest::set_var(app->risk().daily_profit_target(), target);
    }
    void expect_drawdown_close(const std::string& reason) {
        // The line break pins the end of the reason, so a longer text would not match. The counts
        // of 2 below are the two positions from prepare.
        EXPECT_EQ(log_count(kDrawdownNote + reason + "\n"), 1u) << log_text();
        EXPECT_TRUE(app->risk().figures().auto_close_triggered);
        EXPECT_EQ(open_positions(), 0u);
        EXPECT_EQ(sends_with_comment("drawdown_close"), 2u);
        EXPECT_EQ(log_count("🤖 回撤触发自动平仓: 成功 2 个, 失败 0 个"), 1u) << log_text();
        EXPECT_EQ(log_count("📌 平仓原因: " + reason + "\n"), 1u) << log_text();
    }
    // Relies on the two positions from prepare and on no order having been sent before. It looks
    // for the bare note prefixes, so a close for whatever reason would show.
    void expect_no_close() {
        EXPECT_EQ(log_count(kDrawdownNote), 0u) << log_text();
        EXPECT_EQ(log_count(kProfitNote), 0u) << log_text();
        EXPECT_EQ(open_positions(), 2u);
        EXPECT_EQ(mt5::sim::count_calls("order_send"), 0u);
    }
};

// Against the peak of 10000 an equity of 8900 is a total drawdown of 11 %, and against the day's
// peak of 9800 it is 900 / 9800 = 9.18 %. In the first case both are past their thresholds and the
// total one alone is noted. A threshold of 0 turns its check off. In the fourth case the day's
// maximum is 20 %, but the current fall from 9800 to 9500 is 3.06 %, so nothing fires.
TEST_F(CloseChecks, DrawdownTriggers) {
    struct Case {
        const char* name;
        double max_dd, daily_dd;
        bool switch_on;
        double daily_peak, day_max, equity;
        const char* reason;  // nullptr: no close
    } cases[] = {
        {"total is tested first", 10, 5, true, 9800, 0, 8900, "总体回撤 11.00% 已达到阈值 10%"},
        {"total off: the daily drawdown fires", 0, 5, true, 9800, 0, 8900, "单日回撤 9.18% 已达到阈值 5%"},
        {"daily drawdown exactly at its threshold", 10, 5, true, 10000, 0, 9500,
         "单日回撤 5.00% 已达到阈值 5%"},
        {"the current daily drawdown counts, not the day's maximum", 0, 5, true, 9800, 20, 9500, nullptr},
        {"both thresholds 0", 0, 0, true, 9800, 0, 1000, nullptr},
        {"switch off", 10, 5, false, 9800, 0, 1000, nullptr},
        {"below both thresholds", 20, 10, true, 9800, 0, 8900, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(c.daily_peak, c.equity);
        tktest::set_var(app->risk().auto_close_on_profit(), false);
        app->risk().update_figures_for_test([&](risk::Figures& f) { f.daily_max_drawdown = c.day_max; });
        set_thresholds(c.max_dd, c.daily_dd, 5);
        tktest::set_var(app->risk().auto_close_enabled(), c.switch_on);
        refresh();
        if (c.reason) {
            expect_drawdown_close(c.reason);
        } else {
            expect_no_close();
            EXPECT_FALSE(app->risk().figures().auto_close_triggered);
        }
        EXPECT_TRUE(tktest::boxes().take().empty());
        next_case();
    }
}

TEST_F(CloseChecks, DrawdownFiresOnceUntilANewDay) {
    // No thresholds are set here, so the defaults of 10 % and 5 % apply.
    prepare(9800, 8900);
    tktest::set_var(app->risk().auto_close_on_profit(), false);
    refresh();
    expect_drawdown_close("总体回撤 11.00% 已达到阈值 10%");

    // Further losses and a new position the same day: nothing more.
    mt5::Ticket later = open_flat("XAUUSD");
    // This is 20 % below the peak, so the latch is what holds the check back and leaves the new
    // position open.
    set_equity(8000);
    refresh();
    refresh();
    EXPECT_EQ(log_count(kDrawdownNote), 1u);
    EXPECT_EQ(mt5::positions_get(later).value().size(), 1u);

    // The next day the total drawdown from the historical peak still stands.
    clock_->set(base::local_time(2026, 12, 22, 9, 0, 0));
    // The new day clears the latch and starts its own peak at 8000, so the daily drawdown is 0;
    // the total one, 2000 of 10000, fires again.
    refresh();
    EXPECT_EQ(log_count(kDrawdownNote + "总体回撤 20.00% 已达到阈值 10%\n"), 1u) << log_text();
    EXPECT_EQ(open_positions(), 0u);
    EXPECT_TRUE(app->risk().figures().auto_close_triggered);
}

TEST_F(CloseChecks, SwitchingOnBeyondAThresholdFiresAtTheNextRefresh) {
    prepare(9800, 8900);
    tktest::set_var(app->risk().auto_close_on_profit(), false);
    tktest::set_var(app->risk().auto_close_enabled(), false);
    // With the switch off the pass must not set the latch, or switching on would have no effect
    // until the next day.
    refresh();
    expect_no_close();
    tktest::set_var(app->risk().auto_close_enabled(), true);
    refresh();
    expect_drawdown_close("总体回撤 11.00% 已达到阈值 10%");
}

TEST_F(CloseChecks, WithoutPositionsTheDrawdownLatchIsSetAnyway) {
    start();
    set_day(10000, 10000, 10000);
    set_equity(8000);
    refresh();
    // The latch does not depend on anything being closed, so a position opened later the same day
    // is left alone by this check. The profit check differs: it waits for a position.
    EXPECT_TRUE(app->risk().figures().auto_close_triggered);
    EXPECT_EQ(log_count(kDrawdownNote), 1u);
    EXPECT_EQ(log_count("🤖 回撤触发自动平仓"), 0u);
    EXPECT_EQ(mt5::sim::count_calls("order_send"), 0u);
}

// The day starts at 10000, so 10500 is exactly 5 % and fires, while 10499 is 4.99 % and does not.
// A target of 0 turns the check off.
TEST_F(CloseChecks, ProfitTarget) {
    struct Case {
        const char* name;
        double target;
        bool switch_on;
        double equity;
        bool fires;
    } cases[] = {
        {"exactly at the target", 5, true, 10500, true},  {"above the target", 5, true, 11000, true},
        {"just below the target", 5, true, 10499, false}, {"target 0 is off", 0, true, 11000, false},
        {"switch off", 5, false, 11000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(10000, c.equity, 10000);
        set_thresholds(10, 5, c.target);
        tktest::set_var(app->risk().auto_close_on_profit(), c.switch_on);
        refresh();
        if (c.fires) {
            std::string pct = c.equity == 10500 ? "5.00" : "10.00";
            std::string reason = "当日盈利 " + pct + "% 已达到目标 5.0%";
            EXPECT_EQ(log_count(kProfitNote + reason + "\n"), 1u) << log_text();
            EXPECT_TRUE(app->risk().figures().auto_profit_close_triggered);
            EXPECT_EQ(open_positions(), 0u);
            EXPECT_EQ(sends_with_comment("profit_close"), 2u);
            EXPECT_EQ(log_count("🎉 盈利目标达成自动平仓: 成功 2 个, 失败 0 个"), 1u) << log_text();
            EXPECT_EQ(log_count("📌 平仓原因: " + reason + "\n"), 1u) << log_text();
        } else {
            expect_no_close();
            EXPECT_FALSE(app->risk().figures().auto_profit_close_triggered);
        }
        EXPECT_FALSE(app->risk().figures().auto_close_triggered);
        EXPECT_TRUE(tktest::boxes().take().empty());
        next_case();
    }
}

TEST_F(CloseChecks, ProfitWaitsForAPositionAndThenFiresOnce) {
    start();
    set_day(10000, 10000, 10000);
    // This is 6 % over the start, past the default target of 1 %, but with nothing to close
    // neither note nor latch may appear.
    set_equity(10600);
    refresh();
    EXPECT_FALSE(app->risk().figures().auto_profit_close_triggered);
    EXPECT_EQ(log_count(kProfitNote), 0u);

    open_flat("XAUUSD");
    refresh();
    EXPECT_TRUE(app->risk().figures().auto_profit_close_triggered);
    EXPECT_EQ(log_count(kProfitNote + "当日盈利 6.00% 已达到目标 1.0%\n"), 1u) << log_text();
    EXPECT_EQ(open_positions(), 0u);

    open_flat("XAUUSD");
    refresh();
    EXPECT_EQ(log_count(kProfitNote), 1u);
    EXPECT_EQ(open_positions(), 1u);
}

TEST_F(CloseChecks, AFailingTerminalEndsTheProfitCheckAndThePass) {
    prepare(10000, 10600, 10000);
    // Thrown once, so the failure hits the pass and open_positions below gets an answer.
    mt5::sim::throw_from("positions_get", "terminal gone", 1);
    refresh();
    EXPECT_EQ(console->count("刷新账户信息错误: terminal gone"), 1u);
    // The latch must stay clear, so that a later pass can try again.
    EXPECT_FALSE(app->risk().figures().auto_profit_close_triggered);
    EXPECT_EQ(open_positions(), 2u);
    // The risk box was not rewritten by the failed pass.
    EXPECT_EQ(right_text(), "等待数据...");
}

// The whole road through the connect step, the data timer's tick and the
// automatic close-all: a scripted price fall closes every position once.
class CloseEndToEnd : public RiskTest {
protected:
    // The connect step also runs a refresh, which records the peak of 10000 that the falls are
    // measured from.
    void SetUp() override {
        RiskTest::SetUp();
        make_app();
        connect();
        // Ticks come from the test, one at a time.
        app->stop_timers();
    }
    mt5::Ticket buy_gold() {
        mt5::sim::OutsidePosition p;
        p.symbol = "XAUUSD";
        p.volume = 0.1;
        return mt5::sim::add_position(p);
    }
    void tick() {
        app->safe_refresh_data();
        ASSERT_TRUE(settle());
    }
};

TEST_F(CloseEndToEnd, APriceFallClosesEveryPositionOnce) {
    ASSERT_EQ(app->risk().figures().historical_peak_equity, 10000.0);
    for (int i = 0; i < 3; ++i) buy_gold();
    tick();
    EXPECT_EQ(log_count(kDrawdownNote), 0u);

    // 0.3 lots of gold 50 below the entry: about 15 % of the account.
    mt5::sim::set_bid("XAUUSD", 2300);
    tick();
    EXPECT_EQ(log_count(kDrawdownNote + "总体回撤 "), 1u) << log_text();
    EXPECT_EQ(open_positions(), 0u);
    EXPECT_EQ(sends_with_comment("drawdown_close"), 3u);
    EXPECT_EQ(log_count("🤖 回撤触发自动平仓: 成功 3 个, 失败 0 个"), 1u) << log_text();
    EXPECT_EQ(log_count("📌 平仓原因: 总体回撤 "), 1u) << log_text();
    EXPECT_TRUE(tktest::boxes().take().empty());

    // The next tick, still deeper: nothing more.
    mt5::sim::set_bid("XAUUSD", 2250);
    // The realized loss keeps the equity about 15 % below the peak, so the drawdown still stands
    // and the latch is what prevents more orders.
    std::size_t sends = mt5::sim::count_calls("order_send");
    tick();
    EXPECT_EQ(mt5::sim::count_calls("order_send"), sends);
    EXPECT_EQ(log_count(kDrawdownNote), 1u);
    EXPECT_EQ(console->count("刷新账户信息错误"), 0u);
}

TEST_F(CloseEndToEnd, ADisconnectAndALogInArmTheChecksAgain) {
    buy_gold();
    mt5::sim::set_bid("XAUUSD", 2250);
    tick();
    ASSERT_EQ(log_count(kDrawdownNote), 1u);
    ASSERT_EQ(open_positions(), 0u);
    // A losing account does not reach a profit target, so this latch is set by hand.
    app->risk().update_figures_for_test([&](risk::Figures& f) { f.auto_profit_close_triggered = true; });

    app->link().disconnect_mt5();
    // The two latches are cleared at different steps: the drawdown one on disconnecting, the
    // profit one on connecting again.
    EXPECT_FALSE(app->risk().figures().auto_close_triggered);
    EXPECT_TRUE(app->risk().figures().auto_profit_close_triggered);

    connect();
    app->stop_timers();
    EXPECT_FALSE(app->risk().figures().auto_profit_close_triggered);
    // The connect step's own refresh found the drawdown still standing (with
    // nothing to close); the latch it set is cleared by the next log-in only.
    buy_gold();
    app->link().disconnect_mt5();
    connect();
    app->stop_timers();
    EXPECT_EQ(open_positions(), 0u);
    // The three notes come from the first tick, the first reconnect with nothing open, and the
    // second reconnect with the new position. The first and third closed a position, which gives
    // the two result lines below.
    EXPECT_EQ(log_count(kDrawdownNote), 3u) << log_text();
    EXPECT_EQ(log_count("🤖 回撤触发自动平仓: 成功 1 个, 失败 0 个"), 2u) << log_text();
}

}  // namespace
