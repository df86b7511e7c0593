#pragma once
// A figure that keeps its JSON kind: a whole number stays an integer when it
// is written back (0, not 0.0), and any figure computed from others is a float.
#include <cmath>
#include <nlohmann/json.hpp>

namespace base {

struct Figure {
    double value = 0.0;
    bool integer = false;

    constexpr Figure() = default;
    // A float.
    constexpr Figure(double v) : value(v) {}  // NOLINT: a figure is used as a number
    // An integer of JSON's kind.
    static constexpr Figure whole(long long v) {
        Figure f(static_cast<double>(v));
        f.integer = true;
        return f;
    }
    constexpr operator double() const { return value; }  // NOLINT
};

// An integer figure is written as one while its value is a whole number in
// range; otherwise, and for a float, as a float.
inline void to_json(nlohmann::ordered_json& j, const Figure& f) {
    if (f.integer && std::isfinite(f.value) && std::trunc(f.value) == f.value && f.value >= -0x1p63 &&
        f.value < 0x1p63)
        j = static_cast<long long>(f.value);
    else
        j = f.value;
}

// A JSON number as a figure of its kind; no value for anything else.
inline std::optional<Figure> figure_of(const nlohmann::ordered_json& j) {
    if (j.is_number_integer() || j.is_number_unsigned()) {
        Figure f(j.get<double>());
        f.integer = true;
        return f;
    }
    if (j.is_number_float()) return Figure(j.get<double>());
    return std::nullopt;
}

}  // namespace base
