// Errors: C++ exceptions never cross into Tcl, background errors reach the
// hook and the loop goes on, calls off the window thread throw, and the
// process-level failures (no display, Tcl's exit) seen from a child process.
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/console.hpp"
#include "support/tk_env.hpp"
#include "tk/dialogs.hpp"
#include "tk/dispatcher.hpp"
#include "tk/timer.hpp"
#include "tk/var.hpp"
#include "tk/widget.hpp"

namespace {

using tktest::TkTest;

// Events reach a window only once it is mapped.
tk::Widget mapped_frame(tk::Interp& in) {
    // The frame has no children to give it a size, so it asks for one itself. The update lets
    // packing and mapping finish before the caller generates events.
    auto f = tk::make("frame", tk::root(in), "-width", 10, "-height", 10);
    f.pack();
    in.update();
    return f;
}

// Each way a C++ callback can run from the event loop.
struct Source {
    // schedule arranges for fn to run from the event loop and must not call it directly, or the
    // exception would reach the test instead of passing through Tcl.
    const char* name;
    std::function<void(tk::Interp&, tk::Timers&, std::function<void()> fn)> schedule;
};

// The button row nests two callbacks: the binding calls into Tcl, which runs the button's command.
// Its error has to travel through both levels and still be reported once.
const Source kSources[] = {
    {"binding",
     [](tk::Interp& in, tk::Timers&, std::function<void()> fn) {
         auto f = mapped_frame(in);
         f.bind("<<Fail>>", std::move(fn));
         // "-when tail" queues the event. Without it the binding would run inside this call and
         // not from the loop.
         in.call("event", "generate", f.path(), "<<Fail>>", "-when", "tail");
     }},
    {"button_command_from_binding",
     [](tk::Interp& in, tk::Timers&, std::function<void()> fn) {
         // The button is never packed, since invoke works on an unmapped widget.
         auto b = tk::make("button", tk::root(in), "-command", tk::Callback{std::move(fn)});
         auto f = mapped_frame(in);
         f.bind("<<Press>>", [b] { b.call("invoke"); });
         in.call("event", "generate", f.path(), "<<Press>>", "-when", "tail");
     }},
    {"timer", [](tk::Interp&, tk::Timers& t, std::function<void()> fn) { t.after(0, std::move(fn)); }},
    {"idle", [](tk::Interp&, tk::Timers& t, std::function<void()> fn) { t.after_idle(std::move(fn)); }},
    {"posted_task",
     [](tk::Interp& in, tk::Timers&, std::function<void()> fn) {
         // The dispatcher is fetched here, on the window thread, before the new thread starts.
         // Joining at once means the task is already queued when schedule returns.
         std::thread([d = in.dispatcher(), fn = std::move(fn)] { d->post(fn); }).join();
     }},
};

struct Thrown {
    const char* name;
    std::function<void()> raise;
    const char* message;
};

// "[exit 3]" would end the loop if the message were ever evaluated as a script, so it must arrive
// as plain text. The int has no what(), so a fixed message stands in for it.
const Thrown kThrown[] = {
    {"runtime_error", [] { throw std::runtime_error("余额不足 [exit 3]"); }, "余额不足 [exit 3]"},
    {"tk_error_from_a_failed_call", [] { tktest::interp().call("no_such_command", "x"); },
     "invalid command name \"no_such_command\""},
    {"non_standard", [] { throw 42; }, "unknown C++ exception"},
};

// Runs every source with every kind of exception, 5 x 3 = 15 rounds on one interpreter, so a round
// that left the loop damaged would also upset the next.
TEST_F(TkTest, ThrowingCallbackReportsAndTheLoopGoesOn) {
    tk::Timers timers(in);
    for (const auto& src : kSources) {
        for (const auto& thrown : kThrown) {
            SCOPED_TRACE(std::string(src.name) + " / " + thrown.name);
            bool ran = false;
            src.schedule(in, timers, [&] {
                ran = true;
                thrown.raise();
            });
            ASSERT_TRUE(pump_until([&] { return ran; }));
            // Tcl hands background errors over from an idle handler, after the failing callback
            // has returned. This update lets that handler run before the errors are read.
            in.update();
            EXPECT_EQ(take_background_errors(), std::vector<std::string>{thrown.message});
            // The loop still runs later work.
            bool later = false;
            timers.after(0, [&] { later = true; });
            EXPECT_TRUE(pump_until([&] { return later; }));
            // Would be true if the "[exit 3]" in a message had been executed.
            EXPECT_FALSE(in.quit_requested());
        }
    }
}

// A Tcl error raised by a binding reaches the hook with Tcl's errorInfo.
TEST_F(TkTest, BackgroundErrorCarriesErrorInfo) {
    std::vector<std::pair<std::string, std::string>> got;
    // Takes the place of the fixture's hook for this test, so errors land in got and not in the
    // list behind take_background_errors.
    in.set_background_error_handler(
        [&](const std::string& m, const std::string& info) { got.emplace_back(m, info); });
    auto f = mapped_frame(in);
    f.bind("<<Fail>>", [] { throw std::runtime_error("boom"); });
    in.call("event", "generate", f.path(), "<<Fail>>", "-when", "tail");
    in.update();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, "boom");
    EXPECT_NE(got[0].second.find("boom"), std::string::npos) << got[0].second;
    // The trace names the command Tcl was running, which shows that the callback was reached
    // through a ::tkb::cb command.
    EXPECT_NE(got[0].second.find("::tkb::cb"), std::string::npos) << got[0].second;
}

