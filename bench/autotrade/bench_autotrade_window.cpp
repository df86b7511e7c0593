// The engine in the window. Needs a display (scripts/with-xvfb.sh).
//
// BM_PassWindowThread: the window thread's CPU time for the reads one pass
// makes of it (the symbol and the lot size, through the UI queue), the
// thread blocking in the event loop otherwise.
// BM_WindowCpu/idle and /waiting_engine: the process's CPU over 60 s of the
// event loop, logged in with both refresh timers running; once with the
// engine never started, once switched on and waiting after its first pass
// (the model is a local fake that answers at once).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "autotrade/auto_trade_module.hpp"
#include "dashscope/dashscope.hpp"
#include "mt5/sim_control.hpp"
#include "support/desk.hpp"
#include "support/fake_model.hpp"
#include "support/tk_vars.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace sim = mt5::sim;

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double process_cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

void BM_PassWindowThread(benchmark::State& state) {
    bench::Desk desk;
    if (!desk.usable(state)) return;
    desk.app->stop_timers();
    tk::Interp& in = bench::interp();
    autotrade::Host& host = desk.app->engine_host();
    double total_ms = 0;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        const double before = thread_cpu_ms();
        std::thread engine([&] {
            (void)host.current_symbol();
            (void)host.volume();
            done = true;
            desk.app->services().safe_ui_update([] {});  // wakes the loop
        });
        while (!done) in.do_one_event(true);
        engine.join();
        const double ms = thread_cpu_ms() - before;
        total_ms += ms;
        state.SetIterationTime(ms / 1e3);
    }
    state.counters["window_thread_ms"] = total_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PassWindowThread)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_WindowCpu(benchmark::State& state, bool engine_on) {
    fake::FakeModelServer server;
    server.set_fallback(fake::ok_reply(R"({"action": "NONE", "confidence": 0})"));
    dashscope::set_api_key("sk-bench");
    dashscope::set_default_base_url(server.base_url());
    bench::Desk desk;
    if (!desk.usable(state)) return;
    const auto end =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    sim::set_bars("XAUUSD", mt5::TIMEFRAME_H1, sim::bar_series(sim::BarShape::rising, 50, 2300.0, 1.0, end));
    tk::Interp& in = bench::interp();
    autotrade::Panel& panel = desk.app->auto_trade_panel();
    if (engine_on) {
        tktest::set_var(panel.interval_var(), 300);
        panel.auto_trade_btn().call("invoke");
        const auto limit = Clock::now() + std::chrono::seconds(10);
        while (server.request_count() == 0 && Clock::now() < limit)
            if (!in.do_one_event(false)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (server.request_count() == 0) return state.SkipWithError("the engine made no pass");
    }
    const auto settle = Clock::now() + std::chrono::milliseconds(500);
    while (Clock::now() < settle)  // the pass's reply and notes
        if (!in.do_one_event(false)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    double cpu = 0;
    for (auto _ : state) {
        const double before = process_cpu_ms();
        const auto stop = Clock::now() + std::chrono::seconds(state.range(0));
        while (Clock::now() < stop) in.do_one_event(true);
        cpu = process_cpu_ms() - before;
    }
    state.counters["cpu_ms"] = cpu;
    state.counters["cpu_percent"] = cpu / (10.0 * static_cast<double>(state.range(0)));
    server.stop();
    dashscope::set_default_base_url("");
}
BENCHMARK_CAPTURE(BM_WindowCpu, idle, false)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_WindowCpu, waiting_engine, true)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return bench::run(argc, argv);
}
