// The texts of the quote line and of the positions table's cells.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "terminal/view_text.hpp"

namespace {

// The spread is an input of its own and is not worked out from ask and bid.
struct QuoteCase {
    const char* name;
    double ask, bid;
    int spread;
    const char* line;
};

// Five decimals are used for every symbol, yen pairs and metals included: 2650.123456 becomes
// 2650.12346. The trailing space is part of the expected line.
const QuoteCase kQuotes[] = {
    {"yen_pair_five_decimals", 147.123, 147.108, 15, "买价: 147.12300    卖价: 147.10800    点差: 15 "},
    {"five_digit_pair", 1.08512, 1.08504, 8, "买价: 1.08512    卖价: 1.08504    点差: 8 "},
    {"metal_rounds_to_five", 2650.123456, 2649.9, 22, "买价: 2650.12346    卖价: 2649.90000    点差: 22 "},
    {"zero_spread", 0.66, 0.66, 0, "买价: 0.66000    卖价: 0.66000    点差: 0 "},
};

class QuoteLine : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteLine, ShowsAskBidAndSpread) {
    const QuoteCase& c = GetParam();
    EXPECT_EQ(terminal::quote_line(c.ask, c.bid, c.spread), c.line);
}

INSTANTIATE_TEST_SUITE_P(Formats, QuoteLine, ::testing::ValuesIn(kQuotes),
                         [](const auto& info) { return std::string(info.param.name); });

// Holds the identity, volume and prices fixed, so a row differs only in type, profit and the two
// levels.
mt5::TradePosition position(int type, double profit, double sl, double tp) {
    mt5::TradePosition p;
    p.ticket = 1000042;
    p.symbol = "EURUSD";
    p.type = type;
    p.volume = 0.1;
    p.price_open = 1.0851;
    p.price_current = 1.08525;
    p.profit = profit;
    p.sl = sl;
    p.tp = tp;
    return p;
}

struct CellCase {
    const char* name;
    mt5::TradePosition p;
    std::vector<std::string> cells;
};

// Type 0 reads BUY and the other types here, 7 included, read SELL. A level of 0 prints as "-".
// The arrow follows the profit before rounding: -0.001 gives a down arrow with "-0.00", while
// exactly 0 counts as up.
const CellCase kCells[] = {
    {"buy_with_profit_and_levels",
     position(0, 1.5, 1.083, 1.089),
     {"1000042", "EURUSD", "BUY", "0.10", "1.08510", "1.08525", "↑ 1.50", "1.08300", "1.08900"}},
    {"sell_zero_profit_no_levels",
     position(1, 0.0, 0.0, 0.0),
     {"1000042", "EURUSD", "SELL", "0.10", "1.08510", "1.08525", "↑ 0.00", "-", "-"}},
    {"other_type_is_sell_loss",
     position(7, -12.5, 0.0, 1.2),
     {"1000042", "EURUSD", "SELL", "0.10", "1.08510", "1.08525", "↓ -12.50", "-", "1.20000"}},
    {"tiny_loss_keeps_its_sign",
     position(0, -0.001, 1.0, 0.0),
     {"1000042", "EURUSD", "BUY", "0.10", "1.08510", "1.08525", "↓ -0.00", "1.00000", "-"}},
};

class PositionCells : public ::testing::TestWithParam<CellCase> {};

// Comparing whole vectors also checks the number and order of the cells.
TEST_P(PositionCells, FollowTheColumnFormats) {
    EXPECT_EQ(terminal::position_cells(GetParam().p), GetParam().cells);
}

INSTANTIATE_TEST_SUITE_P(Rows, PositionCells, ::testing::ValuesIn(kCells),
                         [](const auto& info) { return std::string(info.param.name); });

// The parameterized suite is registered as Rows/PositionCells, so this plain test can use the same
// name.
TEST(PositionCells, LargeTicketAndVolumeRounding) {
    mt5::TradePosition p = position(0, 1234567.891, 0, 0);
    // 2^64 - 1 shows that the ticket is printed as unsigned: a signed 64-bit reading would give
    // -1, and a detour through double would end in 616.
    p.ticket = std::numeric_limits<std::uint64_t>::max();
    p.volume = 1.005;  // binary value just below: rounds down like printf
    p.symbol = "XAUUSD.m";
    auto cells = terminal::position_cells(p);
    EXPECT_EQ(cells[0], "18446744073709551615");
    EXPECT_EQ(cells[1], "XAUUSD.m");
    EXPECT_EQ(cells[3], "1.00");
    EXPECT_EQ(cells[6], "↑ 1234567.89");
}

}  // namespace
