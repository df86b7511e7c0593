// Placeholder bodies until the risk monitor lands.
#include "shell/app.hpp"

void MT5TradingApp::create_account_panel(const tk::Widget&) {}
void MT5TradingApp::create_risk_panel(const tk::Widget&) {}
void MT5TradingApp::refresh_account_info() {}
void MT5TradingApp::refresh_risk_panel() {}
