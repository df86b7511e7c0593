// Cost of the library calls the panel makes most, against the simulated terminal.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mt5/mt5.hpp"
#include "mt5/sim_control.hpp"
#include "support/terminal.hpp"

namespace {

using bench::Terminal;

// Builds a market request for 0.01 lots of EURUSD with no stop loss or take profit. As it stands
// it opens a position; callers that want a close chain `.position(ticket)` onto the result and
// pass the opposite type. The comment text is the same for both directions.
mt5::TradeRequest deal(int type, double price) {
    return mt5::TradeRequest{}
        .action(mt5::TRADE_ACTION_DEAL)
        .symbol("EURUSD")
        .volume(0.01)
        .type(type)
        .price(price)
        .sl(0)
        .tp(0)
        .deviation(20)
        .magic(123456)
        .comment("AI_Trade_BUY")
        .type_time(mt5::ORDER_TIME_GTC)
        .type_filling(mt5::ORDER_FILLING_IOC);
}

// The default for `after`, so the loop can call the pointer without testing it for null.
void nothing() {}

// Opens and closes in turn, so the account stays at one position; `after`
// follows each call.
void order_send_pairs(benchmark::State& state, void (*after)() = nothing) {
    // Quote and opening request are made once, ahead of the loop, to keep the tick lookup out of
    // the measured time.
    const mt5::Tick t = mt5::symbol_info_tick("EURUSD").value();
    const mt5::TradeRequest open = deal(mt5::ORDER_TYPE_BUY, t.ask);
    // Zero means that no position is open. Pass 1 opens and stores the ticket, pass 2 closes and
    // sets it back to zero, pass 3 opens again. The reported time is thus a mean over opens and
    // closes, and an odd number of passes ends with one position left open.
    mt5::Ticket ticket = 0;
    for (auto _ : state) {
        if (ticket == 0) {
            // The order number of the reply serves as the position ticket in the next pass, so the
            // two must be the same number in the terminal.
            ticket = mt5::order_send(open)->order;
        } else {
            // Selling at the bid closes the buy only because the ticket names it. The ticket
            // differs from pair to pair, so this request is built inside the timed part, unlike
            // the opening one.
            auto close = deal(mt5::ORDER_TYPE_SELL, t.bid).position(ticket);
            benchmark::DoNotOptimize(mt5::order_send(close));
            ticket = 0;
        }
        // Runs inside the timed loop, so whatever the hook costs is counted.
        after();
    }
}

void BM_OrderSend(benchmark::State& state) {
    Terminal terminal;
    order_send_pairs(state);
}
BENCHMARK(BM_OrderSend);

// A terminal on a fresh temporary folder, removed afterwards.
class PersistedTerminal {
public:
    PersistedTerminal() : dir_(make_dir()), terminal_(std::make_unique<Terminal>(dir_)) {}
    // The terminal has to go before its folder does. Left to the implicit member destruction, it
    // would still be alive while its files were being deleted.
    ~PersistedTerminal() {
        terminal_.reset();
        std::filesystem::remove_all(dir_);
    }

private:
    static std::filesystem::path make_dir() {
        // A writable array, since mkdtemp replaces the X's in place. The returned pointer refers
        // to this local array, and the path copies the text before the function returns.
        char tmpl[] = "/tmp/mt5bench-XXXXXX";
        return mkdtemp(tmpl);
    }
    // Declared ahead of `terminal_`, whose initializer reads it; swapping the two would hand over
    // an unconstructed path.
    std::filesystem::path dir_;
    std::unique_ptr<Terminal> terminal_;
};

// The same on disk: each change is committed to the database before the call returns.
void BM_OrderSendPersisted(benchmark::State& state) {
    PersistedTerminal terminal;
    order_send_pairs(state);
}
BENCHMARK(BM_OrderSendPersisted)->Unit(benchmark::kMicrosecond);

// Each call timed on its own: the median and the tail (checkpoints of the
// database's log fall on a few calls).
void BM_OrderSendPersistedTail(benchmark::State& state) {
    PersistedTerminal terminal;
    std::vector<double> us;
    // Room for more than the 20000 registered passes, so no reallocation disturbs the run.
    us.reserve(200000);
    const mt5::Tick t = mt5::symbol_info_tick("EURUSD").value();
    const mt5::TradeRequest open = deal(mt5::ORDER_TYPE_BUY, t.ask);
    mt5::Ticket ticket = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (ticket == 0) {
            ticket = mt5::order_send(open)->order;
        } else {
            benchmark::DoNotOptimize(mt5::order_send(deal(mt5::ORDER_TYPE_SELL, t.bid).position(ticket)));
            ticket = 0;
        }
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(us.begin(), us.end());
    // The index is rounded down: with 20000 samples, 0.99 * 19999 = 19799.01 picks element 19799,
    // leaving 200 slower ones above it. Opens and closes are mixed in the same samples.
    auto at = [&](double q) { return us.empty() ? 0.0 : us[static_cast<std::size_t>(q * (us.size() - 1))]; };
    state.counters["p50_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = us.empty() ? 0.0 : us.back();
}
BENCHMARK(BM_OrderSendPersistedTail)->Unit(benchmark::kMicrosecond)->Iterations(20000);

// A commit of the size order_send makes (a deal, a position, a counter) on
// a WAL database: synchronous NORMAL (1) against FULL (2), an fsync per commit.
void BM_SqliteCommit(benchmark::State& state) {
    char tmpl[] = "/tmp/mt5bench-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    sqlite3* db = nullptr;
    sqlite3_open((dir / "t.db").c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, state.range(0) == 2 ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE d(ticket INTEGER PRIMARY KEY, v REAL, c TEXT);"
                 "CREATE TABLE p(ticket INTEGER PRIMARY KEY, v REAL);"
                 "CREATE TABLE m(k TEXT PRIMARY KEY, v)",
                 nullptr, nullptr, nullptr);
    // Counting up keeps the keys of `d` unique, so its plain INSERT never collides. `n % 7` limits
    // `p` to seven rows: n = 8 adds row 8 to `d`, replaces row 1 of `p` and overwrites the single
    // row of `m`.
    long n = 0;
    for (auto _ : state) {
        ++n;
        const std::string sql = "BEGIN IMMEDIATE; INSERT INTO d VALUES(" + std::to_string(n) +
                                ", 0.01, 'AI_Trade_BUY'); INSERT OR REPLACE INTO p VALUES(" +
                                std::to_string(n % 7) + ", 1.1); INSERT OR REPLACE INTO m VALUES('next', " +
                                std::to_string(n) + "); COMMIT";
        // One call runs the five statements as a single transaction, hence one commit per pass.
        // Building and parsing the SQL is part of the measured time.
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SqliteCommit)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The panel's close-all on disk: 100 closes in a row, each committed.
void BM_CloseAllPersisted(benchmark::State& state) {
    PersistedTerminal terminal;
    const mt5::Tick t = mt5::symbol_info_tick("EURUSD").value();
    std::vector<mt5::Ticket> tickets;
    for (auto _ : state) {
        // Refilling the account is left out of the timing; the reported figure is for the whole
        // batch of 100 closes, not for one.
        state.PauseTiming();
        tickets.clear();
        for (int i = 0; i < 100; ++i)
            tickets.push_back(mt5::sim::add_position({.symbol = "EURUSD", .volume = 0.01}));
        state.ResumeTiming();
        for (mt5::Ticket ticket : tickets)
            benchmark::DoNotOptimize(mt5::order_send(deal(mt5::ORDER_TYPE_SELL, t.bid).position(ticket)));
    }
}
BENCHMARK(BM_CloseAllPersisted)->Unit(benchmark::kMillisecond);

void BM_PositionsGet(benchmark::State& state) {
    Terminal terminal;
    // Mixes symbols and types: i = 0 is USDJPY with type 1, i = 1 EURUSD with type 0, i = 3 EURUSD
    // with type 1. Of 100 positions, 50 are EURUSD and 34 have type 1.
    for (int i = 0; i < state.range(0); ++i)
        mt5::sim::add_position(
            {.symbol = i % 2 ? "EURUSD" : "USDJPY", .type = i % 3 ? 0 : 1, .volume = 0.01});
    for (auto _ : state) benchmark::DoNotOptimize(mt5::positions_get());
}
BENCHMARK(BM_PositionsGet)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_AccountInfo(benchmark::State& state) {
    Terminal terminal;
    for (int i = 0; i < 10; ++i) mt5::sim::add_position({.symbol = "EURUSD", .volume = 0.01});
    for (auto _ : state) benchmark::DoNotOptimize(mt5::account_info());
}
BENCHMARK(BM_AccountInfo);

void BM_CopyRatesFromPos(benchmark::State& state) {
    Terminal terminal;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            mt5::copy_rates_from_pos("XAUUSD", mt5::TIMEFRAME_H1, 0, static_cast<int>(state.range(0))));
}
BENCHMARK(BM_CopyRatesFromPos)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_SymbolInfoTick(benchmark::State& state) {
    Terminal terminal;
    for (auto _ : state) benchmark::DoNotOptimize(mt5::symbol_info_tick("EURUSD"));
}
BENCHMARK(BM_SymbolInfoTick);

// The production path: the walk running on the wall clock.
void BM_SymbolInfoTickWalking(benchmark::State& state) {
    // Set up by hand instead of through `Terminal`, leaving the random walk option at its default.
    mt5::sim::Options o;
    o.in_memory = true;
    mt5::sim::reset(o);
    mt5::initialize();
    for (auto _ : state) benchmark::DoNotOptimize(mt5::symbol_info_tick("EURUSD"));
    mt5::sim::reset();
}
BENCHMARK(BM_SymbolInfoTickWalking);

// The reading calls with the terminal on disk, as the shipped program runs it.
void BM_AccountInfoOnDisk(benchmark::State& state) {
    PersistedTerminal terminal;
    // The same ten positions as in BM_AccountInfo, so the two results differ by the storage alone.
    for (int i = 0; i < 10; ++i) mt5::sim::add_position({.symbol = "EURUSD", .volume = 0.01});
    for (auto _ : state) benchmark::DoNotOptimize(mt5::account_info());
}
BENCHMARK(BM_AccountInfoOnDisk);

void BM_PositionsGetOnDisk(benchmark::State& state) {
    PersistedTerminal terminal;
    for (int i = 0; i < state.range(0); ++i)
        mt5::sim::add_position(
            {.symbol = i % 2 ? "EURUSD" : "USDJPY", .type = i % 3 ? 0 : 1, .volume = 0.01});
    for (auto _ : state) benchmark::DoNotOptimize(mt5::positions_get());
}
BENCHMARK(BM_PositionsGetOnDisk)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_SymbolInfoTickOnDisk(benchmark::State& state) {
    PersistedTerminal terminal;
    for (auto _ : state) benchmark::DoNotOptimize(mt5::symbol_info_tick("EURUSD"));
}
BENCHMARK(BM_SymbolInfoTickOnDisk);

}  // namespace

BENCHMARK_MAIN();
