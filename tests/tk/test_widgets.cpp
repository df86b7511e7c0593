// The thin widget facades the panels use, and the modal-dialog pattern.
#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/tk_env.hpp"
#include "tk/dispatcher.hpp"
#include "tk/timer.hpp"
#include "tk/var.hpp"
#include "tk/widget.hpp"
#include "tk/widgets/combobox.hpp"
#include "tk/widgets/log_text.hpp"
#include "tk/widgets/treeview.hpp"

namespace {

using tktest::TkTest;
using Row = std::vector<std::string>;

// Every option list takes its plain words in pairs: an option word without its
// value must not compile. The well-formed forms are checked beside the broken
// ones so that a concept that never holds cannot pass for one that works.
template <class... A>
concept Makes = requires(const tk::Widget& p, A... a) {
    // The arguments are taken by type alone, so each concept asks whether a call with that
    // sequence of types compiles; nothing is created.
    tk::make("label", p, a...);
};
template <class... A>
concept Configures = requires(const tk::Widget& w, A... a) {
    w.configure(a...);
};
template <class... A>
concept Packs = requires(const tk::Widget& w, A... a) {
    w.pack(a...);
};
template <class... A>
concept Grids = requires(const tk::Widget& w, A... a) {
    w.grid(a...);
};

using Word = const char*;
// A tk::Opt counts as a finished pair, so it may be followed by a word and its value. Plain words
// have to come in twos.
static_assert(Makes<> && Makes<Word, Word> && Makes<tk::Opt> && Makes<tk::Opt, Word, int>);
static_assert(!Makes<Word> && !Makes<Word, Word, Word> && !Makes<tk::Opt, Word>);
// A Callback may stand as a value but not in the place of an option word, and a tk::Opt may not
// serve as the value of a word.
static_assert(Makes<Word, tk::Callback> && !Makes<tk::Callback> && !Makes<Word, tk::Opt>);
static_assert(Configures<Word, int> && Configures<tk::Opt> && !Configures<Word> &&
              !Configures<tk::Opt, Word>);
// In the last case the widget is the first word's value, which leaves the third argument an option
// without one.
static_assert(Packs<> && Packs<Word, Word> && !Packs<Word> && !Packs<Word, tk::Widget, Word>);
static_assert(Grids<Word, int, Word, int> && Grids<tk::Opt, tk::Opt> && !Grids<Word, int, Word>);

TEST_F(TkTest, TreeviewRowsSelectionAndRebuild) {
    tk::Treeview tv(tk::make("ttk::treeview", tk::root(in), "-columns", Row{"sym", "type", "profit"}, "-show",
                             "headings", "-height", 5));
    tv.pack();
    in.update();
    std::vector<std::string> ids;
    // The third row is made of lone braces, which would make the row unreadable if its values were
    // joined without list quoting.
    for (const Row& r : {Row{"XAUUSD", "买入", "+7.50"}, Row{"EURUSD", "卖出", "-1.20"}, Row{"{", "}", ""}})
        ids.push_back(tv.insert(r));
    EXPECT_EQ(tv.children(), ids);
    EXPECT_EQ(tv.values(ids[2]), (Row{"{", "}", ""}));

    tv.set_values(ids[1], {"EURUSD", "卖出", "+0.30"});
    EXPECT_EQ(tv.values(ids[1]), (Row{"EURUSD", "卖出", "+0.30"}));

    std::vector<std::string> selected;
    tv.bind("<<TreeviewSelect>>", [&] { selected = tv.selection(); });
    tv.selection_set(ids[1]);
    tv.focus_item(ids[1]);
    // Tk delivers <<TreeviewSelect>> through the event loop, so the callback has filled selected
    // only after this update.
    in.update();
    EXPECT_EQ(selected, std::vector<std::string>{ids[1]});

    // The first row sits under the heading, at whatever height the font
    // gives it; below the rows there is none.
    const std::vector<tk::Obj> box = tv.call("bbox", ids[0]).as_list();
    // bbox gives x, y, width and height, but an empty list for a row that is not visible. The size
    // is therefore asserted before indexing.
    ASSERT_EQ(box.size(), 4u);
    // Top edge plus half the height is the middle of the row: with y 20 and height 20 it asks at
    // 30.
    EXPECT_EQ(tv.identify_row(static_cast<int>(box[1].as_int() + box[3].as_int() / 2)), ids[0]);
    EXPECT_EQ(tv.identify_row(900), "");

    tv.delete_all();
    EXPECT_TRUE(tv.children().empty());
    EXPECT_FALSE(tv.exists_item(ids[0]));
    tv.delete_all();  // empty is fine
    EXPECT_TRUE(tv.selection().empty());
}

TEST_F(TkTest, ComboboxValuesAndSelectionEvent) {
    // Declared before the combobox that is linked to it, so the variable outlives the wrapper.
    tk::StringVar symbol(in);
    tk::Combobox c(
        tk::make("ttk::combobox", tk::root(in), "-textvariable", symbol.name_obj(), "-state", "readonly"));
    c.set_values({"XAUUSD", "EURUSD", "品种 🔌"});
    std::string picked;
    c.bind("<<ComboboxSelected>>", [&] { picked = c.get(); });
    // Setting the selection from code changes the linked variable but sends no
    // <<ComboboxSelected>>; Tk sends that when the user picks. The test therefore generates it,
    // and generate runs the binding before it returns.
    c.current(2);
    EXPECT_EQ(symbol.get(), "品种 🔌");
    in.call("event", "generate", c.path(), "<<ComboboxSelected>>");
    EXPECT_EQ(picked, "品种 🔌");
    c.set("EURUSD");
    EXPECT_EQ(symbol.get(), "EURUSD");
    c.set_values({});
    EXPECT_TRUE(c.values().empty());
}

TEST_F(TkTest, LogTextStaysReadOnlyAndScrollsOncePerBurst) {
    // The text starts disabled, so append has to lift that state for its insert and put it back,
    // or the lines would not appear.
    tk::LogText log(tk::make("text", tk::root(in), "-height", 5, "-state", "disabled"));
    log.pack();
    log.call("tag", "configure", "time", "-foreground", "#9cdcfe");
    in.update();
    // The loop never runs during these 200 rounds, so the scroll requests gather until the update
    // further down.
    for (int i = 0; i < 200; ++i) {
        log.append({{"[12:00:00] ", "time"}, {"第" + std::to_string(i) + "行 🤖\n", ""}});
        log.see_end_soon();
    }
    EXPECT_EQ(log.cget("-state").str(), "disabled");
    log.call("insert", "end", "typed by the user");  // ignored while read-only
    std::string text = log.content();
    // The last line has to end exactly where the content ends, so its last occurrence is compared
    // with the total length minus its own.
    EXPECT_EQ(text.rfind("[12:00:00] 第199行 🤖\n"),
              text.size() - std::string("[12:00:00] 第199行 🤖\n").size());
    EXPECT_EQ(text.find("typed"), std::string::npos);
    // tag ranges lists a start and an end for each stretch. The 200 time stamps are kept apart by
    // untagged text, which makes 400 entries.
    EXPECT_EQ(log.call("tag", "ranges", "time").as_list().size(), 400u);
    in.update();
    // The second fraction is the lower edge of the view; 1.0 means the end is visible.
    EXPECT_EQ(log.call("yview").as_list().at(1).as_double(), 1.0);
}

// A line past the bound is shown broken, its characters literal and in order
// and its tag over the whole of it; the line runs on across the segments.
TEST_F(TkTest, LogTextBreaksOnlyOverlongLines) {
    tk::LogText log(
        tk::make("text", tk::root(in), "-height", 5, "-width", 40, "-wrap", "word", "-state", "disabled"));
    log.pack();
    // The piece has 24 characters in 31 bytes, and size() counts bytes. Three times the bound in
    // bytes is thus about 2.3 times the bound in characters, enough for at least two breaks.
    std::string run;
    while (run.size() < 3 * tk::LogText::kMaxLineChars) run += "[exit_3]$env(HOME){\\}黄金🚀";
    log.append({{"[12:00:00] ", "time"}, {run, "msg"}, {"\n\n", "msg"}});
    log.append({{"[12:00:01] ", "time"}, {"短回答 [exit 3]\n\n", "msg"}});
    in.update();

    const std::string text = log.content();
    auto without_breaks = [](std::string s) {
        std::erase(s, '\n');
        return s;
    };
    // Where the breaks fall is up to LogText, so line feeds are removed from both sides and only
    // the order of the remaining characters is compared.
    EXPECT_EQ(without_breaks(text), without_breaks("[12:00:00] " + run + "[12:00:01] 短回答 [exit 3]"));
    EXPECT_TRUE(text.ends_with("\n\n[12:00:01] 短回答 [exit 3]\n\n"));
    const long lines = log.call("count", "-lines", "1.0", "end").as_int();
    // Left unbroken, the two entries would fill five lines at most, so more than six means the
    // long one was split.
    EXPECT_GT(lines, 6);
    for (long i = 1; i <= lines; ++i) {
        const std::string line = log.call("get", std::to_string(i) + ".0", std::to_string(i) + ".end").str();
        // Bytes of the form 10xxxxxx continue a UTF-8 character. Leaving them out counts
        // characters: "黄" has three bytes and counts once.
        const auto chars = std::count_if(line.begin(), line.end(), [](char b) { return (b & 0xC0) != 0x80; });
        EXPECT_LE(static_cast<std::size_t>(chars), tk::LogText::kMaxLineChars) << "line " << i;
    }
    // Two stretches with a start and an end each. A break that did not carry the tag would split
    // the first stretch and raise the number.
    EXPECT_EQ(log.call("tag", "ranges", "msg").as_list().size(), 4u);
    EXPECT_EQ(log.call("tag", "ranges", "time").as_list().size(), 4u);
}

// A modal dialog waits in a nested loop; timers and posted tasks keep
// running there, and the grab goes with the dialog.
TEST_F(TkTest, ModalDialogNestedLoopRunsTimersAndPostedTasks) {
    tk::Widget r = tk::root(in);
    auto dlg = tk::make("toplevel", r);
    tk::wm::title(dlg, "⚙️ 设置");
    tk::wm::geometry(dlg, "300x200+50+50");
    tk::wm::transient(dlg, r);
    tk::wm::minsize(dlg, 200, 100);
    bool closed_by_protocol = false;
    tk::wm::protocol(dlg, "WM_DELETE_WINDOW", [&] {
        closed_by_protocol = true;
        dlg.destroy();
    });
    // Tk refuses a grab on a window that is not viewable, so the test waits for the dialog to
    // appear first.
    in.call("tkwait", "visibility", dlg.path());
    tk::grab_set(dlg);
    EXPECT_EQ(in.call("grab", "current").str(), dlg.path());

    // Inside the dialog's wait: a posted task, then a timer that presses the
    // window manager's close button once the task has run.
    tk::Timers timers(in);
    bool task_ran = false;
    // The thread is joined at once, so the task is already queued before the wait begins and only
    // the nested loop is left to run it.
    std::thread([d = in.dispatcher(), &task_ran] { d->post([&task_ran] { task_ran = true; }); }).join();
    // Stored under a name so that it can arm itself again. It is captured by reference and must
    // live until the wait below has ended.
    std::function<void()> close_when_done = [&] {
        if (!task_ran) {
            timers.after(1, close_when_done);
            return;
        }
        // wm protocol returns the command registered for the close button, and calling it does
        // what the window manager would do.
        in.call(in.call("wm", "protocol", dlg.path(), "WM_DELETE_WINDOW").str());
    };
    timers.after(1, close_when_done);
    // Returns only when the dialog is destroyed, which happens in the protocol callback while this
    // call is still running the loop.
    in.call("tkwait", "window", dlg.path());
    EXPECT_TRUE(task_ran);
    EXPECT_TRUE(closed_by_protocol);
    EXPECT_EQ(in.call("grab", "current").str(), "");
    EXPECT_FALSE(dlg.exists());
}

TEST_F(TkTest, GridAndPackOptionsAndReleaseOfGrab) {
    tk::Widget r = tk::root(in);
    auto f = tk::make("frame", r);
    // The vector becomes a two-element list: no space above, 10 pixels below. pack info reports it
    // as "0 10".
    f.pack("-fill", "both", "-expand", true, "-padx", 5, "-pady", std::vector<int>{0, 10});
    auto a = tk::make("label", f, "-text", "A");
    auto b = tk::make("entry", f, "-show", "*");
    a.grid("-row", 0, "-column", 0, "-sticky", "w", "-padx", std::vector<int>{0, 20});
    b.grid("-row", 0, "-column", 1, "-sticky", "ew");
    in.call("grid", "columnconfigure", f.path(), 1, "-weight", 1);
    auto info = in.call("grid", "info", b.path()).as_strings();
    EXPECT_NE(std::find(info.begin(), info.end(), "ew"), info.end());
    auto pinfo = in.call("pack", "info", f.path()).as_strings();
    auto pady = std::find(pinfo.begin(), pinfo.end(), "-pady");
    ASSERT_NE(pady, pinfo.end());
    EXPECT_EQ(*(pady + 1), "0 10");
    // The frame has to be on the screen before it can take the grab.
    in.update();
    tk::grab_set(f);
    EXPECT_EQ(in.call("grab", "current").str(), f.path());
    tk::grab_release(f);
    EXPECT_EQ(in.call("grab", "current").str(), "");
    // -show changes only what is drawn; get still returns the characters that were inserted.
    b.call("insert", 0, "secret");
    EXPECT_EQ(b.call("get").str(), "secret");
}

}  // namespace
