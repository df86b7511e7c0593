// Costs of the Tk binding. Needs a display: run through scripts/with-xvfb.sh.
#include <benchmark/benchmark.h>
#include <tcl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tk/dispatcher.hpp"
#include "tk/interp.hpp"
#include "tk/tcl_text.hpp"
#include "tk/theme.hpp"
#include "tk/widget.hpp"
#include "tk/widgets/log_text.hpp"
#include "tk/widgets/treeview.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Filled by main() before the benchmarks run and emptied after them; in() dereferences it, so it
// may be called only in between. The BENCHMARK lines run earlier, but they only register
// functions.
std::unique_ptr<tk::Interp> g_in;
tk::Interp& in() {
    return *g_in;
}

// ---- calls ----------------------------------------------------------------

// A built-in command with two words converted from C++ values.
void BM_CallSet(benchmark::State& state) {
    // Both the building of the words and the call are timed. Tcl's set does not create a missing
    // namespace, so ::tkb must exist by now.
    for (auto _ : state) benchmark::DoNotOptimize(in().call("set", "::tkb::bench", 42));
}
BENCHMARK(BM_CallSet);

// Prebuilt words: the cost of callv itself.
void BM_CallvPrebuilt(benchmark::State& state) {
    tk::Obj words[] = {tk::to_obj("set"), tk::to_obj("::tkb::bench"), tk::to_obj(42)};
    for (auto _ : state) benchmark::DoNotOptimize(in().callv(words));
}
BENCHMARK(BM_CallvPrebuilt);

// The same through Tcl_EvalObjv directly: the floor under callv.
void BM_RawEvalObjv(benchmark::State& state) {
    Tcl_Obj* words[] = {Tcl_NewStringObj("set", -1), Tcl_NewStringObj("::tkb::bench", -1), Tcl_NewIntObj(42)};
    // New Tcl objects start with a reference count of zero. Holding one reference here keeps the
    // words alive from one evaluation to the next, until the matching release below.
    for (auto* w : words) Tcl_IncrRefCount(w);
    for (auto _ : state) {
        Tcl_EvalObjv(in().raw(), 3, words, TCL_EVAL_GLOBAL);
        // Drops the value that set left as the interpreter's result, so clearing it is part of the
        // measured floor.
        Tcl_ResetResult(in().raw());
    }
    for (auto* w : words) Tcl_DecrRefCount(w);
}
BENCHMARK(BM_RawEvalObjv);

// Tcl calling a C++ command (the trampoline, Args, the result).
void BM_CallCxxCommand(benchmark::State& state) {
    // The command takes one integer and returns it plus one, so 41 comes back as 42. Its generated
    // name is kept, since it is needed both to call the command and to delete it.
    std::string cmd = in().create_command([](const tk::Args& a) { return tk::to_obj(a.integer(0) + 1); });
    tk::Obj words[] = {tk::to_obj(cmd), tk::to_obj(41)};
    for (auto _ : state) benchmark::DoNotOptimize(in().callv(words));
    in().delete_command(cmd);
}
BENCHMARK(BM_CallCxxCommand);

// A widget option round trip with a CJK text.
void BM_ConfigureCgetLabel(benchmark::State& state) {
    // The label is never packed, so the loop measures option handling and not drawing.
    auto l = tk::make("label", tk::root(in()));
    for (auto _ : state) {
        l.configure("-text", "🔌 MT5连接");
        benchmark::DoNotOptimize(l.cget("-text").str());
    }
    l.destroy();
}
BENCHMARK(BM_ConfigureCgetLabel);

// ---- dispatcher -----------------------------------------------------------