// Without a hook, a background error is one console line, never a dialog.
TEST_F(TkTest, BackgroundErrorWithoutHookIsOneConsoleLine) {
    // Removes the hook, which leaves the binding's own console report in charge.
    in.set_background_error_handler(nullptr);
    base::ConsoleCapture cap;
    tk::Timers timers(in);
    timers.after(0, [] { throw std::runtime_error("行情中断"); });
    // Gives the 0 ms timer time to fire; the update after it flushes the idle-time report.
    pump_for(std::chrono::milliseconds(5));
    in.update();
    EXPECT_EQ(cap.lines(), std::vector<std::string>{"Tk background error: 行情中断"});
    // .bgerrorDialog is the window that Tk's standard error dialog would create.
    EXPECT_FALSE(in.call("winfo", "exists", ".bgerrorDialog").as_bool());
}

// Called directly, the same exception comes back as a tk::Error.
TEST_F(TkTest, DirectCallsThrowWithTclsMessage) {
    // Here the C++ caller is waiting for the result, so the error crosses Tcl and returns to it as
    // an exception with message and trace.
    auto b =
        tk::make("button", tk::root(in), "-command", tk::Callback{[] { throw std::runtime_error("拒绝"); }});
    try {
        b.call("invoke");
        FAIL() << "no error";
    } catch (const tk::Error& e) {
        EXPECT_STREQ(e.what(), "拒绝");
        EXPECT_NE(e.info().find("invoke"), std::string::npos) << e.info();
    }
    EXPECT_THROW(in.call("expr", "1/0"), tk::Error);
    try {
        in.call("set", "::tkb::never_set_here");
        FAIL() << "no error";
    } catch (const tk::Error& e) {
        EXPECT_STREQ(e.what(), "can't read \"::tkb::never_set_here\": no such variable");
    }
    // An error handed to the caller must not be reported a second time in the background.
    EXPECT_TRUE(take_background_errors().empty());
}

// Arguments of C++ commands are read with Tcl's messages.
TEST_F(TkTest, CommandArgumentsFailWithTclsText) {
    // expect counts the words after the command name, and its second argument becomes the usage
    // text in Tcl's "wrong # args" message.
    std::string cmd = in.create_command([](const tk::Args& a) -> tk::Obj {
        a.expect(2, "cmd price volume");
        return tk::to_obj(a.dbl(0) * static_cast<double>(a.integer(1)));
    });
    struct Case {
        std::vector<std::string> args;
        std::string result_or_error;
    };
    // 2.5 * 4 is a double, hence "10.0" and not "10". "4.5" is refused rather than cut to 4, and
    // "08" fails because the leading zero marks an octal number, which has no digit 8.
    const Case cases[] = {
        {{"2.5", "4"}, "10.0"},
        {{"2.5"}, "wrong # args: should be \"cmd price volume\""},
        {{"2.5", "4", "x"}, "wrong # args: should be \"cmd price volume\""},
        {{"abc", "4"}, "expected floating-point number but got \"abc\""},
        {{"1", "4.5"}, "expected integer but got \"4.5\""},
        {{"1", "08"}, "expected integer but got \"08\""},
    };
    for (const auto& c : cases) {
        std::vector<tk::Obj> words{tk::to_obj(cmd)};
        for (const auto& a : c.args) words.push_back(tk::to_obj(a));
        std::string got;
        // Result and error text go into the same variable, so one expected column serves both
        // outcomes.
        try {
            got = in.callv(words).str();
        } catch (const tk::Error& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.result_or_error);
    }
    in.delete_command(cmd);
}

// Every entry point refuses other threads.
struct OffThread {
    // use runs on a foreign thread and has to throw before it changes anything in the interpreter.
    const char* name;
    std::function<void(tk::Interp&)> use;
};

