// Symbols, the price walk and the bars built on it.
#include <cmath>
#include <vector>

#include "mt5/sim_fixture.hpp"

namespace {

using namespace mt5;
using namespace std::chrono_literals;

using MarketTest = mt5test::SimTest;

// The values that differ between symbols; what all of them share, such as the volume limits and
// filling modes, is written directly into the test.
struct SpecCase {
    const char* name;
    int digits;
    double contract;
    const char* profit_currency;
    int calc_mode;
};

const SpecCase kSpecs[] = {
    {"XAUUSD", 2, 100, "USD", SYMBOL_CALC_MODE_CFDLEVERAGE},
    {"EURUSD", 5, 100000, "USD", SYMBOL_CALC_MODE_FOREX},
    {"GBPUSD", 5, 100000, "USD", SYMBOL_CALC_MODE_FOREX},
    {"USDJPY", 3, 100000, "JPY", SYMBOL_CALC_MODE_FOREX},
    {"AUDUSD", 5, 100000, "USD", SYMBOL_CALC_MODE_FOREX},
    {"XAGUSD", 3, 5000, "USD", SYMBOL_CALC_MODE_CFDLEVERAGE},
};

TEST_F(MarketTest, PanelSymbolsHaveRealisticSpecifications) {
    for (const SpecCase& c : kSpecs) {
        const auto s = symbol_info(c.name);
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ(s->digits, c.digits) << c.name;
        // Five digits give a point of 0.00001 and two digits give 0.01. The comparison allows for
        // the last bits, as pow need not return the same double as the stored constant.
        EXPECT_DOUBLE_EQ(s->point, std::pow(10.0, -c.digits)) << c.name;
        EXPECT_DOUBLE_EQ(s->trade_tick_size, s->point) << c.name;
        EXPECT_EQ(s->trade_contract_size, c.contract) << c.name;
        EXPECT_EQ(s->currency_profit, c.profit_currency) << c.name;
        EXPECT_EQ(s->trade_calc_mode, c.calc_mode) << c.name;
        EXPECT_EQ(s->volume_min, 0.01) << c.name;
        EXPECT_EQ(s->volume_max, 500.0) << c.name;
        EXPECT_EQ(s->volume_step, 0.01) << c.name;
        EXPECT_EQ(s->filling_mode, SYMBOL_FILLING_FOK | SYMBOL_FILLING_IOC) << c.name;
        EXPECT_GT(s->spread, 0) << c.name;
        EXPECT_GT(s->trade_stops_level, 0) << c.name;
        const Tick t = tick(c.name);
        // The quote difference divided by the point is rarely a whole number in floating point, so
        // it is rounded before it is compared with the spread in points.
        EXPECT_EQ(std::lround((t.ask - t.bid) / s->point), s->spread) << c.name;
        EXPECT_EQ(t.bid, s->bid);
        // Nothing has advanced the clock yet, so the first quote must carry the start time, here
        // in milliseconds.
        EXPECT_EQ(t.time_msc, mt5test::kStartSeconds * 1000);
    }
}

TEST_F(MarketTest, SymbolChangesReachTheQuote) {
    // The edit may itself call the library.
    sim::update_symbol("EURUSD", [](SymbolInfo& s) { s.spread = symbol_info("GBPUSD")->spread + 5; });
    const Tick t = tick("EURUSD");
    // The expected 20 is GBPUSD's spread of 15 points plus 5. The same number must then show in
    // the quote, in symbol_info and in the simulator's own specification.
    EXPECT_EQ(std::lround((t.ask - t.bid) / 0.00001), 20);
    EXPECT_EQ(symbol_info("EURUSD")->spread, 20);
    EXPECT_EQ(sim::symbol_spec("EURUSD").spread, 20);
    // An edit may change a symbol's properties but not its name; a rename is refused with an
    // exception.
    EXPECT_THROW(sim::update_symbol("EURUSD", [](SymbolInfo& s) { s.name = "EURUSD2"; }),
                 std::invalid_argument);
}

// Checks the rules that hold for any bar list, whatever its prices: times on the period's grid and
// strictly rising, the high and low enclosing the body, and at least one tick per bar. The last
// bar must be the forming one at `now`, closing at the current Bid. Missing periods are allowed,
// since only the order of the times is tested.
void expect_well_formed(const std::vector<Rate>& rows, std::int64_t seconds, double bid,
                        std::int64_t now = mt5test::kStartSeconds) {
    // Guards the calls to back() below. A failed ASSERT leaves only this helper, so the calling
    // test carries on.
    ASSERT_FALSE(rows.empty());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Rate& r = rows[i];
        EXPECT_EQ(r.time % seconds, 0) << i;
        if (i) {
            EXPECT_GT(r.time, rows[i - 1].time) << i;
        }
        EXPECT_LE(r.low, std::min(r.open, r.close)) << i;
        EXPECT_GE(r.high, std::max(r.open, r.close)) << i;
        EXPECT_GT(r.tick_volume, 0u) << i;
    }
    // Integer division floors the time to the start of its period: 7500 with a period of 3600
    // gives 2 * 3600 = 7200.
    EXPECT_EQ(rows.back().time, now / seconds * seconds);
    EXPECT_EQ(rows.back().close, bid);
}

