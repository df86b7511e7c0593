// The main window's frame: construction, the UI task queue entry, the
// message log, the layout and closing.
#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "mt5/mt5.hpp"
#include "services/config.hpp"
#include "services/safe_timer.hpp"
#include "services/task_queue.hpp"
#include "support/app_fixture.hpp"
#include "support/host.hpp"
#include "tk/dispatcher.hpp"
#include "tk/fonts.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every Tcl command the program runs from C++ (not those run by Tcl scripts),
// as its words, while the trace lives. `on_command` runs before each one.
class CommandTrace {
public:
    using Words = std::vector<std::string>;
    // Level 1 limits the trace to commands evaluated at the top level, which leaves out those run
    // inside scripts and procs. Tcl keeps the this pointer, so the object must stay at its
    // address, and the interpreter must outlive it.
    explicit CommandTrace(tk::Interp& in, std::function<void(const Words&)> on_command = nullptr)
        : in_(in), on_command_(std::move(on_command)) {
        token_ = Tcl_CreateObjTrace(in.raw(), 1, 0, &CommandTrace::record, this, nullptr);
    }
    // Without this, Tcl would go on calling record() with a pointer to a dead object.
    ~CommandTrace() { Tcl_DeleteTrace(in_.raw(), token_); }
    // A copy would delete the same token a second time, while the trace went on feeding the first
    // object.
    CommandTrace(const CommandTrace&) = delete;
    CommandTrace& operator=(const CommandTrace&) = delete;

    const std::vector<Words>& commands() const { return commands_; }
    // Index of the first command that begins with `prefix`, or -1.
    long find(const Words& prefix) const {
        // Compares whole words from the start, so {"destroy", p} does not match the destruction of
        // a child of p. The size is tested first to keep std::equal from reading past a shorter
        // command. Callers compare the returned indices to establish the order of two commands.
        for (std::size_t i = 0; i < commands_.size(); ++i) {
            const Words& c = commands_[i];
            if (c.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), c.begin()))
                return static_cast<long>(i);
        }
        return -1;
    }

private:
    // Static because Tcl takes a plain function pointer; the object comes back through the client
    // data.
    static int record(ClientData cd, Tcl_Interp*, int, const char*, Tcl_Command, int objc,
                      Tcl_Obj* const objv[]) {
        auto* self = static_cast<CommandTrace*>(cd);
        Words w;
        // The words are copied into strings because the argument objects are only guaranteed to
        // last for this call.
        for (int i = 0; i < objc; ++i) w.push_back(tk::Obj(objv[i]).str());
        // The hook runs before the command does, so it sees the state the command is about to
        // change. The command is not yet in commands_ at that point.
        if (self->on_command_) self->on_command_(w);
        self->commands_.push_back(std::move(w));
        // Any other result would make Tcl abandon the traced command.
        return TCL_OK;
    }

    tk::Interp& in_;
    std::function<void(const Words&)> on_command_;
    Tcl_Trace token_;
    std::vector<Words> commands_;
};

// Open sockets of this process.
int socket_count() {
    // Linux shows each open descriptor as a symbolic link here, and a socket's link target begins
    // with "socket:". The descriptor opened for the listing itself points to a folder and is not
    // counted.
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        // A descriptor may be closed between listing and reading its link. The error code turns
        // that into a skipped entry instead of an exception.
        std::error_code ec;
        auto target = fs::read_symlink(e.path(), ec);
        if (!ec && target.string().rfind("socket:", 0) == 0) ++n;
    }
    return n;
}

// Adds ways to look at the built window through Tcl. The helpers that use app need make_app() to
// have run, and those that ask about a widget need the window to exist still.
class ShellAppTest : public tktest::AppTest {
protected:
    std::string path() const { return app->services().root.path(); }
    std::vector<std::string> children(const std::string& w) {
        return in.call("winfo", "children", w).as_strings();
    }
    // The frame's widgets, found from the root.
    struct Frame {
        std::string paned, left, right, canvas, scrollbar, inner;
    };
    // Finds the widgets by position, so it depends on how the frame is built: left pane before
    // right, canvas packed before the scroll bar, and the inner frame as the canvas's first item.
    // at() throws if one of the listed widgets is absent.
    Frame frame() {
        Frame f;
        for (const auto& c : children(path()))
            if (in.call("winfo", "class", c).str() == "Panedwindow") f.paned = c;
        auto panes = in.call(f.paned, "panes").as_strings();
        f.left = panes.at(0);
        f.right = panes.at(1);
        auto packed = in.call("pack", "slaves", f.left).as_strings();
        f.canvas = packed.at(0);
        f.scrollbar = packed.at(1);
        // A canvas numbers its items from 1, so this is the first one created.
        f.inner = in.call(f.canvas, "itemcget", 1, "-window").str();
        return f;
    }
    // Tk returns options as a flat list of name, value, name, value, hence the step of two. The
    // "?" stands for an absent option and equals no value the tests expect.
    static std::string opt(const std::vector<std::string>& info, const std::string& key) {
        for (std::size_t i = 0; i + 1 < info.size(); i += 2)
            if (info[i] == key) return info[i + 1];
        return "?";
    }
    std::vector<std::string> pack_info(const std::string& w) {
        return in.call("pack", "info", w).as_strings();
    }
    // The pieces of text that carry `tag`, in order.
    std::vector<std::string> tagged(const std::string& tag) {
        std::vector<std::string> out;
        auto r = app->assistant().chat_display().call("tag", "ranges", tag).as_strings();
        // The ranges come as a flat list of start and end positions. Tk joins neighbouring
        // characters with the same tag into one range, so two system entries in a row would come
        // back as one piece.
        for (std::size_t i = 0; i + 1 < r.size(); i += 2)
            out.push_back(app->assistant().chat_display().call("get", r[i], r[i + 1]).str());
        return out;
    }
    // The Tk variables created since `before`, oldest first.
    std::vector<std::string> new_vars(const std::vector<std::string>& before) {
        // Tcl gives the names in no useful order. Creation order is recovered from the number
        // after ::tkb::v, compared as a number because as text v10 would come before v9.
        std::vector<std::string> now = in.call("info", "vars", "::tkb::v*").as_strings();
        std::vector<std::pair<unsigned long long, std::string>> fresh;
        for (const auto& v : now)
            if (std::find(before.begin(), before.end(), v) == before.end())
                fresh.emplace_back(std::stoull(v.substr(std::string("::tkb::v").size())), v);
        std::sort(fresh.begin(), fresh.end());
        std::vector<std::string> names;
        for (auto& [n, v] : fresh) names.push_back(v);
        return names;
    }
};

// ------------------------------------------------------------ construction

