// Window-thread cost of closing all positions. Needs a display: run through
// scripts/with-xvfb.sh.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/console.hpp"
#include "mt5/mt5.hpp"
#include "mt5/sim_control.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"
#include "tk/interp.hpp"
#include "tk/theme.hpp"

namespace {

namespace fs = std::filesystem;

std::unique_ptr<tk::Interp> g_in;

// One window logged in to a fresh simulated terminal; state kept in a
// private folder or, with `in_memory`, nowhere.
struct Desk {
    explicit Desk(bool in_memory) {
        dir = fs::temp_directory_path() / ("velmarin-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir / "terminal");
        old_cwd = fs::current_path();
        fs::current_path(dir);
        mt5::sim::Options opts;
        opts.data_dir = dir / "terminal";
        opts.random_walk = false;
        opts.in_memory = in_memory;
        mt5::sim::reset(opts);
        shell::LoginValues v = shell::DEFAULT_CONFIG.login_values();
        ok = mt5::initialize(v.account.get<std::int64_t>(), v.password.get<std::string>(),
                             v.server.get<std::string>());
        mt5::sim::deposit(1e9);  // margin for every round's positions
        app = std::make_unique<MT5TradingApp>(*g_in, ".bench" + std::to_string(g_in->next_id()));
        app->mt5_connected = true;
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

    fs::path dir, old_cwd;
    bool ok = false;
    std::unique_ptr<MT5TradingApp> app;
};

// The protective close-out of 100 positions: closes, summary entries and
// both refreshes, all on the window thread.
void BM_CloseAllAutomatic(benchmark::State& state) {
    base::ConsoleCapture quiet;
    Desk desk(state.range(0) != 0);
    if (!desk.ok) {
        state.SkipWithError("no login");
        return;
    }
    const int n = static_cast<int>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        Desk::open_positions(n);
        g_in->update();
        state.ResumeTiming();

        desk.app->close_all_positions(true, "总体回撤 12.00% 已达到阈值 10%", "drawdown");

        state.PauseTiming();
        if (mt5::positions_total().value_or(-1) != 0) state.SkipWithError("positions left open");
        g_in->update();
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
    g_in = std::make_unique<tk::Interp>("velmarin");
    tk::apply_dark_theme(*g_in);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_in.reset();
    return 0;
}
