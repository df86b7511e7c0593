/*
 * Sends one text-generation request to the DashScope service through libcurl and turns the reply
 * into a Response. Generation::call copies the shared key and base URL under a mutex, checks them,
 * builds the JSON body and drives the transfer in a loop, while libcurl's callbacks record
 * progress in a Transfer on its stack. A 200 reply must hold a text at
 * output.choices[0].message.content, or an Error is thrown. Any other HTTP status is returned as a
 * Response with a code and a message, whereas transport failures, time-outs and cancellation
 * throw.
 */
#include "dashscope/dashscope.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

namespace dashscope {

namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr const char* kServiceBaseUrl = "https://dashscope.aliyuncs.com/api/v1";
constexpr const char* kGenerationPath = "/services/aigc/text-generation/generation";
constexpr const char* kUserAgent = "velmarin/1.0 (model-service client; libcurl)";
// Error bodies are shown to the trader; an HTML error page is cut to this.
constexpr std::size_t kMaxMessageBytes = 500;
// How often a call that can be cancelled looks at its flag while it waits.
constexpr long kCancelCheckMs = 50;

// Guards the two strings below. A call works from copies taken at its start, so a new key or URL
// affects later calls only.
std::mutex g_mutex;
std::string g_api_key;
std::string g_base_url = kServiceBaseUrl;

std::string copy_api_key() {
    std::lock_guard lock(g_mutex);
    return g_api_key;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Replaces every ill-formed UTF-8 sequence (and NUL, when asked) with U+FFFD.
std::string valid_utf8(std::string_view s, bool replace_nul) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c == 0 && replace_nul)
                out += kReplacement;
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t len = 0;
        // Bounds for the second byte, narrowed below for some lead bytes. E0 needs at least A0 and
        // F0 at least 90, which rules out overlong forms; F4 allows at most 8F, which ends the
        // range at U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        // Counts the lead byte and the continuation bytes that fit it, stopping at the first that
        // does not or at the end of the text.
        std::size_t good = len == 0 ? 0 : 1;
        for (std::size_t k = 1; k < len && i + k < s.size(); ++k) {
            auto b = static_cast<unsigned char>(s[i + k]);
            if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) break;
            ++good;
        }
        if (len != 0 && good == len) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out += kReplacement;
            // The well-formed start of a broken sequence is skipped as one unit: E2 82 41 gives
            // one U+FFFD for two bytes and then "A". A byte that can't lead a sequence has a count
            // of 0, so the minimum of 1 keeps the loop moving.
            i += std::max<std::size_t>(good, 1);
        }
    }
    return out;
}

// Text that came from outside, made safe to show: valid UTF-8, no NUL, capped,
// and never holding the key.
std::string outside_text(std::string_view s, const std::string& key, std::size_t cap = kMaxMessageBytes) {
    std::string t = valid_utf8(s, true);
    // The key is masked before the text is cut; the other way round, a cut through the key would
    // leave part of it unmasked. The search resumes after the three stars, so it ends even for a
    // key that itself consists of stars.
    if (!key.empty()) {
        for (std::size_t p = t.find(key); p != std::string::npos; p = t.find(key, p + 3)) t.replace(p, key.size(), "***");
    }
    if (t.size() > cap) {
        // Steps back to the start of a character so that the cut does not split one. The ellipsis
        // comes on top of the cap: at 500 the result can take 503 bytes.
        std::size_t cut = cap;
        while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
        t.resize(cut);
        t += "…";
    }
    return t;
}

