// The main window's start, a burst of log entries from another thread, the
// cost of one log entry as the log grows, and the window after a 1 MiB reply.
// Needs a display (with-xvfb.sh).
//
// BM_Startup starts a program and measures exec -> its first top-level window
// mapped, then waits until the program has gone idle (first paint done) and
// reads its resident set; "wish" is plain wish8.6 with an empty script, the
// yardstick. cpu_to_map_ms is the program's own CPU time until it is mapped,
// which a loaded machine does not stretch.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "base/clock.hpp"
#include "base/console.hpp"
#include "mt5/sim_control.hpp"
#include "services/secrets.hpp"
#include "services/task_queue.hpp"
#include "shell/app.hpp"
#include "tk/theme.hpp"

// Last: its macros (None, Status, True...) would spoil the headers above.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// ------------------------------------------------------------------ startup

long rss_kb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// utime + stime in clock ticks.
long cpu_ticks(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto close = s.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// Time on a CPU so far, in milliseconds (all threads).
double cpu_ms(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = 0;
    f >> ns;
    return ns / 1e6;
}

struct StartFigures {
    double to_map_ms = 0, cpu_to_map_ms = 0, to_idle_ms = 0;
    long rss_kb = 0;
};

// Starts `argv` in `dir`, waits for its first top-level window to be mapped,
// then for 300 ms without CPU use; reads its resident set and ends it.
StartFigures start_and_measure(const std::vector<std::string>& argv, const fs::path& dir) {
    Display* dpy = XOpenDisplay(nullptr);
    // A display server just started may not answer yet.
    for (int i = 0; !dpy && i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        dpy = XOpenDisplay(nullptr);
    }
    if (!dpy) throw std::runtime_error("no display");
    ::Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, False);

    StartFigures f;
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    bool mapped = false;
    while (!mapped) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == MapNotify && !ev.xmap.override_redirect) mapped = true;
    }
    f.to_map_ms = ms_since(t0);
    f.cpu_to_map_ms = cpu_ms(pid);
    XCloseDisplay(dpy);

    long last = cpu_ticks(pid);
    auto quiet_since = Clock::now();
    while (std::chrono::duration<double, std::milli>(Clock::now() - quiet_since).count() < 300) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        long now = cpu_ticks(pid);
        if (now != last) {
            last = now;
            quiet_since = Clock::now();
        }
    }
    f.to_idle_ms = std::chrono::duration<double, std::milli>(quiet_since - t0).count();
    f.rss_kb = rss_kb(pid);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return f;
}

void run_startup(benchmark::State& state, const std::vector<std::string>& argv) {
    fs::path dir = fs::temp_directory_path() / ("velmarin-bench-start-" + std::to_string(::getpid()));
    fs::create_directories(dir / "terminal");
    std::ofstream(dir / "empty.tcl").close();
    setenv("VELMARIN_TERMINAL_DIR", (dir / "terminal").c_str(), 1);
    double map_total = 0, cpu_total = 0, idle_total = 0;
    long rss_max = 0;
    for (auto _ : state) {
        StartFigures f = start_and_measure(argv, dir);
        state.SetIterationTime(f.to_map_ms / 1000.0);
        map_total += f.to_map_ms;
        cpu_total += f.cpu_to_map_ms;
        idle_total += f.to_idle_ms;
        rss_max = std::max(rss_max, f.rss_kb);
    }
    auto n = static_cast<double>(state.iterations());
    state.counters["map_ms"] = map_total / n;
    state.counters["cpu_to_map_ms"] = cpu_total / n;
    state.counters["idle_ms"] = idle_total / n;
    state.counters["rss_MB"] = static_cast<double>(rss_max) / 1024.0;
    std::error_code ec;
    fs::remove_all(dir, ec);
}

void BM_Startup_velmarin(benchmark::State& state) {
    run_startup(state, {VELMARIN_BIN});
}
void BM_Startup_wish(benchmark::State& state) {
    run_startup(state, {"/usr/bin/wish8.6", "empty.tcl"});
}
BENCHMARK(BM_Startup_wish)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Startup_velmarin)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// -------------------------------------------------------------- in-process

