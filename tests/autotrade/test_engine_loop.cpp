// The analysis thread: when passes run, how long it pauses, and how start and
// stop hand it over. The pause is the test's (ManualPause), so no test waits
// for wall time.
#include <latch>

#include "autotrade/engine_fixture.hpp"

namespace enginetest {
namespace {

namespace sim = mt5::sim;

// Places no order, so calls() can count passes without open positions getting in the way.
const char* kNone = R"({"action": "NONE", "confidence": 10})";

// Runs the engine on its own thread and steps it from the test: await_waits(n) shows that a pass
// is over and the thread is resting, and release() lets the next one go.
class LoopTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Drops the BUY queued by the base SetUp, which would otherwise be the first answer.
        model.reset();
        model.answer(kNone);
    }
    autotrade::AutoTradeModule& started(bool enabled = true) {
        auto& e = make_engine();
        // Set before start(), so that the first pass, which comes without any pause, is not
        // skipped as disabled.
        e.update_config(Json{{"enabled", enabled}});
        e.start();
        return e;
    }
    // Matches whole notes, not prefixes; repeated notes are counted each time.
    std::size_t count(const std::string& text) const {
        std::size_t n = 0;
        for (const auto& t : host.note_texts()) n += t == text ? 1 : 0;
        return n;
    }
};

TEST_F(LoopTest, FirstPassAtOnceThenAPausePerPass) {
    auto& e = started();
    // The pause is recorded after the pass, so the call count is settled here and can be compared
    // exactly without racing the thread.
    ASSERT_TRUE(pause->await_waits(1));
    EXPECT_EQ(model.calls(), 1) << "the first pass comes before any pause";
    pause->release();
    ASSERT_TRUE(pause->await_waits(2));
    EXPECT_EQ(model.calls(), 2);
    EXPECT_EQ(pause->waits(), (std::vector<std::chrono::milliseconds>{60s, 60s}));
    EXPECT_EQ(count("🤖 自动交易模块已启动"), 1u);
    EXPECT_TRUE(e.get_statistics()["running"]);
}

TEST_F(LoopTest, NotConnectedOrDisabledSkipsThePassButPauses) {
    host.connected = false;
    auto& e = started();
    ASSERT_TRUE(pause->await_waits(1));
    pause->release();
    ASSERT_TRUE(pause->await_waits(2));
    EXPECT_EQ(model.calls(), 0);
    // Two rounds went by without a symbol read: the connection is checked before the window is
    // asked for anything.
    EXPECT_EQ(host.symbol_reads(), 0);

    // Set while the second pause is on. Reconnecting does not cut the pause short; the release
    // below does.
    host.connected = true;
    pause->release();
    ASSERT_TRUE(pause->await_waits(3));
    EXPECT_EQ(model.calls(), 1) << "the pass comes at the end of the current pause";

    e.set_auto_trade_enabled(false);
    pause->release();
    ASSERT_TRUE(pause->await_waits(4));
    EXPECT_EQ(model.calls(), 1) << "paused";
}

// Each new interval is set while the thread rests, so it shows in the next pause. The table fixes
// the limits: below one second or not a number gives 1 s, 1.5 gives 1500 ms, and 1e300 is capped
// at 10,000,000 s, which keeps the conversion to milliseconds in range.
TEST_F(LoopTest, IntervalIsReadAtEachPause) {
    struct Case {
        Json interval;
        std::chrono::milliseconds wait;
    };
    const Case cases[] = {
        {120, 120s},   {0, 1s},     {-5, 1s},      {0.5, 1s},
        {1.5, 1500ms}, {"abc", 1s}, {nullptr, 1s}, {1e300, 10'000'000s},
    };
    auto& e = started();
    ASSERT_TRUE(pause->await_waits(1));
    std::size_t n = 1;
    for (const auto& c : cases) {
        e.update_config(Json{{"interval", c.interval}});
        pause->release();
        ASSERT_TRUE(pause->await_waits(++n));
        EXPECT_EQ(pause->waits().back(), c.wait) << c.interval.dump();
    }
}

TEST_F(LoopTest, StopEndsThePauseAtOnce) {
    auto& e = started();
    ASSERT_TRUE(pause->await_waits(1));
    e.stop();
    // The test's pause would last forever: only stop's wake-up ends it.
    EXPECT_TRUE(eventually([&] { return e.live_threads() == 0; }));
    EXPECT_EQ(model.calls(), 1);
    EXPECT_EQ(count("🛑 自动交易模块已停止"), 1u);
    EXPECT_EQ(e.get_statistics()["running"], false);
    // Stopping also switches analysis off, not just the thread.
    EXPECT_EQ(e.get_statistics()["enabled"], false);
}

// Leaves options.pause unset to exercise the engine's built-in wait. With an interval of 3600 s,
// the thread can end within the polling bound only if stop() wakes it.
TEST_F(LoopTest, TimedPauseWakesOnStop) {
    // The engine's own pause, an hour long.
    autotrade::EngineOptions o;
    o.model_call = model.call();
    o.clock = clock_;
    engine = std::make_unique<autotrade::AutoTradeModule>(host, std::move(o));
    engine->update_config(Json{{"enabled", true}, {"interval", 3600}});
    engine->start();
    ASSERT_TRUE(eventually([&] { return model.calls() == 1; }));
    engine->stop();
    EXPECT_TRUE(eventually([&] { return engine->live_threads() == 0; }));
}

