// The binding's helpers for what panels repeat: option pairs, scroll links,
// bindings that end the event, read-only rewrites, font family fallback.
#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/tk_env.hpp"
#include "tk/dispatcher.hpp"
#include "tk/fonts.hpp"
#include "tk/widget.hpp"

namespace {

using tktest::TkTest;
using Words = std::vector<std::string>;

// An option without its value does not compile.
template <class W>
concept ConfigurableWithOneWord = requires(const W& w) {
    // The widget type is a template parameter because only inside a template does a failed
    // requirement turn into false. With tk::Widget written out directly, the ill-formed call would
    // stop the build instead. The outer braces are the option list and the inner ones a single
    // pair that lacks its value.
    w.configure({{"-text"}});
};
template <class W>
concept MakeableWithOneWord = requires(const W& w) {
    tk::make("label", w, {{"-text"}});
};
static_assert(!ConfigurableWithOneWord<tk::Widget>);
static_assert(!MakeableWithOneWord<tk::Widget>);
static_assert(!std::is_constructible_v<tk::Opt, const char*>);
// The counterpart of the assertion above it: without this line, a tk::Opt that could not be built
// from anything would satisfy the negative checks too.
static_assert(std::is_constructible_v<tk::Opt, const char*, int>);

// Holds a command substitution, an open brace, a variable reference, a command separator and a
// percent code. Evaluated as Tcl, the bracketed part would create ::tkb::pwned, so the tests that
// use this text end by checking that the variable does not exist.
constexpr const char* kHostile = "[set ::tkb::pwned 1] {unbalanced $env(HOME) ;exit 4 %W";

TEST_F(TkTest, OptionPairsReachTkAsTwoWordsEach) {
    int clicks = 0;
    // Pairs through make, configure and pack; a Callback value is owned by the widget.
    auto b = tk::make("button", tk::root(in),
                      {{"-text", kHostile}, {"-width", 12}, {"-command", tk::Callback{[&] { ++clicks; }}}});
    // pack reads a two-element -padx as left and right, here 0 and 5 pixels. The list counts as
    // one value, so the option is still a single pair.
    b.pack({{"-side", "left"}, {"-padx", tk::Obj::list({tk::to_obj(0), tk::to_obj(5)})}});
    EXPECT_EQ(b.cget("-text").str(), kHostile);
    EXPECT_EQ(b.cget("-width").as_int(), 12);
    // invoke runs the command before it returns, so clicks can be read without turning the event
    // loop. It has to come before the button is disabled below, because a disabled Tk button
    // ignores invoke.
    b.call("invoke");
    EXPECT_EQ(clicks, 1);
    // pack info answers with a flat list of alternating options and values, so the word after
    // -side is its value. The ASSERT keeps the iterator from being advanced past the end when the
    // option is missing.
    Words info = in.call("pack", "info", b.path()).as_strings();
    auto side = std::ranges::find(info, "-side");
    ASSERT_NE(side, info.end());
    EXPECT_EQ(*(side + 1), "left");

    b.configure({{"-text", std::string("二")}, {"-state", "disabled"}});
    EXPECT_EQ(b.cget("-text").str(), "二");
    // tk::opt pairs mixed into the word form.
    b.configure(tk::opt("-state", "normal"), "-width", 3);
    EXPECT_EQ(b.cget("-state").str(), "normal");
    EXPECT_EQ(b.cget("-width").as_int(), 3);
    // A vector value has to arrive as a proper Tcl list. Joined with plain spaces, "a b" would
    // fall apart into two elements and the lone "{" would make the list unreadable; quoted as a
    // list, the two elements come back as they went in.
    auto l =
        tk::make("label", tk::root(in), tk::opt("-text", Words{"a b", "{"}), tk::opt("-textvariable", ""));
    EXPECT_EQ(l.cget("-text").as_strings(), (Words{"a b", "{"}));
    EXPECT_FALSE(in.call("info", "exists", "::tkb::pwned").as_bool());
}

TEST_F(TkTest, FailedMakeWithPairsFreesItsCallbacks) {
    // The closure holds its own copy of the shared pointer. Once the test gives up its copy, the
    // weak pointer expires only if the closure is gone as well.
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> alive = token;
    // Tk rejects -nosuch, so no widget comes to exist whose destruction could release the callback
    // later. The failing call has to give it up itself.
    EXPECT_THROW(tk::make("button", tk::root(in), {{"-command", tk::Callback{[token] {}}}, {"-nosuch", 1}}),
                 tk::Error);
    token.reset();
    EXPECT_TRUE(alive.expired()) << "the closure of a widget that never came to be leaked";
}

// One axis as seen from both ends: view_option is the option through which the text reports its
// position to the bar, view_cmd the subcommand the bar uses to move the text. The name becomes
// part of the test's name, so it has to keep to letters, digits and underscores.
struct ScrollCase {
    const char* name;
    tk::Axis axis;
    const char* view_option;
    const char* view_cmd;
    const char* orient;
};

class ScrollLinkTest : public TkTest, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(ScrollLinkTest, LinksViewAndBarBothWays) {
    const ScrollCase& c = GetParam();
    auto frame = tk::make("frame", tk::root(in));
    frame.pack();
    // Wrapping is off because wrapped lines never reach beyond the widget's width, which would
    // leave the x case with nothing to scroll.
    auto text = tk::make("text", frame, {{"-height", 5}, {"-width", 20}, {"-wrap", "none"}});
    auto bar = tk::make("scrollbar", frame, {{"-orient", c.orient}});
    tk::link_scrollbar(text, bar, c.axis);
    // Both options hold command prefixes. Tk appends words when it runs them: two fractions after
    // "set", or "moveto" and a fraction after "yview".
    EXPECT_EQ(text.cget(c.view_option).as_strings(), (Words{bar.path(), "set"}));
    EXPECT_EQ(bar.cget("-command").as_strings(), (Words{text.path(), c.view_cmd}));

