#pragma once
// The live configuration and the configuration file "mt5_config.json".
//
// The file is one UTF-8 JSON object, indent 4, non-ASCII unescaped, integers
// and floats as stored (floats in their shortest form), no newline after the
// closing brace. "mt5_password" and "dashscope_api_key" are stored protected
// (services/secrets.hpp); plain values are still read. Every writer builds the
// whole text, writes an owner-only temporary file beside it, flushes it and
// renames it over the old file, so a failed write leaves the old file as it was.
// Every read refuses text after the value and nesting deeper than 64 levels.
#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/figure.hpp"

namespace services {

inline constexpr const char* CONFIG_FILE = "mt5_config.json";  // in the working directory

// A failed read or write of the configuration file. Messages name the file,
// the kind of error and its position, never the file's content or a secret.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One key of the live configuration, of kind T (long long, double, bool or
// std::string).
template <class T>
struct Key {
    using Literal = std::conditional_t<std::is_same_v<T, std::string>, std::string_view, T>;
    static constexpr std::string_view default_kind() {
        if constexpr (std::is_same_v<T, long long>)
            return "a whole number";
        else if constexpr (std::is_same_v<T, double>)
            return "a number";
        else if constexpr (std::is_same_v<T, bool>)
            return "true or false";
        else
            return "a text";
    }

    std::string_view name;
    Literal built_in;                        // shipped keys take theirs from the installed defaults.json
    Literal when_absent = built_in;          // what checked() takes for a missing key
    std::string_view kind = default_kind();  // checked()'s error: "<name> is not <kind>"
    bool shipped = false;
    // Where the trader reads and types the number, its decimal point is moved
    // this many places to the right (2: a fraction shown in percent).
    int shown_shift = 0;

    constexpr double shown_scale() const {
        double s = 1;
        for (int i = 0; i < shown_shift; ++i) s *= 10;
        return s;
    }
    constexpr double to_shown(double stored) const { return stored * shown_scale(); }
    constexpr double to_stored(double shown) const { return shown / shown_scale(); }
};

// The live configuration's keys with their built-in values.
namespace keys {
inline constexpr Key<long long> mt5_account{
    .name = "mt5_account", .built_in = 12345678, .kind = "an account number"};
inline constexpr Key<std::string> mt5_password{.name = "mt5_password", .built_in = "", .shipped = true};
inline constexpr Key<std::string> mt5_server{.name = "mt5_server", .built_in = "MetaQuotes-Demo"};
inline constexpr Key<std::string> dashscope_api_key{
    .name = "dashscope_api_key", .built_in = "", .shipped = true};
// The risk panel's refresh has taken a different symbol and profit target for
// a missing key from the start.
inline constexpr Key<std::string> default_symbol{
    .name = "default_symbol", .built_in = "XAUUSD", .when_absent = "EURUSD"};
inline constexpr Key<double> default_volume{.name = "default_volume", .built_in = 0.1};
inline constexpr Key<long long> default_sl{.name = "default_sl", .built_in = 200};
inline constexpr Key<long long> default_tp{.name = "default_tp", .built_in = 400};
// The drawdown thresholds are stored as fractions and shown in percent; the
// profit target is stored in percent.
inline constexpr Key<double> default_MaxDD{.name = "default_MaxDD", .built_in = 0.1, .shown_shift = 2};
inline constexpr Key<double> default_DailyDD{.name = "default_DailyDD", .built_in = 0.05, .shown_shift = 2};
inline constexpr Key<double> default_DailyProfitTarget{
    .name = "default_DailyProfitTarget", .built_in = 1.0, .when_absent = 5.0};
inline constexpr Key<bool> default_autoCloseOnProfit{.name = "default_autoCloseOnProfit", .built_in = true};
inline constexpr Key<bool> default_autoCloseAll{.name = "default_autoCloseAll", .built_in = true};
inline constexpr Key<double> historical_max_drawdown{.name = "historical_max_drawdown", .built_in = 0.0};
inline constexpr Key<double> historical_peak_equity{.name = "historical_peak_equity", .built_in = 0.0};
inline constexpr Key<std::string> last_save_time{.name = "last_save_time", .built_in = "2026-05-04 15:30:25"};

// Every key, in the order of the built-in defaults.
inline constexpr std::tuple all{&mt5_account,
                                &mt5_password,
                                &mt5_server,
                                &dashscope_api_key,
                                &default_symbol,
                                &default_volume,
                                &default_sl,
                                &default_tp,
                                &default_MaxDD,
                                &default_DailyDD,
                                &default_DailyProfitTarget,
                                &default_autoCloseOnProfit,
                                &default_autoCloseAll,
                                &historical_max_drawdown,
                                &historical_peak_equity,
                                &last_save_time};

// Read as the others are, but no member of the built-in configuration (so
// not in `all`): true when missing.
inline constexpr Key<bool> default_autoOpen{.name = "default_autoOpen", .built_in = true};
}  // namespace keys

// The symbols the symbol boxes offer (a symbol typed in the box is taken as typed).
inline const std::vector<std::string>& symbol_choices() {
    static const std::vector<std::string> symbols{"XAUUSD", "EURUSD", "GBPUSD", "USDJPY", "AUDUSD", "XAGUSD"};
    return symbols;
}

// The three log-in values as the terminal library takes them.
struct Login {
    long long account = 0;
    std::string password;
    std::string server;
};

// The three log-in values, copied together.
struct LoginValues {
    nlohmann::ordered_json account;   // integer as configured
    nlohmann::ordered_json password;  // plain text
    nlohmann::ordered_json server;
};

// The process-wide live configuration: keys in insertion order, never removed.
// Starts as the built-in defaults (the two placeholders come from the installed
// defaults.json). Every call takes one lock, so any thread may read; writes
// belong to the window thread. The state lives until the process ends (never
// destroyed, so a detached thread may still read it at exit).
class LiveConfig {
public:
    constexpr LiveConfig() = default;

