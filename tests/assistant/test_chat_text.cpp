// The chat input's rules: trimming with Unicode white space, the "分析"
// prefix, and the symbol as the first "分析\s*(\w+)" word in upper case, with
// \s and \w in the Unicode sense.
#include <gtest/gtest.h>

#include "assistant/chat_text.hpp"

namespace {

using assistant::ChatRequest;
using Kind = ChatRequest::Kind;

// One input and what it must be read as. kind depends on the trimmed text: nothing when it is
// empty, analysis when it begins with "分析", question otherwise. A question has no symbol, even
// when one stands in it.
struct InputCase {
    const char* name;
    const char* input;
    Kind kind;
    const char* text;    // as logged
    const char* symbol;  // nullptr: the current symbol
};

class ChatInputTest : public ::testing::TestWithParam<InputCase> {};

// Checks the three results together, because they come from one reading: text keeps the trader's
// spelling while symbol is in upper case.
TEST_P(ChatInputTest, ReadsWhatTheTraderAsks) {
    const InputCase& c = GetParam();
    ChatRequest r = assistant::read_chat_input(c.input);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.text, c.text);
    // The null pointer is tested first because a std::string must not be built from one. It stands
    // for "no symbol found", which is an absent value and not an empty string.
    if (c.symbol) {
        EXPECT_EQ(r.symbol, std::optional<std::string>(c.symbol));
    } else {
        EXPECT_EQ(r.symbol, std::nullopt);
    }
}

// The search for a symbol is not tied to the start: in "分析：：分析 usdjpy" the first keyword is
// followed by a colon, so the second one supplies USDJPY. Numbers such as ½, ² and Ⅻ count as word
// characters; combining marks, circled letters and emoji do not, so "नमस्ते" stops after three
// letters. Upper case follows the full Unicode mapping and can lengthen a word: "straße" becomes
// "STRASSE", and the single ligature in "ﬁx" becomes two letters.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChatInputTest,
    ::testing::Values(
        InputCase{"blank", "  \n\t \n", Kind::nothing, "", nullptr},
        InputCase{"empty", "", Kind::nothing, "", nullptr},
        InputCase{"unicode_blanks_only", "\u00a0\u3000\u2028\x1c\u0085", Kind::nothing, "", nullptr},
        InputCase{"keyword_alone", "分析\n", Kind::analysis, "分析", nullptr},
        InputCase{"lower_case_symbol", "分析 eurusd", Kind::analysis, "分析 eurusd", "EURUSD"},
        InputCase{"chinese_words_are_word_characters", "分析黄金走势", Kind::analysis, "分析黄金走势",
                  "黄金走势"},
        InputCase{"chinese_joins_the_symbol", "分析XAUUSD走势", Kind::analysis, "分析XAUUSD走势",
                  "XAUUSD走势"},
        InputCase{"only_the_first_word", "分析 EURUSD 的走势如何", Kind::analysis, "分析 EURUSD 的走势如何",
                  "EURUSD"},
        InputCase{"leading_blanks_trimmed_first", "  分析 gbpusd\n", Kind::analysis, "分析 gbpusd", "GBPUSD"},
        InputCase{"full_width_colon_no_match", "分析：EURUSD", Kind::analysis, "分析：EURUSD", nullptr},
        InputCase{"keyword_in_the_middle", "请分析XAUUSD", Kind::question, "请分析XAUUSD", nullptr},
        InputCase{"multi_line_question", "\n第一行\n第二行\n", Kind::question, "第一行\n第二行", nullptr},
        InputCase{"no_break_space", "分析\u00a0eurusd", Kind::analysis, "分析\u00a0eurusd", "EURUSD"},
        InputCase{"ideographic_space", "分析\u3000eurusd", Kind::analysis, "分析\u3000eurusd", "EURUSD"},
        InputCase{"separator_character", "分析 \x1c eurusd", Kind::analysis, "分析 \x1c eurusd", "EURUSD"},
        InputCase{"line_breaks_are_blanks", "分析\n\nEURUSD", Kind::analysis, "分析\n\nEURUSD", "EURUSD"},
        InputCase{"no_break_spaces_trimmed", "\u00a0\u2007问题\u202f", Kind::question, "问题", nullptr},
        InputCase{"next_line_trimmed", "\u0085分析 ½\u0085", Kind::analysis, "分析 ½", "½"},
        InputCase{"a_later_keyword_matches", "分析：：分析 usdjpy", Kind::analysis, "分析：：分析 usdjpy",
                  "USDJPY"},
        InputCase{"underscore_and_digits", "分析 eur_usd1", Kind::analysis, "分析 eur_usd1", "EUR_USD1"},
        InputCase{"numbers_of_any_kind", "分析 x² Ⅻ", Kind::analysis, "分析 x² Ⅻ", "X²"},
        InputCase{"letter_numbers", "分析 Ⅻ年", Kind::analysis, "分析 Ⅻ年", "Ⅻ年"},
        InputCase{"combining_marks_end_the_word", "分析 नमस्ते", Kind::analysis, "分析 नमस्ते", "नमस"},
        InputCase{"symbols_are_not_words", "分析 ⓐb", Kind::analysis, "分析 ⓐb", nullptr},
        InputCase{"emoji_is_not_a_word", "分析🚀btc", Kind::analysis, "分析🚀btc", nullptr},
        InputCase{"full_case_mapping", "分析 straße", Kind::analysis, "分析 straße", "STRASSE"},
        InputCase{"ligature_upper_case", "分析 ﬁx", Kind::analysis, "分析 ﬁx", "FIX"},
        InputCase{"title_case_digraph", "分析 ǆx", Kind::analysis, "分析 ǆx", "ǄX"}),
    [](const auto& info) { return std::string(info.param.name); });

// Trimming works at the two ends and leaves the middle alone, line breaks included.
TEST(ChatText, StripKeepsInnerWhiteSpaceAndOddBytes) {
    EXPECT_EQ(assistant::strip(" a \n b "), "a \n b");
    // The tab and the last space go, while the bytes next to them stay, although they cannot be
    // decoded.
    EXPECT_EQ(assistant::strip("\t\xff x\xfe "), "\xff x\xfe");  // not UTF-8: kept as it is
    EXPECT_EQ(assistant::strip("\u200b x \u200b"), "\u200b x \u200b")
        << "a zero-width space is no white space";
}

}  // namespace