    text.pack();
    bar.pack({{"-fill", "both"}});
    // With 200 lines of 200 characters against a requested size of 5 lines by 20 characters, the
    // text overflows both ways, so 0.5 can be reached on either axis.
    for (int i = 0; i < 200; ++i) text.call("insert", "end", std::string(200, 'x') + "\n");
    in.update();
    // View -> bar: moving the view moves the bar.
    text.call(c.view_cmd, "moveto", 0.5);
    // The text reports its new position when it redraws, so the bar learns of it only after the
    // loop has run. The first number from get is the start of the visible part, and the tolerance
    // leaves room for rounding.
    in.update();
    EXPECT_NEAR(bar.call("get").as_list()[0].as_double(), 0.5, 0.05);
    // Bar -> view: the bar's command (as Tk runs it, words appended) moves the view.
    std::vector<tk::Obj> words = bar.cget("-command").as_list();
    words.push_back(tk::to_obj("moveto"));
    words.push_back(tk::to_obj(0.0));
    in.callv(words);
    // The view stood near 0.5 before, so a start of 0.0 can only come from the bar's command. The
    // top edge is exact and needs no tolerance.
    EXPECT_DOUBLE_EQ(text.call(c.view_cmd).as_list()[0].as_double(), 0.0);
}

// The last argument supplies the suffix, which gives names such as
// Axes/ScrollLinkTest.LinksViewAndBarBothWays/y.
INSTANTIATE_TEST_SUITE_P(
    Axes, ScrollLinkTest,
    ::testing::Values(ScrollCase{"y", tk::Axis::y, "-yscrollcommand", "yview", "vertical"},
                      ScrollCase{"x", tk::Axis::x, "-xscrollcommand", "xview", "horizontal"}),
    [](const auto& info) { return std::string(info.param.name); });

// With bind_break the class binding (Text's <Return> inserts a newline)
// never sees the event; with bind it does.
TEST_F(TkTest, BindBreakEndsTheEventBeforeTheClassBinding) {
    struct Case {
        bool end_event;
        std::string expected;
    };
    for (const Case& c : {Case{true, "ab"}, Case{false, "a\nb"}}) {
        SCOPED_TRACE(c.end_event);
        auto t = tk::make("text", tk::root(in), {{"-height", 3}});
        t.pack();
        t.call("insert", "end", "ab");
        t.call("mark", "set", "insert", "1.1");
        std::vector<std::string> seen;
        auto fn = [&](const tk::Args& a) { seen.push_back(a.str(0)); };
        if (c.end_event)
            t.bind_break("<Return>", {"%K"}, fn);
        else
            t.bind("<Return>", {"%K"}, fn);
        // Tk sends key events to the window that has the focus, and -force takes it even when the
        // application does not have it at the moment.
        in.call("focus", "-force", t.path());
        in.update();
        in.call("event", "generate", t.path(), "<Return>");
        in.update();
        // Checked in both rounds, so that an unchanged text cannot be the result of an event that
        // never arrived.
        EXPECT_EQ(seen, Words{"Return"});
        EXPECT_EQ(tktest::text_content(t), c.expected);
        // The bound callback refers to seen, which ends with this round, so the widget that
        // carries the binding goes first.
        t.destroy();
    }
}

TEST_F(TkTest, BindBreakCallbackErrorGoesToTheHookAndStillEndsNothingElse) {
    auto t = tk::make("text", tk::root(in));
    t.pack();
    t.bind_break("<Return>", [] { throw std::runtime_error("bound failure"); });
    in.call("focus", "-force", t.path());
    in.update();
    in.call("event", "generate", t.path(), "<Return>");
    in.update();
    // The exception is thrown while the event loop is running the binding, so it does not surface
    // from update; it is collected among the background errors instead.
    auto errors = take_background_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("bound failure"), std::string::npos);
}

