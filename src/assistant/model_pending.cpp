// The model-service requests arrive with the assistant's model client; until
// then a request asks nothing and says nothing.
#include "shell/app.hpp"

void MT5TradingApp::analyze_market(std::optional<std::string>) {}

void MT5TradingApp::call_ai(const std::string&) {}
