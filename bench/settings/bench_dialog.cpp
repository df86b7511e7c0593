// The settings window on a whole main window: opening it until it is mapped
// (budget 50 ms), and the save's window-thread part with the file write and
// everything it applies, the message box answered at once (budget 10 ms).
// Needs a display (with-xvfb.sh).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "services/config.hpp"
#include "settings/sample_form.hpp"
#include "support/desk.hpp"

namespace {

// Boxes answer at once, so the save's figure leaves out the trader's click.
void answer_boxes_at_once() {
    static const bool done = [] {
        bench::interp().eval_constant(
            "auto_load tk_messageBox\n"
            "proc ::tk_messageBox {args} {return ok}\n");
        return true;
    }();
    (void)done;
}

// The window's entries in their rows' order.
std::vector<std::string> entries(tk::Interp& in, const std::string& win) {
    std::vector<std::string> out;
    for (const auto& c : in.call("winfo", "children", win).as_strings())
        if (in.call("winfo", "class", c).str() == "Entry") out.push_back(c);
    return out;
}

void BM_OpenConfigToMapped(benchmark::State& state) {
    services::DEFAULT_CONFIG.reset_to_defaults();
    bench::Desk desk;
    if (!desk.usable(state)) return;
    desk.app->stop_timers();
    tk::Interp& in = bench::interp();
    for (auto _ : state) {
        desk.app->settings().open_config();
        tk::Widget win = desk.app->settings().config_win();
        while (!in.call("winfo", "ismapped", win.path()).as_bool()) in.do_one_event(false);
        state.PauseTiming();
        win.destroy();
        in.update();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenConfigToMapped)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg 0: not connected; 1: connected, so the account and the positions are
// refreshed too (4 positions open).
void BM_SaveConfigs(benchmark::State& state) {
    answer_boxes_at_once();
    services::DEFAULT_CONFIG.reset_to_defaults();  // an earlier run saved another log-in
    bench::Desk desk;
    if (!desk.usable(state)) return;
    desk.app->stop_timers();
    if (state.range(0) == 0)
        desk.app->link().set_connected_for_test(false);
    else
        bench::Desk::open_positions(4);
    tk::Interp& in = bench::interp();
    const settings::FormValues form = settingstest::sample_form();
    for (auto _ : state) {
        state.PauseTiming();
        desk.app->settings().open_config();
        tk::Widget win = desk.app->settings().config_win();
        std::vector<std::string> e = entries(in, win.path());
        for (std::size_t i = 0; i < e.size() && i < settings::kTextRows.size(); ++i) {
            in.call(e[i], "delete", 0, "end");
            in.call(e[i], "insert", 0, form.*settings::kTextRows[i].text);
        }
        const std::string buttons = in.call("winfo", "children", win.path()).as_strings().back();
        const std::string save_button = in.call("winfo", "children", buttons).as_strings().front();
        in.update();
        state.ResumeTiming();
        in.call(save_button, "invoke");
        state.PauseTiming();
        const bool failed = static_cast<bool>(desk.app->settings().config_win());
        in.update();
        state.ResumeTiming();
        if (failed) {
            state.SkipWithError("the save failed");
            break;
        }
    }
}
BENCHMARK(BM_SaveConfigs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return bench::run(argc, argv);
}
