#pragma once
// The plain, Python-like text form in which prompts, notes and console lines
// show a value: {'action': 'BUY', 'confidence': 75, 'sl': 2345.5, 'ok': True,
// 'x': None}.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

// A text in quotes: single quotes unless it holds one and no double quote;
// the chosen quote, backslash and control characters (C0, DEL, C1) escaped
// (\n, \r, \t, \xNN). Other characters stand as they are.
std::string py_quote(std::string_view text);

// Integers as written (75), other numbers in their shortest form with a point
// (75.0, 2345.5, 1e-05), true/false/null as True/False/None, texts quoted,
// lists and objects with their elements in order.
std::string py_text(const nlohmann::ordered_json& value);

// As py_text, but a text stands as it is, without quotes (Python's str()).
std::string py_str(const nlohmann::ordered_json& value);

// A dictionary whose values are already in text form, keys quoted, in order:
// {'H1': <text>, 'H4': None}.
std::string py_dict(const std::vector<std::pair<std::string, std::string>>& items);

}  // namespace base
