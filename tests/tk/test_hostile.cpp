// Texts that would run as script, break list syntax, or lose bytes if the
// binding ever built script text from data or skipped the conversion.
#include <functional>
#include <string>
#include <vector>

#include "support/hex.hpp"
#include "support/tk_env.hpp"
#include "tk/dialogs.hpp"
#include "tk/timer.hpp"
#include "tk/var.hpp"
#include "tk/widget.hpp"
#include "tk/widgets/combobox.hpp"
#include "tk/widgets/log_text.hpp"
#include "tk/widgets/treeview.hpp"

namespace {

using namespace std::string_literals;
using tktest::hex;
using tktest::TkTest;

// Built on first use and then shared by the tests that loop over it. The entry with the zero byte
// needs its s suffix: as a plain literal it would end at that byte and arrive as "a", while the
// suffix keeps the three bytes. Other entries cover open braces, quotes, backslashes, percent
// codes, list expansion, line breaks and characters outside the 16-bit range.
const std::vector<std::string>& hostile_texts() {
    static const std::vector<std::string> texts = {
        "[exit 3]",
        "$env(HOME)",
        "{unbalanced",
        "}",
        "a\\b",
        "\"",
        ";exit 4",
        "{*}{exit 5}",
        "%W %x",
        "",
        "a b c",
        "[set ::tkb::sentinel hit]",
        "$::tkb::sentinel",
        "\\[set ::tkb::sentinel hit]\\",
        "x\ny\tz",
        "50%x",
        "品种",
        "🔌 MT5连接",
        "🛡️ 风控设置",
        "💬 AI智能助手 (通义千问)",
        "a\0b"s,
        "\xf4\x8f\xbf\xbf",  // U+10FFFF
        "e\xcc\x81",         // e + combining acute
    };
    return texts;
}

// The sentinel: any evaluation of a hostile text sets it, quits, or
// destroys the main window.
class HostileTest : public TkTest {
protected:
    void SetUp() override {
        // The base set-up has to come first, because the next line already uses the interpreter.
        // The variable is set afresh for each test, so a hit in one cannot show in another.
        TkTest::SetUp();
        in.call("set", "::tkb::sentinel", "clean");
    }
    // Looks for the traces an evaluated text would leave: "[set ::tkb::sentinel hit]" turns clean
    // into hit, and "[exit 3]" asks to quit or takes the main window down. Scripts that Tk has put
    // off count only if the loop has run before this is called.
    void expect_nothing_evaluated() {
        EXPECT_EQ(in.call("set", "::tkb::sentinel").str(), "clean");
        EXPECT_FALSE(in.quit_requested());
        EXPECT_TRUE(in.call("winfo", "exists", ".").as_bool());
    }
};

// A place a text can be put and read back from.
struct Sink {
    const char* name;
    // Puts the text somewhere, reads it back and returns it. The comparison with the original is
    // left to the caller, so a new sink needs only the way in and the way out.
    std::function<std::string(tk::Interp&, const tk::Widget& parent, const std::string& text)> round_trip;
};

// Each entry becomes a test of its own, named after its first field. The lambdas capture nothing
// and create what they need on every call, because the same entry runs once for each text.
const Sink kSinks[] = {
    {"label_text", [](tk::Interp&, const tk::Widget& p,
                      const std::string& t) { return tk::make("label", p, "-text", t).cget("-text").str(); }},
    {"ttk_label_configure",
     [](tk::Interp&, const tk::Widget& p, const std::string& t) {
         // Here the text goes in through configure on a widget that already exists, unlike the
         // label above, which gets it on creation.
         auto l = tk::make("ttk::label", p);
         l.configure("-text", t);
         return l.cget("-text").str();
     }},
    {"labelframe_text",
     [](tk::Interp&, const tk::Widget& p, const std::string& t) {
         return tk::make("labelframe", p, "-text", t).cget("-text").str();
     }},
    {"entry",
     [](tk::Interp&, const tk::Widget& p, const std::string& t) {
         auto e = tk::make("entry", p);
         e.call("insert", 0, t);
         return e.call("get").str();
     }},
    {"entry_to_variable",
     [](tk::Interp& in, const tk::Widget& p, const std::string& t) {
         // The variable starts as "old" and the linked entry shows that, so it is cleared before
         // the insert; otherwise the result would be the text followed by "old". Reading the
         // variable and not the entry makes the text pass through the link.
         tk::StringVar v(in, "old");
         auto e = tk::make("ttk::entry", p, "-textvariable", v.name_obj());
         e.call("delete", 0, "end");
         e.call("insert", 0, t);
         return v.get();
     }},
    {"variable_to_label",
     [](tk::Interp& in, const tk::Widget& p, const std::string& t) {
         tk::StringVar v(in);
         auto l = tk::make("label", p, "-textvariable", v.name_obj());
         // The opposite direction: the label is linked first, and the later write to the variable
         // has to reach its -text.
         v.set(t);
         return l.cget("-text").str();
     }},
    {"string_variable",
     [](tk::Interp& in, const tk::Widget&, const std::string& t) {
         tk::StringVar v(in, t);
         return v.get();
     }},
    {"text_widget",
     [](tk::Interp&, const tk::Widget& p, const std::string& t) {
         auto w = tk::make("text", p);
         // The word after the text is a tag name, so the hostile text stands between other words
         // of the same command. Text that was split would shift into the tag's place.
         w.call("insert", "end", t, "tagged");
         return tktest::text_content(w);
     }},
    {"log_text",
     [](tk::Interp&, const tk::Widget& p, const std::string& t) {
         tk::LogText log(tk::make("text", p));
         log.append({{t, "info"}});
         return log.content();
     }},
    {"combobox_values",
     [](tk::Interp&, const tk::Widget& p, const std::string& t) {
         tk::Combobox c(tk::make("ttk::combobox", p));
         // The text is stored twice, so selecting by value would be ambiguous; current(1) selects
         // by position. Returning the third value shows that the list still has its shape after
         // the first copy.
         c.set_values({"first", t, t});
         auto v = c.values();
         EXPECT_EQ(v.size(), 3u);
         c.current(1);
         EXPECT_EQ(hex(c.get()), hex(t));
         // The EXPECT above does not stop the function, so the size is tested again before
         // indexing. The marker "<lost>" then fails the comparison.
         return v.size() == 3 ? v[2] : "<lost>";
     }},
    {"combobox_set",
     [](tk::Interp&, const tk::Widget& p, const std::string& t) {
         tk::Combobox c(tk::make("ttk::combobox", p));
         // The combobox has no value list here, so the text is accepted without being one of the
         // choices.
         c.set(t);
         return c.get();
     }},
    {"treeview_values",
     [](tk::Interp&, const tk::Widget& p, const std::string& t) {
         // The hostile text stands on both sides of a plain "x". A broken list would change the
         // number of values or move them to other columns.
         tk::Treeview tv(tk::make("ttk::treeview", p, "-columns", std::vector<std::string>{"a", "b", "c"}));
         auto id = tv.insert({t, "x", t});
         auto v = tv.values(id);
         EXPECT_EQ(v.size(), 3u);
         // One value replaces the three, and reading back gives just that one although the tree
         // has three columns.
         tv.set_values(id, {t});
         EXPECT_EQ(tv.values(id), std::vector<std::string>{t});
         return v.size() == 3 ? v[2] : "<lost>";
     }},
    {"treeview_text_and_heading",
     [](tk::Interp&, const tk::Widget& p, const std::string& t) {
         tk::Treeview tv(tk::make("ttk::treeview", p, "-columns", std::vector<std::string>{"a"}));
         tv.call("heading", "a", "-text", t);
         EXPECT_EQ(hex(tv.call("heading", "a", "-text").str()), hex(t));
         // The insert returns the new item's id, which is then used to ask for the text.
         auto id = tv.call("insert", "", "end", "-text", t).str();
         return tv.call("item", id, "-text").str();
     }},
    {"canvas_text_item",
     [](tk::Interp&, const tk::Widget& p, const std::string& t) {
         auto c = tk::make("canvas", p);
         auto id = c.call("create", "text", 10, 10, "-text", t).str();
         return c.call("itemcget", id, "-text").str();
     }},
    {"menu_label",
     [](tk::Interp&, const tk::Widget& p, const std::string& t) {
         // Without the tear-off line the added command is entry 0; with it, index 0 would be the
         // tear-off line, which has no label.
         auto m = tk::make("menu", p, "-tearoff", 0);
         m.call("add", "command", "-label", t);
         return m.call("entrycget", 0, "-label").str();
     }},
    {"window_title",
     [](tk::Interp&, const tk::Widget& p, const std::string& t) {
         auto top = tk::make("toplevel", p);
         tk::wm::title(top, t);
         return top.interp().call("wm", "title", top.path()).str();
     }},
    {"string_range", [](tk::Interp& in, const tk::Widget&,
                        const std::string& t) { return in.call("string", "range", t, 0, "end").str(); }},
    {"list_element",
     [](tk::Interp& in, const tk::Widget&, const std::string& t) {
         // The text sits between two plain elements, so index 1 returns it whole only if it was
         // quoted as a single element.
         auto l = in.call("list", "a", t, "b");
         return in.call("lindex", l, 1).str();
     }},
    {"bound_command_argument",
     [](tk::Interp& in, const tk::Widget& p, const std::string& t) {
         // This value survives if the callback is never run, and then fails the comparison.
         std::string got = "<not called>";
         auto b = tk::make("button", p);
         // The returned string is a command name to which further words may be added. Words that
         // follow it in the call arrive as the callback's arguments, and expect states that there
         // must be two.
         std::string cmd = b.command_args([&](const tk::Args& a) {
             a.expect(2, "cmd text tail");
             got = a.str(0);
             EXPECT_EQ(a.str(1), "tail");
         });
         // Tk evaluates -command as a script, so the words are joined as a Tcl list. For "[exit
         // 3]" the quoting keeps the brackets as characters; plain concatenation would run them.
         b.configure("-command", tk::Obj::list({tk::to_obj(cmd), tk::to_obj(t), tk::to_obj("tail")}));
         b.call("invoke");
         (void)in;
         return got;
     }},
    {"messagebox_recorded",
     [](tk::Interp& in, const tk::Widget&, const std::string& t) {
         tk::messagebox::showwarning(in, t, t);
         auto shown = tktest::boxes().take();
         // The recorded box is taken out before it is checked, so each text starts with an empty
         // record. Any number other than one returns a marker, which also keeps shown[0] from
         // being read when nothing was recorded.
         if (shown.size() != 1) return "<no box>"s;
         EXPECT_EQ(shown[0].icon, "warning");
         EXPECT_EQ(hex(shown[0].title), hex(t));
         return shown[0].message;
     }},
};

class SinkTest : public HostileTest, public ::testing::WithParamInterface<Sink> {};

TEST_P(SinkTest, HostileTextsRoundTripByteEqualAndNothingRuns) {
    const Sink& sink = GetParam();
    for (const auto& t : hostile_texts()) {
        SCOPED_TRACE("text: " + hex(t));
        // Both sides are compared as hex, so that a failure shows the exact bytes, including a
        // zero byte or a combining mark that would not be visible in plain output.
        EXPECT_EQ(hex(sink.round_trip(in, tk::root(in), t)), hex(t));
        // Idle and queued work runs before the check, so a text evaluated later than the call
        // itself is noticed as well.
        in.update();
        expect_nothing_evaluated();
    }
}

INSTANTIATE_TEST_SUITE_P(Sinks, SinkTest, ::testing::ValuesIn(kSinks),
                         [](const auto& info) { return std::string(info.param.name); });

// Tcl's string commands re-encode what they touch; with the conversion the
// values come back as they went in, and case mapping leaves emoji alone.
TEST_F(HostileTest, StringCommandsKeepConvertedText) {
    struct Case {
        std::string text, upper;
    };
    const Case cases[] = {
        {"品种", "品种"},
        {"🔌 mt5连接", "🔌 MT5连接"},
        {"🛡️ 风控设置", "🛡️ 风控设置"},
        {"a\0b"s, "A\0B"s},
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"e\xcc\x81", "E\xcc\x81"},
        {"äöü🤖", "ÄÖÜ🤖"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.text));
        tk::StringVar v(in, c.text);
        // The range from 0 to end is the whole string, but the value has passed through Tcl's own
        // string handling before it is stored again.
        auto ranged = in.call("string", "range", in.get_var(v.name()), 0, "end");
        v.set(ranged.str());
        EXPECT_EQ(hex(v.get()), hex(c.text));
        EXPECT_EQ(hex(in.call("string", "toupper", in.get_var(v.name())).str()), hex(c.upper));
        // Reversing twice must restore the text. A character outside the 16-bit range that was
        // handled as two halves would come back damaged.
        EXPECT_EQ(hex(in.call("string", "reverse", in.call("string", "reverse", c.text)).str()), hex(c.text));
        EXPECT_EQ(hex(in.call("append", v.name(), "").str()), hex(c.text));
    }
}

