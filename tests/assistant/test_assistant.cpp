// The assistant's requests on a whole window against the fake model service
// and the simulated terminal: what reaches the message log, in which order,
// and what an analysis sends.
#include "dashscope/dashscope.hpp"
#include "mt5/sim_control.hpp"
#include "services/task_queue.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_model.hpp"
#include "support/golden.hpp"
#include "tk/widgets/log_text.hpp"

namespace {

using namespace std::chrono_literals;

// make_window installs this key, and the error test searches the whole log for it, so it must be
// text that no expected entry contains.
constexpr const char* kKey = "sk-window0123456789abcdef";

using testsupport::golden;

// Tests drive the panel through ask(), wait with settle(), then compare the log text and the
// requests the fake service recorded.
class AssistantTest : public tktest::AppTest {
protected:
    // The base fixture is set up first. The result of model_service() is dropped because the call
    // is made for its effect: the service exists before a test builds its window, even in a test
    // that calls make_app itself.
    void SetUp() override {
        AppTest::SetUp();
        model_service();
    }
    // The key is set through a free function and so outlives the fixture object. Clearing it keeps
    // one test's key from reaching the next test.
    void TearDown() override {
        AppTest::TearDown();
        dashscope::set_api_key("");
    }
    // The window, its requests sent to the fake service with kKey (the
    // start-up load set the configured key; this replaces it).
    MT5TradingApp& make_window() {
        make_app();
        dashscope::set_api_key(kKey);
        return *app;
    }
    // Replaces whatever the box holds and calls send_chat directly, so neither the key bindings
    // nor the send button take part. It returns without waiting for the reply; callers settle or
    // wait for the request themselves.
    void ask(const std::string& text) {
        app->assistant().chat_input().call("delete", "1.0", "end");
        app->assistant().chat_input().call("insert", "end", text);
        app->assistant().send_chat();
    }
    // The user text the service received in request `i`.
    std::string sent(std::size_t i) {
        // Message 0 is the system text and message 1 the user's. The bounds check turns a request
        // that was not made into a readable mismatch in the caller's EXPECT_EQ, where indexing
        // past the end would be undefined.
        auto reqs = server().requests();
        if (i >= reqs.size()) return "<no request>";
        return reqs[i].json["input"]["messages"][1]["content"].get<std::string>();
    }
    // The three helpers spell out the log's entry layouts, stamped with the fixed time the tests
    // expect. A speaker's text starts on a new line after two spaces, while a note stays on the
    // line of its stamp. Each entry ends with an empty line, so whole logs can be written as sums
    // of entries.
    static std::string ai(const std::string& text) { return "[10:00:00] 🤖 AI:\n  " + text + "\n\n"; }
    static std::string user(const std::string& text) { return "[10:00:00] 我:\n  " + text + "\n\n"; }
    static std::string note(const std::string& text) { return "[10:00:00] 📌 " + text + "\n\n"; }

