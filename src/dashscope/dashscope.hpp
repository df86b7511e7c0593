#pragma once
// The model service's text-generation client: one blocking HTTPS request per
// call, safe to use from many threads at once (one easy handle per call).
// `curl_global_init` runs once in main before any thread starts.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace dashscope {

// A transport failure or an unusable 200 reply. Its text never holds the key.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a call answers: a 200 with its reply, or the service's error status.
struct Response {
    int status_code = 0;
    std::string request_id;
    std::string code;     // "" on success; the body's code, or "Unknown"
    std::string message;  // "" on success; the body's message, or its text
    // On 200: the body's `output`, which holds a string at
    // output.choices[0].message.content. Null on an error status.
    nlohmann::ordered_json output;
    nlohmann::ordered_json usage;

    // output.choices[0].message.content; only meaningful on 200.
    const std::string& content() const;
};

// The process-wide key; each request copies one whole value at its start.
void set_api_key(std::string key);

// The service's own base URL, or the one main read from
// DASHSCOPE_HTTP_BASE_URL before any thread started.
std::string default_base_url();
void set_default_base_url(std::string base_url);

struct ClientOptions {
    std::string base_url;  // empty: default_base_url() at call time
    std::chrono::milliseconds connect_timeout{10'000};
    // Gives up when nothing has arrived for this long.
    std::chrono::milliseconds idle_timeout{120'000};
    // Gives up when the whole request has taken this long, however it trickles in.
    std::chrono::milliseconds total_timeout{120'000};
    std::size_t max_reply_bytes = std::size_t{1} << 20;
    // Set true from any thread to end the calls made with these options: a
    // call in flight (or starting) throws Error("cancelled") within ~50 ms.
    std::shared_ptr<const std::atomic<bool>> cancel;
};

class Generation {
public:
    Generation() = default;
    explicit Generation(ClientOptions options) : options_(std::move(options)) {}

    // `messages`: an array of {"role", "content"} objects, in order.
    // Throws Error on a transport failure or time-out, a refused base URL, a
    // missing key, an oversized reply, a 200 without a text reply (a body
    // nested too deep included), or a cancel. Every text of a 200 reply has
    // the key replaced with "***".
    Response call(const std::string& model, const nlohmann::ordered_json& messages,
                  const std::string& result_format = "message") const;

private:
    ClientOptions options_;
};

}  // namespace dashscope
