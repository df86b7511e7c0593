// Placeholder bodies until the terminal link lands.
#include "shell/app.hpp"

// These bodies return at once and leave their parameters unnamed because nothing reads them. A
// caller therefore gets no widget, no connection, no selection and no error, whatever the order in
// which it calls them.
void MT5TradingApp::create_connection_panel(const tk::Widget&) {}
void MT5TradingApp::connect_mt5() {}
void MT5TradingApp::do_connect() {}
void MT5TradingApp::disconnect_mt5() {}
void MT5TradingApp::update_connection_status(bool, const std::string&) {}
void MT5TradingApp::auto_connect() {}
void MT5TradingApp::create_quote_panel(const tk::Widget&) {}
void MT5TradingApp::refresh_quote() {}
void MT5TradingApp::create_positions_panel(const tk::Widget&) {}
void MT5TradingApp::refresh_positions() {}
void MT5TradingApp::refresh_positions_manual() {}
void MT5TradingApp::create_context_menu() {}
void MT5TradingApp::on_position_selected() {}
void MT5TradingApp::show_context_menu(int, int, int) {}
