// The link, log-in, presence of results, last_error, injected faults and the call log.
#include <atomic>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "mt5/sim_fixture.hpp"

namespace {

using namespace mt5;
using namespace std::chrono_literals;
using mt5test::demo_password;
using mt5test::kDemoLogin;
using mt5test::kDemoServer;
using mt5test::market_deal;

using ConnectionTest = mt5test::SimTest;

// Every call that needs the link, each saying whether something came back.
struct LinkedCall {
    // Also becomes the suffix of the test name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    std::function<bool()> call;
};

// Each entry reports only whether a result came back, not whether it was favourable: an order
// refused for its price still has a result, and a list for an unknown ticket is present but empty.
// The lambdas run inside the test, so the password file is not read during static initialization.
const LinkedCall kLinkedCalls[] = {
    {"login", [] { return login(kDemoLogin, demo_password(), kDemoServer); }},
    {"version", [] { return version().has_value(); }},
    {"account_info", [] { return account_info().has_value(); }},
    {"symbol_select", [] { return symbol_select("EURUSD", true); }},
    {"symbol_info", [] { return symbol_info("EURUSD").has_value(); }},
    {"symbol_info_tick", [] { return symbol_info_tick("EURUSD").has_value(); }},
    {"positions_get", [] { return positions_get().has_value(); }},
    {"positions_get_ticket", [] { return positions_get(1000001).has_value(); }},
    {"positions_total", [] { return positions_total().has_value(); }},
    {"order_send", [] { return order_send(market_deal("EURUSD", ORDER_TYPE_BUY, 0.1, 1.1)).has_value(); }},
    {"copy_rates_from_pos", [] { return copy_rates_from_pos("EURUSD", TIMEFRAME_H1, 0, 10).has_value(); }},
};

class LinkedCallTest : public mt5test::SimTest, public ::testing::WithParamInterface<LinkedCall> {};

// Goes through three states in turn: link open, link closed by shutdown, and a terminal that was
// reset but not opened. Both closed states must give the same error.
TEST_P(LinkedCallTest, FailsWithoutTheLinkAndWorksWithIt) {
    EXPECT_TRUE(GetParam().call()) << last_error().str();
    // A successful call must also reset the error, so a stale one cannot be mistaken for its
    // result.
    EXPECT_EQ(last_error(), Error{});
    mt5::shutdown();
    EXPECT_FALSE(GetParam().call());
    EXPECT_EQ(last_error().str(), "(-10004, 'No IPC connection')");
    // The reset also drops what the earlier initialize() set up, so this is a different path from
    // the shutdown above.
    sim::reset(options());  // never initialized
    EXPECT_FALSE(GetParam().call());
    EXPECT_EQ(last_error().str(), "(-10004, 'No IPC connection')");
}

// Without this generator the cases would carry index numbers instead of the function names.
INSTANTIATE_TEST_SUITE_P(Calls, LinkedCallTest, ::testing::ValuesIn(kLinkedCalls),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionTest, FreshTerminalHoldsTheDemoAccount) {
    const AccountInfo a = account_info().value();
    EXPECT_EQ(a.login, kDemoLogin);
    EXPECT_EQ(a.server, kDemoServer);
    // Exact comparison works because nothing is open: equity and free margin both equal the
    // balance, with no profit or margin to round.
    EXPECT_EQ(a.balance, 10000.0);
    EXPECT_EQ(a.equity, 10000.0);
    EXPECT_EQ(a.margin_free, 10000.0);
    EXPECT_EQ(a.currency, "USD");
    EXPECT_EQ(a.leverage, 100);
    EXPECT_EQ(a.margin_mode, ACCOUNT_MARGIN_MODE_RETAIL_HEDGING);
    EXPECT_EQ(a.trade_mode, ACCOUNT_TRADE_MODE_DEMO);
    EXPECT_EQ(version()->str(), "(500, 4755, '13 Feb 2025')");
}

// One log-in attempt and its expected outcome, used for both initialize() and login().
struct Credentials {
    const char* name;
    std::int64_t login;
    std::optional<std::string> given_password;  // none: the demo account's
    std::string server;
    bool ok;
    // An absent password means the demo account's, looked up when the test runs. An empty string
    // is a given value and is passed on as it stands, which is what the empty_password case relies
    // on.
    std::string password() const { return given_password.value_or(demo_password()); }
};

// Each failing row differs from the right one in a single value, so a failure points at the check
// that let it through.
const Credentials kCredentials[] = {
    {"right", kDemoLogin, std::nullopt, kDemoServer, true},
    {"wrong_password", kDemoLogin, "not-the-password", kDemoServer, false},
    {"empty_password", kDemoLogin, "", kDemoServer, false},
    {"wrong_account", 87654321, std::nullopt, kDemoServer, false},
    {"wrong_server", kDemoLogin, std::nullopt, "MetaQuotes-Live", false},
};

class CredentialsTest : public mt5test::SimTest, public ::testing::WithParamInterface<Credentials> {};

TEST_P(CredentialsTest, InitializeWithCredentials) {
    const Credentials& c = GetParam();
    // SetUp has already opened the link; close it so that initialize() has to judge the
    // credentials afresh.
    mt5::shutdown();
    EXPECT_EQ(mt5::initialize(c.login, c.password(), c.server), c.ok);
    if (c.ok) {
        EXPECT_EQ(last_error(), Error{});
        EXPECT_EQ(account_info()->login, kDemoLogin);
        return;
    }
    const Error e = last_error();
    EXPECT_EQ(e.str(), "(-6, 'Terminal: Authorization failed')");
    // An empty string is found in any text, so the search for a leaked password makes sense only
    // for a non-empty one.
    if (!c.password().empty()) {
        EXPECT_EQ(e.str().find(c.password()), std::string::npos);
    }
    EXPECT_FALSE(account_info());  // the link did not open
    // The error changes from authorization to connection: a refused initialize() leaves no link at
    // all, so the next call fails before any account is considered.
    EXPECT_EQ(last_error().code, RES_E_INTERNAL_FAIL_CONNECT);
}

// The counterpart of the test above: here the link stays open, and a refused log-in drops the
// account that was logged in before.
TEST_P(CredentialsTest, LoginOnTheOpenLink) {
    const Credentials& c = GetParam();
    EXPECT_EQ(mt5::login(c.login, c.password(), c.server), c.ok);
    if (c.ok) {
        EXPECT_EQ(account_info()->login, kDemoLogin);
        return;
    }
    EXPECT_EQ(last_error().str(), "(-6, 'Terminal: Authorization failed')");
    // No account is logged in now: account calls fail, market calls work.
    EXPECT_FALSE(account_info());
    // An authorization error and not a connection error, which is how callers can tell a missing
    // account from a missing link.
    EXPECT_EQ(last_error().code, RES_E_AUTH_FAILED);
    EXPECT_FALSE(positions_get());
    EXPECT_FALSE(order_send(market_deal("EURUSD", ORDER_TYPE_BUY, 0.1, 1.1)));
    EXPECT_TRUE(symbol_info_tick("EURUSD"));
    // A later log-in with the right credentials works on the same link, without another
    // initialize().
    EXPECT_TRUE(mt5::login(kDemoLogin, demo_password(), kDemoServer));
    EXPECT_TRUE(account_info());
}

INSTANTIATE_TEST_SUITE_P(Cases, CredentialsTest, ::testing::ValuesIn(kCredentials),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers a refused log-in and an accepted one, since the password must be masked whatever the
// outcome.
TEST_F(ConnectionTest, PasswordNeverShowsInTheCallLog) {
    // Removes the calls made by SetUp, so that the log-in below is entry 0.
    sim::clear_calls();
    mt5::login(kDemoLogin, "hunter2-secret", kDemoServer);
    mt5::initialize(kDemoLogin, demo_password(), kDemoServer);
    for (const sim::Call& c : sim::calls()) {
        EXPECT_EQ(c.text().find("hunter2-secret"), std::string::npos) << c.text();
        EXPECT_EQ(c.text().find(demo_password()), std::string::npos) << c.text();
    }
    EXPECT_EQ(sim::calls().at(0).text(), "login(login=12345678, password='***', server='MetaQuotes-Demo')");
}

TEST_F(ConnectionTest, EmptyResultsAndNoValues) {
    // A flat account lists nothing; an unknown symbol gives no record.
    const auto all = positions_get();
    // The list itself must be present. No value would mean that the call failed, whereas no
    // positions is a normal answer.
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->empty());
    ASSERT_TRUE(positions_get(424242));
    EXPECT_TRUE(positions_get(424242)->empty());
    EXPECT_EQ(positions_total(), 0);
    // The lowercase name is included because symbol names are matched with their case.
    for (const char* unknown : {"NOPE", "", "eurusd"}) {
        EXPECT_FALSE(symbol_info(unknown)) << unknown;
        EXPECT_EQ(last_error().code, RES_E_FAIL);
        EXPECT_FALSE(symbol_info_tick(unknown));
        EXPECT_FALSE(copy_rates_from_pos(unknown, TIMEFRAME_H1, 0, 10));
        EXPECT_FALSE(symbol_select(unknown, true));
    }
    EXPECT_TRUE(symbol_select("XAUUSD", true));
    EXPECT_TRUE(symbol_info("XAUUSD")->select);
    // The failures in the loop left an error behind; the successful calls after it must have
    // cleared it.
    EXPECT_EQ(last_error(), Error{});
}

// An open position needs its symbol's prices, so the symbol cannot be deselected. GBPUSD has no
// position here and can be.
TEST_F(ConnectionTest, SymbolWithPositionsStaysSelected) {
    ASSERT_TRUE(symbol_select("EURUSD", true));
    open("EURUSD", ORDER_TYPE_BUY, 0.01);
    EXPECT_FALSE(symbol_select("EURUSD", false));
    EXPECT_TRUE(symbol_select("GBPUSD", false));
}

// No credentials are passed after the restart, so the terminal has to choose the account by
// itself.
TEST_F(ConnectionTest, InitializeWithoutCredentialsLogsInToTheLastAccount) {
    ASSERT_TRUE(restart());
    EXPECT_EQ(account_info()->login, kDemoLogin);
    EXPECT_TRUE(mt5::initialize());  // already open: still true
}

// ---- faults ----

class InitializeFaultTest : public mt5test::SimTest, public ::testing::WithParamInterface<int> {};

TEST_P(InitializeFaultTest, InitializeAndLoginFailWithTheCode) {
    // Built by a lambda called on the spot, so that the switch can fill a constant. The default
    // branch serves RES_E_FAIL, the one remaining code in the list of values.
    const Error expected = [] {
        switch (GetParam()) {
            case RES_E_INTERNAL_FAIL_INIT:
                return Error{GetParam(), "IPC initialize failed, MetaTrader 5 x64 not found"};
            case RES_E_INTERNAL_FAIL_CONNECT:
                return Error{GetParam(), "No IPC connection"};
            case RES_E_INTERNAL_FAIL_TIMEOUT:
                return Error{GetParam(), "IPC timeout"};
            case RES_E_AUTH_FAILED:
                return Error{GetParam(), "Terminal: Authorization failed"};
            default:
                return Error{GetParam(), "Terminal: Call failed"};
        }
    }();
    mt5::shutdown();
    // The last argument is the number of calls to fail: the first initialize() uses it up and the
    // second succeeds.
    sim::fail("initialize", GetParam(), 1);
    EXPECT_FALSE(mt5::initialize(kDemoLogin, demo_password(), kDemoServer));
    EXPECT_EQ(last_error(), expected);
    EXPECT_TRUE(mt5::initialize(kDemoLogin, demo_password(), kDemoServer));  // used up

    // Without a count the fault stays, so the second log-in fails as well and only clear_faults()
    // ends it.
    sim::fail("login", GetParam());
    EXPECT_FALSE(mt5::login(kDemoLogin, demo_password(), kDemoServer));
    EXPECT_EQ(last_error(), expected);
    EXPECT_FALSE(mt5::login(kDemoLogin, demo_password(), kDemoServer));  // until cleared
    sim::clear_faults();
    EXPECT_TRUE(mt5::login(kDemoLogin, demo_password(), kDemoServer));
}

INSTANTIATE_TEST_SUITE_P(Codes, InitializeFaultTest,
                         ::testing::Values(RES_E_INTERNAL_FAIL_INIT, RES_E_INTERNAL_FAIL_CONNECT,
                                           RES_E_INTERNAL_FAIL_TIMEOUT, RES_E_AUTH_FAILED, RES_E_FAIL));

// A fault is tied to one function name. The link and the log-in are untouched, so callers must
// cope with an absent account while other calls still answer.
TEST_F(ConnectionTest, AccountInfoCanGiveNothingWhileConnected) {
    sim::fail("account_info", RES_E_FAIL);
    EXPECT_FALSE(account_info());
    EXPECT_EQ(last_error().code, RES_E_FAIL);
    EXPECT_TRUE(positions_get());
    EXPECT_TRUE(symbol_info_tick("EURUSD"));
}

// The two switches are separate and work per symbol: XAUUSD loses its tick but keeps its record
// and bars, and EURUSD the reverse. Each is then turned off again to show that the data returns.
TEST_F(ConnectionTest, MissingTickOrBarsOfOneSymbol) {
    sim::set_tick_missing("XAUUSD", true);
    sim::set_bars_missing("EURUSD", true);
    EXPECT_FALSE(symbol_info_tick("XAUUSD"));
    EXPECT_TRUE(symbol_info("XAUUSD"));
    EXPECT_TRUE(copy_rates_from_pos("XAUUSD", TIMEFRAME_H1, 0, 10));
    EXPECT_FALSE(copy_rates_from_pos("EURUSD", TIMEFRAME_H4, 0, 10));
    EXPECT_TRUE(symbol_info_tick("EURUSD"));
    sim::set_tick_missing("XAUUSD", false);
    sim::set_bars_missing("EURUSD", false);
    EXPECT_TRUE(symbol_info_tick("XAUUSD"));
    EXPECT_TRUE(copy_rates_from_pos("EURUSD", TIMEFRAME_H4, 0, 10));
}

TEST_F(ConnectionTest, ThrowingCall) {
    // The count of 1 limits the exception to the next call, so the same function works again
    // afterwards.
    sim::throw_from("positions_get", "terminal crashed", 1);
    EXPECT_THROW(
        {
            try {
                positions_get();
            } catch (const std::runtime_error& e) {
                // EXPECT_THROW checks only the type, so the text is compared here and the
                // exception is then thrown on to reach it.
                EXPECT_STREQ(e.what(), "terminal crashed");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_TRUE(positions_get());
    // Names are checked when the fault is armed. A misspelt one, or a function that cannot fail
    // such as shutdown, throws at once instead of leaving a fault that never fires.
    EXPECT_THROW(sim::throw_from("no_such_function", "x"), std::invalid_argument);
    EXPECT_THROW(sim::fail("shutdown", RES_E_FAIL), std::invalid_argument);
}

// Forced outcomes are queued and used one per send: two rejections, one missing result, one
// exception. With the queue empty, the fifth send is handled normally.
TEST_F(ConnectionTest, ForcedSendOutcomesInTurn) {
    // Fixes the ask at exactly the price in the request, so the last send is filled at market.
    sim::set_tick("EURUSD", 1.10000, 1.10012);
    const TradeRequest buy = market_deal("EURUSD", ORDER_TYPE_BUY, 0.1, 1.10012);
    sim::force_send(sim::SendOutcome::result(TRADE_RETCODE_REJECT, ""), 2);
    sim::force_send(sim::SendOutcome::none());
    sim::force_send(sim::SendOutcome::exception("link broken"));

    for (int i = 0; i < 2; ++i) {
        const auto r = order_send(buy);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->retcode, TRADE_RETCODE_REJECT);
        EXPECT_EQ(r->comment, "");
        // Even a forced result carries the request it answers, as a real one does.
        EXPECT_EQ(r->request.str(), buy.str());
    }
    // No result at all is different from a rejection: there is no retcode to read, only
    // last_error().
    EXPECT_FALSE(order_send(buy));
    EXPECT_EQ(last_error().str(), "(-10005, 'IPC timeout')");
    EXPECT_THROW(order_send(buy), std::runtime_error);
    EXPECT_TRUE(positions().empty());  // none of them touched the account
    EXPECT_EQ(order_send(buy)->retcode, TRADE_RETCODE_DONE);
}

// A slow call waits outside the terminal's lock: other threads go on.
TEST_F(ConnectionTest, LatencyHoldsNoLock) {
    // The delay must be much longer than the two quick calls below need, or the slow call could
    // finish first and the check on slow_done would fail.
    sim::set_latency("version", 1500ms);
    std::atomic<bool> slow_done{false};
    // The call is logged before it starts to wait, so once the count leaves zero the slow call is
    // known to be under way.
    std::thread slow([&] {
        version();
        slow_done = true;
    });
    while (sim::count_calls("version") == 0) std::this_thread::yield();
    EXPECT_TRUE(positions_total());
    EXPECT_TRUE(symbol_info_tick("EURUSD"));
    // Had the quick calls been held up by the slow one, it would have been finished by now and the
    // flag set.
    EXPECT_FALSE(slow_done.load());
    slow.join();
    EXPECT_TRUE(slow_done.load());
}

// Two promises fix the order: the other thread fails, this one succeeds, and only then does the
// other read its error. With one error shared by both threads, the success would have wiped it
// out.
TEST_F(ConnectionTest, LastErrorBelongsToTheCallingThread) {
    Error other;
    std::promise<void> failed, succeeded;
    std::thread t([&] {
        symbol_info("NOPE");
        failed.set_value();
        succeeded.get_future().wait();  // the main thread's call lands in between
        other = last_error();
    });
    failed.get_future().wait();
    // Runs while the other thread waits, between its failing call and its last_error().
    ASSERT_TRUE(symbol_info("EURUSD"));
    succeeded.set_value();
    t.join();
    // The failure in the other thread must not show here either, so the separation is checked in
    // both directions.
    EXPECT_EQ(last_error(), Error{});
    EXPECT_EQ(other.code, RES_E_FAIL);
}

TEST_F(ConnectionTest, CallLogShowsFunctionsArgumentsFieldsAndThreads) {
    sim::clear_calls();
    // Sets just three fields. The log must list these and no others, as an unset tp is not the
    // same as a tp of 0.
    const TradeRequest change = TradeRequest{}.action(TRADE_ACTION_SLTP).position(1000001).sl(1.0825);
    order_send(change);
    // Joined at once, so this call is always entry 1 and only its thread differs.
    std::thread([] { copy_rates_from_pos("XAUUSD", TIMEFRAME_H4, 0, 500); }).join();
    mt5::shutdown();

    const auto calls = sim::calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].function, "order_send");
    ASSERT_TRUE(calls[0].request);
    EXPECT_EQ(calls[0].request->field_names(), (std::vector<std::string>{"action", "position", "sl"}));
    // The action appears as its number, 6 for TRADE_ACTION_SLTP, just as the timeframe below
    // appears as 16388 for TIMEFRAME_H4.
    EXPECT_EQ(calls[0].text(), "order_send({'action': 6, 'position': 1000001, 'sl': 1.0825})");
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
    EXPECT_EQ(calls[1].text(), "copy_rates_from_pos('XAUUSD', 16388, 0, 500)");
    EXPECT_NE(calls[1].thread, std::this_thread::get_id());
    EXPECT_EQ(calls[2].function, "shutdown");
    // Log times come from the fake clock, which this test never moves: 1772446500 seconds become
    // 1772446500000 milliseconds.
    EXPECT_EQ(calls[2].time_msc, mt5test::kStartSeconds * 1000);
    EXPECT_EQ(sim::count_calls("shutdown"), 1u);
    // SetUp connects through initialize(), which is not counted as a login.
    EXPECT_EQ(sim::count_calls("login"), 0u);
    sim::clear_calls();
    EXPECT_TRUE(sim::calls().empty());
}

// Shows which controls need an initialized terminal. Prices and positions cannot be set after
// shutdown, while a symbol's settings can, and the change is still there once the terminal is
// opened again.
TEST_F(ConnectionTest, ControlNeedsTheTerminalData) {
    mt5::shutdown();
    EXPECT_THROW(sim::set_tick("EURUSD", 1.1, 1.1001), std::logic_error);
    EXPECT_THROW(sim::add_position(sim::OutsidePosition{.symbol = "EURUSD"}), std::logic_error);
    EXPECT_NO_THROW(sim::update_symbol("EURUSD", [](SymbolInfo& s) { s.filling_mode = 1; }));
    ASSERT_TRUE(mt5::initialize());
    EXPECT_EQ(symbol_info("EURUSD")->filling_mode, 1);
    EXPECT_THROW(sim::set_tick("NOPE", 1, 1), std::invalid_argument);
    // The ask may not lie below the bid: 1.0 against 1.1 is refused.
    EXPECT_THROW(sim::set_tick("EURUSD", 1.1, 1.0), std::invalid_argument);
    // Edited symbol records are checked as well; a volume step of zero is refused.
    EXPECT_THROW(sim::update_symbol("EURUSD", [](SymbolInfo& s) { s.volume_step = 0; }),
                 std::invalid_argument);
}

TEST_F(ConnectionTest, OutsidePositionsAndBalanceOperations) {
    sim::set_tick("EURUSD", 1.10000, 1.10012);
    // With no opening price given, the current one is used: the bid of 1.10000, as this is a sell.
    const Ticket t = sim::add_position({"EURUSD", POSITION_TYPE_SELL, 0.2, std::nullopt, 0, 0, 7, "by hand"});
    const auto p = positions_get(t).value().at(0);
    EXPECT_EQ(p.reason, POSITION_REASON_CLIENT);
    EXPECT_EQ(p.price_open, 1.10000);
    EXPECT_EQ(p.comment, "by hand");
    EXPECT_EQ(positions_total(), 1);
    sim::set_tick("EURUSD", 1.09900, 1.09912);
    EXPECT_TRUE(sim::close_position(t));
    // The position is already gone, so the second close reports false instead of throwing.
    EXPECT_FALSE(sim::close_position(t));
    // The sell closes at the ask, 1.09912, which is 0.00088 below its opening. On 0.2 lots of
    // 100,000 that is 20,000 units, so 17.60 is gained and the balance is 10017.60.
    EXPECT_DOUBLE_EQ(balance(), 10000.0 + (1.10000 - 1.09912) * 20000);
    // A negative deposit is a withdrawal. It leaves 9517.60 and goes into the deal history as a
    // balance operation.
    sim::deposit(-500);
    EXPECT_DOUBLE_EQ(balance(), 9500.0 + (1.10000 - 1.09912) * 20000);
    EXPECT_EQ(sim::deals().back().type, DEAL_TYPE_BALANCE);
}

}  // namespace