    fake::FakeModelServer& server() { return model_service(); }
};

TEST_F(AssistantTest, AReplyShowsLiterallyInTheLog) {
    make_window();
    // These characters mean something to Tcl: were the text evaluated as a script, [exit 3] would
    // end the process and $env(HOME) would be replaced. The "\\n" is a backslash and an n, not a
    // line break. The NUL is added as a std::string of length 1 because a NUL inside the literal
    // would cut the text short.
    const std::string reply = "BUY [exit 3] $env(HOME) { 🙂 \\n 黄金 " + std::string(1, '\0') + " end";
    server().push(fake::ok_reply(reply));
    ask("什么是止损？");
    ASSERT_TRUE(settle());
    EXPECT_EQ(log_text(), user("什么是止损？") + ai(reply));
    EXPECT_EQ(sent(0), "什么是止损？");
    EXPECT_TRUE(console->lines().empty()) << testing::PrintToString(console->lines());
}

TEST_F(AssistantTest, ErrorsBecomeAiEntriesWithoutTheKey) {
    make_window();
    // The service echoes the key in its message, so the entry is right only if the key is replaced
    // by *** before it is logged.
    server().push(fake::error_reply(401, "InvalidApiKey", std::string("Invalid API-key provided: ") + kKey));
    ask("一");
    ASSERT_TRUE(settle());
    // Stopped only after the first reply has settled, so the first question gets the 401 and the
    // second finds no server.
    server().stop();
    ask("二");
    ASSERT_TRUE(settle());
    const std::string log = log_text();
    EXPECT_EQ(log.find(kKey), std::string::npos) << log;
    EXPECT_NE(log.find(ai("API错误: Invalid API-key provided: ***")), std::string::npos) << log;
    // Only the beginning of the transport error is compared; the detail after the colon is left
    // open.
    EXPECT_NE(log.find("  错误: the request to the model service failed: "), std::string::npos) << log;
    EXPECT_TRUE(console->lines().empty()) << testing::PrintToString(console->lines());
}

TEST_F(AssistantTest, RepliesReachTheLogInTheOrderTheyComplete) {
    make_window();
    fake::Reply slow = fake::ok_reply("慢的回答");
    // Long enough for the second question to be sent and answered while the first is still
    // waiting, and well inside the 10 s given to settle below.
    slow.delay = 1500ms;
    server().push(slow);
    server().push(fake::ok_reply("快的回答"));
    ask("第一个问题");
    // Replies go out in the order they were pushed. Waiting until the first request has arrived
    // ties the slow reply to the first question; without it the two requests could arrive in
    // either order.
    ASSERT_TRUE(server().wait_for_requests(1, 5s));
    ask("第二个问题");
    ASSERT_TRUE(settle(10s));
    // Questions are logged when sent, replies when they complete. Both questions therefore come
    // first, and the quick second answer stands before the slow first one.
    EXPECT_EQ(log_text(), user("第一个问题") + user("第二个问题") + ai("快的回答") + ai("慢的回答"));
    EXPECT_EQ(sent(0), "第一个问题");
    EXPECT_EQ(sent(1), "第二个问题");
}

TEST_F(AssistantTest, AReplyAfterTheWindowClosedIsDroppedSilently) {
    make_window();
    fake::Reply slow = fake::ok_reply("来得太晚");
    // Holds the reply back so that the window closes while its request is still under way.
    slow.delay = 500ms;
    server().push(slow);
    ask("问题");
    // Closing before the service has the request would test a different case, one where nothing
    // was in flight.
    ASSERT_TRUE(server().wait_for_requests(1, 5s));
    app->on_closing();
    // The request thread ends on its own; nothing of it reaches a queue.
    ASSERT_TRUE(pump_until([&] { return app->services().workers_running() == 0; }, 10s));
    // Pumps a little longer after the last worker has ended, so that anything it left for the
    // window would have shown up before the checks.
    pump_for(100ms);
    EXPECT_EQ(app->services().ui_task_queue()->waiting(), 0u);
    EXPECT_TRUE(console->lines().empty()) << testing::PrintToString(console->lines());
}

TEST_F(AssistantTest, TheConfiguredKeyIsTheOneSent) {
    write_config(R"({"dashscope_api_key": "sk-from-file"})");
    // Uses make_app and not make_window, which would replace the key from the file with kKey.
    make_app();
    ask("问题");
    ASSERT_TRUE(settle());
    ASSERT_EQ(server().request_count(), 1u);
    EXPECT_EQ(server().requests()[0].authorization, "Bearer sk-from-file");
}

// ---- long replies ----

struct LongReplyCase {
    const char* name;
    std::string unit;   // repeated to about `chars` characters
    std::size_t chars;  // all under the reply cap of 1 MiB
};

// GoogleTest finds this by its name and argument types and uses it to print the parameter. The
// case name then stands in for a value that would otherwise be shown with all its fields.
void PrintTo(const LongReplyCase& c, std::ostream* os) {
    *os << c.name;
}

// Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 are the first bytes of
// characters. "黄金" is six bytes, four of them continuation bytes, so the result is 2. A flag emoji
// counts as 2, since it is made of two code points.
std::size_t code_points(std::string_view s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char b) { return (b & 0xC0) != 0x80; }));
}

// Appends whole units until the count is reached, so the result can run over by less than one
// unit. The ASCII unit has 37 characters: 10,811 copies give 400,007 for a wish of 400,000. An
// empty unit would add nothing to n and loop without end.
std::string repeated(const LongReplyCase& c) {
    std::string s;
    for (std::size_t n = 0; n < c.chars; n += code_points(c.unit)) s += c.unit;
    return s;
}

