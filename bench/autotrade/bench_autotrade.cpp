// The engine's costs without the model's latency: one pass on the simulated
// terminal, the time from stop to an ended thread, and the CPU of an engine
// that waits.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "autotrade/fakes.hpp"
#include "base/console.hpp"
#include "mt5/sim_control.hpp"

namespace {

using enginetest::FakeHost;
using enginetest::FakeModel;
using enginetest::Json;
namespace sim = mt5::sim;

struct Terminal {
    Terminal() {
        sim::Options o;
        o.in_memory = true;
        o.random_walk = false;
        sim::reset(o);
        ok = mt5::initialize();
        const auto end = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        if (ok) {
            sim::deposit(1e9);  // every round pays the spread
            sim::set_bars("XAUUSD", mt5::TIMEFRAME_H1,
                          sim::bar_series(sim::BarShape::rising, 50, 2300.0, 1.0, end));
            sim::set_tick("XAUUSD", 2345.10, 2345.60);
        }
    }
    ~Terminal() { sim::reset(); }
    bool ok = false;
};

std::unique_ptr<autotrade::AutoTradeModule> engine_on(FakeHost& host, FakeModel& model) {
    autotrade::EngineOptions o;
    o.model_call = model.call();
    auto e = std::make_unique<autotrade::AutoTradeModule>(host, std::move(o));
    e->update_config(Json{{"max_daily_trades", 1'000'000'000}});
    return e;
}

double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One whole pass on this thread: symbol, 50 bars, indicators, prompt, the
// (instant) model reply, parse, the order and its note and record.
void BM_Pass(benchmark::State& state) {
    Terminal terminal;
    if (!terminal.ok) return state.SkipWithError("no terminal");
    base::ConsoleCapture quiet;
    FakeHost host;
    FakeModel model;
    model.answer(enginetest::kBuy);
    auto e = engine_on(host, model);
    for (auto _ : state) {
        e->_analyze_and_trade();
        state.PauseTiming();
        for (const auto& p : mt5::positions_get().value_or(std::vector<mt5::TradePosition>{}))
            sim::close_position(p.ticket);
        host.clear_notes();
        quiet.clear();
        state.ResumeTiming();
    }
    if (e->daily_trades() != static_cast<int>(state.iterations()))
        state.SkipWithError("a pass placed no order");
}
BENCHMARK(BM_Pass)->Unit(benchmark::kMicrosecond);

// stop() on a waiting engine until its thread has ended.
void BM_StopToIdle(benchmark::State& state) {
    FakeHost host;
    host.connected = false;  // every pass skipped: the thread only waits
    FakeModel model;
    for (auto _ : state) {
        auto e = engine_on(host, model);
        e->update_config(Json{{"enabled", true}, {"interval", 3600}});
        e->start();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto t0 = std::chrono::steady_clock::now();
        e->stop();
        while (e->live_threads() != 0) std::this_thread::yield();
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}
BENCHMARK(BM_StopToIdle)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);

// An enabled engine between two passes, over `seconds`: the process's CPU
// time while this thread sleeps.
void BM_WaitingEngineCpu(benchmark::State& state) {
    Terminal terminal;
    if (!terminal.ok) return state.SkipWithError("no terminal");
    base::ConsoleCapture quiet;
    FakeHost host;
    FakeModel model;
    model.answer(R"({"action": "NONE", "confidence": 0})");
    auto e = engine_on(host, model);
    e->update_config(Json{{"enabled", true}, {"interval", 300}});
    e->start();
    while (model.calls() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    double cpu = 0;
    for (auto _ : state) {
        const double before = process_cpu_seconds();
        std::this_thread::sleep_for(std::chrono::seconds(state.range(0)));
        cpu = process_cpu_seconds() - before;
    }
    state.counters["cpu_ms"] = cpu * 1000;
    state.counters["cpu_percent"] = 100 * cpu / static_cast<double>(state.range(0));
}
BENCHMARK(BM_WaitingEngineCpu)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
