/*
 * Keeps the live configuration as one JSON object behind a mutex and moves it between memory and
 * the configuration file. Typed reads share one set of conversions: get falls back when a value is
 * missing or of another kind, while checked throws for a value of another kind. load_config lays
 * the file over the values in memory and then passes the model key to the registered hook. The
 * risk figures bypass the live values and go straight to and from the file, whose other members
 * are carried over. The file is parsed strictly and replaced as a whole through a temporary file.
 */
#include "services/config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <limits>
#include <mutex>
#include <system_error>
#include <tuple>
#include <type_traits>

#include "base/clock.hpp"
#include "base/console.hpp"
#include "base/defaults.hpp"
#include "base/json_read.hpp"
#include "base/numtext.hpp"
#include "services/file_io.hpp"
#include "services/secrets.hpp"

namespace services {

namespace {

using json = nlohmann::ordered_json;

// Members the file holds in protected form. load_config turns each into plain text before the
// merge, so the live values hold the plain form.
constexpr std::array kSecretKeys{keys::mt5_password.name, keys::dashscope_api_key.name};

// ---- live configuration ----------------------------------------------------

const json* find(const json& obj, std::string_view key) {
    // The result points into obj and is good only until that object changes, so callers copy from
    // it while they still hold the lock.
    auto it = obj.find(std::string(key));
    return it == obj.end() ? nullptr : &*it;
}

// Empty when the shipped file could not be loaded, lacks the key or holds something other than a
// text there.
std::string shipped_text(const json& shipped, std::string_view key) {
    const json* v = shipped.is_object() ? find(shipped, key) : nullptr;
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

// A failed load leaves `shipped` null: the shipped keys then become empty texts and every other
// key keeps its compiled-in value, so the program still starts with a full set of keys.
json built_in_defaults() {
    json shipped;
    try {
        shipped = base::load_data_file("defaults.json");
    } catch (const std::exception& e) {
        base::console_line(std::string("装载默认配置错误: ") + e.what());
    }
    json c = json::object();
    // Unpacks the tuple of key pointers and adds them one by one. The ordered JSON type keeps
    // insertion order, so the order of keys::all is the order of the members.
    std::apply(
        [&](const auto*... key) {
            auto add = [&](const auto& k) {
                if constexpr (std::is_same_v<std::decay_t<decltype(k)>, Key<std::string>>)
                    c[std::string(k.name)] =
                        k.shipped ? shipped_text(shipped, k.name) : std::string(k.built_in);
                else
                    c[std::string(k.name)] = k.built_in;
            };
            (add(*key), ...);
        },
        keys::all);
    return c;
}

// The one conversion of a stored value to a key's kind; no value when it is
// of another kind.
template <class T>
std::optional<T> as(const json& v);

// Integers count as numbers too: a stored 5 reads as 5.0.
template <>
std::optional<double> as(const json& v) {
    if (!v.is_number()) return std::nullopt;
    double x = v.get<double>();
    return std::isfinite(x) ? std::optional(x) : std::nullopt;
}

template <>
std::optional<long long> as(const json& v) {
    // Must come first, because the library's is_number_integer is true for unsigned values as
    // well. 9223372036854775808, one past the largest long long, gives no value here instead of
    // wrapping to a negative number.
    if (v.is_number_unsigned()) {
        auto u = v.get<json::number_unsigned_t>();
        if (u <= static_cast<json::number_unsigned_t>(std::numeric_limits<long long>::max()))
            return static_cast<long long>(u);
    } else if (v.is_number_integer()) {
        return v.get<long long>();
    } else if (v.is_number_float()) {
        // A float passes when it is whole: 3.0 gives 3, 3.5 gives no value. The lower bound is
        // included because -2^63 is itself a long long.
        double x = v.get<double>();
        // 2^63 is the first double past the range.
        if (std::isfinite(x) && std::trunc(x) == x && x >= -0x1p63 && x < 0x1p63)
            return static_cast<long long>(x);
    }
    return std::nullopt;
}

template <>
std::optional<base::Figure> as(const json& v) {
    std::optional<base::Figure> f = base::figure_of(v);
    return f && std::isfinite(f->value) ? f : std::nullopt;
}

// No conversion from other kinds: 1 and "true" give no value.
template <>
std::optional<bool> as(const json& v) {
    return v.is_boolean() ? std::optional(v.get<bool>()) : std::nullopt;
}

template <>
std::optional<std::string> as(const json& v) {
    return v.is_string() ? std::optional(v.get<std::string>()) : std::nullopt;
}

// get()'s way: the fallback when the key is missing or of another kind.
template <class T>
T value_or(const json& values, std::string_view key, T fallback) {
    const json* v = find(values, key);
    std::optional<T> x = v ? as<T>(*v) : std::nullopt;
    return x ? std::move(*x) : std::move(fallback);
}

// checked()'s way: the key's when_absent value when it is missing, an error
// when it is of another kind.
template <class T>
T checked_value(const json& values, const Key<T>& key) {
    // A stored null is not a missing key. It goes on to as(), fits none of the kinds read this way
    // and ends in the error.
    const json* v = find(values, key.name);
    if (!v) return T(key.when_absent);
    std::optional<T> x = as<T>(*v);
    // The message gives the key and the expected kind but not the value, which may be a password.
    if (!x) throw ConfigError(std::string(key.name) + " is not " + std::string(key.kind));
    return std::move(*x);
}

// The mutex guards both objects. `defaults` changes only in reset_to_defaults; set and merge touch
// `values` alone. The mutex is not recursive, so the helpers that take a JSON object do no locking
// of their own.
struct LiveState {
    std::mutex m;
    json defaults;  // the built-in values, shipped ones included
    json values;
};

// Created on first use and never destroyed.
LiveState& live() {
    // The initialiser runs once even when threads race for the first call, and that call reads the
    // shipped defaults. As the state is never destroyed, code that still runs during exit can read
    // the configuration.
    static LiveState* s = [] {
        auto* st = new LiveState;
        st->defaults = built_in_defaults();
        st->values = st->defaults;
        return st;
    }();
    return *s;
}

std::mutex g_hook_mutex;
std::function<void(const std::string&)> g_api_key_hook;  // guarded by g_hook_mutex

// ---- reading the file --------------------------------------------------------

bool config_file_exists() {
    struct stat st {};
    if (::stat(CONFIG_FILE, &st) == 0) return true;
    // A missing file, or a path part that is no folder, is a plain "no". Any other error throws,
    // so that a file that cannot be looked up is not mistaken for an absent one.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    fileio::throw_errno("cannot look up", CONFIG_FILE);
}

// `pos` counts the bytes read up to and including the offending one; the
// column counts bytes too.
std::string position_text(const std::string& text, std::size_t pos) {
    std::size_t at = std::min(pos > 0 ? pos - 1 : 0, text.size());
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < at; ++i)
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    return "line " + std::to_string(line) + ", column " + std::to_string(at - line_start + 1);
}

// The parser's description without the text it quotes. Its message reads
// "[json.exception.parse_error.101] parse error at line L, column C: <kind>; last read: '<text>'...";
// everything before "; last read" is the library's own wording.
std::string error_kind(int id, const std::string& what) {
    if (id == 406) return "number out of range";
    if (id != 101) return "invalid JSON (error " + std::to_string(id) + ")";
    // The first ": " ends the position part, which position_text supplies instead. Cutting at ";
    // last read: " keeps file contents, possibly a password, out of the console. If a marker is
    // missing, that end of the message stays uncut.
    std::size_t from = what.find(": ");
    from = from == std::string::npos ? 0 : from + 2;
    std::size_t to = what.find("; last read: ", from);
    return what.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

const char* type_text(const json& v) {
    switch (v.type()) {
        case json::value_t::array:
            return "an array";
        case json::value_t::string:
            return "a text";
        case json::value_t::boolean:
            return "a boolean";
        case json::value_t::null:
            return "null";
        // Signed, unsigned and floating-point numbers all land here.
        default:
            return "a number";
    }
}

// Parses one whole JSON object. A leading byte-order mark is refused (the
// library would skip it), and so is anything after the value but blanks.
json parse_object(const std::string& text) {
    if (text.starts_with("\xEF\xBB\xBF"))
        throw ConfigError(std::string(CONFIG_FILE) + ": byte-order mark at line 1, column 1");
    base::JsonRead read = base::read_json(text);
    // Asked before the general test because this fault has its own wording and names the limit.
    if (read.fault == base::JsonRead::Fault::too_deep)
        throw ConfigError(std::string(CONFIG_FILE) + ": nesting deeper than " +
                          std::to_string(base::kMaxJsonDepth) + " levels at " +
                          position_text(text, read.position));
    if (!read.ok()) {
        std::string kind =
            read.error_text.empty() ? "invalid JSON" : error_kind(read.error_id, read.error_text);
        throw ConfigError(std::string(CONFIG_FILE) + ": " + kind + " at " +
                          position_text(text, read.position));
    }
    json doc = std::move(read.value);
    // The library takes a NUL byte for the end of the input.
    if (std::size_t nul = text.find('\0'); nul != std::string::npos)
        throw ConfigError(std::string(CONFIG_FILE) + ": unexpected NUL byte; expected end of input at " +
                          position_text(text, nul + 1));
    // Valid JSON such as [] or 5 gets this far. Refusing it here lets callers look up and assign
    // members without testing the type.
    if (!doc.is_object())
        throw ConfigError(std::string(CONFIG_FILE) + ": the top level is " + type_text(doc) +
                          ", not an object");
    return doc;
}

// Turns the system's read errors into ConfigError; those thrown by parse_object pass through
// unchanged, so callers meet one error type for both.
json read_config_object() {
    try {
        return parse_object(fileio::read_whole_file(CONFIG_FILE));
    } catch (const std::system_error& e) {
        throw ConfigError(e.what());
    }
}

// ---- writing the file ----------------------------------------------------------

// Texts through the library (escapes as it writes them, broken UTF-8 replaced);
// floats in their shortest round-trip form.
void append_string(std::string& out, const std::string& s) {
    out += json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

// `depth` is the level of the value itself: its closing bracket is indented by depth and its
// members by one more, four blanks each. The opening bracket goes where the output stands, after
// the key. For {"a": [1]} the 1 gets eight blanks and the closing ] four.
void append_value(std::string& out, const json& v, int depth) {
    auto indent = [&out](int d) { out.append(static_cast<std::size_t>(d) * 4, ' '); };
    switch (v.type()) {
        case json::value_t::object: {
            if (v.empty()) {
                out += "{}";
                return;
            }
            out += "{\n";
            std::size_t i = 0;
            for (const auto& [key, member] : v.items()) {
                indent(depth + 1);
                append_string(out, key);
                out += ": ";
                append_value(out, member, depth + 1);
                // The count is raised before the comparison, so the last member gets no comma: of
                // two members, the first sees 1 < 2 and the second 2 < 2.
                out += ++i < v.size() ? ",\n" : "\n";
            }
            indent(depth);
            out += '}';
            return;
        }
        case json::value_t::array: {
            if (v.empty()) {
                out += "[]";
                return;
            }
            out += "[\n";
            std::size_t i = 0;
            for (const auto& element : v) {
                indent(depth + 1);
                append_value(out, element, depth + 1);
                out += ++i < v.size() ? ",\n" : "\n";
            }
            indent(depth);
            out += ']';
            return;
        }
        case json::value_t::string:
            append_string(out, v.get_ref<const std::string&>());
            return;
        case json::value_t::number_float: {
            double x = v.get<double>();
            // JSON has no form for infinity or NaN, and the library's own dump would quietly write
            // null in their place.
            if (!std::isfinite(x)) throw ConfigError("a value to be written is not a finite number");
            out += base::shortest(x);
            return;
        }
        case json::value_t::boolean:
        case json::value_t::null:
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            out += v.dump();
            return;
        default:
            throw ConfigError("a value to be written has no JSON form");
    }
}

void write_config_object(const json& obj) {
    // The text is complete before the file is touched, so a value that cannot be written leaves
    // the old file as it was.
    write_config_file(config_file_text(obj));
}

// Like the empty text: no value, false, zero, an empty array or object.
bool holds_nothing(const json& v) {
    if (v.is_null()) return true;
    if (v.is_string()) return v.get_ref<const std::string&>().empty();
    if (v.is_boolean()) return !v.get<bool>();
    if (v.is_number()) return v.get<double>() == 0.0;
    if (v.is_array() || v.is_object()) return v.empty();
    return false;
}

}  // namespace

// The error names the key only, never the plain text.
std::string protect_for_file(std::string_view key, std::string_view plain) {
    try {
        return protect_secret(plain);
    } catch (const SecretError& e) {
        throw ConfigError("cannot protect " + std::string(key) + ": " + e.what());
    }
}

json parse_config_text(const std::string& text) {
    return parse_object(text);
}

// ---- the file's text and its writer ------------------------------------------------

std::string config_file_text(const json& obj) {
    // The text ends with the closing bracket, without a final line break.
    std::string out;
    append_value(out, obj, 0);
    return out;
}

void write_config_file(std::string_view text) {
    try {
        // The rename below would replace a file the user made read-only.
        if (::access(CONFIG_FILE, W_OK) != 0 && errno != ENOENT)
            fileio::throw_errno("cannot write", CONFIG_FILE);
        // The new text is synced before it takes the place of the old file, so a crash in between
        // leaves the old contents whole and at most a temporary file, which load_config clears
        // away.
        fileio::TempFile tmp(CONFIG_FILE);
        tmp.write_and_sync(text);
        tmp.commit_replace();
    } catch (const std::system_error& e) {
        throw ConfigError(e.what());
    }
    // Reached only after a successful replacement. The sync covers the folder entry that the
    // rename changed, here the working directory.
    fileio::sync_folder(".");
}

// ---- LiveConfig ------------------------------------------------------------------

constinit LiveConfig DEFAULT_CONFIG;

// A copy made under the lock: the caller can walk through it freely, but it does not follow later
// changes.
json LiveConfig::snapshot() const {
    LiveState& s = live();
    std::lock_guard lk(s.m);
    return s.values;
}

// A missing key and a stored null both come back as null; contains() tells them apart.
json LiveConfig::value(std::string_view key) const {
    LiveState& s = live();
    std::lock_guard lk(s.m);
    const json* v = find(s.values, key);
    return v ? *v : json();
}

bool LiveConfig::contains(std::string_view key) const {
    LiveState& s = live();
    std::lock_guard lk(s.m);
    return find(s.values, key) != nullptr;
}

// The fallback of a shipped text key is its shipped value, not the compiled-in one. A value of
// another kind is passed over without a message.
template <class T>
T LiveConfig::get(const Key<T>& key) const {
    LiveState& s = live();
    std::lock_guard lk(s.m);
    if constexpr (std::is_same_v<T, std::string>) {
        if (key.shipped) return value_or(s.values, key.name, shipped_text(s.defaults, key.name));
    }
    return value_or(s.values, key.name, T(key.built_in));
}

template <class T>
T LiveConfig::checked(const Key<T>& key) const {
    LiveState& s = live();
    std::lock_guard lk(s.m);
    return checked_value(s.values, key);
}

// The template bodies are defined in this source file, so other sources link only against the
// kinds listed here. A new kind of key needs its own line for get and for checked, and an as()
// specialisation.
template long long LiveConfig::get(const Key<long long>&) const;
template double LiveConfig::get(const Key<double>&) const;
template bool LiveConfig::get(const Key<bool>&) const;
template std::string LiveConfig::get(const Key<std::string>&) const;
template long long LiveConfig::checked(const Key<long long>&) const;
template double LiveConfig::checked(const Key<double>&) const;
template bool LiveConfig::checked(const Key<bool>&) const;
template std::string LiveConfig::checked(const Key<std::string>&) const;

double LiveConfig::number(std::string_view key, double fallback) const {
    LiveState& s = live();
    std::lock_guard lk(s.m);
    return value_or(s.values, key, fallback);
}

// A whole float such as 5.0 is accepted as 5, while 5.5 gives the fallback.
long long LiveConfig::integer(std::string_view key, long long fallback) const {
    LiveState& s = live();
    std::lock_guard lk(s.m);
    return value_or(s.values, key, fallback);
}

bool LiveConfig::boolean(std::string_view key, bool fallback) const {
    LiveState& s = live();
    std::lock_guard lk(s.m);
    return value_or(s.values, key, fallback);
}

std::string LiveConfig::text(std::string_view key, std::string_view fallback) const {
    LiveState& s = live();
    std::lock_guard lk(s.m);
    return value_or(s.values, key, std::string(fallback));
}

// All three values are read under one lock, so a merge running in another thread cannot pair the
// old account with the new password. Throws ConfigError when one is of another kind.
Login LiveConfig::login() const {
    LiveState& s = live();
    std::lock_guard lk(s.m);
    return Login{checked_value(s.values, keys::mt5_account), checked_value(s.values, keys::mt5_password),
                 checked_value(s.values, keys::mt5_server)};
}

// The same three read together, but as raw JSON: a missing one is null, and a value of an
// unexpected kind is returned instead of causing an error.
LoginValues LiveConfig::login_values() const {
    LiveState& s = live();
    std::lock_guard lk(s.m);
    auto get = [&s](std::string_view key) {
        const json* v = find(s.values, key);
        return v ? *v : json();
    };
    return LoginValues{get(keys::mt5_account.name), get(keys::mt5_password.name), get(keys::mt5_server.name)};
}

// Stores any kind of value, and adds the key if it is new. A wrong kind shows up only at the next
// typed read. Nothing is written to the file.
void LiveConfig::set(std::string_view key, json v) {
    LiveState& s = live();
    std::lock_guard lk(s.m);
    s.values[std::string(key)] = std::move(v);
}

// Replaces top-level members whole, nested objects included, and keeps those not named: {"a": 1}
// merged into {"a": 0, "b": 2} gives a = 1, b = 2.
void LiveConfig::merge(const json& members) {
    if (!members.is_object()) throw ConfigError("only an object can be merged into the configuration");
    LiveState& s = live();
    std::lock_guard lk(s.m);
    for (const auto& [key, v] : members.items()) s.values[key] = v;
}

// The defaults are built before the lock is taken, so readers do not wait for the file access.
// `fresh` is copied first and moved second; the other way round would copy an emptied object. Keys
// that are not built in disappear.
void LiveConfig::reset_to_defaults() {
    json fresh = built_in_defaults();
    LiveState& s = live();
    std::lock_guard lk(s.m);
    s.defaults = fresh;
    s.values = std::move(fresh);
}

// ---- model-service key --------------------------------------------------------------

void set_model_api_key_hook(std::function<void(const std::string&)> hook) {
    // Replaces any earlier hook and does not call the new one; it first runs at the next
    // apply_model_api_key.
    std::lock_guard lk(g_hook_mutex);
    g_api_key_hook = std::move(hook);
}

void apply_model_api_key() {
    std::string key = DEFAULT_CONFIG.text("dashscope_api_key", "");
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lk(g_hook_mutex);
        // Copied under the lock and called after its release, so a hook may register another hook,
        // or take its time, without blocking on this mutex.
        hook = g_api_key_hook;
    }
    if (hook) hook(key);
}

// ---- readers and writers --------------------------------------------------------------

void load_config() {
    // What crashed writers left, the plain secrets they may hold included.
    fileio::remove_leftovers(CONFIG_FILE);
    // Runs before the lookup of the file, and so even when there is none.
    remove_key_leftovers();
    try {
        if (config_file_exists()) {
            json obj = read_config_object();
            for (std::string_view key : kSecretKeys) {
                auto it = obj.find(std::string(key));
                // A secret of another kind is merged as it stands, and a later checked() reports
                // it.
                if (it == obj.end() || !it->is_string()) continue;
                // A secret that cannot be decrypted becomes an empty text, and the rest of the
                // file still loads.
                std::optional<std::string> plain = unprotect_secret(it->get_ref<const std::string&>());
                if (!plain) base::console_line("装载配置错误: 无法解密 " + std::string(key) + "，已置为空");
                *it = plain ? std::move(*plain) : std::string();
            }
            // The last step that can fail, so an unreadable or invalid file leaves the live values
            // untouched.
            DEFAULT_CONFIG.merge(obj);
        }
    } catch (const std::exception& e) {
        base::console_line(std::string("装载配置错误: ") + e.what());
    }
    // Outside the try block: the hook gets a key after a failed load too, namely the one already
    // in memory.
    apply_model_api_key();
}

// Reads the file afresh and changes only the risk figures and the save time. Writing the live
// values instead would put the secrets into the file in plain text and store settings that were
// never saved. Without a file none is created.
RiskSave save_risk_indicators_file(const RiskFigures& f) {
    try {
        if (!config_file_exists()) return RiskSave::no_file;
        json obj = read_config_object();
        // The table pairs each name with a pointer to its member, and the loader uses the same
        // table, so both sides agree on the names.
        for (const RiskFigureMember& m : kRiskFigureMembers) obj[std::string(m.name)] = f.*m.figure;
        obj["last_save_time"] = base::datetime_text();
        write_config_object(obj);
        return RiskSave::written;
    } catch (const std::exception& e) {
        base::console_line(std::string("保存风控指标失败: ") + e.what());
        return RiskSave::failed;
    }
}

RiskLoad load_risk_indicators_file(base::Figure initial_equity) {
    RiskLoad r;
    // The initial equity serves as the fallback for both peaks, and a non-finite one could not be
    // written back to the file later.
    if (!std::isfinite(initial_equity.value)) initial_equity = 0.0;
    try {
        if (!config_file_exists()) return r;
        json obj = read_config_object();
        // The fallbacks: the peaks the initial equity, the drawdowns 0.0.
        RiskFigures f{.historical_peak_equity = initial_equity, .daily_peak_equity = initial_equity};
        // Each figure is its own fallback, so one missing or malformed member does not spoil the
        // others.
        for (const RiskFigureMember& m : kRiskFigureMembers) f.*m.figure = value_or(obj, m.name, f.*m.figure);
        // Handed over before the date is looked at: a last_save_time of a wrong kind still
        // delivers the figures, but `ok` is not set.
        r.figures = f;
        const json* saved = find(obj, "last_save_time");
        if (saved && !holds_nothing(*saved)) {
            if (!saved->is_string())
                throw ConfigError(std::string(CONFIG_FILE) + ": last_save_time is not a text");
            const std::string& t = saved->get_ref<const std::string&>();
            // Takes the part before the first blank, or the whole text when there is none. The day
            // is passed on only when it is not today; otherwise last_date stays empty and the
            // caller keeps its own.
            std::string day = t.substr(0, t.find(' '));
            if (day != base::today().text()) r.last_date = day;
        }
        r.ok = true;
    } catch (const std::exception& e) {
        base::console_line(std::string("加载风控指标失败: ") + e.what());
    }
    return r;
}

}  // namespace services
