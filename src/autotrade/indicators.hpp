#pragma once
// The engine's view of one symbol: latest prices and the indicators of its
// one-hour bars. Pure functions of their arguments.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mt5/mt5.hpp"

namespace autotrade {

// Fewer bars than this give no market data.
inline constexpr std::size_t kMinBars = 20;
inline constexpr int kBarCount = 50;
inline constexpr int kIndicatorPeriod = 14;

struct MarketData {
    std::string symbol;
    double current_price = 0;  // the ask
    double bid = 0;
    double ask = 0;
    int spread = 0;  // points
    double ma5 = 0;
    double ma10 = 0;
    double ma20 = 0;
    double atr = 0;
    double rsi = 0;
    std::string trend;  // "UP", "DOWN" or "SIDEWAYS"
    double high_20 = 0;
    double low_20 = 0;
    std::uint64_t volume = 0;  // tick volume of the last 5 bars

    // Kept beside the dictionary, not in it: the fallback stop levels need them.
    double point = 0;
    int digits = 0;

    // The fourteen keys in their order (point and digits are not among them).
    nlohmann::ordered_json dict() const;
};

// Simple mean of the last `period` true ranges (fewer when there are fewer);
// 0 with under two bars, lists of unequal length or a period below 1.
double calculate_atr(const std::vector<double>& highs, const std::vector<double>& lows,
                     const std::vector<double>& closes, int period);

// From simple means of the last `period` gains and losses; 50 when there are
// fewer than period + 1 closes or the period is below 1, 100 without losses.
double calculate_rsi(const std::vector<double>& closes, int period);

// "UP" / "DOWN" on strictly ordered averages, else "SIDEWAYS".
std::string trend_word(double ma5, double ma10, double ma20);

// The dictionary from the terminal's bars (oldest first), tick and symbol
// record; no value with fewer than kMinBars bars.
std::optional<MarketData> build_market_data(const std::string& symbol, const std::vector<mt5::Rate>& bars,
                                            const mt5::Tick& tick, const mt5::SymbolInfo& info);

}  // namespace autotrade