// The same texts through the real tk_messageBox: the dialog shows them
// exactly and its buttons answer. A timer inside the dialog's own wait loop
// reads the dialog and presses the button.
class RealMessageBoxTest : public HostileTest {
protected:
    void SetUp() override {
        HostileTest::SetUp();
        // Tcl refuses to rename onto a command that exists, so the recorder moves out of the way
        // before the real dialog takes the name. TearDown undoes the two steps in reverse order
        // for the same reason.
        in.call("rename", "::tk_messageBox", "::tkb::recorder_box");
        in.call("rename", "::tkb::real_tk_messageBox", "::tk_messageBox");
    }
    void TearDown() override {
        in.call("rename", "::tk_messageBox", "::tkb::real_tk_messageBox");
        in.call("rename", "::tkb::recorder_box", "::tk_messageBox");
        // The base tear-down comes last, while the interpreter is still needed for the renames
        // above it.
        HostileTest::TearDown();
    }

    struct Seen {
        std::string title, message;
        bool found = false;
    };

    // Presses `button` of the dialog once it exists.
    void answer_when_shown(tk::Timers& timers, Seen& seen, const std::string& button) {
        // The timer fires once, so it arms itself again every 5 ms until the dialog exists. The
        // button name is copied, because the caller's string may be gone by then; timers and seen
        // are references and have to outlive the dialog.
        timers.after(5, [this, &timers, &seen, button] {
            const std::string w = ".__tk__messagebox";
            if (!in.call("winfo", "exists", w).as_bool()) {
                answer_when_shown(timers, seen, button);
                return;
            }
            seen.found = true;
            // Title and message are read before the button is pressed, because the press ends the
            // dialog and its widgets.
            seen.title = in.call("wm", "title", w).str();
            seen.message = in.call(w + ".msg", "cget", "-text").str();
            in.call(w + "." + button, "invoke");
        });
    }
};

