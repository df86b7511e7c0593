// Cost of the library calls the panel makes most, against the simulated terminal.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>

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

// Opens and closes in turn, so the account stays at one position.
void order_send_pairs(benchmark::State& state) {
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
    }
}

void BM_OrderSend(benchmark::State& state) {
    Terminal terminal;
    order_send_pairs(state);
}
BENCHMARK(BM_OrderSend);

// The same with the state file written (and flushed to disk) on every change.
void BM_OrderSendPersisted(benchmark::State& state) {
    char tmpl[] = "/tmp/mt5bench-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    {
        Terminal terminal(dir);
        order_send_pairs(state);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OrderSendPersisted)->Unit(benchmark::kMicrosecond);

void BM_PositionsGet(benchmark::State& state) {
    Terminal terminal;
    for (int i = 0; i < state.range(0); ++i)
        mt5::sim::add_position(
            {.symbol = i % 2 ? "EURUSD" : "USDJPY", .type = i % 3 ? 0 : 1, .volume = 0.01});
    for (auto _ : state) benchmark::DoNotOptimize(mt5::positions_get());
}
BENCHMARK(BM_PositionsGet)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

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
