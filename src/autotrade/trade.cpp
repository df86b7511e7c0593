/*
 * Works out an order's size and fallback levels, and describes the order afterwards as a note and
 * as a JSON record. The functions share no state and work from their arguments alone. Signal
 * members are read through member_or, so an absent one takes a default; the note prints them in
 * place, while the record takes its own deep copies.
 */
#include "autotrade/trade.hpp"

#include <algorithm>
#include <cmath>

#include "base/json_read.hpp"
#include "base/levels.hpp"
#include "base/numtext.hpp"
#include "base/pytext.hpp"

namespace autotrade {

double fallback_level(bool buy, bool stop_loss, double price, double distance_points, double point,
                      int digits) {
    const double level = base::level_at_distance(buy, stop_loss, price, distance_points, point);
    // The clamp keeps the scale between 1 and 1e10 whatever `digits` holds. A buy's stop-loss 100
    // points of 0.01 below 2345.678 is 2344.678; with 2 digits that becomes 234467.8, then 234468,
    // then 2344.68. A level of 0 stays 0.
    const double scale = std::pow(10.0, std::clamp(digits, 0, 10));
    return std::round(level * scale) / scale;
}

namespace {

using Json = nlohmann::ordered_json;

// The signal's member, or `fallback` (which must outlive the use).
const Json& member_or(const Json& signal, const char* key, const Json& fallback) {
    const auto it = signal.find(key);
    return it == signal.end() ? fallback : *it;
}

// A copy for the record: the signal came from outside, so it is copied without recursion.
Json value_or(const Json& signal, const char* key, const Json& fallback) {
    return base::copy_json(member_or(signal, key, fallback));
}

}  // namespace

std::string trade_note(const std::string& action, double lots, const std::string& symbol,
                       const nlohmann::ordered_json& signal, const nlohmann::ordered_json& sl,
                       const nlohmann::ordered_json& tp) {
    // The default values are temporaries that live until the whole expression ends, so the
    // references from member_or are still valid inside py_str. Storing such a reference in a
    // variable first would leave it dangling.
    return "🤖 自动交易: " + action + " " + base::shortest(lots) + "手 " + symbol + "\n" +
           "📊 理由: " + base::py_str(member_or(signal, "reason", "AI信号")) + "\n" +
           "🎯 置信度: " + base::py_str(member_or(signal, "confidence", 0)) + "%\n" +
           "📈 止损: " + base::py_str(sl) + ", 止盈: " + base::py_str(tp);
}

std::string refusal_note(const AutoOrderResult& result) {
    return "Total_positions=" + result.Total_positions.value_or("None");
}

nlohmann::ordered_json trade_record(const std::string& timestamp, const nlohmann::ordered_json& signal,
                                    const std::string& symbol, double lots, const AutoOrderResult& result) {
    nlohmann::ordered_json r = nlohmann::ordered_json::object();
    // Room for all nine keys: an ordered object that grows copies its members.
    r.get_ref<nlohmann::ordered_json::object_t&>().reserve(9);
    r["timestamp"] = timestamp;
    r["symbol"] = symbol;
    r["action"] = value_or(signal, "action", nullptr);
    r["volume"] = lots;
    // Without a price the record holds the integer 0, so the key is present either way.
    r["price"] = result.price ? nlohmann::ordered_json(*result.price) : nlohmann::ordered_json(0);
    r["confidence"] = value_or(signal, "confidence", 0);
    r["reason"] = value_or(signal, "reason", "");
    r["sl"] = value_or(signal, "suggested_sl", 0);
    r["tp"] = value_or(signal, "suggested_tp", 0);
    return r;
}

double lot_size(double equity, double risk_per_trade, double confidence, double stop_distance_points,
                double contract_size, double point, double volume_max) {
    constexpr double kMinLots = 0.01;
    const double point_value = contract_size * point;
    // Written as !(x > 0) so that NaN is caught along with zero and negative values.
    if (!(point_value > 0) || !(stop_distance_points > 0)) return kMinLots;
    // Equity 10000 at risk 0.01 puts 100 at stake; a stop 200 points away with a point value of 1
    // gives 0.5 lots, and a confidence of 80 cuts that to 0.4.
    double lots = equity * risk_per_trade / (stop_distance_points * point_value);
    lots *= confidence / 100;
    // Must come before the clamp, which would turn an infinite size into the full cap.
    if (!std::isfinite(lots)) return kMinLots;
    const double cap = volume_max == 0 ? 1.0 : volume_max;
    // The minimum is applied last, so it wins over a cap below 0.01.
    lots = std::max(kMinLots, std::min(lots, cap));
    // Hundredths, ties to the even one (the default rounding mode).
    return std::nearbyint(lots * 100) / 100;
}

}  // namespace autotrade
