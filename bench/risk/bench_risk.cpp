// One account refresh with both boxes rewritten, on the window thread, against
// the simulated terminal's demo account. Needs a display (with-xvfb.sh).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <memory>

#include "base/clock.hpp"
#include "mt5/sim_control.hpp"
#include "support/desk.hpp"

namespace {

// A connected window on a fake clock, with margin and a floating result in
// the account box, as in a trading day.
struct Window {
    Window() {
        desk.app->stop_timers();
        mt5::sim::OutsidePosition p;
        p.symbol = "XAUUSD";
        p.volume = 0.1;
        mt5::sim::add_position(p);
        desk.app->risk().refresh_account_info();
        bench::interp().update();
    }
    ~Window() { base::set_clock(nullptr); }
    bool failed() const { return desk.console().count("刷新账户信息错误") > 0; }

    bool clock_set = [] {
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
        base::set_clock(std::make_shared<base::FakeClock>(base::local_time(2026, 12, 21, 10, 0, 0)));
        return true;
    }();
    bench::Desk desk{{.deposit = 0}};
};

// The pass itself: terminal read, figures, checks, both boxes.
void BM_RefreshAccountInfo(benchmark::State& state) {
    Window w;
    if (!w.desk.usable(state)) return;
    for (auto _ : state) w.desk.app->risk().refresh_account_info();
    bench::interp().update();
    if (w.failed()) state.SkipWithError("the refresh failed");
}
BENCHMARK(BM_RefreshAccountInfo)->Unit(benchmark::kMicrosecond);

// The same with Tk's idle work (layout and redraw of the two boxes) after each pass.
void BM_RefreshAccountInfoWithRedraw(benchmark::State& state) {
    Window w;
    if (!w.desk.usable(state)) return;
    for (auto _ : state) {
        w.desk.app->risk().refresh_account_info();
        bench::interp().update_idletasks();
    }
    if (w.failed()) state.SkipWithError("the refresh failed");
}
BENCHMARK(BM_RefreshAccountInfoWithRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::run(argc, argv);
}