TEST_F(RealMessageBoxTest, ShowsHostileTextsExactly) {
    tk::Timers timers(in);
    for (const auto& t : hostile_texts()) {
        SCOPED_TRACE("text: " + hex(t));
        Seen seen;
        // Has to be armed before the box opens: showerror returns only after an answer, so nothing
        // placed after it could press the button.
        answer_when_shown(timers, seen, "ok");
        tk::messagebox::showerror(in, t, t);
        // If the box came back without the timer having seen it, the strings would be empty and
        // the comparisons below would say nothing useful.
        ASSERT_TRUE(seen.found);
        EXPECT_EQ(hex(seen.title), hex(t));
        EXPECT_EQ(hex(seen.message), hex(t));
        expect_nothing_evaluated();
    }
}

TEST_F(RealMessageBoxTest, YesNoAnswers) {
    tk::Timers timers(in);
    for (const char* button : {"yes", "no"}) {
        Seen seen;
        answer_when_shown(timers, seen, button);
        bool yes = tk::messagebox::askyesno(in, "确认", "🔴 一键全部平仓?");
        EXPECT_TRUE(seen.found);
        EXPECT_EQ(seen.message, "🔴 一键全部平仓?");
        EXPECT_EQ(yes, std::string(button) == "yes");
    }
}

