// The terminal's database: what it refuses to read back, the import of the
// earlier version's files, and changes the disk does not take.
#include <sys/mount.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "base/console.hpp"
#include "mt5/fault_vfs.hpp"
#include "mt5/sim_db.hpp"
#include "mt5/sim_fixture.hpp"

namespace {

using namespace mt5;
using mt5test::Sql;
using testsupport::read_file;

// NaN has no SQL literal, so the cases that store it, or an infinity, put a `?` in their statement
// and pass the number as a bound value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- stored values that fail their checks ----

struct HostileCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    const char* sql;
    // Left empty by the cases whose statement has no `?`.
    std::optional<double> value;  // bound to the statement's `?`
    const char* names;            // what the console line names
};

// GoogleTest finds this by the type's namespace and prints the case name in its messages. Without
// it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

// Each statement spoils a file that was good until then, so the named field is the one cause of
// the refusal. Text and floats go into number columns too, since SQLite lets an ordinary column
// hold a value of another type. The cases on the grid depend on rounding: 0.0049 is above zero,
// yet shows as 0.00 with two decimals, and 1.085006 over 1.085004 shows as a bid of 1.08501 over
// an ask of 1.08500.
const HostileCase kHostile[] = {
    {"time_float",
     "UPDATE quotes SET time_msc = 1e300 WHERE symbol = 'EURUSD'",
     {},
     "table quotes, field time_msc"},
    {"time_huge_negative",
     "UPDATE quotes SET time_msc = -9000000000000000000",
     {},
     "table quotes, field time_msc"},
    {"time_max",
     "UPDATE positions SET time_msc = 9223372036854775807",
     {},
     "table positions, field time_msc"},
    {"time_next_month",
     "UPDATE deals SET time_msc = time_msc + 30 * 86400000",
     {},
     "table deals, field time_msc"},
    {"time_text",
     "UPDATE positions SET time_update_msc = 'soon'",
     {},
     "table positions, field time_update_msc"},
    {"counter_float",
     "UPDATE meta SET value = 1.5e19 WHERE key = 'next_order'",
     {},
     "table meta, field next_order"},
    {"counter_max",
     "UPDATE meta SET value = 9223372036854775807 WHERE key = 'next_deal'",
     {},
     "table meta, field next_deal"},
    {"counter_missing", "DELETE FROM meta WHERE key = 'next_order'", {}, "table meta, field next_order"},
    {"ticket_max",
     "UPDATE positions SET ticket = 9223372036854775807 WHERE ticket = (SELECT min(ticket) FROM positions)",
     {},
     "table positions, field ticket"},
    {"ticket_negative", "UPDATE deals SET order_ticket = -5", {}, "table deals, field order_ticket"},
    {"ticket_float", "UPDATE deals SET position_id = 1000001.5", {}, "table deals, field position_id"},
    {"magic_float", "UPDATE positions SET magic = 0.5", {}, "table positions, field magic"},
    {"price_nan", "UPDATE quotes SET bid = ? WHERE symbol = 'EURUSD'", kNaN, "table quotes, field bid"},
    {"price_infinite", "UPDATE positions SET price_open = ?", kInf, "table positions, field price_open"},
    {"stop_minus_infinite", "UPDATE positions SET sl = ?", -kInf, "table positions, field sl"},
    {"price_zero",
     "UPDATE quotes SET bid = 0, ask = 0 WHERE symbol = 'XAUUSD'",
     {},
     "table quotes, field bid"},
    {"ask_below_bid",
     "UPDATE quotes SET ask = bid / 2 WHERE symbol = 'EURUSD'",
     {},
     "table quotes, field ask"},
    // Prices that are none once shown on the symbol's grid.
    {"bid_rounds_to_zero",
     "UPDATE quotes SET bid = 0.000001 WHERE symbol = 'EURUSD'",
     {},
     "table quotes, field bid: not positive"},
    {"bid_and_ask_round_to_zero",
     "UPDATE quotes SET bid = 0.004, ask = 0.0049 WHERE symbol = 'XAUUSD'",
     {},
     "table quotes, field bid: not positive"},
    {"ask_below_bid_on_the_grid",
     "UPDATE quotes SET bid = 1.085006, ask = 1.085004 WHERE symbol = 'EURUSD'",
     {},
     "table quotes, field ask: below the bid"},
    {"volume_negative", "UPDATE positions SET volume = -0.1", {}, "table positions, field volume"},
    {"volume_zero", "UPDATE positions SET volume = 0", {}, "table positions, field volume"},
    {"profit_nan", "UPDATE deals SET profit = ?", kNaN, "table deals, field profit"},
    {"balance_text", "UPDATE accounts SET balance = 'lots'", {}, "table accounts, field balance"},
    {"balance_huge", "UPDATE accounts SET balance = 1e300", {}, "table accounts, field balance"},
    {"leverage_zero", "UPDATE accounts SET leverage = 0", {}, "table accounts, field leverage"},
    {"unknown_symbol", "UPDATE positions SET symbol = 'NOPE'", {}, "table positions, field symbol"},
    {"position_type", "UPDATE positions SET type = 7", {}, "table positions, field type"},
    {"deal_entry", "UPDATE deals SET entry = -1", {}, "table deals, field entry"},
    {"unknown_format", "UPDATE meta SET value = 2 WHERE key = 'format'", {}, "table meta, field format"},
    {"no_account", "DELETE FROM accounts", {}, "table accounts"},
    {"missing_table", "DROP TABLE deals", {}, "cannot read"},
};

