// The connect step's writes on its own thread against the account refresh on
// the window thread. Run it under ThreadSanitizer: the figures and latches
// must only ever be touched under _update_lock.
#include <atomic>
#include <cmath>

#include "risk/risk_fixture.hpp"

namespace {

using risktest::RiskTest;

class RiskRace : public RiskTest {};

TEST_F(RiskRace, ConnectThreadVsTimer) {
    // Saved the day before: every load hands the refresh a new day to start.
    write_config(
        R"({"historical_peak_equity": 11000.0, "historical_max_drawdown": 4.0,)"
        R"( "daily_peak_equity": 10500.0, "daily_max_drawdown": 1.0, "last_save_time": "2026-12-20 18:00:00"})");
    start();
    std::atomic<bool> done{false};
    // What the connect step does after a log-in, as often as the refreshes run.
    app->start_worker([this, &done] {
        for (int i = 0; i < 300; ++i) {
            std::optional<mt5::AccountInfo> a = mt5::account_info();
            std::lock_guard lk(app->_update_lock);
            app->auto_close_triggered = false;
            app->auto_profit_close_triggered = false;
            if (!a) continue;
            app->initial_equity = a->equity;
            app->load_risk_indicators();
            base::Date today = base::today();
            if (!is_same_day(app->last_date, today)) {
                app->daily_peak_equity = a->equity;
                app->daily_max_drawdown = 0;
                app->daily_start_equity = a->equity;
                app->last_date = today;
            } else {
                app->daily_peak_equity = std::max(app->daily_peak_equity, a->equity);
            }
        }
        done = true;
    });
    int passes = 0;
    double equity = 10000;
    while (!done || passes < 50) {
        equity = equity >= 10400 ? 9600 : equity + 100;
        set_equity(equity);
        app->refresh_account_info();
        in.do_one_event(false);
        ++passes;
    }
    ASSERT_TRUE(settle());
    EXPECT_EQ(console->count("刷新账户信息错误"), 0u);
    std::lock_guard lk(app->_update_lock);
    for (double x : {app->historical_peak_equity, app->historical_max_drawdown, app->daily_peak_equity,
                     app->daily_max_drawdown, app->daily_start_equity})
        EXPECT_TRUE(std::isfinite(x));
    EXPECT_EQ(app->historical_peak_equity, 11000.0);
}

// The real connect step, again and again, against the data timer's tick.
TEST_F(RiskRace, ConnectStepVsDataTick) {
    write_config(R"({"historical_peak_equity": 11000.0, "last_save_time": "2026-12-20 18:00:00"})");
    make_app();
    connect();
    app->stop_timers();
    double equity = 10000;
    for (int i = 0; i < 20; ++i) {
        app->connect_mt5();
        do {
            equity = equity >= 10400 ? 9600 : equity + 100;
            set_equity(equity);
            app->safe_refresh_data();
            in.do_one_event(false);
        } while (app->workers_running() > 0);
    }
    ASSERT_TRUE(settle());
    EXPECT_TRUE(app->mt5_connected);
    EXPECT_EQ(console->count("刷新账户信息错误"), 0u);
    EXPECT_EQ(app->historical_peak_equity, 11000.0);
}

}  // namespace
