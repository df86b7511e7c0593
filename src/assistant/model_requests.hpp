#pragma once
// The assistant's model requests and market-analysis prompts, without the
// window: what goes to the model, what the message log shows of the answer,
// and the terminal reads an analysis makes.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "dashscope/dashscope.hpp"

namespace mt5 {
struct SymbolInfo;
struct Tick;
}  // namespace mt5

namespace assistant {

inline constexpr const char* kModel = "qwen-turbo";
inline constexpr const char* kInstruction = "你是一个专业的黄金外汇交易专家，回答要简洁专业。";

// The two messages of a request: the instruction, then `message` as the
// trader's question. Every request stands alone.
nlohmann::ordered_json request_messages(const std::string& message);

// One entry of the message log.
struct LogEntry {
    std::string sender;
    std::string text;
    friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

// The "ai" entry for a response: the reply on 200, else "API错误: {message}".
LogEntry response_entry(const dashscope::Response& response);

// Sends one request and gives the entry for its outcome; a failure to get a
// response becomes "错误: {what}". Never throws. Blocks for the whole request.
LogEntry ask_model(const dashscope::Generation& client, const std::string& message);

// "正在分析 {symbol}..."
std::string analysis_note(std::string_view symbol);

// The analysis prompt: the instruction line, an empty line, then the
// market-data block of six lines indented by eight spaces, the last holding
// only the indent. `report_text` is the EMA report's text form, unchanged.
std::string analysis_prompt(std::string_view symbol, const mt5::Tick& tick, const mt5::SymbolInfo& info,
                            std::string_view report_text);

// "请分析{symbol}的市场情况，给出交易建议。"
std::string short_prompt(std::string_view symbol);

// Fetches a symbol's EMA report (printing its console report) and gives the
// report's text form ("None" when the fetch failed).
using ReportText = std::function<std::string(const std::string& symbol)>;

// The EMA tool's report of H1 and H4 (get_mt5_data) in its text form, the bar
// tables bounded to their first and last rows.
std::string ema_report_text(const std::string& symbol);

// The prompt of a market analysis, on the calling thread. Connected: selects
// the symbol, reads its record and tick, then always fetches the report; the
// analysis prompt when both record and tick came, else the short one. Not
// connected: the short prompt, and the terminal is not touched.
std::string market_prompt(const std::string& symbol, bool connected, const ReportText& report);

}  // namespace assistant
