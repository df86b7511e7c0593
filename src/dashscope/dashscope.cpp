/*
 * Sends one text-generation request per call with libcurl and turns the result into a Response or
 * an Error. Generation::call copies the key and base URL, checks both, builds the JSON body, then
 * hands them to set_request, run and outcome in that order. The libcurl callbacks record what
 * happens in a Transfer, which run reads for the idle time-out and outcome reads for the reply.
 * Calls share the key and the default base URL, both under g_mutex; the handles and the Transfer
 * belong to a single call. Text taken from a reply or from libcurl has the key replaced before it
 * reaches the caller.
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
#include <vector>

#include "base/json_read.hpp"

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

// Guards g_api_key and g_base_url. It is held just long enough to copy or replace a value, never
// during a request, so a key changed while a call runs takes effect with the next call.
std::mutex g_mutex;
std::string g_api_key;
std::string g_base_url = kServiceBaseUrl;

std::string copy_api_key() {
    std::lock_guard lock(g_mutex);
    return g_api_key;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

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
        // A len of 0 marks a byte that can't start a sequence: a lone continuation byte, C0 or C1
        // (overlong), or F5 and above. `lo` and `hi` bound the second byte alone; they shut out
        // the remaining overlong forms, surrogates and values past U+10FFFF.
        std::size_t len = 0;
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
        // `good` counts the bytes that fit so far, and a broken sequence is replaced as one unit.
        // E2 82 41 stops with good at 2, so it gives one U+FFFD and the 'A' is then read on its
        // own. The minimum step of 1 keeps the loop moving when good is 0.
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
            i += std::max<std::size_t>(good, 1);
        }
    }
    return out;
}

void hide_key(std::string& t, const std::string& key) {
    // An empty key would match at every position. After a hit the search resumes 3 bytes on,
    // behind the "***", so the replacement is not searched again.
    if (key.empty()) return;
    for (std::size_t p = t.find(key); p != std::string::npos; p = t.find(key, p + 3))
        t.replace(p, key.size(), "***");
}

// Text that came from outside, made safe to show: valid UTF-8, no NUL, capped,
// and never holding the key.
std::string outside_text(std::string_view s, const std::string& key, std::size_t cap = kMaxMessageBytes) {
    std::string t = valid_utf8(s, true);
    // The key is replaced before the text is cut; the other way round, a cut through the key would
    // leave its first part in the text, where the search no longer finds it.
    hide_key(t, key);
    if (t.size() > cap) {
        // Moves back to the start of a character, so that the cut never splits one. If a
        // three-byte character begins at byte 499 and the cap is 500, the cut falls at 499 and the
        // whole character goes. The ellipsis is added on top of the cap.
        std::size_t cut = cap;
        while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
        t.resize(cut);
        t += "…";
    }
    return t;
}

// Uses the largest unit that divides the size exactly, so the limit is never shown rounded:
// 1048576 gives "1 MiB", 2048 gives "2 KiB", and 1536 stays "1536 bytes".
std::string size_text(std::size_t bytes) {
    if (bytes != 0 && bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes != 0 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

std::string lower(std::string s) {
    // The parameter is an unsigned char because std::tolower is undefined for negative values,
    // which a plain char above 0x7F can have.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CharDeleter {
    void operator()(char* p) const { curl_free(p); }
};

// Returns "" when the URL lacks the part. libcurl allocates the text and it has to go back through
// curl_free; the returned string is copied from it before `owned` frees it.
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

// Trailing slashes go because kGenerationPath begins with one: a base ending in "/v1/" would
// otherwise give "/v1//services".
std::string join_url(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + kGenerationPath;
}

// What the callbacks see of a request in flight, and how it went.
struct Transfer {
    std::string body;
    std::size_t max_bytes = 0;
    bool too_large = false;
    // Set by on_prereq once the connection is ready for the request. Until then the idle time-out
    // does not apply and last_activity holds no usable time.
    bool connected = false;
    Clock::time_point started;
    Clock::time_point last_activity;
    curl_off_t uploaded = 0;
    char error[CURL_ERROR_SIZE] = {};
};

std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t bytes = size * n;
    t->last_activity = Clock::now();
    // A body of exactly max_bytes still passes. Returning 0 makes libcurl report a write error, so
    // too_large is what lets outcome name the real reason.
    if (t->body.size() + bytes > t->max_bytes) {
        t->too_large = true;
        return 0;  // aborts the transfer
    }
    t->body.append(data, bytes);
    return bytes;
}

// Header lines count as activity for the idle time-out. The full size must be returned, since
// libcurl takes any other number as a failure and ends the transfer.
std::size_t on_header(char*, std::size_t size, std::size_t n, void* user) {
    static_cast<Transfer*>(user)->last_activity = Clock::now();
    return size * n;
}

int on_prereq(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    t->connected = true;
    t->last_activity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    // libcurl also calls this while nothing moves, so the time is renewed only when the upload
    // count has changed; otherwise the idle time-out could never expire. The return value 0 lets
    // the transfer go on.
    if (ulnow != t->uploaded) {
        t->uploaded = ulnow;
        t->last_activity = Clock::now();
    }
    return 0;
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

// Every text value of a reply with the key replaced: a reply that quotes the
// key must not show it wherever its text goes.
void hide_key_in(json& value, const std::string& key) {
    // Walks the tree with its own stack instead of recursion. The stored pointers stay valid
    // because just the strings change; no array or object gains or loses elements.
    std::vector<json*> pending{&value};
    while (!pending.empty()) {
        json* v = pending.back();
        pending.pop_back();
        if (v->is_string())
            hide_key(v->get_ref<std::string&>(), key);
        else if (v->is_structured())
            for (json& element : *v) pending.push_back(&element);
    }
}

Response error_response(long status, const std::string& body, const std::string& key) {
    Response r;
    r.status_code = static_cast<int>(status);
    // A body too deep to read is shown as text, like one that is not JSON.
    json j = base::read_json(valid_utf8(body, false)).value;
    if (j.is_object()) {
        // A missing code, or one that is not a string, becomes "Unknown", while an empty string is
        // kept. The message falls back from "message" to "msg" and in the end to a text made from
        // the status, so it is never empty: a 429 with the body {} gives "HTTP status 429".
        auto code = j.find("code");
        r.code =
            code != j.end() && code->is_string() ? outside_text(code->get<std::string>(), key) : "Unknown";
        std::string message = body_string(j, "message");
        if (message.empty()) message = body_string(j, "msg");
        r.message = outside_text(message, key);
        r.request_id = outside_text(body_string(j, "request_id"), key);
    } else {
        r.code = "Unknown";
        r.message = outside_text(body, key);
    }
    if (r.message.empty())
        r.message = status == 503 ? "Service temporarily unavailable, possibly overloaded or not ready."
                                  : "HTTP status " + std::to_string(status);
    return r;
}

Response success_response(const std::string& body, const std::string& key) {
    // One bad byte should not cost the whole reply: it becomes U+FFFD.
    base::JsonRead read = base::read_json(valid_utf8(body, false));
    if (read.fault == base::JsonRead::Fault::too_deep)
        throw Error("the reply has no text (its body is nested deeper than " +
                    std::to_string(base::kMaxJsonDepth) + " levels)");
    json& j = read.value;
    if (j.is_discarded() || !j.is_object()) throw Error("the reply has no text (its body is not JSON)");
    // Each level is checked for its type before the next is looked up, so an unexpected shape ends
    // in an Error of this client and not in an exception of the JSON library. An empty content
    // string is accepted.
    auto output = j.find("output");
    if (output == j.end() || !output->is_object()) throw Error("the reply has no text");
    auto choices = output->find("choices");
    if (choices == output->end() || !choices->is_array() || choices->empty())
        throw Error("the reply has no text");
    const json& first = (*choices)[0];
    if (!first.is_object()) throw Error("the reply has no text");
    auto message = first.find("message");
    if (message == first.end() || !message->is_object()) throw Error("the reply has no text");
    auto content = message->find("content");
    if (content == message->end() || !content->is_string()) throw Error("the reply has no text");
    Response r;
    r.status_code = 200;
    r.request_id = outside_text(body_string(j, "request_id"), key);
    // `choices`, `first`, `message` and `content` all point into `output`, so this move has to
    // come after their last use. request_id and usage are its siblings in `j` and are not touched
    // by it.
    r.output = std::move(*output);
    hide_key_in(r.output, key);
    if (auto usage = j.find("usage"); usage != j.end()) r.usage = std::move(*usage);
    hide_key_in(r.usage, key);
    return r;
}

// The key as it is sent: one whole copy, trimmed and checked.
std::string sendable_key() {
    const std::string raw = copy_api_key();
    // Trimming comes before the check, so a key pasted with a line break at its end works while
    // white space inside it is refused.
    std::string key{trim(raw)};
    if (key.empty()) throw Error("No api key provided.");
    if (!usable_key(key)) throw Error("the API key holds white space or control characters; enter it again");
    return key;
}

std::string request_body(const std::string& model, const json& messages, const std::string& result_format) {
    // The doubled braces make one-member objects. The result has the form
    // {"model":"m","input":{"messages":[...]},"parameters":{"result_format":"message"}}, with the
    // members in this order.
    json body = {{"model", model},
                 {"input", {{"messages", messages}}},
                 {"parameters", {{"result_format", result_format}}}};
    // A lone surrogate from Tcl must not fail the request: it becomes U+FFFD.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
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

// One request's handles: the easy handle, the multi handle that runs it and
// the header lines. The easy handle leaves the multi handle before any of
// them is freed, on every way out of a call.
class Handles {
public:
    Handles() : easy_(curl_easy_init()), multi_(curl_multi_init()) {
        if (!easy_ || !multi_) throw Error("could not start a request to the model service");
    }
    // This body runs before the members are destroyed, so the easy handle is detached while both
    // handles still exist. added_ stays false if the request was never started, and then there is
    // nothing to detach.
    ~Handles() {
        if (added_) curl_multi_remove_handle(multi_.get(), easy_.get());
    }
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;

    CURL* easy() const { return easy_.get(); }
    CURLM* multi() const { return multi_.get(); }
    curl_slist* headers() const { return headers_.get(); }

    void add_header(const std::string& line) {
        curl_slist* next = curl_slist_append(headers_.get(), line.c_str());
        if (next == nullptr) throw Error("out of memory building the request");
        (void)headers_.release();
        // curl_slist_append returns the head of the same list, so ownership is released before the
        // reset; a plain reset would free the nodes that `next` points at. On failure the old list
        // is still owned and is freed as usual.
        headers_.reset(next);
    }
    void start() {
        if (curl_multi_add_handle(multi_.get(), easy_.get()) != CURLM_OK)
            throw Error("could not start a request to the model service");
        added_ = true;
    }

private:
    std::unique_ptr<CURL, EasyDeleter> easy_;
    std::unique_ptr<CURLM, MultiDeleter> multi_;
    std::unique_ptr<curl_slist, SlistDeleter> headers_;
    bool added_ = false;
};

// The POST of `body` to `url` with the key, its limits, and the reply going
// into `t`. `body` and `t` must outlive the transfer.
void set_request(Handles& h, Transfer& t, const std::string& url, const std::string& body,
                 const std::string& key, bool plain_http, const ClientOptions& o) {
    h.add_header("Authorization: Bearer " + key);
    h.add_header("Content-Type: application/json");
    h.add_header("Accept: application/json; charset=utf-8");
    h.add_header("Expect:");  // no 100-continue round trip
    t.max_bytes = o.max_reply_bytes;

    CURL* e = h.easy();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed, so the request with its key goes to the checked URL alone. A 3xx
    // answer reaches error_response like any other status that is not 200.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
    // Keeps libcurl from using signals for its time-outs, which would not work with calls running
    // on several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // A proxy would see the plain-http key; loopback never needs one.
    if (plain_http) curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(o.total_timeout.count()));
    curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers());
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // libcurl keeps this pointer and does not copy the data, so the body has to stay unchanged
    // until the transfer ends. The size is passed separately and no terminating NUL is needed.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // Refuses a reply at once when its announced length is over the limit. on_write counts the
    // bytes that arrive, which covers a reply that announces no length.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.max_reply_bytes));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_prereq);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    // The progress callback is off by default; without this line on_progress would not run and a
    // long upload would look idle.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
}

bool cancelled(const ClientOptions& o) {
    return o.cancel && o.cancel->load();
}

void check(CURLMcode mc) {
    if (mc != CURLM_OK)
        throw Error(std::string("the request to the model service failed: ") + curl_multi_strerror(mc));
}

struct Ending {
    CURLcode result = CURLE_OK;
    bool idle_expired = false;
};

// Runs the transfer to its end. The multi loop lets the idle time-out be
// checked more finely than libcurl's one-second low-speed check, and a
// cancel be seen while the call waits. Throws on a cancel.
Ending run(Handles& h, Transfer& t, const ClientOptions& o) {
    h.start();
    t.started = Clock::now();
    for (;;) {
        if (cancelled(o)) throw Error("cancelled");
        int running = 0;
        check(curl_multi_perform(h.multi(), &running));
        // No running transfer means that this one has ended, well or badly. Its result code comes
        // from the message queue, since curl_multi_perform reports just the state of the multi
        // handle.
        if (running == 0) {
            int left = 0;
            CURLMsg* msg = curl_multi_info_read(h.multi(), &left);
            return {msg != nullptr && msg->msg == CURLMSG_DONE ? msg->data.result : CURLE_OK, false};
        }
        long wait_ms = o.cancel ? kCancelCheckMs : 1000;
        if (t.connected) {
            auto quiet =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t.last_activity);
            if (quiet >= o.idle_timeout) return {CURLE_OK, true};
            // Sleeps no longer than the idle time that is left. With a limit of 120000 ms and
            // 119990 ms of quiet, the wait is 11 ms; the extra 1 makes up for the rounding down,
            // so the next check finds the limit reached. Network activity ends the poll earlier.
            wait_ms = std::min<long>(wait_ms, static_cast<long>((o.idle_timeout - quiet).count()) + 1);
        }
        check(curl_multi_poll(h.multi(), nullptr, 0, static_cast<int>(wait_ms), nullptr));
    }
}

// The text of a transfer that failed; built from libcurl's text, never the request.
std::string failure_text(CURLcode result, const Transfer& t, const ClientOptions& o, const std::string& key) {
    const std::string detail = outside_text(t.error[0] != '\0' ? t.error : curl_easy_strerror(result), key);
    if (result != CURLE_OPERATION_TIMEDOUT) return "the request to the model service failed: " + detail;
    // libcurl uses one code for both time-outs, so they are told apart by state: no connection yet
    // and less than total_timeout gone means the connect limit. With the defaults, a call still
    // unconnected after 10 seconds gets this text.
    if (!t.connected && Clock::now() - t.started < o.total_timeout)
        return "could not connect to the model service within " + std::to_string(o.connect_timeout.count()) +
               " ms (connect time-out): " + detail;
    return "the model service did not finish its reply within " + std::to_string(o.total_timeout.count()) +
           " ms (total time-out)";
}

// What the call answers once the transfer has ended.
Response outcome(const Handles& h, const Transfer& t, const Ending& end, const ClientOptions& o,
                 const std::string& key) {
    // The order of these tests matters. An expired idle time carries CURLE_OK as its result and
    // would pass for a finished transfer, and a body over the limit would be reported as a plain
    // write error.
    if (end.idle_expired)
        throw Error("the model service sent nothing for " + std::to_string(o.idle_timeout.count()) +
                    " ms (idle time-out)");
    if (t.too_large || end.result == CURLE_FILESIZE_EXCEEDED)
        throw Error("the reply is larger than " + size_text(o.max_reply_bytes) + " and was refused");
    if (end.result != CURLE_OK) throw Error(failure_text(end.result, t, o, key));
    long status = 0;
    curl_easy_getinfo(h.easy(), CURLINFO_RESPONSE_CODE, &status);
    if (status == 200) return success_response(t.body, key);
    return error_response(status, t.body, key);
}

}  // namespace

const std::string& Response::content() const {
    // Static, so the returned reference stays valid when there is no text. Otherwise the reference
    // points into this Response and lasts as long as its `output` is left unchanged.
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
    // An empty string brings back the built-in URL. The value is not checked here; each call
    // checks the URL it is about to use.
    g_base_url = base_url.empty() ? kServiceBaseUrl : std::move(base_url);
}

Response Generation::call(const std::string& model, const nlohmann::ordered_json& messages,
                          const std::string& result_format) const {
    // The cancel flag, the key and the base URL are checked before any handle exists, so these
    // refusals cost no network traffic. The options' own base URL wins over the default, which is
    // read anew for each call.
    if (cancelled(options_)) throw Error("cancelled");
    const std::string key = sendable_key();
    const std::string base = options_.base_url.empty() ? default_base_url() : options_.base_url;
    const bool plain_http = check_base_url(base);
    const std::string url = join_url(base);
    const std::string body = request_body(model, messages, result_format);

    Transfer transfer;  // outlives the handles, which point at it
    Handles handles;
    set_request(handles, transfer, url, body, key, plain_http, options_);
    const Ending end = run(handles, transfer, options_);
    return outcome(handles, transfer, end, options_, key);
}

}  // namespace dashscope