// Shared by the three suites below: fill() makes a good file, the test spoils it, and
// expect_refused() checks the start that follows.
class StoredValueTest : public mt5test::SimTest {
protected:
    // An account with a position (stop and target set), deals and prices.
    void fill() {
        // The price comes first because the stop at 1.09500 and the target at 1.10500 must lie on
        // either side of it for the buy to be accepted.
        sim::set_tick("EURUSD", 1.10000, 1.10012);
        open("EURUSD", ORDER_TYPE_BUY, 0.1, 1.09500, 1.10500);
        open("XAUUSD", ORDER_TYPE_SELL, 0.2);
        // Adds a deal that belongs to no trade, so the deals table holds more than the two
        // openings.
        sim::deposit(100);
        // The terminal has to let go of the file before a test edits or replaces it from outside.
        mt5::shutdown();
    }
    // initialize() refuses the folder with one console line naming `names`,
    // and leaves the file as it is.
    void expect_refused(const char* names) {
        // Taken after the damage was done, so the comparison at the end shows what the refused
        // starts did and not what the test did.
        const std::string bytes = read_file(db_file());
        // The second attempt shows that a refusal is repeatable: the first one neither mended the
        // file nor left anything behind that lets the next start succeed.
        for (int attempt = 0; attempt < 2; ++attempt) {
            mt5::sim::reset(options());
            // Made anew in each attempt, so the count of one line below holds for each start by
            // itself.
            base::ConsoleCapture console;
            EXPECT_FALSE(mt5::initialize());
            EXPECT_EQ(last_error(),
                      (Error{RES_E_INTERNAL_FAIL_INIT, "IPC initialize failed, cannot read terminal.db"}));
            // A fatal assertion, because the next line reads element 0. It leaves only this
            // function, not the test that called it.
            ASSERT_EQ(console.lines().size(), 1u);
            const std::string line = console.lines()[0];
            EXPECT_NE(line.find(db_file().string()), std::string::npos) << line;
            EXPECT_NE(line.find(names), std::string::npos) << line;
            // These are the texts that the cases balance_text, time_text and unknown_symbol store.
            // The console line names the place of a bad value but must not repeat the value.
            for (const char* stored : {"lots", "soon", "NOPE"})
                EXPECT_EQ(line.find(stored), std::string::npos) << line;
            // A refused start must not leave a half-read account that callers could query.
            EXPECT_FALSE(account_info());
        }
        // Compared with == inside EXPECT_TRUE, so a failure prints the short message and not two
        // binary files.
        EXPECT_TRUE(read_file(db_file()) == bytes) << "the database changed";
    }
};

