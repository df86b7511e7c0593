/*
 * Drives the DashScope client over real HTTP against a fake model server, checking what is sent
 * and what is made of the reply. A test queues replies, calls the client, then reads the requests
 * the server recorded; a request that finds no queued reply is answered with ok. Address,
 * time-outs and cancel flag travel in each client's options, while the API key is one setting for
 * the whole process. An error status comes back as a Response. Transport failures, replies without
 * text, refused keys or addresses and cancels throw dashscope::Error.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dashscope/dashscope.hpp"
#include "support/fake_model.hpp"

namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using fake::Reply;

// The tests search for this exact text in headers, replies and error texts.
constexpr const char* kKey = "sk-0123456789abcdef0123456789abcdef";

// Builds the system message at index 0 and the user's at index 1; the surrogate test relies on
// that order when it reads the request back.
json chat(const std::string& user) {
    return json::array({{{"role", "system"}, {"content", "You are a helpful assistant."}},
                        {{"role", "user"}, {"content", user}}});
}

// A fresh fake server per test, the client pointed at it with short time-outs.
class ClientTest : public ::testing::Test {
protected:
    // The key is not part of the client's options, so it is set for the process before each test
    // and taken back after it.
    void SetUp() override { dashscope::set_api_key(kKey); }
    void TearDown() override { dashscope::set_api_key(""); }

    // A short idle limit lets a silent server fail a test quickly. The total limit keeps its
    // default, so with these options it is the idle limit that ends a stalled call.
    dashscope::Generation client(std::chrono::milliseconds idle = 300ms) const {
        dashscope::ClientOptions o;
        o.base_url = server.base_url();
        o.connect_timeout = 2000ms;
        o.idle_timeout = idle;
        return dashscope::Generation(o);
    }
    dashscope::Response call(const std::string& user = "hi") const {
        return client().call("qwen-turbo", chat(user));
    }
    // The error text of a call that must throw.
    std::string failure(const dashscope::Generation& c, const std::string& user = "hi") const {
        // Catches only the client's own error type; any other exception leaves the helper and
        // fails the test.
        try {
            c.call("qwen-turbo", chat(user));
        } catch (const dashscope::Error& e) {
            return e.what();
        }
        // ADD_FAILURE is used because gtest's fatal checks return without a value and cannot stand
        // in a function that returns a string.
        ADD_FAILURE() << "the call did not throw";
        return {};
    }

    // A member, so each test starts with an empty queue and a request count of zero.
    fake::FakeModelServer server;
};

TEST_F(ClientTest, SendsTheServicesRequest) {
    server.push(fake::ok_reply("BUY"));
    json messages = chat("分析 XAUUSD 🚀");
    messages.push_back({{"role", "assistant"}, {"content", "ok"}});
    dashscope::ClientOptions o;
    o.base_url = server.base_url() + "//";  // trailing slashes are trimmed
    o.idle_timeout = 2000ms;
    dashscope::Generation(o).call("qwen-turbo", messages);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& r = reqs[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/v1/services/aigc/text-generation/generation");
    EXPECT_EQ(r.authorization, std::string("Bearer ") + kKey);
    EXPECT_EQ(r.content_type, "application/json");
    EXPECT_EQ(r.accept, "application/json; charset=utf-8");
    EXPECT_NE(r.user_agent.find("velmarin"), std::string::npos);
    json expected = {{"model", "qwen-turbo"},
                     {"input", {{"messages", messages}}},
                     {"parameters", {{"result_format", "message"}}}};
    // Stops here if the body was not JSON, and shows it raw.
    ASSERT_FALSE(r.json.is_discarded()) << r.body;
    EXPECT_EQ(r.json, expected);
    // Keys in this order, UTF-8 unescaped.
    EXPECT_EQ(r.body, expected.dump());
}

TEST_F(ClientTest, DefaultBaseUrlIsUsedWhenTheClientHasNone) {
    dashscope::set_default_base_url(server.base_url());
    // A client built without options takes its address from the process-wide default.
    EXPECT_EQ(dashscope::Generation().call("qwen-turbo", chat("hi")).content(), "ok");
    // Undoes the setting for the tests that follow; the next line shows that the built-in address
    // is back.
    dashscope::set_default_base_url("");
    EXPECT_EQ(dashscope::default_base_url(), "https://dashscope.aliyuncs.com/api/v1");
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(ClientTest, EachRequestUsesTheKeySetBeforeIt) {
    // Each call here builds a new client with the same options. What changes between the requests
    // is only the process-wide key.
    call();
    dashscope::set_api_key("sk-second");
    call();
    dashscope::set_api_key("  sk-third\r\n");  // pasted with white space around it
    call();
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].authorization, std::string("Bearer ") + kKey);
    EXPECT_EQ(reqs[1].authorization, "Bearer sk-second");
    EXPECT_EQ(reqs[2].authorization, "Bearer sk-third");
}

TEST_F(ClientTest, UnusableKeysAreRefusedWithoutARequest) {
    struct Case {
        const char* key;
        const char* text;
    };
    // White space at the ends is trimmed, but inside the key it is refused. A line break there
    // would end the Authorization header and begin another one.
    const Case cases[] = {
        {"", "No api key provided."},
        {" \t\n", "No api key provided."},
        {"sk-abc def", "white space"},
        {"sk-abc\r\nX-Injected: 1", "white space"},
        {"sk-\x01"
         "abc",
         "control"},
    };
    for (const auto& c : cases) {
        // PrintToString writes control characters as escapes, so the trace stays readable.
        SCOPED_TRACE(::testing::PrintToString(std::string(c.key)));
        dashscope::set_api_key(c.key);
        std::string text = failure(client());
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        // The error text must not quote the refused key. The short keys are left out because a
        // search for an empty text succeeds everywhere.
        if (std::string(c.key).size() > 4) {
            EXPECT_EQ(text.find(c.key), std::string::npos);
        }
    }
    // The keys are checked before anything is sent, so not one case reached the server.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ClientTest, ReplyContentIsReturnedByteForByte) {
    struct Case {
        const char* name;
        std::string content;
        std::string finish_reason;
    };
    // Brackets, braces, dollar signs and fences must pass through untouched, since the content is
    // data to the client. The NUL case gives its length, as a plain literal would end at the NUL.
    const Case cases[] = {
        {"plain", "BUY XAUUSD 0.1", "stop"},
        {"cjk and emoji", "建议买入黄金 📈🚀 ok", "stop"},
        {"tcl specials", "[exit 3] $env(HOME) { \\", "stop"},
        {"json fence", "```json\n{\"action\": \"BUY\"}\n```", "stop"},
        {"cut off", "the text stops mid", "length"},
        {"escaped NUL", std::string("a\0b", 3), "stop"},
        {"empty", "", "stop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.push(fake::ok_reply(c.content, c.finish_reason));
        dashscope::Response r = call();
        EXPECT_EQ(r.status_code, 200);
        EXPECT_EQ(r.content(), c.content);
        // A reply cut off by length still counts as a success; the caller can tell it only by this
        // member.
        EXPECT_EQ(r.output["choices"][0]["finish_reason"], c.finish_reason);
        EXPECT_EQ(r.code, "");
        EXPECT_EQ(r.message, "");
        EXPECT_EQ(r.request_id, "req-test-ok");
        EXPECT_EQ(r.usage["total_tokens"], 40);
    }
}

TEST_F(ClientTest, InvalidUtf8InTheReplyBecomesReplacementCharacters) {
    // Raw bytes in the JSON string: a stray continuation byte, a cut-off
    // sequence and an encoded surrogate.
    std::string body = R"({"output":{"choices":[{"message":{"role":"assistant","content":"a)"
                       "\x80"
                       "b\xE4\xB8"
                       "c\xED\xA0\x80"
                       R"(d"}}]},"request_id":"r"})";
    server.push(fake::raw_reply(200, body, "application/json"));
    // The stray byte and the cut-off sequence give one replacement each. The encoded surrogate
    // gives three, because A0 may not follow ED in UTF-8 and so each of its bytes stands alone.
    EXPECT_EQ(call().content(), "a\uFFFDb\uFFFDc\uFFFD\uFFFD\uFFFDd");
}

TEST_F(ClientTest, A200WithoutTextThrows) {
    struct Case {
        const char* name;
        Reply reply;
        const char* text;
    };
    // Two groups: bodies that do not parse, and bodies that parse but hold no string at
    // choices[0].message.content. A number or null there is not turned into text. The raw NUL body
    // gives its length of 12 so that the bytes after the NUL are sent too.
    const Case cases[] = {
        {"not JSON", fake::raw_reply(200, "<html>hello</html>", "text/html"), "not JSON"},
        {"truncated",
         fake::raw_reply(200, R"({"output":{"choices":[{"message":{"content":"BU)", "application/json"),
         "not JSON"},
        {"raw NUL", fake::raw_reply(200, std::string("{\"output\":\0}", 12), "application/json"), "not JSON"},
        {"empty body", fake::raw_reply(200, "", "application/json"), "not JSON"},
        {"an array", fake::raw_reply(200, "[1,2]", "application/json"), "no text"},
        {"no output", fake::raw_reply(200, R"({"request_id":"r"})", "application/json"), "no text"},
        {"choices empty", fake::ok_reply_with_output({{"choices", json::array()}}), "no text"},
        {"legacy text form", fake::ok_reply_with_output({{"text", "BUY"}, {"finish_reason", "stop"}}),
         "no text"},
        {"content missing",
         fake::ok_reply_with_output({{"choices", json::array({{{"message", {{"role", "assistant"}}}}})}}),
         "no text"},
        {"content a number",
         fake::ok_reply_with_output({{"choices", json::array({{{"message", {{"content", 42}}}}})}}),
         "no text"},
        {"content null",
         fake::ok_reply_with_output({{"choices", json::array({{{"message", {{"content", nullptr}}}}})}}),
         "no text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.push(c.reply);
        std::string text = failure(client());
        // rfind with position 0 looks only at the start, so this checks the prefix that all these
        // errors share.
        EXPECT_EQ(text.rfind("the reply has no text", 0), 0u) << text;
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
    // One request for each case: a reply without text is not asked for again.
    EXPECT_EQ(server.request_count(), std::size(cases));
}

TEST_F(ClientTest, BodiesNestedTooDeepAreRefused) {
    struct Case {
        int levels;
        const char* text;  // "" : the reply is read
    };
    // 64 levels is the deepest body still read and 65 the first refused. The far deeper ones show
    // that the refusal itself does not depend on the depth.
    const Case cases[] = {
        {64, ""},
        {65, "the reply has no text (its body is nested deeper than 64 levels)"},
        {20'000, "the reply has no text (its body is nested deeper than 64 levels)"},
        {200'000, "the reply has no text (its body is nested deeper than 64 levels)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.levels);
        // Two replies are pushed in each round, and each is used up by the call that follows it.
        server.push(fake::nested_reply(c.levels));
        if (*c.text == '\0')
            EXPECT_EQ(call().content(), "BUY");
        else
            EXPECT_EQ(failure(client()), c.text);
        // An error status's body too deep to read is shown as text, cut.
        server.push(fake::nested_reply(c.levels, 500));
        const dashscope::Response r = call();
        EXPECT_EQ(r.status_code, 500);
        EXPECT_EQ(r.code, "Unknown");
        if (*c.text == '\0') {
            // At 64 levels the error body is read but holds no message, so the status number
            // stands in for one.
            EXPECT_EQ(r.message, "HTTP status 500");
        } else {
            EXPECT_EQ(r.message.rfind(R"({"output":{"choices")", 0), 0u) << r.message;
            // The text is cut to 500 bytes, and the ellipsis after it takes 3 more in UTF-8.
            EXPECT_LE(r.message.size(), 500u + std::string("…").size());
        }
    }
}

TEST_F(ClientTest, TheTotalLimitEndsAReplyThatNeverFinishes) {
    struct Case {
        const char* name;
        Reply reply;
        std::chrono::milliseconds idle;
    };
    // Never idle for 300 ms; done only after 40 s.
    const Case cases[] = {{"trickling in", fake::trickle_reply(100ms), 300ms},
                          {"held back", fake::never_reply(), 60s}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.push(c.reply);
        dashscope::ClientOptions o;
        o.base_url = server.base_url();
        o.idle_timeout = c.idle;
        o.total_timeout = 800ms;
        // The whole text is compared, including the limit in milliseconds, which comes from the
        // options.
        EXPECT_EQ(failure(dashscope::Generation(o)),
                  "the model service did not finish its reply within 800 ms (total time-out)");
    }
    EXPECT_EQ(server.request_count(), std::size(cases));
    // The default is two minutes.
    EXPECT_EQ(dashscope::ClientOptions{}.total_timeout, 120'000ms);
}

TEST_F(ClientTest, AReplyHoldingTheKeyShowsStarsInstead) {
    const std::string key = kKey;
    // The key with its first letter written as an escape.
    const std::string escaped = "\\u0073" + key.substr(1);
    struct Case {
        const char* name;
        Reply reply;
        std::string content;
    };
    // Each occurrence becomes three stars, so two keys back to back give six. In the signal case
    // the text around the key stays valid JSON. The last case passes the key as the finish reason,
    // away from the content.
    const Case cases[] = {
        {"said outright", fake::ok_reply("你的密钥是 " + key + "。"), "你的密钥是 ***。"},
        {"back to back", fake::ok_reply(key + key), "******"},
        {"in a signal", fake::ok_reply(R"({"action": "BUY", "reason": ")" + key + R"("})"),
         R"({"action": "BUY", "reason": "***"})"},
        {"escaped",
         fake::raw_reply(200, R"({"output":{"choices":[{"message":{"content":"k=)" + escaped + R"("}}]}})",
                         "application/json"),
         "k=***"},
        {"in another member", fake::ok_reply("ok", key), "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.push(c.reply);
        const dashscope::Response r = call();
        EXPECT_EQ(r.content(), c.content);
        // Searches everything the reply filled in, since the key could sit in a member other than
        // the content.
        const std::string all = r.output.dump() + r.usage.dump() + r.request_id;
        EXPECT_EQ(all.find(key), std::string::npos) << all;
    }
}

TEST_F(ClientTest, ErrorStatusesMapToAResponseAfterOneRequest) {
    std::string long_page = "<html>" + std::string(5000, 'x') + "</html>";
    struct Case {
        const char* name;
        Reply reply;
        int status;
        std::string code;
        std::string message;
        std::string request_id;
    };
    // A JSON body supplies code, message and request id, with msg read when message is absent. Any
    // other body becomes the message itself under the code Unknown, cut after 500 characters with
    // an ellipsis. A NUL or a byte that is not UTF-8 turns into a replacement character, so a
    // message can be shown as it is.
    const Case cases[] = {
        {"401 json", fake::error_reply(401, "InvalidApiKey", "Invalid API-key provided.", "req-1"), 401,
         "InvalidApiKey", "Invalid API-key provided.", "req-1"},
        {"429 json",
         fake::error_reply(429, "Throttling.RateQuota",
                           "Requests rate limit exceeded, please try again later."),
         429, "Throttling.RateQuota", "Requests rate limit exceeded, please try again later.", "req-test-1"},
        {"500 json", fake::error_reply(500, "InternalError", "An internal error has occured."), 500,
         "InternalError", "An internal error has occured.", "req-test-1"},
        {"503 json", fake::error_reply(503, "ServiceUnavailable", "busy"), 503, "ServiceUnavailable", "busy",
         "req-test-1"},
        {"msg instead of message",
         fake::raw_reply(400, R"({"code":"InvalidParameter","msg":"bad"})", "application/json"), 400,
         "InvalidParameter", "bad", ""},
        {"401 text", fake::raw_reply(401, "Unauthorized"), 401, "Unknown", "Unauthorized", ""},
        {"429 text", fake::raw_reply(429, "slow down"), 429, "Unknown", "slow down", ""},
        {"500 text", fake::raw_reply(500, "oops"), 500, "Unknown", "oops", ""},
        {"502 html", fake::raw_reply(502, "<html><body>Bad Gateway</body></html>", "text/html"), 502,
         "Unknown", "<html><body>Bad Gateway</body></html>", ""},
        {"503 empty", fake::raw_reply(503, ""), 503, "Unknown",
         "Service temporarily unavailable, possibly overloaded or not ready.", ""},
        {"long page capped", fake::raw_reply(502, long_page, "text/html"), 502, "Unknown",
         long_page.substr(0, 500) + "…", ""},
        {"NUL and bad bytes", fake::raw_reply(500, std::string("a\0b\xFF", 4)), 500, "Unknown",
         "a\uFFFDb\uFFFD", ""},
    };
    std::size_t expected_requests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.push(c.reply);
        dashscope::Response r = call();
        // Exactly one more request per case, including 429 and 503, which clients often retry.
        // Whether to try again is left to the caller.
        EXPECT_EQ(server.request_count(), ++expected_requests) << "retried";
        EXPECT_EQ(r.status_code, c.status);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.request_id, c.request_id);
        EXPECT_TRUE(r.output.is_null());
        // With a null output, content() returns an empty text and does not throw.
        EXPECT_EQ(r.content(), "");
    }
}

TEST_F(ClientTest, TransportFailuresThrowAndSayWhy) {
    const Reply never = fake::never_reply();
    Reply late = fake::ok_reply("late");
    // Ten times the idle limit of 300 ms that client() sets.
    late.delay = 3000ms;
    Reply cut = fake::ok_reply("this reply is cut in the middle of its body");
    cut.kind = Reply::Kind::close_mid_body;
    // 2u << 20 is 2,097,152 bytes, twice the size limit.
    Reply huge = fake::ok_reply(std::string(2u << 20, 'a'));
    Reply huge_slow = huge;  // past the limit while it streams in
    // In pieces of 64 KiB, 16 make exactly 1 MiB, so the 17th goes past the limit, about halfway
    // through the reply.
    huge_slow.chunk_bytes = 64 * 1024;
    huge_slow.chunk_delay = 1ms;
    struct Case {
        const char* name;
        Reply reply;
        const char* text;
    };
    // The first two end by the idle limit, the third by a connection closed early and the last two
    // by size. Each text has to tell its reader which it was.
    const Case cases[] = {
        {"never answers", never, "(idle time-out)"},
        {"answers too late", late, "(idle time-out)"},
        {"closed mid-body", cut, "the request to the model service failed"},
        {"2 MiB reply", huge, "the reply is larger than 1 MiB"},
        {"2 MiB streamed", huge_slow, "the reply is larger than 1 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.push(c.reply);
        std::string text = failure(client());
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
    EXPECT_EQ(server.request_count(), std::size(cases));
}

TEST_F(ClientTest, AReplyTricklingInIsNotIdle) {
    Reply slow = fake::ok_reply(std::string(40, 'z'));
    slow.chunk_bytes = 40;
    slow.chunk_delay = 150ms;  // the whole reply takes longer than the idle limit
    // Four pieces or more mean at least three pauses, 450 ms in all. That is past the idle limit
    // of 300 ms, while each single pause stays below it.
    ASSERT_GE(slow.body.size(), 4 * slow.chunk_bytes);
    server.push(slow);
    EXPECT_EQ(client(300ms).call("qwen-turbo", chat("hi")).content().size(), 40u) << "cut as idle";
}

TEST_F(ClientTest, ConnectionRefusedThrows) {
    // The address stays the same, but nothing listens on its port any more.
    server.stop();
    std::string text = failure(client());
    EXPECT_NE(text.find("the request to the model service failed"), std::string::npos) << text;
    // Leaves out the first letter so that both Connect and connect match.
    EXPECT_NE(text.find("onnect"), std::string::npos) << text;
}

TEST_F(ClientTest, TheKeyAppearsInNoErrorText) {
    const std::string key = kKey;
    // The key is put into the code, the message and the request id, the three texts that an error
    // response hands on.
    Reply echo_json = fake::error_reply(401, "InvalidApiKey " + key, "Invalid API-key provided: " + key, key);
    Reply echo_text = fake::raw_reply(401, "bad key Bearer " + key + " rejected");
    server.push(echo_json);
    server.push(echo_text);
    for (int i = 0; i < 2; ++i) {
        dashscope::Response r = call();
        for (const std::string& t : {r.code, r.message, r.request_id})
            EXPECT_EQ(t.find(key), std::string::npos) << t;
        // The stars show that the key was masked in place and the rest of the message was kept.
        EXPECT_NE(r.message.find("***"), std::string::npos) << r.message;
    }
    const Reply never = fake::never_reply();
    // The first call ends by time-out and the second by a body that is not JSON. The second body
    // repeats the key, so an error text that quoted it would show it.
    server.push(never);
    server.push(fake::raw_reply(200, "not json " + key));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(failure(client()).find(key), std::string::npos);
    dashscope::ClientOptions o;
    // Here the key is part of the host name, so an error text that quotes the address has to mask
    // it too.
    o.base_url = "http://" + key + ".example/api/v1";
    EXPECT_EQ(failure(dashscope::Generation(o)).find(key), std::string::npos);
}

TEST_F(ClientTest, BaseUrlsThatWouldExposeTheKeyAreRefusedBeforeConnecting) {
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string url;
        bool allowed;
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + port + "/api/v1", true},
        {"http://localhost:" + port + "/api/v1", true},
        {"HTTP://LOCALHOST:" + port + "/api/v1/", true},
        // Would connect to the fake server if the host check let it through.
        {"http://127.0.0.2:" + port + "/api/v1", false},
        {"http://example.com/api/v1", false},
        {"http://dashscope.aliyuncs.com/api/v1", false},
        {"http://127.0.0.1.example.com/api/v1", false},
        {"ftp://127.0.0.1:" + port + "/api/v1", false},
        {"file:///etc/passwd", false},
        {"not a url", false},
    };
    std::size_t allowed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        dashscope::ClientOptions o;
        o.base_url = c.url;
        o.idle_timeout = 2000ms;
        if (c.allowed) {
            EXPECT_EQ(dashscope::Generation(o).call("qwen-turbo", chat("hi")).content(), "ok");
            ++allowed;
        } else {
            EXPECT_FALSE(failure(dashscope::Generation(o)).empty());
        }
        // The count rises with allowed addresses only. For a refused one that names the fake
        // server's port, an unchanged count shows that no request was sent.
        EXPECT_EQ(server.request_count(), allowed);
    }
}

TEST_F(ClientTest, ALoneSurrogateIsSentAsAReplacementCharacter) {
    // How Tcl hands over a lone high surrogate.
    call("before \xED\xA0\xBD after");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    ASSERT_FALSE(reqs[0].json.is_discarded()) << reqs[0].body;
    std::string sent = reqs[0].json["input"]["messages"][1]["content"];
    // Leaves open how many replacement characters stand in for the three bytes, but the text
    // before and after them must be whole. U+FFFD itself is encoded as EF BF BD, so a remaining ED
    // byte would come from the surrogate.
    EXPECT_EQ(sent.rfind("before \uFFFD", 0), 0u) << sent;
    EXPECT_EQ(sent.substr(sent.size() - 6), " after") << sent;
    EXPECT_EQ(sent.find('\xED'), std::string::npos) << sent;
}

// A cancel ends a call at any stage: before it starts (nothing is sent),
// while the service holds the reply back, and while the reply trickles in.
// The idle limit is far away, so only the cancel can end these calls.
TEST_F(ClientTest, ACancelEndsTheCallWhereverItIs) {
    const Reply never = fake::never_reply();
    // 400 characters at one byte per 100 ms take at least 40 seconds, far longer than the cancel
    // needs to arrive.
    Reply trickle = fake::ok_reply(std::string(400, 'z'));
    trickle.chunk_bytes = 1;
    trickle.chunk_delay = 100ms;
    struct Case {
        const char* name;
        bool before;
        Reply reply;
        std::size_t requests;
    };
    const Case cases[] = {
        {"cancelled before the call", true, {}, 0},
        {"service holds the reply", false, never, 1},
        {"reply trickling in", false, trickle, 1},
    };
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The call cancelled beforehand sends no request. A reply queued for it would be left over
        // and answer the next case.
        if (c.requests) server.push(c.reply);
        // The options and the cancelling thread share this flag, and the client sees the change
        // while its call is under way.
        auto flag = std::make_shared<std::atomic<bool>>(c.before);
        dashscope::ClientOptions o;
        o.base_url = server.base_url();
        o.idle_timeout = 60s;
        o.cancel = flag;
        // The thread refers to the loop's locals, so it is joined before the round ends. The join
        // also comes before sent is changed, which the thread reads.
        std::thread canceller([&] {
            if (c.before) return;
            // Waits until this round's request has arrived, so that the cancel meets a call
            // already under way and not one about to start.
            server.wait_for_requests(sent + 1, 10s);
            std::this_thread::sleep_for(150ms);  // into the wait or the body
            flag->store(true);
        });
        std::string text = failure(dashscope::Generation(o));
        canceller.join();
        // The exact text matters: a cancelled call can be told from a time-out or a connection
        // failure.
        EXPECT_EQ(text, "cancelled");
        sent += c.requests;
        EXPECT_EQ(server.request_count(), sent);
    }
}

// A flag that stays false changes nothing.
TEST_F(ClientTest, AnUnsetCancelLetsTheCallFinish) {
    server.push(fake::ok_reply("BUY"));
    dashscope::ClientOptions o;
    o.base_url = server.base_url();
    // Setting the option must not by itself alter a call; only a true value ends it.
    o.cancel = std::make_shared<std::atomic<bool>>(false);
    EXPECT_EQ(dashscope::Generation(o).call("qwen-turbo", chat("hi")).content(), "BUY");
}

TEST_F(ClientTest, ManyThreadsCallAtOnce) {
    constexpr int kThreads = 8, kCalls = 10;
    std::vector<std::thread> threads;
    // Each thread writes its own element, and separate ints in a vector may be written at once
    // without a lock.
    std::vector<int> ok(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                try {
                    // The idle limit is raised to 5 seconds so that a busy machine does not turn a
                    // slow answer into a time-out.
                    if (client(5000ms).call("qwen-turbo", chat("t" + std::to_string(t))).content() == "ok")
                        ++ok[t];
                } catch (const std::exception&) {
                }
                // Thread 0 changes the key after its sixth call, while the others may be in the
                // middle of reading it.
                if (t == 0 && i == kCalls / 2) dashscope::set_api_key("sk-other");
            }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(ok[t], kCalls) << "thread " << t;
    auto reqs = server.requests();
    // 8 threads of 10 calls make 80 requests, none lost and none sent twice.
    ASSERT_EQ(reqs.size(), std::size_t{kThreads * kCalls});
    // Which key a request carries depends on timing, so either will do, but it must be one of the
    // two in full and no mixture.
    for (const auto& r : reqs)
        EXPECT_TRUE(r.authorization == std::string("Bearer ") + kKey || r.authorization == "Bearer sk-other")
            << "a torn key";
}

}  // namespace

int main(int argc, char** argv) {
    // libcurl's global setup belongs before any threads start. Left out, the first handle would do
    // it implicitly, possibly while several threads are creating theirs.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ::testing::InitGoogleTest(&argc, argv);
    // The exit code tells the test runner whether a test failed.
    return RUN_ALL_TESTS();
}
