// The order requests and the level reader, without a window.
#include <gtest/gtest.h>

#include "orders/requests.hpp"

namespace {

// The builder takes finished prices and passes them through; distances are worked out by its
// callers. The third argument is the side, and false makes it a sell.
TEST(OpenRequest, MarketDealWithTheHouseTerms) {
    mt5::TradeRequest r = orders::open_request("XAUUSD", 0.1, false, 2000.3, 2002.3, 1996.3,
                                               orders::kAutoMagic, "AutoTrade_SELL");
    EXPECT_EQ(r.action(), mt5::TRADE_ACTION_DEAL);
    EXPECT_EQ(r.type(), mt5::ORDER_TYPE_SELL);
    EXPECT_EQ(r.symbol(), "XAUUSD");
    EXPECT_DOUBLE_EQ(r.price().value(), 2000.3);
    EXPECT_DOUBLE_EQ(r.sl().value(), 2002.3);
    EXPECT_DOUBLE_EQ(r.tp().value(), 1996.3);
    EXPECT_EQ(r.deviation(), 20u);
    EXPECT_EQ(r.magic(), 999888u);
    EXPECT_EQ(r.comment(), "AutoTrade_SELL");
    EXPECT_EQ(r.type_time(), mt5::ORDER_TIME_GTC);
    EXPECT_EQ(r.type_filling(), mt5::ORDER_FILLING_IOC);
}

TEST(CloseRequest, OppositeSideAtThatSidesPriceWithTheTicket) {
    mt5::Tick tick;
    tick.bid = 1.085;
    tick.ask = 1.0851;
    // A BUY is closed by selling at the bid, 1.085, and a SELL by buying at the ask, 1.0851. The
    // ticket ties the deal to the position; without it the request would read as a new order.
    for (int type : {mt5::POSITION_TYPE_BUY, mt5::POSITION_TYPE_SELL}) {
        mt5::TradePosition p;
        p.ticket = 42;
        p.symbol = "EURUSD";
        p.volume = 0.3;
        p.type = type;
        mt5::TradeRequest r = orders::close_request(p, tick, "close");
        const bool buy = type == mt5::POSITION_TYPE_BUY;
        EXPECT_EQ(r.type(), buy ? mt5::ORDER_TYPE_SELL : mt5::ORDER_TYPE_BUY);
        EXPECT_DOUBLE_EQ(r.price().value(), buy ? tick.bid : tick.ask);
        EXPECT_EQ(r.position().value_or(0), 42u);
        EXPECT_DOUBLE_EQ(r.volume().value(), 0.3);
        EXPECT_EQ(r.magic(), orders::kManualMagic);
    }
}

// An empty field reads as 0, while nullopt means unreadable. Negative numbers come through as
// numbers, so refusing them is up to the caller. strtod would take inf, nan and 0x10, so the
// reader has to reject them on its own, along with leftover text such as in 1.2.3.
TEST(ReadLevel, PlainNumbersOnly) {
    const struct {
        const char* text;
        std::optional<double> level;
    } cases[] = {
        {"", 0.0},   {"  1.5 ", 1.5}, {"-2", -2.0},  {"1e3", 1000.0}, {".5", 0.5}, {"abc", {}},   {"inf", {}},
        {"nan", {}}, {"0x10", {}},    {"1e400", {}}, {"1.2.3", {}},   {"1e", {}},  {"1_000", {}}, {"+", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(orders::read_level(c.text), c.level) << '"' << c.text << '"';
}

}  // namespace