    nlohmann::ordered_json snapshot() const;                   // a copy of the whole map
    nlohmann::ordered_json value(std::string_view key) const;  // null when absent
    bool contains(std::string_view key) const;

    // A value of a key's kind: a finite number for double; an integer, or a
    // float with an integral value in range, for long long.
    //
    // The two ways to fall back:
    // get(): the key's built-in value when the key is missing or of another kind.
    template <class T>
    T get(const Key<T>& key) const;
    // checked(): the key's when_absent value when the key is missing; a value
    // of another kind throws ConfigError "<name> is not <kind>".
    template <class T>
    T checked(const Key<T>& key) const;

    // As get(), for any key and with the caller's fallback.
    double number(std::string_view key, double fallback) const;
    long long integer(std::string_view key, long long fallback) const;
    bool boolean(std::string_view key, bool fallback) const;
    std::string text(std::string_view key, std::string_view fallback) const;

    // mt5_account, mt5_password and mt5_server under one lock.
    Login login() const;               // as by checked()
    LoginValues login_values() const;  // as stored

    void set(std::string_view key, nlohmann::ordered_json v);  // replaces in place or appends
    void merge(const nlohmann::ordered_json& members);         // each member as by set(), one lock

    // Back to the built-in defaults (tests).
    void reset_to_defaults();
};

extern LiveConfig DEFAULT_CONFIG;

// The model-service client's process-wide key. load_config passes the live
// "dashscope_api_key" ("" when absent or not text) to the hook; the settings
// save calls apply_model_api_key after it has merged. No hook: nothing happens.
void set_model_api_key_hook(std::function<void(const std::string&)> hook);
void apply_model_api_key();

// Start-up load: removes the temporary files that crashed writers left beside
// the file and the key file; merges the file into DEFAULT_CONFIG when it
// exists (after the whole document parsed as an object; protected secrets
// decrypted, one that cannot be decrypted becomes "" with one console line
// naming its key); prints "装载配置错误: {e}" on failure, then applies the
// model-service key. Never writes the file.
void load_config();

// `text` read as the file's content is read: one whole JSON object, no
// byte-order mark, no deeper than 64 levels. Throws ConfigError otherwise.
nlohmann::ordered_json parse_config_text(const std::string& text);

// The whole text of the file for `obj`, in the format above. Throws
// ConfigError for a number that is not finite.
std::string config_file_text(const nlohmann::ordered_json& obj);

// The protected form of the secret stored under `key`; a failure is a
// ConfigError "cannot protect {key}: ...".
std::string protect_for_file(std::string_view key, std::string_view plain);

// Replaces (or creates) the file with `text` through an owner-only temporary
// file, flushed and renamed over it. Throws ConfigError; the old file then
// stays as it was, also when the existing file is read-only.
void write_config_file(std::string_view text);

// The four persisted risk figures, each written in the kind it holds.
struct RiskFigures {
    base::Figure historical_peak_equity = 0.0;
    base::Figure historical_max_drawdown = 0.0;
    base::Figure daily_peak_equity = 0.0;
    base::Figure daily_max_drawdown = 0.0;
};

// What a save of the risk figures did.
enum class RiskSave {
    written,
    failed,   // "保存风控指标失败: {e}" printed, the file as it was
    no_file,  // nothing created, nothing printed
};

// The file's members for the four figures, in the order a save appends them
// (the daily two have no key of the live configuration).
struct RiskFigureMember {
    std::string_view name;
    base::Figure RiskFigures::*figure;
};
inline constexpr std::array<RiskFigureMember, 4> kRiskFigureMembers{{
    {keys::historical_max_drawdown.name, &RiskFigures::historical_max_drawdown},
    {keys::historical_peak_equity.name, &RiskFigures::historical_peak_equity},
    {"daily_peak_equity", &RiskFigures::daily_peak_equity},
    {"daily_max_drawdown", &RiskFigures::daily_max_drawdown},
}};

// Only when the file exists: sets historical_max_drawdown,
// historical_peak_equity, daily_peak_equity, daily_max_drawdown and
// last_save_time (= now) in that order (present members keep their place, new
// ones are appended), keeps every other member as stored, and writes the
// object back.
RiskSave save_risk_indicators_file(const RiskFigures& f);

struct RiskLoad {
    bool ok = false;                       // the file was read whole
    std::optional<RiskFigures> figures;    // set the four figures when present
    std::optional<std::string> last_date;  // set last_date to this saved day text when present
};

// Reads the four figures in their stored kind (a missing or non-number member
// takes its fallback: the peaks `initial_equity`, the drawdowns 0.0) and, when "last_save_time"
// holds a non-empty text whose day part (before the first blank) differs from
// today's "%Y-%m-%d", that day part as the new last_date. No file: nothing.
// Errors print "加载风控指标失败: {e}"; a last_save_time that is neither text nor
// empty is such an error after the figures have been read.
RiskLoad load_risk_indicators_file(base::Figure initial_equity);

}  // namespace services
