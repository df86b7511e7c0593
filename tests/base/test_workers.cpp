// The worker set: done flags, escaped exceptions handed over, joins.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/workers.hpp"

namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& pred) {
    for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
        if (pred()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return pred();
}

std::string message_of(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "?";
    }
}

TEST(WorkerSet, CountsTheRunningAndHandsOverWhatEscaped) {
    std::mutex m;
    std::vector<std::string> errors;
    base::WorkerSet set([&](std::exception_ptr e) {
        std::lock_guard lk(m);
        errors.push_back(message_of(e));
        throw std::runtime_error("the handler's own");  // dropped: nothing escapes the thread
    });
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    set.start([go] { go.wait(); });
    set.start([] { throw std::runtime_error("model down"); });
    set.start([] { throw 42; });
    EXPECT_TRUE(eventually([&] { return set.running() == 1; }));
    release.set_value();
    EXPECT_TRUE(eventually([&] { return set.running() == 0; }));
    std::lock_guard lk(m);
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ(errors, (std::vector<std::string>{"?", "model down"}));
}

TEST(WorkerSet, DestructionWaitsForEveryBody) {
    std::atomic<int> ended{0};
    {
        base::WorkerSet set([](std::exception_ptr) {});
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
