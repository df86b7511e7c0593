// The console reports: one symbol's H1/H4 report and the multi-symbol one.
#include <gtest/gtest.h>

#include "assistant/ema/ema.hpp"
#include "assistant/ema/ema_fixture.hpp"

namespace {

using ematest::EmaSimTest;
using ematest::join;
using ematest::line;

// Printed before any bars are known, so it is the same for each XAUUSD report, whatever its
// history.
const std::string kHead =
    "MT5版本: (500, 4755, '13 Feb 2025')\n"
    "正在获取 XAUUSD 的数据...\n"
    "\n"
    "=== H1周期 ===\n";

// H1 of the closes 1, 2: both averages start at 1, EMA20 moves up faster.
const std::string kGoldenFromOne =
    "当前EMA20: 1.09524\n"
    "前一根EMA20: 1.00000\n"
    "当前EMA50: 1.03922\n"
    "前一根EMA50: 1.00000\n"
    "趋势: 上涨 (EMA20 > EMA50)\n"
    "信号: 金叉 (看涨)\n";

// h1_present and h4_present tell whether the report holds values for that timeframe, apart from
// what was printed.
struct ReportCase {
    const char* name;
    std::vector<double> h1, h4;
    std::string expected;  // after kHead
    bool h1_present, h4_present;
};

// A cross needs the averages to be strictly apart now and, on the bar before, equal or the other
// way round; equal current averages give no signal but count as falling. In the first case H1
// falls from 100 to 42 and then jumps to 300: EMA20 goes from 51.47 by 2/21 of the distance to
// 75.14, EMA50 from 64.09 by 2/51 to 73.34, so EMA20 passes it. On a long steady line an average
// trails by (period - 1) / 2 steps: 1249.5 - 9.5 * 0.5 is 1244.75.
const ReportCase kReportCases[] = {
    {"golden cross on H1, death cross on H4", join(line(59, 100, -1), {300}), join(line(59, 1000, 1), {800}),
     "当前EMA20: 75.14077\n"
     "前一根EMA20: 51.47138\n"
     "当前EMA50: 73.34430\n"
     "前一根EMA50: 64.09304\n"
     "趋势: 上涨 (EMA20 > EMA50)\n"
     "信号: 金叉 (看涨)\n"
     "\n"
     "=== H4周期 ===\n"
     "当前EMA20: 1024.85923\n"
     "前一根EMA20: 1048.52862\n"
     "当前EMA50: 1026.65570\n"
     "前一根EMA50: 1035.90696\n"
     "趋势: 下跌 (EMA20 < EMA50)\n"
     "信号: 死叉 (看跌)\n",
     true, true},
    {"equal averages fall and do not cross", std::vector<double>(19, 5.0), std::vector<double>(2, 5.0),
     "当前EMA20: 5.00000\n"
     "前一根EMA20: 5.00000\n"
     "当前EMA50: 5.00000\n"
     "前一根EMA50: 5.00000\n"
     "趋势: 下跌 (EMA20 < EMA50)\n"
     "\n"
     "=== H4周期 ===\n"
     "当前EMA20: 5.00000\n"
     "前一根EMA20: 5.00000\n"
     "当前EMA50: 5.00000\n"
     "前一根EMA50: 5.00000\n"
     "趋势: 下跌 (EMA20 < EMA50)\n",
     true, true},
    {"equal previous values cross both ways",
     {1, 2},
     {2, 1},
     kGoldenFromOne + "\n"
                      "=== H4周期 ===\n"
                      "当前EMA20: 1.90476\n"
                      "前一根EMA20: 2.00000\n"
                      "当前EMA50: 1.96078\n"
                      "前一根EMA50: 2.00000\n"
                      "趋势: 下跌 (EMA20 < EMA50)\n"
                      "信号: 死叉 (看跌)\n",
     true,
     true},
    {"rising on both bars, 500 of them, no signal; no H4 bars",
     line(500, 1000, 0.5),
     {},
     "当前EMA20: 1244.75000\n"
     "前一根EMA20: 1244.25000\n"
     "当前EMA50: 1237.25000\n"
     "前一根EMA50: 1236.75000\n"
     "趋势: 上涨 (EMA20 > EMA50)\n"
     "\n"
     "=== H4周期 ===\n"
     "获取 XAUUSD 数据失败\n",
     true,
     false},
};

TEST_F(EmaSimTest, SymbolReportGolden) {
    for (const ReportCase& c : kReportCases) {
        SCOPED_TRACE(c.name);
        console_->clear();
        // Sets both timeframes, so nothing of the case before remains, even where the new history
        // is empty.
        history("XAUUSD", c.h1, c.h4);
        // Called without a symbol, it reports on XAUUSD, which is the symbol that kHead names.
        const auto report = ema::get_mt5_data();
        EXPECT_EQ(console(), kHead + c.expected);
        ASSERT_TRUE(report);
        // A timeframe without bars leaves its own part empty; the report as a whole still exists.
        EXPECT_EQ(report->H1.has_value(), c.h1_present);
        EXPECT_EQ(report->H4.has_value(), c.h4_present);
        if (report->H1) {
            EXPECT_EQ(report->H1->dataframe.rows(), c.h1.size());
        }
    }
}

// Both timeframes fail, yet the result is a report with two empty parts and not an empty result.
// That is kept for errors, as with the single bar below.
TEST_F(EmaSimTest, SymbolReportWithoutBarsHasNullKeys) {
    const auto report = ema::get_mt5_data("NOSUCH");
    EXPECT_EQ(console(),
              "MT5版本: (500, 4755, '13 Feb 2025')\n"
              "正在获取 NOSUCH 的数据...\n"
              "\n"
              "=== H1周期 ===\n"
              "获取 NOSUCH 数据失败\n"
              "\n"
              "=== H4周期 ===\n"
              "获取 NOSUCH 数据失败\n");
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->H1);
    EXPECT_FALSE(report->H4);
    // Two requests of 500 H1 and H4 bars, nothing else of the terminal.
    std::vector<std::string> calls;
    for (const auto& call : mt5::sim::calls()) calls.push_back(call.text());
    // The one initialize is the fixture's: a report that finds the link open does not open it
    // again. The version call feeds the first console line, and H1 is requested before H4.
    EXPECT_EQ(calls, (std::vector<std::string>{"initialize()", "version()",
                                               "copy_rates_from_pos('NOSUCH', 16385, 0, 500)",
                                               "copy_rates_from_pos('NOSUCH', 16388, 0, 500)"}));
}

