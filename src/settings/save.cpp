#include "settings/save.hpp"

#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/clock.hpp"
#include "base/numtext.hpp"
#include "base/text.hpp"
#include "services/file_io.hpp"

namespace settings {

namespace {

using json = nlohmann::ordered_json;

// max(lo, min(hi, x)): a bound wins a tie and keeps its own kind, as the save
// has always written it (a profit target of 75 is saved as 50, 0 as 0).
template <typename Bound>
json clamped(double x, Bound lo, Bound hi) {
    json m = x < static_cast<double>(hi) ? json(x) : json(hi);
    return m.get<double>() > static_cast<double>(lo) ? m : json(lo);
}

double clamped_double(double x, double lo, double hi) {
    return clamped(x, lo, hi).get<double>();
}

// Stop distances: the fraction dropped and the range applied while still a
// double, so that 1e300 is no overflow.
long long points(std::string_view text, long long fallback) {
    std::optional<double> x = typed_number(text);
    if (!x) return fallback;
    return static_cast<long long>(clamped_double(std::trunc(*x), 0.0, 50000.0));
}

// A threshold typed as its key shows it (in percent), saved as stored.
double threshold(std::string_view text, const services::Key<double>& key, double max_shown) {
    std::optional<double> x = typed_number(text);
    return x ? key.to_stored(clamped_double(*x, 0.0, max_shown)) : key.when_absent;
}

// The previous file's bytes; none when it cannot be read (it is then replaced all the same).
std::optional<std::string> previous_file() {
    try {
        return services::fileio::read_whole_file(services::CONFIG_FILE);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

}  // namespace

long long account_number(std::string_view text) {
    text = base::strip(text);
    if (text.empty()) return 0;
    long long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        int d = c - '0';
        if (n > (std::numeric_limits<long long>::max() - d) / 10) return 0;
        n = n * 10 + d;
    }
    return n;
}

std::optional<double> typed_number(std::string_view text) {
    return base::read_decimal(base::strip(text));
}

json new_config(const FormValues& form) {
    json c = json::object();
    auto put = [&c](const auto& key, json v) { c[std::string(key.name)] = std::move(v); };
    put(keys::mt5_account, account_number(form.mt5_account));
    put(keys::mt5_password, std::string(base::strip(form.mt5_password)));
    put(keys::mt5_server, std::string(base::strip(form.mt5_server)));
    put(keys::dashscope_api_key, std::string(base::strip(form.dashscope_api_key)));
    put(keys::default_symbol, std::string(base::strip(form.default_symbol)));
    std::optional<double> volume = typed_number(form.default_volume);
    put(keys::default_volume,
        volume ? clamped_double(*volume, 0.01, 10.0) : keys::default_volume.when_absent);
    put(keys::default_sl, points(form.default_sl, keys::default_sl.when_absent));
    put(keys::default_tp, points(form.default_tp, keys::default_tp.when_absent));
    put(keys::default_MaxDD, threshold(form.default_MaxDD, keys::default_MaxDD, 50.0));
    put(keys::default_DailyDD, threshold(form.default_DailyDD, keys::default_DailyDD, 30.0));
    std::optional<double> target = typed_number(form.default_DailyProfitTarget);
    put(keys::default_DailyProfitTarget,
        target ? clamped(*target, 0, 50) : json(keys::default_DailyProfitTarget.when_absent));
    put(keys::default_autoCloseOnProfit, form.default_autoCloseOnProfit);
    put(keys::default_autoCloseAll, form.default_autoCloseAll);
    put(keys::last_save_time, base::datetime_text());
    return c;
}

bool holds_risk_figures(std::string_view file_text) {
    json doc;
    try {
        // Read as the risk save reads it, so that both agree on what the file holds.
        doc = services::parse_config_text(std::string(file_text));
    } catch (const services::ConfigError&) {
        return false;
    }
    for (const services::RiskFigureMember& m : services::kRiskFigureMembers)
        if (doc.contains(m.name)) return true;
    return false;
}

std::string new_file_text(const json& members, const std::optional<services::RiskFigures>& carried) {
    json file = members;
    for (std::string_view name : {keys::mt5_password.name, keys::dashscope_api_key.name}) {
        std::string key(name);
        file[key] = services::protect_for_file(key, members.at(key).get_ref<const std::string&>());
    }
    if (carried) {
        // As floats, whatever kind the figures hold.
        for (const services::RiskFigureMember& m : services::kRiskFigureMembers) {
            const double value = (*carried).*m.figure;
            if (std::isfinite(value)) file[std::string(m.name)] = value;
        }
    }
    return services::config_file_text(file);
}

Saved save(const FormValues& form, const RiskCarry& risk) {
    json members = new_config(form);
    bool carry = risk.set_by_connect;
    if (!carry) {
        std::optional<std::string> previous = previous_file();
        carry = previous && holds_risk_figures(*previous);
    }
    services::write_config_file(new_file_text(members, carry ? std::optional(risk.figures) : std::nullopt));
    services::DEFAULT_CONFIG.merge(members);
    // Missing unless the file brought it.
    return Saved{std::move(members), services::DEFAULT_CONFIG.get(keys::default_autoOpen)};
}

}  // namespace settings
