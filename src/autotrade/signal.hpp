#pragma once
// What the engine asks the model and how it reads the answer.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "autotrade/indicators.hpp"

namespace autotrade {

inline constexpr const char* kModel = "qwen-turbo";

// The 23-line request for one JSON trade signal.
std::string signal_prompt(const std::string& symbol, const MarketData& market);

// The one user message of the request, {"role": "user", "content": prompt}, in a list.
nlohmann::ordered_json signal_messages(const std::string& prompt);

// The reply from its first "{" to its last "}"; none without such a pair.
std::optional<std::string_view> json_span(std::string_view reply);

// The signal in `span`. Throws std::runtime_error with the parser's text when
// it is not JSON, and when it is nested deeper than base::kMaxJsonDepth levels.
nlohmann::ordered_json parse_signal(std::string_view span);

// The signal's confidence: 0 when missing; throws std::runtime_error when it
// is not a number.
double signal_confidence(const nlohmann::ordered_json& signal);

// "BUY" or "SELL" exactly, else none (a missing action is "NONE").
std::optional<std::string> signal_action(const nlohmann::ordered_json& signal);

// A suggested level (`key` "suggested_sl" or "suggested_tp"): none when the
// signal lacks it; throws std::runtime_error unless it is a finite number >= 0.
std::optional<double> signal_level(const nlohmann::ordered_json& signal, const char* key);

}  // namespace autotrade
