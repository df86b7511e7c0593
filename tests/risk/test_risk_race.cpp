// The connect step's writes on its own thread against the account refresh on
// the window thread. Run it under ThreadSanitizer: the figures and latches
// must only ever be touched under the risk monitor's lock.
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
    app->services().start_worker([this, &done] {
        for (int i = 0; i < 300; ++i) app->risk().begin_session([] { return true; }, [] {});
        done = true;
    });
    int passes = 0;
    double equity = 10000;
    while (!done || passes < 50) {
        equity = equity >= 10400 ? 9600 : equity + 100;
        set_equity(equity);
        app->risk().refresh_account_info();
        in.do_one_event(false);
        ++passes;
    }
    ASSERT_TRUE(settle());
    EXPECT_EQ(console->count("刷新账户信息错误"), 0u);
    const risk::Figures f = app->risk().figures();
    for (double x :
         std::initializer_list<double>{f.historical_peak_equity, f.historical_max_drawdown,
                                       f.daily_peak_equity, f.daily_max_drawdown, f.daily_start_equity})
        EXPECT_TRUE(std::isfinite(x));
    EXPECT_EQ(f.historical_peak_equity, 11000.0);
}

// The real connect step, again and again, against the data timer's tick.
TEST_F(RiskRace, ConnectStepVsDataTick) {
    write_config(R"({"historical_peak_equity": 11000.0, "last_save_time": "2026-12-20 18:00:00"})");
    make_app();
    connect();
    app->stop_timers();
    double equity = 10000;
    for (int i = 0; i < 20; ++i) {
        app->link().connect_mt5();
        do {
            equity = equity >= 10400 ? 9600 : equity + 100;
            set_equity(equity);
            app->safe_refresh_data();
            in.do_one_event(false);
        } while (app->services().workers_running() > 0);
    }
    ASSERT_TRUE(settle());
    EXPECT_TRUE(app->link().mt5_connected());
    EXPECT_EQ(console->count("刷新账户信息错误"), 0u);
    EXPECT_EQ(app->risk().figures().historical_peak_equity, 11000.0);
}

}  // namespace
