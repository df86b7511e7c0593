// Stops and targets executed by the price.
#include <chrono>
#include <vector>

#include "base/numtext.hpp"
#include "mt5/sim_fixture.hpp"

namespace {

using namespace mt5;
using namespace std::chrono_literals;

// Added to each path Bid to make the Ask. It equals the gap of the opening quote, 1.10012 -
// 1.10000, so the spread stays the same along the whole path.
constexpr double kSpread = 0.00012;  // EURUSD

// A level of 0 means that the level is not set. Buys are closed against the Bid and sells against
// the Ask, which is why the sell paths stop short of their levels by the spread.
struct LevelCase {
    const char* name;
    int type;
    double sl, tp;
    std::vector<double> bids;  // the path after the open at 1.10000 / 1.10012
    int closes_at;             // index into the path; -1: stays open
    int reason;
    double price;  // of the closing deal
};

const LevelCase kLevelCases[] = {
    {"buy_sl_exactly", ORDER_TYPE_BUY, 1.09900, 0, {1.09950, 1.09900, 1.09800}, 1, DEAL_REASON_SL, 1.09900},
    {"buy_sl_gapped", ORDER_TYPE_BUY, 1.09900, 0, {1.09950, 1.09850}, 1, DEAL_REASON_SL, 1.09850},
    {"buy_sl_missed_by_a_point", ORDER_TYPE_BUY, 1.09900, 0, {1.09950, 1.09901, 1.10000}, -1, 0, 0},
    {"buy_tp_exactly", ORDER_TYPE_BUY, 0, 1.10100, {1.10050, 1.10100}, 1, DEAL_REASON_TP, 1.10100},
    {"buy_tp_by_the_ask_only", ORDER_TYPE_BUY, 0, 1.10100, {1.10090}, -1, 0, 0},
    {"sell_sl_exactly", ORDER_TYPE_SELL, 1.10100, 0, {1.10050, 1.10088}, 1, DEAL_REASON_SL, 1.10100},
    {"sell_sl_reached_by_the_ask", ORDER_TYPE_SELL, 1.10100, 0, {1.10090}, 0, DEAL_REASON_SL, 1.10102},
    {"sell_tp_exactly", ORDER_TYPE_SELL, 0, 1.09900, {1.09950, 1.09888}, 1, DEAL_REASON_TP, 1.09900},
    {"sell_tp_by_the_bid_only", ORDER_TYPE_SELL, 0, 1.09900, {1.09900, 1.09895}, -1, 0, 0},
    {"both_levels_first_reached_wins",
     ORDER_TYPE_BUY,
     1.09900,
     1.10100,
     {1.10050, 1.10120, 1.09800},
     1,
     DEAL_REASON_TP,
     1.10120},
};

class LevelTest : public mt5test::SimTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LevelTest, PathClosesThePositionAtTheLevel) {
    const LevelCase& c = GetParam();
    sim::set_tick("EURUSD", 1.10000, 1.10012);
    const Ticket t = open("EURUSD", c.type, 0.1, c.sl, c.tp);
    ASSERT_NE(t, 0u);
    // A buy opens at the Ask and a sell at the Bid; the profit below is measured from this price.
    const double price_open = c.type == ORDER_TYPE_BUY ? 1.10012 : 1.10000;
    for (std::size_t i = 0; i < c.bids.size(); ++i) {
        clock_->advance(1s);
        sim::set_tick("EURUSD", c.bids[i], c.bids[i] + kSpread);
        // Stays true for the steps after the close, so prices that follow, such as 1.09800 after a
        // filled target, must not bring the position back.
        const bool closed = c.closes_at >= 0 && static_cast<int>(i) >= c.closes_at;
        ASSERT_EQ(positions_get(t)->empty(), closed) << "after step " << i;
    }
    if (c.closes_at < 0) {
        // An open position has only floating profit, so the balance is still the starting one.
        EXPECT_EQ(balance(), 10000.0);
        return;
    }
    const sim::Deal out = sim::deals().back();
    EXPECT_EQ(out.entry, DEAL_ENTRY_OUT);
    EXPECT_EQ(out.position_id, t);
    EXPECT_EQ(out.reason, c.reason);
    EXPECT_EQ(out.price, c.price);
    // The comment carries the level that was set, not the fill: the gapped stop is closed at
    // 1.09850 but still reads "[sl 1.09900]".
    EXPECT_EQ(out.comment, std::string(c.reason == DEAL_REASON_SL ? "[sl " : "[tp ") +
                               (c.reason == DEAL_REASON_SL ? base::fixed(c.sl, 5) : base::fixed(c.tp, 5)) +
                               "]");
    // 0.1 lot of 100000 is 10000 units, hence the factor below. A buy stopped at 1.09900 gives
    // (1.09900 - 1.10012) * 10000 = -11.20.
    const double move = c.type == ORDER_TYPE_BUY ? c.price - price_open : price_open - c.price;
    EXPECT_NEAR(out.profit, move * 10000, 1e-9);
    EXPECT_NEAR(balance(), 10000.0 + out.profit, 1e-9);
    EXPECT_EQ(positions_total(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LevelTest, ::testing::ValuesIn(kLevelCases),
                         [](const auto& info) { return std::string(info.param.name); });

class WalkingLevelTest : public mt5test::SimTest {
protected:
    mt5::sim::Options options() const override {
        auto o = SimTest::options();
        o.random_walk = true;
        return o;
    }
};

// With the walk on, the levels are checked on every tick of the clock's
// advance, not only at the next call.
TEST_F(WalkingLevelTest, WalkReachesTightLevelsOnItsOwn) {
    // Levels two points from the Bid would fall within a positive minimum stop distance, so that
    // distance is removed before the order is sent.
    sim::update_symbol("EURUSD", [](SymbolInfo& s) { s.trade_stops_level = 0; });
    const Tick t = tick("EURUSD");
    const Ticket buy = open("EURUSD", ORDER_TYPE_BUY, 0.1, t.bid - 0.00002, t.bid + 0.00002);
    ASSERT_NE(buy, 0u);
    clock_->advance(10min);
    EXPECT_TRUE(positions_get(buy)->empty());
    const sim::Deal out = sim::deals().back();
    EXPECT_TRUE(out.reason == DEAL_REASON_SL || out.reason == DEAL_REASON_TP);
    // Each step moves about a point, so the fill lies within a few points of the level.
    const double level = out.reason == DEAL_REASON_SL ? t.bid - 0.00002 : t.bid + 0.00002;
    EXPECT_NEAR(out.price, level, 0.00010);
    // Strictly before the end of the ten minutes: a fill stamped with the final clock time would
    // mean the levels were looked at only once the advance was over.
    EXPECT_LT(out.time_msc, (mt5test::kStartSeconds + 600) * 1000);
}

}  // namespace
