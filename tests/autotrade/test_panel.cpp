// The auto-trade panel in the whole window, against the simulated terminal
// and, where the engine asks the model, the local fake model service.
#include <curl/curl.h>
#include <dirent.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "autotrade/auto_trade_module.hpp"
#include "autotrade/fakes.hpp"
#include "dashscope/dashscope.hpp"
#include "mt5/sim_control.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_model.hpp"
#include "support/tk_vars.hpp"

namespace {

using namespace std::chrono_literals;
using autotrade::Json;
namespace sim = mt5::sim;

const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

constexpr const char* kModuleStarted = "🤖 自动交易模块已启动";
constexpr const char* kSwitchedOn = "🤖 自动交易已启动，开始分析行情...";
constexpr const char* kSwitchedOff = "🛑 自动交易已停止";
constexpr const char* kSaved = "✓ 自动交易配置已保存";

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + needle.size())) ++n;
    return n;
}

// Live threads of this process.
std::size_t thread_count() {
    std::size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

class PanelTest : public tktest::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ASSERT_TRUE(curl_ready);
        make_app();
    }

    autotrade::Panel& panel() { return app->auto_trade_panel(); }
    autotrade::AutoTradeModule& engine() { return *panel().auto_trade(); }
    std::string status() const { return text_of(app->auto_trade_panel().auto_trade_status()); }
    std::string stats() const { return text_of(app->auto_trade_panel().auto_trade_stats()); }
    std::string console_text() const {
        std::string all;
        for (const auto& l : console->lines()) all += l + "\n";
        return all;
    }

    // What a click on the check button does: Tk flips the variable, then
    // runs the command.
    void click_switch() { panel().auto_trade_btn().call("invoke"); }
    void click_save() { panel().save_config_btn().call("invoke"); }

    // The engine's model requests go to the fake service.
    void use_fake_model() {
        dashscope::set_api_key("sk-panel-test-77");
        dashscope::set_default_base_url(server.base_url());
    }
    // Connects, and gives the symbol the 50 bars and the quote a pass reads.
    void connect_with_market() {
        connect();
        const auto end =
            std::chrono::duration_cast<std::chrono::seconds>(clock_->now().time_since_epoch()).count();
        sim::set_bars("XAUUSD", mt5::TIMEFRAME_H1,
                      sim::bar_series(sim::BarShape::rising, 50, 2300.0, 1.0, end));
        sim::set_tick("XAUUSD", 2345.10, 2345.60);
    }
    void TearDown() override {
        destroy_app();
        server.stop();
        dashscope::set_default_base_url("");
        dashscope::set_api_key("");
        AppTest::TearDown();
    }

    fake::FakeModelServer server;
};

TEST_F(PanelTest, StartsSwitchedOffWithTheBuiltInSettings) {
    EXPECT_EQ(status(), "⚪ 未启动");
    EXPECT_EQ(colour_of(panel().auto_trade_status()), app->services().colors.info);
    EXPECT_EQ(stats(), "今日交易: 0/5 | 信号数: 0");
    EXPECT_FALSE(panel().auto_trade_var().get());
    EXPECT_EQ(panel().interval_var().get(), 60);
    EXPECT_EQ(panel().confidence_var().get(), 70);
    EXPECT_EQ(panel().max_trades_var().get(), 5);
    ASSERT_NE(panel().auto_trade(), nullptr);
    EXPECT_FALSE(engine().running());
    EXPECT_EQ(engine().live_threads(), 0u);
    EXPECT_TRUE(panel().stats_refresh_pending());
}

