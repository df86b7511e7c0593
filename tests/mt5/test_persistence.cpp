// The account survives restarts; unreadable files are reported and left alone.
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/console.hpp"
#include "mt5/sim_db.hpp"
#include "mt5/sim_fixture.hpp"

namespace {

using namespace mt5;
using Json = nlohmann::ordered_json;
using testsupport::read_file;
using testsupport::write_file;

using PersistenceTest = mt5test::SimTest;

// Drives a simulated terminal through starts, stops and restarts, and checks what it keeps on disk
// and what it refuses to read. Tests change the account through trading calls, restart the
// terminal, then compare its state with a copy taken beforehand. For the database, in_file reads
// the tables over a separate connection and in_terminal asks the running terminal; both fill a
// Summary, so one equality check compares them. The damaged-file cases spoil one valid file and
// expect a failed start with its bytes unchanged. The last tests cover memory-only accounts and
// the choice of data folder from the environment.
unsigned mode_of(const std::filesystem::path& p) {
    // Zeroed because the result of stat is dropped: if the call fails, the mode reads as 0, which
    // matches neither 0600 nor 0700, and the check fails.
    struct stat st {};
    ::stat(p.c_str(), &st);
    // The mask drops the file type bits, so a regular file with mode 0100600 gives 0600.
    return st.st_mode & 0777;
}

TEST_F(PersistenceTest, FirstStartMakesTheDatabaseWithoutThePassword) {
    ASSERT_TRUE(std::filesystem::exists(db_file()));
    EXPECT_FALSE(std::filesystem::exists(accounts_file()));
    EXPECT_FALSE(std::filesystem::exists(state_file()));
    // The file is searched as raw bytes below, so the terminal is shut down first and is not
    // writing to it meanwhile.
    mt5::shutdown();
    EXPECT_EQ(read_file(db_file()).find(mt5test::demo_password()), std::string::npos);
    // Also shows that plain text can be found in the raw file, which gives the password search
    // above its meaning.
    EXPECT_NE(read_file(db_file()).find("MetaQuotes-Demo"), std::string::npos);  // the account is in it
    EXPECT_EQ(mode_of(db_file()), 0600u);
    EXPECT_EQ(mode_of(dir_.path()), 0700u);
    // A second start from the same file: the password must still be accepted although its text is
    // not stored.
    ASSERT_TRUE(mt5::initialize());
    EXPECT_TRUE(mt5::login(mt5test::kDemoLogin, mt5test::demo_password(), mt5test::kDemoServer));
}

TEST_F(PersistenceTest, LinkPlantedForTheDatabaseIsRefused) {
    mt5::shutdown();
    std::filesystem::remove(db_file());
    // The target holds known text, so a write that followed the link would show in the last check.
    write_file(dir_.path() / "target", "precious");
    std::filesystem::create_symlink(dir_.path() / "target", db_file());
    // reset followed by initialize makes the terminal start over in this folder, where it now
    // meets the link.
    mt5::sim::reset(options());
    base::ConsoleCapture console;
    EXPECT_FALSE(mt5::initialize());
    EXPECT_EQ(last_error(),
              (Error{RES_E_INTERNAL_FAIL_INIT, "IPC initialize failed, cannot read terminal.db"}));
    EXPECT_EQ(read_file(dir_.path() / "target"), "precious");
}

TEST_F(PersistenceTest, RestartKeepsPositionsBalanceDealsTicketsAndPrices) {
    sim::set_tick("EURUSD", 1.10000, 1.10012);
    sim::set_tick("XAUUSD", 2500.00, 2500.30);
    const Ticket buy = open("EURUSD", ORDER_TYPE_BUY, 0.1, 1.09500, 1.10500);
    open("XAUUSD", ORDER_TYPE_SELL, 0.2);
    // The price moves after the opening, so the restored profit has to be worked out from the
    // stored quote and not from the opening price.
    sim::set_tick("EURUSD", 1.10100, 1.10112);
    // Closes half of the 0.1 lot at the current bid. The remaining 0.05 keeps its ticket, so a
    // restart that brought back the opening volume would be caught.
    const auto part = order_send(mt5test::close_deal(positions_get(buy)->at(0), 1.10100).volume(0.05));
    ASSERT_EQ(part->retcode, TRADE_RETCODE_DONE);
    sim::deposit(250);
    // The copies are taken after the last change and before the restart; they are what the
    // restarted terminal is measured against.
    const auto before = positions();
    const AccountInfo account = account_info().value();
    const auto deals = sim::deals();

    ASSERT_TRUE(restart()) << last_error().str();
    // Prices and amounts are compared exactly, here and below: a stored double must come back as
    // the same value, not merely a close one.
    EXPECT_EQ(symbol_info_tick("EURUSD")->bid, 1.10100);
    EXPECT_EQ(symbol_info_tick("EURUSD")->ask, 1.10112);
    const auto after = positions();
    // Must stop the test on a mismatch, since the loop uses one index for both lists.
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].ticket, before[i].ticket);
        EXPECT_EQ(after[i].symbol, before[i].symbol);
        EXPECT_EQ(after[i].type, before[i].type);
        EXPECT_EQ(after[i].volume, before[i].volume);
        EXPECT_EQ(after[i].price_open, before[i].price_open);
        EXPECT_EQ(after[i].sl, before[i].sl);
        EXPECT_EQ(after[i].tp, before[i].tp);
        EXPECT_EQ(after[i].magic, before[i].magic);
        EXPECT_EQ(after[i].comment, before[i].comment);
        EXPECT_EQ(after[i].time_msc, before[i].time_msc);
        EXPECT_EQ(after[i].profit, before[i].profit);
    }
    EXPECT_EQ(after[0].volume, 0.05);
    EXPECT_EQ(account_info()->balance, account.balance);
    EXPECT_EQ(account_info()->equity, account.equity);
    ASSERT_EQ(sim::deals().size(), deals.size());
    EXPECT_EQ(sim::deals().back().ticket, deals.back().ticket);

    // The ticket counters have to survive too. A counter that began again could hand out a number
    // already held by a position or a deal.
    Ticket max_ticket = 0;
    for (const TradePosition& p : after) max_ticket = std::max(max_ticket, p.ticket);
    // Sent at the restored ask of 1.10112, with no new tick set since the restart.
    const auto next = order_send(mt5test::market_deal("EURUSD", ORDER_TYPE_BUY, 0.01, 1.10112));
    ASSERT_EQ(next->retcode, TRADE_RETCODE_DONE);
    EXPECT_GT(next->order, part->order);
    EXPECT_GT(next->order, max_ticket);
    EXPECT_GT(next->deal, deals.back().ticket);
}