// Post->run latency with the window thread idle, blocked in Tcl_DoOneEvent.
// Reported as median / p95 / max in microseconds.
void BM_DispatcherLatency(benchmark::State& state) {
    auto d = in().dispatcher();
    std::mutex m;
    std::condition_variable cv;
    bool go = false, stop = false;
    std::atomic<bool> ran{false};
    // Shared without a lock because only one round is in flight: the poster writes it before
    // posting, the task reads it on the window thread, and the next round waits for ran. lat is
    // likewise touched by the poster's tasks and, after the loop, by the window thread only.
    Clock::time_point posted{};
    std::vector<double> lat;
    std::thread poster([&] {
        for (;;) {
            std::unique_lock lk(m);
            // The condition is tested under the mutex, so a notification sent before this thread
            // waits is not lost, and a spurious wake-up posts nothing.
            cv.wait(lk, [&] { return go || stop; });
            if (stop) return;
            go = false;
            lk.unlock();
            std::this_thread::sleep_for(std::chrono::microseconds(300));  // the loop is asleep by now
            posted = Clock::now();
            d->post([&] {
                // The time is taken before ran is set, so the window thread leaves its wait only
                // once the sample is stored.
                lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - posted).count());
                ran = true;
            });
        }
    });
    for (auto _ : state) {
        // Must be cleared before go is set: cleared later, it could wipe out the flag of a task
        // that has already run, and the loop below would wait for an event that never comes.
        ran = false;
        {
            std::lock_guard lk(m);
            go = true;
        }
        cv.notify_one();
        while (!ran) in().do_one_event(true);
    }
    {
        std::lock_guard lk(m);
        stop = true;
    }
    cv.notify_one();
    // The thread uses this function's locals by reference, so it has to end before they go out of
    // scope.
    poster.join();
    std::sort(lat.begin(), lat.end());
    if (!lat.empty()) {
        // Indexes into the sorted samples: with 2000 of them, the median is element 1000 and p95
        // element 1900.
        state.counters["median_us"] = lat[lat.size() / 2];
        state.counters["p95_us"] = lat[lat.size() * 95 / 100];
        state.counters["max_us"] = lat.back();
        state.counters["min_us"] = lat.front();
    }
}
// The time per iteration includes the poster's 300 µs pause; the latency itself is in the
// counters.
BENCHMARK(BM_DispatcherLatency)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Throughput: N threads post 10,000 tasks each while the loop drains.
void BM_DispatcherThroughput(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const int per_thread = 10000;
    auto d = in().dispatcher();
    // Taken before the loop so that wake-ups caused by earlier benchmarks are not counted.
    std::size_t wake0 = d->wakeups();
    for (auto _ : state) {
        // A plain int is enough: the tasks that raise it run on the window thread, which also
        // reads it. finished is raised by the posting threads and must be atomic.
        int done = 0;
        std::atomic<int> finished{0};
        std::vector<std::thread> ts;
        for (int t = 0; t < threads; ++t) {
            ts.emplace_back([&] {
                // done is captured by reference, so all tasks have to run before the iteration
                // ends; the wait below sees to that. With 4 threads it expects 40,000.
                for (int i = 0; i < per_thread; ++i) d->post([&done] { ++done; });
                ++finished;
            });
        }
        while (finished < threads || done < threads * per_thread) in().do_one_event(false);
        for (auto& t : ts) t.join();
    }
    state.SetItemsProcessed(state.iterations() * threads * per_thread);
    // Shows how well posts are batched: the higher the figure, the more tasks one wake-up served.
    // The divisor is at least 1, so a run without wake-ups does not divide by zero.
    state.counters["tasks_per_wakeup"] =
        benchmark::Counter(static_cast<double>(state.iterations() * threads * per_thread) /
                           static_cast<double>(std::max<std::size_t>(1, d->wakeups() - wake0)));
}
BENCHMARK(BM_DispatcherThroughput)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- text conversion ------------------------------------------------------

std::string repeat(const std::string& unit, std::size_t bytes) {
    // Whole units are added until the length is reached, so the result may be longer than asked
    // for.
    std::string s;
    while (s.size() < bytes) s += unit;
    return s;
}