TEST_F(ShellAppTest, ConstructionRunsItsStepsInOrder) {
    // The values differ from the built-in ones, such as EURUSD against XAUUSD and 0.5 against 0.1,
    // so each check below can tell which of the two sources it sees.
    write_config(R"({"default_symbol": "EURUSD", "default_MaxDD": 0.2, "default_volume": 0.5,)"
                 R"( "historical_peak_equity": 5000.0, "daily_peak_equity": 4800.0,)"
                 R"( "last_save_time": "2026-12-01 08:00:00"})");
    // Taken before make_app(), so new_vars() reports just the variables the window creates.
    const std::vector<std::string> vars_before = in.call("info", "vars", "::tkb::v*").as_strings();
    const int sockets_before = socket_count();

    // What the program had done when the first widget of the frame was made.
    bool seen_frame = false;
    std::vector<std::string> vars_at_frame, values_at_frame;
    std::string symbol_config_at_frame;
    // Neither count can end up as 99 by accident here: if the hook does not run, the checks for 0
    // below fail.
    std::size_t terminal_calls_at_frame = 99, console_at_frame = 99;
    // Must be in place before make_app(). It acts on the first panedwindow command and takes its
    // readings just before that widget is created; seen_frame keeps later commands from
    // overwriting them.
    CommandTrace trace(in, [&](const CommandTrace::Words& w) {
        if (seen_frame || w.empty() || w[0] != "panedwindow") return;
        seen_frame = true;
        vars_at_frame = new_vars(vars_before);
        for (const auto& v : vars_at_frame) values_at_frame.push_back(in.get_var(v).str());
        symbol_config_at_frame = services::DEFAULT_CONFIG.text("default_symbol", "");
        terminal_calls_at_frame = mt5::sim::calls().size();
        console_at_frame = console->lines().size();
    });
    make_app();
    // Read at once, before the test turns the event loop, so a pending tick can only come from
    // construction itself.
    const std::size_t timers_pending_at_end =
        app->data_refresh_timer().has_pending_tick() && app->quote_refresh_timer().has_pending_tick();

    // Steps 9 to 13, then the frame (18).
    const std::string p = path();
    long top = trace.find({"toplevel", p});
    long title = trace.find({"wm", "title", p, "VelmarinAI智能交易系统(MT5通义千问版)"});
    long geometry = trace.find({"wm", "geometry", p, "1400x900"});
    long minsize = trace.find({"wm", "minsize", p, "1000", "700"});
    long background = trace.find({p, "configure", "-background", "#1e1e1e"});
    long frame = trace.find({"panedwindow"});
    // find() gives -1 for a missing command. With the first index at least 0 and each later one
    // larger than the one before, none of the six can be missing.
    ASSERT_GE(top, 0);
    EXPECT_LT(top, title);
    EXPECT_LT(title, geometry);
    EXPECT_LT(geometry, minsize);
    EXPECT_LT(minsize, background);
    EXPECT_LT(background, frame);

    // Step 15 before 16: the ten variables hold the built-in values although
    // the file's values were already merged when the widgets were built (18).
    ASSERT_TRUE(seen_frame);
    EXPECT_EQ(symbol_config_at_frame, "EURUSD");
    // The list is sorted by creation, so this checks both which ten variables exist and the order
    // in which they are made.
    EXPECT_EQ(vars_at_frame,
              std::vector<std::string>(
                  {app->market().current_symbol_variable(), app->desk().volume().name(),
                   app->desk().sl_points().name(), app->desk().tp_points().name(),
                   app->risk().max_drawdown().name(), app->risk().daily_drawdown().name(),
                   app->risk().auto_close_enabled().name(), app->risk().daily_profit_target().name(),
                   app->risk().auto_close_on_profit().name(), app->risk().auto_open_enabled().name()}));
    // The drawdowns are percentages here while the file holds fractions. Had the file's 0.2
    // reached the variable, it would not read 10.0.
    EXPECT_EQ(values_at_frame,
              std::vector<std::string>({"XAUUSD", "0.1", "200", "400", "10.0", "5.0", "1", "1.0", "1", "1"}));

    // Step 17 after 15: the persisted figures come from the file.
    EXPECT_EQ(app->risk().figures().historical_peak_equity, 5000.0);
    EXPECT_EQ(app->risk().figures().daily_peak_equity, 4800.0);
    EXPECT_EQ(app->risk().figures().historical_max_drawdown, 0.0);
    // The day is taken from the file's last_save_time and not from the current clock.
    EXPECT_EQ(app->risk().figures().last_date, risk::TradingDay(std::string("2026-12-01")));

    // Steps 19 to 22: the queue, the two timers, their first ticks already run.
    ASSERT_TRUE(app->services().ui_task_queue());
    EXPECT_EQ(app->services().ui_task_queue()->max_batch(), 15u);
    EXPECT_FALSE(app->services().ui_task_queue()->processing());
    EXPECT_EQ(app->data_refresh_timer().interval(), 2000);
    EXPECT_EQ(app->quote_refresh_timer().interval(), 1000);
    EXPECT_TRUE(app->data_refresh_timer().is_running());
    EXPECT_TRUE(app->quote_refresh_timer().is_running());
    EXPECT_TRUE(timers_pending_at_end) << "a pending tick is armed only by a tick that ran";

    // The ticks did nothing, and nothing reached the terminal or the network.
    EXPECT_EQ(terminal_calls_at_frame, 0u);
    EXPECT_TRUE(mt5::sim::calls().empty());
    EXPECT_EQ(console_at_frame, 0u);
    EXPECT_TRUE(console->lines().empty());
    // An unchanged count means construction left no connection open.
    EXPECT_EQ(socket_count(), sockets_before);
    EXPECT_EQ(log_text(), "");
    EXPECT_TRUE(app->services().running());
    EXPECT_TRUE(app->market().refresh_enabled());
    EXPECT_FALSE(app->link().mt5_connected());
    EXPECT_FALSE(app->risk().figures().auto_close_triggered);
    EXPECT_FALSE(app->risk().figures().auto_profit_close_triggered);
}

// What the window holds right after construction, by configuration file.
struct StartCase {
    const char* name;
    const char* file;     // nullptr: none
    const char* console;  // a line that must appear, or nullptr for none at all
    const char* last_date;
    double historical_peak;
};

// Joins the window fixture with the parameter, so the same body runs once for each StartCase.
class ShellStartTest : public ShellAppTest, public ::testing::WithParamInterface<StartCase> {};