// Uses the largest unit that divides the size evenly: 2097152 gives "2 MiB", 2048 "2 KiB" and 1536
// "1536 bytes".
std::string size_text(std::size_t bytes) {
    if (bytes != 0 && bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes != 0 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

std::string lower(std::string s) {
    // The parameter is unsigned char because tolower is undefined for negative values other than
    // EOF.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CharDeleter {
    void operator()(char* p) const { curl_free(p); }
};

// Gives an empty string for a part that is absent or can't be read. libcurl allocates the text, so
// the owner releases it with curl_free once the result has been copied.
std::string url_part(CURLU* u, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(u, part, &raw, 0) != CURLUE_OK || raw == nullptr) return {};
    std::unique_ptr<char, CharDeleter> owned(raw);
    return raw;
}

// Checks the base URL; true when it is plain http (to a loopback host).
bool check_base_url(const std::string& base) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK)
        throw Error("the model service's base URL is not a valid URL");
    std::string scheme = lower(url_part(u.get(), CURLUPART_SCHEME));
    if (scheme == "https") return false;
    if (scheme != "http") throw Error("the model service's base URL must start with https://");
    std::string host = lower(url_part(u.get(), CURLUPART_HOST));
    if (host == "127.0.0.1" || host == "[::1]" || host == "localhost") return true;
    // The key would travel in the clear.
    throw Error("refused a plain http:// base URL to a host other than this machine; use https://");
}

// Trailing slashes go first because the path begins with one: a base ending in "/v1//" still gives
// "/v1/services/...".
std::string join_url(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + kGenerationPath;
}

// State shared by the callbacks and the loop in Generation::call. libcurl runs the callbacks on
// the thread that drives the transfer, so no lock is needed. last_activity means something only
// once connected is true.
struct Transfer {
    std::string body;
    std::size_t max_bytes = 0;
    bool too_large = false;
    bool connected = false;
    Clock::time_point last_activity;
    curl_off_t uploaded = 0;
};

// Collects the body and counts as activity. Returning fewer bytes than were offered makes libcurl
// end the transfer with a write error; too_large lets the caller tell this case from other
// failures.
std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t bytes = size * n;
    t->last_activity = Clock::now();
    if (t->body.size() + bytes > t->max_bytes) {
        t->too_large = true;
        return 0;  // aborts the transfer
    }
    t->body.append(data, bytes);
    return bytes;
}

// Header lines are not kept; their arrival only restarts the idle time.
std::size_t on_header(char*, std::size_t size, std::size_t n, void* user) {
    static_cast<Transfer*>(user)->last_activity = Clock::now();
    return size * n;
}

// libcurl calls this once the connection is ready and before it sends the request, so the idle
// time starts here and does not include connecting.
int on_prereq(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    t->connected = true;
    t->last_activity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// libcurl calls this even when nothing moves, so only a changed upload count is activity. Without
// it, a long upload would look idle, since no reply bytes arrive during it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    if (ulnow != t->uploaded) {
        t->uploaded = ulnow;
        t->last_activity = Clock::now();
    }
    return 0;
}

struct EasyDeleter {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

void append_header(std::unique_ptr<curl_slist, SlistDeleter>& list, const std::string& h) {
    curl_slist* next = curl_slist_append(list.get(), h.c_str());
    if (next == nullptr) throw Error("out of memory building the request");
    (void)list.release();
    list.reset(next);
}

// The key goes into a header line: no white space or control bytes inside.
bool usable_key(std::string_view key) {
    return std::all_of(key.begin(), key.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7F;
    });
}

