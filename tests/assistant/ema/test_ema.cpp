// The averages, the EMA dictionary and its table, and their texts.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "assistant/ema/ema.hpp"
#include "assistant/ema/ema_fixture.hpp"

namespace {

using ematest::bars;
using ematest::EmaSimTest;
using ematest::line;

// expected holds one value per close, so it is as long as data.
struct EmaCase {
    const char* name;
    std::vector<double> data;
    int period;
    std::vector<double> expected;
};

// Each value moves from the one before towards the close by 2 / (period + 1) of the distance.
// Period 3 gives one half: 1, then 1.5, then 2.25. Period 1 gives the whole distance, hence the
// closes themselves. Period 20 gives 2/21: from 10 towards 20 is 10.952..., and the next step
// closes 2/21 of what remains.
const EmaCase kEmaCases[] = {
    {"span 3 halves each step", {1, 2, 3}, 3, {1, 1.5, 2.25}},
    {"a single close is its own average", {7.5}, 20, {7.5}},
    {"no closes, no values", {}, 20, {}},
    {"span 1 follows the closes", {4, 9, 2}, 1, {4, 9, 2}},
    {"seeded with the first close, no warm-up gap",
     {10, 20, 20},
     20,
     {10, 10.952380952380953, 11.814058956916101}},
};

TEST(CalculateEma, FollowsTheRunningFormula) {
    for (const EmaCase& c : kEmaCases) {
        SCOPED_TRACE(c.name);
        const std::vector<double>& expected = c.expected;
        const std::vector<double> got = ema::calculate_ema(c.data, c.period);
        // Must stop the test on a mismatch, as the loop below indexes both vectors with one
        // counter.
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_DOUBLE_EQ(got[i], expected[i]) << "at " << i;
    }
}

TEST(CalculateEma, RefusesAPeriodBelowOne) {
    const std::vector<double> data{1, 2};
    // Zero is the nearest refused value. At -1 the factor 2 / (period + 1) would divide by zero.
    for (int p : {0, -1, -20}) EXPECT_THROW(ema::calculate_ema(data, p), std::invalid_argument) << p;
}

struct KeysCase {
    std::vector<int> periods;
    std::vector<std::string> keys;
};

// Keys come in the order the periods were asked for, not sorted, with current before previous and
// "dataframe" last. Without periods the bars are still fetched and "dataframe" is the only key.
TEST_F(EmaSimTest, DictionaryKeysFollowThePeriods) {
    mt5::sim::set_bars("EURUSD", mt5::TIMEFRAME_H1, bars(line(30, 1.1, 0.001), mt5::TIMEFRAME_H1));
    const KeysCase cases[] = {
        {{20, 50}, {"EMA20_current", "EMA20_previous", "EMA50_current", "EMA50_previous", "dataframe"}},
        {{50, 5, 20},
         {"EMA50_current", "EMA50_previous", "EMA5_current", "EMA5_previous", "EMA20_current",
          "EMA20_previous", "dataframe"}},
        {{}, {"dataframe"}},
    };
    for (const KeysCase& c : cases) {
        auto v = ema::get_ema_values("EURUSD", mt5::TIMEFRAME_H1, c.periods);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->keys(), c.keys);
        // The loop below indexes the columns by the position of the period, so the counts have to
        // agree first.
        ASSERT_EQ(v->dataframe.ema.size(), c.periods.size());
        for (std::size_t i = 0; i < c.periods.size(); ++i)
            EXPECT_EQ(v->dataframe.ema[i].name, "EMA" + std::to_string(c.periods[i]));
    }
}

