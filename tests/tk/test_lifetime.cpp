// Who owns C++ closures handed to Tcl, and when they are freed. Run under
// AddressSanitizer too: a closure used after it was freed fails there.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/tk_env.hpp"
#include "tk/timer.hpp"
#include "tk/widget.hpp"
#include "tk/widgets/log_text.hpp"

namespace {

using tktest::TkTest;

// A capture whose lifetime a weak_ptr observes.
struct Token {
    // Longer than the usual small-string buffer, so the characters live on the heap and reading
    // them after the closure is freed is visible to AddressSanitizer.
    std::string payload = "a heap-allocated capture that outlives nothing";
};

TEST_F(TkTest, CallbackMayDestroyItsOwnWidgetAndKeepUsingItsCaptures) {
    tk::Widget r = tk::root(in);
    auto token = std::make_shared<Token>();
    std::weak_ptr<Token> watch = token;
    std::string seen;
    // Declared before it is assigned because the closure refers to it. The token is moved into the
    // closure, so no other owner is left and `watch` tells when the closure is gone.
    tk::Widget button;
    button = tk::make("button", r, "-command", tk::Callback{[&, token = std::move(token)] {
                          button.destroy();  // deletes this very command
                          // Runs after the command was deleted. The closure must therefore stay
                          // alive until the call returns, and be freed right after it, as the
                          // expired check demands.
                          seen = token->payload;
                      }});
    button.call("invoke");
    EXPECT_EQ(seen, Token{}.payload);
    EXPECT_FALSE(button.exists());
    EXPECT_TRUE(watch.expired());
}

TEST_F(TkTest, BoundCallbackMayDestroyItsOwnWidget) {
    auto f = tk::make("frame", tk::root(in), "-width", 50, "-height", 50);
    f.pack();
    in.update();
    auto token = std::make_shared<Token>();
    std::weak_ptr<Token> watch = token;
    std::string seen;
    // The same rule for a binding: destroying the widget drops the binding while its closure is
    // still running. The arguments must survive as well, since `a.str(0)` is read after the
    // destroy.
    f.bind("<<Close>>", {"%W"}, [&, token = std::move(token)](const tk::Args& a) {
        tk::Widget(in, a.str(0)).destroy();
        seen = token->payload + " " + a.str(0);
    });
    in.call("event", "generate", f.path(), "<<Close>>");
    in.update();
    EXPECT_EQ(seen, Token{}.payload + " " + f.path());
    EXPECT_TRUE(watch.expired());
}

// Every way a closure can be tied to a widget; destroying an ancestor frees it.
struct Attach {
    const char* how;
    // Takes the token by value, so when it returns only the closures it attached still own the
    // token.
    std::function<void(const tk::Widget& parent, std::shared_ptr<Token> t)> attach;
};

// The widget handles inside these functions end with each call, but the Tk widgets stay. A closure
// must thus follow the widget and not the handle.
const Attach kAttachments[] = {
    {"make_option",
     [](const tk::Widget& p, std::shared_ptr<Token> t) {
         tk::make("button", p, "-command", tk::Callback{[t] {}});
     }},
    {"configure_option",
     [](const tk::Widget& p, std::shared_ptr<Token> t) {
         auto s = tk::make("scrollbar", p);
         s.configure("-command", tk::CallbackArgs{[t](const tk::Args&) {}});
     }},
    {"bind",
     [](const tk::Widget& p, std::shared_ptr<Token> t) {
         auto l = tk::make("label", p);
         l.bind("<Enter>", [t] {});
     }},
    {"grandchild",
     [](const tk::Widget& p, std::shared_ptr<Token> t) {
         // Two closures share the token, two levels below the destroyed frame. It expires only if
         // both the `-command` and the binding are freed.
         auto inner = tk::make("frame", p);
         auto b = tk::make("ttk::button", inner, "-command", tk::Callback{[t] {}});
         b.bind("<Leave>", {"%x"}, [t](const tk::Args&) {});
     }},
    {"toplevel_protocol",
     [](const tk::Widget& p, std::shared_ptr<Token> t) {
         auto top = tk::make("toplevel", p);
         tk::wm::protocol(top, "WM_DELETE_WINDOW", [t] {});
     }},
    {"owned_command",
     [](const tk::Widget& p, std::shared_ptr<Token> t) {
         auto e = tk::make("entry", p);
         // Names the entry's path as owner of a command that no option or binding mentions.
         p.interp().owned_command(e.path(), [t](const tk::Args&) -> tk::Obj { return {}; });
     }},
};

TEST_F(TkTest, ClosuresAreFreedWhenAnAncestorIsDestroyed) {
    for (const auto& a : kAttachments) {
        SCOPED_TRACE(a.how);
        auto frame = tk::make("frame", tk::root(in));
        auto token = std::make_shared<Token>();
        std::weak_ptr<Token> watch = token;
        a.attach(frame, std::move(token));
        EXPECT_FALSE(watch.expired());
        // Checked again after pending events have run, so a closure freed too early by idle work
        // is noticed. After `destroy` no `update` is needed: the closure must be gone at once.
        in.update();
        EXPECT_FALSE(watch.expired()) << "freed while the widget lives";
        frame.destroy();
        EXPECT_TRUE(watch.expired());
    }
}

// A widget that fails to be created leaves no command behind.
TEST_F(TkTest, FailedCreationFreesTheClosuresGivenToIt) {
    auto token = std::make_shared<Token>();
    std::weak_ptr<Token> watch = token;
    // The count is taken before the failing call and compared afterwards, which finds a leftover
    // command even if its closure was freed. The closure holds a copy of the token, so the test's
    // own one is reset before `watch` is checked.
    std::size_t before = in.call("info", "commands", "::tkb::cb*").as_list().size();
    EXPECT_THROW(tk::make("button", tk::root(in), "-command", tk::Callback{[token] {}}, "-no-such-option", 1),
                 tk::Error);
    token.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(in.call("info", "commands", "::tkb::cb*").as_list().size(), before);
}

// Unowned commands live until deleted, then their closure goes.
TEST_F(TkTest, CreatedCommandLivesUntilDeleted) {
    auto token = std::make_shared<Token>();
    std::weak_ptr<Token> watch = token;
    std::string name =
        in.create_command([token](const tk::Args& a) { return tk::to_obj(a.str(0) + token->payload); });
    token.reset();
    // Creating and destroying an unrelated widget must not affect the command, which still answers
    // `x` with `x` plus the payload.
    auto f = tk::make("frame", tk::root(in));
    f.destroy();
    EXPECT_EQ(in.call(name, "x").str(), "x" + Token{}.payload);
    in.delete_command(name);
    EXPECT_TRUE(watch.expired());
    EXPECT_THROW(in.call(name, "x"), tk::Error);
}

TEST_F(TkTest, DestroyedTimersOwnerFiresNothing) {
    auto token = std::make_shared<Token>();
    std::weak_ptr<Token> watch = token;
    int fired = 0;
    {
        tk::Timers timers(in);
        timers.after(0, [&fired, token] { ++fired; });
        timers.after(1, [&fired, token] { ++fired; });
        timers.after_idle([&fired, token] { ++fired; });
        // No events are processed inside this block, so all three entries, even the one with delay
        // 0, are still waiting when the owner goes away.
        EXPECT_EQ(timers.pending_count(), 3u);
    }
    token.reset();
    EXPECT_TRUE(watch.expired());
    // Waits well past the longest delay of 1 ms. A timer that was only forgotten, not cancelled,
    // would fire here.
    pump_for(std::chrono::milliseconds(20));
    in.update();
    EXPECT_EQ(fired, 0);
}

TEST_F(TkTest, TimerCallbackMayDestroyItsOwner) {
    auto timers = std::make_unique<tk::Timers>(in);
    bool other_fired = false;
    std::string seen;
    auto token = std::make_shared<Token>();
    // `reset()` destroys the owner from within one of its own callbacks. The running closure has
    // to outlive that, because its captured token is read on the next line.
    timers->after(0, [&, token] {
        timers.reset();  // cancels the other timer and frees this entry's owner
        seen = token->payload;
    });
    timers->after(0, [&] { other_fired = true; });
    timers->after_idle([&] { other_fired = true; });
    EXPECT_TRUE(pump_until([&] { return timers == nullptr; }));
    pump_for(std::chrono::milliseconds(10));
    in.update();
    EXPECT_EQ(seen, Token{}.payload);
    EXPECT_FALSE(other_fired);
}

TEST_F(TkTest, LogTextDestroyedWithScrollPending) {
    {
        // The block ends before any events are handled, so the scroll is still queued when `log`
        // is destroyed.
        tk::LogText log(tk::make("text", tk::root(in)));
        log.append({{"line\n", ""}});
        log.see_end_soon();
    }
    in.update();  // the pending idle call must not run into the freed LogText
    SUCCEED();
}

}  // namespace