TEST_F(MarketTest, HistoryIsLongOldestFirstAndEndsWithTheForming) {
    for (const char* symbol : {"EURUSD", "XAUUSD", "USDJPY"}) {
        const double bid = tick(symbol).bid;
        // Asks for far more bars than the test requires; the call returns what there is instead of
        // failing.
        const auto h1 = copy_rates_from_pos(symbol, TIMEFRAME_H1, 0, 100000).value();
        const auto h4 = copy_rates_from_pos(symbol, TIMEFRAME_H4, 0, 100000).value();
        EXPECT_GE(h1.size(), 1000u);
        EXPECT_GE(h4.size(), 1000u);
        expect_well_formed(h1, 3600, bid);
        expect_well_formed(h4, 14400, bid);
        // The newest generated bar closes where the live prices start.
        EXPECT_EQ(h1[h1.size() - 2].close, h1.back().open);
    }
}

// Each H4 bar is its four H1 bars taken together.
TEST_F(MarketTest, H4BarsAgreeWithH1Bars) {
    // Two prices two hours apart make the comparison cover bars built from live ticks as well as
    // the generated history.
    sim::set_bid("EURUSD", 1.0900);
    clock_->advance(2h);
    sim::set_bid("EURUSD", 1.0950);
    const auto h1 = copy_rates_from_pos("EURUSD", TIMEFRAME_H1, 0, 100000).value();
    const auto h4 = copy_rates_from_pos("EURUSD", TIMEFRAME_H4, 0, 100000).value();
    // Kept outside the loop so that the H1 list is walked once; each H4 bar goes on where the
    // previous one stopped.
    std::size_t j = 0;
    for (const Rate& bar : h4) {
        // The high starts at -1e300 and the low at 1e300, so the first H1 bar replaces both.
        Rate agg{bar.time, 0, -1e300, 1e300, 0, 0, 0, 0};
        bool first = true;
        for (; j < h1.size() && h1[j].time < bar.time + 14400; ++j) {
            // An H1 bar older than the H4 bar at hand would belong to no H4 bar, as the earlier
            // ones have already taken theirs.
            ASSERT_GE(h1[j].time, bar.time);
            if (first) agg.open = h1[j].open;
            first = false;
            agg.high = std::max(agg.high, h1[j].high);
            agg.low = std::min(agg.low, h1[j].low);
            agg.close = h1[j].close;
            agg.tick_volume += h1[j].tick_volume;
        }
        // Still true only if no H1 bar fell into this H4 bar, in which case the sums below would
        // compare nothing.
        ASSERT_FALSE(first) << bar.time;
        EXPECT_EQ(bar.open, agg.open) << bar.time;
        EXPECT_EQ(bar.high, agg.high) << bar.time;
        EXPECT_EQ(bar.low, agg.low) << bar.time;
        EXPECT_EQ(bar.close, agg.close) << bar.time;
        EXPECT_EQ(bar.tick_volume, agg.tick_volume) << bar.time;
    }
    // Shows that no H1 bar is left over after the last H4 bar.
    EXPECT_EQ(j, h1.size());
}