TEST_F(PersistenceTest, StopsAndTargetsStillWorkAfterARestart) {
    sim::set_tick("EURUSD", 1.10000, 1.10012);
    const Ticket t = open("EURUSD", ORDER_TYPE_BUY, 0.1, 1.09900, 0);
    ASSERT_TRUE(restart());
    // The bid lands exactly on the stop, which is enough to execute it.
    sim::set_tick("EURUSD", 1.09900, 1.09912);
    EXPECT_TRUE(positions_get(t)->empty());
    // The second restart checks that the close made by the stop was itself stored; otherwise the
    // position would come back.
    ASSERT_TRUE(restart());
    EXPECT_TRUE(positions().empty());
    // Bought at the ask 1.10012 and stopped at the bid 1.09900: 0.00112 x 0.1 lot x 100000 = 11.20
    // lost.
    EXPECT_DOUBLE_EQ(balance(), 10000 - 11.20);
}

TEST_F(PersistenceTest, WhatAKilledFirstStartLeftIsClearedAndTheDatabaseMadeAnew) {
    mt5::shutdown();
    // With no database in the folder the next start has to create one, and it meets the leftovers
    // while doing so.
    std::filesystem::remove(db_file());
    const std::string temp = db_file().string() + ".new";
    write_file(temp, "half a database");
    // SQLite names a rollback journal after its database with "-journal" added. A stale one beside
    // a new file of the same name could be taken for that file's own.
    write_file(temp + "-journal", "its journal");
    ASSERT_TRUE(restart()) << last_error().str();
    EXPECT_EQ(balance(), 10000.0);
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_FALSE(std::filesystem::exists(temp + "-journal"));
    // The database made after the cleanup must have the same private mode as one from an
    // undisturbed first start.
    EXPECT_EQ(mode_of(db_file()), 0600u);
}

