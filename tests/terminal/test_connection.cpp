// The connection attempt, its outcomes and day baseline, the disconnection
// and how the two meet.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/defaults.hpp"
#include "services/config.hpp"
#include "services/safe_timer.hpp"
#include "terminal/terminal_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace sim = mt5::sim;

constexpr const char* kDanger = "#f48771";
constexpr const char* kSuccess = "#4ec9b0";
// The demo account's password: the built-in setting, shipped in defaults.json.
const std::string kPassword = base::load_data_file("defaults.json").at("mt5_password").get<std::string>();
constexpr double kDemoEquity = 10000.0;

class Connection : public termtest::TerminalTest {};

// ---- the four outcomes --------------------------------------------------------

struct Outcome {
    // Also the suffix of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::function<void()> arrange;
    const char* status;
    bool connected;
    std::vector<std::string> attempt_calls;  // library calls of the attempt's thread, in order
    bool equity_read;                        // initial_equity and the day baseline set
};

class ConnectOutcome : public termtest::TerminalTest, public ::testing::WithParamInterface<Outcome> {};

// Checks each outcome in two stages. wait_for_attempt() runs no window events, so the first stage
// sees just what the attempt's thread did to flags and figures; settle() then lets the queued work
// reach the labels and buttons.
TEST_P(ConnectOutcome, StatusButtonsFlagsAndCalls) {
    const Outcome& c = GetParam();
    open();
    EXPECT_EQ(status(), "● 未连接");
    // Latches and figures the attempt must leave alone or reset.
    app->risk().update_figures_for_test([&](risk::Figures& f) {
        // Both latches start set and the figures start at odd values, so a reset, an overwrite and
        // an untouched field can be told apart afterwards.
        f.auto_close_triggered = true;
        f.auto_profit_close_triggered = true;
        f.initial_equity = 1.5;
        f.historical_peak_equity = 7.5;
    });
    // 10500 lies above the account's 10000, so finding it as the peak later shows that it came
    // from this file and not from the equity.
    write_config(R"({"historical_peak_equity": 10500.0})");  // read only by a load after an account record
    c.arrange();
    sim::clear_calls();

    app->link().connect_mt5();
    ASSERT_TRUE(wait_for_attempt());
    {
        // The attempt's own work, before the window has run what it queued.
        const risk::Figures f = app->risk().figures();
        EXPECT_EQ(app->link().mt5_connected(), c.connected);
        // A log-in clears both latches, with or without an account record; a failed attempt leaves
        // them set.
        EXPECT_EQ(f.auto_close_triggered, !c.connected);
        EXPECT_EQ(f.auto_profit_close_triggered, !c.connected);
        if (c.equity_read) {
            EXPECT_EQ(f.initial_equity, kDemoEquity);
            EXPECT_EQ(f.historical_peak_equity, 10500.0);
            EXPECT_EQ(f.daily_start_equity, kDemoEquity);
            EXPECT_TRUE(risk::is_same_day(f.last_date, base::today()));
        } else {
            EXPECT_EQ(f.initial_equity, 1.5);
            EXPECT_EQ(f.historical_peak_equity, 7.5);
            EXPECT_EQ(f.daily_start_equity, 0.0);
            EXPECT_FALSE(risk::is_same_day(f.last_date, base::today()));
        }
    }
    // The list is compared whole and in order, so a call made after a failure shows up too: once
    // initialize fails, login must not follow.
    EXPECT_EQ(calls_elsewhere(), c.attempt_calls);
    ASSERT_TRUE(settle());
    // The failed initialisation comes through a zero-delay timer, not the queue.
    EXPECT_TRUE(pump_until([&] { return status() == c.status; })) << status();
    EXPECT_EQ(colour_of(app->link().conn_status_label()), c.connected ? kSuccess : kDanger);
    EXPECT_EQ(state_of(app->link().connect_btn()), c.connected ? "disabled" : "normal");
    EXPECT_EQ(state_of(app->link().disconnect_btn()), c.connected ? "normal" : "disabled");
    EXPECT_EQ(state_of(app->desk().buy_btn()), c.connected ? "normal" : "disabled");
    EXPECT_EQ(state_of(app->desk().sell_btn()), c.connected ? "normal" : "disabled");
    EXPECT_EQ(sim::count_calls("shutdown"), 0u);
    // The first table rebuild came from the login, on the window thread.
    const auto here = calls_here();
    EXPECT_EQ(std::count(here.begin(), here.end(), "positions_get"), c.connected ? 1 : 0);
    for (const auto& line : console->lines()) EXPECT_THAT(line, Not(HasSubstr(kPassword)));
    EXPECT_THAT(status(), Not(HasSubstr(kPassword)));
}

