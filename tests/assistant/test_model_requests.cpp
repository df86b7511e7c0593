// The assistant's requests without a window: what the model service receives,
// the log entry each outcome becomes, the analysis prompts and the terminal
// reads of an analysis.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "assistant/model_requests.hpp"
#include "mt5/sim_fixture.hpp"
#include "support/fake_model.hpp"
#include "support/golden.hpp"

namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using assistant::LogEntry;

// The error and reply cases put this key into the service's text and then check that the entry
// does not contain it.
constexpr const char* kKey = "sk-assistant0123456789abcdef";

// GoogleTest builds a new fixture object for each test, so every test has its own server and its
// request count starts at zero. The key is shared by the whole process and is therefore set and
// cleared around each test.
class ModelRequestTest : public ::testing::Test {
protected:
    void SetUp() override { dashscope::set_api_key(kKey); }
    void TearDown() override { dashscope::set_api_key(""); }

    // Builds a client aimed at the fake server. The idle limit covers a silence, the total limit
    // the whole exchange. The default total is far longer than the idle limit, so a test that
    // wants the total time-out has to pass a short one.
    dashscope::Generation client(std::chrono::milliseconds idle = 2000ms,
                                 std::chrono::milliseconds total = 120'000ms) const {
        dashscope::ClientOptions o;
        o.base_url = server.base_url();
        o.connect_timeout = 2000ms;
        o.idle_timeout = idle;
        o.total_timeout = total;
        return dashscope::Generation(o);
    }

    fake::FakeModelServer server;
};

TEST_F(ModelRequestTest, SendsOneStandAloneRequestForQwenTurbo) {
    // Brackets, a dollar sign, an open brace, an emoji and a line break must all arrive in the
    // request unchanged.
    const std::string question = "什么是止损？ [exit 3] $env(HOME) { 🙂\n第二行";
    server.push(fake::ok_reply("答"));
    EXPECT_EQ(assistant::ask_model(client(), question), (LogEntry{"ai", "答"}));
    // Stops the test before requests()[0] is read when nothing or more than one request arrived.
    ASSERT_EQ(server.request_count(), 1u);
    const fake::Recorded r = server.requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/v1/services/aigc/text-generation/generation");
    EXPECT_EQ(r.authorization, std::string("Bearer ") + kKey);
    EXPECT_EQ(r.content_type, "application/json");
    // json is ordered_json here, which keeps keys in the order they are written. The comparison of
    // the dumped text further down therefore also fixes the order of the keys, and a field added
    // to the request would fail it.
    const json expected = {
        {"model", "qwen-turbo"},
        {"input",
         {{"messages",
           json::array({{{"role", "system"}, {"content", "你是一个专业的黄金外汇交易专家，回答要简洁专业。"}},
                        {{"role", "user"}, {"content", question}}})}}},
        {"parameters", {{"result_format", "message"}}}};
    EXPECT_EQ(r.json, expected) << r.body;
    // The whole body: nothing else goes with a request.
    EXPECT_EQ(r.json.dump(), expected.dump());
}

// The key is set anew before each request, and both requests are read back at the end. White space
// around a key is removed: "  sk-second\n" is sent as "Bearer sk-second".
TEST_F(ModelRequestTest, EachRequestTakesTheKeySetLast) {
    dashscope::set_api_key("sk-first");
    assistant::ask_model(client(), "a");
    dashscope::set_api_key("  sk-second\n");  // pasted with white space around it
    assistant::ask_model(client(), "b");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].authorization, "Bearer sk-first");
    EXPECT_EQ(reqs[1].authorization, "Bearer sk-second");
}

