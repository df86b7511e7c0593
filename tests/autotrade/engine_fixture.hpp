/*
 * Prepares a simulated terminal with fifty rising H1 bars and a fixed XAUUSD quote, and wires an
 * engine to a fake window, model and pause. SetUp creates no engine, so a test calls make_engine
 * before market(), which dereferences it. The model's script starts with a BUY that clears the
 * default confidence floor.
 */
#pragma once
// The engine against the simulated terminal with the stand-ins of fakes.hpp.
#include <gtest/gtest.h>

#include "autotrade/fakes.hpp"
#include "base/console.hpp"
#include "mt5/sim_control.hpp"
#include "mt5/sim_fixture.hpp"

namespace enginetest {

class EngineTest : public mt5test::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        ASSERT_NO_FATAL_FAILURE();
        mt5::sim::set_bars(
            "XAUUSD", mt5::TIMEFRAME_H1,
            mt5::sim::bar_series(mt5::sim::BarShape::rising, 50, 2300.0, 1.0, mt5test::kStartSeconds));
        mt5::sim::set_tick("XAUUSD", 2345.10, 2345.60);
        model.answer(kBuy);
    }
    void TearDown() override {
        // The engine's destructor joins its thread, so no pass can still be calling the terminal
        // when SimTest takes it down.
        engine.reset();
        SimTest::TearDown();
    }

    autotrade::AutoTradeModule& make_engine(std::shared_ptr<autotrade::Pause> pause = nullptr) {
        autotrade::EngineOptions o;
        o.model_call = model.call();
        o.clock = clock_;
        // Without an argument the engine shares the fixture's ManualPause, which the test can then
        // release.
        o.pause = pause ? std::move(pause) : this->pause;
        // The former engine, if any, goes once the new one is built; counts and history start
        // afresh.
        engine = std::make_unique<autotrade::AutoTradeModule>(host, std::move(o));
        return *engine;
    }
    autotrade::MarketData market(const std::string& symbol = "XAUUSD") {
        auto m = engine->_get_market_data(symbol);
        EXPECT_TRUE(m) << symbol;
        return m.value_or(autotrade::MarketData{});
    }

    base::ConsoleCapture console;
    FakeHost host;
    FakeModel model;
    std::shared_ptr<ManualPause> pause = std::make_shared<ManualPause>();
    std::unique_ptr<autotrade::AutoTradeModule> engine;
};

}  // namespace enginetest