// A window on the display, not connected, in a private working folder.
struct LogWindow {
    fs::path dir;
    std::unique_ptr<base::ConsoleCapture> console = std::make_unique<base::ConsoleCapture>();
    std::unique_ptr<tk::Interp> in;
    std::unique_ptr<MT5TradingApp> app;

    LogWindow() {
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
        dir = fs::temp_directory_path() / ("velmarin-bench-shell-" + std::to_string(::getpid()));
        fs::create_directories(dir / "terminal");
        fs::current_path(dir);
        services::set_secret_key_file(dir / "secret.key");
        base::set_clock(std::make_shared<base::FakeClock>(base::local_time(2026, 12, 21, 10, 0, 0)));
        mt5::sim::Options opts;
        opts.data_dir = dir / "terminal";
        opts.random_walk = false;
        mt5::sim::reset(opts);
        in = std::make_unique<tk::Interp>("velmarin");
        tk::apply_dark_theme(*in);
        in->call("wm", "withdraw", ".");
        app = std::make_unique<MT5TradingApp>(*in, ".bench");
        auto end = Clock::now() + std::chrono::seconds(5);
        while (!in->call("winfo", "viewable", app->assistant().chat_display().path()).as_bool() &&
               Clock::now() < end)
            in->do_one_event(false);
        in->update();
    }
    ~LogWindow() {
        app.reset();
        in.reset();
        base::set_clock(nullptr);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The log back to its welcome text.
    void clear_log() {
        app->assistant().chat_display().configure("-state", "normal");
        app->assistant().chat_display().call("delete", "8.0", "end");
        app->assistant().chat_display().configure("-state", "disabled");
        app->assistant().chat_display().call("sync");
        in->update();
    }
    // Appends `n` entries the fast way (the same text and tags as entries).
    void fill_log(int n) {
        app->assistant().chat_display().configure("-state", "normal");
        for (int i = 0; i < n; ++i)
            app->assistant().chat_display().call(
                "insert", "end", "[10:00:00] 📌 填充记录 " + std::to_string(i) + "\n\n", "system_msg");
        app->assistant().chat_display().configure("-state", "disabled");
        app->assistant().chat_display().call("see", "end");
        // Line heights are measured in the background: finish that before
        // measuring, so that it is not counted against the entries.
        app->assistant().chat_display().call("sync");
        in->update();
    }
    long lines() { return app->assistant().chat_display().call("count", "-lines", "1.0", "end").as_int(); }
};

LogWindow& window() {
    static LogWindow w;
    return w;
}

// 1,000 entries from another thread in one burst: the longest stretch the
// window thread spends in one event (a queue pass, a redraw), and the time
// from the first post until all entries are in and drawn.
void BM_LogBurstFromAnotherThread(benchmark::State& state) {
    LogWindow& w = window();
    double longest = 0;
    std::size_t passes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.clear_log();
        const long lines_before = w.lines();
        const std::size_t passes_before = w.app->services().ui_task_queue()->passes();
        state.ResumeTiming();
        auto t0 = Clock::now();
        std::thread th([&] {
            for (int i = 0; i < 1000; ++i)
                w.app->services().add_chat_message("system", "自动交易记录 " + std::to_string(i));
        });
        th.join();
        for (;;) {
            auto e0 = Clock::now();
            bool any = Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT) != 0;
            if (any) {
                longest = std::max(longest, ms_since(e0));
                continue;
            }
            if (!w.app->services().ui_task_queue()->processing() && w.lines() - lines_before >= 2000) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        passes += w.app->services().ui_task_queue()->passes() - passes_before;
    }
    state.counters["longest_event_ms"] = longest;
    state.counters["passes"] = static_cast<double>(passes) / static_cast<double>(state.iterations());
    if (w.console->lines().size()) state.SkipWithError("console lines were printed");
}
BENCHMARK(BM_LogBurstFromAnotherThread)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// One entry on the window thread with range(0) entries already in the log.
// The idle work (the scroll and the redraw) runs after every range(1)
// entries: 50 as between the passes of a burst, 1 for an entry alone.
void BM_AddChatMessage(benchmark::State& state) {
    LogWindow& w = window();
    const int base = static_cast<int>(state.range(0));
    const long draw_every = state.range(1);
    w.clear_log();
    w.fill_log(base);
    long n = 0;
    for (auto _ : state) {
        w.app->services().add_chat_message("system", "风控检查 " + std::to_string(n));
        if (++n % draw_every == 0) w.in->update();
        if (n % 2000 == 0) {
            state.PauseTiming();
            w.clear_log();
            w.fill_log(base);
            state.ResumeTiming();
        }
    }
    w.in->update();
}
BENCHMARK(BM_AddChatMessage)
    ->ArgNames({"entries", "draw_every"})
    ->Args({1000, 50})
    ->Args({100000, 50})
    ->Args({1000, 1})
    ->Args({100000, 1})
    ->Iterations(4000)
    ->Unit(benchmark::kMicrosecond);

