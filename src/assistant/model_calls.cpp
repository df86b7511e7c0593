// The assistant's model requests on worker threads, and the market analysis.
#include "assistant/model_requests.hpp"
#include "shell/app.hpp"

void MT5TradingApp::analyze_market(std::optional<std::string> symbol) {
    const std::string s = symbol && !symbol->empty() ? *symbol : current_symbol->get();
    add_chat_message("system", assistant::analysis_note(s));
    std::string prompt = assistant::market_prompt(s, mt5_connected, market_report);
    start_worker([this, prompt = std::move(prompt)] { call_ai(prompt); });
}

void MT5TradingApp::call_ai(const std::string& prompt) {
    assistant::LogEntry entry = assistant::ask_model(dashscope::Generation{}, prompt);
    // Dropped when the window is closing by then.
    safe_ui_update([this, entry = std::move(entry)] { add_chat_message(entry.sender, entry.text); });
}
