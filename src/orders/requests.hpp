#pragma once
// Trade requests of the order operations and the texts they read back.
#include <optional>
#include <string>
#include <string_view>

#include "mt5/mt5.hpp"

namespace orders {

// Orders placed by hand and every close carry the first, the engine's orders the second.
inline constexpr std::uint64_t kManualMagic = 123456;
inline constexpr std::uint64_t kAutoMagic = 999888;
inline constexpr std::uint64_t kDeviation = 20;

// A market deal that opens a position: a buy at `price` unless `buy` is false.
mt5::TradeRequest open_request(const std::string& symbol, double volume, bool buy, double price, double sl,
                               double tp, std::uint64_t magic, const std::string& comment);

// The opposite deal that closes the whole position at the tick's price on that side.
mt5::TradeRequest close_request(const mt5::TradePosition& position, const mt5::Tick& tick,
                                const std::string& comment);

// order_send, with a missing result turned into an error naming the library's reason.
mt5::OrderSendResult send(const mt5::TradeRequest& request);
// The result of an order_send just made; none throws as send() does.
mt5::OrderSendResult required(std::optional<mt5::OrderSendResult> result);

// The stops of an opening order: price levels as given, or distances in
// points from the order's price (not above 0: none).
struct Stops {
    bool in_points = false;
    double sl = 0;
    double tp = 0;
};

// What came of an opening order.
struct Opening {
    std::string refused;                         // not empty: nothing was sent, and why
    std::optional<mt5::OrderSendResult> result;  // none: refused, or the terminal gave no result
};

// The one way to open a position: selects `symbol`, reads its record and its
// tick, and sends a deal at the quote's side (the ask for a buy, the bid for
// a sell). Refused with "品种 {symbol} 不存在" or "无法获取报价".
Opening open_position(const std::string& symbol, double lots, bool buy, const Stops& stops,
                      std::uint64_t magic, const std::string& comment);

// A price level typed by the trader: blanks around an optionally signed
// decimal with an optional exponent; empty text reads as 0. No value for
// anything else, a number beyond the range of double included.
std::optional<double> read_level(std::string_view text);

}  // namespace orders
