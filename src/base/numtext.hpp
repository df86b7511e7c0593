#pragma once
// Number texts, independent of the C locale.
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Shortest decimal that reads back as `x`, with at least one digit after the
// point: 1 -> "1.0", 0.1 -> "0.1", 0.00001 -> "1e-05", 1e16 -> "1e+16".
// Fixed notation for 1e-4 <= |x| < 1e16; "inf", "-inf", "nan" otherwise.
std::string shortest(double x);

// Fixed decimals: fixed(2.5, 2) -> "2.50".
std::string fixed(double x, int decimals);

// Two decimals with thousands grouping: 1234567.891 -> "1,234,567.89",
// -12.5 -> "-12.50".
std::string grouped(double x);

// A number as typed: blanks (space, tab, line breaks) around an optionally
// signed decimal with an optional exponent ("-1.5", " 2e3 ", ".5", "5.").
// No value for anything else: empty text, "inf", "nan", hex, digit
// separators, or a number beyond the range of double (1e400, 1e-400).
std::optional<double> read_decimal(std::string_view text);

}  // namespace base
