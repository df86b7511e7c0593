// Window-thread cost of the market view's periodic work: one positions
// rebuild of the data tick, and one quote tick. Needs a display: run through
// scripts/with-xvfb.sh.
#include <benchmark/benchmark.h>

#include "mt5/mt5.hpp"
#include "mt5/sim_control.hpp"
#include "support/desk.hpp"

namespace {

using bench::Desk;

// The data tick's rebuild of the table with N positions, one row selected.
// range(1): 1 also lets Tk redraw the table before the next tick.
void BM_PositionsRebuild(benchmark::State& state) {
    Desk desk({.connect_through_window = true});
    if (!desk.usable(state)) return;
    const int n = static_cast<int>(state.range(0));
    const bool redraw = state.range(1) != 0;
    Desk::open_positions(n);
    desk.app->market().refresh_positions_manual();
    desk.app->market().positions_tree().selection_set(
        desk.app->market().positions_tree().children().at(n / 2));
    bench::interp().update();
    for (auto _ : state) {
        desk.app->market().refresh_positions();
        if (redraw) bench::interp().update_idletasks();
    }
    if (desk.app->market().positions_tree().children().size() != static_cast<std::size_t>(n))
        state.SkipWithError("the table lost rows");
    state.counters["rows"] = n;
}
BENCHMARK(BM_PositionsRebuild)
    ->ArgsProduct({{10, 100, 1000}, {0, 1}})
    ->ArgNames({"positions", "redraw"})
    ->Unit(benchmark::kMillisecond);

// The terminal's share of the rebuild: the positions_get call alone.
void BM_PositionsGet(benchmark::State& state) {
    Desk desk({.connect_through_window = true});
    if (!desk.usable(state)) return;
    Desk::open_positions(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(mt5::positions_get());
}
BENCHMARK(BM_PositionsGet)->Arg(10)->Arg(100)->Arg(1000)->ArgName("positions")->Unit(benchmark::kMillisecond);

// One quote tick: three terminal calls and the rewrite of the line.
void BM_QuoteTick(benchmark::State& state) {
    Desk desk({.connect_through_window = true});
    if (!desk.usable(state)) return;
    desk.app->market().set_current_symbol("EURUSD");
    const bool redraw = state.range(0) != 0;
    double bid = 1.08500;
    for (auto _ : state) {
        state.PauseTiming();
        bid += 0.00001;
        mt5::sim::set_tick("EURUSD", bid, bid + 0.00008);
        state.ResumeTiming();
        desk.app->safe_refresh_quote();
        if (redraw) bench::interp().update_idletasks();
    }
}
BENCHMARK(BM_QuoteTick)->Arg(0)->Arg(1)->ArgName("redraw")->Unit(benchmark::kMicrosecond);

// For comparison: Tk's redraw of the table after one cell changed.
void BM_TableRedrawFloor(benchmark::State& state) {
    Desk desk({.connect_through_window = true});
    if (!desk.usable(state)) return;
    Desk::open_positions(static_cast<int>(state.range(0)));
    desk.app->market().refresh_positions_manual();
    bench::interp().update();
    auto first = desk.app->market().positions_tree().children().at(0);
    auto values = desk.app->market().positions_tree().values(first);
    int i = 0;
    for (auto _ : state) {
        values[1] = (++i % 2) ? "EURUSD" : "XAUUSD";
        desk.app->market().positions_tree().set_values(first, values);
        bench::interp().update_idletasks();
    }
}
BENCHMARK(BM_TableRedrawFloor)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->ArgName("positions")
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::run(argc, argv);
}
