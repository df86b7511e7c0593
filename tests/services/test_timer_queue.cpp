// SafeTimer and ThreadSafeQueue on the test interpreter's event loop.
#include <tcl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/console.hpp"
#include "services/safe_timer.hpp"
#include "services/task_queue.hpp"
#include "support/tk_env.hpp"
#include "tk/dispatcher.hpp"

namespace {

using namespace std::chrono_literals;
using services::SafeTimer;
using services::ThreadSafeQueue;

class TimerQueueTest : public tktest::TkTest {
protected:
    void SetUp() override {
        TkTest::SetUp();
        console = std::make_unique<base::ConsoleCapture>();
        root = tk::Widget(in, ".");
    }
    void TearDown() override {
        console.reset();
        TkTest::TearDown();
    }

    // Runs every ready event except timers, until none is left.
    void pump_without_timers() {
        while (Tcl_DoOneEvent((TCL_ALL_EVENTS & ~TCL_TIMER_EVENTS) | TCL_DONT_WAIT)) {
        }
    }

    std::unique_ptr<base::ConsoleCapture> console;
    tk::Widget root;
};

// ---------------------------------------------------------------- SafeTimer

TEST_F(TimerQueueTest, StartRunsTheFirstTickAtOnceAndLeavesOnePending) {
    int ticks = 0;
    SafeTimer t(root, 5, [&] { ++ticks; });
    EXPECT_FALSE(t.is_running());
    EXPECT_FALSE(t.has_pending_tick());
    EXPECT_EQ(ticks, 0) << "construction does not start the timer";

    t.start();
    EXPECT_EQ(ticks, 1);
    EXPECT_TRUE(t.is_running());
    EXPECT_TRUE(t.has_pending_tick());

    t.start();  // already running: no tick, no second pending one
    EXPECT_EQ(ticks, 1);
    EXPECT_TRUE(t.has_pending_tick());

    ASSERT_TRUE(pump_until([&] { return ticks >= 3; }));
    EXPECT_TRUE(t.has_pending_tick());
    t.stop();
    EXPECT_FALSE(t.is_running());
    EXPECT_FALSE(t.has_pending_tick());
    int at_stop = ticks;
    pump_for(40ms);
    EXPECT_EQ(ticks, at_stop) << "no tick after stop";
}

TEST_F(TimerQueueTest, StopThenStartOutsideATickGivesOneImmediateTickAndOnePending) {
    int ticks = 0;
    SafeTimer t(root, 1, [&] { ++ticks; });
    t.start();
    t.stop();
    t.start();
    EXPECT_EQ(ticks, 2);
    EXPECT_TRUE(t.has_pending_tick());
    ASSERT_TRUE(pump_until([&] { return ticks >= 4; }));
    t.stop();
    t.stop();  // nothing pending: only clears the flag
    EXPECT_FALSE(t.is_running());
    int at_stop = ticks;
    pump_for(30ms);
    EXPECT_EQ(ticks, at_stop) << "a second pending tick survived the stop";
}

// A callback that stops its own timer, and one that restarts it at once.
struct InsideCase {
    const char* name;
    bool restart;
};

class TimerInsideTest : public TimerQueueTest, public ::testing::WithParamInterface<InsideCase> {};

TEST_P(TimerInsideTest, StopFromInsideTheCallback) {
    const InsideCase& c = GetParam();
    int ticks = 0;
    std::unique_ptr<SafeTimer> t;
    t = std::make_unique<SafeTimer>(root, 1, [&] {
        ++ticks;
        if (ticks == 2) {
            t->stop();
            if (c.restart) t->start();  // a nested tick at once, which re-arms
        }
    });
    t->start();
    ASSERT_TRUE(pump_until([&] { return ticks >= 2; }));
    pump_for(30ms);
    if (c.restart) {
        EXPECT_GE(ticks, 4) << "the restarted timer goes on ticking";
        EXPECT_TRUE(t->is_running());
        EXPECT_TRUE(t->has_pending_tick());
    } else {
        EXPECT_EQ(ticks, 2) << "the tick finished and nothing was re-armed";
        EXPECT_FALSE(t->is_running());
        EXPECT_FALSE(t->has_pending_tick());
    }
    // One stop silences it: had a second tick been armed, it would still fire.
    t->stop();
    int at_stop = ticks;
    pump_for(30ms);
    EXPECT_EQ(ticks, at_stop);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimerInsideTest,
                         ::testing::Values(InsideCase{"stop", false}, InsideCase{"stop_then_start", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimerQueueTest, AFailingCallbackPrintsOneLinePerTickAndKeepsTicking) {
    int ticks = 0;
    SafeTimer t(root, 1, [&] {
        ++ticks;
        if (ticks % 2) throw std::runtime_error("refresh failed");
        throw 42;  // not a std::exception
    });
    t.start();
    ASSERT_TRUE(pump_until([&] { return ticks >= 4; }));
    t.stop();
    EXPECT_EQ(console->count("Timer callback error: "), static_cast<std::size_t>(ticks));
    EXPECT_EQ(console->count("Timer callback error: refresh failed"),
              static_cast<std::size_t>((ticks + 1) / 2));
    EXPECT_TRUE(take_background_errors().empty());
}

// A callback that turns the event loop (a message box does) is never entered
// twice: the next tick is armed only once it has returned.
TEST_F(TimerQueueTest, TicksNeverOverlap) {
    int depth = 0, max_depth = 0, ticks = 0;
    SafeTimer t(root, 1, [&] {
        ++ticks;
        ++depth;
        max_depth = std::max(max_depth, depth);
        pump_for(10ms);
        --depth;
    });
    t.start();
    ASSERT_TRUE(pump_until([&] { return ticks >= 3; }));
    t.stop();
    EXPECT_EQ(max_depth, 1);
}

// ----------------------------------------------------------- ThreadSafeQueue

struct BatchCase {
    std::size_t max_batch;  // 0: the default
    int tasks;
    std::vector<std::size_t> per_pass;
};

class QueueBatchTest : public TimerQueueTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(QueueBatchTest, WaitingTasksRunInPassesOfAtMostMaxBatch) {
    const BatchCase& c = GetParam();
    auto q = c.max_batch ? std::make_unique<ThreadSafeQueue>(root, c.max_batch)
                         : std::make_unique<ThreadSafeQueue>(root);
    std::vector<std::size_t> ran;
    std::thread th([&] {
        for (int i = 0; i < c.tasks; ++i) q->put([&] { ran.push_back(q->passes()); });
    });
    th.join();
    ASSERT_TRUE(
        pump_until([&] { return ran.size() == static_cast<std::size_t>(c.tasks) && !q->processing(); }));
    std::vector<std::size_t> per_pass;
    for (std::size_t p : ran) {
        if (per_pass.size() < p) per_pass.resize(p, 0);
        ++per_pass[p - 1];
    }
    EXPECT_EQ(per_pass, c.per_pass);
    EXPECT_FALSE(q->processing());
    EXPECT_EQ(q->waiting(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, QueueBatchTest,
                         ::testing::Values(BatchCase{15, 40, {15, 15, 10}}, BatchCase{0, 10, {10}},
                                           BatchCase{0, 11, {10, 1}}, BatchCase{15, 15, {15}},
                                           BatchCase{15, 16, {15, 1}}, BatchCase{1, 3, {1, 1, 1}}),
                         [](const auto& info) {
                             return "batch" + std::to_string(info.param.max_batch) + "_tasks" +
                                    std::to_string(info.param.tasks);
                         });

// The pass after a full one waits for a timer: nothing else on the event loop
// runs it, however long the loop turns.
TEST_F(TimerQueueTest, TheNextPassIsATimerLater) {
    ThreadSafeQueue q(root, 15);
    std::vector<std::size_t> ran;
    std::vector<std::chrono::steady_clock::time_point> at;
    std::thread th([&] {
        for (int i = 0; i < 40; ++i)
            q.put([&] {
                ran.push_back(q.passes());
                at.push_back(std::chrono::steady_clock::now());
            });
    });
    th.join();
    pump_without_timers();  // the wake-up: pass 1
    ASSERT_EQ(ran.size(), 15u);
    for (int i = 0; i < 50; ++i) pump_without_timers();
    EXPECT_EQ(ran.size(), 15u) << "the second pass came without its timer";
    EXPECT_TRUE(q.processing());
    EXPECT_EQ(q.waiting(), 25u);
    ASSERT_TRUE(pump_until([&] { return ran.size() == 40u && !q.processing(); }));
    // Shown, not asserted: the gaps between the passes.
    auto gap = [&](std::size_t a, std::size_t b) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(at[b] - at[a]).count();
    };
    RecordProperty("gap_1_2_ms", std::to_string(gap(14, 15)));
    RecordProperty("gap_2_3_ms", std::to_string(gap(29, 30)));
}

TEST_F(TimerQueueTest, APutOnTheWindowThreadWhileIdleRunsBeforeItReturns) {
    ThreadSafeQueue q(root, 15);
    bool ran = false;
    q.put([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(q.processing());
    EXPECT_EQ(q.passes(), 1u);
}

TEST_F(TimerQueueTest, APutFromAnotherThreadReturnsAtOnceAndRunsOnTheWindowThread) {
    ThreadSafeQueue q(root, 15);
    std::atomic<bool> ran{false};
    std::thread::id ran_on;
    bool ran_when_put_returned = true;
    std::thread th([&] {
        q.put([&] {
            ran_on = std::this_thread::get_id();
            ran = true;
        });
        ran_when_put_returned = ran.load();
    });
    th.join();
    EXPECT_FALSE(ran_when_put_returned);
    EXPECT_TRUE(q.processing()) << "a pass is asked for";
    ASSERT_TRUE(pump_until([&] { return ran.load(); }));
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_FALSE(q.processing());
}

// A task that puts a task: the new one runs in the next pass, a timer later.
TEST_F(TimerQueueTest, ATaskPuttingATaskRunsItInTheNextPass) {
    ThreadSafeQueue q(root, 15);
    std::vector<std::pair<char, std::size_t>> ran;
    q.put([&] {
        ran.push_back({'a', q.passes()});
        q.put([&] { ran.push_back({'c', q.passes()}); });
        ran.push_back({'b', q.passes()});
    });
    ASSERT_EQ(ran.size(), 2u) << "the inner put does not run inside the pass";
    EXPECT_TRUE(q.processing());
    pump_without_timers();
    EXPECT_EQ(ran.size(), 2u);
    ASSERT_TRUE(pump_until([&] { return ran.size() == 3u && !q.processing(); }));
    EXPECT_EQ(ran[0], std::make_pair('a', std::size_t{1}));
    EXPECT_EQ(ran[1], std::make_pair('b', std::size_t{1}));
    EXPECT_EQ(ran[2], std::make_pair('c', std::size_t{2}));
}

// A put on the window thread while a pass is scheduled waits for that pass.
TEST_F(TimerQueueTest, AWindowThreadPutWhileAPassIsScheduledWaitsForIt) {
    ThreadSafeQueue q(root, 1);
    std::vector<int> ran;
    std::thread th([&] {
        q.put([&] { ran.push_back(1); });
        q.put([&] { ran.push_back(2); });
    });
    th.join();
    pump_without_timers();
    ASSERT_EQ(ran, std::vector<int>({1}));
    q.put([&] { ran.push_back(3); });
    EXPECT_EQ(ran, std::vector<int>({1})) << "ran ahead of the scheduled pass";
    ASSERT_TRUE(pump_until([&] { return ran.size() == 3u; }));
    EXPECT_EQ(ran, std::vector<int>({1, 2, 3}));
}

TEST_F(TimerQueueTest, AFailingTaskPrintsOneLineAndThePassGoesOn) {
    ThreadSafeQueue q(root, 15);
    std::vector<int> ran;
    std::thread th([&] {
        q.put([&] { ran.push_back(1); });
        q.put([&] {
            ran.push_back(2);
            throw std::runtime_error("boom");
        });
        q.put([&] { ran.push_back(3); });
        q.put([&] {
            ran.push_back(4);
            throw 7;
        });
        q.put([&] { ran.push_back(5); });
    });
    th.join();
    ASSERT_TRUE(pump_until([&] { return ran.size() == 5u && !q.processing(); }));
    EXPECT_EQ(ran, std::vector<int>({1, 2, 3, 4, 5}));
    EXPECT_EQ(q.passes(), 1u);
    EXPECT_EQ(console->count("Queue task error: "), 2u);
    EXPECT_EQ(console->count("Queue task error: boom"), 1u);
    EXPECT_TRUE(take_background_errors().empty());
}

// Many puts from another thread while the window thread is busy: one wake-up.
TEST_F(TimerQueueTest, ABurstFromAnotherThreadWakesTheWindowThreadOnce) {
    ThreadSafeQueue q(root, 15);
    auto d = in.dispatcher();
    for (int burst = 0; burst < 2; ++burst) {
        std::size_t before = d->wakeups();
        int ran = 0;
        std::thread th([&] {
            for (int i = 0; i < 100; ++i) q.put([&] { ++ran; });
        });
        th.join();
        ASSERT_TRUE(pump_until([&] { return ran == 100 && !q.processing(); }, 30s));
        EXPECT_EQ(d->wakeups() - before, 1u) << "burst " << burst;
    }
}

// Several threads put while the window thread turns its loop: every task runs
// once, on the window thread, in each thread's order.
TEST_F(TimerQueueTest, ConcurrentPutsRunOnceInEachThreadsOrder) {
    constexpr int kThreads = 4, kPuts = 100;
    ThreadSafeQueue q(root, 15);
    std::vector<std::vector<int>> seen(kThreads);
    int off_thread = 0;
    std::atomic<int> done_threads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPuts; ++i) {
                q.put([&, t, i] {
                    if (!in.on_window_thread()) ++off_thread;
                    seen[static_cast<std::size_t>(t)].push_back(i);
                });
                if (i % 20 == 0) std::this_thread::sleep_for(1ms);
            }
            ++done_threads;
        });
    ASSERT_TRUE(pump_until(
        [&] {
            if (done_threads < kThreads || q.processing()) return false;
            for (const auto& s : seen)
                if (s.size() != static_cast<std::size_t>(kPuts)) return false;
            return true;
        },
        60s));
    for (auto& th : threads) th.join();
    EXPECT_EQ(off_thread, 0);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kPuts; ++i)
            ASSERT_EQ(seen[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)], i);
}

// put_or_join adds to the newest waiting task, never to one already taken or
// across another task, so the order of all work stays as it was put.
TEST_F(TimerQueueTest, JoiningKeepsTheOrderOfEverythingPut) {
    struct Batch {
        std::vector<int>* out;
        std::vector<int> items;
        void operator()() const { out->insert(out->end(), items.begin(), items.end()); }
    };
    ThreadSafeQueue q(root, 2);
    std::vector<int> out;
    auto put_item = [&](int v) {
        q.put_or_join(
            [&](ThreadSafeQueue::Task& newest) {
                auto* b = newest.target<Batch>();
                if (!b || b->items.size() >= 3) return false;
                b->items.push_back(v);
                return true;
            },
            Batch{&out, {v}});
    };
    std::thread th([&] {
        for (int v : {1, 2, 3, 4}) put_item(v);  // [1 2 3] [4]
        q.put([&] { out.push_back(100); });      // a plain task ends the run
        for (int v : {5, 6}) put_item(v);        // [5 6]
    });
    th.join();
    EXPECT_EQ(q.waiting(), 4u) << "three batches and the plain task";
    pump_without_timers();  // first pass: two tasks
    EXPECT_EQ(out, std::vector<int>({1, 2, 3, 4}));
    put_item(7);  // the newest waiting task is [5 6]: joins it
    EXPECT_EQ(q.waiting(), 2u);
    ASSERT_TRUE(pump_until([&] { return !q.processing(); }));
    EXPECT_EQ(out, std::vector<int>({1, 2, 3, 4, 100, 5, 6, 7}));
    // An idle queue has nothing to join: the work runs at once.
    put_item(8);
    EXPECT_EQ(out.back(), 8);
}

// A wake-up still on its way when the queue goes does nothing.
TEST_F(TimerQueueTest, AWakeUpAfterTheQueueIsGoneRunsNothing) {
    auto q = std::make_unique<ThreadSafeQueue>(root, 15);
    bool ran = false;
    std::thread th([&] { q->put([&] { ran = true; }); });
    th.join();
    q.reset();
    in.update();
    pump_for(20ms);
    EXPECT_FALSE(ran);
}

}  // namespace
