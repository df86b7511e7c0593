/*
 * Runs an HTTP server on a loopback port that records each request and answers it from a script.
 * Tests build replies with the free functions and push them; serve, running on httplib's worker
 * threads, takes them in order and uses the fallback once the script is empty. The script,
 * fallback, records and stop flag are shared under mutex_, and changed_ wakes both tests waiting
 * for requests and handlers holding a reply back.
 */
#include "support/fake_model.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <stdexcept>

#include "support/json_text.hpp"

namespace fake {

using json = nlohmann::ordered_json;

namespace {
// httplib listens with a backlog of 5; parallel clients beyond that would wait
// for a SYN retry (a second) and skew timings.
class Listener : public httplib::Server {
public:
    // Calling listen again on the bound socket changes its backlog. The socket is a protected
    // member of httplib's server, hence the subclass.
    void widen_backlog() { ::listen(svr_sock_, 256); }
};
}  // namespace

Reply ok_reply(const std::string& content, const std::string& finish_reason) {
    json output = {{"choices", json::array({{{"finish_reason", finish_reason},
                                             {"message", {{"role", "assistant"}, {"content", content}}}}})}};
    return ok_reply_with_output(output);
}

Reply ok_reply_with_output(const json& output) {
    json body = {{"output", output},
                 {"usage", {{"input_tokens", 23}, {"output_tokens", 17}, {"total_tokens", 40}}},
                 {"request_id", "req-test-ok"}};
    Reply r;
    // Invalid UTF-8 in the content is replaced; with the default handler dump would throw, and
    // tests could not send broken text.
    r.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    return r;
}

Reply error_reply(int status, const std::string& code, const std::string& message,
                  const std::string& request_id) {
    Reply r;
    r.status = status;
    // This dump is strict: a code, message or id that is not valid UTF-8 throws here.
    r.body = json{{"code", code}, {"message", message}, {"request_id", request_id}}.dump();
    return r;
}

Reply raw_reply(int status, std::string body, std::string content_type) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}

Reply never_reply() {
    Reply r;
    r.kind = Reply::Kind::never_answer;
    return r;
}

Reply nested_reply(int levels, int status) {
    return raw_reply(
        status,
        testsupport::nested_object(R"("output":{"choices":[{"message":{"content":"BUY"}}]},)", levels),
        "application/json");
}

Reply trickle_reply(std::chrono::milliseconds every) {
    // The 400 letters alone take 400 one-byte writes: at 10 ms each, the reply lasts over 4
    // seconds, though data never stops for long.
    Reply r = ok_reply(std::string(400, 'z'));
    r.chunk_bytes = 1;
    r.chunk_delay = every;
    return r;
}

FakeModelServer::FakeModelServer() : server_(std::make_unique<Listener>()) {
    fallback_ = ok_reply("ok");
    // Enough workers for held requests and parallel benchmarks at once.
    server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
    // One request per connection, so an idle kept-alive client does not occupy a worker.
    server_->set_keep_alive_max_count(1);
    server_->Post(".*", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    port_ = server_->bind_to_any_port("127.0.0.1");
    // Thrown before the thread starts, so no joinable thread is left behind by the failed
    // constructor.
    if (port_ <= 0) throw std::runtime_error("the fake model server could not bind to 127.0.0.1");
    // The cast is valid because the constructor always creates a Listener. It has to follow the
    // bind, which creates the socket.
    static_cast<Listener&>(*server_).widen_backlog();
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeModelServer::~FakeModelServer() {
    // Stop comes first, as the join would otherwise wait forever. Handlers use this object's
    // members, so the thread must end before they are destroyed.
    stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeModelServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/api/v1";
}

void FakeModelServer::push(Reply reply) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(reply));
}

void FakeModelServer::set_fallback(Reply reply) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(reply);
}

std::vector<Recorded> FakeModelServer::requests() const {
    std::lock_guard lock(mutex_);
    return recorded_;
}

std::size_t FakeModelServer::request_count() const {
    std::lock_guard lock(mutex_);
    return recorded_.size();
}

bool FakeModelServer::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // Counts all requests since the server started: after two earlier ones, waiting for the next
    // means n = 3. False means the limit passed first.
    return changed_.wait_for(lock, limit, [&] { return recorded_.size() >= n; });
}

void FakeModelServer::stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so a handler between testing the flag and going to sleep cannot
        // miss the wake-up.
        stopping_ = true;
    }
    changed_.notify_all();
    server_->stop();
}

void FakeModelServer::serve(const httplib::Request& req, httplib::Response& res) {
    Recorded rec;
    rec.method = req.method;
    rec.path = req.path;
    rec.authorization = req.get_header_value("Authorization");
    rec.content_type = req.get_header_value("Content-Type");
    rec.accept = req.get_header_value("Accept");
    rec.user_agent = req.get_header_value("User-Agent");
    rec.body = req.body;
    // With exceptions off, a body that is not JSON, such as a GET's empty one, gives a discarded
    // value instead of throwing.
    rec.json = json::parse(req.body, nullptr, false);
    Reply reply;
    {
        std::unique_lock lock(mutex_);
        // Recording and choosing the reply share one lock, so parallel requests receive scripted
        // replies in the order they are recorded.
        recorded_.push_back(std::move(rec));
        if (script_.empty()) {
            reply = fallback_;
        } else {
            reply = std::move(script_.front());
            script_.pop_front();
        }
    }
    // Signalled before any delay, so a test can see a request arrive while its reply is still
    // held.
    changed_.notify_all();

    {
        std::unique_lock lock(mutex_);
        if (reply.kind == Reply::Kind::never_answer) {
            // Waiting releases the mutex, so other requests go on; this one keeps its worker until
            // stop.
            changed_.wait(lock, [&] { return stopping_; });
            res.status = 503;
            return;
        }
        // Stopping cuts the delay short, but the reply is still sent.
        if (reply.delay.count() > 0) changed_.wait_for(lock, reply.delay, [&] { return stopping_; });
    }

    res.status = reply.status;
    // The providers below run after serve has returned, so they share ownership of the body
    // instead of referring to a local.
    auto body = std::make_shared<std::string>(std::move(reply.body));
    if (reply.kind == Reply::Kind::close_mid_body) {
        res.set_content_provider(body->size(), reply.content_type,
                                 [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // The full length is announced but only half is sent: of 101
                                     // bytes, the first call writes 50, and the second, at offset
                                     // 50, returns false.
                                     if (offset > 0 || body->size() < 2)
                                         return false;  // drops the connection
                                     sink.write(body->data(), body->size() / 2);
                                     return true;
                                 });
        return;
    }
    if (reply.chunk_bytes == 0) {
        res.set_content(*body, reply.content_type);
        return;
    }
    const auto chunk = reply.chunk_bytes;
    const auto pause = reply.chunk_delay;
    res.set_content_provider(body->size(), reply.content_type,
                             [body, chunk, pause](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // No pause before the first chunk: 10 bytes in chunks of 4 go out
                                 // as 4, 4 and 2, with two pauses.
                                 if (offset > 0) std::this_thread::sleep_for(pause);
                                 std::size_t n = std::min(chunk, body->size() - offset);
                                 sink.write(body->data() + offset, n);
                                 return true;
                             });
}

}  // namespace fake