// On, off, on again: the status, the notes in their order, the engine's
// settings and its one thread.
TEST_F(PanelTest, SwitchOnOffAndOnAgain) {
    tktest::set_var(panel().interval_var(), 120);
    tktest::set_var(panel().confidence_var(), 80);
    tktest::set_var(panel().max_trades_var(), 7);
    const auto& colors = app->services().colors;
    struct Step {
        bool on;
        const char* status;
        std::string colour;
        std::string log;  // what the step adds to the message log, in order
    };
    const Step steps[] = {
        {true, "🟢 运行中", colors.success, std::string(kModuleStarted) + "|" + kSwitchedOn},
        {false, "🔴 已停止", colors.danger, kSwitchedOff},
        {true, "🟢 运行中", colors.success, kSwitchedOn},
        {false, "🔴 已停止", colors.danger, kSwitchedOff},
    };
    std::size_t seen = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.log);
        click_switch();
        EXPECT_EQ(panel().auto_trade_var().get(), s.on);
        EXPECT_EQ(status(), s.status);
        EXPECT_EQ(colour_of(panel().auto_trade_status()), s.colour);
        // The new entries, in order, and nothing else of the panel's.
        const std::string log = log_text();
        std::size_t at = seen;
        std::string rest = s.log;
        while (!rest.empty()) {
            const std::string note = rest.substr(0, rest.find('|'));
            rest = rest.find('|') == std::string::npos ? "" : rest.substr(rest.find('|') + 1);
            at = log.find("📌 " + note + "\n", at);
            ASSERT_NE(at, std::string::npos) << note << " missing or out of order in:\n" << log;
        }
        seen = log.size();
        EXPECT_EQ(occurrences(log, kModuleStarted), 1u);
        const Json c = engine().get_config();
        EXPECT_EQ(c["enabled"], s.on);
        EXPECT_EQ(engine().auto_trade_enabled(), s.on);
        EXPECT_TRUE(engine().running()) << "switching off pauses, it does not stop";
        EXPECT_EQ(engine().live_threads(), 1u);
        EXPECT_EQ(c["interval"], 120);
        EXPECT_EQ(c["min_confidence"], 80);
        EXPECT_EQ(c["max_daily_trades"], 7);
    }
}

// Saving hands the three fields over and never switches the engine on or off.
TEST_F(PanelTest, SaveHandsTheFieldsToTheEngine) {
    struct Case {
        const char* name;
        int clicks_before;  // switch clicks first: 0 none, 1 on, 2 on then off
        const char* interval_text;
        long long interval;
        bool enabled_after;
        const char* status_after;
    };
    const Case cases[] = {
        {"before the first switch-on", 0, "90", 90, false, "⚪ 未启动"},
        {"while switched on", 1, "150", 150, true, "🟢 运行中"},
        {"after switching off", 2, "15.7", 15, false, "🔴 已停止"},  // cut to its whole part
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < c.clicks_before; ++i) click_switch();
        const bool running_before = engine().running();
        in.set_var(panel().interval_var().name(), tk::to_obj(c.interval_text));
        tktest::set_var(panel().confidence_var(), 85);
        tktest::set_var(panel().max_trades_var(), 12);
        click_save();
        const Json conf = engine().get_config();
        EXPECT_EQ(conf["interval"], c.interval);
        EXPECT_EQ(conf["min_confidence"], 85);
        EXPECT_EQ(conf["max_daily_trades"], 12);
        EXPECT_EQ(engine().auto_trade_enabled(), c.enabled_after);
        EXPECT_EQ(engine().running(), running_before) << "a save starts nothing";
        EXPECT_EQ(status(), c.status_after);
        EXPECT_EQ(occurrences(log_text(), kSaved), 1u);
        // The label shows the engine's limit from the next refresh on.
        EXPECT_EQ(stats(), "今日交易: 0/5 | 信号数: 0");
        panel().update_auto_trade_stats();
        EXPECT_EQ(stats(), "今日交易: 0/12 | 信号数: 0");
        destroy_app();
        make_app();
    }
}

// A field that does not read as a number ends the operation at that field:
// no crash, the steps before it stay, nothing after it happens.
TEST_F(PanelTest, AnUnreadableFieldEndsTheOperationThere) {
    struct Case {
        const char* field;
        const char* text;
        int keys_taken;  // of interval, min_confidence, max_daily_trades
    };
    const Case cases[] = {
        {"interval", "", 0},
        {"confidence", "abc", 1},
        {"max trades", "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = \"" + c.text + "\"");
        tktest::set_var(panel().interval_var(), 120);
        tktest::set_var(panel().confidence_var(), 80);
        tktest::set_var(panel().max_trades_var(), 9);
        const tk::IntVar& bad = c.keys_taken == 0   ? panel().interval_var()
                                : c.keys_taken == 1 ? panel().confidence_var()
                                                    : panel().max_trades_var();
        in.set_var(bad.name(), tk::to_obj(c.text));
        const std::string log_before = log_text();

        EXPECT_THROW(click_save(), tk::Error);
        EXPECT_EQ(engine().get_config(), autotrade::default_config()) << "a failed save changes nothing";

        EXPECT_THROW(click_switch(), tk::Error);
        const Json conf = engine().get_config();
        EXPECT_EQ(conf["enabled"], true);
        EXPECT_EQ(conf["interval"], c.keys_taken > 0 ? 120 : 60);
        EXPECT_EQ(conf["min_confidence"], c.keys_taken > 1 ? 80 : 70);
        EXPECT_EQ(conf["max_daily_trades"], 5);
        EXPECT_FALSE(engine().auto_trade_enabled());
        EXPECT_FALSE(engine().running());
        EXPECT_EQ(engine().live_threads(), 0u);
        EXPECT_TRUE(panel().auto_trade_var().get()) << "the check button stays ticked";
        EXPECT_EQ(status(), "⚪ 未启动");
        EXPECT_EQ(log_text(), log_before) << "no note";

        // Once the field reads, the same switch-on goes through.
        tktest::set_var(bad, 10);
        tktest::set_var(panel().auto_trade_var(), false);
        click_switch();
        EXPECT_TRUE(engine().running());
        EXPECT_EQ(status(), "🟢 运行中");
        destroy_app();
        make_app();
    }
}

