#pragma once
// The plain text form in which notes and console lines show a value:
// {'action': 'BUY', 'confidence': 75, 'sl': 2345.5, 'ok': True, 'x': None}.
#include <nlohmann/json.hpp>
#include <string>

namespace autotrade {

// Integers as written, other numbers in their shortest form with a point
// (75.0, 2345.5, 1e-05), true/false/null as True/False/None, texts quoted
// (single quotes unless the text holds one and no double quote), lists and
// objects with their elements in order.
std::string plain_text(const nlohmann::ordered_json& value);

// As plain_text, but a text stands as it is, without quotes.
std::string note_text(const nlohmann::ordered_json& value);

}  // namespace autotrade