// Returns exactly n bytes: for n = 16 the 24-byte unit is cut to "XAUUSD 2650.35 0". Texts are
// built once, outside the timed loops. The cache never changes size, so the returned references
// stay valid; n must be below 5000.
const std::string& ascii_text(std::size_t n) {
    static std::vector<std::string> cache(5000);
    if (cache[n].empty()) cache[n] = repeat("XAUUSD 2650.35 0.01 buy ", n).substr(0, n);
    return cache[n];
}
const std::string& cjk_emoji_text(std::size_t n) {
    static std::vector<std::string> cache(5000);
    // Not cut to n, since that could split a multi-byte character. The text is therefore at least
    // n bytes long, and callers count s.size() instead of the argument.
    if (cache[n].empty()) cache[n] = repeat("🔌 MT5连接 🛡️ 风控设置 品种 ", n);
    return cache[n];
}

// No conversion: the bytes straight into a Tcl object, held the same way.
void BM_ToObjRawAscii(benchmark::State& state) {
    const std::string& s = ascii_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(tk::Obj(Tcl_NewStringObj(s.data(), static_cast<int>(s.size()))));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ToObjRawAscii)->Arg(16)->Arg(64)->Arg(1024);

// The fast-path check alone.
void BM_IsPlainAscii(benchmark::State& state) {
    const std::string& s = ascii_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(tk::text::is_plain(s));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_IsPlainAscii)->Arg(16)->Arg(64)->Arg(1024);

// The binding's path for ASCII: the fast path check, then the same.
void BM_ToObjAscii(benchmark::State& state) {
    const std::string& s = ascii_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(tk::to_obj(s));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ToObjAscii)->Arg(16)->Arg(64)->Arg(1024);

// A whole call with ASCII words: through the binding, and with the same
// words made without the fast-path check.
void BM_CallTextAscii(benchmark::State& state) {
    const std::string& s = ascii_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(in().call("set", "::tkb::bench", s));
}
BENCHMARK(BM_CallTextAscii)->Arg(16)->Arg(64)->Arg(1024);

void BM_CallTextAsciiNoConversion(benchmark::State& state) {
    const std::string& s = ascii_text(static_cast<std::size_t>(state.range(0)));
    auto raw = [](std::string_view t) {
        return tk::Obj(Tcl_NewStringObj(t.data(), static_cast<int>(t.size())));
    };
    for (auto _ : state) {
        // Built inside the loop so that creating and releasing the words is timed here too; words
        // made once would leave only the call.
        tk::Obj words[] = {raw("set"), raw("::tkb::bench"), raw(s)};
        benchmark::DoNotOptimize(in().callv(words));
    }
}
BENCHMARK(BM_CallTextAsciiNoConversion)->Arg(16)->Arg(64)->Arg(1024);

void BM_ToObjCjkEmoji(benchmark::State& state) {
    const std::string& s = cjk_emoji_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(tk::to_obj(s));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.size()));
}
BENCHMARK(BM_ToObjCjkEmoji)->Arg(16)->Arg(64)->Arg(1024);

