/*
 * Runs window benchmarks against a simulated terminal. run() makes the one interpreter and a Desk
 * borrows it through interp(), so a Desk may exist only between its creation and its reset. A Desk
 * moves the whole process into its own temporary folder, resets the simulator, logs in and builds
 * the window; the destructor takes this down and returns to the old folder. Desks must not
 * overlap, because they share the working folder and the simulator.
 */
#include "support/desk.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "mt5/mt5.hpp"
#include "mt5/sim_control.hpp"
#include "services/config.hpp"
#include "services/secrets.hpp"
#include "services/task_queue.hpp"
#include "tk/theme.hpp"

namespace bench {

namespace fs = std::filesystem;

namespace {
std::unique_ptr<tk::Interp> g_interp;

bool log_in_directly() {
    services::LoginValues v = services::DEFAULT_CONFIG.login_values();
    return mt5::initialize(v.account.get<std::int64_t>(), v.password.get<std::string>(),
                           v.server.get<std::string>());
}
}  // namespace

tk::Interp& interp() {
    return *g_interp;
}

Desk::Desk(DeskOptions options) {
    tk::Interp& in = interp();
    dir_ = fs::temp_directory_path() /
           ("velmarin-bench-" + std::to_string(::getpid()) + "-" + std::to_string(in.next_id()));
    fs::create_directories(dir_ / "terminal");
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    services::set_secret_key_file(dir_ / "secret.key");
    mt5::sim::Options opts;
    opts.data_dir = dir_ / "terminal";
    opts.random_walk = false;
    opts.in_memory = options.in_memory;
    mt5::sim::reset(opts);
    // Booked before the window logs in, so the day starts with it.
    if (log_in_directly() && options.deposit != 0) mt5::sim::deposit(options.deposit);
    // The direct log-in was needed for the deposit; ending it leaves the connection for the window
    // to make.
    if (options.connect_through_window) mt5::shutdown();

    app = std::make_unique<MT5TradingApp>(in, ".bench" + std::to_string(in.next_id()));
    if (options.connect_through_window) {
        app->link().connect_mt5();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Events are pumped here because no main loop runs yet. Being connected is not enough:
        // workers and the UI queue must be idle too, or their leftovers would run inside the timed
        // loop. A failed log-in waits out the ten seconds.
        while (std::chrono::steady_clock::now() < end) {
            if (!in.do_one_event(false)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (app->link().mt5_connected() && app->services().workers_running() == 0 &&
                !app->services().ui_task_queue()->processing() &&
                app->services().ui_task_queue()->waiting() == 0)
                break;
        }
        ok_ = app->link().mt5_connected();
    } else {
        ok_ = mt5::account_info().has_value();
        app->link().set_connected_for_test(ok_);
    }
    in.update();
}

Desk::~Desk() {
    tk::Interp& in = interp();
    // Read first, since the path comes from the app that the next line destroys.
    std::string path = app->services().root.path();
    app.reset();
    if (in.call("winfo", "exists", path).as_bool()) in.call("destroy", path);
    mt5::shutdown();
    fs::current_path(old_cwd_);
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

bool Desk::usable(benchmark::State& state) const {
    if (!ok_) state.SkipWithError("no login");
    return ok_;
}

void Desk::open_positions(int n) {
    const char* symbols[] = {"XAUUSD", "EURUSD"};
    for (int i = 0; i < n; ++i) {
        mt5::sim::OutsidePosition p;
        p.symbol = symbols[i % 2];
        // The side changes every two positions, so four cover each pairing: XAUUSD buy, EURUSD
        // buy, XAUUSD sell, EURUSD sell.
        p.type = (i / 2) % 2 == 0 ? mt5::POSITION_TYPE_BUY : mt5::POSITION_TYPE_SELL;
        p.volume = 0.01;
        mt5::sim::add_position(p);
    }
}

int run(int argc, char** argv) {
    try {
        g_interp = std::make_unique<tk::Interp>("velmarin");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    tk::apply_dark_theme(*g_interp);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_interp.reset();
    return 0;
}

}  // namespace bench