// A reply of range(0)'s shape and 1 MiB (the reply cap) as the model's
// reply, on the window thread; then 30 s of the window's life with a short
// reply every second (shapes 0-3: unbroken ASCII, unbroken CJK, one
// character repeated, short lines). longest_event_ms: the longest event over
// the 30 s (the reply's own entry apart, reported as entry_ms);
// next_entry_ms: the longest time from a short reply's entry until it is
// drawn (its idle work done).
enum class ReplyShape { unbroken_ascii, unbroken_cjk, one_character, short_lines };

std::string long_reply(ReplyShape shape) {
    constexpr std::size_t kBytes = std::size_t{1} << 20;
    std::string unit;
    switch (shape) {
        case ReplyShape::unbroken_ascii:
            unit = "XAUUSD2650.35buy0.01EURUSD1.0850sell";
            break;
        case ReplyShape::unbroken_cjk:
            unit = "黄金价格走势分析建议观望止损止盈仓位";
            break;
        case ReplyShape::one_character:
            unit = "A";
            break;
        case ReplyShape::short_lines:
            unit = "建议观望 hold 0.01\n";
            break;
    }
    std::string s;
    s.reserve(kBytes + unit.size());
    while (s.size() + unit.size() <= kBytes) s += unit;
    return s;
}

void BM_LongReplyThenShortOnes(benchmark::State& state) {
    LogWindow& w = window();
    const std::string reply = long_reply(static_cast<ReplyShape>(state.range(0)));
    const auto observe = std::chrono::seconds(30);
    double entry = 0, longest = 0, next_entry = 0;
    for (auto _ : state) {
        w.clear_log();
        auto t0 = Clock::now();
        w.app->services().add_chat_message("ai", reply);
        entry = ms_since(t0);
        const auto end = Clock::now() + observe;
        auto next_short = Clock::now();
        int n = 0;
        while (Clock::now() < end) {
            if (Clock::now() >= next_short) {
                next_short += std::chrono::seconds(1);
                auto s0 = Clock::now();
                w.app->services().add_chat_message("ai", "短回答 " + std::to_string(++n));
                w.in->update_idletasks();
                const double ms = ms_since(s0);
                next_entry = std::max(next_entry, ms);
                longest = std::max(longest, ms);
                continue;
            }
            auto e0 = Clock::now();
            if (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT) != 0)
                longest = std::max(longest, ms_since(e0));
            else
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    state.counters["entry_ms"] = entry;
    state.counters["longest_event_ms"] = longest;
    state.counters["next_entry_ms"] = next_entry;
    state.counters["log_lines"] = static_cast<double>(w.lines());
    w.clear_log();
}
BENCHMARK(BM_LongReplyThenShortOnes)
    ->ArgName("shape")
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