// The recorder answers yes/no boxes from its script.
TEST_F(TkTest, RecordedYesNoUsesScriptedAnswers) {
    // Answers are used up in the order they were given: the first question gets yes, the second
    // no. The info box that follows needs none.
    tktest::boxes().answer("yes");
    tktest::boxes().answer("no");
    EXPECT_TRUE(tk::messagebox::askyesno(in, "确认", "a"));
    EXPECT_FALSE(tk::messagebox::askyesno(in, "确认", "b"));
    tk::messagebox::showinfo(in, "提示", "c");
    auto shown = tktest::boxes().take();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].type, "yesno");
    EXPECT_EQ(shown[0].icon, "question");
    EXPECT_EQ(shown[1].message, "b");
    EXPECT_EQ(shown[2].type, "ok");
    EXPECT_EQ(shown[2].icon, "info");
}

// Tk substitutes every % in a bind script; data stays in the closure, so it
// arrives unchanged while the %-codes still carry the event's values.
TEST_F(HostileTest, PercentInDataReachesBoundCallbackUnchanged) {
    auto f = tk::make("frame", tk::root(in), "-width", 100, "-height", 80);
    f.pack();
    in.update();
    // Placed in a bind script, this text would change: with the event below, "%x" would become 17
    // and "%%" a single percent sign.
    const std::string data = "50%x %W %%";
    std::vector<std::string> got;
    // data is captured by copy, while a holds just the three substituted codes. The two are put
    // together only here, outside any script.
    f.bind("<ButtonPress-1>", {"%W", "%x", "%y"}, [&, data](const tk::Args& a) {
        got = {data, a.str(0), a.str(1), a.str(2)};
    });
    in.call("event", "generate", f.path(), "<ButtonPress-1>", "-x", 17, "-y", 23);
    in.update();
    EXPECT_EQ(got, (std::vector<std::string>{data, f.path(), "17", "23"}));

    // Added bindings keep the first one and see the same event.
    std::string second;
    // The final true adds the binding to the existing one instead of replacing it.
    f.bind(
        "<ButtonPress-1>", {"%x"}, [&](const tk::Args& a) { second = a.str(0); }, true);
    // Emptied so that four elements afterwards prove the first callback ran again. The 5 in second
    // is the new event's x, not the 17 from before.
    got.clear();
    in.call("event", "generate", f.path(), "<ButtonPress-1>", "-x", 5, "-y", 6);
    in.update();
    EXPECT_EQ(got.size(), 4u);
    EXPECT_EQ(second, "5");
    expect_nothing_evaluated();
}

// Key events deliver hostile keysyms and characters literally.
TEST_F(HostileTest, KeyEventFieldsArriveLiterally) {
    auto e = tk::make("entry", tk::root(in));
    e.pack();
    in.update();
    // Generated key events go to the focus window, so the entry has to hold the focus before the
    // loop below.
    in.call("focus", "-force", e.path());
    in.update();
    std::vector<std::string> keys;
    // %K is the key's name and %A the character it types, giving entries like "braceleft|{". The
    // brace, the bracket and the dollar sign are just the characters that would break or run a
    // script if substituted without quoting.
    e.bind("<KeyPress>", {"%K", "%A"}, [&](const tk::Args& a) { keys.push_back(a.str(0) + "|" + a.str(1)); });
    for (const char* k :
         {"bracketleft", "braceleft", "dollar", "backslash", "quotedbl", "semicolon", "space"})
        in.call("event", "generate", e.path(), "<KeyPress>", "-keysym", k);
    in.update();
    EXPECT_EQ(keys, (std::vector<std::string>{"bracketleft|[", "braceleft|{", "dollar|$", "backslash|\\",
                                              "quotedbl|\"", "semicolon|;", "space| "}));
    expect_nothing_evaluated();
}

}  // namespace
