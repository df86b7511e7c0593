// Cost of the library calls the panel makes most, against the simulated terminal.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/clock.hpp"
#include "mt5/mt5.hpp"
#include "mt5/sim_control.hpp"

namespace {

// A terminal with still prices under a fake clock; in memory unless a folder is given.
class Terminal {
public:
    explicit Terminal(const std::filesystem::path& dir = {}) {
        base::set_clock(
            std::make_shared<base::FakeClock>(std::chrono::system_clock::from_time_t(1772446500)));
        mt5::sim::Options o;
        o.in_memory = dir.empty();
        o.data_dir = dir;
        o.random_walk = false;
        mt5::sim::reset(o);
        if (!mt5::initialize()) throw std::runtime_error(mt5::last_error().str());
    }
    ~Terminal() {
        mt5::sim::reset();
        base::set_clock(nullptr);
    }
};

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

void nothing() {}

// Opens and closes in turn, so the account stays at one position; `after`
// follows each call.
void order_send_pairs(benchmark::State& state, void (*after)() = nothing) {
    const mt5::Tick t = mt5::symbol_info_tick("EURUSD").value();
    const mt5::TradeRequest open = deal(mt5::ORDER_TYPE_BUY, t.ask);
    mt5::Ticket ticket = 0;
    for (auto _ : state) {
        if (ticket == 0) {
            ticket = mt5::order_send(open)->order;
        } else {
            auto close = deal(mt5::ORDER_TYPE_SELL, t.bid).position(ticket);
            benchmark::DoNotOptimize(mt5::order_send(close));
            ticket = 0;
        }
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
    ~PersistedTerminal() {
        terminal_.reset();
        std::filesystem::remove_all(dir_);
    }

private:
    static std::filesystem::path make_dir() {
        char tmpl[] = "/tmp/mt5bench-XXXXXX";
        return mkdtemp(tmpl);
    }
    std::filesystem::path dir_;
    std::unique_ptr<Terminal> terminal_;
};

// The same with the state file: the call hands the state to the writer thread.
void BM_OrderSendPersisted(benchmark::State& state) {
    PersistedTerminal terminal;
    order_send_pairs(state);
}
BENCHMARK(BM_OrderSendPersisted)->Unit(benchmark::kMicrosecond);

// A change and the wait until the state file holds it (fsync and rename included).
void BM_OrderSendFlushed(benchmark::State& state) {
    PersistedTerminal terminal;
    order_send_pairs(state, [] { mt5::sim::flush(); });
}
BENCHMARK(BM_OrderSendFlushed)->Unit(benchmark::kMicrosecond);

// The panel's close-all with the state file: 100 closes in a row.
void BM_CloseAllPersisted(benchmark::State& state) {
    PersistedTerminal terminal;
    const mt5::Tick t = mt5::symbol_info_tick("EURUSD").value();
    std::vector<mt5::Ticket> tickets;
    for (auto _ : state) {
        state.PauseTiming();
        tickets.clear();
        for (int i = 0; i < 100; ++i)
            tickets.push_back(mt5::sim::add_position({.symbol = "EURUSD", .volume = 0.01}));
        mt5::sim::flush();  // the writer starts idle, as after a quiet spell
        state.ResumeTiming();
        for (mt5::Ticket ticket : tickets)
            benchmark::DoNotOptimize(mt5::order_send(deal(mt5::ORDER_TYPE_SELL, t.bid).position(ticket)));
    }
}
BENCHMARK(BM_CloseAllPersisted)->Unit(benchmark::kMillisecond);

void BM_PositionsGet(benchmark::State& state) {
    Terminal terminal;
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
    mt5::sim::Options o;
    o.in_memory = true;
    mt5::sim::reset(o);
    mt5::initialize();
    for (auto _ : state) benchmark::DoNotOptimize(mt5::symbol_info_tick("EURUSD"));
    mt5::sim::reset();
}
BENCHMARK(BM_SymbolInfoTickWalking);

}  // namespace

BENCHMARK_MAIN();
