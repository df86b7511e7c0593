/*
 * Formats quote and position values as display text, keeping no state; position_cells builds a row
 * from the smaller helpers.
 */
#include "terminal/view_text.hpp"

#include "base/numtext.hpp"

namespace terminal {

namespace {
// A stop level of 0 means none.
std::string level_text(double level) {
    return level != 0 ? base::fixed(level, 5) : "-";
}
}  // namespace

std::string profit_text(double profit) {
    // The sign test sees the unrounded value, so -0.001 gets the down arrow.
    return (profit >= 0 ? "↑ " : "↓ ") + base::fixed(profit, 2);
}

std::vector<std::string> position_cells(const mt5::TradePosition& p) {
    // Cell order must follow kPositionColumns; the vector's length is not checked against it.
    return {
        std::to_string(p.ticket),
        p.symbol,
        p.type == mt5::POSITION_TYPE_BUY ? "BUY" : "SELL",
        base::fixed(p.volume, 2),
        base::fixed(p.price_open, 5),
        base::fixed(p.price_current, 5),
        profit_text(p.profit),
        level_text(p.sl),
        level_text(p.tp),
    };
}

std::string quote_line(double ask, double bid, int spread) {
    return "买价: " + base::fixed(ask, 5) + "    卖价: " + base::fixed(bid, 5) +
           "    点差: " + std::to_string(spread) + " ";
}

}  // namespace terminal
