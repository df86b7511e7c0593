// The auto-trading engine's host: the order panel's fields read from the
// engine's thread through the window thread, and the reads that give up when
// the window closes.
#include <atomic>
#include <future>
#include <thread>

#include "services/task_queue.hpp"
#include "support/app_fixture.hpp"
#include "support/tk_vars.hpp"

namespace {

using namespace std::chrono_literals;

class EngineHostTest : public tktest::AppTest {
protected:
    // Runs `read` on a thread of its own, as the engine does, while the
    // window thread serves the queue.
    template <class T>
    std::optional<T> read_elsewhere(std::function<std::optional<T>()> read) {
        auto result = std::async(std::launch::async, std::move(read));
        EXPECT_TRUE(pump_until([&] { return result.wait_for(0s) == std::future_status::ready; }));
        return result.get();
    }
};

TEST_F(EngineHostTest, ReadsTheFieldsOnTheWindowThreadAsValues) {
    make_app();
    app->market().set_current_symbol("EURUSD");
    tktest::set_var(app->desk().volume(), 0.25);
    autotrade::Host& host = app->engine_host();
    std::thread::id reader;
    EXPECT_EQ(read_elsewhere<std::string>([&] {
                  reader = std::this_thread::get_id();
                  return host.current_symbol();
              }),
              std::optional<std::string>("EURUSD"));
    EXPECT_NE(reader, std::this_thread::get_id());
    EXPECT_EQ(read_elsewhere<double>([&] { return host.volume(); }), std::optional<double>(0.25));
    // On the window thread itself the read runs at once.
    EXPECT_EQ(host.current_symbol(), std::optional<std::string>("EURUSD"));
}

TEST_F(EngineHostTest, AFieldThatDoesNotReadThrowsTkText) {
    make_app();
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "expected floating-point number but got \"\""},
        {"0.1x", "expected floating-point number but got \"0.1x\""},
    };
    autotrade::Host& host = app->engine_host();
    for (const auto& c : cases) {
        in.set_var(app->desk().volume().name(), tk::to_obj(c.text));
        std::string message;
        read_elsewhere<double>([&]() -> std::optional<double> {
            try {
                return host.volume();
            } catch (const std::runtime_error& e) {
                message = e.what();
                return std::nullopt;
            }
        });
        EXPECT_EQ(message, c.message);
    }
}

TEST_F(EngineHostTest, AReadWaitingWhenTheWindowClosesGivesUp) {
    make_app();
    autotrade::Host& host = app->engine_host();
    // The window thread does not serve the queue: the read waits for it.
    auto waiting = std::async(std::launch::async, [&] { return host.current_symbol(); });
    while (app->services().ui_task_queue()->waiting() == 0) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    app->on_closing();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready) << "the reader hangs";
    EXPECT_EQ(waiting.get(), std::nullopt);
    // Once closed, a read gives up at once, from any thread.
    EXPECT_EQ(std::async(std::launch::async, [&] { return host.volume(); }).get(), std::nullopt);
    EXPECT_EQ(host.volume(), std::nullopt);
}

TEST_F(EngineHostTest, ConnectionOrderEntryAndLogReachTheirOwners) {
    make_app();
    autotrade::Host& host = app->engine_host();
    EXPECT_FALSE(host.mt5_connected());
    autotrade::AutoOrderResult r = std::async(std::launch::async, [&] {
                                       return host.place_order_auto("BUY", "XAUUSD", 0.1, 0, 0);
                                   }).get();
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, std::optional<std::string>("MT5未连接"));
    connect();
    EXPECT_TRUE(host.mt5_connected());
    std::async(std::launch::async, [&] { host.add_chat_message("system", "from the engine"); }).get();
    ASSERT_TRUE(settle());
    EXPECT_NE(log_text().find("📌 from the engine"), std::string::npos);
}

}  // namespace
