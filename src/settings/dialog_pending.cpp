// The settings dialog arrives with its own change; until then the button opens nothing.
#include "shell/app.hpp"

void MT5TradingApp::open_config() {}
