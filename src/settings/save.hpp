#pragma once
// The settings save without the window: the window's texts turned into the
// new configuration, the new file's text, and writing and merging it.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "services/config.hpp"
#include "settings/fields.hpp"

namespace settings {

// An account number: the text stripped (base::strip) when it is all ASCII
// digits and fits a 64-bit integer, else 0.
long long account_number(std::string_view text);

// A typed number (stripped, then as base::read_decimal reads it); no value
// for an empty or unreadable text, "nan", "inf" and "1e400" included.
std::optional<double> typed_number(std::string_view text);

// The fourteen members of the new configuration in their order, the secrets
// in plain text; "last_save_time" is now on the installed clock. Every
// conversion falls back or clamps by itself, so this never fails. Kinds:
// mt5_account, default_sl and default_tp integers; default_volume,
// default_MaxDD and default_DailyDD reals (the thresholds as fractions);
// default_DailyProfitTarget a real, or the integer bound 0 or 50 when a bound
// applies; the rest texts and booleans.
nlohmann::ordered_json new_config(const FormValues& form);

// The window's risk figures, for the copy kept in the file.
struct RiskCarry {
    services::RiskFigures figures;
    bool set_by_connect = false;  // a connect of this run has loaded and set them
};

// True when `file_text` reads as the configuration file does (services::parse_config_text)
// and holds at least one of the four persisted risk figures.
bool holds_risk_figures(std::string_view file_text);

// The new file's whole text: the fourteen `members` with both secrets in
// their protected form, then, when `carried`, historical_max_drawdown,
// historical_peak_equity, daily_peak_equity and daily_max_drawdown (a figure
// that is not finite is left out). Throws services::ConfigError when a secret
// cannot be protected; the message never holds a secret.
std::string new_file_text(const nlohmann::ordered_json& members,
                          const std::optional<services::RiskFigures>& carried);

// What the save hands on to the window.
struct Saved {
    nlohmann::ordered_json members;  // the fourteen, as merged into DEFAULT_CONFIG
    bool auto_open = true;           // the live default_autoOpen (true when missing or not a boolean)
};

// The save up to the window: builds the new configuration, carries the risk
// figures over when the previous file held any of them or a connect has set
// them, writes "mt5_config.json" (replacing or creating it) and merges the
// fourteen members into DEFAULT_CONFIG. Throws services::ConfigError with the
// file and DEFAULT_CONFIG unchanged.
Saved save(const FormValues& form, const RiskCarry& risk);

}  // namespace settings
