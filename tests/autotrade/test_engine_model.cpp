// The engine's model requests through the real client against the local
// fake model service.
#include "autotrade/engine_fixture.hpp"
#include "autotrade/signal.hpp"
#include "support/fake_model.hpp"
#include "support/json_text.hpp"

namespace enginetest {
namespace {

const char* kKey = "sk-engine-test-3f9a";

class ModelServiceTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        dashscope::set_api_key(kKey);
        make_served_engine(300ms);
    }
    // An engine whose requests reach the fake service through the real client.
    void make_served_engine(std::chrono::milliseconds idle_timeout,
                            std::chrono::milliseconds total_timeout = 120'000ms) {
        autotrade::EngineOptions o;
        o.model_client.base_url = server.base_url();
        o.model_client.idle_timeout = idle_timeout;
        o.model_client.total_timeout = total_timeout;
        o.clock = clock_;
        o.pause = pause;
        engine = std::make_unique<autotrade::AutoTradeModule>(host, std::move(o));
    }
    // One pass on `reply`, which must end without a signal; the console and
    // the notes hold only what the pass wrote.
    void pass_without_signal(const fake::Reply& reply) {
        server.push(reply);
        console.clear();
        host.clear_notes();
        engine->_analyze_and_trade();
        EXPECT_EQ(host.note_texts(), std::vector<std::string>{"🤖 自动交易信号\nNone"});
    }
    void TearDown() override {
        server.stop();
        EngineTest::TearDown();
        dashscope::set_api_key("");
    }
    fake::FakeModelServer server;
};

TEST_F(ModelServiceTest, PassSendsOneUserMessageAndTradesTheReply) {
    // The reply wraps the JSON in a Markdown fence, so the trade below also shows that the text
    // around the braces is dropped.
    server.push(fake::ok_reply(std::string("```json\n") + kBuy + "\n```"));
    engine->_analyze_and_trade();
    ASSERT_EQ(server.request_count(), 1u);
    const auto r = server.requests()[0];
    EXPECT_EQ(r.path, "/api/v1/services/aigc/text-generation/generation");
    EXPECT_EQ(r.authorization, std::string("Bearer ") + kKey);
    EXPECT_EQ(r.json["model"], "qwen-turbo");
    EXPECT_EQ(r.json["parameters"]["result_format"], "message");
    ASSERT_EQ(r.json["input"]["messages"].size(), 1u);
    EXPECT_EQ(r.json["input"]["messages"][0]["role"], "user");
    // Quote and bars have not changed since the pass, so a fresh market() gives the same prompt
    // text.
    EXPECT_EQ(r.json["input"]["messages"][0]["content"], autotrade::signal_prompt("XAUUSD", market()));
    EXPECT_EQ(positions().size(), 1u);
    EXPECT_EQ(engine->daily_trades(), 1);
}

