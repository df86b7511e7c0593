// The texts of the account box and of the close-out reasons, from hand-made
// records: grouping, negatives, decimals.
#include <gtest/gtest.h>

#include "risk/risk_text.hpp"

namespace {

// Opens each expected text below, its line break included.
const std::string kAccountTitle = "📊 账户基本信息━━━━━━━━━━━━━━━━━━━━━━\n";

// Six doubles in a row: swapped arguments still compile, so keep to the order of the parameters.
// The login is the same for each record.
mt5::AccountInfo record(double balance, double equity, double margin, double margin_free, double margin_level,
                        double profit) {
    mt5::AccountInfo a;
    a.login = 12345678;
    a.balance = balance;
    a.equity = equity;
    a.margin = margin;
    a.margin_free = margin_free;
    a.margin_level = margin_level;
    a.profit = profit;
    return a;
}

// Money is rounded to two decimals before it is grouped, so 999.995 gains a separator and becomes
// 1,000.00 while 999.994 stays 999.99. A minus sign goes after the dollar sign, as in $-12.50. The
// margin level has one decimal and no grouping, as in 5253427.2%.
TEST(AccountText, GoldenTexts) {
    struct Case {
        const char* name;
        mt5::AccountInfo a;
        std::string expected;
    } cases[] = {
        {"grouping of every money value",
         record(1234567.891, 1234555.391, 23.5, 1234531.891, 5253427.2, -12.5),
         kAccountTitle + "账号: 12345678\n"
                         "余额: $1,234,567.89  净值: $1,234,555.39\n"
                         "已用保证金: $23.50  可用保证金: $1,234,531.89\n"
                         "保证金水平: 5253427.2% \n"
                         "浮动盈亏: $-12.50\n"},
        {"no margin in use", record(10000, 10000, 0, 10000, 0, 0),
         kAccountTitle + "账号: 12345678\n"
                         "余额: $10,000.00  净值: $10,000.00\n"
                         "已用保证金: $0.00  可用保证金: $10,000.00\n"
                         "保证金水平: 0.0% \n"
                         "浮动盈亏: $0.00\n"},
        {"negative balance and equity", record(-1000, -1234.567, 100, -1334.567, -1234.567, -234.567),
         kAccountTitle + "账号: 12345678\n"
                         "余额: $-1,000.00  净值: $-1,234.57\n"
                         "已用保证金: $100.00  可用保证金: $-1,334.57\n"
                         "保证金水平: -1234.6% \n"
                         "浮动盈亏: $-234.57\n"},
        {"below a thousand, no separator", record(999.994, 999.995, 0.004, 999.99, 24999.875, 0.001),
         kAccountTitle + "账号: 12345678\n"
                         "余额: $999.99  净值: $1,000.00\n"
                         "已用保证金: $0.00  可用保证金: $999.99\n"
                         "保证金水平: 24999.9% \n"
                         "浮动盈亏: $0.00\n"},
    };
    // The case name is streamed into the message because one test runs the whole table.
    for (const auto& c : cases) EXPECT_EQ(risk::account_text(c.a), c.expected) << c.name;
}

TEST(CloseReasons, Forms) {
    EXPECT_EQ(risk::total_drawdown_reason(11.0, 10.0), "总体回撤 11.00% 已达到阈值 10%");
    // 900 / 9800 * 100 is 9.1836..., shown as 9.18; the threshold of 5.0 is shown as a bare 5.
    EXPECT_EQ(risk::daily_drawdown_reason(900.0 / 9800 * 100, 5.0), "单日回撤 9.18% 已达到阈值 5%");
    EXPECT_EQ(risk::daily_profit_reason(5.0, 5.0), "当日盈利 5.00% 已达到目标 5.0%");
    // Thresholds show no decimals, the target one.
    EXPECT_EQ(risk::total_drawdown_reason(12.345, 12.5), "总体回撤 12.35% 已达到阈值 12%");
    // 2.75 and the 12.5 above are exact in binary, so both are true ties and go to the even digit:
    // 2.75 becomes 2.8 and 12.5 becomes 12.
    EXPECT_EQ(risk::daily_profit_reason(2.754, 2.75), "当日盈利 2.75% 已达到目标 2.8%");
}

}  // namespace