// A file that cannot be used costs one console line and leaves the figures at their defaults; the
// window is still built in full. The file must come through construction byte for byte.
TEST_P(ShellStartTest, TheWindowIsBuiltWhateverTheFileHolds) {
    const StartCase& c = GetParam();
    // Written before make_app(), because the file is loaded during construction.
    if (c.file) write_config(c.file);
    make_app();
    EXPECT_EQ(in.call("wm", "title", path()).str(), "VelmarinAI智能交易系统(MT5通义千问版)");
    EXPECT_EQ(in.call("wm", "minsize", path()).str(), "1000 700");
    EXPECT_EQ(cget(path(), "-background"), "#1e1e1e");
    if (c.console) {
        EXPECT_EQ(console->count(c.console), 1u) << testing::PrintToString(console->lines());
    } else {
        EXPECT_TRUE(console->lines().empty()) << testing::PrintToString(console->lines());
    }
    EXPECT_EQ(app->risk().figures().last_date, risk::TradingDay(std::string(c.last_date)));
    EXPECT_EQ(app->risk().figures().historical_peak_equity, c.historical_peak);
    // Holds in both directions: a missing file stays missing and an existing one stays there.
    EXPECT_EQ(config_exists(), c.file != nullptr) << "construction never creates the file";
    if (c.file) {
        EXPECT_EQ(read_config(), c.file) << "construction never writes the file";
    }
    EXPECT_TRUE(mt5::sim::calls().empty());
}

