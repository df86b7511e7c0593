// The cross-thread dispatcher: tasks posted from any thread run on the
// window thread, once each, in each thread's order.
#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "support/tk_env.hpp"
#include "tk/dispatcher.hpp"

namespace {

using namespace std::chrono_literals;
using tktest::TkTest;

constexpr int kThreads = 8;
constexpr int kPosts = 1000;

struct Record {
    std::vector<std::vector<int>> seq = std::vector<std::vector<int>>(kThreads);
    int wrong_thread = 0;
    int total = 0;
};

void post_all(tk::Dispatcher& d, Record& r, tk::Interp& in, std::atomic<int>& refused) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i) {
                bool ok = d.post([&, t, i] {
                    if (!in.on_window_thread()) ++r.wrong_thread;
                    r.seq[static_cast<std::size_t>(t)].push_back(i);
                    ++r.total;
                });
                if (!ok) ++refused;
            }
        });
    }
    for (auto& th : threads) th.join();
}

void expect_each_once_in_order(const Record& r) {
    EXPECT_EQ(r.total, kThreads * kPosts);
    EXPECT_EQ(r.wrong_thread, 0);
    for (int t = 0; t < kThreads; ++t) {
        const auto& s = r.seq[static_cast<std::size_t>(t)];
        ASSERT_EQ(s.size(), static_cast<std::size_t>(kPosts)) << "thread " << t;
        for (int i = 0; i < kPosts; ++i) ASSERT_EQ(s[static_cast<std::size_t>(i)], i) << "thread " << t;
    }
}

// Posting threads race the running loop.
TEST_F(TkTest, DispatcherRunsEveryTaskOnceInPerThreadOrder) {
    auto d = in.dispatcher();
    Record r;
    std::atomic<int> refused{0};
    const auto main_id = std::this_thread::get_id();
    std::atomic<bool> posting_done{false};
    std::thread poster([&] {
        post_all(*d, r, in, refused);
        posting_done = true;
    });
    bool on_main = true;
    d->post([&] { on_main = std::this_thread::get_id() == main_id; });
    EXPECT_TRUE(pump_until([&] { return posting_done && r.total == kThreads * kPosts; }, 30s));
    poster.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_TRUE(on_main);
    expect_each_once_in_order(r);
    in.update();
    EXPECT_EQ(r.total, kThreads * kPosts);  // nothing ran twice
}

// While the window thread is busy, any number of posts costs one wake-up,
// and one pass runs them all.
TEST_F(TkTest, PostsWhileAWakeUpIsPendingAddNone) {
    tk::Dispatcher d(in);
    Record r;
    std::atomic<int> refused{0};
    post_all(d, r, in, refused);
    EXPECT_EQ(d.wakeups(), 1u);
    EXPECT_EQ(r.total, 0);
    in.update();
    expect_each_once_in_order(r);
    // Once drained, the next post wakes the loop again.
    bool again = false;
    d.post([&] { again = true; });
    EXPECT_EQ(d.wakeups(), 2u);
    in.update();
    EXPECT_TRUE(again);
    d.shutdown();
}

// Posted tasks run like file events: not from `update idletasks`, and not
// from the window-only loops Tk runs while it waits for the window manager.
TEST_F(TkTest, OnlyFullEventPassesRunPostedTasks) {
    tk::Dispatcher d(in);
    int ran = 0;
    for (int i = 0; i < 3; ++i) d.post([&] { ++ran; });
    in.update_idletasks();
    EXPECT_EQ(ran, 0);
    while (Tcl_DoOneEvent(TCL_WINDOW_EVENTS | TCL_TIMER_EVENTS | TCL_IDLE_EVENTS | TCL_DONT_WAIT)) {
    }
    EXPECT_EQ(ran, 0);
    in.update();
    EXPECT_EQ(ran, 3);
    d.shutdown();
}

// A batch size spreads a burst over several passes, each a new wake-up
// (resume 0) or a timer (resume > 0), still in order.
TEST_F(TkTest, BatchesSpreadABurstOverPasses) {
    for (int resume_ms : {0, 5}) {
        SCOPED_TRACE(resume_ms);
        tk::Dispatcher d(in, 15, resume_ms);
        std::vector<int> order;
        for (int i = 0; i < 40; ++i) d.post([&, i] { order.push_back(i); });
        EXPECT_TRUE(pump_until([&] { return order.size() == 40; }));
        std::vector<int> want(40);
        for (int i = 0; i < 40; ++i) want[static_cast<std::size_t>(i)] = i;
        EXPECT_EQ(order, want);
        EXPECT_EQ(d.wakeups(), resume_ms == 0 ? 3u : 1u);
        d.shutdown();
    }
}

// A task that posts runs its follow-up after itself, never nested.
TEST_F(TkTest, TaskMayPostMore) {
    tk::Dispatcher d(in);
    std::vector<std::string> order;
    d.post([&] {
        order.push_back("first");
        d.post([&] { order.push_back("follow-up"); });
        order.push_back("first done");
    });
    d.post([&] { order.push_back("second"); });
    EXPECT_TRUE(pump_until([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "first done", "second", "follow-up"}));
    d.shutdown();
}

// Posts after shutdown are dropped, from any thread; pending tasks are
// dropped unrun and their captures freed, even captures that post.
TEST_F(TkTest, PostsAfterShutdownAreDropped) {
    auto d = std::make_unique<tk::Dispatcher>(in);
    int ran = 0;
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> watch = token;
    struct PostsWhenFreed {
        tk::Dispatcher* d;
        bool* refused;
        ~PostsWhenFreed() {
            *refused = !d->post([] {});
        }
    };
    bool refused_in_destructor = false;
    auto poster = std::make_shared<PostsWhenFreed>(PostsWhenFreed{d.get(), &refused_in_destructor});
    d->post([&ran, token = std::move(token)] { ++ran; });
    d->post([&ran, poster = std::move(poster)] { ++ran; });
    d->shutdown();
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(refused_in_destructor);
    EXPECT_FALSE(d->post([&] { ++ran; }));
    bool from_thread = true;
    std::thread([&] { from_thread = d->post([&] { ++ran; }); }).join();
    EXPECT_FALSE(from_thread);
    d->shutdown();  // twice is harmless
    in.update();
    d.reset();
    in.update();
    EXPECT_EQ(ran, 0);
}

// A dispatcher destroyed with a wake-up still queued leaves nothing behind
// for the loop to run into.
TEST_F(TkTest, DestroyedDispatcherLeavesNoQueuedWakeUp) {
    int ran = 0;
    {
        tk::Dispatcher d(in);
        d.post([&] { ++ran; });
        EXPECT_EQ(d.wakeups(), 1u);
    }
    in.update();
    EXPECT_EQ(ran, 0);
}

// Task errors are reported and the rest of the pass still runs.
TEST_F(TkTest, ThrowingTaskDoesNotStopThePass) {
    tk::Dispatcher d(in);
    std::vector<int> ran;
    d.post([&] { ran.push_back(1); });
    d.post([] { throw std::runtime_error("任务失败"); });
    d.post([&] { ran.push_back(3); });
    in.update();
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
    EXPECT_EQ(take_background_errors(), std::vector<std::string>{"任务失败"});
    d.shutdown();
}

}  // namespace
