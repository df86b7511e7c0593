// One account refresh with both boxes rewritten, on the window thread, against
// the simulated terminal's demo account. Needs a display (with-xvfb.sh).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>

#include "base/clock.hpp"
#include "base/console.hpp"
#include "mt5/mt5.hpp"
#include "mt5/sim_control.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/secrets.hpp"
#include "tk/theme.hpp"

namespace {

namespace fs = std::filesystem;

// A connected window in a private working folder, built once per run.
struct Window {
    fs::path dir;
    std::unique_ptr<base::ConsoleCapture> console = std::make_unique<base::ConsoleCapture>();
    std::unique_ptr<tk::Interp> in;
    std::unique_ptr<MT5TradingApp> app;

    Window() {
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
        dir = fs::temp_directory_path() / ("velmarin-bench-risk-" + std::to_string(::getpid()));
        fs::create_directories(dir / "terminal");
        fs::current_path(dir);
        shell::set_secret_key_file(dir / "secret.key");
        base::set_clock(std::make_shared<base::FakeClock>(base::local_time(2026, 12, 21, 10, 0, 0)));
        mt5::sim::Options opts;
        opts.data_dir = dir / "terminal";
        opts.random_walk = false;
        mt5::sim::reset(opts);
        in = std::make_unique<tk::Interp>("velmarin");
        tk::apply_dark_theme(*in);
        app = std::make_unique<MT5TradingApp>(*in, ".bench");
        app->stop_timers();
        shell::LoginValues v = shell::DEFAULT_CONFIG.login_values();
        if (!mt5::initialize(v.account.get<std::int64_t>(), v.password.get<std::string>(),
                             v.server.get<std::string>()))
            throw std::runtime_error("log-in failed: " + mt5::last_error().str());
        app->mt5_connected = true;
        // Margin and a floating result in the account box, as in a trading day.
        mt5::sim::OutsidePosition p;
        p.symbol = "XAUUSD";
        p.volume = 0.1;
        mt5::sim::add_position(p);
        app->refresh_account_info();
        in->update();
    }
    ~Window() {
        app.reset();
        mt5::shutdown();
        in.reset();
        base::set_clock(nullptr);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Window& window() {
    static Window w;
    return w;
}

// The pass itself: terminal read, figures, checks, both boxes.
void BM_RefreshAccountInfo(benchmark::State& state) {
    Window& w = window();
    for (auto _ : state) w.app->refresh_account_info();
    w.in->update();
    if (w.console->count("刷新账户信息错误")) state.SkipWithError("the refresh failed");
}
BENCHMARK(BM_RefreshAccountInfo)->Unit(benchmark::kMicrosecond);

// The same with Tk's idle work (layout and redraw of the two boxes) after each pass.
void BM_RefreshAccountInfoWithRedraw(benchmark::State& state) {
    Window& w = window();
    for (auto _ : state) {
        w.app->refresh_account_info();
        w.in->update_idletasks();
    }
    if (w.console->count("刷新账户信息错误")) state.SkipWithError("the refresh failed");
}
BENCHMARK(BM_RefreshAccountInfoWithRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