TEST_F(ModelServiceTest, FailedRequestsGiveNoSignal) {
    const fake::Reply never = fake::never_reply();
    struct Case {
        const char* name;
        fake::Reply reply;
        bool console_error;
    };
    const Case cases[] = {
        {"status 500", fake::error_reply(500, "InternalError", "An internal error has occured"), false},
        {"status 401", fake::error_reply(401, "InvalidApiKey", "Invalid API-key provided."), false},
        {"502 page", fake::raw_reply(502, "<html>bad gateway</html>", "text/html"), false},
        {"2 MiB reply", fake::ok_reply(std::string(2 << 20, 'x') + kBuy), true},
        {"content missing", fake::ok_reply_with_output({{"choices", Json::array()}}), true},
        {"time-out", never, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pass_without_signal(c.reply);
        EXPECT_EQ(console.count("获取AI信号错误: "), c.console_error ? 1u : 0u);
        for (const auto& line : console.lines()) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
    }
    server.stop();
    console.clear();
    engine->_analyze_and_trade();
    EXPECT_EQ(console.count("获取AI信号错误: "), 1u) << "connection refused";
    for (const auto& line : console.lines()) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
    EXPECT_TRUE(positions().empty());
    EXPECT_TRUE(host.orders().empty());
}

// A BUY signal `levels` deep in all.
std::string nested_signal(int levels) {
    return testsupport::nested_object(R"("action": "BUY", "confidence": 90, )", levels);
}

// Replies that once crashed or held the engine: each pass ends through the
// signal's error path with no signal and no order, and the engine trades the
// next good reply.
TEST_F(ModelServiceTest, HostileRepliesEndThePassThroughItsErrorPath) {
    make_served_engine(300ms, 800ms);
    const std::string too_deep_signal = "获取AI信号错误: 信号的嵌套超过 64 层";
    const std::string too_deep_body =
        "获取AI信号错误: the reply has no text (its body is nested deeper than 64 levels)";
    struct Case {
        const char* name;
        fake::Reply reply;
        std::string console_line;
    };
    const Case cases[] = {
        {"signal 65 deep", fake::ok_reply(nested_signal(65)), too_deep_signal},
        {"signal 20,000 deep", fake::ok_reply(nested_signal(20'000)), too_deep_signal},
        {"signal 200,000 deep", fake::ok_reply(nested_signal(200'000)), too_deep_signal},
        {"body 65 deep", fake::nested_reply(65), too_deep_body},
        {"body 20,000 deep", fake::nested_reply(20'000), too_deep_body},
        {"body 200,000 deep", fake::nested_reply(200'000), too_deep_body},
        {"trickle past the total limit", fake::trickle_reply(100ms),
         "获取AI信号错误: the model service did not finish its reply within 800 ms (total time-out)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pass_without_signal(c.reply);
        EXPECT_EQ(console.lines(), std::vector<std::string>{c.console_line});
    }
    EXPECT_TRUE(host.orders().empty());
    server.push(fake::ok_reply(nested_signal(64)));
    engine->_analyze_and_trade();
    EXPECT_EQ(positions().size(), 1u) << "64 levels are a signal";
}

// The pass ends at the total limit; the next comes after the interval.
TEST_F(ModelServiceTest, ATrickleEndsThePassAndTheNextComesAfterTheInterval) {
    make_served_engine(300ms, 800ms);
    engine->update_config(Json{{"enabled", true}, {"interval", 30}});
    server.push(fake::trickle_reply(100ms));
    server.push(fake::ok_reply(kBuy));
    engine->start();
    ASSERT_TRUE(pause->await_waits(1));
    EXPECT_EQ(console.count("(total time-out)"), 1u);
    EXPECT_EQ(pause->waits(), std::vector<std::chrono::milliseconds>{30s});
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_TRUE(engine->running());
    pause->release();
    ASSERT_TRUE(eventually([&] { return positions().size() == 1; }));
    EXPECT_EQ(server.request_count(), 2u);
}

// A reply that quotes the key shows "***" in every note, record and console line.
TEST_F(ModelServiceTest, AReplyHoldingTheKeyNeverShowsIt) {
    const std::string key = kKey;
    server.push(fake::ok_reply(R"({"action": "BUY", "confidence": 80, "reason": "key=)" + key +
                               R"(", "suggested_sl": 2330.5, "suggested_tp": 2370})"));
    engine->_analyze_and_trade();
    ASSERT_EQ(positions().size(), 1u);
    const auto notes = host.note_texts();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0],
              "🤖 自动交易信号\n{'action': 'BUY', 'confidence': 80, 'reason': 'key=***', "
              "'suggested_sl': 2330.5, 'suggested_tp': 2370}");
    EXPECT_NE(notes[1].find("📊 理由: key=***\n"), std::string::npos) << notes[1];
    ASSERT_EQ(engine->signal_history().size(), 1u);
    EXPECT_EQ(engine->signal_history()[0]["reason"], "key=***");
    EXPECT_EQ(console.count("'reason': 'key=***'"), 1u);
    std::vector<std::string> shown = notes;
    for (const auto& line : console.lines()) shown.push_back(line);
    shown.push_back(engine->signal_history()[0].dump());
    shown.push_back(engine->get_statistics().dump());
    for (const auto& t : shown) EXPECT_EQ(t.find(key), std::string::npos) << t;
}

// stop() and the engine's end cancel a model request that is still out:
// the thread ends at once, not at the client's idle time-out, and a later
// run's requests are not cancelled.
TEST_F(ModelServiceTest, StopAndTheEndCancelTheRequestInFlight) {
    const fake::Reply never = fake::never_reply();
    // The stop round comes first and also shows that a new run can still send; the destroy round
    // has no engine left to restart.
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "engine destroyed" : "engine stopped");
        make_served_engine(60s);  // only the cancel ends a request early
        engine->update_config(Json{{"enabled", true}});
        server.push(never);
        // The server's count runs on across rounds, so the wait below needs the number before this
        // start. It returns once the request has reached the server, which makes sure there is
        // something to cancel.
        const std::size_t before = server.request_count();
        engine->start();
        ASSERT_TRUE(server.wait_for_requests(before + 1, 10s));
        console.clear();
        if (destroy) {
            engine.reset();  // joins: without the cancel it would wait out the idle time-out
        } else {
            engine->stop();
            ASSERT_TRUE(eventually([&] { return engine->live_threads() == 0; }));
        }
        EXPECT_EQ(console.count("获取AI信号错误: cancelled"), 1u);
        EXPECT_EQ(console.count("idle time-out"), 0u);
        EXPECT_TRUE(positions().empty());
        if (destroy) continue;
        server.push(fake::ok_reply(kBuy));
        engine->start();
        ASSERT_TRUE(eventually([&] { return positions().size() == 1; }));
        // Still the one line from the stopped run: the cancel did not stick to the engine's
        // client.
        EXPECT_EQ(console.count("cancelled"), 1u);
        // Joined before the positions are closed, so no further pass can open one that the next
        // round would find.
        engine.reset();
        for (const auto& p : positions()) mt5::sim::close_position(p.ticket);
    }
}

}  // namespace
}  // namespace enginetest