std::string body_string(const json& j, const char* name) {
    auto it = j.find(name);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

// Builds the Response for a status other than 200. A JSON object supplies code, message and
// request_id; any other body, such as an HTML page, becomes the message itself. What the server
// sent passes through outside_text, which masks the key and caps the length.
Response error_response(long status, const std::string& body, const std::string& key) {
    Response r;
    r.status_code = static_cast<int>(status);
    // With exceptions turned off, malformed JSON gives a discarded value, which is not an object
    // and so takes the branch for plain bodies.
    json j = json::parse(valid_utf8(body, false), nullptr, false);
    if (j.is_object()) {
        auto code = j.find("code");
        r.code = code != j.end() && code->is_string() ? outside_text(code->get<std::string>(), key) : "Unknown";
        std::string message = body_string(j, "message");
        if (message.empty()) message = body_string(j, "msg");
        r.message = outside_text(message, key);
        r.request_id = outside_text(body_string(j, "request_id"), key);
    } else {
        r.code = "Unknown";
        r.message = outside_text(body, key);
    }
    // The message is never left empty: a 502 without a body reads "HTTP status 502".
    if (r.message.empty())
        r.message = status == 503 ? "Service temporarily unavailable, possibly overloaded or not ready."
                                  : "HTTP status " + std::to_string(status);
    return r;
}

// Checks each step down to the text before building the result, so content() on the Response finds
// a string there, though it may be an empty one.
Response success_response(const std::string& body, const std::string& key) {
    // One bad byte should not cost the whole reply: it becomes U+FFFD.
    json j = json::parse(valid_utf8(body, false), nullptr, false);
    if (j.is_discarded() || !j.is_object()) throw Error("the reply has no text (its body is not JSON)");
    auto output = j.find("output");
    if (output == j.end() || !output->is_object()) throw Error("the reply has no text");
    auto choices = output->find("choices");
    if (choices == output->end() || !choices->is_array() || choices->empty()) throw Error("the reply has no text");
    const json& first = (*choices)[0];
    if (!first.is_object()) throw Error("the reply has no text");
    auto message = first.find("message");
    if (message == first.end() || !message->is_object()) throw Error("the reply has no text");
    auto content = message->find("content");
    if (content == message->end() || !content->is_string()) throw Error("the reply has no text");
    Response r;
    r.status_code = 200;
    r.request_id = outside_text(body_string(j, "request_id"), key);
    // Moving empties this value inside j, so the checks on its contents have to come first. The
    // "usage" entry is a separate member and can still be looked up.
    r.output = std::move(*output);
    if (auto usage = j.find("usage"); usage != j.end()) r.usage = std::move(*usage);
    return r;
}

}  // namespace

// Returns a reference into output, valid while this Response lives and output stays unchanged.
// When a step of the path is missing it refers to a static empty string, so the reference never
// dangles on that account.
const std::string& Response::content() const {
    static const std::string kEmpty;
    if (!output.is_object()) return kEmpty;
    auto choices = output.find("choices");
    if (choices == output.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object())
        return kEmpty;
    auto message = (*choices)[0].find("message");
    if (message == (*choices)[0].end() || !message->is_object()) return kEmpty;
    auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return kEmpty;
    return content->get_ref<const std::string&>();
}

void set_api_key(std::string key) {
    std::lock_guard lock(g_mutex);
    g_api_key = std::move(key);
}

std::string default_base_url() {
    std::lock_guard lock(g_mutex);
    return g_base_url;
}

void set_default_base_url(std::string base_url) {
    std::lock_guard lock(g_mutex);
    // An empty URL restores the built-in service address.
    g_base_url = base_url.empty() ? kServiceBaseUrl : std::move(base_url);
}