TEST_F(MarketTest, TicksBuildTheFormingBar) {
    const Rate before = copy_rates_from_pos("EURUSD", TIMEFRAME_H1, 0, 1)->at(0);
    clock_->advance(10s);
    // The Bid goes above the old high, then below the old low, then back to the open. That moves
    // the high and low once each, leaves the open alone and adds three ticks.
    sim::set_bid("EURUSD", before.high + 0.00050);
    clock_->advance(10s);
    sim::set_bid("EURUSD", before.low - 0.00050);
    clock_->advance(10s);
    sim::set_bid("EURUSD", before.open);
    Rate now = copy_rates_from_pos("EURUSD", TIMEFRAME_H1, 0, 1)->at(0);
    EXPECT_EQ(now.time, before.time);
    EXPECT_EQ(now.open, before.open);
    // The bar holds a price while the expected value is a fresh sum, so the two may differ in the
    // last bits. The untouched open is compared exactly.
    EXPECT_DOUBLE_EQ(now.high, before.high + 0.00050);
    EXPECT_DOUBLE_EQ(now.low, before.low - 0.00050);
    EXPECT_EQ(now.close, before.open);
    EXPECT_EQ(now.tick_volume, before.tick_volume + 3);

    clock_->advance(1h);  // 11:15: a new H1 bar, the same H4 bar
    sim::set_bid("EURUSD", 1.08100);
    const auto h1 = copy_rates_from_pos("EURUSD", TIMEFRAME_H1, 0, 2).value();
    ASSERT_EQ(h1.size(), 2u);
    // The finished bar keeps the last price set within its hour; the new tick at 1.08100 belongs
    // to the next bar.
    EXPECT_EQ(h1[0].close, before.open);
    EXPECT_EQ(h1[1].time, before.time + 3600);
    // The new bar starts from its first tick, so all four prices are 1.08100, not the previous
    // close. Its tick volume is 1, its spread 12 points and its real volume 0.
    EXPECT_EQ((Rate{before.time + 3600, 1.08100, 1.08100, 1.08100, 1.08100, 1, 12, 0}), h1[1]);
    EXPECT_EQ(copy_rates_from_pos("EURUSD", TIMEFRAME_H4, 0, 1)->at(0).close, 1.08100);
}

// start_pos counts back from the forming bar, which is 0, although the rows returned run from
// oldest to newest.
struct WindowCase {
    int start_pos;
    int count;
    std::size_t rows;    // 0: no value
    int offset_of_last;  // rows back from the forming bar
    const char* error;
};

TEST_F(MarketTest, WindowsOfTheHistory) {
    const auto all = copy_rates_from_pos("XAUUSD", TIMEFRAME_H1, 0, 1000000).value();
    const int n = static_cast<int>(all.size());
    // Starting at n - 10 leaves only ten bars, so a count of 50 is cut to 10, and the newest row
    // returned is all[n - 1 - (n - 10)] = all[9]. Starting at n is past the oldest bar and fails
    // as a call, while a negative start or a count below 1 is reported as a bad argument.
    const WindowCase cases[] = {
        {0, 50, 50, 0, nullptr},
        {1, 50, 50, 1, nullptr},
        {0, 1, 1, 0, nullptr},
        {0, 500, 500, 0, nullptr},
        {n - 10, 50, 10, n - 10, nullptr},
        {n, 10, 0, 0, "(-1, 'Terminal: Call failed')"},
        {-1, 10, 0, 0, "(-2, 'Invalid 3rd unnamed argument')"},
        {0, 0, 0, 0, "(-2, 'Invalid 4th unnamed argument')"},
        {0, -5, 0, 0, "(-2, 'Invalid 4th unnamed argument')"},
    };
    for (const WindowCase& c : cases) {
        const auto rows = copy_rates_from_pos("XAUUSD", TIMEFRAME_H1, c.start_pos, c.count);
        if (!c.rows) {
            EXPECT_FALSE(rows) << c.start_pos << "," << c.count;
            EXPECT_EQ(last_error().str(), c.error);
            continue;
        }
        ASSERT_TRUE(rows) << c.start_pos << "," << c.count;
        EXPECT_EQ(rows->size(), c.rows);
        EXPECT_EQ(rows->back(), all[all.size() - 1 - c.offset_of_last]);
    }
    // A period the terminal does not serve is an argument error, not an empty result.
    EXPECT_FALSE(copy_rates_from_pos("XAUUSD", TIMEFRAME_M1, 0, 10));
    EXPECT_EQ(last_error().str(), "(-2, 'Invalid 2nd unnamed argument')");
}