TEST_F(TkTest, RewriteReadOnlyReplacesTheWholeTextAndLocksIt) {
    auto t = tk::make("text", tk::root(in));
    t.call("insert", "end", "old line\nsecond");
    // A disabled Tk text ignores insert and delete, even from code. New content can only appear if
    // the rewrite lifts the state first, and the check in the loop requires it to be disabled
    // again afterwards.
    t.configure("-state", "disabled");
    // Each round starts from what the round before left, so an append or a partial delete would
    // show up in the comparison.
    for (const std::string& content :
         {std::string(kHostile), std::string("🔌 MT5连接\n两行"), std::string()}) {
        tk::rewrite_read_only(t, content);
        EXPECT_EQ(tktest::text_content(t), content);
        EXPECT_EQ(t.cget("-state").str(), "disabled");
    }
    // A default-constructed Widget is accepted and the call must not throw.
    EXPECT_NO_THROW(tk::rewrite_read_only(tk::Widget(), "skipped"));
    EXPECT_FALSE(in.call("info", "exists", "::tkb::pwned").as_bool());
}

TEST_F(TkTest, FamilyFallbackKeepsInstalledFamiliesAndReplacesMissingOnes) {
    const std::vector<std::string>& installed = in.font_families();
    ASSERT_FALSE(installed.empty());
    auto has = [&](const std::string& f) { return std::ranges::find(installed, f) != installed.end(); };
    ASSERT_TRUE(has("Noto Sans CJK SC")) << "the dependency script installs Noto Sans CJK";
    std::string some = installed.front();
    std::string shouted = some;
    // toupper is undefined for negative values, and the bytes of a non-ASCII family name can be
    // negative where char is signed; hence the detour through unsigned char.
    for (char& ch : shouted) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        std::string wanted;
        std::string expected;
    };
    // The second case asks in capitals and expects the installed spelling back: "NOTO SANS" would
    // have to give "Noto Sans". The lookup thus ignores case, but the answer is the name from the
    // list.
    std::vector<Case> cases{{some, some}, {shouted, some}, {"Noto Sans CJK SC", "Noto Sans CJK SC"}};
    // Only added where the family is absent, since an installed one is returned under its own name
    // and the expected fallback would be wrong.
    if (!has("Microsoft YaHei")) cases.push_back({"Microsoft YaHei", "Noto Sans CJK SC"});
    cases.push_back({"No Such Family 7f3a", "Noto Sans CJK SC"});
    for (const Case& c : cases) EXPECT_EQ(tk::family_or_fallback(in, c.wanted), c.expected) << c.wanted;
    // Read once: the same list object on every call.
    EXPECT_EQ(&in.font_families(), &installed);
}