TEST_F(PersistenceTest, LeftoverTemporaryFileIsIgnored) {
    open("EURUSD", ORDER_TYPE_BUY, 0.1);
    mt5::shutdown();
    // Broken JSON is put beside a good database; the start must still succeed and show the
    // position stored there.
    write_file(dir_.path() / "state.json.tmp", "{\"torn\": ");
    mt5::sim::reset(options());
    ASSERT_TRUE(mt5::initialize());
    EXPECT_EQ(positions().size(), 1u);
}

// One way to spoil a file. The file name serves twice: it picks the file to damage and it is the
// name expected in the error message.
struct CorruptCase {
    const char* name;
    const char* file;
    std::function<std::string(const std::string&)> corrupt;  // of the file's valid text
};

// Changes one thing in otherwise valid JSON, so a refusal can be traced to that change. The
// ordered type keeps the keys in their order when the text is written back.
std::string edit(const std::string& text, const std::function<void(Json&)>& f) {
    Json j = Json::parse(text);
    f(j);
    return j.dump();
}

// The cases run from text that does not parse, through wrong types and missing keys, to
// well-formed numbers out of range. For example, 1.5e19 is above the signed 64-bit maximum of
// about 9.2e18 but below the unsigned one of about 1.8e19.
const CorruptCase kCorruptCases[] = {
    {"garbage", "state.json", [](const std::string&) { return std::string("not json at all"); }},
    {"torn", "state.json", [](const std::string& t) { return t.substr(0, t.size() / 2); }},
    {"empty", "state.json", [](const std::string&) { return std::string(); }},
    {"not_an_object", "state.json", [](const std::string&) { return std::string("[1, 2]"); }},
    {"unknown_format", "state.json",
     [](const std::string& t) { return edit(t, [](Json& j) { j["format"] = 2; }); }},
    {"balance_not_a_number", "state.json",
     [](const std::string& t) { return edit(t, [](Json& j) { j["accounts"][0]["balance"] = "lots"; }); }},
    {"balance_missing", "state.json",
     [](const std::string& t) { return edit(t, [](Json& j) { j["accounts"][0].erase("balance"); }); }},
    {"negative_volume", "state.json",
     [](const std::string& t) {
         return edit(t, [](Json& j) { j["accounts"][0]["positions"][0]["volume"] = -0.1; });
     }},
    {"unknown_symbol", "state.json",
     [](const std::string& t) {
         return edit(t, [](Json& j) { j["accounts"][0]["positions"][0]["symbol"] = "NOPE"; });
     }},
    {"ticket_twice", "state.json",
     [](const std::string& t) {
         return edit(t, [](Json& j) {
             // Taken by reference so that the push reaches the document; the list then holds the
             // same position, and so the same ticket, twice.
             auto& p = j["accounts"][0]["positions"];
             p.push_back(p[0]);
         });
     }},
    // Nesting that a recursive walk could not take: refused at the parse.
    {"nested_deep", "state.json",
     [](const std::string& t) {
         // The brackets are inserted as text, right after the opening brace at index 0, so no Json
         // value of that depth is ever built here.
         return edit(t, [](Json& j) { j["accounts"][0]["name"] = Json::parse("0"); })
             .insert(1, "\"x\": " + std::string(200'000, '[') + std::string(200'000, ']') + ", ");
     }},
    {"nested_65", "accounts.json",
     [](const std::string& t) {
         // 64 arrays inside the root object make 65 levels, a small depth that must still be
         // refused.
         return std::string(t).insert(1, "\"x\": " + std::string(64, '[') + std::string(64, ']') + ", ");
     }},
    {"accounts_garbage", "accounts.json", [](const std::string&) { return std::string("{{{"); }},
    {"accounts_empty_list", "accounts.json",
     [](const std::string& t) { return edit(t, [](Json& j) { j["accounts"] = Json::array(); }); }},
    {"accounts_torn", "accounts.json", [](const std::string& t) { return t.substr(0, t.size() - 40); }},
    {"time_float", "state.json",
     [](const std::string& t) { return edit(t, [](Json& j) { j["prices"][0]["time_msc"] = 1e300; }); }},
    {"ticket_float", "state.json",
     [](const std::string& t) { return edit(t, [](Json& j) { j["next_order"] = 1.5e19; }); }},
    {"magic_negative_float", "state.json",
     [](const std::string& t) {
         return edit(t, [](Json& j) { j["accounts"][0]["positions"][0]["magic"] = -1e30; });
     }},
    {"time_far_past", "state.json",
     [](const std::string& t) { return edit(t, [](Json& j) { j["prices"][1]["time_msc"] = -9e18; }); }},
    {"time_max", "state.json",
     [](const std::string& t) {
         // The value is a proper integer that fits its type, so a check of the type alone would
         // let it through.
         return edit(t,
                     [](Json& j) { j["prices"][1]["time_msc"] = std::numeric_limits<std::int64_t>::max(); });
     }},
};

class CorruptFileTest : public mt5test::SimTest, public ::testing::WithParamInterface<CorruptCase> {};

// The earlier version's files, damaged, in a folder without the database.
TEST_P(CorruptFileTest, InitializeFailsAndTheFileIsLeftAsItIs) {
    const CorruptCase& c = GetParam();
    // The fixture has already started a terminal in this folder, so it is stopped before the
    // folder is emptied.
    mt5::shutdown();
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    // Supplies a valid state.json and accounts.json; the damage is then applied to one of them.
    mt5test::copy_golden(dir_.path());
    const auto file = dir_.path() / c.file;
    const std::string bad = c.corrupt(read_file(file));
    write_file(file, bad);
    // The undamaged file is remembered as well, since a failed start must not rewrite either of
    // the two. Wrapping the literal in std::string makes the comparison one of text, not of
    // pointers.
    const std::string other =
        read_file(dir_.path() / (c.file == std::string("state.json") ? "accounts.json" : "state.json"));

    mt5::sim::reset(options());
    base::ConsoleCapture console;
    EXPECT_FALSE(mt5::initialize());
    EXPECT_EQ(last_error(),
              (Error{RES_E_INTERNAL_FAIL_INIT, std::string("IPC initialize failed, cannot read ") + c.file}));
    // Exactly one line is expected, and the stop on failure protects the indexing that follows.
    ASSERT_EQ(console.lines().size(), 1u);
    EXPECT_NE(console.lines()[0].find(file.string()), std::string::npos) << console.lines()[0];
    // The text names the file and the trouble, never what the file holds.
    for (const std::string& secret : {mt5test::golden_salt(), mt5test::golden_hash()})
        EXPECT_EQ(console.lines()[0].find(secret.substr(0, 8)), std::string::npos) << console.lines()[0];
    // After the failed start there is no account to ask for, and the error changes from the failed
    // start to a missing connection.
    EXPECT_FALSE(account_info());
    EXPECT_EQ(last_error().code, RES_E_INTERNAL_FAIL_CONNECT);

    // Passing valid credentials must not get round the damage, for instance by setting up a new
    // account over the old files.
    EXPECT_FALSE(mt5::initialize(mt5test::kDemoLogin, mt5test::demo_password(), mt5test::kDemoServer));
    EXPECT_EQ(read_file(file), bad);
    EXPECT_EQ(read_file(dir_.path() / (c.file == std::string("state.json") ? "accounts.json" : "state.json")),
              other);
    // Neither attempt may leave a database behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(db_file()));
}

// The case names become part of the test names, so they must be unique and use just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CorruptFileTest, ::testing::ValuesIn(kCorruptCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The logged-in account as the database or the terminal has it.
struct Summary {
    struct Held {
        Ticket ticket;
        double volume, sl, tp;
        // Compares the doubles exactly, so a rounded volume or stop counts as a difference.
        bool operator==(const Held&) const = default;
    };
    // Compared element by element, so both sources have to list the positions in the same order,
    // by ascending ticket.
    std::vector<Held> positions;
    double balance = 0;
    std::size_t deals = 0;
    Ticket last_deal = 0;
    Ticket next_order = 0;
    Ticket next_deal = 0;
    double eurusd_bid = 0;
    bool operator==(const Summary&) const = default;
};

// GoogleTest finds this overload through the argument's namespace and uses it to print a Summary
// when a comparison fails.
void PrintTo(const Summary& s, std::ostream* os) {
    *os << s.positions.size() << " positions, balance " << s.balance << ", " << s.deals << " deals up to "
        << s.last_deal << ", next order " << s.next_order << ", next deal " << s.next_deal << ", EURUSD "
        << s.eurusd_bid;
}

// Read with a connection of its own, as another program would.
Summary in_file(const std::filesystem::path& db) {
    // A separate connection sees committed data alone, so a change still waiting in an open
    // transaction would be missing from the result.
    mt5test::Sql sql(db);
    Summary s;
    sql.each("SELECT ticket, volume, sl, tp FROM positions ORDER BY ticket", [&](sqlite3_stmt* st) {
        s.positions.push_back({static_cast<Ticket>(sqlite3_column_int64(st, 0)), sqlite3_column_double(st, 1),
                               sqlite3_column_double(st, 2), sqlite3_column_double(st, 3)});
    });
    // Has no WHERE clause, as the tests keep a single account in the database.
    s.balance = sql.real("SELECT balance FROM accounts");
    s.deals = static_cast<std::size_t>(sql.integer("SELECT count(*) FROM deals"));
    s.last_deal = static_cast<Ticket>(sql.integer("SELECT max(ticket) FROM deals"));
    // The counters hold the next number to give out, not the last one used.
    s.next_order = static_cast<Ticket>(sql.integer("SELECT value FROM meta WHERE key = 'next_order'"));
    s.next_deal = static_cast<Ticket>(sql.integer("SELECT value FROM meta WHERE key = 'next_deal'"));
    s.eurusd_bid = sql.real("SELECT bid FROM quotes WHERE symbol = 'EURUSD'");
    return s;
}

// Every order and deal ticket taken so far shows in the deals.
Summary in_terminal() {
    Summary s;
    // Kept in a named variable because value() refers into a temporary, which might not outlive
    // the head of a range-for loop.
    const std::vector<TradePosition> held = positions_get().value();
    for (const TradePosition& p : held) s.positions.push_back({p.ticket, p.volume, p.sl, p.tp});
    s.balance = account_info().value().balance;
    const auto deals = sim::deals();
    s.deals = deals.size();
    // Needs at least one deal; back() on an empty list is undefined.
    s.last_deal = deals.back().ticket;
    s.next_deal = s.last_deal + 1;
    // Derived, not read: with deals from orders 5 and 7 the result is 8. An order that took a
    // number without making a deal would make this differ from the stored counter.
    for (const sim::Deal& d : deals) s.next_order = std::max(s.next_order, d.order + 1);
    s.eurusd_bid = symbol_info_tick("EURUSD").value().bid;
    return s;
}

class BurstTest : public mt5test::SimTest {
protected:
    // Static, so it needs no fixture object, and void because the ASSERT macros inside it return
    // without a value.
    static void burst();
};

// A quick run of every kind of change: opens, closes in full and in part,
// stop moves, prices, a deposit, a stop executed by the price.
void BurstTest::burst() {
    sim::set_tick("EURUSD", 1.10000, 1.10012);
    std::vector<Ticket> tickets;
    // Multiples of 3 are gold and the rest euro, giving 20 and 40; even numbers buy and odd ones
    // sell.
    for (int i = 0; i < 60; ++i)
        tickets.push_back(open(i % 3 ? "EURUSD" : "XAUUSD", i % 2 ? ORDER_TYPE_SELL : ORDER_TYPE_BUY, 0.02));
    // Takes 15 positions, all buys. Indexes divisible by 8 lose half their volume and the other 7
    // close in full, which leaves 53 open.
    for (std::size_t i = 0; i < tickets.size(); i += 4) {
        const TradePosition p = positions_get(tickets[i])->at(0);
        ASSERT_EQ(order_send(mt5test::close_deal(p, p.price_current).volume(i % 8 ? 0.02 : 0.01))->retcode,
                  TRADE_RETCODE_DONE);
    }
    for (const TradePosition& p : positions()) {
        // Keeps the 15 euro buys still open. The stop and target set below are wide enough that
        // the later price steps do not reach them.
        if (p.symbol != "EURUSD" || p.type != POSITION_TYPE_BUY) continue;
        const auto r = order_send(TradeRequest{}
                                      .action(TRADE_ACTION_SLTP)
                                      .symbol(p.symbol)
                                      .position(p.ticket)
                                      .sl(1.09000)
                                      .tp(1.12000));
        ASSERT_EQ(r->retcode, TRADE_RETCODE_DONE) << r->comment;
    }
    sim::deposit(123.45);
    // The bid goes from 1.10000 to 1.10150, above the 1.10100 stop of the position added next; the
    // step back to 1.10090 then crosses it.
    sim::step_bid("EURUSD", 0.00150);
    sim::add_position({.symbol = "EURUSD", .volume = 0.05, .sl = 1.10100});
    sim::step_bid("EURUSD", -0.00060);  // reaches the outside position's stop
}

struct FinishCase {
    const char* name;
    void (*finish)();
};

// "none" is the strictest case: the change must be in the file with no closing call at all. The
// lambdas capture nothing, which lets them convert to plain function pointers.
const FinishCase kFinishes[] = {
    {"none", [] {}},
    {"shutdown", [] { mt5::shutdown(); }},
    {"reset", [] { mt5::sim::reset(); }},
    {"flush", [] { mt5::sim::flush(); }},
};

void PrintTo(const FinishCase& c, std::ostream* os) {
    *os << c.name;
}

class CommittedTest : public BurstTest, public ::testing::WithParamInterface<FinishCase> {};

TEST_P(CommittedTest, DatabaseHoldsTheLastChangeOnceTheCallReturns) {
    // An ASSERT inside burst leaves burst alone; this wrapper makes such a failure end the test
    // too.
    ASSERT_NO_FATAL_FAILURE(burst());
    // Confirms that the final price step did execute the stop.
    ASSERT_EQ(sim::deals().back().reason, DEAL_REASON_SL);
    Summary live = in_terminal();
    // The last change comes right before the look at the file.
    sim::deposit(10);
    // The expected state is advanced by hand, so no query comes between the deposit and the look
    // at the file. A deposit takes a deal number but no order number, hence next_order stays.
    live.balance += 10;
    ++live.deals, ++live.last_deal, ++live.next_deal;
    GetParam().finish();
    EXPECT_EQ(in_file(db_file()), live);

    ASSERT_TRUE(restart()) << last_error().str();
    EXPECT_EQ(in_terminal(), live);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommittedTest, ::testing::ValuesIn(kFinishes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PersistenceTest, ChangesFromSeveralThreadsEndInTheLastState) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([t] {
            // Each thread works on its own symbol, while the tickets, the deals and the file are
            // shared by the three.
            const char* symbol = t == 0 ? "EURUSD" : t == 1 ? "XAUUSD" : "USDJPY";
            for (int i = 0; i < 150; ++i) {
                const Ticket ticket = sim::add_position({.symbol = symbol, .volume = 0.01});
                // Closes two of every three; i = 0, 3, ..., 147 stay, so each thread leaves 50
                // positions and the three leave 150.
                if (i % 3) sim::close_position(ticket);
                // Flushes at i = 0, 50 and 100, so that flushing also runs against changes from
                // the other threads.
                if (i % 50 == 0) sim::flush();
            }
        });
    for (auto& th : threads) th.join();
    const Summary live = in_terminal();
    EXPECT_EQ(live.positions.size(), 150u);
    // Read with no flush or shutdown after the threads end: the file must already agree.
    EXPECT_EQ(in_file(db_file()), live);
}

TEST_F(BurstTest, ProcessExitLosesNothing) {
    // An SQLite connection must not be carried across a fork, so the parent closes its own before
    // the child is made.
    mt5::shutdown();  // the child process opens the database itself
    EXPECT_EXIT(
        {
            if (!mt5::initialize()) std::exit(2);
            burst();
            std::_Exit(0);  // no shutdown, no static destructors
        },
        ::testing::ExitedWithCode(0), "");

    // The same changes from the same start, in memory only.
    auto o = options();
    // The repeat must leave the file alone, since the file still has to show what the child wrote.
    o.in_memory = true;
    mt5::sim::reset(o);
    ASSERT_TRUE(mt5::initialize());
    ASSERT_NO_FATAL_FAILURE(burst());
    // Holds because both runs begin from the same state and make the same calls, so they hand out
    // the same tickets.
    EXPECT_EQ(in_file(db_file()), in_terminal());
}

class InMemoryTest : public mt5test::SimTest {
protected:
    mt5::sim::Options options() const override {
        // Starts from the base fixture's options and changes one of them, so the rest stay in step
        // with the other tests.
        auto o = SimTest::options();
        o.in_memory = true;
        return o;
    }
};

TEST_F(InMemoryTest, AccountLivesInTheProcessOnly) {
    open("EURUSD", ORDER_TYPE_BUY, 0.1);
    mt5::shutdown();
    // Initialized again without a reset: the account outlives a shutdown as long as the process
    // state is kept.
    ASSERT_TRUE(mt5::initialize());
    EXPECT_EQ(positions().size(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
    // In contrast to the shutdown above, this drops the process state, and with nothing on disk
    // the position is gone.
    ASSERT_TRUE(restart());  // a new process
    EXPECT_TRUE(positions().empty());
}

class EnvTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"VELMARIN_TERMINAL_DIR", "XDG_DATA_HOME", "HOME"}) {
            const char* v = std::getenv(name);
            // The value is copied, as a later setenv may invalidate the pointer from getenv. An
            // empty optional records "not set", which differs from set to an empty string.
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        // Comes after the variables are restored, so a default folder looked up from here on is
        // the usual one again.
        mt5::sim::reset();
    }
    // Null removes the variable while "" sets it to an empty string; the table below needs both.
    static void set(const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(EnvTest, DefaultDataFolder) {
    struct Case {
        const char* terminal_dir;
        const char* xdg;
        const char* home;
        const char* expected;
    };
    // The order of choice is the terminal's own variable, then XDG_DATA_HOME, then HOME. An empty
    // value counts as not set, and a relative XDG path is passed over, as the XDG rules require.
    const Case cases[] = {
        {"/srv/term", "/xdg", "/home/t", "/srv/term"},
        {nullptr, "/xdg", "/home/t", "/xdg/velmarin/terminal"},
        {"", "/xdg", "/home/t", "/xdg/velmarin/terminal"},
        {nullptr, nullptr, "/home/t", "/home/t/.local/share/velmarin/terminal"},
        {nullptr, "relative/xdg", "/home/t", "/home/t/.local/share/velmarin/terminal"},
    };
    for (const Case& c : cases) {
        set("VELMARIN_TERMINAL_DIR", c.terminal_dir);
        set("XDG_DATA_HOME", c.xdg);
        set("HOME", c.home);
        EXPECT_EQ(mt5::sim::default_data_dir(), c.expected);
    }
}

TEST_F(EnvTest, UnsetFolderMeansTheDefaultOne) {
    mt5test::TempDir dir;
    set("VELMARIN_TERMINAL_DIR", (dir.path() / "terminal").c_str());
    // No folder is set in these options, so the environment variable decides.
    mt5::sim::Options o;
    o.random_walk = false;
    mt5::sim::reset(o);
    ASSERT_TRUE(mt5::initialize());
    // The temporary folder goes away at the end of this body, before TearDown runs, so the
    // terminal is stopped while the folder still exists.
    mt5::shutdown();
    // The test never makes the "terminal" subfolder; the start has to create it.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "terminal" / "terminal.db"));
}

}  // namespace
