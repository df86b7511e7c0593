/*
 * Checks that an installed clock decides the date and time texts, and that a console capture takes
 * whole lines. Clock and time zone belong to the whole process. The fixture therefore resets both
 * after each of its tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>

#include "base/clock.hpp"
#include "base/console.hpp"

namespace {

using namespace std::chrono_literals;

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        // tzset makes the C library read TZ again, so the local times do not depend on the
        // machine.
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
    }
    void TearDown() override {
        base::set_clock(nullptr);
        unsetenv("TZ");
        tzset();
    }
};

TEST_F(ClockTest, FakeClockDrivesDatesAndTexts) {
    auto fake = std::make_shared<base::FakeClock>(base::local_time(2026, 12, 21, 23, 59, 58));
    base::set_clock(fake);
    EXPECT_EQ(base::datetime_text(), "2026-12-21 23:59:58");
    EXPECT_EQ(base::time_text(), "23:59:58");
    EXPECT_EQ(base::today(), (base::Date{2026, 12, 21}));
    fake->advance(2s);  // local midnight
    EXPECT_EQ(base::today().text(), "2026-12-22");
    EXPECT_EQ(base::time_text(), "00:00:00");
}

TEST_F(ClockTest, SystemClockIsRestored) {
    base::set_clock(std::make_shared<base::FakeClock>(base::local_time(2000, 1, 1)));
    base::set_clock(nullptr);
    EXPECT_GT(base::today().year, 2020);
}

TEST(Console, CaptureTakesWholeLinesFromManyThreads) {
    base::ConsoleCapture cap;
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([t] {
            for (int i = 0; i < 250; ++i) base::console_line("line " + std::to_string(t));
        });
    for (auto& th : ts) th.join();
    // 4 threads of 250 lines; a split or lost line would change a count.
    EXPECT_EQ(cap.lines().size(), 1000u);
    EXPECT_EQ(cap.count("line 3"), 250u);
}

TEST(Console, CapturesNest) {
    base::ConsoleCapture outer;
    {
        base::ConsoleCapture inner;
        base::console_line("a");
        EXPECT_TRUE(inner.contains("a"));
    }
    // The inner capture has ended, so this line reaches the outer one, which was not given the a.
    base::console_line("b");
    EXPECT_EQ(outer.lines(), std::vector<std::string>{"b"});
}

}  // namespace