// The rows cover plain calls, variables, the loop, timers, widgets and dialogs. The last one
// converts a value without naming an interpreter and is refused as well.
const OffThread kOffThread[] = {
    {"call", [](tk::Interp& in) { in.call("set", "::tkb::x", 1); }},
    {"eval_constant", [](tk::Interp& in) { in.eval_constant("set ::tkb::x 1"); }},
    {"set_var", [](tk::Interp& in) { in.set_var("::tkb::x", tk::to_obj(1)); }},
    {"get_var", [](tk::Interp& in) { in.get_var("::tkb::x"); }},
    {"create_command", [](tk::Interp& in) { in.create_command([](const tk::Args&) { return tk::Obj(); }); }},
    {"new_variable", [](tk::Interp& in) { tk::StringVar v(in, "x"); }},
    {"update", [](tk::Interp& in) { in.update(); }},
    {"do_one_event", [](tk::Interp& in) { in.do_one_event(false); }},
    {"mainloop", [](tk::Interp& in) { in.mainloop(); }},
    {"quit", [](tk::Interp& in) { in.quit(1); }},
    {"timer", [](tk::Interp& in) { tk::Timers(in).after(1, [] {}); }},
    {"widget", [](tk::Interp& in) { tk::make("label", tk::root(in), "-text", "x"); }},
    {"configure", [](tk::Interp& in) { tk::Widget(in, ".").configure("-background", "red"); }},
    {"message_box", [](tk::Interp& in) { tk::messagebox::showinfo(in, "t", "m"); }},
    {"obj_conversion", [](tk::Interp&) { tk::to_obj("12").as_int(); }},
};

TEST_F(TkTest, CallsFromAnotherThreadThrow) {
    // A known start value: a row that got through would leave 1 here.
    in.set_var("::tkb::x", tk::to_obj(0));
    for (const auto& c : kOffThread) {
        SCOPED_TRACE(c.name);
        // Stays in place when nothing is thrown, so a missing check shows up as a mismatch under
        // the row's name.
        std::string error = "<no error>";
        std::thread([&] {
            // Caught inside the thread, because an exception that leaves a thread's function ends
            // the process.
            try {
                c.use(in);
            } catch (const tk::Error& e) {
                error = e.what();
            }
        }).join();
        EXPECT_EQ(error, "tk: interpreter used from a thread other than its window thread");
    }
    // The refusals must also have no effect: no variable written, no quit recorded, no message box
    // opened.
    EXPECT_EQ(in.get_var("::tkb::x").as_int(), 0);
    EXPECT_FALSE(in.quit_requested());
    EXPECT_EQ(tktest::boxes().count(), 0u);
}

// The fixture's interpreter already exists, so the constructor has to throw, and the failed
// attempt must leave instance() pointing at the first one.
TEST_F(TkTest, OnlyOneInterpreterPerProcess) {
    try {
        tk::Interp second;
        FAIL() << "a second interpreter was created";
    } catch (const tk::Error& e) {
        EXPECT_STREQ(e.what(), "tk: only one interpreter per process");
    }
    EXPECT_EQ(tk::Interp::instance(), &in);
}

// The child program and what it printed.
struct Child {
    // Keeps -1 when the child could not be started.
    int exit_code = -1;
    std::string output;
};

// TK_PROBE is a string literal joined in at compile time and quoted for the shell that popen
// starts. popen reads standard output only, so 2>&1 brings error output into the same text.
Child run_probe(const std::string& env_prefix, const std::string& mode) {
    std::string cmd = env_prefix + " '" TK_PROBE "' " + mode + " 2>&1";
    Child c;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return c;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) c.output.append(buf, n);
    // Called after reading to the end of the output, so the child is not left blocked on a full
    // pipe while pclose waits for it.
    int status = pclose(p);
    // A child killed by a signal gets the shell's style of code, for example 128 + 11 = 139 for a
    // segmentation fault, so it cannot pass for a normal small exit code.
    c.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return c;
}

// DISPLAY is removed for the child alone; this process keeps its own.
TEST(TkProcessTest, NoDisplayThrowsTksMessage) {
    Child c = run_probe("env -u DISPLAY", "no-display");
    EXPECT_EQ(c.exit_code, 2) << c.output;
    EXPECT_EQ(c.output, "tk::Error: no display name and no $DISPLAY environment variable\n");
}

// Tcl's exit leaves the event loop; C++ teardown runs, in order, and the
// program returns the code.
TEST(TkProcessTest, ScriptExitRunsDestructorsAndReturnsTheCode) {
    // A bare env runs the probe with the environment unchanged. The expected lines fix the
    // teardown order: the timers go before the interpreter they were made on.
    Child c = run_probe("env", "exit-script");
    EXPECT_EQ(c.exit_code, 3) << c.output;
    EXPECT_EQ(c.output,
              "loop left: quit=1 code=3 main window gone=1\n"
              "timers destroyed\n"
              "interpreter destroyed\n");
}

}  // namespace
