#pragma once
// A local stand-in for the model service: an HTTP/1.1 server on 127.0.0.1
// (ephemeral port) on its own thread, answering from a script and recording
// every request. Requests are served concurrently; the script is taken in the
// order the requests arrive.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace fake {

struct Reply {
    enum class Kind {
        answer,          // status, content type and body
        never_answer,    // holds the request until the server stops
        close_mid_body,  // announces the whole body, sends half, closes
    };
    Kind kind = Kind::answer;
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::chrono::milliseconds delay{0};        // before the headers
    std::chrono::milliseconds chunk_delay{0};  // between body chunks (with chunk_bytes)
    std::size_t chunk_bytes = 0;               // 0: the body in one piece
};

// A 200 in the service's message format with `content` as the reply.
Reply ok_reply(const std::string& content, const std::string& finish_reason = "stop");
// A 200 whose `output` object is given whole (for malformed replies).
Reply ok_reply_with_output(const nlohmann::ordered_json& output);
// An error status with the service's JSON error body.
Reply error_reply(int status, const std::string& code, const std::string& message,
                  const std::string& request_id = "req-test-1");
// Any status with a body of its own (HTML pages, non-JSON text).
Reply raw_reply(int status, std::string body, std::string content_type = "text/plain");
// A request the server holds without ever answering (time-outs, cancels).
Reply never_reply();
// A 200 with content "BUY" whose body is `levels` deep in all: beside the
// output, a member holding nested arrays.
Reply nested_reply(int levels, int status = 200);
// A 200 in the service's format that sends one byte every `every`: never idle
// for long, and far from done within a test.
Reply trickle_reply(std::chrono::milliseconds every);

struct Recorded {
    std::string method;
    std::string path;
    std::string authorization;  // the whole header value, "Bearer …"
    std::string content_type;
    std::string accept;
    std::string user_agent;
    std::string body;
    nlohmann::ordered_json json;  // the body parsed; discarded when it is not JSON
};

class FakeModelServer {
public:
    FakeModelServer();  // listening when it returns
    ~FakeModelServer();
    FakeModelServer(const FakeModelServer&) = delete;
    FakeModelServer& operator=(const FakeModelServer&) = delete;

    int port() const { return port_; }
    // http://127.0.0.1:<port>/api/v1, the client's base URL.
    std::string base_url() const;

    // Queues the reply for the next request; with an empty queue the
    // fallback answers (a 200 with content "ok" unless set).
    void push(Reply reply);
    void set_fallback(Reply reply);

    std::vector<Recorded> requests() const;
    std::size_t request_count() const;
    // Blocks until `n` requests have arrived or `limit` has passed.
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const;

    // Stops listening (later connections are refused) and releases held requests.
    void stop();

private:
    void serve(const httplib::Request& req, httplib::Response& res);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<Reply> script_;
    Reply fallback_;
    std::vector<Recorded> recorded_;
    bool stopping_ = false;
};

}  // namespace fake