TEST_F(EmaSimTest, TableHoldsTheBarsOldestFirstWithUtcTimes) {
    // 19 closes are fewer than either period, so the columns below also show that a short history
    // gets full averages.
    const std::vector<double> closes = line(19, 2300, -1.5);
    mt5::sim::set_bars("XAUUSD", mt5::TIMEFRAME_H4, bars(closes, mt5::TIMEFRAME_H4));
    // More bars asked for than there are: the table holds those that came.
    auto v = ema::get_ema_values("XAUUSD", mt5::TIMEFRAME_H4, {20, 50}, 500);
    ASSERT_TRUE(v);
    const ema::BarTable& t = v->dataframe;
    ASSERT_EQ(t.rows(), 19u);
    // The eight columns of a bar and one for each period.
    EXPECT_EQ(t.columns(), 10u);
    EXPECT_EQ(t.column_names(),
              (std::vector<std::string>{"time", "open", "high", "low", "close", "tick_volume", "spread",
                                        "real_volume", "EMA20", "EMA50"}));
    using namespace std::chrono;
    // The newest bar is the H4 bar holding 2026-03-02 10:15 UTC: 08:00 UTC.
    EXPECT_EQ(t.bars.back().time, sys_days{2026y / March / 2} + 8h);
    // 19 bars are 18 steps apart, so the oldest opens 72 hours earlier, on 2026-02-27 at 08:00.
    EXPECT_EQ(t.bars.front().time, t.bars.back().time - 18 * 4h);
    for (std::size_t i = 0; i < closes.size(); ++i) EXPECT_EQ(t.bars[i].close, closes[i]);
    for (int p : {20, 50}) {
        const ema::Column* col = t.column("EMA" + std::to_string(p));
        ASSERT_TRUE(col);
        // Exact equality is right here: the column must hold the very numbers that calculate_ema
        // gives for the same closes, without rounding.
        EXPECT_EQ(col->values, ema::calculate_ema(closes, p));
        // With 19 rows the newest is index 18 and the one before it 17.
        EXPECT_EQ(v->current(p), col->values[18]);
        EXPECT_EQ(v->previous(p), col->values[17]);
    }
    // The request: the symbol, the timeframe, the newest bar and the count.
    auto calls = mt5::sim::calls();
    ASSERT_FALSE(calls.empty());
    // The count in the request is the 500 asked for, although only 19 bars come back.
    EXPECT_EQ(calls.back().text(), "copy_rates_from_pos('XAUUSD', 16388, 0, 500)");
}

TEST_F(EmaSimTest, TwoBarsGiveTheSeedAsPreviousValue) {
    mt5::sim::set_bars("GBPUSD", mt5::TIMEFRAME_H1, bars({1.25, 1.30}, mt5::TIMEFRAME_H1));
    auto v = ema::get_ema_values("GBPUSD", mt5::TIMEFRAME_H1, {3, 20, 50});
    ASSERT_TRUE(v);
    // With two rows the previous value is the first one, which is the first close itself whatever
    // the period, so it compares exactly.
    for (int p : {3, 20, 50}) EXPECT_EQ(v->previous(p), 1.25) << p;
    // Period 3 goes half of the way from 1.25 to 1.30.
    EXPECT_DOUBLE_EQ(v->current(3), 1.275);
}

TEST_F(EmaSimTest, OneBarHasNoPreviousValue) {
    mt5::sim::set_bars("GBPUSD", mt5::TIMEFRAME_H1, bars({1.25}, mt5::TIMEFRAME_H1));
    // The default periods need a row before the last, and a single bar has none. This is thrown to
    // the caller, unlike a request without bars, which gives an empty result and a console line.
    EXPECT_THROW(ema::get_ema_values("GBPUSD", mt5::TIMEFRAME_H1), std::out_of_range);
    // Without periods no previous value is looked up, so one bar is enough.
    auto v = ema::get_ema_values("GBPUSD", mt5::TIMEFRAME_H1, {});
    ASSERT_TRUE(v);
    EXPECT_EQ(v->dataframe.rows(), 1u);
}