// Outbound: a Tcl value's text into a std::string, raw and through the binding.
void BM_StrRawAscii(benchmark::State& state) {
    tk::Obj o = tk::to_obj(ascii_text(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        int len = 0;
        // The pointer refers to the Tcl object's own buffer, so the copy into a std::string is the
        // real cost measured here.
        const char* p = Tcl_GetStringFromObj(o.get(), &len);
        benchmark::DoNotOptimize(std::string(p, static_cast<std::size_t>(len)));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StrRawAscii)->Arg(16)->Arg(64)->Arg(1024);

void BM_StrAscii(benchmark::State& state) {
    tk::Obj o = tk::to_obj(ascii_text(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(o.str());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StrAscii)->Arg(16)->Arg(64)->Arg(1024);

void BM_StrCjkEmoji(benchmark::State& state) {
    const std::string& s = cjk_emoji_text(static_cast<std::size_t>(state.range(0)));
    tk::Obj o = tk::to_obj(s);
    for (auto _ : state) benchmark::DoNotOptimize(o.str());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.size()));
}
BENCHMARK(BM_StrCjkEmoji)->Arg(16)->Arg(64)->Arg(1024);

// ---- text widget ----------------------------------------------------------

const std::string kLine = "[12:34:56] 🤖 AI: XAUUSD 建议观望 (置信度 72%)\n";

// Fills the widget with a single insert, which is far cheaper than one call per line for 100,000
// lines. It is returned disabled, and Tk ignores inserts in that state, so an append has to switch
// it to normal first. The update gets the first layout and drawing done before timing starts.
tk::Widget text_with_lines(long lines) {
    auto t = tk::make("text", tk::root(in()));
    t.pack("-fill", "both", "-expand", 1);
    std::string block;
    for (long i = 0; i < lines; ++i) block += kLine;
    t.call("insert", "end", block, "info");
    t.configure("-state", "disabled");
    in().update();
    return t;
}

// One tagged append, the widget read-only around it (LogText).
void BM_LogTextAppend(benchmark::State& state) {
    tk::LogText log(text_with_lines(state.range(0)));
    // The argument is only the starting length: the log grows by a line per iteration and is not
    // trimmed.
    for (auto _ : state) log.append({{"[12:34:56] ", "time"}, {kLine, "info"}});
    log.destroy();
    in().update();
}
BENCHMARK(BM_LogTextAppend)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The usual per-entry idiom: normal, insert, see end, disabled.
void BM_TextAppendSeeEnd(benchmark::State& state) {
    auto t = text_with_lines(state.range(0));
    for (auto _ : state) {
        // No events are processed inside the loop, so the redraw that Tk puts off until idle time
        // is not part of the figure.
        t.configure("-state", "normal");
        t.call("insert", "end", kLine, "info");
        t.call("see", "end");
        t.configure("-state", "disabled");
    }
    t.destroy();
    // Works off what the destroyed widget left pending, so that it does not fall into the next
    // benchmark.
    in().update();
}
BENCHMARK(BM_TextAppendSeeEnd)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// ---- treeview -------------------------------------------------------------

// A positions refresh: delete all rows in one call, insert N rows of seven
// CJK/emoji columns, one call per row.
void BM_TreeviewRefresh(benchmark::State& state) {
    const std::vector<std::string> cols = {"品种", "类型", "手数", "开仓价", "当前价", "盈亏", "票号"};
    // With "headings" alone the tree column is hidden, leaving the seven named columns; row has to
    // supply its values in the same order.
    tk::Treeview tv(tk::make("ttk::treeview", tk::root(in()), "-columns", cols, "-show", "headings"));
    tv.pack("-fill", "both", "-expand", 1);
    const std::vector<std::string> row = {"XAUUSD",  "🟢 买入", "0.01",     "2650.35",
                                          "2651.10", "+7.50",       "123456789"};
    for (auto _ : state) {
        // The first iteration finds an empty table; later ones also pay for deleting the rows of
        // the one before.
        tv.delete_all();
        for (long i = 0; i < state.range(0); ++i) tv.insert(row);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    tv.destroy();
}
BENCHMARK(BM_TreeviewRefresh)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

// Arguments are checked before the interpreter is made, so a mistyped option is reported even
// without a display.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        g_in = std::make_unique<tk::Interp>("velmarin");
    } catch (const tk::Error& e) {
        fprintf(stderr, "bench_tk: %s\n", e.what());
        return 1;
    }
    tk::apply_dark_theme(*g_in);
    // A fixed size keeps the packed widgets from resizing the window to fit their content, so the
    // visible area stays the same between benchmarks.
    tk::wm::geometry(tk::root(*g_in), "1000x700+0+0");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Ends the interpreter while main() is still running, not during the destruction of static
    // objects.
    g_in.reset();
    return 0;
}