class WalkTest : public mt5test::SimTest {
protected:
    // The seed is read from the member each time, so a subclass or test that needs other prices
    // has only to change seed_ before the options are taken.
    mt5::sim::Options options() const override {
        auto o = SimTest::options();
        o.random_walk = true;
        o.seed = seed_;
        return o;
    }
    // The Bid each minute for an hour.
    std::vector<double> path() {
        // Each call moves the shared clock on by an hour, so a second call gives the next hour's
        // prices. Comparing two runs requires setting the clock back first.
        std::vector<double> bids;
        for (int i = 0; i < 60; ++i) {
            clock_->advance(1min);
            bids.push_back(tick("EURUSD").bid);
        }
        return bids;
    }
    std::uint64_t seed_ = mt5::sim::kDefaultSeed;
};

TEST_F(WalkTest, SameSeedAndClockGiveTheSamePrices) {
    // Taken before path() moves the clock, so that it can be compared with the second terminal's
    // history at the same instant.
    const auto history = copy_rates_from_pos("GBPUSD", TIMEFRAME_H4, 0, 1000).value();
    const auto first = path();
    mt5test::TempDir other;  // a fresh terminal, started at the same time
    mt5::sim::Options o = options();
    // A new folder keeps the second terminal from loading the prices that the first one saved.
    o.data_dir = other.path();
    // The clock goes back before the reset, because the new terminal has to begin at the same time
    // for its prices to match.
    clock_->set(std::chrono::system_clock::from_time_t(mt5test::kStartSeconds));
    mt5::sim::reset(o);
    ASSERT_TRUE(mt5::initialize());
    EXPECT_EQ(copy_rates_from_pos("GBPUSD", TIMEFRAME_H4, 0, 1000).value(), history);
    EXPECT_EQ(path(), first);

    mt5test::TempDir third;
    o.data_dir = third.path();
    o.seed = 7;
    clock_->set(std::chrono::system_clock::from_time_t(mt5test::kStartSeconds));
    mt5::sim::reset(o);
    ASSERT_TRUE(mt5::initialize());
    // Only the seed differs in this third run, which shows that the equality above comes from the
    // seed and not from a walk that ignores it.
    EXPECT_NE(path(), first);
}

TEST_F(WalkTest, WalkMovesAtARealisticPaceOnTheSymbolsGrid) {
    const double start = tick("EURUSD").bid;
    const auto bids = path();
    double lo = start, hi = start;
    for (double b : bids) {
        // Rounding to five digits must give back the very same double, so a price with stray bits
        // off the grid fails.
        EXPECT_EQ(b, std::round(b * 1e5) / 1e5);
        lo = std::min(lo, b);
        hi = std::max(hi, b);
    }
    // The limits are wide on purpose: over 5 points, to catch a walk that stands still, and under
    // 1000 points, to catch one that runs away.
    EXPECT_GT(hi - lo, 0.00005);  // it moves
    EXPECT_LT(hi - lo, 0.01);     // an hour of EURUSD stays within 100 pips
    const auto h1 = copy_rates_from_pos("EURUSD", TIMEFRAME_H1, 0, 2).value();
    EXPECT_EQ(h1.back().close, bids.back());
    // The hour may straddle two H1 bars, so their ticks are added. 3600 ticks in 3600 seconds is
    // one per second.
    EXPECT_GE(h1[0].tick_volume + h1[1].tick_volume, 3600u);
}

TEST_F(WalkTest, PricesHoldWhileTheWalkIsOff) {
    sim::set_random_walk(false);
    const Tick before = tick("XAUUSD");
    clock_->advance(1h);
    const Tick after = tick("XAUUSD");
    EXPECT_EQ(after.bid, before.bid);
    // With the walk off, the quote keeps its old time too: an hour on the clock alone produces no
    // tick.
    EXPECT_EQ(after.time_msc, before.time_msc);
}

TEST_F(WalkTest, LongGapIsCrossedAndHistoryFollowsTheClock) {
    clock_->advance(24h * 10);
    const Tick t = tick("EURUSD");
    // Ten days are 864000 seconds. The walk must reach the present, not stop partway through the
    // gap.
    EXPECT_EQ(t.time, mt5test::kStartSeconds + 864000);
    const auto h1 = copy_rates_from_pos("EURUSD", TIMEFRAME_H1, 0, 100000).value();
    EXPECT_GE(h1.size(), 1000u);
    // The forming bar is expected at the quote's new time; the default argument would still look
    // for the one at the start of the test.
    expect_well_formed(h1, 3600, t.bid, t.time);
}

