#pragma once
// A fresh simulated terminal per test: its own temporary folder, a fake
// clock, prices that move only when the test moves them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "base/clock.hpp"
#include "base/defaults.hpp"
#include "mt5/mt5.hpp"
#include "mt5/sim_control.hpp"
#include "support/host.hpp"

namespace mt5test {

inline constexpr std::int64_t kDemoLogin = 12345678;
inline constexpr const char* kDemoServer = "MetaQuotes-Demo";
// Monday 2026-03-02 10:15:00 UTC.
inline constexpr std::int64_t kStartSeconds = 1772446500;

// Read from the data file at each call, so tests follow that file and hold no copy of the
// password.
inline std::string demo_password() {
    return base::load_data_file("simulator.json").at("demo_account").at("password").get<std::string>();
}

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "mt5test-XXXXXX").string();
        // mkdtemp replaces the X's in place and creates the folder, so it needs a writable buffer
        // of our own.
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        // The error_code form reports a failed removal without throwing, which a destructor must
        // not do.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the folder while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A market deal as the panel sends it: the twelve fields in the panel's order.
inline mt5::TradeRequest market_deal(const std::string& symbol, int type, double volume, double price,
                                     double sl = 0, double tp = 0) {
    return mt5::TradeRequest{}
        .action(mt5::TRADE_ACTION_DEAL)
        .symbol(symbol)
        .volume(volume)
        .type(type)
        .price(price)
        .sl(sl)
        .tp(tp)
        .deviation(20)
        .magic(123456)
        .comment(type == mt5::ORDER_TYPE_BUY ? "AI_Trade_BUY" : "AI_Trade_SELL")
        .type_time(mt5::ORDER_TIME_GTC)
        .type_filling(mt5::ORDER_FILLING_IOC);
}

// The close of a position by an opposite deal, as the panel sends it.
inline mt5::TradeRequest close_deal(const mt5::TradePosition& p, double price) {
    // The position's ticket is what ties this deal to the position. The caller picks the price for
    // the closing side: bid to close a buy, ask to close a sell.
    return mt5::TradeRequest{}
        .action(mt5::TRADE_ACTION_DEAL)
        .symbol(p.symbol)
        .volume(p.volume)
        .position(p.ticket)
        .deviation(20)
        .magic(123456)
        .comment("close")
        .type_time(mt5::ORDER_TIME_GTC)
        .type_filling(mt5::ORDER_FILLING_IOC)
        .type(p.type == mt5::POSITION_TYPE_BUY ? mt5::ORDER_TYPE_SELL : mt5::ORDER_TYPE_BUY)
        .price(price);
}

class SimTest : public ::testing::Test {
protected:
    // The clock goes in first, so the simulator is reset and opened on fake time and not on the
    // machine's.
    void SetUp() override {
        clock_ = std::make_shared<base::FakeClock>(std::chrono::system_clock::from_time_t(kStartSeconds));
        base::set_clock(clock_);
        mt5::sim::reset(options());
        ASSERT_TRUE(mt5::initialize()) << mt5::last_error().str();
    }
    // Reverse order of SetUp: the simulator is reset while the fake clock is still installed, and
    // dir_ is removed only later, with the fixture object.
    void TearDown() override {
        mt5::sim::reset();
        base::set_clock(nullptr);
    }

    // Used by both SetUp and restart(), so an override holds for the whole test. Overrides should
    // start from this result to keep the test's own folder.
    virtual mt5::sim::Options options() const {
        mt5::sim::Options o;
        o.data_dir = dir_.path();
        o.random_walk = false;
        return o;
    }

    // A restart of the panel: the process's memory is gone, the folder stays.
    bool restart() {
        // Closing the link first, then resetting with the same data_dir, makes the following
        // initialize() work from what is on disk.
        mt5::shutdown();
        mt5::sim::reset(options());
        return mt5::initialize();
    }

    static mt5::Tick tick(const std::string& symbol) {
        auto t = mt5::symbol_info_tick(symbol);
        EXPECT_TRUE(t) << symbol;
        // A missing tick has already failed the test here; the zero tick merely lets the helper go
        // on without reading an empty optional.
        return t.value_or(mt5::Tick{});
    }

    // Opens a position at market and gives its ticket (0 when refused).
    static mt5::Ticket open(const std::string& symbol, int type, double volume, double sl = 0,
                            double tp = 0) {
        // A buy is priced at the ask and a sell at the bid. The ticket returned is that of the
        // opening order, which also identifies the position.
        const mt5::Tick t = tick(symbol);
        const auto r = mt5::order_send(
            market_deal(symbol, type, volume, type == mt5::ORDER_TYPE_BUY ? t.ask : t.bid, sl, tp));
        EXPECT_TRUE(r) << mt5::last_error().str();
        if (!r) return 0;
        EXPECT_EQ(r->retcode, mt5::TRADE_RETCODE_DONE) << r->comment;
        return r->retcode == mt5::TRADE_RETCODE_DONE ? r->order : 0;
    }

    // A failed call and a flat account both give an empty list here; call positions_get() directly
    // where the difference matters.
    static std::vector<mt5::TradePosition> positions() {
        return mt5::positions_get().value_or(std::vector<mt5::TradePosition>{});
    }
    static double balance() { return mt5::account_info().value().balance; }

    std::filesystem::path db_file() const { return dir_.path() / "terminal.db"; }
    // The earlier version's files, imported once.
    std::filesystem::path state_file() const { return dir_.path() / "state.json"; }
    std::filesystem::path accounts_file() const { return dir_.path() / "accounts.json"; }

    TempDir dir_;
    std::shared_ptr<base::FakeClock> clock_;
};

}  // namespace mt5test