TEST_F(LoopTest, SecondStartMakesNoSecondThread) {
    auto& e = started();
    ASSERT_TRUE(pause->await_waits(1));
    e.set_auto_trade_enabled(false);
    // Makes the setting and the live switch differ: the setting says true, the switch false. A
    // second start that took the setting up again would turn the switch on and fail the check
    // below.
    e.edit_config([](Json& c) { c["enabled"] = true; });
    e.start();
    EXPECT_FALSE(e.auto_trade_enabled()) << "a second start changes nothing";
    EXPECT_EQ(e.live_threads(), 1u);
    EXPECT_EQ(count("🤖 自动交易模块已启动"), 1u);
}

TEST_F(LoopTest, StopThenStartLeavesOneThreadDoingPasses) {
    auto& e = started();
    ASSERT_TRUE(pause->await_waits(1));
    e.stop();
    // No new update_config is needed: the setting is still true, and the new run makes its pass
    // although stop() had switched analysis off.
    e.start();
    ASSERT_TRUE(pause->await_waits(2));
    EXPECT_TRUE(eventually([&] { return e.live_threads() == 1; })) << "the first run's thread ended";
    EXPECT_EQ(model.calls(), 2);
    for (int i = 0; i < 3; ++i) {
        pause->release();
        // Pauses 3, 4 and 5 follow the two already seen, one per run. A leftover first thread
        // would add passes and break the total of 5.
        ASSERT_TRUE(pause->await_waits(3 + static_cast<std::size_t>(i)));
    }
    EXPECT_EQ(model.calls(), 5) << "one pass per pause, from one thread";
    EXPECT_EQ(count("🤖 自动交易模块已启动"), 2u);
}

// Holds the first run inside its model request while a second run starts. The two latches fix the
// order: in_request tells the test that the request is out, go_on lets it return.
TEST_F(LoopTest, RunEndedInsideAPassDoesNoFurtherPass) {
    std::latch in_request(1), go_on(1);
    model.on_next_call([&] {
        in_request.count_down();
        go_on.wait();
    });
    auto& e = started();
    in_request.wait();
    e.stop();
    e.start();
    ASSERT_TRUE(pause->await_waits(1)) << "the new run's first pass and pause";
    // The old thread is still blocked in the hook; the hook fires once, so the new run's request
    // went straight through.
    EXPECT_EQ(e.live_threads(), 2u);
    go_on.count_down();
    EXPECT_TRUE(eventually([&] { return e.live_threads() == 1; }))
        << "the old thread finishes its pass and ends without pausing";
    EXPECT_EQ(pause->waits().size(), 1u);
    pause->release();
    ASSERT_TRUE(pause->await_waits(2));
    // One call from the old run, one from the new run's first pass and one after the release.
    EXPECT_EQ(model.calls(), 3);
}

// A confidence that is text makes the pass throw. Two pauses mean two passes, and each has to
// leave one console line and keep the thread alive.
TEST_F(LoopTest, ErrorInAPassIsReportedAndTheLoopGoesOn) {
    model.reset();
    model.answer(R"({"action": "BUY", "confidence": "high"})");
    started();
    ASSERT_TRUE(pause->await_waits(1));
    pause->release();
    ASSERT_TRUE(pause->await_waits(2));
    EXPECT_EQ(console.count("自动分析错误: "), 2u);
    EXPECT_TRUE(console.contains("confidence"));
    EXPECT_TRUE(positions().empty());
}

TEST_F(LoopTest, DestroyingTheEngineEndsItsThread) {
    started();
    ASSERT_TRUE(pause->await_waits(1));
    engine.reset();  // joins; a hang here is the failure
    EXPECT_EQ(count("🛑 自动交易模块已停止"), 0u) << "no note from the destructor";
}

// The engine's thread against the window thread's toggles, saves, reads and
// restarts. Run under ThreadSanitizer by the CI.
class NoPause : public autotrade::Pause {
public:
    // Waits at most 100 microseconds, but still through the condition variable: the engine's lock
    // is let go, so the window thread's calls can get in between passes.
    void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::chrono::milliseconds,
              const std::function<bool()>& woken) override {
        cv.wait_for(lock, 100us, woken);
    }
};

using EngineRace = LoopTest;

TEST_F(EngineRace, EngineThreadAgainstTheWindowThread) {
    model.reset();
    model.answer(kBuy);
    auto& e = make_engine(std::make_shared<NoPause>());
    // A limit of 1000 and more keeps the daily count from ending the passes early.
    e.update_config(Json{{"enabled", true}, {"max_daily_trades", 1000}});
    e.start();
    for (int i = 0; i < 100; ++i) {
        e.set_auto_trade_enabled(i % 2 == 0);
        e.update_config(Json{{"interval", 30 + i}, {"min_confidence", 70}});
        e.edit_config([&](Json& c) { c["max_daily_trades"] = 1000 + i; });
        const Json s = e.get_statistics();
        // The history is capped at one hundred records, so a larger number would show a broken
        // read or trim.
        EXPECT_LE(s["total_signals"].get<int>(), 100);
        (void)e.get_config();
        (void)e.signal_history();
        host.set_symbol(i % 3 == 0 ? "EURUSD" : "XAUUSD");
        if (i % 10 == 0) {
            // FakeHost refuses orders while a position is open; closing them now and then lets the
            // order and record path run again.
            for (const auto& p : positions()) sim::close_position(p.ticket);
        }
        // Restarts at i = 0, 25, 50 and 75, so passes of an ended run can overlap with those of a
        // new one.
        if (i % 25 == 0) {
            e.stop();
            e.start();
        }
        std::this_thread::sleep_for(200us);
    }
    EXPECT_TRUE(eventually([&] { return model.calls() >= 20; }));
    // Joins the thread first, so that no line can be written after the count below.
    engine.reset();
    EXPECT_EQ(console.count("自动分析错误: "), 0u);
}

}  // namespace
}  // namespace enginetest