// Tk's standard fonts draw Chinese through fontconfig's first CJK fallback,
// the Japanese face outside a Chinese locale; given the SC family, the face
// that draws each of these characters (`font actual` with the character) is
// the SC one, and sizes and weights stay.
TEST_F(TkTest, StandardFontsTakeTheFamilyForTheirChineseToo) {
    const char* fonts[] = {"TkDefaultFont", "TkTextFont",  "TkHeadingFont",
                           "TkMenuFont",    "TkFixedFont", "TkCaptionFont",
                           "TkTooltipFont", "TkIconFont",  "TkSmallCaptionFont"};
    std::vector<std::string> before, sizes, weights;
    for (const char* f : fonts) {
        // font configure returns the settings as requested, while font actual further down returns
        // what they resolve to for a given character.
        before.push_back(in.call("font", "configure", f, "-family").str());
        sizes.push_back(in.call("font", "configure", f, "-size").str());
        weights.push_back(in.call("font", "configure", f, "-weight").str());
    }
    tk::set_standard_font_family(in, "Noto Sans CJK SC");
    for (std::size_t i = 0; i < std::size(fonts); ++i) {
        SCOPED_TRACE(fonts[i]);
        for (const char* ch : {"置", "值", "直", "骨"})
            EXPECT_EQ(in.call("font", "actual", fonts[i], "-family", ch).str(), "Noto Sans CJK SC") << ch;
        EXPECT_EQ(in.call("font", "configure", fonts[i], "-size").str(), sizes[i]);
        EXPECT_EQ(in.call("font", "configure", fonts[i], "-weight").str(), weights[i]);
    }
    // Named fonts belong to the interpreter and not to a widget, so the old families are put back.
    // The checks above are EXPECTs, so a mismatch there does not skip this loop.
    for (std::size_t i = 0; i < std::size(fonts); ++i)
        in.call("font", "configure", fonts[i], "-family", before[i]);
}

// Holding a family's faces open changes no measure; a family held twice, or
// one that is not installed, is harmless.
TEST_F(TkTest, HeldFamilyFacesMeasureAsBefore) {
    // Emoji, Latin letters, Chinese and digits in one string make the width depend on more than
    // one face.
    const std::string text = "🔌 MT5连接 1.23456";
    const tk::Obj font = tk::Obj::list({tk::to_obj("Noto Sans CJK SC"), tk::to_obj(9)});
    const long long before = in.call("font", "measure", font, text).as_int();
    for (const char* family : {"Noto Sans CJK SC", "Noto Sans CJK SC", "No Such Family 7f3a"})
        in.hold_family_faces(family);
    EXPECT_EQ(in.call("font", "measure", font, text).as_int(), before);
    const tk::Obj bold = tk::Obj::list({tk::to_obj("Noto Sans CJK SC"), tk::to_obj(10), tk::to_obj("bold")});
    EXPECT_GT(in.call("font", "measure", bold, text).as_int(), 0);
}

// A pass runs what was waiting when it began: a task that posts itself
// again lets the event loop go on between passes.
TEST_F(TkTest, DispatcherPassRunsOnlyWhatWasWaiting) {
    tk::Dispatcher d(in);
    int runs = 0;
    std::function<void()> again = [&] {
        ++runs;
        if (runs < 1000) d.post(again);
    };
    d.post(again);
    // One event allows at most one pass. A pass that kept going until the queue was empty would
    // bring runs to 1000 here instead of 0 or 1.
    in.do_one_event(false);
    EXPECT_LE(runs, 1);
    EXPECT_TRUE(pump_until([&] { return runs == 1000; }));
    d.shutdown();
}

// Joining into the newest waiting task, and a pass inside the caller when idle.
TEST_F(TkTest, DispatcherJoinsAndRunsInlineWhenAsked) {
    tk::Dispatcher d(in, 10, 0);
    d.run_inline_when_idle(true);
    std::vector<int> ran;
    std::vector<std::string> failures;
    d.on_task_error([&](const std::string& what) { failures.push_back(what); });
    d.post([&] { ran.push_back(1); });
    EXPECT_EQ(ran, std::vector<int>{1}) << "an idle post on the window thread runs before it returns";
    EXPECT_FALSE(d.busy());
    // Posts from another thread are not on the window thread, so they wait in the queue even
    // though running inline is switched on.
    std::thread th([&] {
        d.post([&] { ran.push_back(2); });
        // Returning true reports that the new work was merged into the waiting task it was given,
        // here the one that pushes 2, so the task that pushes 99 is dropped. The null join below
        // offers no merging, and that task is queued on its own.
        auto join = [](std::function<void()>&) { return true; };
        d.post_or_join(join, [&] { ran.push_back(99); });  // joined: not queued
        d.post_or_join(nullptr, [] { throw std::runtime_error("late"); });
    });
    th.join();
    // The window thread has not turned its loop since the posts, so both tasks are still there:
    // the push of 2 and the one that throws. A queued 99 would make it three.
    EXPECT_EQ(d.waiting(), 2u);
    EXPECT_TRUE(pump_until([&] { return !d.busy(); }));
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    // The handler set above receives the exception's text, and the same error must not turn up a
    // second time among the background errors.
    EXPECT_EQ(failures, std::vector<std::string>{"late"});
    EXPECT_TRUE(take_background_errors().empty());
    d.shutdown();
}

}  // namespace
