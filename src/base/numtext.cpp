#include "base/numtext.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace base {

namespace {
std::string non_finite(double x) {
    if (std::isnan(x)) return "nan";
    return x < 0 ? "-inf" : "inf";
}
}  // namespace

std::string shortest(double x) {
    if (!std::isfinite(x)) return non_finite(x);
    if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
    // Shortest round-trip digits in scientific form: d[.ddd]e±XX.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string sci(buf, r.ptr);
    std::size_t e = sci.find('e');
    std::string mant = sci.substr(0, e);
    int exp = std::atoi(sci.c_str() + e + 1);
    bool neg = mant[0] == '-';
    if (neg) mant.erase(0, 1);
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;

    std::string out = neg ? "-" : "";
    if (exp < -4 || exp >= 16) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char eb[16];
        std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        return out + eb;
    }
    if (exp < 0) {
        out += "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
        return out;
    }
    std::size_t int_len = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= int_len) {
        out += digits + std::string(int_len - digits.size(), '0') + ".0";
    } else {
        out += digits.substr(0, int_len) + "." + digits.substr(int_len);
    }
    return out;
}

std::string fixed(double x, int decimals) {
    if (!std::isfinite(x)) return non_finite(x);
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    if (r.ec != std::errc{}) return non_finite(x);
    return std::string(buf, r.ptr);
}

std::string grouped(double x) {
    std::string s = fixed(x, 2);
    if (!std::isfinite(x)) return s;
    bool neg = !s.empty() && s[0] == '-';
    std::size_t start = neg ? 1 : 0;
    std::size_t dot = s.find('.');
    std::string int_part = s.substr(start, dot - start);
    std::string out;
    for (std::size_t i = 0; i < int_part.size(); ++i) {
        if (i > 0 && (int_part.size() - i) % 3 == 0) out += ',';
        out += int_part[i];
    }
    return (neg ? "-" : "") + out + s.substr(dot);
}

}  // namespace base
