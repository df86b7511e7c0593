/*
 * Builds the text sent to the model and reads the trade signal out of its reply. A reply goes
 * through json_span, which cuts the object out of any prose around it, then parse_signal, whose
 * result the three readers query one member at a time. The member names in the prompt must match
 * the ones the readers look up, so change them together. A missing member gives a default or no
 * value, while a confidence or level of the wrong kind throws.
 */
#include "autotrade/signal.hpp"

#include <cmath>
#include <stdexcept>

#include "base/json_read.hpp"
#include "base/numtext.hpp"
#include "base/pytext.hpp"

namespace autotrade {

std::string signal_prompt(const std::string& symbol, const MarketData& m) {
    using base::fixed;
    std::string p;
    p += "你是一个专业的量化交易分析师。请根据以下技术指标，给出交易信号。\n";
    p += "\n";
    p += "品种: " + symbol + "\n";
    p += "当前价格: " + fixed(m.current_price, 5) + "\n";
    p += "趋势: " + m.trend + "\n";
    p += "MA5: " + fixed(m.ma5, 5) + "\n";
    p += "MA10: " + fixed(m.ma10, 5) + "\n";
    p += "MA20: " + fixed(m.ma20, 5) + "\n";
    p += "RSI: " + fixed(m.rsi, 1) + "\n";
    p += "ATR: " + fixed(m.atr, 5) + "\n";
    p += "20周期高点: " + fixed(m.high_20, 5) + "\n";
    p += "20周期低点: " + fixed(m.low_20, 5) + "\n";
    p += "\n";
    p += "请以JSON格式返回交易信号，格式如下：\n";
    p += "{\n";
    p += "    \"action\": \"BUY/SELL/NONE\",\n";
    p += "    \"confidence\": 0-100,\n";
    p += "    \"reason\": \"分析理由:支撑位阻力位\",\n";
    p += "    \"suggested_sl\": 止损价位,\n";
    p += "    \"suggested_tp\": 止盈价位\n";
    p += "}\n";
    p += "要求给出买卖方向:进场价位,盈损价位,按盈亏比2:1推荐\n";
    p += "只返回JSON，不要有其他内容。";
    return p;
}

nlohmann::ordered_json signal_messages(const std::string& prompt) {
    nlohmann::ordered_json message = nlohmann::ordered_json::object();
    message["role"] = "user";
    message["content"] = prompt;
    return nlohmann::ordered_json::array({message});
}

// The view points into `reply`, which must outlive it. In `ok {"a":1} end` the braces stand at 3
// and 9, so 7 characters are kept; `} {` has both braces in the wrong order and gives none.
std::optional<std::string_view> json_span(std::string_view reply) {
    const auto first = reply.find('{');
    const auto last = reply.rfind('}');
    if (first == std::string_view::npos || last == std::string_view::npos || last < first)
        return std::nullopt;
    return reply.substr(first, last - first + 1);
}

nlohmann::ordered_json parse_signal(std::string_view span) {
    base::JsonRead read = base::read_json(span);
    // Tested before the general fault because read_json fills error_text on a syntax fault alone;
    // a too deep signal would otherwise throw an empty message.
    if (read.fault == base::JsonRead::Fault::too_deep)
        throw std::runtime_error("信号的嵌套超过 " + std::to_string(base::kMaxJsonDepth) + " 层");
    if (!read.ok()) throw std::runtime_error(read.error_text);
    return std::move(read.value);
}

double signal_confidence(const nlohmann::ordered_json& signal) {
    const auto it = signal.find("confidence");
    if (it == signal.end()) return 0;
    // A quoted "75", true and null are not numbers and throw too; only an absent member counts as
    // 0.
    if (!it->is_number()) throw std::runtime_error("信号的 confidence 不是数字: " + base::py_text(*it));
    return it->get<double>();
}

std::optional<std::string> signal_action(const nlohmann::ordered_json& signal) {
    const auto it = signal.find("action");
    if (it == signal.end() || !it->is_string()) return std::nullopt;
    const auto& a = it->get_ref<const std::string&>();
    if (a != "BUY" && a != "SELL") return std::nullopt;
    return a;
}

// 0 passes as a level. A member that is present but null, or a number in quotes, throws instead of
// counting as missing.
std::optional<double> signal_level(const nlohmann::ordered_json& signal, const char* key) {
    const auto it = signal.find(key);
    if (it == signal.end()) return std::nullopt;
    if (it->is_number()) {
        const double v = it->get<double>();
        if (std::isfinite(v) && v >= 0) return v;
    }
    throw std::runtime_error(std::string("信号的 ") + key + " 不是有效价位: " + base::py_text(*it));
}

}  // namespace autotrade
