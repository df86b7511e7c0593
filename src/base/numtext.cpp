/*
 * Converts doubles to text and typed text to doubles through to_chars and from_chars, which ignore
 * the C locale, so the decimal mark is a point everywhere. shortest() rearranges the digits of a
 * scientific form, grouped() adds commas to the output of fixed(), and read_decimal() checks the
 * syntax itself before it lets from_chars compute the value.
 */
#include "base/numtext.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace base {

namespace {
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Length of the run of digits at `i`.
std::size_t digits_at(std::string_view s, std::size_t i) {
    std::size_t n = 0;
    while (i + n < s.size() && is_digit(s[i + n])) ++n;
    return n;
}

std::string non_finite(double x) {
    if (std::isnan(x)) return "nan";
    return x < 0 ? "-inf" : "inf";
}
}  // namespace

std::string shortest(double x) {
    if (!std::isfinite(x)) return non_finite(x);
    // Zero is handled apart to keep its sign: -0.0 gives "-0.0".
    if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
    // Shortest round-trip digits in scientific form: d[.ddd]e±XX.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string sci(buf, r.ptr);
    std::size_t e = sci.find('e');
    std::string mant = sci.substr(0, e);
    // atoi takes the sign and the leading zero of the exponent: "e-05" gives -5.
    int exp = std::atoi(sci.c_str() + e + 1);
    bool neg = mant[0] == '-';
    if (neg) mant.erase(0, 1);
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;

    std::string out = neg ? "-" : "";
    if (exp < -4 || exp >= 16) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) {
            // Appended in two steps: GCC 12 warns (-Wrestrict) on "." + text at -O3.
            out += '.';
            out.append(digits, 1);
        }
        char eb[16];
        std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        return out + eb;
    }
    if (exp < 0) {
        // 0.00012 has digits "12" and exponent -4, so three zeros go in between: "0.00012".
        out += "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
        return out;
    }
    // 1500 has digits "15" and exponent 3, so int_len is 4 and two zeros pad it to "1500.0".
    // 123.45 has exponent 2 and is split after three digits.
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
    // "inf" and "nan" have no point for the code below to split at.
    if (!std::isfinite(x)) return s;
    bool neg = !s.empty() && s[0] == '-';
    std::size_t start = neg ? 1 : 0;
    std::size_t dot = s.find('.');
    std::string int_part = s.substr(start, dot - start);
    std::string out;
    for (std::size_t i = 0; i < int_part.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: in 1234567
        // before index 1 and index 4, giving 1,234,567.
        if (i > 0 && (int_part.size() - i) % 3 == 0) out += ',';
        out += int_part[i];
    }
    return (neg ? "-" : "") + out + s.substr(dot);
}

std::optional<double> read_decimal(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;

    // Only the plain number form: no "inf", "nan", hex or digit separators.
    bool negative = text.front() == '-';
    // from_chars accepts no leading plus, so either sign is removed here and a minus is applied to
    // the result at the end.
    if (text.front() == '+' || text.front() == '-') text.remove_prefix(1);
    std::size_t whole = digits_at(text, 0);
    std::size_t i = whole;
    std::size_t fraction = 0;
    if (i < text.size() && text[i] == '.') {
        fraction = digits_at(text, i + 1);
        i += 1 + fraction;
    }
    // "5." and ".5" pass because one side has digits; a lone "." does not.
    if (whole == 0 && fraction == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        std::size_t exponent = digits_at(text, j);
        // An exponent mark needs digits after it, so "1e" and "1e+" give no value.
        if (exponent == 0) return std::nullopt;
        i = j + exponent;
    }
    if (i != text.size()) return std::nullopt;

    double value = 0;
    // Out of range either way (1e400, 1e-400) is no number anyone means.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace base
