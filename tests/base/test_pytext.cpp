#include <gtest/gtest.h>

#include "base/pytext.hpp"

namespace {

using json = nlohmann::ordered_json;

struct Case {
    const char* name;
    json value;
    const char* text;
};

TEST(PyText, ValuesAsPythonShowsThem) {
    const Case cases[] = {
        {"integer", 75, "75"},
        {"negative integer", -3, "-3"},
        {"unsigned", json(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
        {"whole float", 75.0, "75.0"},
        {"float", 2345.5, "2345.5"},
        {"small float", 0.00001, "1e-05"},
        {"true", true, "True"},
        {"false", false, "False"},
        {"null", nullptr, "None"},
        {"text", "BUY", "'BUY'"},
        {"empty text", "", "''"},
        {"list", json::array({1, 2.5, "a", nullptr}), "[1, 2.5, 'a', None]"},
        {"empty list", json::array(), "[]"},
        {"empty object", json::object(), "{}"},
        {"object keeps its order", json{{"z", 1}, {"a", json{{"b", true}}}}, "{'z': 1, 'a': {'b': True}}"},
    };
    for (const auto& c : cases) EXPECT_EQ(base::py_text(c.value), c.text) << c.name;
}

TEST(PyText, QuotesAndEscapesLikePython) {
    struct Q {
        const char* in;
        const char* out;
    };
    const Q cases[] = {
        {"it's", "\"it's\""},              // a single quote alone: double quotes
        {"say \"hi\"", "'say \"hi\"'"},    // double quotes stand inside single ones
        {"it's \"x\"", "'it\\'s \"x\"'"},  // both: single quotes, the single one escaped
        {"a\\b", "'a\\\\b'"},
        {"l1\nl2\r\t", "'l1\\nl2\\r\\t'"},
        {"\x01\x7f", "'\\x01\\x7f'"},
        {"\xc2\x85", "'\\x85'"},                              // C1 control (NEL)
        {"黄金 🙂 [exit 3] $env(HOME) {", "'黄金 🙂 [exit 3] $env(HOME) {'"},  // stand as they are
    };
    for (const auto& c : cases) EXPECT_EQ(base::py_quote(c.in), c.out) << c.in;
    EXPECT_EQ(base::py_quote(std::string_view("a\0b", 3)), "'a\\x00b'");
}

TEST(PyText, DictOfTextsQuotesOnlyTheKeys) {
    EXPECT_EQ(base::py_dict({{"H1", "{'EMA20_current': 1.5}"}, {"H4", "None"}}),
              "{'H1': {'EMA20_current': 1.5}, 'H4': None}");
    EXPECT_EQ(base::py_dict({}), "{}");
}

}  // namespace
