#pragma once
// The chat input's text rules, with Unicode white space and word characters.
#include <optional>
#include <string>
#include <string_view>

namespace assistant {

// The text without leading and trailing Unicode white space.
std::string strip(std::string_view text);

// For a text that begins with "分析": the first "分析\s*(\w+)" match's word
// in upper case, or no value when nothing matches.
std::optional<std::string> analysis_symbol(std::string_view text);

// What the trader's input asks for.
struct ChatRequest {
    enum class Kind { nothing, analysis, question };
    Kind kind = Kind::nothing;
    std::string text;                   // the input without its surrounding white space
    std::optional<std::string> symbol;  // analysis: the symbol typed; none: the current one
};
ChatRequest read_chat_input(std::string_view input);

}  // namespace assistant
