// Profit, margin and equity of open positions at the current prices.
#include <cmath>

#include "mt5/sim_fixture.hpp"

namespace {

using namespace mt5;
using mt5test::close_deal;

// One row drives a whole ProfitTest run. A buy opens at the ask and a sell at the bid, and each is
// valued on the opposite side of the second tick. The first row sells 0.01 lot at 1.09301 and is
// valued at the ask of 1.10104, so -0.00803 x 1000 = -8.03.
struct ProfitCase {
    const char* name;
    const char* symbol;
    int type;
    double volume;
    double open_bid, open_ask;  // the tick the position opens on
    double bid, ask;            // the tick it is valued on
    // Rounded to cents. A USDJPY result arises in yen and is divided by the price it is valued at:
    // the first one-lot buy gains (108.483 - 108.183) x 100000 = 30000 yen, and 30000 / 108.483
    // gives 276.54.
    double profit;              // USD
};

// The worked figures: EURUSD from a documented positions list, USDJPY from
// the documented profit of 300 points on one lot, XAUUSD at 100 oz a lot.
const ProfitCase kProfitCases[] = {
    {"eurusd_sell_loss", "EURUSD", ORDER_TYPE_SELL, 0.01, 1.09301, 1.09313, 1.10099, 1.10104, -8.03},
    {"eurusd_buy_gain", "EURUSD", ORDER_TYPE_BUY, 0.02, 1.09524, 1.09536, 1.10099, 1.10104, 11.26},
    {"usdjpy_buy_gain", "USDJPY", ORDER_TYPE_BUY, 1.0, 108.178, 108.183, 108.483, 108.488, 276.54},
    {"usdjpy_sell_gain", "USDJPY", ORDER_TYPE_SELL, 1.0, 108.178, 108.183, 107.873, 107.878, 278.09},
    {"usdjpy_buy_loss", "USDJPY", ORDER_TYPE_BUY, 1.0, 108.178, 108.183, 107.883, 107.888, -278.08},
    {"xauusd_buy_gain", "XAUUSD", ORDER_TYPE_BUY, 1.0, 2499.70, 2500.00, 2510.00, 2510.30, 1000.00},
    {"xauusd_sell_gain", "XAUUSD", ORDER_TYPE_SELL, 1.0, 2510.00, 2510.30, 2499.70, 2500.00, 1000.00},
    {"xauusd_buy_loss", "XAUUSD", ORDER_TYPE_BUY, 1.0, 2499.70, 2500.00, 2490.00, 2490.30, -1000.00},
};

using ValuationTest = mt5test::SimTest;

// TEST_P needs a fixture that carries the parameter, which the ValuationTest alias does not.
class ProfitTest : public mt5test::SimTest, public ::testing::WithParamInterface<ProfitCase> {};

TEST_P(ProfitTest, FloatingProfitEquityAndTheBookedClose) {
    const ProfitCase& c = GetParam();
    sim::set_tick(c.symbol, c.open_bid, c.open_ask);
    ASSERT_NE(open(c.symbol, c.type, c.volume), 0u);
    sim::set_tick(c.symbol, c.bid, c.ask);

    const TradePosition p = positions().at(0);
    const bool buy = c.type == ORDER_TYPE_BUY;
    EXPECT_EQ(p.price_current, buy ? c.bid : c.ask);
    EXPECT_DOUBLE_EQ(p.profit, c.profit);

    const AccountInfo a = account_info().value();
    EXPECT_DOUBLE_EQ(a.profit, c.profit);
    EXPECT_DOUBLE_EQ(a.equity, a.balance + a.credit + a.profit);
    EXPECT_DOUBLE_EQ(a.margin_free, a.equity - a.margin);
    EXPECT_DOUBLE_EQ(a.margin_level, a.equity / a.margin * 100);
    // While the position is open its profit shows in equity alone; the balance moves at the close.
    EXPECT_EQ(a.balance, 10000.0);

    // Closing at the very price the position was valued at must book the floating profit to the
    // cent, with no other change to the balance.
    const auto r = order_send(close_deal(p, p.price_current));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->retcode, TRADE_RETCODE_DONE) << r->comment;
    EXPECT_DOUBLE_EQ(balance(), 10000.0 + c.profit);
    EXPECT_EQ(account_info()->margin, 0.0);
    // With no margin in use the ratio would divide by zero, so the level is expected to read 0.
    EXPECT_EQ(account_info()->margin_level, 0.0);
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ProfitTest, ::testing::ValuesIn(kProfitCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct MarginCase {
    const char* symbol;
    double bid, ask;
    // The buy opens at the ask, so EURUSD needs 10000 x 1.09910 / 100 = 109.91. USDJPY has the
    // dollar as its base currency, so its price drops out: 10000 / 100 = 100.00.
    double margin;  // of a 0.1 lot buy at 1:100
};

// Documented margins of 0.1 lot at 1:100 (base currency converted at the
// price); metals at contract x price / leverage.
const MarginCase kMarginCases[] = {
    {"EURUSD", 1.09898, 1.09910, 109.91}, {"GBPUSD", 1.22715, 1.22730, 122.73},
    {"USDJPY", 107.980, 107.995, 100.00}, {"XAUUSD", 2499.70, 2500.00, 250.00},
    {"XAGUSD", 29.970, 30.000, 150.00},
};

class MarginTest : public mt5test::SimTest, public ::testing::WithParamInterface<MarginCase> {};

TEST_P(MarginTest, MarginOfATenthLot) {
    const MarginCase& c = GetParam();
    sim::set_tick(c.symbol, c.bid, c.ask);
    ASSERT_NE(open(c.symbol, ORDER_TYPE_BUY, 0.1), 0u);
    const AccountInfo a = account_info().value();
    EXPECT_DOUBLE_EQ(a.margin, c.margin);
    EXPECT_DOUBLE_EQ(a.margin_free, a.equity - c.margin);
}

// The symbol names the test here, so a second row for the same symbol would clash.
INSTANTIATE_TEST_SUITE_P(Cases, MarginTest, ::testing::ValuesIn(kMarginCases),
                         [](const auto& info) { return std::string(info.param.symbol); });

// The two EURUSD positions count separately, each from its own opening price. The four profits add
// up to -55.89, which also has to be the sum over the position list.
TEST_F(ValuationTest, EquityIdentityOverSeveralSymbolsAndSides) {
    sim::set_tick("EURUSD", 1.10000, 1.10012);
    sim::set_tick("USDJPY", 150.000, 150.015);
    sim::set_tick("XAUUSD", 2500.00, 2500.30);
    open("EURUSD", ORDER_TYPE_BUY, 0.5);
    open("USDJPY", ORDER_TYPE_SELL, 0.3);
    open("XAUUSD", ORDER_TYPE_SELL, 0.2);
    open("EURUSD", ORDER_TYPE_SELL, 0.1);
    sim::set_tick("EURUSD", 1.10250, 1.10262);
    sim::set_tick("USDJPY", 149.500, 149.515);
    sim::set_tick("XAUUSD", 2512.00, 2512.30);

    const AccountInfo a = account_info().value();
    double profit = 0;
    for (const TradePosition& p : positions()) profit += p.profit;
    EXPECT_NEAR(a.profit, profit, 1e-9);
    EXPECT_NEAR(a.equity, a.balance + a.credit + a.profit, 1e-9);
    EXPECT_NEAR(a.margin_free, a.equity - a.margin, 1e-9);
    // EURUSD +0.5 lot: (1.10250-1.10012)*50000 = 119.00; -0.1: (1.10000-1.10262)*10000 = -26.20;
    // USDJPY -0.3: (150.000-149.515)*30000/149.515 = 97.31; XAUUSD -0.2: (2500.00-2512.30)*20 = -246.00.
    EXPECT_NEAR(a.profit, 119.00 - 26.20 + 97.31 - 246.00, 1e-9);
}

TEST_F(ValuationTest, TickValueIsInTheAccountCurrency) {
    sim::set_tick("USDJPY", 150.000, 150.015);
    sim::set_tick("EURUSD", 1.10000, 1.10012);
    // One tick of 0.001 on 100000 dollars is 100 yen, or about 0.6667 dollars at the bid of
    // 150.000. The tolerance is tight enough that converting at the ask would fail. The two
    // dollar-quoted symbols below need no conversion.
    EXPECT_NEAR(symbol_info("USDJPY")->trade_tick_value, 0.001 * 100000 / 150.000, 1e-12);
    EXPECT_NEAR(symbol_info("EURUSD")->trade_tick_value, 1.0, 1e-12);
    EXPECT_NEAR(symbol_info("XAUUSD")->trade_tick_value, 1.0, 1e-12);
}

}  // namespace
