// The engine's model requests through the real client against the local
// fake model service.
#include "autotrade/engine_fixture.hpp"
#include "autotrade/signal.hpp"
#include "support/fake_model.hpp"

namespace enginetest {
namespace {

const char* kKey = "sk-engine-test-3f9a";

// Leaves model_call unset, so the engine builds its own client from model_client and sends real
// HTTP requests to the local server. Most tests call the pass directly on the test thread.
class ModelServiceTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        dashscope::set_api_key(kKey);
        // The short idle time-out of 300 ms keeps the case of a server that never answers quick.
        make_served_engine(300ms);
    }
    // An engine whose requests reach the fake service through the real client.
    void make_served_engine(std::chrono::milliseconds idle_timeout) {
        autotrade::EngineOptions o;
        o.model_client.base_url = server.base_url();
        o.model_client.idle_timeout = idle_timeout;
        o.clock = clock_;
        o.pause = pause;
        // Replaces the engine of SetUp, with its client settings; the pause is shared, so its
        // count of waits runs on across engines.
        engine = std::make_unique<autotrade::AutoTradeModule>(host, std::move(o));
    }
    void TearDown() override {
        // The key is cleared last, after the base TearDown has joined the engine's thread. The
        // base class owns the engine but this class owns the server, which would be destroyed
        // first if the engine were left to its destructor.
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

// Each failure ends in the note "None" and no order. They differ on the console: an error status
// is an ordinary response and stays silent, while a refused or unusable reply or a broken
// connection prints one line.
TEST_F(ModelServiceTest, FailedRequestsGiveNoSignal) {
    const fake::Reply never = fake::never_reply();
    struct Case {
        const char* name;
        fake::Reply reply;
        bool console_error;
    };
    // The 2 MiB case fails in the client: the pass itself can find the object within even longer
    // prose, as ReplyTable shows with the scripted model.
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
        server.push(c.reply);
        console.clear();
        host.clear_notes();
        engine->_analyze_and_trade();
        EXPECT_EQ(host.note_texts(), std::vector<std::string>{"🤖 自动交易信号\nNone"});
        EXPECT_EQ(console.count("获取AI信号错误: "), c.console_error ? 1u : 0u);
        // The key goes out in each request's header; no error text may carry it to the console.
        for (const auto& line : console.lines()) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
    }
    // With the server gone the connection itself fails, a path the scripted replies cannot reach.
    server.stop();
    console.clear();
    engine->_analyze_and_trade();
    EXPECT_EQ(console.count("获取AI信号错误: "), 1u) << "connection refused";
    for (const auto& line : console.lines()) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
    EXPECT_TRUE(positions().empty());
    EXPECT_TRUE(host.orders().empty());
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
