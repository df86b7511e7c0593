// The worker set: done flags, escaped exceptions on the console, joins.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/console.hpp"
#include "base/workers.hpp"

namespace {

using namespace std::chrono_literals;

// Polls every millisecond for up to 5 seconds. The check after the loop counts a condition that
// came true during the last sleep.
bool eventually(const std::function<bool()>& pred) {
    for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
        if (pred()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return pred();
}

TEST(WorkerSet, CountsTheRunningAndReportsWhatEscaped) {
    base::ConsoleCapture console;
    base::WorkerSet set("Exception in thread: ");
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    // The body holds its own copy of the shared future and stays blocked until the promise is set.
    set.start([go] { go.wait(); });
    set.start([] { throw std::runtime_error("model down"); });
    // Not derived from std::exception, so there is no message to show and the line says unknown
    // error.
    set.start([] { throw 42; });
    // Two bodies end by throwing, which leaves the waiting one.
    EXPECT_TRUE(eventually([&] { return set.running() == 1; }));
    release.set_value();
    EXPECT_TRUE(eventually([&] { return set.running() == 0; }));
    std::vector<std::string> lines = console.lines();
    // The two threads may report in either order.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"Exception in thread: model down",
                                               "Exception in thread: unknown error"}));
}

TEST(WorkerSet, DestructionWaitsForEveryBody) {
    // Declared outside the block so that it outlives the set, whose bodies write to it.
    std::atomic<int> ended{0};
    {
        base::WorkerSet set("");
        for (int i = 0; i < 4; ++i)
            set.start([&] {
                std::this_thread::sleep_for(20ms);
                ++ended;
            });
        set.join_finished();  // none has finished: nothing waits here
    }
    EXPECT_EQ(ended.load(), 4);
}

}  // namespace