class LongReplyTest : public AssistantTest, public ::testing::WithParamInterface<LongReplyCase> {};

// A reply of any shape keeps its characters, literal and in order; lines past
// the log's bound are shown broken, others as they came; the next reply then
// shows at the log's end.
TEST_P(LongReplyTest, ShowsLiterallyAndTheNextReplyShows) {
    const LongReplyCase& c = GetParam();
    const std::string reply = repeated(c);
    make_window();
    // Both replies are queued up front, and the second question is asked only after the first has
    // settled, so the long reply goes to the first question.
    server().push(fake::ok_reply(reply));
    server().push(fake::ok_reply("短回答 [exit 3]"));
    ask("长回答");
    ASSERT_TRUE(settle(30s));
    ask("再问");
    ASSERT_TRUE(settle(30s));

    const std::string log = log_text();
    const std::string expected = user("长回答") + ai(reply) + user("再问") + ai("短回答 [exit 3]");
    // The log may put breaks into a line that is too long, so text and expectation are compared
    // with every line break removed. This still catches lost, changed or reordered characters.
    auto without_breaks = [](std::string s) {
        std::erase(s, '\n');
        return s;
    };
    EXPECT_EQ(without_breaks(log), without_breaks(expected));
    if (reply.find('\n') != std::string::npos) {
        EXPECT_EQ(log, expected);  // short lines as they came
    }
    EXPECT_TRUE(log.ends_with(user("再问") + ai("短回答 [exit 3]")));
    std::size_t longest = 0;
    // Walks the log line by line. On the last line find returns npos, which min turns into the
    // log's size; at then becomes size + 1 and the loop ends. For "ab\ncd" the lines end at 2 and
    // 5.
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = std::min(log.find('\n', at), log.size());
        longest = std::max(longest, code_points(std::string_view(log).substr(at, end - at)));
        at = end + 1;
    }
    EXPECT_LE(longest, tk::LogText::kMaxLineChars);
    // The view followed: the short reply's line is on screen.
    const tk::Widget& display = app->assistant().chat_display();
    // Lets Tk finish pending layout and scrolling, since the view and the line geometry are read
    // next.
    in.update();
    // yview gives the visible part as two fractions; a second one of 1.0 means the bottom of the
    // text is in view.
    EXPECT_EQ(display.call("yview").as_list().at(1).as_double(), 1.0);
    // dlineinfo returns an empty list for a line that is not displayed. After the reply line come
    // the entry's empty line and the line Tk keeps at the end of a text, so end-3l is the reply
    // line.
    EXPECT_FALSE(display.call("dlineinfo", "end-3l").as_list().empty());
    EXPECT_TRUE(console->lines().empty()) << testing::PrintToString(console->lines());
}