// ---- bar series for tests ----

std::vector<double> ema(const std::vector<Rate>& rows, int period) {
    // A period of 20 gives a weight of 2/21, about 0.095, for the newest close. The first close
    // seeds the average, so there is a value for every row, even before a full period has passed.
    const double a = 2.0 / (period + 1);
    std::vector<double> out;
    for (const Rate& r : rows) out.push_back(out.empty() ? r.close : (1 - a) * out.back() + a * r.close);
    return out;
}

TEST_F(MarketTest, BarSeriesShapes) {
    // Includes the empty list, lists too short for a crossing, and lengths on either side of the
    // 20-bar period and at the 50-bar one.
    for (int count : {0, 1, 2, 19, 20, 50, 100, 500}) {
        for (auto shape : {sim::BarShape::flat, sim::BarShape::rising, sim::BarShape::falling,
                           sim::BarShape::alternating, sim::BarShape::ema_cross}) {
            const auto rows = sim::bar_series(shape, count, 2000.0, 0.5, mt5test::kStartSeconds);
            ASSERT_EQ(rows.size(), static_cast<std::size_t>(count));
            // Starts at the second row, so lists of no or one row skip the comparisons with the
            // row before.
            for (std::size_t i = 1; i < rows.size(); ++i) {
                EXPECT_EQ(rows[i].time, rows[i - 1].time + 3600);
                const double d = rows[i].close - rows[i - 1].close;
                switch (shape) {
                    case sim::BarShape::flat:
                        EXPECT_EQ(d, 0);
                        break;
                    case sim::BarShape::rising:
                        EXPECT_GT(d, 0);
                        break;
                    case sim::BarShape::falling:
                        EXPECT_LT(d, 0);
                        break;
                    case sim::BarShape::alternating:
                        EXPECT_NE(d, 0);
                        break;
                    case sim::BarShape::ema_cross:
                        break;
                }
            }
            if (count) {
                // The last bar is the one forming at the given time, floored to the hour; the
                // others lie exactly an hour apart before it.
                EXPECT_EQ(rows.back().time, mt5test::kStartSeconds / 3600 * 3600);
            }
            // The fast average must move above the slow one on the very last bar, which needs a
            // bar before it. With two rows both averages start at the first close, so they are
            // equal there; a rise d then lifts the fast one by 2d/21 and the slow one by only
            // 2d/51.
            if (shape == sim::BarShape::ema_cross && count >= 2) {
                const auto e20 = ema(rows, 20), e50 = ema(rows, 50);
                EXPECT_LE(e20[count - 2], e50[count - 2]) << count;
                EXPECT_GT(e20[count - 1], e50[count - 1]) << count;
            }
        }
    }
}

TEST_F(MarketTest, SetBarsReplacesOneTimeframe) {
    const auto rows = sim::bar_series(sim::BarShape::rising, 20, 1.1, 0.001, mt5test::kStartSeconds);
    sim::set_bars("EURUSD", TIMEFRAME_H1, rows);
    // Fifty bars are asked for and exactly the twenty that were set come back: the generated
    // history is replaced, not extended.
    EXPECT_EQ(copy_rates_from_pos("EURUSD", TIMEFRAME_H1, 0, 50).value(), rows);
    EXPECT_GE(copy_rates_from_pos("EURUSD", TIMEFRAME_H4, 0, 5000)->size(), 1000u);
    // An empty list leaves the period without bars, and a request for it then gives no value
    // rather than an empty list.
    sim::set_bars("EURUSD", TIMEFRAME_H4, {});
    EXPECT_FALSE(copy_rates_from_pos("EURUSD", TIMEFRAME_H4, 0, 50));
    auto shuffled = rows;
    // Swapping the first two rows breaks the rising order of times, which set_bars must refuse.
    std::swap(shuffled[0], shuffled[1]);
    EXPECT_THROW(sim::set_bars("EURUSD", TIMEFRAME_H1, shuffled), std::invalid_argument);
}

}  // namespace