TEST_F(EmaSimTest, NoBarsIsAFailureLine) {
    struct Case {
        const char* name;
        std::string symbol;
        std::function<void()> arrange;
    };
    // Closing the link comes last because it lasts for the rest of the test and would be the cause
    // of failure in any case after it.
    const Case cases[] = {
        {"unknown symbol", "NOSUCH", [] {}},
        {"empty history", "EURUSD", [] { mt5::sim::set_bars("EURUSD", mt5::TIMEFRAME_H1, {}); }},
        {"terminal refuses", "GBPUSD", [] { mt5::sim::set_bars_missing("GBPUSD", true); }},
        {"link closed", "XAUUSD", [] { mt5::shutdown(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        console_->clear();
        c.arrange();
        EXPECT_FALSE(ema::get_ema_values(c.symbol, mt5::TIMEFRAME_H1));
        EXPECT_EQ(console(), "获取 " + c.symbol + " 数据失败\n");
    }
}

TEST_F(EmaSimTest, TableTextIsBounded) {
    mt5::sim::set_bars("EURUSD", mt5::TIMEFRAME_H1, bars({1, 2}, mt5::TIMEFRAME_H1));
    auto small = ema::get_ema_values("EURUSD", mt5::TIMEFRAME_H1, {20});
    ASSERT_TRUE(small);
    // The EMA20 of the second row is 1 + 2/21, cut to five decimals. The table ends without a
    // newline.
    EXPECT_EQ(ema::bar_table_text(small->dataframe),
              "                  time     open     high      low    close  tick_volume  spread  real_volume  "
              "  EMA20\n"
              "0  2026-03-02 09:00:00  1.00000  1.00000  1.00000  1.00000           10       2            0  "
              "1.00000\n"
              "1  2026-03-02 10:00:00  2.00000  2.00000  2.00000  2.00000           10       2            0  "
              "1.09524\n"
              "\n"
              "[2 rows x 9 columns]");

    struct Case {
        int rows;
        std::vector<std::string> indexes;  // first cell of each body line
    };
    // Up to 10 rows are written in full. From 11 on the first five and the last five stay, with
    // "..." between, so 11 rows lose only row 5. Indexes are padded on the left to the width of
    // the largest.
    const Case cases[] = {
        {10, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        {11, {" 0", " 1", " 2", " 3", " 4", "...", " 6", " 7", " 8", " 9", "10"}},
        {500, {"  0", "  1", "  2", "  3", "  4", "...", "495", "496", "497", "498", "499"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        mt5::sim::set_bars("EURUSD", mt5::TIMEFRAME_H1, bars(line(c.rows, 1.1, 0.0001), mt5::TIMEFRAME_H1));
        auto v = ema::get_ema_values("EURUSD", mt5::TIMEFRAME_H1);
        ASSERT_TRUE(v);
        const std::string text = ema::bar_table_text(v->dataframe);
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(text.substr(start, nl - start));
        // No newline follows the last line, so the loop leaves it out and it is added here.
        lines.push_back(text.substr(start));
        // The three extra lines are the header, the blank line and the row count.
        ASSERT_EQ(lines.size(), c.indexes.size() + 3);
        EXPECT_TRUE(lines.front().ends_with("real_volume    EMA20    EMA50")) << lines.front();
        // The index is what stands before the date. The "..." line has no date, so find gives npos
        // and substr the whole line: it must hold nothing else.
        for (std::size_t i = 0; i < c.indexes.size(); ++i)
            EXPECT_EQ(lines[i + 1].substr(0, lines[i + 1].find("  2026")), c.indexes[i]);
        EXPECT_EQ(lines[lines.size() - 2], "");
        // Counts the rows of the table, not those written.
        EXPECT_EQ(lines.back(), "[" + std::to_string(c.rows) + " rows x 10 columns]");
    }
}

TEST_F(EmaSimTest, ReportTextWritesBothKeysInOrder) {
    history("EURUSD", {1, 2}, {});
    mt5::sim::set_bars("EURUSD", mt5::TIMEFRAME_H4, {});
    const auto report = ema::get_mt5_data("EURUSD");
    ASSERT_TRUE(report);
    const std::string table = ema::bar_table_text(report->H1->dataframe);
    // Averages are written here with all their digits, while the table inside keeps five decimals.
    // A timeframe without bars becomes None.
    EXPECT_EQ(ema::report_text(report),
              "{'H1': {'EMA20_current': 1.0952380952380953, 'EMA20_previous': 1.0, "
              "'EMA50_current': 1.0392156862745099, 'EMA50_previous': 1.0, 'dataframe': " +
                  table + "}, 'H4': None}");
    EXPECT_EQ(ema::report_text(std::nullopt), "None");
    EXPECT_EQ(ema::report_text(ema::EmaReport{}), "{'H1': None, 'H4': None}");
}

}  // namespace
