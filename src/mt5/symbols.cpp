/*
 * Turns a compile-time table of contract rows into the vector of SymbolSpec records a terminal
 * starts with. Each row supplies what differs between symbols, and default_symbols adds the
 * settings they share, such as the volume limits and the instant execution mode. The result is
 * built anew on each call, so a caller may edit its copy without touching the table.
 */
#include "mt5/symbols.hpp"

#include <cmath>
#include <string>

namespace mt5::detail {

namespace {

struct Row {
    const char* name;
    const char* description;
    const char* group;
    const char* base;
    const char* profit;
    int digits;
    double contract_size;
    int calc_mode;
    // In points, like the stops level below: 12 on a five-digit symbol is 0.00012 in price.
    int spread;
    int stops_level;
    double start_price;
    double volatility;
    double hourly_ticks;
};

// Typical retail specifications; spreads fixed, hedging account, 0.01 lot steps.
constexpr Row kRows[] = {
    {"XAUUSD", "Gold vs US Dollar", "Metals", "XAU", "USD", 2, 100, SYMBOL_CALC_MODE_CFDLEVERAGE, 30, 50,
     2350.00, 0.15, 6000},
    {"EURUSD", "Euro vs US Dollar", "Forex", "EUR", "USD", 5, 100000, SYMBOL_CALC_MODE_FOREX, 12, 10, 1.08500,
     0.07, 3000},
    {"GBPUSD", "Great Britain Pound vs US Dollar", "Forex", "GBP", "USD", 5, 100000, SYMBOL_CALC_MODE_FOREX,
     15, 10, 1.27000, 0.08, 2500},
    {"USDJPY", "US Dollar vs Japanese Yen", "Forex", "USD", "JPY", 3, 100000, SYMBOL_CALC_MODE_FOREX, 15, 10,
     150.000, 0.10, 3000},
    {"AUDUSD", "Australian Dollar vs US Dollar", "Forex", "AUD", "USD", 5, 100000, SYMBOL_CALC_MODE_FOREX, 14,
     10, 0.66000, 0.10, 2000},
    {"XAGUSD", "Silver vs US Dollar", "Metals", "XAG", "USD", 3, 5000, SYMBOL_CALC_MODE_CFDLEVERAGE, 30, 50,
     28.000, 0.25, 2500},
};

}  // namespace

std::vector<SymbolSpec> default_symbols() {
    std::vector<SymbolSpec> out;
    for (const Row& r : kRows) {
        SymbolSpec s;
        SymbolInfo& i = s.info;
        i.name = r.name;
        i.description = r.description;
        // Group and name joined by one backslash, as in Metals\XAUUSD.
        i.path = std::string(r.group) + "\\" + r.name;
        i.currency_base = r.base;
        i.currency_profit = r.profit;
        i.currency_margin = r.base;
        i.visible = true;
        i.digits = r.digits;
        // The price of one step in the last digit: 2 digits give 0.01 and 5 give 0.00001. Spread,
        // stops level and deviation are multiplied by it, so it must agree with digits.
        i.point = std::pow(10.0, -r.digits);
        i.spread = r.spread;
        i.spread_float = false;
        i.chart_mode = 0;
        i.trade_calc_mode = r.calc_mode;
        i.trade_exemode = SYMBOL_TRADE_EXECUTION_INSTANT;
        i.trade_stops_level = r.stops_level;
        // A bit mask of the policies a request may name; ORDER_FILLING_RETURN has no bit and goes
        // by the execution mode instead.
        i.filling_mode = SYMBOL_FILLING_FOK | SYMBOL_FILLING_IOC;
        i.trade_contract_size = r.contract_size;
        i.trade_tick_size = i.point;
        i.volume_min = 0.01;
        i.volume_max = 500.0;
        i.volume_step = 0.01;
        s.start_price = r.start_price;
        s.annual_volatility = r.volatility;
        s.hourly_ticks = r.hourly_ticks;
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace mt5::detail
