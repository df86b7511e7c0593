#include "orders/requests.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace orders {

mt5::TradeRequest open_request(const std::string& symbol, double volume, bool buy, double price, double sl,
                               double tp, std::uint64_t magic, const std::string& comment) {
    return mt5::TradeRequest{}
        .action(mt5::TRADE_ACTION_DEAL)
        .symbol(symbol)
        .volume(volume)
        .type(buy ? mt5::ORDER_TYPE_BUY : mt5::ORDER_TYPE_SELL)
        .price(price)
        .sl(sl)
        .tp(tp)
        .deviation(kDeviation)
        .magic(magic)
        .comment(comment)
        .type_time(mt5::ORDER_TIME_GTC)
        .type_filling(mt5::ORDER_FILLING_IOC);
}

mt5::TradeRequest close_request(const mt5::TradePosition& position, const mt5::Tick& tick,
                                const std::string& comment) {
    mt5::TradeRequest request = mt5::TradeRequest{}
                                    .action(mt5::TRADE_ACTION_DEAL)
                                    .symbol(position.symbol)
                                    .volume(position.volume)
                                    .position(position.ticket)
                                    .deviation(kDeviation)
                                    .magic(kManualMagic)
                                    .comment(comment)
                                    .type_time(mt5::ORDER_TIME_GTC)
                                    .type_filling(mt5::ORDER_FILLING_IOC);
    // Without the ticket the deal would open a new opposite position instead.
    if (position.type == mt5::POSITION_TYPE_BUY)
        request.type(mt5::ORDER_TYPE_SELL).price(tick.bid);
    else
        request.type(mt5::ORDER_TYPE_BUY).price(tick.ask);
    return request;
}

mt5::OrderSendResult send(const mt5::TradeRequest& request) {
    auto result = mt5::order_send(request);
    if (!result) throw std::runtime_error("order_send 无返回结果 " + mt5::last_error().str());
    return *std::move(result);
}

namespace {
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Length of the run of digits at `i`.
std::size_t digits_at(std::string_view s, std::size_t i) {
    std::size_t n = 0;
    while (i + n < s.size() && is_digit(s[i + n])) ++n;
    return n;
}
}  // namespace

std::optional<double> read_level(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    if (text.empty()) return 0.0;

    // Only the plain number form: no "inf", "nan", hex or digit separators.
    bool negative = text.front() == '-';
    if (text.front() == '+' || text.front() == '-') text.remove_prefix(1);
    std::size_t whole = digits_at(text, 0);
    std::size_t i = whole;
    std::size_t fraction = 0;
    if (i < text.size() && text[i] == '.') {
        fraction = digits_at(text, i + 1);
        i += 1 + fraction;
    }
    if (whole == 0 && fraction == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        std::size_t exponent = digits_at(text, j);
        if (exponent == 0) return std::nullopt;
        i = j + exponent;
    }
    if (i != text.size()) return std::nullopt;

    double value = 0;
    // Out of range either way (1e400, 1e-400) is no price anyone means.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace orders
