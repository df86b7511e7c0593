// The EMA tool: the dictionary of 500 bars with and without the terminal's
// part, and the chart window of 100 bars from the call until it is shown.
#include <benchmark/benchmark.h>

#include <memory>

#include "assistant/ema/chart.hpp"
#include "assistant/ema/ema.hpp"
#include "mt5/mt5.hpp"
#include "support/terminal.hpp"
#include "tk/interp.hpp"

namespace {

using bench::Terminal;

void BM_TerminalBars500(benchmark::State& state) {
    Terminal t;
    for (auto _ : state)
        benchmark::DoNotOptimize(mt5::copy_rates_from_pos("XAUUSD", mt5::TIMEFRAME_H1, 0, 500));
}
BENCHMARK(BM_TerminalBars500);

void BM_GetEmaValues500(benchmark::State& state) {
    Terminal t;
    for (auto _ : state) benchmark::DoNotOptimize(ema::get_ema_values("XAUUSD", mt5::TIMEFRAME_H1));
}
BENCHMARK(BM_GetEmaValues500);

// What get_ema_values adds to the terminal call: table, two averages, values.
void BM_EmaValuesFromBars500(benchmark::State& state) {
    Terminal t;
    const std::vector<mt5::Rate> rates =
        mt5::copy_rates_from_pos("XAUUSD", mt5::TIMEFRAME_H1, 0, 500).value();
    const int periods[] = {20, 50};
    for (auto _ : state) benchmark::DoNotOptimize(ema::ema_values_from_rates(rates, periods));
}
BENCHMARK(BM_EmaValuesFromBars500);

tk::Interp* interp() {
    static std::unique_ptr<tk::Interp> in = [] {
        try {
            auto i = std::make_unique<tk::Interp>("velmarin-ema");
            i->call("wm", "withdraw", ".");
            return i;
        } catch (const tk::Error&) {
            return std::unique_ptr<tk::Interp>();
        }
    }();
    return in.get();
}

// From the call until the window is mapped and painted.
void show_chart(benchmark::State& state) {
    tk::Interp* in = interp();
    if (!in) {
        state.SkipWithError("no display");
        return;
    }
    Terminal t;
    for (auto _ : state) {
        tk::Widget top = ema::plot_ema_chart(*in);
        if (!top) {
            state.SkipWithError("no chart");
            break;
        }
        while (!in->call("winfo", "viewable", top.path()).as_bool()) in->do_one_event(false);
        in->update();
        state.PauseTiming();
        top.destroy();
        in->update();
        state.ResumeTiming();
    }
}

// The first window of the process also loads Plotchart.
void BM_ChartWindowFirst100(benchmark::State& state) {
    show_chart(state);
}
BENCHMARK(BM_ChartWindowFirst100)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ChartWindow100(benchmark::State& state) {
    show_chart(state);
}
BENCHMARK(BM_ChartWindow100)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
