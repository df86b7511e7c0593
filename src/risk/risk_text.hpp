#pragma once
// The texts of the risk monitor: the two account boxes, the status words and
// the reasons of a protective close. Pure functions of their figures.
#include <string>

#include "mt5/mt5.hpp"

namespace risk {

// The six-line account box.
std::string account_text(const mt5::AccountInfo& a);

// "🔴 触发阈值" at or above the threshold, "🟡 接近阈值" at or above 0.8 of it, else "🟢
// 正常".
const char* drawdown_status(double value, double threshold);

struct ProfitStatus {
    const char* marker;
    const char* words;
};
// A target of 0 or less is off.
ProfitStatus profit_status(double profit_pct, double target);

// What the risk box shows; every figure finite.
struct RiskView {
    double historical_peak_equity = 0;
    double current_equity = 0;
    double historical_max_drawdown = 0;
    double total_drawdown = 0;  // the current one, for the status
    double max_dd_threshold = 0;
    double daily_max_drawdown = 0;
    double daily_peak_equity = 0;
    double daily_dd_threshold = 0;
    double daily_profit_pct = 0;
    double profit_target = 0;
};

// The seven-line risk box.
std::string risk_text(const RiskView& v);

std::string total_drawdown_reason(double drawdown, double threshold);
std::string daily_drawdown_reason(double drawdown, double threshold);
std::string daily_profit_reason(double profit, double target);

}  // namespace risk