TEST_F(EmaSimTest, SymbolReportStopsAtASingleBar) {
    // H1 is complete, so its section is printed before the single H4 bar, which has no previous
    // value, ends the report.
    history("XAUUSD", {1, 2}, {3});
    // The error is caught and printed, and the H1 values already worked out are not returned.
    EXPECT_FALSE(ema::get_mt5_data());
    const std::string text = console();
    const std::string before = kHead + kGoldenFromOne +
                               "\n"
                               "=== H4周期 ===\n"
                               "获取数据时出错: ";
    EXPECT_TRUE(text.starts_with(before)) << text;
    // One byte more than the prefix and its newline, so the error line must say something; its
    // wording is left open.
    EXPECT_GT(text.size(), before.size() + 1);
}

const std::string kBanner = std::string(80, '=') + "\n多品种EMA分析报告\n" + std::string(80, '=') + "\n";
const std::string kDashes = std::string(40, '-') + "\n";

// arrange sets the histories of the symbols in the case; those it leaves out keep what an earlier
// case gave them.
struct MultiCase {
    const char* name;
    std::vector<std::string> symbols;
    std::function<void()> arrange;
    std::string expected;  // after the banner
};

TEST_F(EmaSimTest, MultiSymbolReportGolden) {
    // A verdict is given only when both timeframes have values. Agreement needs EMA20 strictly
    // above EMA50 on both, or strictly below on both; anything else is a conflict.
    const MultiCase cases[] = {
        {"no symbols: the banner only", {}, [] {}, ""},
        {"H1 up, H4 down: the timeframes disagree",
         {"XAUUSD"},
         [] {
             history("XAUUSD", {1, 2}, {2, 1});
         },
         "\n品种: XAUUSD\n" + kDashes +
             "H1 - EMA20: 1.09524 | EMA50: 1.03922 | 趋势: 上涨\n"
             "H4 - EMA20: 1.90476 | EMA50: 1.96078 | 趋势: 下跌\n"
             "⚠ 周期冲突，建议观望\n"},
        {"H1 equal: falling, and a conflict whatever H4 shows",
         {"EURUSD", "GBPUSD"},
         [] {
             history("EURUSD", {1.1, 1.1}, {1, 2});
             // Both trends are printed as falling, but the H1 averages are equal and not strictly
             // below, so the verdict is still a conflict.
             history("GBPUSD", {1.3, 1.3}, {2, 1});
         },
         "\n品种: EURUSD\n" + kDashes +
             "H1 - EMA20: 1.10000 | EMA50: 1.10000 | 趋势: 下跌\n"
             "H4 - EMA20: 1.09524 | EMA50: 1.03922 | 趋势: 上涨\n"
             "⚠ 周期冲突，建议观望\n"
             "\n品种: GBPUSD\n" +
             kDashes +
             "H1 - EMA20: 1.30000 | EMA50: 1.30000 | 趋势: 下跌\n"
             "H4 - EMA20: 1.90476 | EMA50: 1.96078 | 趋势: 下跌\n"
             "⚠ 周期冲突，建议观望\n"},
        {"both up, both down",
         {"XAUUSD", "EURUSD"},
         [] {
             history("XAUUSD", {1, 2}, line(500, 1000, 0.5));
             // After 500 bars the close is 750.5. On a falling line the averages lie above it, by
             // 9.5 and 24.5 steps of 0.5: 755.25 and 762.75.
             history("EURUSD", {2, 1}, line(500, 1000, -0.5));
         },
         "\n品种: XAUUSD\n" + kDashes +
             "H1 - EMA20: 1.09524 | EMA50: 1.03922 | 趋势: 上涨\n"
             "H4 - EMA20: 1244.75000 | EMA50: 1237.25000 | 趋势: 上涨\n"
             "✓ 多周期共振看涨\n"
             "\n品种: EURUSD\n" +
             kDashes +
             "H1 - EMA20: 1.90476 | EMA50: 1.96078 | 趋势: 下跌\n"
             "H4 - EMA20: 755.25000 | EMA50: 762.75000 | 趋势: 下跌\n"
             "✓ 多周期共振看跌\n"},
        {"an unknown symbol gets two failure lines and no verdict; the next follows",
         {"NOSUCH", "XAUUSD"},
         [] {
             // The empty H4 replaces the bars of the case before, so the H1 line is followed by a
             // failure line and no verdict.
             history("XAUUSD", {1, 2}, {});
         },
         "\n品种: NOSUCH\n" + kDashes +
             "获取 NOSUCH 数据失败\n"
             "获取 NOSUCH 数据失败\n"
             "\n品种: XAUUSD\n" +
             kDashes +
             "H1 - EMA20: 1.09524 | EMA50: 1.03922 | 趋势: 上涨\n"
             "获取 XAUUSD 数据失败\n"},
    };
    for (const MultiCase& c : cases) {
        SCOPED_TRACE(c.name);
        console_->clear();
        c.arrange();
        ema::get_multiple_symbols(c.symbols);
        EXPECT_EQ(console(), kBanner + c.expected);
    }
}

