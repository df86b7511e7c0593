#pragma once
// A main window logged in to the simulated demo account (10,000.00) with the
// timers stopped, so each account refresh runs exactly when the test calls it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mt5/mt5.hpp"
#include "mt5/sim_control.hpp"
#include "services/config.hpp"
#include "support/app_fixture.hpp"

namespace risktest {

class RiskTest : public tktest::AppTest {
protected:
    // Builds the window and logs the terminal in; the window believes it is
    // connected, as after the connect step.
    MT5TradingApp& start(bool log_in = true) {
        make_app();
        app->stop_timers();
        if (log_in) log_in_terminal();
        return *app;
    }

    // Between the cases of a table: no window, a fresh terminal, no
    // configuration file, the start time.
    void next_case() {
        destroy_app();
        mt5::shutdown();
        std::filesystem::remove_all(dir_ / "terminal");
        std::filesystem::remove(dir_ / services::CONFIG_FILE);
        std::filesystem::create_directories(dir_ / "terminal");
        mt5::sim::reset(mt5::sim::options());
        clock_->set(base::local_time(2026, 12, 21, 10, 0, 0));
        console->clear();
    }

    // One account refresh, then whatever it queued.
    void refresh() {
        app->risk().refresh_account_info();
        ASSERT_TRUE(settle());
    }

    double equity() { return mt5::account_info().value().equity; }
    // Moves the equity by a balance operation (no position is touched).
    void set_equity(double target) { mt5::sim::deposit(target - equity()); }

    // A buy of `volume` lots valued at its opening price: it adds no profit.
    mt5::Ticket open_flat(const std::string& symbol = "XAUUSD", double volume = 0.01) {
        double bid = mt5::symbol_info_tick(symbol).value().bid;
        mt5::sim::OutsidePosition p;
        p.symbol = symbol;
        p.volume = volume;
        p.price_open = bid;
        return mt5::sim::add_position(p);
    }

    std::size_t open_positions() { return mt5::positions_get().value().size(); }

    std::string left_text() const { return tktest::text_content(app->risk().account_left_text()); }
    std::string right_text() const { return tktest::text_content(app->risk().account_right_text()); }
    // Line `n` (1-based) of the risk box.
    std::string right_line(int n) const {
        return app->risk()
            .account_right_text()
            .call("get", std::to_string(n) + ".0", std::to_string(n) + ".end")
            .str();
    }

    // Puts the figures as a day in progress would have them.
    void set_day(double historical_peak, double daily_peak, double daily_start) {
        app->risk().update_figures_for_test([&](risk::Figures& f) {
            f.historical_peak_equity = historical_peak;
            f.daily_peak_equity = daily_peak;
            f.daily_start_equity = daily_start;
            f.last_date = base::today();
        });
    }

    // Orders sent with this comment.
    static std::size_t sends_with_comment(const std::string& comment) {
        std::size_t n = 0;
        for (const auto& c : mt5::sim::calls())
            if (c.function == "order_send" && c.request && c.request->comment() == comment) ++n;
        return n;
    }

    std::size_t log_count(const std::string& needle) const {
        std::string log = log_text();
        std::size_t n = 0;
        for (auto pos = log.find(needle); pos != std::string::npos;
             pos = log.find(needle, pos + needle.size()))
            ++n;
        return n;
    }
};

}  // namespace risktest
