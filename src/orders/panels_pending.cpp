// Placeholder bodies until order execution lands.
#include "shell/app.hpp"

// These five bodies are empty: a call builds no widget, sends nothing to the terminal and returns
// normally.
void MT5TradingApp::create_order_panel(const tk::Widget&) {}
void MT5TradingApp::place_order(const std::string&) {}
void MT5TradingApp::modify_position() {}
void MT5TradingApp::close_selected_position() {}
void MT5TradingApp::close_all_positions(bool, const std::string&, const std::string&) {}