TEST_F(EmaSimTest, MultiSymbolReportEndsAtAnError) {
    history("XAUUSD", {1, 2}, {2, 1});
    history("EURUSD", {1, 2}, {5});  // H4 of a single bar has no previous value
    // GBPUSD gets usable bars for both timeframes, so missing data cannot be the reason why its
    // name is absent from the output.
    history("GBPUSD", {1, 2}, {2, 1});
    ema::get_multiple_symbols();
    const std::string text = console();
    // The H1 line of EURUSD is already out when its H4 fails: lines are printed as they are worked
    // out, not held back until a symbol is complete.
    const std::string before = kBanner + "\n品种: XAUUSD\n" + kDashes +
                               "H1 - EMA20: 1.09524 | EMA50: 1.03922 | 趋势: 上涨\n"
                               "H4 - EMA20: 1.90476 | EMA50: 1.96078 | 趋势: 下跌\n"
                               "⚠ 周期冲突，建议观望\n"
                               "\n品种: EURUSD\n" +
                               kDashes + "H1 - EMA20: 1.09524 | EMA50: 1.03922 | 趋势: 上涨\n" + "错误: ";
    EXPECT_TRUE(text.starts_with(before)) << text;
    EXPECT_EQ(text.find("GBPUSD"), std::string::npos) << text;
    // Exactly one newline after the prefix means that the error line is the last one; no other
    // symbol and no closing text follow.
    EXPECT_EQ(std::count(text.begin() + static_cast<long>(before.size()), text.end(), '\n'), 1);
}

TEST_F(EmaSimTest, MultiSymbolReportWithoutATerminal) {
    // The link has to be closed first, as an open one is used as it is and the failing initialize
    // would not be reached.
    mt5::shutdown();
    mt5::sim::fail("initialize", mt5::RES_E_INTERNAL_FAIL_INIT);
    ema::get_multiple_symbols();
    // Compares the whole console: without a terminal not even the banner is printed.
    EXPECT_EQ(console(), "MT5初始化失败\n");
    EXPECT_EQ(mt5::sim::count_calls("copy_rates_from_pos"), 0u);
}

TEST_F(EmaSimTest, MultiSymbolReportOpensTheLinkAndLeavesItOpen) {
    mt5::shutdown();
    ema::get_multiple_symbols({"XAUUSD"});
    EXPECT_EQ(console_->count("H1 - EMA20: "), 1u) << console();
    EXPECT_EQ(console_->count("H4 - EMA20: "), 1u) << console();
    EXPECT_EQ(mt5::sim::count_calls("initialize"), 2u);  // the fixture's and the report's
    // The report adds no shutdown of its own, so the link it opened stays usable for the version
    // call below.
    EXPECT_EQ(mt5::sim::count_calls("shutdown"), 1u);    // the test's own
    EXPECT_TRUE(mt5::version());
}

}  // namespace
