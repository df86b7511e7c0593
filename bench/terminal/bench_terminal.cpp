// Window-thread cost of the market view's periodic work: one positions
// rebuild of the data tick, and one quote tick. Needs a display: run through
// scripts/with-xvfb.sh.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "base/console.hpp"
#include "mt5/mt5.hpp"
#include "mt5/sim_control.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/task_queue.hpp"
#include "tk/interp.hpp"
#include "tk/theme.hpp"

namespace {

namespace fs = std::filesystem;

std::unique_ptr<tk::Interp> g_in;

// One window logged in through its own connection attempt to a fresh
// simulated terminal kept in a private folder.
struct Desk {
    Desk() {
        dir = fs::temp_directory_path() / ("velmarin-bench-terminal-" + std::to_string(::getpid()));
        fs::create_directories(dir / "terminal");
        old_cwd = fs::current_path();
        fs::current_path(dir);
        mt5::sim::Options opts;
        opts.data_dir = dir / "terminal";
        opts.random_walk = false;
        mt5::sim::reset(opts);
        // Margin for every position, booked before the login so that the day
        // starts with it and no profit target is met.
        shell::LoginValues v = shell::DEFAULT_CONFIG.login_values();
        if (mt5::initialize(v.account.get<std::int64_t>(), v.password.get<std::string>(),
                            v.server.get<std::string>()))
            mt5::sim::deposit(1e9);
        mt5::shutdown();
        app = std::make_unique<MT5TradingApp>(*g_in, ".bench" + std::to_string(g_in->next_id()));
        app->connect_mt5();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (!g_in->do_one_event(false)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (app->mt5_connected && app->workers_running() == 0 && !app->ui_task_queue->processing() &&
                app->ui_task_queue->waiting() == 0)
                break;
        }
        ok = app->mt5_connected;
        g_in->update();
    }
    ~Desk() {
        std::string path = app->root.path();
        app.reset();
        if (g_in->call("winfo", "exists", path).as_bool()) g_in->call("destroy", path);
        mt5::shutdown();
        fs::current_path(old_cwd);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Positions on two symbols, both sides.
    static void open_positions(int n) {
        const char* symbols[] = {"XAUUSD", "EURUSD"};
        for (int i = 0; i < n; ++i) {
            mt5::sim::OutsidePosition p;
            p.symbol = symbols[i % 2];
            p.type = (i / 2) % 2 == 0 ? mt5::POSITION_TYPE_BUY : mt5::POSITION_TYPE_SELL;
            p.volume = 0.01;
            mt5::sim::add_position(p);
        }
    }

    // False, and the benchmark skipped, when the login failed.
    bool usable(benchmark::State& state) const {
        if (!ok) state.SkipWithError("no login");
        return ok;
    }

    base::ConsoleCapture quiet;
    fs::path dir, old_cwd;
    bool ok = false;
    std::unique_ptr<MT5TradingApp> app;
};

// The data tick's rebuild of the table with N positions, one row selected.
// range(1): 1 also lets Tk redraw the table before the next tick.
void BM_PositionsRebuild(benchmark::State& state) {
    Desk desk;
    if (!desk.usable(state)) return;
    const int n = static_cast<int>(state.range(0));
    const bool redraw = state.range(1) != 0;
    Desk::open_positions(n);
    desk.app->refresh_positions_manual();
    desk.app->positions_tree.selection_set(desk.app->positions_tree.children().at(n / 2));
    g_in->update();
    for (auto _ : state) {
        desk.app->refresh_positions();
        if (redraw) g_in->update_idletasks();
    }
    if (desk.app->positions_tree.children().size() != static_cast<std::size_t>(n))
        state.SkipWithError("the table lost rows");
    state.counters["rows"] = n;
}
BENCHMARK(BM_PositionsRebuild)
    ->ArgsProduct({{10, 100, 1000}, {0, 1}})
    ->ArgNames({"positions", "redraw"})
    ->Unit(benchmark::kMillisecond);

// The terminal's share of the rebuild: the positions_get call alone.
void BM_PositionsGet(benchmark::State& state) {
    Desk desk;
    if (!desk.usable(state)) return;
    Desk::open_positions(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(mt5::positions_get());
}
BENCHMARK(BM_PositionsGet)->Arg(10)->Arg(100)->Arg(1000)->ArgName("positions")->Unit(benchmark::kMillisecond);

// One quote tick: three terminal calls and the rewrite of the line.
void BM_QuoteTick(benchmark::State& state) {
    Desk desk;
    if (!desk.usable(state)) return;
    desk.app->current_symbol->set("EURUSD");
    const bool redraw = state.range(0) != 0;
    double bid = 1.08500;
    for (auto _ : state) {
        state.PauseTiming();
        bid += 0.00001;
        mt5::sim::set_tick("EURUSD", bid, bid + 0.00008);
        state.ResumeTiming();
        desk.app->safe_refresh_quote();
        if (redraw) g_in->update_idletasks();
    }
}
BENCHMARK(BM_QuoteTick)->Arg(0)->Arg(1)->ArgName("redraw")->Unit(benchmark::kMicrosecond);

// For comparison: Tk's redraw of the table after one cell changed.
void BM_TableRedrawFloor(benchmark::State& state) {
    Desk desk;
    if (!desk.usable(state)) return;
    Desk::open_positions(static_cast<int>(state.range(0)));
    desk.app->refresh_positions_manual();
    g_in->update();
    auto first = desk.app->positions_tree.children().at(0);
    auto values = desk.app->positions_tree.values(first);
    int i = 0;
    for (auto _ : state) {
        values[1] = (++i % 2) ? "EURUSD" : "XAUUSD";
        desk.app->positions_tree.set_values(first, values);
        g_in->update_idletasks();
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
    try {
        g_in = std::make_unique<tk::Interp>("velmarin");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_terminal: %s\n", e.what());
        return 1;
    }
    tk::apply_dark_theme(*g_in);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_in.reset();
    return 0;
}
