#pragma once
// The texts the market view shows: the quote line and the positions table's
// cells. Pure functions, so the formats are tested without a window.
#include <array>
#include <string>
#include <vector>

#include "mt5/mt5.hpp"

namespace terminal {

struct PositionColumn {
    const char* id;
    const char* heading;
    int width;      // pixels
    int min_width;  // pixels, where the table is narrower: still a whole cell of its widest usual text
};

// The table's columns in display order; cells come in the same order.
inline constexpr std::array<PositionColumn, 9> kPositionColumns{{
    {"ticket", "订单号", 80, 58},
    {"symbol", "品种", 70, 62},
    {"type", "方向", 60, 38},
    {"volume", "手数", 60, 40},
    {"price_open", "开仓价", 90, 75},
    {"price_current", "现价", 90, 75},
    {"profit", "盈亏", 90, 90},
    {"sl", "止损", 90, 75},
    {"tp", "止盈", 90, 75},
}};

// "↑ 12.30" for a profit (zero included), "↓ -12.50" for a loss.
std::string profit_text(double profit);
// One row of the positions table.
std::vector<std::string> position_cells(const mt5::TradePosition& p);
// "买价: {ask}    卖价: {bid}    点差: {spread} ", prices with five decimals.
std::string quote_line(double ask, double bid, int spread);

}  // namespace terminal
