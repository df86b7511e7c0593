#pragma once
// The live configuration and the configuration file "mt5_config.json".
//
// The file is one UTF-8 JSON object, indent 4, non-ASCII unescaped, integers
// and floats as stored (floats in their shortest form), no newline after the
// closing brace. "mt5_password" and "dashscope_api_key" are stored protected
// (shell/secrets.hpp); plain values are still read. Every writer builds the
// whole text, writes an owner-only temporary file beside it, flushes it and
// renames it over the old file, so a failed write leaves the old file as it was.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace shell {

inline constexpr const char* CONFIG_FILE = "mt5_config.json";  // in the working directory

// A failed read or write of the configuration file. Messages name the file,
// the kind of error and its position, never the file's content or a secret.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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

    // Typed readers: the fallback when the key is missing or of another kind.
    double number(std::string_view key, double fallback) const;  // any JSON number
    // An integer, or a float with an integral value in range.
    long long integer(std::string_view key, long long fallback) const;
    bool boolean(std::string_view key, bool fallback) const;
    std::string text(std::string_view key, std::string_view fallback) const;

    LoginValues login_values() const;  // mt5_account, mt5_password, mt5_server under one lock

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

// Start-up load: merges the file into DEFAULT_CONFIG when it exists (after the
// whole document parsed as an object; protected secrets decrypted, one that
// cannot be decrypted becomes "" with one console line naming its key), prints
// "装载配置错误: {e}" on failure, then applies the model-service key. Never
// writes the file.
void load_config();

// The whole text of the file for `obj`, in the format above. Throws
// ConfigError for a number that is not finite.
std::string config_file_text(const nlohmann::ordered_json& obj);

// Replaces (or creates) the file with `text` through an owner-only temporary
// file, flushed and renamed over it. Throws ConfigError; the old file then
// stays as it was, also when the existing file is read-only.
void write_config_file(std::string_view text);

// The 14 values of the settings save, converted and stripped by the dialog.
struct Settings {
    long long mt5_account = 0;
    std::string mt5_password;  // plain
    std::string mt5_server;
    std::string dashscope_api_key;  // plain
    std::string default_symbol;
    double default_volume = 0.0;
    long long default_sl = 0;
    long long default_tp = 0;
    double default_MaxDD = 0.0;              // fraction
    double default_DailyDD = 0.0;            // fraction
    double default_DailyProfitTarget = 0.0;  // percent
    bool default_autoCloseOnProfit = false;
    bool default_autoCloseAll = false;
};

// Replaces (or creates) the file with exactly the 14 members, secrets
// protected, "last_save_time" = now, then merges the same 14 members with plain
// secrets into DEFAULT_CONFIG. Throws ConfigError (nothing written, nothing
// merged) when a secret cannot be protected, a number is not finite or the
// write fails. Does not apply the model-service key.
void save_settings(const Settings& s);

// The four persisted risk figures.
struct RiskFigures {
    double historical_peak_equity = 0.0;
    double historical_max_drawdown = 0.0;
    double daily_peak_equity = 0.0;
    double daily_max_drawdown = 0.0;
};

// Only when the file exists: sets historical_max_drawdown,
// historical_peak_equity, daily_peak_equity, daily_max_drawdown and
// last_save_time (= now) in that order (present members keep their place, new
// ones are appended), keeps every other member as stored, and writes the
// object back. true: written; false: failed, "保存风控指标失败: {e}" printed,
// the file as it was; no value: no file (nothing created, nothing printed).
std::optional<bool> save_risk_indicators_file(const RiskFigures& f);

struct RiskLoad {
    bool ok = false;                       // the file was read whole
    std::optional<RiskFigures> figures;    // set the four figures when present
    std::optional<std::string> last_date;  // set last_date to this saved day text when present
};

// Reads the four figures (a missing or non-number member takes its fallback:
// the peaks `initial_equity`, the drawdowns 0.0) and, when "last_save_time"
// holds a non-empty text whose day part (before the first blank) differs from
// today's "%Y-%m-%d", that day part as the new last_date. No file: nothing.
// Errors print "加载风控指标失败: {e}"; a last_save_time that is neither text nor
// empty is such an error after the figures have been read.
RiskLoad load_risk_indicators_file(double initial_equity);

}  // namespace shell
