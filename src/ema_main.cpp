// velmarin-ema: the EMA tool's chart window and multi-symbol report, run
// against the terminal account the panel is configured for.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/ema/chart.hpp"
#include "assistant/ema/ema.hpp"
#include "base/console.hpp"
#include "mt5/mt5.hpp"
#include "services/config.hpp"
#include "tk/interp.hpp"

namespace {

constexpr const char* kUsage =
    "usage: velmarin-ema chart [SYMBOL]       H1 closes with EMA20/EMA50 in a window (default XAUUSD)\n"
    "       velmarin-ema report [SYMBOL...]   EMA20/EMA50 of H1 and H4 per symbol on the console\n"
    "                                         (default XAUUSD EURUSD GBPUSD)\n"
    "The terminal account comes from mt5_config.json in the working directory.\n";

// Logs in with the configured account, read as the panel's connect reads it.
// Any failure is the one text of a terminal that cannot be reached.
bool log_in() {
    services::load_config();
    bool in = false;
    try {
        const services::Login a = services::DEFAULT_CONFIG.login();
        in = mt5::initialize(a.account, a.password, a.server);
    } catch (const services::ConfigError&) {
        // A configured account that is no account reaches no terminal either.
    }
    if (!in) base::console_line("MT5初始化失败");
    return in;
}

int run_chart(const std::string& symbol) {
    std::unique_ptr<tk::Interp> in;
    try {
        in = std::make_unique<tk::Interp>("velmarin-ema");
    } catch (const tk::Error& e) {
        base::console_line(std::string("无法创建图表窗口: ") + e.what());
        return 1;
    }
    ema::setup_chinese_font(*in);
    in->call("wm", "withdraw", ".");
    tk::Widget chart = ema::plot_ema_chart(*in, symbol);
    // The program ends with its window.
    while (chart && !in->quit_requested() && chart.exists()) in->do_one_event(true);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || (args[0] != "chart" && args[0] != "report") ||
        (args[0] == "chart" && args.size() > 2)) {
        const bool help = !args.empty() && (args[0] == "-h" || args[0] == "--help");
        std::fputs(kUsage, help ? stdout : stderr);
        return help ? 0 : 2;
    }
    if (!log_in()) return 1;
    int code = 0;
    if (args[0] == "chart") {
        code = run_chart(args.size() > 1 ? args[1] : "XAUUSD");
    } else if (args.size() > 1) {
        ema::get_multiple_symbols(std::vector<std::string>(args.begin() + 1, args.end()));
    } else {
        ema::get_multiple_symbols();
    }
    mt5::shutdown();  // the terminal keeps its state for the panel
    return code;
}
