#pragma once
// The symbols a fresh simulated terminal offers.
#include <vector>

#include "mt5/mt5.hpp"

namespace mt5::detail {

struct SymbolSpec {
    SymbolInfo info;                 // the record, prices aside
    double start_price = 1.0;        // Bid of a fresh terminal
    double annual_volatility = 0.1;  // of the random walk
    double hourly_ticks = 3000;      // typical tick volume of an hour
};

std::vector<SymbolSpec> default_symbols();

}  // namespace mt5::detail
