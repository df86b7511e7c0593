// The engine's thread against the window thread: the panel's switch and
// save, its statistics refresh and the window's refresh timers. Run it under
// ThreadSanitizer: the engine's state is only ever touched under its lock,
// and Tk only on the window thread.
#include <condition_variable>
#include <memory>
#include <mutex>

#include "autotrade/auto_trade_module.hpp"
#include "autotrade/fakes.hpp"
#include "autotrade/panel.hpp"
#include "mt5/sim_control.hpp"
#include "support/app_fixture.hpp"
#include "support/tk_vars.hpp"

namespace {

using namespace std::chrono_literals;
namespace sim = mt5::sim;

// Passes back to back, so the engine's thread keeps crossing the window's.
class BriefPause : public autotrade::Pause {
public:
    void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::chrono::milliseconds,
              const std::function<bool()>& woken) override {
        cv.wait_for(lock, 200us, woken);
    }
};

class PanelRace : public tktest::AppTest {};

TEST_F(PanelRace, EngineThreadAgainstTheRefreshTimersAndTheSwitch) {
    make_app();
    connect();
    const auto end =
        std::chrono::duration_cast<std::chrono::seconds>(clock_->now().time_since_epoch()).count();
    sim::set_bars("XAUUSD", mt5::TIMEFRAME_H1, sim::bar_series(sim::BarShape::rising, 50, 2300.0, 1.0, end));
    sim::set_tick("XAUUSD", 2345.10, 2345.60);

    // A panel of its own in the window, on the window's host, whose engine
    // asks a stand-in model and does not pause.
    enginetest::FakeModel model;
    model.answer(enginetest::kBuy);
    autotrade::Panel panel(app->services(), app->engine_host());
    panel.create_auto_trade_panel(tk::make("frame", app->services().root));
    autotrade::EngineOptions options;
    options.model_call = model.call();
    options.pause = std::make_shared<BriefPause>();
    panel.create_module(std::move(options));
    tktest::set_var(panel.max_trades_var(), 20);

    for (int i = 0; i < 100; ++i) {
        panel.auto_trade_btn().call("invoke");
        if (i % 3 == 0) {
            tktest::set_var(panel.interval_var(), 30 + i);
            panel.save_config_btn().call("invoke");
        }
        panel.update_auto_trade_stats();
        app->safe_refresh_data();
        app->safe_refresh_quote();
        if (i % 10 == 0)
            for (const auto& p : mt5::positions_get().value_or(std::vector<mt5::TradePosition>{}))
                sim::close_position(p.ticket);
        // Serves the engine's reads of the symbol and the lot size.
        pump_for(2ms);
    }
    // On again at the end: passes go on while the timers tick.
    panel.auto_trade_btn().call("invoke");
    ASSERT_TRUE(panel.auto_trade_var().get());
    EXPECT_TRUE(pump_until([&] { return model.calls() >= 20; }, 20s)) << model.calls() << " passes";
    EXPECT_EQ(panel.auto_trade()->live_threads(), 1u);
    // Closing: the reads give up, then the engine joins.
    app->on_closing();
    panel.close_module();
    EXPECT_EQ(console->count("自动分析错误: "), 0u);
    EXPECT_EQ(console->count("Timer callback error: "), 0u);
}

}  // namespace