// The malformed text breaks off in the middle, while the array is valid JSON of the wrong type.
// Both must end the same way. GoogleTest uses the name as part of the test's name, so it may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShellStartTest,
    ::testing::Values(
        StartCase{"no_file", nullptr, nullptr, "2026-05-04 15:30:25", 0.0},
        StartCase{"same_day", R"({"last_save_time": "2026-12-21 09:00:00", "historical_peak_equity": 7.5})",
                  nullptr, "2026-05-04 15:30:25", 7.5},
        StartCase{"malformed", "{\"default_symbol\": ", "装载配置错误: ", "2026-05-04 15:30:25", 0.0},
        StartCase{"not_an_object", "[1, 2]", "装载配置错误: ", "2026-05-04 15:30:25", 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------ tick bodies, queue

TEST_F(ShellAppTest, TickBodiesDoNothingWhileNotConnectedOrClosing) {
    make_app();
    struct Flags {
        bool running, connected;
    };
    // The fourth combination, running and connected, is left out because there a tick is meant to
    // do its work.
    for (Flags f : {Flags{true, false}, Flags{false, true}, Flags{false, false}}) {
        app->services().set_running_for_test(f.running);
        app->link().set_connected_for_test(f.connected);
        // Clears the record for each combination, so a call is blamed on the flags that allowed
        // it.
        mt5::sim::clear_calls();
        app->safe_refresh_data();
        app->safe_refresh_quote();
        EXPECT_TRUE(mt5::sim::calls().empty()) << f.running << f.connected;
    }
    // Puts the flags back to those of a freshly built window before the fixture takes it down.
    app->services().set_running_for_test(true);
    app->link().set_connected_for_test(false);
    EXPECT_TRUE(console->lines().empty());
}

// Follows ran through the ways a task can be handed in: at once from the window thread, later from
// another thread, and not at all when the window is closing or gone.
TEST_F(ShellAppTest, SafeUiUpdateRunsOnTheWindowThreadUntilTheWindowCloses) {
    make_app();
    int ran = 0;
    app->services().safe_ui_update([&] { ++ran; });
    EXPECT_EQ(ran, 1) << "an idle queue runs a window-thread put at once";

    std::thread::id ran_on;
    // The lambdas refer to locals of this test. That holds because the thread is joined and the
    // queue settled before the function goes on.
    std::thread th([&] {
        app->services().safe_ui_update([&] {
            ran_on = std::this_thread::get_id();
            ++ran;
        });
    });
    th.join();
    // The thread has ended but the event loop has not turned yet, so the task is queued and must
    // not have run on the thread that put it.
    EXPECT_EQ(ran, 1);
    ASSERT_TRUE(settle());
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(ran_on, std::this_thread::get_id());

    // With the flag down, a task is dropped whichever thread hands it in. The pump gives a wrongly
    // queued one time to run and raise ran above 2.
    app->services().set_running_for_test(false);
    app->services().safe_ui_update([&] { ++ran; });
    std::thread th2([&] { app->services().safe_ui_update([&] { ++ran; }); });
    th2.join();
    pump_for(80ms);
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(app->services().ui_task_queue()->waiting(), 0u) << "nothing is queued once the window closes";
    // Set to true again so that the next drop can be explained only by the missing root window.
    app->services().set_running_for_test(true);

    // Nor once the root is gone, however it went.
    in.call("destroy", path());
    app->services().safe_ui_update([&] { ++ran; });
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(app->services().ui_task_queue()->waiting(), 0u);
}

// Covers both ends a worker can have: one lets an exception escape, the other is still running
// when the window goes.
TEST_F(ShellAppTest, WorkerThreadsReportEscapingErrorsAndAreJoinedWithTheWindow) {
    make_app();
    // Atomic because the worker and the window thread both use them while the other is running.
    std::atomic<bool> go{false};
    std::atomic<int> finished{0};
    app->services().start_worker([] { throw std::runtime_error("model down"); });
    // Taken now so the worker does not go through the app pointer while destroy_app() is changing
    // it on the window thread.
    MT5TradingApp* window = app.get();
    app->services().start_worker([&, window] {
        while (!go) std::this_thread::sleep_for(1ms);
        window->services().add_chat_message("system", "late");  // the window is closing: dropped
        ++finished;
    });
    // A count of one means that the throwing worker has finished while the other still waits for
    // go.
    ASSERT_TRUE(pump_until([&] { return app->services().workers_running() == 1; }));
    EXPECT_EQ(console->count("model down"), 1u);
    // The flag goes down before the worker is released, so its message finds a closing window and
    // is dropped. The worker must be released before destroy_app(), which waits for it and would
    // otherwise not return.
    app->services().set_running_for_test(false);
    go = true;
    destroy_app();
    // Checked without waiting: the worker must have been joined by the time destroy_app()
    // returned.
    EXPECT_EQ(finished, 1);
}

// ------------------------------------------------------------- message log

struct LogCase {
    const char* name;
    const char* sender;
    const char* message;
    const char* text;  // what the entry appends
    std::vector<std::pair<std::string, std::vector<std::string>>> tags;
};

class ShellLogTest : public ShellAppTest, public ::testing::WithParamInterface<LogCase> {};

// Compares the whole text first and then the tags. Tags that a case does not list are expected to
// cover nothing, so text tagged twice or wrongly is found as well.
TEST_P(ShellLogTest, EachSenderHasItsForm) {
    const LogCase& c = GetParam();
    make_app();
    // Set after construction, so the stamp must be read when the entry is made. The single-digit
    // hour, minute and second show the padding: 09:05:03.
    clock_->set(base::local_time(2026, 12, 21, 9, 5, 3));
    app->services().add_chat_message(c.sender, c.message);
    EXPECT_EQ(log_text(), c.text);
    for (const char* tag : {"user_time", "user_msg", "ai_time", "ai_msg", "system_msg"}) {
        std::vector<std::string> want;
        for (const auto& [t, pieces] : c.tags)
            if (t == tag) want = pieces;
        EXPECT_EQ(tagged(tag), want) << tag;
    }
    // Whatever the sender, the tags have their colours, the display is
    // read-only and it ends scrolled to its end.
    const std::string d = app->assistant().chat_display().path();
    EXPECT_EQ(app->assistant().chat_display().call("tag", "cget", "user_time", "-foreground").str(),
              "#9cdcfe");
    EXPECT_EQ(app->assistant().chat_display().call("tag", "cget", "user_msg", "-foreground").str(),
              "#d4d4d4");
    EXPECT_EQ(app->assistant().chat_display().call("tag", "cget", "ai_time", "-foreground").str(), "#4ec9b0");
    EXPECT_EQ(app->assistant().chat_display().call("tag", "cget", "ai_msg", "-foreground").str(), "#4ec9b0");
    EXPECT_EQ(app->assistant().chat_display().call("tag", "cget", "system_msg", "-foreground").str(),
              "#ce9178");
    // The log is opened for writing during an entry, so it has to be closed again afterwards, also
    // when the sender was unknown and nothing was written.
    EXPECT_EQ(cget(d, "-state"), "disabled");
    in.update();
    EXPECT_EQ(app->assistant().chat_display().call("yview").as_strings().at(1), "1.0");
    EXPECT_TRUE(console->lines().empty());
}

// A sender must match exactly: other case, a trailing blank or an empty name writes nothing and
// prints nothing. A message is indented by two blanks on its first line only, so "第二行" starts at
// the margin. An empty message still gets its heading and the closing blank line.
INSTANTIATE_TEST_SUITE_P(
    Senders, ShellLogTest,
    ::testing::Values(LogCase{"system",
                              "system",
                              "💾 风控指标已保存",
                              "[09:05:03] 📌 💾 风控指标已保存\n\n",
                              {{"system_msg", {"[09:05:03] 📌 💾 风控指标已保存\n\n"}}}},
                      LogCase{"user",
                              "user",
                              "你好",
                              "[09:05:03] 我:\n  你好\n\n",
                              {{"user_time", {"[09:05:03] 我:\n"}}, {"user_msg", {"  你好\n\n"}}}},
                      LogCase{"ai_multiline",
                              "ai",
                              "第一行\n第二行",
                              "[09:05:03] 🤖 AI:\n  第一行\n第二行\n\n",
                              {{"ai_time", {"[09:05:03] 🤖 AI:\n"}}, {"ai_msg", {"  第一行\n第二行\n\n"}}}},
                      LogCase{"user_empty_text",
                              "user",
                              "",
                              "[09:05:03] 我:\n  \n\n",
                              {{"user_time", {"[09:05:03] 我:\n"}}, {"user_msg", {"  \n\n"}}}},
                      LogCase{"system_wrong_case", "System", "x", "", {}},
                      LogCase{"user_wrong_case", "USER", "x", "", {}},
                      LogCase{"ai_wrong_case", "Ai", "x", "", {}}, LogCase{"empty_sender", "", "x", "", {}},
                      LogCase{"padded_sender", "system ", "x", "", {}},
                      LogCase{"other_sender", "assistant", "x", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShellAppTest, EntriesAccumulateInOrderAndTheTraderCannotType) {
    make_app();
    app->services().add_chat_message("user", "q1");
    // Sixty-one seconds change both minute and second, from 10:00:00 to 10:01:01, and the first
    // entry must keep its old stamp.
    clock_->advance(61s);
    app->services().add_chat_message("ai", "a1");
    app->services().add_chat_message("system", "s1");
    EXPECT_EQ(log_text(), "[10:00:00] 我:\n  q1\n\n[10:01:01] 🤖 AI:\n  a1\n\n[10:01:01] 📌 s1\n\n");
    const std::string d = app->assistant().chat_display().path();
    EXPECT_EQ(cget(d, "-state"), "disabled");
    // A disabled Tk text ignores inserts made by a program as well as typing, so this stands for
    // the trader's keys.
    app->assistant().chat_display().call("insert", "end", "typed");  // a disabled text ignores inserts
    EXPECT_EQ(log_text(), "[10:00:00] 我:\n  q1\n\n[10:01:01] 🤖 AI:\n  a1\n\n[10:01:01] 📌 s1\n\n");
}

// Entries queued one after another may share a queue task, so this makes sure that such sharing
// does not change the order.
TEST_F(ShellAppTest, CallsFromOtherThreadsAreWrittenLaterInTheOrderQueued) {
    make_app();
    std::thread th([&] {
        app->services().add_chat_message("system", "A");
        // Stands between A and B on purpose: B must not be added to the task that already holds A,
        // or X would come out after it.
        app->services().safe_ui_update([&] { app->services().add_chat_message("system", "X"); });
        app->services().add_chat_message("system", "B");
        app->services().add_chat_message("ai", "C");
        // An unknown sender is dropped on this path too and must not disturb its neighbours.
        app->services().add_chat_message("System", "dropped");
        app->services().add_chat_message("user", "D");
    });
    th.join();
    EXPECT_EQ(log_text(), "") << "another thread never writes the display itself";
    ASSERT_TRUE(settle());
    EXPECT_EQ(log_text(),
              "[10:00:00] 📌 A\n\n[10:00:00] 📌 X\n\n[10:00:00] 📌 B\n\n[10:00:00] 🤖 AI:\n  C\n\n"
              "[10:00:00] 我:\n  D\n\n");
    EXPECT_TRUE(console->lines().empty());
}

// A burst from another thread: every entry once, in order, in a few passes
// and after one wake-up of the window thread.
TEST_F(ShellAppTest, ABurstFromAnotherThreadIsWrittenWholeInAFewPasses) {
    make_app();
    auto d = in.dispatcher();
    const std::size_t passes_before = app->services().ui_task_queue()->passes();
    // Both counters have already moved during construction, so the checks use the difference from
    // here.
    const std::size_t wakeups_before = d->wakeups();
    std::thread th([&] {
        for (int i = 0; i < 1000; ++i) app->services().add_chat_message("system", "e" + std::to_string(i));
    });
    // The window thread waits here without turning its loop, so the thousand entries are queued
    // before the first is written.
    th.join();
    ASSERT_TRUE(settle(30s));
    std::string want;
    for (int i = 0; i < 1000; ++i) want += "[10:00:00] 📌 e" + std::to_string(i) + "\n\n";
    EXPECT_EQ(log_text(), want);
    // The first entry wakes the window thread; the 999 that follow must see that a wake-up is
    // already on its way.
    EXPECT_EQ(d->wakeups() - wakeups_before, 1u);
    // One task per entry would take 67 passes of 15.
    EXPECT_LE(app->services().ui_task_queue()->passes() - passes_before, 10u)
        << "entries in a row share queue tasks";
}

TEST_F(ShellAppTest, EntriesFromOtherThreadsAfterClosingAreDropped) {
    // Gives closing a file to save into, so it can do its usual work before the late entry
    // arrives.
    write_config("{}");
    make_app();
    // The window is gone after this, but the app object still exists, so the other thread can
    // still call its services.
    app->on_closing();
    std::thread th([&] { app->services().add_chat_message("system", "too late"); });
    th.join();
    pump_for(80ms);
    EXPECT_EQ(app->services().ui_task_queue()->waiting(), 0u);
    EXPECT_EQ(console->count("添加聊天消息错误"), 0u) << "the entry was queued for a gone display";
}

// However many entries a burst writes, the display is scrolled to its end
// before it is drawn: the scroll position it reports while drawing is the end.
TEST_F(ShellAppTest, TheLogIsScrolledToItsEndBeforeItIsRedrawn) {
    make_app();
    // Tk does not draw a widget that is not on the screen, and without drawing there would be no
    // positions to record.
    wait_mapped(app->assistant().chat_display());
    // While the text fits in the display, the end counts as visible at any position. These entries
    // make it long enough for a missing scroll to show.
    for (int i = 0; i < 60; ++i) app->services().add_chat_message("system", "fill " + std::to_string(i));
    in.update();
    std::vector<std::string> drawn;
    const std::string scrollbar_set = cget(app->assistant().chat_display().path(), "-yscrollcommand");
    // Tk calls -yscrollcommand with the first and last visible fractions when the view changes.
    // The recorder keeps the second, which is 1.0 when the end is in view.
    std::string rec =
        app->assistant().chat_display().command_args([&](const tk::Args& a) { drawn.push_back(a.str(1)); });
    app->assistant().chat_display().configure("-yscrollcommand", rec);
    // The first pass writes the entries directly from the window thread, the second sends them
    // through the queue.
    for (bool other_thread : {false, true}) {
        in.update();  // nothing left to draw when the burst begins
        drawn.clear();
        auto burst = [&] {
            for (int i = 0; i < 30; ++i) app->services().add_chat_message("ai", "burst " + std::to_string(i));
        };
        if (other_thread) {
            std::thread th(burst);
            th.join();
        } else {
            burst();
        }
        ASSERT_TRUE(settle());
        in.update();
        // With nothing recorded the loop below would check nothing and pass.
        ASSERT_FALSE(drawn.empty()) << other_thread;
        for (const auto& last : drawn)
            EXPECT_EQ(last, "1.0") << "drawn away from the end; thread " << other_thread
                                   << testing::PrintToString(drawn);
    }
    // The recorder refers to the local drawn, so the scroll bar's own command must be back before
    // this function ends.
    app->assistant().chat_display().configure("-yscrollcommand", scrollbar_set);
}

TEST_F(ShellAppTest, WithoutADisplayAnEntryIsDroppedSilently) {
    make_app();
    // Kept so it can be put back, which leaves the window with a working log for the fixture's
    // teardown.
    tk::Widget display = app->services().log_display();
    app->services().set_log_display({});
    app->services().add_chat_message("system", "nowhere");
    app->services().set_log_display(display);
    EXPECT_EQ(log_text(), "");
    EXPECT_TRUE(console->lines().empty());
}

// Provokes an error in the middle of an entry, after the display has been opened for writing, and
// checks that it is read-only again afterwards.
TEST_F(ShellAppTest, AFailedWritePrintsOneLineAndLeavesTheLogReadOnly) {
    make_app();
    const std::string d = app->assistant().chat_display().path();
    // The display refuses inserts, and takes every other command.
    in.call("rename", d, "::shelltest_real_display");
    in.call("proc", d, "args",
            "if {[lindex $args 0] eq {insert}} {error {insert refused}}\n"
            "uplevel 1 [list ::shelltest_real_display {*}$args]");
    app->services().add_chat_message("system", "x");
    // Renaming to an empty name deletes the proc. That has to come first, because Tcl refuses to
    // rename a command to a name in use.
    in.call("rename", d, "");
    in.call("rename", "::shelltest_real_display", d);
    EXPECT_EQ(console->count("添加聊天消息错误: insert refused"), 1u);
    EXPECT_EQ(console->lines().size(), 1u);
    EXPECT_EQ(cget(d, "-state"), "disabled");

    // A display that is gone: one line per call, nothing escapes.
    in.call("destroy", d);
    app->services().add_chat_message("user", "y");
    // Two in all: the refused insert above and this one. The shorter prefix matches both, whatever
    // error text follows it.
    EXPECT_EQ(console->count("添加聊天消息错误: "), 2u);
}

// ------------------------------------------------------------------ layout

TEST_F(ShellAppTest, TheFrameIsAPanedWindowWithAScrollableLeftColumn) {
    make_app();
    wait_mapped(app->assistant().chat_display());
    const std::string p = path();
    std::vector<std::string> paned_windows;
    for (const auto& c : children(p))
        if (in.call("winfo", "class", c).str() == "Panedwindow") paned_windows.push_back(c);
    ASSERT_EQ(paned_windows.size(), 1u);
    const Frame f = frame();
    // The paned window is the one widget packed in the root, so it gets the whole window less its
    // padding.
    EXPECT_EQ(in.call("pack", "slaves", p).as_strings(), std::vector<std::string>({f.paned}));
    EXPECT_EQ(cget(f.paned, "-background"), "#1e1e1e");
    EXPECT_EQ(cget(f.paned, "-sashrelief"), "raised");
    EXPECT_EQ(cget(f.paned, "-sashwidth"), "6");
    EXPECT_EQ(cget(f.paned, "-orient"), "horizontal");
    auto pack = pack_info(f.paned);
    EXPECT_EQ(opt(pack, "-fill"), "both");
    EXPECT_EQ(opt(pack, "-expand"), "1");
    EXPECT_EQ(opt(pack, "-padx"), "5");
    EXPECT_EQ(opt(pack, "-pady"), "5");

    EXPECT_EQ(in.call(f.paned, "panes").as_strings().size(), 2u);
    EXPECT_EQ(in.call(f.paned, "panecget", f.left, "-width").str(), "700");
    EXPECT_EQ(in.call(f.paned, "panecget", f.left, "-minsize").str(), "550");
    EXPECT_EQ(in.call(f.paned, "panecget", f.right, "-width").str(), "400");
    EXPECT_EQ(in.call(f.paned, "panecget", f.right, "-minsize").str(), "200");
    EXPECT_EQ(cget(f.left, "-background"), "#1e1e1e");
    EXPECT_EQ(cget(f.right, "-background"), "#1e1e1e");

    // The left pane: the canvas packed first, then its scroll bar.
    EXPECT_EQ(in.call("pack", "slaves", f.left).as_strings().size(), 2u);
    EXPECT_EQ(in.call("winfo", "class", f.canvas).str(), "Canvas");
    EXPECT_EQ(in.call("winfo", "class", f.scrollbar).str(), "Scrollbar");
    auto cpack = pack_info(f.canvas);
    EXPECT_EQ(opt(cpack, "-side"), "left");
    EXPECT_EQ(opt(cpack, "-fill"), "both");
    EXPECT_EQ(opt(cpack, "-expand"), "1");
    auto spack = pack_info(f.scrollbar);
    EXPECT_EQ(opt(spack, "-side"), "right");
    EXPECT_EQ(opt(spack, "-fill"), "y");
    EXPECT_EQ(cget(f.canvas, "-background"), "#1e1e1e");
    EXPECT_EQ(cget(f.canvas, "-highlightthickness"), "0");
    // The canvas reports its view to the bar, and the bar's command moves the canvas; with one
    // half missing they would drift apart. Both are compared as lists, since each is a command
    // word with arguments to be added.
    EXPECT_EQ(in.call(f.canvas, "cget", "-yscrollcommand").as_strings(),
              std::vector<std::string>({f.scrollbar, "set"}));
    EXPECT_EQ(in.call(f.scrollbar, "cget", "-command").as_strings(),
              std::vector<std::string>({f.canvas, "yview"}));
    EXPECT_EQ(cget(f.scrollbar, "-orient"), "vertical");

    // One window item, id 1, at (0, 0), anchored at its top-left corner.
    EXPECT_EQ(in.call(f.canvas, "find", "all").str(), "1");
    EXPECT_EQ(in.call(f.canvas, "type", 1).str(), "window");
    EXPECT_EQ(in.call(f.canvas, "coords", 1).as_strings(), std::vector<std::string>({"0.0", "0.0"}));
    EXPECT_EQ(in.call(f.canvas, "itemcget", 1, "-anchor").str(), "nw");
    EXPECT_EQ(in.call("winfo", "parent", f.inner).str(), f.canvas);
    EXPECT_EQ(cget(f.inner, "-background"), "#1e1e1e");

    // It scrolls only through its scroll bar: no wheel or key bindings.
    EXPECT_EQ(in.call("bind", f.canvas).as_strings(), std::vector<std::string>({"<Configure>"}));
    EXPECT_EQ(in.call("bind", f.inner).as_strings(), std::vector<std::string>({"<Configure>"}));
    EXPECT_EQ(in.call("bind", f.left).as_strings(), std::vector<std::string>());
}

// The panels stack in their columns in the builders' order.
TEST_F(ShellAppTest, ThePanelsStandInOrderWithTheirTitles) {
    make_app();
    const Frame f = frame();
    // How a panel must look and be packed. In pady, "0 10" means nothing above and ten pixels
    // below, while a single number applies to both sides.
    struct Panel {
        const char* title;
        const char* colour;
        const char* fill;
        const char* expand;
        const char* pady;
    };
    const std::vector<Panel> left = {{"🔌 MT5连接", "#007acc", "x", "0", "0 10"},
                                     {"💰 账户信息 & 风险监控", "#4ec9b0", "x", "0", "0 10"},
                                     {"🛡️ 风控设置", "#ce9178", "x", "0", "0 10"},
                                     {"📈 实时报价", "#9cdcfe", "x", "0", "0 10"},
                                     {"📊 下单", "#ce9178", "x", "0", "0 10"},
                                     {"📋 当前持仓", "#9cdcfe", "both", "1", "0 5"}};
    const std::vector<Panel> right = {{"🤖 自动交易", "#007acc", "x", "0", "0 10"},
                                      {"💬 AI智能助手 (通义千问)", "#007acc", "both", "1", "5"}};
    // Compares the widgets packed in a column with the expected panels by position. An ASSERT
    // inside leaves only this lambda, so a wrong left column does not keep the right one from
    // being checked.
    auto check = [&](const std::string& column, const std::vector<Panel>& want, bool all_built) {
        auto packed = in.call("pack", "slaves", column).as_strings();
        // A builder still to come packs nothing; those there stand in order.
        std::size_t from = 0;
        // Lines up the end of the list with what is there: with one of two panels packed, from is
        // 2 - 1 = 1 and that panel is compared with the last entry. The min keeps the unsigned
        // subtraction from wrapping when more are packed than expected; the size check then fails.
        if (!all_built) from = want.size() - std::min(want.size(), packed.size());
        ASSERT_EQ(packed.size(), want.size() - from) << column;
        for (std::size_t i = 0; i < packed.size(); ++i) {
            const Panel& w = want[from + i];
            const std::string& got = packed[i];
            EXPECT_EQ(in.call("winfo", "class", got).str(), "Labelframe") << w.title;
            EXPECT_EQ(cget(got, "-text"), w.title);
            EXPECT_EQ(cget(got, "-foreground"), w.colour) << w.title;
            EXPECT_EQ(cget(got, "-background"), "#1e1e1e") << w.title;
            // The family is looked up in the same way as in the program, because the font may not
            // be installed where the test runs.
            EXPECT_EQ(in.call(got, "cget", "-font").as_strings(),
                      std::vector<std::string>({tk::family_or_fallback(in, "Microsoft YaHei"), "10", "bold"}))
                << w.title;
            EXPECT_EQ(cget(got, "-padx"), "10") << w.title;
            EXPECT_EQ(cget(got, "-pady"), "5") << w.title;
            auto info = pack_info(got);
            EXPECT_EQ(opt(info, "-fill"), w.fill) << w.title;
            EXPECT_EQ(opt(info, "-expand"), w.expand) << w.title;
            EXPECT_EQ(opt(info, "-padx"), "5") << w.title;
            EXPECT_EQ(opt(info, "-pady"), w.pady) << w.title;
        }
    };
    check(f.inner, left, true);
    // The auto-trade panel arrives with the engine; the chat panel is last.
    check(f.right, right, false);
    EXPECT_EQ(
        in.call("winfo", "parent", in.call("winfo", "parent", app->assistant().chat_display().path()).str())
            .str(),
        in.call("pack", "slaves", f.right).as_strings().back());
}

// The inner frame is always exactly as wide as the canvas, whatever resizes it.
TEST_F(ShellAppTest, TheInnerWidthFollowsTheCanvas) {
    make_app();
    const std::string p = path();
    const Frame f = frame();
    // These are lambdas because the widths must be read anew after every resize.
    auto item_width = [&] { return in.call(f.canvas, "itemcget", 1, "-width").as_int(); };
    auto canvas_width = [&] { return in.call("winfo", "width", f.canvas).as_int(); };
    auto inner_width = [&] { return in.call("winfo", "width", f.inner).as_int(); };
    EXPECT_EQ(item_width(), 1) << "before the first <Configure>: the width the canvas reported at creation";
    wait_mapped(app->assistant().chat_display());
    // Before layout Tk reports a width of 1 for a widget, so the equalities below could hold
    // without showing anything. This makes sure that a real layout has taken place.
    ASSERT_GT(canvas_width(), 100);
    EXPECT_EQ(item_width(), canvas_width());
    EXPECT_EQ(inner_width(), canvas_width());

    // Window resized, then the sash dragged both ways: never below the minimum sizes.
    auto settle_geometry = [&] {
        // A <Configure> handler may change a size and so cause another <Configure>. A single
        // update might stop halfway, hence the repeated rounds with a short wait for events still
        // to come.
        for (int i = 0; i < 5; ++i) {
            in.update();
            pump_for(10ms);
        }
    };
    in.call("wm", "geometry", p, "1200x800");
    settle_geometry();
    EXPECT_EQ(item_width(), canvas_width());
    EXPECT_EQ(inner_width(), canvas_width());
    // In a window 1200 wide, 10 would leave the left pane too narrow and 1190 the right one, so
    // the minimum sizes of 550 and 200 must hold the sash back. 600 suits both panes.
    for (int x : {10, 1190, 600}) {
        in.call(f.paned, "sash", "place", 0, x, 1);
        settle_geometry();
        EXPECT_GE(in.call("winfo", "width", f.left).as_int(), 550) << x;
        EXPECT_GE(in.call("winfo", "width", f.right).as_int(), 200) << x;
        EXPECT_EQ(item_width(), canvas_width()) << x;
        EXPECT_EQ(inner_width(), canvas_width()) << x;
        // The scroll bar keeps its width at the right edge.
        EXPECT_EQ(
            in.call("winfo", "x", f.scrollbar).as_int() + in.call("winfo", "width", f.scrollbar).as_int(),
            in.call("winfo", "width", f.left).as_int())
            << x;
    }
}

// The scroll region is the stacked panels' extent: scrollable when they are
// taller than the pane, nothing to scroll when they fit.
TEST_F(ShellAppTest, TheScrollRegionSpansTheLeftPanels) {
    make_app();
    wait_mapped(app->assistant().chat_display());
    const Frame f = frame();
    auto settle_geometry = [&] {
        for (int i = 0; i < 5; ++i) {
            in.update();
            pump_for(10ms);
        }
    };
    // A scroll region is x1 y1 x2 y2, so the height is the fourth value less the second. The -1
    // for a malformed region avoids reading past the list and equals no expected height.
    auto region_height = [&] {
        auto region = in.call(f.canvas, "cget", "-scrollregion").as_strings();
        EXPECT_EQ(region.size(), 4u);
        return region.size() == 4 ? std::stol(region[3]) - std::stol(region[1]) : -1;
    };
    // The requested height is what the stacked panels need, whatever the pane's present size.
    const long panels = in.call("winfo", "reqheight", f.inner).as_int();
    EXPECT_EQ(region_height(), panels);

    // A panel that grows: the region follows, and the bar scrolls to its end.
    const std::string tall = f.inner + ".shelltest_tall";
    // Made directly in Tcl inside the inner frame and packed without vertical padding, so the
    // column must grow by exactly 3000.
    in.call("frame", tall, "-height", 3000, "-width", 50);
    in.call("pack", tall, "-fill", "x");
    settle_geometry();
    EXPECT_EQ(region_height(), panels + 3000);
    // The second fraction is the bottom of the view; below 1.0, part of the column lies out of
    // sight.
    EXPECT_LT(std::stod(in.call(f.canvas, "yview").as_strings()[1]), 1.0);
    in.call(f.canvas, "yview", "moveto", 1.0);
    EXPECT_EQ(in.call(f.canvas, "yview").as_strings()[1], "1.0");
    // The canvas informs the scroll bar when it redraws, so the bar still shows the old position
    // until pending drawing is done.
    in.update();
    EXPECT_EQ(in.call(f.scrollbar, "get").as_strings()[1], "1.0") << "the bar shows the view";
    in.call(f.canvas, "yview", "moveto", 0.0);

    // Panels that fit: the region is their height and there is nothing to scroll.
    in.call("destroy", tall);
    // The names were copied into a list first, so taking panels out during the loop does not
    // disturb it. pack forget unpacks a panel without destroying it.
    for (const auto& panel : in.call("pack", "slaves", f.inner).as_strings())
        in.call("pack", "forget", panel);
    const std::string small = f.inner + ".shelltest_small";
    in.call("frame", small, "-height", 200, "-width", 50);
    in.call("pack", small, "-fill", "x");
    settle_geometry();
    // With 200 pixels of content in a taller canvas, the region must shrink to match and the view
    // must span it whole, from 0.0 to 1.0.
    EXPECT_EQ(region_height(), 200);
    EXPECT_EQ(in.call(f.canvas, "yview").as_strings(), std::vector<std::string>({"0.0", "1.0"}));
}

// ----------------------------------------------------------------- closing

struct CloseCase {
    const char* name;
    const char* file;  // nullptr: none
    bool connected;
    bool shutdown_throws;
    bool noted;           // "💾 风控指标已保存" logged
    bool file_saved;      // the figures were written
    const char* console;  // nullptr: nothing printed
};

class ShellCloseTest : public ShellAppTest, public ::testing::WithParamInterface<CloseCase> {};

// Checks closing from three sides: the state at the moment of destruction, the order of the Tcl
// commands, and the file and console afterwards.
TEST_P(ShellCloseTest, ClosingSavesNotesStopsShutsDownAndDestroys) {
    const CloseCase& c = GetParam();
    if (c.file) write_config(c.file);
    make_app();
    if (c.connected) {
        // The simulated terminal is started and the flag set by hand, which gives closing
        // something to shut down without going through a login.
        ASSERT_TRUE(mt5::initialize());
        app->link().set_connected_for_test(true);
    }
    if (c.shutdown_throws) mt5::sim::throw_from("shutdown", "terminal gone", 1);
    // Changed in memory only, so finding 12000.5 in the file later proves that closing wrote it.
    app->risk().update_figures_for_test([&](risk::Figures& f) {
        f.historical_peak_equity = 12000.5;
        f.historical_max_drawdown = 3.25;
    });
    clock_->set(base::local_time(2026, 12, 21, 18, 30, 0));
    // Drops the initialize call and anything printed so far, so the counts below belong to closing
    // alone.
    mt5::sim::clear_calls();
    console->clear();
    // Both names are noted while the widgets exist, since they are needed after the window has
    // gone.
    const std::string p = path();
    const std::string display = app->assistant().chat_display().path();

    // The state of things when the window is destroyed.
    bool destroyed = false, timers_running = true, running = true;
    // The starting values are the opposite of what is expected, or impossible like this 99, so the
    // checks fail if the hook does not see the destroy command.
    std::size_t shutdowns_then = 99;
    CommandTrace trace(in, [&](const CommandTrace::Words& w) {
        // Matches the root itself and not one of its children. It runs just before the command
        // takes effect, so the timers, flag and terminal calls are those the window is destroyed
        // with.
        if (w.size() == 2 && w[0] == "destroy" && w[1] == p) {
            destroyed = true;
            timers_running =
                app->data_refresh_timer().is_running() || app->quote_refresh_timer().is_running() ||
                app->data_refresh_timer().has_pending_tick() || app->quote_refresh_timer().has_pending_tick();
            running = app->services().running();
            shutdowns_then = mt5::sim::count_calls("shutdown");
        }
    });
    app->on_closing();

    ASSERT_TRUE(destroyed);
    EXPECT_FALSE(timers_running);
    EXPECT_FALSE(running);
    EXPECT_EQ(shutdowns_then, c.connected ? 1u : 0u);
    // Equal to the count at destruction, so no second shutdown follows. A shutdown that throws
    // still counts as a call.
    EXPECT_EQ(mt5::sim::count_calls("shutdown"), c.connected ? 1u : 0u);
    EXPECT_TRUE(app->link().mt5_connected() == c.connected) << "the flag keeps its value";
    EXPECT_FALSE(in.call("winfo", "exists", p).as_bool());

    // The display is gone by now and its text cannot be read, so the note is looked for among the
    // recorded commands.
    long note = trace.find({display, "insert", "end", "[18:30:00] 📌 💾 风控指标已保存\n\n", "system_msg"});
    EXPECT_EQ(note >= 0, c.noted);
    if (note >= 0) {
        EXPECT_LT(note, trace.find({"destroy", p}));
    }

    EXPECT_EQ(config_exists(), c.file != nullptr) << "closing never creates the file";
    if (c.file) {
        // A successful save puts in the new figures and the closing time. A file that could not be
        // read must be left exactly as it was, even though broken.
        std::string now = read_config();
        if (c.file_saved) {
            EXPECT_NE(now.find("\"historical_peak_equity\": 12000.5"), std::string::npos) << now;
            EXPECT_NE(now.find("\"last_save_time\": \"2026-12-21 18:30:00\""), std::string::npos) << now;
        } else {
            EXPECT_EQ(now, c.file);
        }
    }
    if (c.console) {
        EXPECT_EQ(console->count(c.console), 1u) << testing::PrintToString(console->lines());
        // Together with the line above this means that the expected line is there once and nothing
        // else was printed.
        EXPECT_EQ(console->lines().size(), 1u) << testing::PrintToString(console->lines());
    } else {
        EXPECT_TRUE(console->lines().empty()) << testing::PrintToString(console->lines());
    }

    // Nothing ticks any more, however long the loop turns.
    mt5::sim::clear_calls();
    pump_for(50ms);
    EXPECT_TRUE(mt5::sim::calls().empty());
}

// The cases separate the reasons for a silent or noisy close: no file means no save and no note,
// an unreadable file adds one error line, and a failing shutdown does not keep the window from
// being destroyed after a good save.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShellCloseTest,
    ::testing::Values(
        CloseCase{"not_connected_with_file", "{\"mt5_account\": 1}", false, false, true, true, nullptr},
        CloseCase{"connected_with_file", "{\"mt5_account\": 1}", true, false, true, true, nullptr},
        // Nothing was written, so nothing is reported as saved.
        CloseCase{"not_connected_no_file", nullptr, false, false, false, false, nullptr},
        CloseCase{"connected_no_file", nullptr, true, false, false, false, nullptr},
        CloseCase{"unreadable_file", "{\"mt5_account\": ", false, false, false, false, "保存风控指标失败: "},
        // The window closes all the same.
        CloseCase{"shutdown_fails", "{}", true, true, true, true, "MT5关闭错误: terminal gone"}),
    [](const auto& info) { return std::string(info.param.name); });

// run() hands the window manager's close request to on_closing and returns
// once the window is gone, however it went.
TEST_F(ShellAppTest, RunEndsWhenTheWindowCloses) {
    write_config("{}");
    make_app();
    const std::string p = path();
    // The callback waits in the event loop, so it fires once run() below has started turning it.
    app->services().timers().after(0, [&] {
        // Asks the window for the script registered for its close request and runs it, which is
        // what Tk does when the trader clicks the close button.
        std::string handler = in.call("wm", "protocol", p, "WM_DELETE_WINDOW").str();
        ASSERT_FALSE(handler.empty());
        in.call(handler);
    });
    app->run();
    EXPECT_FALSE(in.call("winfo", "exists", p).as_bool());
    EXPECT_FALSE(app->services().running());
    // The file started as an empty object, so this member can only have been written on the way
    // out.
    EXPECT_NE(read_config().find("last_save_time"), std::string::npos) << "on_closing ran";
}

TEST_F(ShellAppTest, RunEndsWhenTheRootIsDestroyedOtherwise) {
    make_app();
    const std::string p = path();
    // Destroys the root directly, so the close request is not involved; run() has to notice that
    // the window is gone.
    app->services().timers().after(0, [&] { in.call("destroy", p); });
    app->run();
    EXPECT_FALSE(in.call("winfo", "exists", p).as_bool());
    EXPECT_TRUE(console->lines().empty());
}

// The README says when the panel logs in: not on its own, only when the
// trader presses the connect button.
TEST_F(ShellAppTest, LogsInWhenTheTraderPressesConnectAsTheReadmeSays) {
    std::string flat = testsupport::read_file(VELMARIN_README);
    // The sentence may be wrapped anywhere in the README, so line ends become blanks before the
    // search.
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    EXPECT_NE(flat.find("logs in when the trader presses \"连接MT5\""), std::string::npos);
    EXPECT_EQ(flat.find("Out of the box it logs in"), std::string::npos);

    make_app();
    // Gives the window time to start a login on its own before the checks that it did not.
    pump_for(100ms);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(app->link().mt5_connected());
    EXPECT_EQ(mt5::sim::count_calls("login"), 0u);
    EXPECT_EQ(app->link().connect_btn().cget("-text").str(), "连接MT5");
    // Invoking the button runs its command just as a press does.
    app->link().connect_btn().call("invoke");
    // The connection need not be ready when invoke returns, so the loop is turned until the flag
    // is set.
    EXPECT_TRUE(pump_until([this] { return app->link().mt5_connected(); }));
    // Lets the work queued by the connection finish before the fixture takes the window down.
    ASSERT_TRUE(settle());
}

}  // namespace
