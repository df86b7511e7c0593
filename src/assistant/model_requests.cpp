/*
 * Builds the prompts and messages for the model and turns each outcome into a log entry.
 * market_prompt reads the terminal and picks the long or short prompt; ask_model sends a prompt
 * and maps the reply, an error status or an exception to text.
 */
#include "assistant/model_requests.hpp"

#include "assistant/ema/ema.hpp"
#include "base/numtext.hpp"
#include "mt5/mt5.hpp"

namespace assistant {

nlohmann::ordered_json request_messages(const std::string& message) {
    return nlohmann::ordered_json::array(
        {{{"role", "system"}, {"content", kInstruction}}, {{"role", "user"}, {"content", message}}});
}

LogEntry response_entry(const dashscope::Response& response) {
    if (response.status_code == 200) return {"ai", response.content()};
    return {"ai", "API错误: " + response.message};
}

LogEntry ask_model(const dashscope::Generation& client, const std::string& message) {
    try {
        // Reading the reply happens inside the try as well, so a response whose content cannot be
        // read also becomes an error entry.
        return response_entry(client.call(kModel, request_messages(message), "message"));
    } catch (const std::exception& e) {
        return {"ai", std::string("错误: ") + e.what()};
    } catch (...) {
        // Catches what does not derive from std::exception, so that nothing escapes into the
        // worker thread.
        return {"ai", "错误: unknown error"};
    }
}

std::string analysis_note(std::string_view symbol) {
    return "正在分析 " + std::string(symbol) + "...";
}

std::string analysis_prompt(std::string_view symbol, const mt5::Tick& tick, const mt5::SymbolInfo& info,
                            std::string_view report_text) {
    const std::string indent(8, ' ');
    std::string s(symbol);
    // Prices carry five decimals, so an ask of 2345.6 reads 2345.60000; the spread goes in as the
    // record's whole number.
    std::string market_data = "\n" + indent + "品种: " + s +                            //
                              "\n" + indent + "买价: " + base::fixed(tick.ask, 5) +     //
                              "\n" + indent + "卖价: " + base::fixed(tick.bid, 5) +     //
                              "\n" + indent + "点差: " + std::to_string(info.spread) +  //
                              "\n" + indent + "EMA: " + std::string(report_text) +      //
                              "\n" + indent;
    return "请根据以下数据对" + s +
           "进行技术分析和交易建议(要求给出买卖方向:进场点位,盈损点,按盈亏比2:1推荐,否则观望.buy/sell/hold "
           "entry:*** sl:*** tp:***)：\n" +
           market_data;
}

std::string short_prompt(std::string_view symbol) {
    return "请分析" + std::string(symbol) + "的市场情况，给出交易建议。";
}

std::string ema_report_text(const std::string& symbol) {
    return ema::report_text(ema::get_mt5_data(symbol));
}

std::string market_prompt(const std::string& symbol, bool connected, const ReportText& report) {
    if (!connected) return short_prompt(symbol);
    // Selecting comes first because the terminal supplies ticks for symbols in its Market Watch.
    // The result is not tested; a missing record or tick leads to the short prompt below.
    mt5::symbol_select(symbol, true);
    const std::optional<mt5::SymbolInfo> info = mt5::symbol_info(symbol);
    const std::optional<mt5::Tick> tick = mt5::symbol_info_tick(symbol);
    // Fetched whatever the record and tick were: its console report is wanted.
    std::string report_text = report ? report(symbol) : std::string("None");
    if (info && tick) return analysis_prompt(symbol, *tick, *info, report_text);
    return short_prompt(symbol);
}

}  // namespace assistant
