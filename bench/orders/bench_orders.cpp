// Window-thread cost of closing all positions. Needs a display: run through
// scripts/with-xvfb.sh.
#include <benchmark/benchmark.h>

#include "mt5/mt5.hpp"
#include "support/desk.hpp"

namespace {

// The protective close-out of 100 positions: closes, summary entries and
// both refreshes, all on the window thread.
void BM_CloseAllAutomatic(benchmark::State& state) {
    bench::Desk desk({.in_memory = state.range(0) != 0});
    if (!desk.usable(state)) return;
    const int n = static_cast<int>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        bench::Desk::open_positions(n);
        bench::interp().update();
        state.ResumeTiming();

        desk.app->desk().close_all_positions(true, "总体回撤 12.00% 已达到阈值 10%", "drawdown");

        state.PauseTiming();
        if (mt5::positions_total().value_or(-1) != 0) state.SkipWithError("positions left open");
        bench::interp().update();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
// Args: state kept in a file (0) or in memory (1); positions.
BENCHMARK(BM_CloseAllAutomatic)
    ->ArgNames({"in_memory", "positions"})
    ->Args({0, 100})
    ->Args({1, 100})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return bench::run(argc, argv);
}
