// The chat panel on a whole window: its widgets, the welcome text, the keys
// of the input box and what send_chat does with the input.
#include "assistant/chat_text.hpp"
#include "support/app_fixture.hpp"
#include "tk/fonts.hpp"

namespace {

using namespace std::chrono_literals;

class ChatPanelTest : public tktest::AppTest {
protected:
    std::string input() { return tktest::text_content(app->assistant().chat_input()); }
    // Sets the text through widget commands, without key events, so the bindings of the box do not
    // run.
    void type(const std::string& text) {
        app->assistant().chat_input().call("delete", "1.0", "end");
        app->assistant().chat_input().call("insert", "end", text);
    }
    // A key press as the keyboard makes it, on the focused input box.
    void press(const char* event) {
        // Tk delivers key events to the window that has the focus. -force takes it even when the
        // application is not the active one, and the update that follows lets the change take
        // effect before the key is generated.
        in.call("focus", "-force", app->assistant().chat_input().path());
        in.update();
        // With "-when now" the bindings run before this call returns. The update afterwards
        // handles what they left pending.
        in.call("event", "generate", app->assistant().chat_input().path(), event, "-when", "now");
        in.update();
    }
};

TEST_F(ChatPanelTest, ThePanelOpensWithTheWelcomeTextReadOnly) {
    make_app();
    const tk::Widget& d = app->assistant().chat_display();
    EXPECT_EQ(
        tktest::text_content(d),
        "🤖 AI助手已就绪！\n\n你可以问我任何交易问题，比如：\n• 分析XAUUSD\n• "
        "什么是止损？\n• "
        "风险管理建议\n\n");
    EXPECT_EQ(d.call("index", "end-1c").str(), "8.0") << "the first entry begins on line 8";
    EXPECT_EQ(d.call("tag", "names", "1.0").str(), "") << "the welcome text carries no tag";
    // A disabled text ignores insertions from the program as well as from the user, so code that
    // adds an entry has to enable the widget for that moment.
    EXPECT_EQ(cget(d, "-state"), "disabled");
    EXPECT_EQ(cget(d, "-background"), "#2d2d2d");
    EXPECT_EQ(cget(d, "-foreground"), "#d4d4d4");
    EXPECT_EQ(cget(d, "-wrap"), "word");
    EXPECT_EQ(cget(d, "-height"), "20");
    EXPECT_EQ(cget(d, "-width"), "50");
    // The expected family is worked out by the same fallback function, so the check also holds on
    // a machine without that font.
    EXPECT_EQ(d.cget("-font").as_strings(),
              std::vector<std::string>({tk::family_or_fallback(in, "Microsoft YaHei"), "9"}));
    // A scrolled text: the display and its bar in a frame of their own.
    const std::string holder = in.call("winfo", "parent", d.path()).str();
    // Lists the children in packing order, the scrollbar first. The ASSERT on the size protects
    // the two index uses that follow.
    auto packed = in.call("pack", "slaves", holder).as_strings();
    ASSERT_EQ(packed.size(), 2u);
    EXPECT_EQ(in.call("winfo", "class", packed[0]).str(), "Scrollbar");
    // The two halves of the link: the bar's command scrolls the display, and the display's
    // yscrollcommand below moves the bar. With one missing, either dragging the bar or scrolling
    // the text would leave the other behind.
    EXPECT_EQ(in.call(packed[0], "cget", "-command").as_strings(),
              std::vector<std::string>({d.path(), "yview"}));
    EXPECT_EQ(d.cget("-yscrollcommand").as_strings(), std::vector<std::string>({packed[0], "set"}));

    const tk::Widget& box = app->assistant().chat_input();
    EXPECT_EQ(in.call("winfo", "class", box.path()).str(), "Text");
    EXPECT_EQ(cget(box, "-height"), "3");
    EXPECT_EQ(cget(box, "-background"), "#2d2d2d");
    EXPECT_EQ(cget(box, "-wrap"), "word");
    EXPECT_EQ(cget(box, "-state"), "normal");

    struct Button {
        const tk::Widget* w;
        const char* text;
        const char* colour;
    };
    for (Button b : {Button{&app->assistant().analyze_btn(), "📊 分析市场", "#4ec9b0"},
                     Button{&app->assistant().send_btn(), "📤 发送", "#007acc"}}) {
        EXPECT_EQ(cget(*b.w, "-text"), b.text);
        EXPECT_EQ(cget(*b.w, "-background"), b.colour) << b.text;
        EXPECT_EQ(cget(*b.w, "-foreground"), "white") << b.text;
        EXPECT_EQ(cget(*b.w, "-cursor"), "hand2") << b.text;
        EXPECT_EQ(cget(*b.w, "-width"), "10") << b.text;
    }
    // The send button stands above the analyse button.
    const std::string btns = in.call("winfo", "parent", app->assistant().send_btn().path()).str();
    // This is packing order, not order on the screen: the analyse button has to be packed before
    // the send button.
    EXPECT_EQ(in.call("pack", "slaves", btns).as_strings(),
              std::vector<std::string>(
                  {app->assistant().analyze_btn().path(), app->assistant().send_btn().path()}));
    EXPECT_TRUE(console->lines().empty());
}

struct SendCase {
    const char* name;
    const char* typed;
    const char* logged;  // log text after sending and the model's "ok"; "" when nothing is logged
    const char* left;    // what the input box holds afterwards
};

class ChatSendTest : public ChatPanelTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(ChatSendTest, SendLogsTheTrimmedTextAndEmptiesTheBox) {
    const SendCase& c = GetParam();
    // No reply is pushed, so a question that is sent comes back as the default "ok" seen in the
    // expected logs.
    model_service();
    make_app();
    type(c.typed);
    app->assistant().send_chat();
    // Needed for the blank cases too: an entry or request made by mistake would have had time to
    // reach the log.
    ASSERT_TRUE(settle());
    EXPECT_EQ(log_text(), c.logged);
    EXPECT_EQ(input(), c.left);
    EXPECT_TRUE(console->lines().empty()) << testing::PrintToString(console->lines());
}

// Blank input is left in the box untouched, while sent input empties it. Trimming takes only the
// outer white space: "第一行\n第二行\n" keeps its inner break, and the second line gets no indent. An
// analysis logs the text as typed, then a note with the symbol in upper case; the keyword alone
// falls back to the current symbol, XAUUSD in a new window.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChatSendTest,
    ::testing::Values(SendCase{"blank_keeps_the_box", " \n\t\n ", "", " \n\t\n "},
                      SendCase{"empty", "", "", ""},
                      SendCase{"question", "  什么是止损？ \n",
                               "[10:00:00] 我:\n  什么是止损？\n\n[10:00:00] 🤖 AI:\n  ok\n\n", ""},
                      SendCase{"question_of_several_lines", "第一行\n第二行\n",
                               "[10:00:00] 我:\n  第一行\n第二行\n\n[10:00:00] 🤖 AI:\n  ok\n\n",
                               ""},
                      SendCase{"analysis_as_typed", " 分析 eurusd ",
                               "[10:00:00] 我:\n  分析 eurusd\n\n[10:00:00] 📌 正在分析 EURUSD...\n\n"
                               "[10:00:00] 🤖 AI:\n  ok\n\n",
                               ""},
                      SendCase{"keyword_alone", "分析",
                               "[10:00:00] 我:\n  分析\n\n[10:00:00] 📌 正在分析 XAUUSD...\n\n"
                               "[10:00:00] 🤖 AI:\n  ok\n\n",
                               ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatPanelTest, ReturnInsertsNothingAndControlReturnSends) {
    model_service();
    make_app();
    // The box has to be on screen before it can take the focus that press() asks for.
    wait_mapped(app->assistant().chat_input());
    // The bindings of the box itself: Control-Return goes on, Return stops.
    auto seqs = in.call("bind", app->assistant().chat_input().path()).as_strings();
    EXPECT_EQ(seqs.size(), 2u);
    std::string ret = in.call("bind", app->assistant().chat_input().path(), "<Return>").str();
    std::string ctl = in.call("bind", app->assistant().chat_input().path(), "<Control-Return>").str();
    EXPECT_FALSE(ret.empty());
    // A "break" in the script would keep the event from the later bindtags, and the counter on
    // "all" would then not see the key.
    EXPECT_EQ(ctl.find("break"), std::string::npos);
    // The later bindtags see a Return only when the box's binding lets it go on.
    int all_seen = 0;
    // Turns the callback into a Tcl command whose name can serve as a binding script. It holds
    // all_seen by reference, so the binding must be gone before this test returns.
    std::string counter = app->services().root.command([&] { ++all_seen; });
    // "all" comes last in a widget's default bindtags, after the Text class whose Return binding
    // inserts the line break. A Return that gets as far as this counter has therefore passed the
    // class binding as well.
    in.call("bind", "all", "<Return>", counter);

    type("第一句");
    // Places the cursor after the text, where a typed line break would go.
    app->assistant().chat_input().call("mark", "set", "insert", "end");
    press("<Return>");
    EXPECT_EQ(input(), "第一句") << "a plain Return inserts no line break";
    EXPECT_EQ(log_text(), "");
    EXPECT_EQ(all_seen, 0) << "the box's Return binding ends the event";

    press("<Control-Return>");
    // Tk lets a binding match a key with extra modifiers when there is no closer one, so
    // Control-Return also fires the <Return> binding on "all". The count goes from 0 to 1 by this
    // press alone.
    EXPECT_EQ(all_seen, 1);
    // An empty script removes the binding, and with it the last use of the local counter.
    in.call("bind", "all", "<Return>", "");
    ASSERT_TRUE(settle());
    EXPECT_EQ(log_text(), "[10:00:00] 我:\n  第一句\n\n[10:00:00] 🤖 AI:\n  ok\n\n");
    EXPECT_EQ(assistant::strip(input()), "")
        << "sent, so the box holds at most the line break the key goes on to insert";
}

TEST_F(ChatPanelTest, TheButtonsSendAndAnalyse) {
    make_app();
    type("止损是什么");
    // The box is filled first to show that this button ignores it. The same text then serves for
    // the send button, which does take it.
    app->assistant().analyze_btn().call("invoke");
    ASSERT_TRUE(settle());
    EXPECT_EQ(input(), "止损是什么") << "the analyse button leaves the box alone";
    // An analysis started by the button logs a note, so no entry under the user's name may exist
    // yet.
    EXPECT_EQ(log_text().find("我:"), std::string::npos);
    app->assistant().send_btn().call("invoke");
    ASSERT_TRUE(settle());
    // Only the user's entry is looked for: this test sets up no model service, so what the reply
    // says is left open.
    EXPECT_NE(log_text().find("[10:00:00] 我:\n  止损是什么\n\n"), std::string::npos);
    EXPECT_EQ(input(), "");
}

}  // namespace
