/*
 * Checks that JSON values print the way Python shows dicts, lists and scalars. py_text quotes
 * texts at every depth, and py_str leaves a text at the top bare. py_quote and py_dict are checked
 * on plain strings, without a JSON value.
 */
#include <gtest/gtest.h>

#include "base/pytext.hpp"

namespace {

using json = nlohmann::ordered_json;

TEST(PyText, JsonTextsAsPythonShowsThem) {
    struct Case {
        const char* json;
        const char* text;
    };
    // Texts take single quotes, or double quotes when they hold a single quote and no double one.
    // With both kinds inside, single quotes stay and the inner single quote is escaped.
    const Case cases[] = {
        {"75", "75"},
        {"75.0", "75.0"},
        {"2345.5", "2345.5"},
        {"1e-05", "1e-05"},
        {"0.0001", "0.0001"},
        {"-3", "-3"},
        {"1e16", "1e+16"},
        {"true", "True"},
        {"false", "False"},
        {"null", "None"},
        {R"("BUY")", "'BUY'"},
        {R"("")", "''"},
        {R"("it's")", R"("it's")"},
        {R"("say \"hi\"")", R"('say "hi"')"},
        {R"("both ' and \"")", R"('both \' and "')"},
        {R"("a\\b")", R"('a\\b')"},
        {R"("line\nnext\ttab\u0001")", R"('line\nnext\ttab\x01')"},
        {R"("支撑位 2300")", "'支撑位 2300'"},
        {"[]", "[]"},
        {R"([1, 2.5, "x", null, [true]])", "[1, 2.5, 'x', None, [True]]"},
        {"{}", "{}"},
        {R"({"action": "BUY", "confidence": 75, "reason": "突破", "suggested_sl": 2340.0, "suggested_tp": 2360.25})",
         "{'action': 'BUY', 'confidence': 75, 'reason': '突破', 'suggested_sl': 2340.0, 'suggested_tp': "
         "2360.25}"},
        {R"({"z": 1, "a": {"n": [1, {"k": "v"}]}})", "{'z': 1, 'a': {'n': [1, {'k': 'v'}]}}"},
    };
    for (const auto& c : cases) EXPECT_EQ(base::py_text(json::parse(c.json)), c.text) << c.json;
}

TEST(PyText, StrFormLeavesTextsUnquoted) {
    EXPECT_EQ(base::py_str(json("突破 'x'")), "突破 'x'");
    EXPECT_EQ(base::py_str(json(80)), "80");
    // Only the outermost text goes bare; one inside a list keeps its quotes.
    EXPECT_EQ(base::py_str(json::parse(R"(["a"])")), "['a']");
}

TEST(PyText, BuiltValuesAndControlCharacters) {
    // The largest 64-bit value; a trip through a double or a signed integer would change its
    // digits.
    EXPECT_EQ(base::py_text(json(std::uint64_t{18446744073709551615u})), "18446744073709551615");
    // A binary value has no counterpart among the JSON types and prints as None.
    EXPECT_EQ(base::py_text(json::binary({1, 2})), "None");
}

TEST(PyText, ControlCharactersEscapedOthersAsTheyAre) {
    struct Q {
        const char* in;
        const char* out;
    };
    const Q cases[] = {
        {"l1\nl2\r\t", "'l1\\nl2\\r\\t'"},
        {"\x01\x7f", "'\\x01\\x7f'"},
        {"\xc2\x85", "'\\x85'"},                                                       // C1 control (NEL)
        {"黄金 🙂 [exit 3] $env(HOME) {", "'黄金 🙂 [exit 3] $env(HOME) {'"},  // stand as they are
    };
    for (const auto& c : cases) EXPECT_EQ(base::py_quote(c.in), c.out) << c.in;
    // The explicit length keeps the NUL inside the view; built from the pointer alone it would end
    // after a.
    EXPECT_EQ(base::py_quote(std::string_view("a\0b", 3)), "'a\\x00b'");
}

TEST(PyText, DictOfTextsQuotesOnlyTheKeys) {
    // The values are already printed texts and go in as they are, so None is not quoted again.
    EXPECT_EQ(base::py_dict({{"H1", "{'EMA20_current': 1.5}"}, {"H4", "None"}}),
              "{'H1': {'EMA20_current': 1.5}, 'H4': None}");
    EXPECT_EQ(base::py_dict({}), "{}");
}

}  // namespace
