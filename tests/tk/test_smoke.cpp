/*
 * Walks once through the main parts of the binding in a single test: a label linked to a variable,
 * a button command, a timer, a post from another thread, a recorded message box and a tree row.
 * All steps share one interpreter, and the timer and the post complete only while the test pumps
 * events.
 */
#include <thread>

#include "support/tk_env.hpp"
#include "tk/dialogs.hpp"
#include "tk/dispatcher.hpp"
#include "tk/timer.hpp"
#include "tk/var.hpp"
#include "tk/widget.hpp"
#include "tk/widgets/treeview.hpp"

namespace {

using tktest::TkTest;

TEST_F(TkTest, SmokeLabelVarTimerDispatcherBox) {
    tk::Widget r = tk::root(in);
    tk::StringVar sv(in, "🔌 MT5连接 [exit 3]");
    auto l = tk::make("label", r, "-textvariable", sv.name_obj());
    l.pack();
    EXPECT_EQ(l.cget("-text").str(), "🔌 MT5连接 [exit 3]");
    tk::DoubleVar dv(in, 10.0);
    EXPECT_EQ(dv.text(), "10.0");
    int clicks = 0;
    auto b = tk::make("button", r, "-text", "x", "-command", tk::Callback{[&] { ++clicks; }});
    b.call("invoke");
    EXPECT_EQ(clicks, 1);
    tk::Timers t(in);
    bool fired = false;
    t.after(10, [&] { fired = true; });
    EXPECT_TRUE(pump_until([&] { return fired; }));
    bool posted = false;
    // The thread is joined before events are pumped, so `post` must return without waiting for the
    // function to run. The function runs later, during `pump_until`.
    std::thread([d = in.dispatcher(), &posted] { d->post([&] { posted = true; }); }).join();
    EXPECT_TRUE(pump_until([&] { return posted; }));
    tk::messagebox::showinfo(in, "提示", "ok?");
    auto shown = tktest::boxes().take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "提示");
    tk::Treeview tv(tk::make("ttk::treeview", r, "-columns", std::vector<std::string>{"a", "b"}));
    auto id = tv.insert({"品种", "{unbalanced"});
    EXPECT_EQ(tv.values(id), (std::vector<std::string>{"品种", "{unbalanced"}));
    tv.delete_all();
    EXPECT_TRUE(tv.children().empty());
}

}  // namespace
