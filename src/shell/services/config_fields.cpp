/*
 * Looks up single keys in shell::DEFAULT_CONFIG and returns them as C++ values. Each public
 * function first returns its fallback if the key is absent, then fetches the value through
 * configured_value, which refuses null, and checks its JSON kind before converting. Nothing is
 * cached here, so each call asks the configuration anew.
 */
#include "shell/services/config_fields.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "shell/config.hpp"

namespace shell {

namespace {
using json = nlohmann::ordered_json;

// Live configuration values for the panel's variables: the fallback when the
// key is missing; a value of another kind is an error that ends the refresh.
json configured_value(std::string_view key) {
    json v = shell::DEFAULT_CONFIG.value(key);
    if (v.is_null()) throw std::runtime_error(std::string(key) + " is null");
    return v;
}
}  // namespace

double configured_number(std::string_view key, double fallback, double scale) {
    // The fallback is scaled like a configured value, so callers give it in the configuration's
    // unit: 5 with scale 0.01 returns about 0.05.
    if (!shell::DEFAULT_CONFIG.contains(key)) return fallback * scale;
    json v = configured_value(key);
    if (!v.is_number()) throw std::runtime_error(std::string(key) + " is not a number");
    double x = v.get<double>() * scale;
    // A finite value can still overflow in the multiplication, as 1e308 with scale 10 does.
    if (!std::isfinite(x)) throw std::runtime_error(std::string(key) + " is out of range");
    return x;
}

long long configured_integer(std::string_view key, long long fallback) {
    if (!shell::DEFAULT_CONFIG.contains(key)) return fallback;
    json v = configured_value(key);
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_unsigned()) {
        auto u = v.get<json::number_unsigned_t>();
        if (u <= static_cast<json::number_unsigned_t>(std::numeric_limits<long long>::max()))
            return static_cast<long long>(u);
    } else if (v.is_number_float()) {
        double x = v.get<double>();
        // Accepts 3.0 as 3 but not 3.5. The upper bound is exclusive because 2^63 is one more than
        // long long holds, while -2^63 fits; NaN fails the first test and infinity a bound, so the
        // cast is always defined.
        if (std::trunc(x) == x && x >= -0x1p63 && x < 0x1p63) return static_cast<long long>(x);
    }
    throw std::runtime_error(std::string(key) + " is not a whole number");
}

bool configured_boolean(std::string_view key, bool fallback) {
    if (!shell::DEFAULT_CONFIG.contains(key)) return fallback;
    json v = configured_value(key);
    if (!v.is_boolean()) throw std::runtime_error(std::string(key) + " is not true or false");
    return v.get<bool>();
}

std::string configured_text(std::string_view key, const char* fallback) {
    if (!shell::DEFAULT_CONFIG.contains(key)) return fallback;
    json v = configured_value(key);
    if (!v.is_string()) throw std::runtime_error(std::string(key) + " is not a text");
    return v.get<std::string>();
}

}  // namespace shell
