/*
 * Formats account and risk figures into the monitor's Chinese texts. The two box functions append
 * line by line, and risk_text takes its status words from drawdown_status and profit_status, which
 * compare a figure with its limit and with 0.8 of that limit. Rounding happens only in the printed
 * text; the comparisons use the full values.
 */
#include "risk/risk_text.hpp"

#include "base/numtext.hpp"

namespace risk {

namespace {
std::string money(double x) {
    return "$" + base::grouped(x);
}
}  // namespace

std::string account_text(const mt5::AccountInfo& a) {
    std::string t;
    t += "📊 账户基本信息━━━━━━━━━━━━━━━━━━━━━━\n";
    t += "账号: " + std::to_string(a.login) + "\n";
    t += "余额: " + money(a.balance) + "  净值: " + money(a.equity) + "\n";
    t += "已用保证金: " + money(a.margin) + "  可用保证金: " + money(a.margin_free) + "\n";
    t += "保证金水平: " + base::fixed(a.margin_level, 1) + "% \n";
    t += "浮动盈亏: " + money(a.profit) + "\n";
    return t;
}

const char* drawdown_status(double value, double threshold) {
    // The higher limit is tested first, since a value that reaches it also passes the 0.8 test.
    // With a threshold of 10, 10 is triggered, 8 is near and 7.9 is normal.
    if (value >= threshold) return "🔴 触发阈值";
    if (value >= threshold * 0.8) return "🟡 接近阈值";
    return "🟢 正常";
}

ProfitStatus profit_status(double profit_pct, double target) {
    // Must come first: with a target of 0, a profit of 0 would otherwise count as reached. For a
    // target of 5, a profit of 4 is already near, and a loss falls through to the last case.
    if (target <= 0) return {"⚪", "未启用"};
    if (profit_pct >= target) return {"🔴", "🎯 已达目标"};
    if (profit_pct >= target * 0.8) return {"🟡", "⚠️ 接近目标"};
    return {"🟢", "✅ 进行中"};
}

std::string risk_text(const RiskView& v) {
    ProfitStatus profit = profit_status(v.daily_profit_pct, v.profit_target);
    std::string t;
    t += "📉 风险监控指标━━━━━━━━━━━━━━━━━━━━━━\n";
    t += "历史最高净值: " + money(v.historical_peak_equity) + "  当前净值: " + money(v.current_equity) + "\n";
    t += "📊 连续最大回撤: " + base::fixed(v.historical_max_drawdown, 2) + "%\n";
    // The status judges the current drawdown, not the maximum printed one line above. A past
    // maximum of 12% can stand over a normal status when the current drawdown is 3% and the
    // threshold 10%.
    t += "🎯 连续回撤阈值: " + base::fixed(v.max_dd_threshold, 0) + "% " +
         drawdown_status(v.total_drawdown, v.max_dd_threshold) + "\n";
    t += "📉 单日最大回撤: " + base::fixed(v.daily_max_drawdown, 2) +
         "%  单日最大净值: " + base::fixed(v.daily_peak_equity, 2) + "\n";
    // Here the day's maximum is judged, so the status does not ease when equity recovers.
    t += "🎯 单日回撤阈值: " + base::fixed(v.daily_dd_threshold, 0) + "% " +
         drawdown_status(v.daily_max_drawdown, v.daily_dd_threshold) + "\n";
    t += "💰 当日盈利: " + base::fixed(v.daily_profit_pct, 2) +
         "%  🎯 盈利目标: " + base::fixed(v.profit_target, 1) + "% " + profit.marker + " " + profit.words +
         "\n";
    return t;
}

std::string total_drawdown_reason(double drawdown, double threshold) {
    // A drawdown of 10.234 against a threshold of 10 reads "总体回撤 10.23% 已达到阈值 10%".
    return "总体回撤 " + base::fixed(drawdown, 2) + "% 已达到阈值 " + base::fixed(threshold, 0) + "%";
}

std::string daily_drawdown_reason(double drawdown, double threshold) {
    return "单日回撤 " + base::fixed(drawdown, 2) + "% 已达到阈值 " + base::fixed(threshold, 0) + "%";
}

std::string daily_profit_reason(double profit, double target) {
    return "当日盈利 " + base::fixed(profit, 2) + "% 已达到目标 " + base::fixed(target, 1) + "%";
}

}  // namespace risk
