/*
 * Sets up the risk monitor's variables and figures and guards the figures across threads.
 * begin_session establishes the baseline at log-in, end_session re-arms the drawdown check, and
 * the two readers return copies taken under the same lock.
 */
#include "risk/monitor.hpp"

#include "mt5/mt5.hpp"
#include "services/config.hpp"

namespace risk {

Monitor::Monitor(services::Services& services, Peers& peers) : s_(services), peers_(peers) {
    const auto& cfg = services::DEFAULT_CONFIG;
    namespace keys = services::keys;
    tk::Interp& in = s_.interp;
    max_drawdown_ =
        std::make_unique<tk::DoubleVar>(in, keys::default_MaxDD.to_shown(cfg.get(keys::default_MaxDD)));
    daily_drawdown_ =
        std::make_unique<tk::DoubleVar>(in, keys::default_DailyDD.to_shown(cfg.get(keys::default_DailyDD)));
    auto_close_enabled_ = std::make_unique<tk::BoolVar>(in, cfg.get(keys::default_autoCloseAll));
    daily_profit_target_ = std::make_unique<tk::DoubleVar>(in, cfg.get(keys::default_DailyProfitTarget));
    auto_close_on_profit_ = std::make_unique<tk::BoolVar>(in, cfg.get(keys::default_autoCloseOnProfit));
    auto_open_enabled_ = std::make_unique<tk::BoolVar>(in, cfg.get(keys::default_autoOpen));

    // The daily figures and initial equity keep their zero defaults until a log-in or refresh sets
    // them.
    f_.historical_max_drawdown = cfg.get(keys::historical_max_drawdown);
    f_.historical_peak_equity = cfg.get(keys::historical_peak_equity);
    f_.last_date = cfg.get(keys::last_save_time);
}

bool Monitor::begin_session(const std::function<bool()>& mark_connected,
                            const std::function<void()>& announce) {
    std::lock_guard lk(_update_lock);
    // Both callbacks run with the lock held; the mutex is recursive, so they may call back into
    // the monitor on this thread.
    if (!mark_connected()) return false;
    f_.auto_close_triggered = false;
    f_.auto_profit_close_triggered = false;
    announce();
    // Without account data the session still begins, but the figures and set_by_connect_ stay as
    // they were.
    if (std::optional<mt5::AccountInfo> account = mt5::account_info()) {
        f_.initial_equity = account->equity;
        load_risk_indicators_locked();
        // Must follow the load, since logged_in derives the baseline from the figures as they then
        // stand.
        f_ = f_.logged_in(account->equity, base::today());
        set_by_connect_ = true;
    }
    return true;
}

void Monitor::end_session() {
    std::lock_guard lk(_update_lock);
    // The profit latch stays set across a disconnection.
    f_.auto_close_triggered = false;
}

Figures Monitor::figures() const {
    std::lock_guard lk(_update_lock);
    return f_;
}

// One lock covers all the values, so a refresh cannot change some of them midway.
Monitor::Persisted Monitor::persisted_figures() const {
    std::lock_guard lk(_update_lock);
    return {.figures = {.historical_peak_equity = f_.historical_peak_equity,
                        .historical_max_drawdown = f_.historical_max_drawdown,
                        .daily_peak_equity = f_.daily_peak_equity,
                        .daily_max_drawdown = f_.daily_max_drawdown},
            .set_by_connect = set_by_connect_};
}

}  // namespace risk