// One reply of the service and the log text it must become. prefix is for a message whose end is
// not fixed, and total_timeout is shortened only by the case that has to run into it.
struct OutcomeCase {
    const char* name;
    fake::Reply reply;
    std::string entry;  // the whole text, or its beginning when `prefix`
    bool prefix = false;
    std::chrono::milliseconds total_timeout{120'000};
};

fake::Reply of_kind(fake::Reply::Kind kind, std::string body = "") {
    fake::Reply r;
    r.kind = kind;
    r.body = std::move(body);
    return r;
}

fake::Reply big_reply() {
    // 2u << 20 is 2,097,152 bytes, twice the limit of 1,048,576 named in the expected message.
    return fake::ok_reply(std::string(2u << 20, 'x'));  // 2 MiB of reply text
}

// Sends the body exactly as given but labelled as JSON, so a case can hold bytes that a proper
// JSON writer would not produce.
fake::Reply reply_with_body(std::string body) {
    return fake::raw_reply(200, std::move(body), "application/json");
}

class OutcomeTest : public ModelRequestTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(OutcomeTest, BecomesOneAiEntry) {
    const OutcomeCase& c = GetParam();
    server.push(c.reply);
    // The idle limit of 300 ms keeps the silent case short. The trickle case sends something every
    // 100 ms, so the silence never lasts that long, and its total limit of 800 ms ends the request
    // instead.
    const LogEntry e = assistant::ask_model(client(300ms, c.total_timeout), "hi");
    EXPECT_EQ(e.sender, "ai");
    // rfind with start position 0 can match only at the very beginning, so it tests for a prefix
    // without searching the whole text.
    if (c.prefix)
        EXPECT_EQ(e.text.rfind(c.entry, 0), 0u) << e.text;
    else
        EXPECT_EQ(e.text, c.entry);
    EXPECT_EQ(e.text.find(kKey), std::string::npos);
    EXPECT_EQ(server.request_count(), 1u) << "one attempt, no retry";
}

// An error status shows the service's message, else the raw body, else the status number. A good
// status without usable text becomes a plain 错误 entry. The byte 0xFF is not valid UTF-8 and turns
// into U+FFFD, written EF BF BD. The string literals are split before "b" because it would
// otherwise be read as part of the hex escape. The NUL case passes its length, 3, since the
// literal alone would end after "a". Depths 64 and 65 lie on either side of the nesting limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutcomeTest,
    ::testing::Values(
        OutcomeCase{"reply_unchanged", fake::ok_reply("  BUY 黄金 🚀 [exit 3] $env(HOME) {\n"),
                    "  BUY 黄金 🚀 [exit 3] $env(HOME) {\n"},
        OutcomeCase{"empty_reply", fake::ok_reply(""), ""},
        OutcomeCase{"nul_kept", fake::ok_reply(std::string("a\0b", 3)), std::string("a\0b", 3)},
        OutcomeCase{"invalid_utf8_replaced",
                    reply_with_body("{\"output\":{\"choices\":[{\"message\":{\"content\":\"a\xff"
                                    "b\"}}]}}"),
                    "a\xEF\xBF\xBD"
                    "b"},
        OutcomeCase{"unauthorised", fake::error_reply(401, "InvalidApiKey", "Invalid API-key provided."),
                    "API错误: Invalid API-key provided."},
        OutcomeCase{
            "throttled",
            fake::error_reply(429, "Throttling", "Requests rate limit exceeded, please try again later."),
            "API错误: Requests rate limit exceeded, please try again later."},
        OutcomeCase{"internal_error",
                    fake::error_reply(500, "InternalError", "An internal error has occured"),
                    "API错误: An internal error has occured"},
        OutcomeCase{"error_page", fake::raw_reply(500, "<html>bad gateway</html>", "text/html"),
                    "API错误: <html>bad gateway</html>"},
        OutcomeCase{"error_without_body", fake::raw_reply(401, ""), "API错误: HTTP status 401"},
        OutcomeCase{"key_in_error_hidden",
                    fake::error_reply(401, "InvalidApiKey", std::string("bad key ") + kKey),
                    "API错误: bad key ***"},
        OutcomeCase{"not_json", reply_with_body("surely not json"),
                    "错误: the reply has no text (its body is not JSON)"},
        OutcomeCase{"no_content", fake::ok_reply_with_output(json{{"choices", json::array()}}),
                    "错误: the reply has no text"},
        OutcomeCase{"too_large", big_reply(), "错误: the reply is larger than 1 MiB and was refused"},
        OutcomeCase{"truncated", of_kind(fake::Reply::Kind::close_mid_body, fake::ok_reply("half").body),
                    "错误: ", true},
        OutcomeCase{"time_out", fake::never_reply(),
                    "错误: the model service sent nothing for 300 ms (idle time-out)"},
        OutcomeCase{"nested_64", fake::nested_reply(64), "BUY"},
        OutcomeCase{"nested_65", fake::nested_reply(65),
                    "错误: the reply has no text (its body is nested deeper than 64 levels)"},
        OutcomeCase{"nested_20000", fake::nested_reply(20'000),
                    "错误: the reply has no text (its body is nested deeper than 64 levels)"},
        OutcomeCase{"nested_200000", fake::nested_reply(200'000),
                    "错误: the reply has no text (its body is nested deeper than 64 levels)"},
        OutcomeCase{"trickle", fake::trickle_reply(100ms),
                    "错误: the model service did not finish its reply within 800 ms (total time-out)", false,
                    800ms},
        OutcomeCase{"key_in_reply_hidden", fake::ok_reply(std::string("密钥: ") + kKey + "\n" + kKey),
                    "密钥: ***\n***"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelRequestTest, KeysThatCannotBeSentFailBeforeAnyRequest) {
    struct KeyCase {
        const char* key;
        const char* entry;
    };
    // Outer white space is trimmed first, so " \t\n" is the same as no key at all. A space inside
    // the key survives trimming and gets a message of its own.
    const KeyCase cases[] = {
        {"", "错误: No api key provided."},
        {" \t\n", "错误: No api key provided."},
        {"sk-with space", "错误: the API key holds white space or control characters; enter it again"},
    };
    for (const auto& c : cases) {
        dashscope::set_api_key(c.key);
        EXPECT_EQ(assistant::ask_model(client(), "hi"), (LogEntry{"ai", c.entry})) << c.key;
    }
    // The server was running all along, so a count of zero shows that the keys were refused before
    // anything was sent.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ModelRequestTest, RefusedConnectionBecomesAnErrorEntry) {
    // The client is made first because it takes its address from the running server; stopping the
    // server then leaves that address with nobody listening.
    const dashscope::Generation c = client();
    server.stop();
    const LogEntry e = assistant::ask_model(c, "hi");
    EXPECT_EQ(e.sender, "ai");
    // Compared as a prefix, since the detail after the colon comes from the failed connection.
    EXPECT_EQ(e.text.rfind("错误: the request to the model service failed: ", 0), 0u) << e.text;
    EXPECT_EQ(e.text.find(kKey), std::string::npos);
}

// ---- prompts ----

using testsupport::golden;

// Sets just the fields the test is about, two prices with different numbers of decimals and a
// spread, together with a report of several lines. The file then fixes how each of them is laid
// out in the prompt.
TEST(AnalysisPrompt, MatchesGoldenLineForLine) {
    mt5::Tick tick;
    tick.ask = 2345.678904;
    tick.bid = 2345.1;
    mt5::SymbolInfo info;
    info.spread = 58;
    const std::string report =
        "{'H1': {'EMA20_current': 2345.5, 'dataframe': a  b\n0  1\n\n[1 rows x 2 columns]}, "
        "'H4': None}";
    EXPECT_EQ(assistant::analysis_prompt("XAUUSD", tick, info, report), golden("analysis_prompt.txt"));
}

TEST(AnalysisPrompt, ShortPromptAndNote) {
    EXPECT_EQ(assistant::short_prompt("EURUSD"), "请分析EURUSD的市场情况，给出交易建议。");
    EXPECT_EQ(assistant::analysis_note("黄金走势"), "正在分析 黄金走势...");
}

// ---- the terminal reads of an analysis ----

class MarketPromptTest : public mt5test::SimTest {
protected:
    // A report source that notes which terminal calls came before it.
    assistant::ReportText report() {
        // The returned function writes into this fixture, so it must not be used after the test
        // ends. Each call notes the symbol and copies the names of the terminal calls made so far,
        // which shows what was read before the report was asked for.
        return [this](const std::string& symbol) {
            reported.push_back(symbol);
            for (const auto& c : mt5::sim::calls()) calls_before_report.push_back(c.function);
            return std::string("{'H1': None, 'H4': None}");
        };
    }
    // Names the calls recorded since the last clear_calls(), in order. Read after market_prompt
    // returns, it also shows any call made after the report.
    static std::vector<std::string> call_names() {
        std::vector<std::string> out;
        for (const auto& c : mt5::sim::calls()) out.push_back(c.function);
        return out;
    }

    std::vector<std::string> reported;
    // Grows with each report and is not reset by clear_calls(), so a test that fetches more than
    // one report has to clear it in between.
    std::vector<std::string> calls_before_report;
};

TEST_F(MarketPromptTest, ConnectedReadsRecordAndTickThenTheReport) {
    mt5::sim::set_tick("EURUSD", 1.08345, 1.08367);
    mt5::sim::update_symbol("EURUSD", [](mt5::SymbolInfo& s) { s.spread = 22; });
    // Comes after the setup, so the recorded calls are those of the prompt alone.
    mt5::sim::clear_calls();
    const std::string prompt = assistant::market_prompt("EURUSD", true, report());
    const std::vector<std::string> reads{"symbol_select", "symbol_info", "symbol_info_tick"};
    EXPECT_EQ(calls_before_report, reads);
    // The same list before the report and at the end means that nothing more was read from the
    // terminal once the report had been asked for.
    EXPECT_EQ(call_names(), reads);
    EXPECT_EQ(reported, std::vector<std::string>{"EURUSD"});
    // set_tick takes the bid first and then the ask. 买价 shows the ask, 1.08367, and 卖价 the bid,
    // 1.08345, so swapping the two would fail here.
    EXPECT_NE(prompt.find("\n        买价: 1.08367\n        卖价: 1.08345\n        点差: 22\n"),
              std::string::npos)
        << prompt;
    EXPECT_NE(prompt.find("\n        EMA: {'H1': None, 'H4': None}\n        "), std::string::npos) << prompt;
}

TEST_F(MarketPromptTest, WithoutRecordOrTickTheReportIsStillFetched) {
    struct Case {
        const char* name;
        const char* symbol;
        bool tick_missing;
    };
    const Case cases[] = {{"unknown symbol", "XAUUSD走势", false}, {"no tick", "GBPUSD", true}};
    for (const auto& c : cases) {
        // Runs for both cases: the first turn leaves the GBPUSD tick in place, the second takes it
        // away while the symbol itself still exists.
        mt5::sim::set_tick_missing("GBPUSD", c.tick_missing);
        mt5::sim::clear_calls();
        // The report function appends, so without these two clears the second case would also see
        // the entries of the first.
        reported.clear();
        calls_before_report.clear();
        // Without a record or a tick the result is exactly the short prompt. The report is fetched
        // all the same, but its text does not appear in it.
        EXPECT_EQ(assistant::market_prompt(c.symbol, true, report()), assistant::short_prompt(c.symbol))
            << c.name;
        EXPECT_EQ(reported, std::vector<std::string>{c.symbol}) << c.name;
        // An unknown symbol does not cut the reads short: the tick is still asked for after the
        // record.
        EXPECT_EQ(calls_before_report,
                  (std::vector<std::string>{"symbol_select", "symbol_info", "symbol_info_tick"}))
            << c.name;
    }
}

// With false for the connection, neither the terminal nor the report function is called, and the
// short prompt is returned.
TEST_F(MarketPromptTest, NotConnectedTouchesNothing) {
    mt5::sim::clear_calls();
    EXPECT_EQ(assistant::market_prompt("XAUUSD", false, report()), "请分析XAUUSD的市场情况，给出交易建议。");
    EXPECT_TRUE(reported.empty());
    EXPECT_TRUE(mt5::sim::calls().empty());
}

}  // namespace

// The program has its own main because libcurl needs its global setup done once, before the tests
// start and while no other thread is using it.
int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
