// Timers and PeriodicTimer on the Tcl event loop.
#include <memory>
#include <string>
#include <vector>

#include "support/tk_env.hpp"
#include "tk/timer.hpp"

namespace {

using namespace std::chrono_literals;
using tktest::TkTest;

TEST_F(TkTest, TimersFireOnceAndCancel) {
    tk::Timers t(in);
    int a = 0, b = 0, c = 0;
    auto ia = t.after(1, [&] { ++a; });
    auto ib = t.after(1, [&] { ++b; });
    auto ic = t.after_idle([&] { ++c; });
    EXPECT_EQ(t.pending_count(), 3u);
    EXPECT_TRUE(t.cancel(ib));
    EXPECT_FALSE(t.cancel(ib));
    EXPECT_FALSE(t.pending(ib));
    EXPECT_TRUE(pump_until([&] { return a == 1 && c == 1; }));
    pump_for(20ms);
    in.update();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(c, 1);
    EXPECT_FALSE(t.pending(ia));
    EXPECT_FALSE(t.pending(ic));
    EXPECT_FALSE(t.cancel(ia));  // already fired
    EXPECT_EQ(t.pending_count(), 0u);

    auto id = t.after_idle([&] { ++c; });
    EXPECT_TRUE(t.cancel(id));
    in.update();
    EXPECT_EQ(c, 1);
}

// Idle callbacks run in FIFO order within one update; `update idletasks`
// runs them but not timers.
TEST_F(TkTest, IdleCallbacksRunInOrderTimersNeedFullUpdate) {
    tk::Timers t(in);
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) t.after_idle([&, i] { order.push_back(i); });
    bool timer = false;
    t.after(0, [&] { timer = true; });
    in.update_idletasks();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(timer);
    EXPECT_TRUE(pump_until([&] { return timer; }));
}

// A callback may re-arm itself or cancel its siblings.
TEST_F(TkTest, TimerCallbackMayRearmOrCancel) {
    tk::Timers t(in);
    int rearmed = 0;
    std::function<void()> again = [&] {
        if (++rearmed < 3) t.after(0, again);
    };
    t.after(0, again);
    bool sibling = false;
    tk::Timers::Id sib = t.after(50, [&] { sibling = true; });
    t.after(0, [&] { EXPECT_TRUE(t.cancel(sib)); });
    EXPECT_TRUE(pump_until([&] { return rearmed == 3 && t.pending_count() == 0; }));
    EXPECT_FALSE(sibling);
}

TEST_F(TkTest, PeriodicTimerRunsAtOnceThenRearmsAfterTheTick) {
    std::vector<bool> pending_during_tick;
    int ticks = 0;
    tk::PeriodicTimer p(in, 1, [&] {
        ++ticks;
        pending_during_tick.push_back(false);
    });
    EXPECT_FALSE(p.is_running());
    p.start();
    EXPECT_EQ(ticks, 1);  // at once, not on the loop
    EXPECT_TRUE(p.is_running());
    EXPECT_TRUE(p.has_pending_tick());
    p.start();  // already running: no extra tick
    EXPECT_EQ(ticks, 1);
    EXPECT_TRUE(pump_until([&] { return ticks >= 4; }));
    p.stop();
    EXPECT_FALSE(p.has_pending_tick());
    int at_stop = ticks;
    pump_for(20ms);
    EXPECT_EQ(ticks, at_stop);
    p.start();
    EXPECT_EQ(ticks, at_stop + 1);
    p.stop();
    EXPECT_EQ(p.interval(), 1);
}

// Ticks never overlap: a tick that runs the event loop itself cannot start
// the next tick, and start() from inside a tick does not nest one.
TEST_F(TkTest, PeriodicTicksNeverOverlap) {
    int depth = 0, max_depth = 0, ticks = 0;
    tk::PeriodicTimer* self = nullptr;
    tk::PeriodicTimer p(in, 0, [&] {
        ++depth;
        max_depth = std::max(max_depth, depth);
        ++ticks;
        EXPECT_FALSE(self->has_pending_tick());
        pump_for(3ms);  // a nested loop inside the tick
        in.update();
        if (ticks == 2) {
            self->stop();
            self->start();  // restart from inside: no nested tick
        }
        --depth;
    });
    self = &p;
    p.start();
    EXPECT_TRUE(pump_until([&] { return ticks >= 5; }));
    p.stop();
    EXPECT_EQ(max_depth, 1);
}

TEST_F(TkTest, PeriodicTimerStopsFromItsTickAndSurvivesErrors) {
    int ticks = 0;
    tk::PeriodicTimer* self = nullptr;
    tk::PeriodicTimer p(in, 0, [&] {
        ++ticks;
        if (ticks == 1) throw std::runtime_error("tick failed");
        if (ticks == 3) self->stop();
    });
    self = &p;
    p.start();
    EXPECT_TRUE(pump_until([&] { return !p.is_running(); }));
    pump_for(10ms);
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(p.has_pending_tick());
    EXPECT_EQ(take_background_errors(), std::vector<std::string>{"tick failed"});
}

TEST_F(TkTest, PeriodicTickMayDestroyItsTimer) {
    int ticks = 0;
    std::string seen;
    std::unique_ptr<tk::PeriodicTimer> p;
    auto token = std::make_shared<std::string>("capture of the tick");
    p = std::make_unique<tk::PeriodicTimer>(in, 0, [&, token] {
        if (++ticks == 2) {
            p.reset();
            seen = *token;  // the tick's captures outlive the timer until it returns
        }
    });
    p->start();
    EXPECT_TRUE(pump_until([&] { return p == nullptr; }));
    pump_for(10ms);
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(seen, "capture of the tick");
}

TEST_F(TkTest, DestroyedPeriodicTimerTicksNoMore) {
    int ticks = 0;
    {
        tk::PeriodicTimer p(in, 0, [&] { ++ticks; });
        p.start();
        EXPECT_TRUE(p.has_pending_tick());
    }
    pump_for(10ms);
    EXPECT_EQ(ticks, 1);
}

}  // namespace
