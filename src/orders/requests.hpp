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

// A price level typed by the trader: blanks around an optionally signed
// decimal with an optional exponent; empty text reads as 0. No value for
// anything else, a number beyond the range of double included.
std::optional<double> read_level(std::string_view text);

}  // namespace orders
