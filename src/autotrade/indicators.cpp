/*
 * Turns a symbol's bars, tick and symbol record into one MarketData snapshot. build_market_data
 * splits the bars into close, high and low columns and runs the averages, ATR, RSI and 20-bar
 * extremes over them. These windows are counted back from the end, so the bars must come oldest
 * first. No state is kept between calls.
 */
#include "autotrade/indicators.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace autotrade {

namespace {

// Mean of the last n entries (n <= size).
double mean_last(const std::vector<double>& v, std::size_t n) {
    // n must also be at least 1, since it is the divisor.
    return std::accumulate(v.end() - static_cast<std::ptrdiff_t>(n), v.end(), 0.0) / static_cast<double>(n);
}

}  // namespace

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys.
nlohmann::ordered_json MarketData::dict() const {
    nlohmann::ordered_json d = nlohmann::ordered_json::object();
    d["symbol"] = symbol;
    d["current_price"] = current_price;
    d["bid"] = bid;
    d["ask"] = ask;
    d["spread"] = spread;
    d["ma5"] = ma5;
    d["ma10"] = ma10;
    d["ma20"] = ma20;
    d["atr"] = atr;
    d["rsi"] = rsi;
    d["trend"] = trend;
    d["high_20"] = high_20;
    d["low_20"] = low_20;
    d["volume"] = volume;
    return d;
}

double calculate_atr(const std::vector<double>& highs, const std::vector<double>& lows,
                     const std::vector<double>& closes, int period) {
    const std::size_t n = highs.size();
    // The length of highs sets the range; longer lows or closes pass and their extra entries are
    // not read.
    if (period < 1 || lows.size() < n || closes.size() < n || n < 2) return 0;
    std::vector<double> ranges;
    ranges.reserve(n - 1);
    for (std::size_t i = 1; i < n; ++i) {
        // The previous close brings gaps into the range: high 12, low 10 after a close of 9 gives
        // max(2, 3, 1) = 3.
        ranges.push_back(std::max(
            {highs[i] - lows[i], std::abs(highs[i] - closes[i - 1]), std::abs(lows[i] - closes[i - 1])}));
    }
    return mean_last(ranges, std::min(ranges.size(), static_cast<std::size_t>(period)));
}

double calculate_rsi(const std::vector<double>& closes, int period) {
    // A negative period is raised to 0 before the cast, which would otherwise wrap to a huge size.
    const auto p = static_cast<std::size_t>(std::max(period, 0));
    if (period < 1 || closes.size() < p + 1) return 50;
    double gain = 0;
    double loss = 0;
    // The size check above keeps i at 1 or more, so closes[i - 1] exists.
    for (std::size_t i = closes.size() - p; i < closes.size(); ++i) {
        const double change = closes[i] - closes[i - 1];
        if (change > 0)
            gain += change;
        else
            loss += -change;
    }
    const double mean_gain = gain / static_cast<double>(p);
    const double mean_loss = loss / static_cast<double>(p);
    // Avoids dividing by zero; a flat series ends here too. Otherwise gains of 3 against losses of
    // 1 give rs = 3 and an RSI of 75.
    if (mean_loss == 0) return 100;
    const double rs = mean_gain / mean_loss;
    return 100 - 100 / (1 + rs);
}

std::string trend_word(double ma5, double ma10, double ma20) {
    if (ma5 > ma10 && ma10 > ma20) return "UP";
    if (ma5 < ma10 && ma10 < ma20) return "DOWN";
    return "SIDEWAYS";
}

std::optional<MarketData> build_market_data(const std::string& symbol, const std::vector<mt5::Rate>& bars,
                                            const mt5::Tick& tick, const mt5::SymbolInfo& info) {
    // The 20-entry windows below step back from end() unchecked and rely on this minimum.
    if (bars.size() < kMinBars) return std::nullopt;
    std::vector<double> closes, highs, lows;
    closes.reserve(bars.size());
    highs.reserve(bars.size());
    lows.reserve(bars.size());
    for (const auto& b : bars) {
        closes.push_back(mt5::get<4>(b));
        highs.push_back(mt5::get<2>(b));
        lows.push_back(mt5::get<3>(b));
    }
    MarketData m;
    m.symbol = symbol;
    m.current_price = tick.ask;
    m.bid = tick.bid;
    m.ask = tick.ask;
    m.spread = info.spread;
    m.ma5 = mean_last(closes, 5);
    m.ma10 = mean_last(closes, 10);
    m.ma20 = mean_last(closes, 20);
    m.atr = calculate_atr(highs, lows, closes, kIndicatorPeriod);
    m.rsi = calculate_rsi(closes, kIndicatorPeriod);
    m.trend = trend_word(m.ma5, m.ma10, m.ma20);
    m.high_20 = *std::max_element(highs.end() - 20, highs.end());
    m.low_20 = *std::min_element(lows.end() - 20, lows.end());
    for (auto it = bars.end() - 5; it != bars.end(); ++it) m.volume += mt5::get<5>(*it);
    m.point = info.point;
    m.digits = info.digits;
    return m;
}

}  // namespace autotrade