// The last two rows differ in one thing: the account record is refused once. The link still counts
// as connected, but the figures keep the values set before the attempt.
const Outcome kOutcomes[] = {
    {"initialize_fails",
     [] { sim::fail("initialize", mt5::RES_E_INTERNAL_FAIL_INIT); },
     "● MT5初始化失败",
     false,
     {"initialize"},
     false},
    {"login_fails",
     [] {
         // The status shows the error as a pair of code and message. The attempt asks last_error
         // for it, which is why this row lists a third call.
         sim::fail("login", mt5::Error{mt5::RES_E_AUTH_FAILED, "Terminal: Authorization failed"});
     },
     "● 登录失败: (-6, 'Terminal: Authorization failed')",
     false,
     {"initialize", "login", "last_error"},
     false},
    {"success_with_account", [] {}, "● 已连接", true, {"initialize", "login", "account_info"}, true},
    {"success_without_account",
     [] { sim::fail("account_info", mt5::RES_E_INTERNAL_FAIL_TIMEOUT, 1); },
     "● 已连接",
     true,
     {"initialize", "login", "account_info"},
     false},
};

INSTANTIATE_TEST_SUITE_P(Outcomes, ConnectOutcome, ::testing::ValuesIn(kOutcomes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Connection, BuiltInSettingsLogInToTheDemoAccount) {
    open();
    connect();
    auto account = mt5::account_info();
    ASSERT_TRUE(account);
    EXPECT_EQ(account->login, 12345678);
    EXPECT_EQ(status(), "● 已连接");
}

TEST_F(Connection, WrongPasswordNeverShows) {
    open();
    // Set after open() and before the request, so the attempt picks up this value. With it the
    // attempt ends as a failed initialisation, not a failed log-in.
    services::DEFAULT_CONFIG.set("mt5_password", "W0rong-Pass!");
    app->link().connect_mt5();
    ASSERT_TRUE(wait_for_attempt());
    ASSERT_TRUE(settle());
    EXPECT_TRUE(pump_until([this] { return status() == "● MT5初始化失败"; })) << status();
    for (const auto& line : console->lines()) EXPECT_THAT(line, Not(HasSubstr("W0rong-Pass!")));
}

// The queued steps reach the window in their order: status, table, BUY, SELL.
TEST_F(Connection, QueuedStepsRunInOrder) {
    open();
    std::vector<std::string> log;
    // Logs a configure by its first option and each children query; other words, cget among them,
    // pass unlogged. The table's children query stands for its rebuild.
    auto spy = [&log](const char* who) {
        return [&log, who](const std::vector<std::string>& w) {
            if (w.size() >= 2 && w[0] == "configure") log.push_back(std::string(who) + " " + w[1]);
            if (!w.empty() && w[0] == "children") log.push_back(std::string(who) + " children");
        };
    };
    // The spies are declared after the log they write to, so they are destroyed first and their
    // hooks cannot outlive it.
    termtest::CommandSpy s1(in, app->link().conn_status_label().path(), spy("status"));
    termtest::CommandSpy s2(in, app->market().positions_tree().path(), spy("table"));
    termtest::CommandSpy s3(in, app->desk().buy_btn().path(), spy("buy"));
    termtest::CommandSpy s4(in, app->desk().sell_btn().path(), spy("sell"));
    app->link().connect_mt5();
    ASSERT_TRUE(wait_for_attempt());
    EXPECT_TRUE(log.empty()) << "the attempt touched a widget";
    ASSERT_TRUE(settle());
    EXPECT_THAT(log, ElementsAre("status -text", "table children", "buy -state", "sell -state"));
}

// ---- failures inside the attempt ------------------------------------------------

struct Thrown {
    const char* function;
    bool connected;
    const char* status;
};

class AttemptThrows : public termtest::TerminalTest, public ::testing::WithParamInterface<Thrown> {};

// An exception in the attempt must not leave the lock held or the attempt marked as running,
// either of which would block the next connection. The second request proves both by connecting.
TEST_P(AttemptThrows, ReportedOnTheConsoleLockReleasedNextAttemptRuns) {
    const Thrown& c = GetParam();
    open();
    // Throws once only, so the second attempt gets through the same step.
    sim::throw_from(c.function, "terminal pipe broke", 1);
    app->link().connect_mt5();
    ASSERT_TRUE(wait_for_attempt());
    ASSERT_TRUE(settle());
    EXPECT_EQ(console->count("terminal pipe broke"), 1u);
    EXPECT_TRUE(console->contains("Exception in thread: terminal pipe broke"));
    EXPECT_TRUE(termtest::free_elsewhere(
        [&] { return app->risk().hold_lock_for_test(std::try_to_lock).owns_lock(); }));
    EXPECT_EQ(app->link().mt5_connected(), c.connected);
    EXPECT_EQ(status(), c.status);
    // The steps after the failure did not run.
    EXPECT_EQ(state_of(app->desk().buy_btn()), "disabled");
    // Still zero in the account_info row too: the exception comes before the equity is stored.
    EXPECT_EQ(app->risk().figures().initial_equity, 0.0);

    // The attempt is over: a new request starts one.
    app->link().connect_mt5();
    ASSERT_TRUE(wait_for_attempt());
    ASSERT_TRUE(settle());
    EXPECT_EQ(sim::count_calls("initialize"), 2u);
    EXPECT_TRUE(app->link().mt5_connected());
    EXPECT_EQ(state_of(app->desk().buy_btn()), "normal");
}

// account_info runs after the link is marked and the status is queued, so its exception leaves a
// connected link with the trade buttons still disabled. The earlier two leave the link and its
// status as they were.
const Thrown kThrown[] = {
    {"initialize", false, "● 未连接"},
    {"login", false, "● 未连接"},
    {"account_info", true, "● 已连接"},
};

INSTANTIATE_TEST_SUITE_P(Steps, AttemptThrows, ::testing::ValuesIn(kThrown),
                         [](const auto& info) { return std::string(info.param.function); });

TEST_F(Connection, NonNumericAccountEndsTheAttemptWithoutItsValue) {
    open();
    // One stray letter makes the whole text invalid; the leading digits are not accepted as the
    // account. The check comes before the library is touched, so no initialize is logged.
    services::DEFAULT_CONFIG.set("mt5_account", "12345678x");
    app->link().connect_mt5();
    ASSERT_TRUE(wait_for_attempt());
    ASSERT_TRUE(settle());
    EXPECT_TRUE(console->contains("Exception in thread: mt5_account is not an account number"));
    EXPECT_EQ(sim::count_calls("initialize"), 0u);
    EXPECT_FALSE(app->link().mt5_connected());
}

// ---- one attempt at a time -------------------------------------------------------

TEST_F(Connection, RequestsDuringASlowLoginStartNothing) {
    open();
    sim::set_latency("login", 300ms);
    app->link().connect_btn().call("invoke");
    app->link().connect_btn().call("invoke");
    // A Tk button ignores invoke while disabled, so the direct call tests the guard in the link
    // itself.
    app->link().connect_mt5();
    ASSERT_TRUE(wait_for_attempt());
    ASSERT_TRUE(settle());
    EXPECT_EQ(sim::count_calls("initialize"), 1u);
    EXPECT_EQ(sim::count_calls("login"), 1u);
    EXPECT_TRUE(app->link().mt5_connected());
    EXPECT_EQ(status(), "● 已连接");
}

// ---- day baseline ------------------------------------------------------------------

struct Figures {
    // Rows fill these by position: {12000, 9000, 3} is a peak of 12000, a start of 9000 and a
    // drawdown of 3.
    double peak, start, max_dd;
};

struct DayCase {
    const char* name;
    std::optional<std::string> file;  // mt5_config.json before the window is built
    bool reconnect;                   // disconnect and connect again in the same run
    // Simulated time; no test waits for it. 14h + 30min carries the clock past midnight into
    // kTomorrow, 30min stays within kToday.
    std::chrono::minutes between;     // clock moved before the reconnect
    Figures before;                   // figures in memory before the reconnect
    Figures expect;
    base::Date day;
};

// Must match the day the fixture's clock starts on, since rows that do not cross midnight expect
// it back as the baseline's day.
const base::Date kToday{2026, 12, 21};
const base::Date kTomorrow{2026, 12, 22};
// The two files differ in last_save_time alone: saved today, or the evening before. On a reconnect
// that date decides whether peak and drawdown carry over.
const std::string kFileToday =
    R"({"daily_peak_equity": 11000.0, "daily_max_drawdown": 2.0, "last_save_time": "2026-12-21 08:00:00"})";
const std::string kFileEarlier =
    R"({"daily_peak_equity": 11000.0, "daily_max_drawdown": 2.0, "last_save_time": "2026-12-20 22:00:00"})";

class DayBaseline : public termtest::TerminalTest, public ::testing::WithParamInterface<DayCase> {};

// With reconnect false it checks the first log-in of the run. Otherwise a first session plants the
// figures, the link closes, the clock moves, and the second log-in has to choose between going on
// with the day and beginning a new one.
TEST_P(DayBaseline, AfterTheLogin) {
    const DayCase& c = GetParam();
    if (c.file) write_config(*c.file);
    open();
    if (c.reconnect) {
        connect();
        // Planted after the first log-in, which sets a baseline of its own, and kept in memory
        // across the disconnect.
        app->risk().update_figures_for_test([&](risk::Figures& f) {
            f.daily_peak_equity = c.before.peak;
            f.daily_start_equity = c.before.start;
            f.daily_max_drawdown = c.before.max_dd;
        });
        app->link().disconnect_mt5();
        clock_->advance(c.between);
    }
    app->link().connect_mt5();
    // Read before the queued refreshes run: the attempt's own result.
    ASSERT_TRUE(wait_for_attempt());
    {
        const risk::Figures f = app->risk().figures();
        EXPECT_EQ(f.initial_equity, kDemoEquity);
        EXPECT_EQ(f.daily_peak_equity, c.expect.peak);
        EXPECT_EQ(f.daily_start_equity, c.expect.start);
        EXPECT_EQ(f.daily_max_drawdown, c.expect.max_dd);
        EXPECT_TRUE(risk::is_same_day(f.last_date, c.day));
    }
    ASSERT_TRUE(settle());
}

// A day goes on only if memory already holds a baseline of the same day and there is no file from
// an earlier one. With today's file, peak 12000 becomes 11000 and drawdown 3 becomes 2, while the
// start of 9000 stays. With no file and a peak of 9500, the equity of 10000 is larger and becomes
// the peak; a zero start also takes the equity, and the drawdown of 1.5 stays. Beginning a day
// sets peak and start to 10000 and drawdown to 0.
const DayCase kDays[] = {
    {"first_login_file_today_begins_a_day",
     kFileToday,
     false,
     0min,
     {},
     {kDemoEquity, kDemoEquity, 0},
     kToday},
    {"first_login_no_file_begins_a_day",
     std::nullopt,
     false,
     0min,
     {},
     {kDemoEquity, kDemoEquity, 0},
     kToday},
    // The file's peak and drawdown replace the ones in memory, then the larger peak stays.
    {"same_day_file_today_goes_on", kFileToday, true, 30min, {12000, 9000, 3}, {11000, 9000, 2}, kToday},
    {"same_day_file_earlier_begins_again",
     kFileEarlier,
     true,
     30min,
     {12000, 9000, 3},
     {kDemoEquity, kDemoEquity, 0},
     kToday},
    {"same_day_no_file_keeps_memory_peak",
     std::nullopt,
     true,
     30min,
     {12000, 9000, 3},
     {12000, 9000, 3},
     kToday},
    {"same_day_equity_above_peak_zero_start",
     std::nullopt,
     true,
     30min,
     {9500, 0, 1.5},
     {kDemoEquity, kDemoEquity, 1.5},
     kToday},
    {"after_midnight_begins_a_day",
     std::nullopt,
     true,
     14h + 30min,
     {12000, 9000, 3},
     {kDemoEquity, kDemoEquity, 0},
     kTomorrow},
};

INSTANTIATE_TEST_SUITE_P(Days, DayBaseline, ::testing::ValuesIn(kDays),
                         [](const auto& info) { return std::string(info.param.name); });

// A data tick that finds the link connected waits for the baseline.
TEST_F(Connection, DataTickDuringTheBaselineSeesItWhole) {
    open();
    // Widens the gap between marking the link connected and finishing the baseline, so the tick
    // falls inside it.
    sim::set_latency("account_info", 200ms);
    std::vector<std::string> seen;
    termtest::CommandSpy spy(
        in, app->market().positions_tree().path(), [&](const std::vector<std::string>& w) {
            if (w.empty() || w[0] != "children" || !seen.empty()) return;
            // Runs inside the rebuild, under the lock.
            seen.push_back(risk::is_same_day(app->risk().figures().last_date, base::today()) ? "today"
                                                                                             : "not yet");
            seen.push_back(std::to_string(app->risk().figures().daily_start_equity));
        });
    app->link().connect_mt5();
    ASSERT_TRUE(pump_until([this] { return app->link().mt5_connected(); }));
    // The tick has to wait for the lock the attempt holds; had it gone ahead, the spy would have
    // noted "not yet" and a start of 0.
    app->safe_refresh_data();
    ASSERT_THAT(seen, ElementsAre("today", std::to_string(kDemoEquity)));
    ASSERT_TRUE(settle());
}

// ---- disconnection ----------------------------------------------------------------

TEST_F(Connection, DisconnectReturnsToNotConnectedAndKeepsTheViews) {
    open();
    connect_with({{.symbol = "EURUSD", .type = mt5::POSITION_TYPE_BUY, .volume = 0.1}});
    app->market().refresh_quote();
    app->market().refresh_positions_manual();
    const std::string line = quote();
    const auto table = rows();
    ASSERT_EQ(table.size(), 1u);
    app->risk().update_figures_for_test([&](risk::Figures& f) {
        f.auto_close_triggered = true;
        f.auto_profit_close_triggered = true;
    });
    sim::clear_calls();

    app->link().disconnect_btn().call("invoke");
    EXPECT_EQ(sim::count_calls("shutdown"), 1u);
    EXPECT_FALSE(app->link().mt5_connected());
    EXPECT_EQ(status(), "● 未连接");
    EXPECT_EQ(colour_of(app->link().conn_status_label()), kDanger);
    EXPECT_EQ(state_of(app->link().connect_btn()), "normal");
    EXPECT_EQ(state_of(app->link().disconnect_btn()), "disabled");
    EXPECT_EQ(state_of(app->desk().buy_btn()), "disabled");
    EXPECT_EQ(state_of(app->desk().sell_btn()), "disabled");
    EXPECT_FALSE(app->risk().figures().auto_close_triggered);
    // Disconnecting drops auto_close_triggered but keeps this one; the next log-in clears both.
    EXPECT_TRUE(app->risk().figures().auto_profit_close_triggered);
    EXPECT_TRUE(app->data_refresh_timer().is_running());
    EXPECT_TRUE(app->quote_refresh_timer().is_running());

    // The timers go on running, so their refreshes must do nothing without a link. The total of
    // one logged call shows that none of the three reached the library.
    app->safe_refresh_quote();
    app->safe_refresh_data();
    app->market().refresh_positions_manual();
    EXPECT_EQ(quote(), line);
    EXPECT_EQ(rows(), table);
    EXPECT_EQ(sim::count_calls("shutdown"), 1u);
    EXPECT_EQ(sim::calls().size(), 1u);  // the shutdown only
}

// A disconnect that comes after the attempt logged in but before it marked
// the link connected: the attempt gives up and closes the link again.
TEST_F(Connection, DisconnectBeforeTheAttemptMarksTheLinkWins) {
    open();
    bool raced = false;
    // The interleaving cannot be forced, so up to ten rounds try for it. The log is cleared each
    // round, which keeps the counts below per round.
    for (int round = 0; round < 10 && !raced; ++round) {
        sim::clear_calls();
        {
            // The attempt stops at the lock, after its log-in.
            const auto hold = app->risk().hold_lock_for_test();
            app->link().connect_mt5();
            ASSERT_TRUE(pump_until([] { return sim::count_calls("login") == 1; }));
            // A logged call need not have finished; the pause gives the attempt time to get
            // through the log-in and up to the lock.
            pump_for(50ms);
            // Runs with the lock still held, so the attempt cannot mark the link before the
            // disconnect is done.
            app->link().disconnect_mt5();
        }
        ASSERT_TRUE(wait_for_attempt());
        ASSERT_TRUE(settle());
        EXPECT_FALSE(app->link().mt5_connected());
        EXPECT_FALSE(mt5::account_info()) << "the link stayed open";
        // The disconnect closed the link before the log-in ran: try again.
        raced = sim::count_calls("shutdown") == 2;
    }
    // Two shutdowns in one round mean the wanted order occurred: one from the disconnect, one from
    // the attempt as it gave up.
    ASSERT_TRUE(raced);
    EXPECT_EQ(status(), "● 未连接");
    EXPECT_EQ(sim::count_calls("account_info"), 1u);  // the test's own
    EXPECT_EQ(state_of(app->desk().buy_btn()), "disabled");
    EXPECT_EQ(state_of(app->link().connect_btn()), "normal");

    // The next request connects normally.
    connect();
    EXPECT_TRUE(app->link().mt5_connected());
    EXPECT_EQ(status(), "● 已连接");
}

// A disconnect while the attempt reads the account: the link ends up closed
// and not connected; the attempt's remaining steps find nothing to refresh.
TEST_F(Connection, DisconnectDuringTheBaselineLeavesTheLinkClosed) {
    open();
    sim::set_latency("account_info", 200ms);
    app->link().connect_mt5();
    // Seeing this status means the link is marked while the 200 ms account call is still to
    // finish.
    ASSERT_TRUE(pump_until([this] { return status() == "● 已连接"; }));
    app->link().disconnect_btn().call("invoke");
    ASSERT_TRUE(wait_for_attempt());
    ASSERT_TRUE(settle());
    EXPECT_FALSE(app->link().mt5_connected());
    EXPECT_EQ(status(), "● 未连接");
    EXPECT_EQ(app->risk().figures().initial_equity, 0.0);  // the record came after the link closed
    EXPECT_EQ(sim::count_calls("positions_get"), 0u);
    EXPECT_FALSE(mt5::account_info());
}

// ---- auto_connect ----------------------------------------------------------------

struct AutoCase {
    const char* name;
    nlohmann::ordered_json account, password;
    bool attempts;
};

class AutoConnect : public termtest::TerminalTest, public ::testing::WithParamInterface<AutoCase> {};

TEST_P(AutoConnect, NeedsAccountAndPassword) {
    open();
    services::DEFAULT_CONFIG.set("mt5_account", GetParam().account);
    services::DEFAULT_CONFIG.set("mt5_password", GetParam().password);
    app->link().auto_connect();
    ASSERT_TRUE(wait_for_attempt());
    ASSERT_TRUE(settle());
    EXPECT_EQ(sim::count_calls("initialize"), GetParam().attempts ? 1u : 0u);
}

// An account of 0 counts as not set, so that row must start nothing although a password is given.
const AutoCase kAuto[] = {
    {"both_set", 12345678, kPassword, true},
    {"account_zero", 0, kPassword, false},
    {"password_empty", 12345678, "", false},
};

INSTANTIATE_TEST_SUITE_P(Settings, AutoConnect, ::testing::ValuesIn(kAuto),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
