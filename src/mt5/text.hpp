#pragma once
// Python-style texts of values, as the library's records print.
#include <string>
#include <string_view>

namespace mt5::detail {

// 'abc' with the quote and backslash escaped ("it's" when the text holds a
// single quote and no double one), like a Python str's repr.
std::string quoted(std::string_view s);

// A float's repr: 1.0, 0.1, 1e-05.
std::string number(double x);

}  // namespace mt5::detail