// The statistics line shows what the engine counts: a pass that trades on
// the simulated terminal adds a trade and a record.
TEST_F(PanelTest, StatisticsLineFollowsTheEngine) {
    use_fake_model();
    server.set_fallback(fake::ok_reply(enginetest::kBuy));
    connect_with_market();
    engine().update_config(Json{{"max_daily_trades", 12}});
    panel().update_auto_trade_stats();
    EXPECT_EQ(stats(), "今日交易: 0/12 | 信号数: 0");
    // One pass on a thread of its own, as the engine's loop runs it.
    auto pass = std::async(std::launch::async, [this] { engine()._analyze_and_trade(); });
    ASSERT_TRUE(pump_until([&] { return pass.wait_for(0s) == std::future_status::ready; }, 20s));
    pass.get();
    ASSERT_EQ(engine().daily_trades(), 1) << console_text();
    panel().update_auto_trade_stats();
    EXPECT_EQ(stats(), "今日交易: 1/12 | 信号数: 1");
    EXPECT_TRUE(panel().stats_refresh_pending()) << "one chain, re-armed";
}

// The refresh comes back by itself 10 s later and ends with the window.
TEST_F(PanelTest, StatisticsRefreshReArmsAndEndsWhenTheWindowCloses) {
    engine().update_config(Json{{"max_daily_trades", 9}});
    EXPECT_EQ(stats(), "今日交易: 0/5 | 信号数: 0");
    ASSERT_TRUE(pump_until([&] { return stats() == "今日交易: 0/9 | 信号数: 0"; }, 15s)) << "no refresh";
    EXPECT_TRUE(panel().stats_refresh_pending()) << "not re-armed";
    app->on_closing();
    EXPECT_FALSE(panel().stats_refresh_pending());
    EXPECT_EQ(panel().auto_trade(), nullptr) << "the engine went with the window";
}

// Closing the window while the engine waits between passes, or while its
// model request is still out, ends the engine's thread at once: the close
// returns and no thread is left behind.
TEST_F(PanelTest, ClosingEndsTheEngineWhateverItDoes) {
    const fake::Reply never = fake::never_reply();
    struct Case {
        const char* name;
        fake::Reply reply;
        const char* console_line;  // what the ended pass reports
    };
    const Case cases[] = {
        {"waiting for the next pass", fake::ok_reply(R"({"action": "NONE", "confidence": 0})"), nullptr},
        {"model request in flight", never, "获取AI信号错误: cancelled"},
    };
    use_fake_model();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.push(c.reply);
        connect_with_market();
        app->services().join_worker_threads();  // the connect thread has ended
        const std::size_t threads_before = thread_count();
        const std::size_t requests_before = server.request_count();
        tktest::set_var(panel().interval_var(), 300);
        click_switch();
        ASSERT_TRUE(pump_until([&] { return server.request_count() == requests_before + 1; }, 10s));
        if (!c.console_line) {
            ASSERT_TRUE(
                pump_until([&] { return log_text().find("🤖 自动交易信号") != std::string::npos; }));
        }
        EXPECT_EQ(engine().live_threads(), 1u);
        app->on_closing();
        EXPECT_EQ(panel().auto_trade(), nullptr);
        EXPECT_EQ(thread_count(), threads_before) << "a thread outlived the window";
        if (c.console_line) {
            EXPECT_TRUE(console->contains(c.console_line)) << console_text();
        }
        EXPECT_FALSE(console->contains("idle time-out"));
        destroy_app();
        make_app();
        use_fake_model();
    }
}

}  // namespace