static std::string request_body(const std::string& model, const nlohmann::ordered_json& messages,
                         const std::string& result_format) {
    // The double braces matter: {{"messages", messages}} is an object with one key, while single
    // braces would make a two-element array.
    json body = {{"model", model},
                 {"input", {{"messages", messages}}},
                 {"parameters", {{"result_format", result_format}}}};
    // A lone surrogate from Tcl must not fail the request: it becomes U+FFFD.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Runs one request and blocks until it ends. The key and URL are checked before any connection is
// made.
Response Generation::call(const std::string& model, const nlohmann::ordered_json& messages,
                          const std::string& result_format) const {
    const auto cancelled = [this] { return options_.cancel && options_.cancel->load(); };
    if (cancelled()) throw Error("cancelled");
    const std::string raw_key = copy_api_key();
    // White space around the key is dropped, so one pasted with a line break works; white space
    // inside it is refused below.
    const std::string key{trim(raw_key)};
    if (key.empty()) throw Error("No api key provided.");
    if (!usable_key(key)) throw Error("the API key holds white space or control characters; enter it again");

    const std::string base = options_.base_url.empty() ? default_base_url() : options_.base_url;
    const bool plain_http = check_base_url(base);
    const std::string url = join_url(base);
    const std::string body = request_body(model, messages, result_format);

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) throw Error("could not start a request to the model service");

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    append_header(headers, "Authorization: Bearer " + key);
    append_header(headers, "Content-Type: application/json");
    append_header(headers, "Accept: application/json; charset=utf-8");
    append_header(headers, "Expect:");  // no 100-continue round trip

    Transfer t;
    t.max_bytes = options_.max_reply_bytes;
    char curl_error[CURL_ERROR_SIZE] = {};

    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed, so the key goes only to the URL checked above. A 3xx reply ends
    // up in error_response.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
    // Keeps libcurl from using signals for its time-outs, which would not suit a program with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // A proxy would see the plain-http key; loopback never needs one.
    if (plain_http) curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // libcurl keeps only the pointer, so body must stay alive and unchanged until the transfer
    // ends. The same holds for the header list and curl_error.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // Refuses a reply whose announced length is over the limit before its body is read; on_write
    // enforces the limit when no length was announced.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.max_reply_bytes));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_prereq);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    // Despite its name, this must be 0 for on_progress to be called at all.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, curl_error);

    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) throw Error("could not start a request to the model service");
    // The multi loop lets the idle time-out be checked more finely than
    // libcurl's one-second low-speed check.
    const auto idle = options_.idle_timeout;
    CURLcode result = CURLE_OK;
    bool idle_expired = false;
    for (;;) {
        if (cancelled()) {
            // libcurl wants the easy handle taken out of the multi handle before it is cleaned up,
            // so each way out of the loop leads to this call.
            curl_multi_remove_handle(multi.get(), e);
            throw Error("cancelled");
        }
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi.get(), &running);
        if (mc != CURLM_OK) {
            curl_multi_remove_handle(multi.get(), e);
            throw Error(std::string("the request to the model service failed: ") + curl_multi_strerror(mc));
        }
        // No running transfer means this one has finished, well or badly; its result is in the
        // message queue.
        if (running == 0) {
            int left = 0;
            CURLMsg* msg = curl_multi_info_read(multi.get(), &left);
            result = msg != nullptr && msg->msg == CURLMSG_DONE ? msg->data.result : CURLE_OK;
            break;
        }
        // The longest sleep before the next look at the flag: 50 ms when the call can be
        // cancelled, one second otherwise.
        long wait_ms = options_.cancel ? kCancelCheckMs : 1000;
        // Until the connection is ready, only the connect time-out applies. Afterwards, each sign
        // of activity restarts the idle time, so a slow reply that keeps moving is not cut off.
        if (t.connected) {
            auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t.last_activity);
            if (quiet >= idle) {
                idle_expired = true;
                break;
            }
            // Sleeps no longer than the idle time left. With a limit of 300 ms and 280 ms quiet,
            // that is 21 ms; the extra one makes up for the fraction lost in rounding down, so the
            // next look falls past the limit.
            wait_ms = std::min<long>(wait_ms, static_cast<long>((idle - quiet).count()) + 1);
        }
        // Returns early when the socket has something to do, so the wait does not delay a reply.
        mc = curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait_ms), nullptr);
        if (mc != CURLM_OK) {
            curl_multi_remove_handle(multi.get(), e);
            throw Error(std::string("the request to the model service failed: ") + curl_multi_strerror(mc));
        }
    }
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    curl_multi_remove_handle(multi.get(), e);

    // Comes before the tests of result, which still holds CURLE_OK when the loop was left for
    // idleness.
    if (idle_expired)
        throw Error("the model service sent nothing for " + std::to_string(idle.count()) + " ms (idle time-out)");
    // Also has to precede the general test: a body stopped by on_write reports a plain write
    // error, which would hide the real reason.
    if (t.too_large || result == CURLE_FILESIZE_EXCEEDED)
        throw Error("the reply is larger than " + size_text(options_.max_reply_bytes) + " and was refused");
    if (result != CURLE_OK) {
        // The error buffer holds the more specific text when libcurl filled it; otherwise the
        // general text for the code is used.
        std::string detail = curl_error[0] != '\0' ? std::string(curl_error) : curl_easy_strerror(result);
        if (result == CURLE_OPERATION_TIMEDOUT && !t.connected)
            throw Error("could not connect to the model service within " +
                        std::to_string(options_.connect_timeout.count()) +
                        " ms (connect time-out): " + outside_text(detail, key));
        throw Error("the request to the model service failed: " + outside_text(detail, key));
    }
    // Only 200 counts as success; another 2xx status is reported through error_response as well.
    if (status == 200) return success_response(t.body, key);
    return error_response(status, t.body, key);
}

}  // namespace dashscope
