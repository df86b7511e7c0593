#pragma once
// Turning an accepted signal into the order's levels, its notes and its record.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "autotrade/host.hpp"

namespace autotrade {

// A fallback level `distance` points away from `price`: below it for a buy's
// stop-loss and a sell's take-profit, above it otherwise, rounded to the
// symbol's digits. 0 (no level) when the distance is 0 or less.
double fallback_level(bool buy, bool stop_loss, double price, double distance_points, double point,
                      int digits);

// The four-line note of a filled order. `sl` and `tp` are the levels sent.
std::string trade_note(const std::string& action, double lots, const std::string& symbol,
                       const nlohmann::ordered_json& signal, const nlohmann::ordered_json& sl,
                       const nlohmann::ordered_json& tp);

// "Total_positions=" and the count of open positions, or None.
std::string refusal_note(const AutoOrderResult& result);

// The nine-key record of a filled order; sl and tp are the signal's own values.
nlohmann::ordered_json trade_record(const std::string& timestamp, const nlohmann::ordered_json& signal,
                                    const std::string& symbol, double lots, const AutoOrderResult& result);

inline constexpr std::size_t kMaxRecords = 100;

// Risk-based lot size with two decimals, from 0.01 up to the cap
// (volume_max, or 1.0 when that is 0); 0.01 whenever a figure makes it
// meaningless (no point value, no stop distance, a non-finite result).
double lot_size(double equity, double risk_per_trade, double confidence, double stop_distance_points,
                double contract_size, double point, double volume_max);

}  // namespace autotrade
