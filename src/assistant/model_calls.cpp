// The assistant's model requests on worker threads, and the market analysis.
#include "assistant/assistant.hpp"
#include "assistant/model_requests.hpp"

namespace assistant {

void Assistant::analyze_market(std::optional<std::string> symbol) {
    // An absent or empty symbol falls back to the window's current one.
    const std::string s = symbol && !symbol->empty() ? *symbol : peers_.current_symbol();
    s_.add_chat_message("system", analysis_note(s));
    // Built before the worker starts, so the terminal reads block the caller and only the model
    // request runs on the worker.
    std::string prompt = market_prompt(s, peers_.mt5_connected(), ema_report_text);
    s_.start_worker([this, prompt = std::move(prompt)] { call_ai(prompt); });
}

void Assistant::call_ai(const std::string& prompt) {
    LogEntry entry = ask_model(dashscope::Generation{}, prompt);
    services::Services& s = s_;
    // The log entry is handed over through safe_ui_update, since this runs on a worker.
    s.safe_ui_update([&s, entry = std::move(entry)] { s.add_chat_message(entry.sender, entry.text); });
}

}  // namespace assistant