class HostileValueTest : public StoredValueTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileValueTest, InitializeFailsNamingTableAndField) {
    fill();
    {
        // The inner scope ends this connection before expect_refused() reads the bytes of the
        // file.
        Sql sql(db_file());
        sql.exec(GetParam().sql, GetParam().value);
    }
    expect_refused(GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileValueTest, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

struct DamageCase {
    const char* name;
    // A plain function pointer: the lambdas in the table capture nothing and so convert to it. It
    // gets the whole file and returns what is to stand in its place.
    std::string (*damage)(const std::string& bytes);
};

// The four kinds fail at different depths. 60 bytes are less than SQLite's 100-byte file header,
// and the garbage keeps the right length with no valid header. The last kind keeps the first 4096
// bytes, so the header still looks right and only later reads meet zeros. It needs a file longer
// than 4096 bytes, as the subtraction would wrap around otherwise.
const DamageCase kDamage[] = {
    {"truncated_to_half", [](const std::string& b) { return b.substr(0, b.size() / 2); }},
    {"truncated_header", [](const std::string& b) { return b.substr(0, 60); }},
    {"garbage", [](const std::string& b) { return std::string(b.size(), 'x'); }},
    {"pages_zeroed",
     [](const std::string& b) { return b.substr(0, 4096) + std::string(b.size() - 4096, '\0'); }},
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedFileTest : public StoredValueTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedFileTest, InitializeFailsAndTheFileIsLeftAsItIs) {
    fill();
    // Many deals: the tables span many pages.
    ASSERT_TRUE(mt5::initialize());
    // Each deposit adds one deal, so a hundred of them make the file long enough for the cut and
    // the zeroed pages to hit table rows.
    for (int i = 0; i < 100; ++i) sim::deposit(1);
    mt5::shutdown();
    // The argument is worked out in full before the write starts, so reading and writing the same
    // path do not collide.
    testsupport::write_file(db_file(), GetParam().damage(read_file(db_file())));
    // Only the file name is expected here: with damage of this kind, which table fails first is
    // not something the test fixes.
    expect_refused("terminal.db");
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedFileTest, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

// Files in the database's place that are not, or no longer, the terminal's:
// never taken for a new one.
struct ForeignCase {
    const char* name;
    // Either replaces the file at this path or edits the one that fill() left there.
    void (*make)(const std::filesystem::path& db);
    const char* names;
};

void PrintTo(const ForeignCase& c, std::ostream* os) {
    *os << c.name;
}

// An SQLite file in the rollback journal mode: one the terminal did not make.
void sqlite_file(const std::filesystem::path& db, const char* sql) {
    // Emptying the file first drops the terminal's tables. SQLite takes a file of zero length for
    // a new database, so the statement that follows starts from nothing.
    testsupport::write_file(db, "");
    Sql(db).exec(sql);
}

// Setting user_version writes a header without creating a table, which makes a valid SQLite file
// that is neither empty nor filled. The last case keeps the terminal's own file and takes two
// tables out of it.
const ForeignCase kForeign[] = {
    {"empty", [](const std::filesystem::path& db) { testsupport::write_file(db, ""); }, "(empty file)"},
    {"no_tables", [](const std::filesystem::path& db) { sqlite_file(db, "PRAGMA user_version = 7"); },
     "(no tables)"},
    {"another_programs_tables",
     [](const std::filesystem::path& db) { sqlite_file(db, "CREATE TABLE notes(text TEXT)"); },
     "(table meta: missing)"},
    {"some_tables",
     [](const std::filesystem::path& db) {
         // Both tables are gone, yet the console line is expected to name just deals: the first
         // one missed is reported and the check ends there.
         Sql sql(db);
         sql.exec("DROP TABLE deals");
         sql.exec("DROP TABLE quotes");
     },
     "(table deals: missing)"},
};

class ForeignFileTest : public StoredValueTest, public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignFileTest, InitializeRefusesItAndLeavesItAsItIs) {
    fill();
    GetParam().make(db_file());
    expect_refused(GetParam().names);
    // A start that had begun to write to a file in rollback mode could leave this journal beside
    // it.
    EXPECT_FALSE(std::filesystem::exists(db_file().string() + "-journal"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ForeignFileTest, ::testing::ValuesIn(kForeign),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the earlier version's files ----

class ImportTest : public mt5test::SimTest {
protected:
    // Does not call the base SetUp. The earlier files must lie in the folder before the first
    // initialize(), because that call does the import, and each test makes it itself.
    void SetUp() override {
        clock_ =
            std::make_shared<base::FakeClock>(std::chrono::system_clock::from_time_t(mt5test::kStartSeconds));
        base::set_clock(clock_);
        mt5test::copy_golden(dir_.path());
        mt5::sim::reset(options());
    }
};

TEST_F(ImportTest, AccountComesOverOnceAndTheFilesAreSetAside) {
    // Read before initialize(), which moves both files to other names.
    const std::string accounts = read_file(accounts_file()), state = read_file(state_file());
    ASSERT_TRUE(mt5::initialize()) << last_error().str();
    EXPECT_FALSE(std::filesystem::exists(accounts_file()));
    EXPECT_FALSE(std::filesystem::exists(state_file()));
    // The same bytes under the new name: the originals are renamed or copied whole, not written
    // out again from what was parsed.
    EXPECT_EQ(read_file(dir_.path() / "accounts.json.imported"), accounts);
    EXPECT_EQ(read_file(dir_.path() / "state.json.imported"), state);

    const auto held = positions();
    ASSERT_EQ(held.size(), 2u);
    // Prices and volumes below are compared exactly, without a tolerance, so a value that changed
    // in its last digit on the way from JSON to the database would fail.
    EXPECT_EQ(held[0].ticket, 1000001u);
    EXPECT_EQ(held[0].symbol, "EURUSD");
    EXPECT_EQ(held[0].type, POSITION_TYPE_BUY);
    EXPECT_EQ(held[0].volume, 0.05);
    EXPECT_EQ(held[0].price_open, 1.10012);
    EXPECT_EQ(held[0].sl, 1.095);
    EXPECT_EQ(held[0].tp, 1.105);
    EXPECT_EQ(held[0].magic, 123456u);
    EXPECT_EQ(held[0].comment, "AI_Trade_BUY");
    EXPECT_EQ(held[1].ticket, 1000002u);
    EXPECT_EQ(held[1].symbol, "XAUUSD");
    EXPECT_EQ(held[1].type, POSITION_TYPE_SELL);
    EXPECT_EQ(held[1].volume, 0.2);
    EXPECT_EQ(balance(), 10254.10);
    EXPECT_EQ(symbol_info_tick("EURUSD")->bid, 1.101);
    EXPECT_EQ(symbol_info_tick("EURUSD")->ask, 1.10112);
    const auto deals = sim::deals();
    ASSERT_EQ(deals.size(), 6u);
    EXPECT_EQ(deals.front().ticket, 5000001u);
    EXPECT_EQ(deals.back().comment, "Deposit");
    // The stored password hash still lets the trader in.
    EXPECT_TRUE(mt5::login(mt5test::kDemoLogin, mt5test::demo_password(), mt5test::kDemoServer));

    // Trades once after the import to see which numbers are given out next.
    const auto next = order_send(mt5test::market_deal("EURUSD", ORDER_TYPE_BUY, 0.01, 1.10112));
    ASSERT_EQ(next->retcode, TRADE_RETCODE_DONE);
    // The highest ticket held is 1000002, so a counter worked out from the open positions would
    // give 1000003. 1000006 shows that the stored counter came over. The deals run on from six,
    // 5000001 to 5000006, to 5000007.
    EXPECT_EQ(next->order, 1000006u);
    EXPECT_EQ(next->deal, 5000007u);

    // Files of the earlier kind showing up again are not read a second time.
    mt5::shutdown();
    // Not valid JSON, so a start that tried to read it would fail. That the start succeeds and the
    // text stays as written shows that the file is not touched once a database exists.
    testsupport::write_file(accounts_file(), "{{{");
    mt5test::copy_golden(dir_.path() / "..");  // elsewhere: a harmless copy
    mt5::sim::reset(options());
    ASSERT_TRUE(mt5::initialize()) << last_error().str();
    // Two imported positions and the one opened above. The deals go from six to seven in the same
    // way, so nothing was imported twice.
    EXPECT_EQ(positions().size(), 3u);
    EXPECT_EQ(sim::deals().size(), 7u);
    EXPECT_EQ(read_file(accounts_file()), "{{{");
    // The copy went to the parent of the test's folder, which is not removed along with it.
    for (const char* name : {"accounts.json", "state.json"})
        std::filesystem::remove(dir_.path() / ".." / name);
}

TEST_F(ImportTest, DamagedStateFileImportsNothing) {
    // Cuts the state file short while accounts.json stays whole, so one of the two files can be
    // read and the other cannot.
    testsupport::write_file(state_file(), read_file(state_file()).substr(0, 500));
    const std::string torn = read_file(state_file());
    base::ConsoleCapture console;
    EXPECT_FALSE(mt5::initialize());
    EXPECT_EQ(last_error(),
              (Error{RES_E_INTERNAL_FAIL_INIT, "IPC initialize failed, cannot read state.json"}));
    // The torn file stays under its own name, since setting it aside would suggest that it had
    // been imported.
    EXPECT_EQ(read_file(state_file()), torn);
    EXPECT_TRUE(std::filesystem::exists(accounts_file()));
    // No database may be left, not even an empty one: the next start would take it for the account
    // and never look at the earlier files again.
    EXPECT_FALSE(std::filesystem::exists(db_file()));

    // Mended, it comes over whole.
    mt5test::copy_golden(dir_.path());
    // Drops the state of the failed start, so the second one looks at the folder afresh.
    mt5::sim::reset(options());
    ASSERT_TRUE(mt5::initialize()) << last_error().str();
    EXPECT_EQ(positions().size(), 2u);
}

// ---- the call log ----

TEST(CallLogTest, ShippedProgramRecordsNoCall) {
    mt5test::TempDir dir;
    ::setenv("VELMARIN_TERMINAL_DIR", dir.path().c_str(), 1);
    // The flag holds for the whole test program, so the old value is kept and put back after the
    // check.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no test has switched the log on
    // The child process reports through its exit code: 0 if all three calls succeeded and the log
    // is still empty, otherwise 1. The calls must succeed, or an empty log would prove nothing.
    EXPECT_EXIT(
        {
            const bool ok = mt5::initialize() && mt5::account_info() && mt5::symbol_info_tick("EURUSD");
            mt5::shutdown();
            std::_Exit(ok && mt5::sim::calls().empty() && mt5::sim::count_calls("initialize") == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
    ::unsetenv("VELMARIN_TERMINAL_DIR");
    mt5::sim::reset();
    // Empties the log first, so the count of exactly one below can come only from the next call.
    mt5::sim::clear_calls();
    mt5::initialize();
    EXPECT_EQ(mt5::sim::count_calls("initialize"), 1u);  // a test's terminal records
    mt5::sim::reset();
}

// ---- changes the disk does not take ----

using mt5test::market_deal;

// One kind of change that the full disk refuses and that must go through unaltered once there is
// room.
struct Refusal {
    const char* name;
    // Built from the position the test holds, as the ticket and the current price are known only
    // at run time.
    TradeRequest (*request)(const TradePosition& held);
};

// Covers a new position, a full close, a close of 0.05 out of 0.1, and a change of levels. The
// last makes no deal and moves no balance, which the test allows for when it counts.
const Refusal kRefusals[] = {
    {"open", [](const TradePosition&) { return market_deal("EURUSD", ORDER_TYPE_SELL, 0.2, 1.10000); }},
    {"close", [](const TradePosition& p) { return mt5test::close_deal(p, p.price_current); }},
    {"partial_close",
     [](const TradePosition& p) { return mt5test::close_deal(p, p.price_current).volume(0.05); }},
    {"modify",
     [](const TradePosition& p) {
         return TradeRequest{}
             .action(TRADE_ACTION_SLTP)
             .symbol(p.symbol)
             .position(p.ticket)
             .sl(1.09)
             .tp(1.12);
     }},
};

void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

class FullDiskTest : public mt5test::SimTest, public ::testing::WithParamInterface<Refusal> {
protected:
    void SetUp() override {
        // Must come before the base SetUp, which opens the database: a file system layer has to be
        // in place when SQLite opens the file.
        mt5test::install_fault_vfs();
        SimTest::SetUp();
    }
    void TearDown() override {
        // Runs after a failed assertion too. Writes must work again before the base class closes
        // the terminal, and the switch must not stay on for the next test.
        mt5test::fail_writes(false);
        SimTest::TearDown();
    }
};

TEST_P(FullDiskTest, ChangeIsRefusedAndNothingIsLost) {
    sim::set_tick("EURUSD", 1.10000, 1.10012);
    const Ticket held = open("EURUSD", ORDER_TYPE_BUY, 0.1);
    // A copy, used to build both requests and to compare with the position after the refusal.
    const TradePosition p = positions().at(0);
    const double before_balance = balance();
    const std::size_t before_deals = sim::deals().size();

    base::ConsoleCapture console;
    // Switched on only after the position is open and the account noted, so the change under test
    // is the first one to fail.
    mt5test::fail_writes(true);
    const auto r = order_send(GetParam().request(p));
    // The call does return an answer. The refusal is given by its return code, not by an empty
    // result.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->retcode, TRADE_RETCODE_ERROR);
    EXPECT_EQ(r->comment, "Request processing error");
    // Zero for both numbers: a refused change must not tell the caller of an order or a deal that
    // was not kept.
    EXPECT_EQ(r->order, 0u);
    EXPECT_EQ(r->deal, 0u);
    ASSERT_EQ(console.lines().size(), 1u);
    EXPECT_NE(console.lines()[0].find("Simulated terminal: cannot save the account"), std::string::npos);
    EXPECT_NE(console.lines()[0].find(db_file().string()), std::string::npos);
    EXPECT_NE(console.lines()[0].find("database or disk is full"), std::string::npos) << console.lines()[0];
    // In memory the account is as it was.
    ASSERT_EQ(positions().size(), 1u);
    EXPECT_EQ(positions()[0].volume, p.volume);
    EXPECT_EQ(positions()[0].sl, p.sl);
    EXPECT_EQ(balance(), before_balance);
    EXPECT_EQ(sim::deals().size(), before_deals);
    // A deposit has no answer to carry a code, so it reports the failed save by throwing. The
    // balance must be taken back here as well.
    EXPECT_THROW(sim::deposit(5), std::runtime_error);
    EXPECT_EQ(balance(), before_balance);

    // Room again: the same request goes through, and only it is kept.
    mt5test::fail_writes(false);
    // Sent again from the same copy. This works only because the refused attempt left the position
    // as it was, for instance still at 0.1 after the refused partial close.
    const auto again = order_send(GetParam().request(p));
    ASSERT_EQ(again->retcode, TRADE_RETCODE_DONE) << again->comment;
    // What memory holds now is compared with what the restart reads from the disk.
    const auto after = positions();
    const double after_balance = balance();
    ASSERT_TRUE(restart()) << last_error().str();
    ASSERT_EQ(positions().size(), after.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(positions()[i].ticket, after[i].ticket);
        EXPECT_EQ(positions()[i].volume, after[i].volume);
        EXPECT_EQ(positions()[i].sl, after[i].sl);
    }
    EXPECT_EQ(balance(), after_balance);
    // One deal more for an open or a close, none for a change of levels, whose answer has deal 0.
    // A row left over from the refused order or deposit would make the count too high.
    EXPECT_EQ(sim::deals().size(), before_deals + (again->deal ? 1 : 0));
    if (again->order) {
        // A new order's number lies above the one already used. The change of levels has none and
        // is skipped.
        EXPECT_GT(again->order, held);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDiskTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

using LockTest = mt5test::SimTest;

TEST_F(LockTest, DatabaseLockedByAnotherProgramRefusesTheChange) {
    sim::set_tick("EURUSD", 1.10000, 1.10012);
    // A second connection to the same file, standing in for another program.
    Sql other(db_file());
    // Takes SQLite's write lock at once, without waiting for a first write, so the terminal's save
    // is sure to meet it.
    other.exec("BEGIN IMMEDIATE");
    base::ConsoleCapture console;
    const auto r = order_send(market_deal("EURUSD", ORDER_TYPE_BUY, 0.1, 1.10012));
    EXPECT_EQ(r->retcode, TRADE_RETCODE_ERROR);
    ASSERT_EQ(console.lines().size(), 1u);
    EXPECT_NE(console.lines()[0].find("database is locked"), std::string::npos) << console.lines()[0];
    // The position was not saved, so it must not appear in memory either.
    EXPECT_TRUE(positions().empty());
    // Frees the lock without having changed anything; the same order is then accepted, with no
    // restart needed.
    other.exec("ROLLBACK");
    EXPECT_NE(open("EURUSD", ORDER_TYPE_BUY, 0.1), 0u);
    ASSERT_TRUE(restart());
    // One position, not two: the refused order did not reach the file later on.
    EXPECT_EQ(positions().size(), 1u);
}

// A real full disk: a small tmpfs, where the test may mount one.
TEST(TmpfsTest, FullDiskRefusesAndKeepsEveryDoneTrade) {
    mt5test::TempDir mount_point;
    // Mounting needs privileges that an ordinary user lacks, so the test is skipped there and not
    // failed.
    if (::mount("tmpfs", mount_point.path().c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // Declared after mount_point and so destroyed before it: the mount is gone by the time the
    // folder is deleted, also when an assertion ends the test early.
    struct Unmount {
        const std::filesystem::path& at;
        ~Unmount() {
            // The terminal is reset first, so it does not go on using files on the mount.
            // MNT_DETACH then takes the mount out of the tree even if something on it is still
            // open.
            mt5::sim::reset();
            base::set_clock(nullptr);
            ::umount2(at.c_str(), MNT_DETACH);
        }
    } unmount{mount_point.path()};
    auto clock =
        std::make_shared<base::FakeClock>(std::chrono::system_clock::from_time_t(mt5test::kStartSeconds));
    base::set_clock(clock);
    sim::Options o;
    o.data_dir = mount_point.path() / "terminal";
    // Prices stand still, so the fixed prices in the loop stay good for every order.
    o.random_walk = false;
    sim::reset(o);
    ASSERT_TRUE(mt5::initialize());
    {
        // Everything left is taken.
        std::ofstream filler(mount_point.path() / "filler", std::ios::binary);
        // The mount holds 1 MiB, which is at most 256 blocks of 4096 bytes. The database exists
        // already, and the filler takes what is left beside it.
        const std::string block(4096, 'f');
        // Ends when the stream fails, which is how the full disk shows here.
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    base::ConsoleCapture console;
    // Opens and closes in turn until the disk refuses one.
    bool refused = false;
    // Counts the trades that were reported as done, for comparison with the stored deals at the
    // end.
    std::size_t done = 0;
    Ticket open_ticket = 0;
    // The limit only keeps the loop from running forever if the disk never refuses. The files may
    // still have room inside them, so many trades can pass first.
    for (int i = 0; i < 20000 && !refused; ++i) {
        // A ticket of 0 means that nothing is open and the next order is a buy; otherwise that
        // position is closed. At most one position is open at a time.
        const auto r = open_ticket
                           ? order_send(mt5test::close_deal(positions_get(open_ticket)->at(0), 1.10000))
                           : order_send(market_deal("EURUSD", ORDER_TYPE_BUY, 0.01, 1.10012));
        ASSERT_TRUE(r);
        if (r->retcode == TRADE_RETCODE_DONE) {
            ++done;
            open_ticket = open_ticket ? 0 : r->order;
        } else {
            // Any other code would mean that the order itself was bad, and must not be counted as
            // the full disk.
            ASSERT_EQ(r->retcode, TRADE_RETCODE_ERROR) << r->comment;
            refused = true;
        }
    }
    EXPECT_TRUE(refused);
    EXPECT_GE(console.count("Simulated terminal: cannot save the account"), 1u);
    // Taken from memory after the refusal, and compared below with what the restart finds.
    const auto held = mt5::positions_get().value();
    const std::size_t deals = sim::deals().size();
    // Makes room again before the terminal is closed and opened, so the restart does not run into
    // the full disk itself.
    std::filesystem::remove(mount_point.path() / "filler");
    mt5::shutdown();
    sim::reset(o);
    ASSERT_TRUE(mt5::initialize()) << last_error().str();
    const auto again = mt5::positions_get().value();
    ASSERT_EQ(again.size(), held.size());
    // Empty if the refused order was an opening, one position if it was a close.
    if (!held.empty()) {
        EXPECT_EQ(again[0].ticket, held[0].ticket);
    }
    EXPECT_EQ(sim::deals().size(), deals);
    // Each done trade, opening or closing, leaves exactly one deal, so this catches both a lost
    // trade and a refused one that was kept.
    EXPECT_EQ(deals, done);
}

}  // namespace

namespace {

using AnotherProgramTest = mt5test::SimTest;

// What another program committed is read before the next change is made.
TEST_F(AnotherProgramTest, ItsChangesAreReadBeforeTheNextChange) {
    sim::set_tick("EURUSD", 1.10000, 1.10012);
    const Ticket mine = open("EURUSD", ORDER_TYPE_BUY, 0.1);
    // Copied now, because the close below is built for a position that will be gone from the
    // database by then.
    const TradePosition p = positions().at(0);
    const double start = balance();
    {
        // Changes the file while the terminal is running and still has the old rows in memory. The
        // one transaction makes the three changes visible together.
        Sql other(db_file());
        other.exec("BEGIN IMMEDIATE");
        other.exec("DELETE FROM positions WHERE ticket = " + std::to_string(mine));
        other.exec("UPDATE accounts SET balance = balance + 500");
        other.exec("UPDATE meta SET value = value + 10 WHERE key = 'next_order'");
        other.exec("COMMIT");
    }
    // Had the terminal trusted its memory, it would have closed a position that no longer exists
    // and written the old balance over the new one.
    const auto close = order_send(mt5test::close_deal(p, p.price_current));
    EXPECT_EQ(close->retcode, TRADE_RETCODE_INVALID);  // gone before the request came
    const Ticket next = open("EURUSD", ORDER_TYPE_BUY, 0.1);
    // The counter stood at mine + 1 and the other program added 10, which gives mine + 11. The
    // refused close used up no number.
    EXPECT_EQ(next, mine + 11);
    // Opening a position leaves the balance alone, so only the 500 from outside is added.
    EXPECT_EQ(balance(), start + 500);
    ASSERT_EQ(positions().size(), 1u);
    EXPECT_EQ(positions()[0].ticket, next);
    // After the restart the same must hold from the file alone: the terminal's own save kept the
    // other program's changes.
    ASSERT_TRUE(restart());
    EXPECT_EQ(positions().size(), 1u);
    EXPECT_EQ(balance(), start + 500);
}

}  // namespace

namespace {

// ---- what the terminal writes, it reads back ----

using mt5test::market_deal;

const char* const kSymbols[] = {"XAUUSD", "EURUSD", "GBPUSD", "USDJPY", "AUDUSD", "XAGUSD"};

// Everything the database keeps, as the library shows it.
std::string shown() {
    std::ostringstream out;
    // 17 significant digits tell any two doubles apart, so equal text means equal numbers and no
    // small rounding can hide.
    out.precision(17);
    for (const char* symbol : kSymbols) {
        const auto t = symbol_info_tick(symbol);
        // A missing tick is written as -1, which no price can be, so a symbol lost at the restart
        // shows as a difference.
        out << symbol << ' ' << (t ? t->bid : -1) << ' ' << (t ? t->ask : -1) << ' ' << (t ? t->time_msc : -1)
            << '\n';
    }
    // With no answer the list is simply empty, so the function also works while the terminal is
    // down.
    for (const TradePosition& p : positions_get().value_or(std::vector<TradePosition>{}))
        out << "position " << p.ticket << ' ' << p.type << ' ' << p.volume << ' ' << p.price_open << ' '
            << p.sl << ' ' << p.tp << ' ' << p.magic << ' ' << p.comment << '\n';
    for (const sim::Deal& d : sim::deals())
        out << "deal " << d.ticket << ' ' << d.order << ' ' << d.type << ' ' << d.entry << ' ' << d.reason
            << ' ' << d.volume << ' ' << d.price << ' ' << d.profit << ' ' << d.comment << '\n';
    const auto a = account_info();
    out << "balance " << (a ? a->balance : -1) << '\n';
    return out.str();
}

TradePosition held(std::size_t i) {
    // Both value() and at() throw when there is no such position, so a wrong index fails the test
    // and does not read past the end.
    return positions_get().value().at(i);
}

int sent(const TradeRequest& r) {
    const auto answer = order_send(r);
    // -1 stands for no answer at all and matches none of the codes the cases expect.
    return answer ? answer->retcode : -1;
}

TradeRequest stops(const TradePosition& p, double sl, double tp) {
    return TradeRequest{}.action(TRADE_ACTION_SLTP).symbol(p.symbol).position(p.ticket).sl(sl).tp(tp);
}

// The walk is on only while the clock moves. It is switched off again so that the later reads
// before and after the restart find the same prices.
void walk(std::shared_ptr<base::FakeClock>& clock, std::chrono::seconds how_long) {
    sim::set_random_walk(true);
    clock->advance(how_long);
    symbol_info_tick("EURUSD");  // the prices walk up to the clock
    sim::set_random_walk(false);
}

// AUDUSD quoted in whole dollars.
void coarse_audusd() {
    // The three fields describe the same grid and are changed together: no decimals, with both the
    // point and the smallest step equal to 1.
    sim::update_symbol("AUDUSD", [](SymbolInfo& s) {
        s.digits = 0;
        s.point = 1;
        s.trade_tick_size = 1;
    });
}

struct WriteCase {
    const char* name;
    // Runs against the terminal the test has prepared, with the EURUSD buy as held(0) and the
    // XAUUSD sell as held(1).
    void (*call)(std::shared_ptr<base::FakeClock>& clock);
    // May be null. Symbol terms are not read back from the database, so a case that changed them
    // has to set them again before the next start.
    void (*symbols)();    // the symbol terms in force, again at the restart
    // Compared both with the number of refusal lines and with the number of all lines, so 0 means
    // a silent console.
    std::size_t refused;  // changes the terminal refuses to save, with a console line each
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

using Clock = std::shared_ptr<base::FakeClock>;

// Some cases write rows, others are turned down before anything is saved. The prepared buy has its
// stop at 1.09500 and its target at 1.10500, so a bid of 1.09400 or 1.10600 goes through one of
// them and makes the terminal close it by itself.
const WriteCase kWrites[] = {
    {"open",
     [](Clock&) {
         EXPECT_EQ(sent(market_deal("GBPUSD", ORDER_TYPE_SELL, 0.3, 1.27000, 1.28, 1.26)),
                   TRADE_RETCODE_DONE);
     },
     nullptr, 0},
    {"close",
     [](Clock&) { EXPECT_EQ(sent(mt5test::close_deal(held(0), held(0).price_current)), TRADE_RETCODE_DONE); },
     nullptr, 0},
    {"partial_close",
     [](Clock&) {
         // Closes 0.03 of 0.1, so a position of 0.07 has to survive the restart.
         EXPECT_EQ(sent(mt5test::close_deal(held(0), held(0).price_current).volume(0.03)),
                   TRADE_RETCODE_DONE);
     },
     nullptr, 0},
    {"modify", [](Clock&) { EXPECT_EQ(sent(stops(held(0), 1.09, 1.12)), TRADE_RETCODE_DONE); }, nullptr, 0},
    {"stop_reached", [](Clock&) { sim::set_tick("EURUSD", 1.09400, 1.09412); }, nullptr, 0},
    {"target_reached", [](Clock&) { sim::set_tick("EURUSD", 1.10600, 1.10612); }, nullptr, 0},
    {"levels_beyond_any_price",
     [](Clock&) {
         // 1e300 is a finite number but far outside what the start would accept. The order is
         // turned down as invalid before any save, so no console line is expected.
         EXPECT_EQ(sent(stops(held(0), 1.09, 1e300)), TRADE_RETCODE_INVALID_STOPS);
         EXPECT_EQ(sent(market_deal("EURUSD", ORDER_TYPE_BUY, 0.1, 1.10012, 0, 2e9)),
                   TRADE_RETCODE_INVALID_STOPS);
     },
     nullptr, 0},
    {"ticks",
     [](Clock&) {
         sim::set_tick("USDJPY", 151.123, 151.138);
         sim::set_bid("GBPUSD", 1.25);
         sim::step_bid("XAGUSD", -0.5);
         sim::set_bid("AUDUSD", 0.00001);  // the lowest price on its grid
     },
     nullptr, 0},
    {"ticks_that_are_no_price",
     [](Clock&) {
         // Above zero as given, but 0.00000 on a grid of five decimals. If it were stored, the
         // next start would refuse the file.
         EXPECT_THROW(sim::set_tick("EURUSD", 0.000001, 0.000002), std::invalid_argument);
         EXPECT_THROW(sim::set_tick("XAUUSD", 0.004, 0.0049), std::invalid_argument);
         // 1.10000 - 1.0999996 leaves 0.0000004, which also rounds to zero.
         EXPECT_THROW(sim::step_bid("EURUSD", -1.0999996), std::invalid_argument);
     },
     nullptr, 0},
    {"coarser_grid",
     [](Clock&) {
         // A good price with five decimals that rounds to 0 once the grid is whole dollars, so the
         // change of terms has to leave a price the next start accepts.
         sim::set_tick("AUDUSD", 0.4, 0.40014);
         coarse_audusd();  // 0.4 is no price in whole dollars
     },
     coarse_audusd, 0},
    {"walk_on_a_coarse_grid",
     [](Clock& clock) {
         sim::set_tick("AUDUSD", 0.4, 0.40014);
         coarse_audusd();
         // The walk sets new prices on the coarse grid, where a small step can round to nothing.
         walk(clock, std::chrono::minutes(10));
     },
     coarse_audusd, 0},
    {"terms_beyond_the_database",
     [](Clock&) {
         // A negative spread would put the ask below the bid, one of the things the start refuses.
         EXPECT_THROW(sim::update_symbol("EURUSD", [](SymbolInfo& s) { s.spread = -50; }),
                      std::invalid_argument);
         // A volume limit this high would let in positions that the start does not accept, so the
         // terms are refused rather than the later trade.
         EXPECT_THROW(sim::update_symbol("EURUSD", [](SymbolInfo& s) { s.volume_max = 1e7; }),
                      std::invalid_argument);
     },
     nullptr, 0},
    {"walk", [](Clock& clock) { walk(clock, std::chrono::minutes(30)); }, nullptr, 0},
    {"walk_across_days", [](Clock& clock) { walk(clock, std::chrono::hours(24 * 5)); }, nullptr, 0},
    {"outside_position",
     [](Clock&) {
         // Price and stop both lie between two steps of the five-decimal grid. Whatever the
         // terminal makes of them has to be the same after the restart.
         sim::add_position({"EURUSD", POSITION_TYPE_SELL, 0.07, 1.100004, 1.1100049, 0, 7, "outside"});
     },
     nullptr, 0},
    {"outside_positions_that_are_none",
     [](Clock&) {
         // One fault in each: a price that rounds to zero, an infinite stop, a target of 2e9, a
         // volume of 1e7, and a comment of 300 characters.
         for (const sim::OutsidePosition& p : {
                  sim::OutsidePosition{"EURUSD", POSITION_TYPE_BUY, 0.1, 0.000004},
                  sim::OutsidePosition{"EURUSD", POSITION_TYPE_BUY, 0.1, 1.1, kInf},
                  sim::OutsidePosition{"EURUSD", POSITION_TYPE_BUY, 0.1, 1.1, 0, 2e9},
                  sim::OutsidePosition{"EURUSD", POSITION_TYPE_BUY, 1e7},
                  sim::OutsidePosition{"EURUSD", POSITION_TYPE_BUY, 0.1, {}, 0, 0, 0, std::string(300, 'c')},
              })
             EXPECT_THROW(sim::add_position(p), std::invalid_argument);
     },
     nullptr, 0},
    {"outside_close", [](Clock&) { EXPECT_TRUE(sim::close_position(held(1).ticket)); }, nullptr, 0},
    {"deposit_and_withdrawal",
     [](Clock&) {
         // Adds 150.5 in all. The negative amount is a withdrawal and has its own row.
         sim::deposit(250.5);
         sim::deposit(-100);
     },
     nullptr, 0},
    {"price_beyond_the_database",
     [](Clock&) {
         // Setting the price raises no error. It is the save made by the next deposit that fails,
         // because prices are written along with the change.
         sim::set_tick("XAUUSD", 2e9, 2e9);
         EXPECT_THROW(sim::deposit(1), std::runtime_error);  // the price goes with the change
         // Back in range before the state is noted, so the price expected after the restart is one
         // that can be stored.
         sim::set_tick("XAUUSD", 2500.10, 2500.40);
     },
     nullptr, 1},
    {"balance_beyond_the_database", [](Clock&) { EXPECT_THROW(sim::deposit(2e13), std::runtime_error); },
     nullptr, 1},
    {"profit_beyond_the_database",
     [](Clock&) {
         // Provides the funds for the order of 500 lots below. The amount itself is still within
         // what can be stored, unlike the 2e13 in the case above.
         sim::deposit(1e12);
         sim::set_tick("XAGUSD", 28.000, 28.030);
         const Ticket big = [] {
             const auto r = order_send(market_deal("XAGUSD", ORDER_TYPE_BUY, 500, 28.030));
             return r ? r->order : 0;
         }();
         ASSERT_NE(big, 0u);
         // The price itself can be stored, but the gain cannot: 500 lots times almost 1e8 is about
         // 5e10, still to be multiplied by the contract size.
         sim::set_tick("XAGUSD", 1e8, 1e8);
         EXPECT_EQ(sent(mt5test::close_deal(positions_get(big)->at(0), 1e8)), TRADE_RETCODE_ERROR);
         // The refused close leaves the position open, and it must still be there after the
         // restart.
         EXPECT_EQ(positions_get(big)->size(), 1u);
     },
     nullptr, 1},
};

class WrittenRowsTest : public mt5test::SimTest, public ::testing::WithParamInterface<WriteCase> {};

// Every row the call wrote is read back at the next start, through every
// check of the start, and shows what the call left.
TEST_P(WrittenRowsTest, NextStartReadsBackWhatTheCallLeft) {
    // Both symbols of the prepared positions get fixed prices, so the numbers in the cases hold in
    // every run.
    sim::set_tick("EURUSD", 1.10000, 1.10012);
    sim::set_tick("XAUUSD", 2500.00, 2500.30);
    open("EURUSD", ORDER_TYPE_BUY, 0.1, 1.09500, 1.10500);
    open("XAUUSD", ORDER_TYPE_SELL, 0.2);
    // Starts after the preparation and stays on through the shutdown and the next start, so a
    // complaint from any of these is counted too.
    base::ConsoleCapture console;
    GetParam().call(clock_);
    // Taken before the shutdown, while the terminal still answers from the state the call left.
    const std::string before = shown();
    mt5::shutdown();
    sim::reset(options());
    // Has to come between the reset, which puts the terms back, and the start, which checks the
    // stored prices against the grid in force.
    if (GetParam().symbols) GetParam().symbols();
    ASSERT_TRUE(mt5::initialize()) << last_error().str();
    // Both sides are text, so a failure shows the very row that differs.
    EXPECT_EQ(shown(), before);
    EXPECT_EQ(console.count("Simulated terminal: cannot save the account"), GetParam().refused);
    // The line before counts the expected refusals; this one makes sure that nothing else was
    // printed.
    EXPECT_EQ(console.lines().size(), GetParam().refused);
}

INSTANTIATE_TEST_SUITE_P(Cases, WrittenRowsTest, ::testing::ValuesIn(kWrites),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