// Sizes are in characters while the cap is in bytes. The CJK unit has 14 characters of 3 bytes, so
// 24,286 copies make 1,020,012 bytes, just below 1,048,576. The emoji unit is 5 code points of 4
// bytes each, 1,000,000 bytes in all. Only short_lines contains line breaks, so it alone takes the
// exact comparison.
INSTANTIATE_TEST_SUITE_P(
    Cases, LongReplyTest,
    ::testing::Values(LongReplyCase{"unbroken_ascii", "XAUUSD2650.35buy[exit_3]$env(HOME){\\}", 400000},
                      // 400,000 CJK characters are 1.2 MB, over the cap: the most that fits.
                      LongReplyCase{"unbroken_cjk", "黄金价格走势分析建议观望止损", 340000},
                      LongReplyCase{"one_character", "A", 1000000},
                      LongReplyCase{"emoji", "🚀🇨🇳👍🏽", 250000},
                      LongReplyCase{"short_lines", "建议观望 hold 0.01\n", 500000}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- market analysis ----

TEST_F(AssistantTest, ConnectedAnalysisSendsTheFullPrompt) {
    make_window();
    connect();
    // The bars are built from the fixture's clock and not the machine's, because the prompt is
    // compared with a fixed file.
    const std::int64_t now = std::chrono::system_clock::to_time_t(clock_->now());
    using mt5::sim::BarShape;
    mt5::sim::set_bars("XAUUSD", mt5::TIMEFRAME_H1,
                       mt5::sim::bar_series(BarShape::ema_cross, 500, 2400.0, 0.25, now, mt5::TIMEFRAME_H1));
    mt5::sim::set_bars("XAUUSD", mt5::TIMEFRAME_H4,
                       mt5::sim::bar_series(BarShape::rising, 500, 2100.0, 0.5, now, mt5::TIMEFRAME_H4));
    mt5::sim::set_tick("XAUUSD", 2345.12, 2345.67);
    mt5::sim::update_symbol("XAUUSD", [](mt5::SymbolInfo& s) { s.spread = 55; });
    // Drops what connecting and the setup may have printed, so that the counts below cover the
    // analysis alone.
    console->clear();
    server().push(fake::ok_reply("hold"));
    app->assistant().analyze_btn().call("invoke");
    ASSERT_TRUE(settle());
    EXPECT_EQ(sent(0), golden("analysis_window.txt"));
    // The button logs a note and no user entry, since nothing was typed.
    EXPECT_EQ(log_text(), note("正在分析 XAUUSD...") + ai("hold"));
    // The EMA tool's console report came with it.
    EXPECT_EQ(console->count("正在获取 XAUUSD 的数据..."), 1u);
    EXPECT_EQ(console->count("信号: 金叉 (看涨)"), 1u) << testing::PrintToString(console->lines());
}

// One way of starting an analysis that ends in the short prompt. The typed text is read only when
// how is typed; the other ways leave it empty.
struct AnalysisCase {
    enum class How { button, empty_symbol, typed };
    const char* name;
    bool connected;
    How how;
    const char* typed;   // sent through the input box
    const char* symbol;  // the symbol analysed
    bool reported;       // the EMA report was fetched
};

class AnalysisCaseTest : public AssistantTest, public ::testing::WithParamInterface<AnalysisCase> {};

TEST_P(AnalysisCaseTest, SendsTheShortPrompt) {
    const AnalysisCase& c = GetParam();
    make_window();
    if (c.connected) connect();
    // Differs from the XAUUSD a window starts with, so a case that expects GBPUSD shows that the
    // current symbol was really looked up.
    app->market().set_current_symbol("GBPUSD");
    console->clear();
    // Comes after connect() and the symbol change, so the zero calls expected when not connected
    // are counted from the analysis only.
    mt5::sim::clear_calls();
    switch (c.how) {
        case AnalysisCase::How::button:
            app->assistant().analyze_btn().call("invoke");
            break;
        case AnalysisCase::How::empty_symbol:
            app->assistant().analyze_market(std::string());
            break;
        case AnalysisCase::How::typed:
            ask(c.typed);
            break;
    }
    ASSERT_TRUE(settle());
    EXPECT_EQ(sent(0), std::string("请分析") + c.symbol + "的市场情况，给出交易建议。");
    // The EMA tool's console report, when it was fetched.
    EXPECT_EQ(console->count(std::string("正在获取 ") + c.symbol + " 的数据..."), c.reported ? 1u : 0u);
    const std::string log = log_text();
    // Searched for and not compared whole, because a typed request logs the user's entry ahead of
    // the note. No reply was pushed, so the service answers with its default "ok".
    EXPECT_NE(log.find(note(std::string("正在分析 ") + c.symbol + "...") + ai("ok")), std::string::npos)
        << log;
    if (!c.connected) {
        EXPECT_EQ(mt5::sim::calls().size(), 0u) << "the terminal is not touched";
    }
}

// The symbol is whatever follows the keyword, in upper case: "分析 eurusd" gives EURUSD. In
// "分析XAUUSD走势" the trailing word stays part of it, and the terminal has no such symbol. That case
// gets the short prompt although connected, yet its EMA report is still fetched.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnalysisCaseTest,
    ::testing::Values(
        AnalysisCase{"not_connected", false, AnalysisCase::How::button, "", "GBPUSD", false},
        AnalysisCase{"not_connected_typed", false, AnalysisCase::How::typed, "分析 eurusd", "EURUSD", false},
        AnalysisCase{"empty_symbol_is_current", false, AnalysisCase::How::empty_symbol, "", "GBPUSD", false},
        AnalysisCase{"unknown_symbol", true, AnalysisCase::How::typed, "分析XAUUSD走势", "XAUUSD走势", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
