/*
 * Builds the terminal's trade requests and sends them. open_position runs the whole opening: it
 * gets the symbol's record and quote, turns the stops into price levels and sends what
 * open_request fills in. Closing is split: close_request only builds the deal, and send() or
 * required() turns a missing result into an exception. read_level parses the levels a trader
 * types.
 */
#include "orders/requests.hpp"

#include <stdexcept>

#include "base/levels.hpp"
#include "base/numtext.hpp"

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

// A buy is closed by selling at the bid, a sell by buying at the ask.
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
    return required(mt5::order_send(request));
}

// last_error describes the latest library call, so no other call may come between order_send and
// this check.
mt5::OrderSendResult required(std::optional<mt5::OrderSendResult> result) {
    if (!result) throw std::runtime_error("order_send 无返回结果 " + mt5::last_error().str());
    return *std::move(result);
}

Opening open_position(const std::string& symbol, double lots, bool buy, const Stops& stops,
                      std::uint64_t magic, const std::string& comment) {
    // Selecting comes first because the terminal gives quotes for symbols in its market watch. A
    // failure here is not tested; an unknown symbol is refused at the next step.
    mt5::symbol_select(symbol, true);
    auto info = mt5::symbol_info(symbol);
    if (!info) return Opening{.refused = "品种 " + symbol + " 不存在", .result = std::nullopt};
    auto tick = mt5::symbol_info_tick(symbol);
    if (!tick) return Opening{.refused = "无法获取报价", .result = std::nullopt};
    const double price = buy ? tick->ask : tick->bid;
    double sl = stops.sl;
    double tp = stops.tp;
    // For a buy at 2000.00 with a point of 0.01, distances of 500 and 1000 give a stop at 1995.00
    // and a target at 2010.00; a sell mirrors them.
    if (stops.in_points) {
        sl = base::level_at_distance(buy, true, price, stops.sl, info->point);
        tp = base::level_at_distance(buy, false, price, stops.tp, info->point);
    }
    // An empty refused does not mean success: result may still be absent or carry a failing
    // retcode.
    return Opening{.refused = {},
                   .result = mt5::order_send(open_request(symbol, lots, buy, price, sl, tp, magic, comment))};
}

// The sign is kept, so "-5" reads as -5 and callers must reject negatives themselves. The empty
// test follows the trimming, so blanks alone read as 0.
std::optional<double> read_level(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r')))
        text.remove_prefix(1);
    if (text.empty()) return 0.0;
    return base::read_decimal(text);
}

}  // namespace orders
