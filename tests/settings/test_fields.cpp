#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/defaults.hpp"
#include "settings/fields.hpp"
#include "settings/sample_form.hpp"
#include "support/config_folder.hpp"

namespace {

using json = nlohmann::ordered_json;
using settings::FormValues;

json built_in() {
    return testsupport::built_in_config();
}

// The thirteen values by key, the check boxes as "ticked" / "clear".
std::map<std::string, std::string> shown(const FormValues& f) {
    // Text rows are read through the member pointer in kTextRows, so a new row there is picked up
    // without a change here. The two check boxes have no text row and must be added by hand.
    std::map<std::string, std::string> m;
    for (const auto& row : settings::kTextRows) m[std::string(row.key)] = f.*row.text;
    m["default_autoCloseAll"] = f.default_autoCloseAll ? "ticked" : "clear";
    m["default_autoCloseOnProfit"] = f.default_autoCloseOnProfit ? "ticked" : "clear";
    return m;
}

struct Case {
    const char* name;
    bool from_built_ins;                          // else from an empty configuration
    json changes;                                 // members set over the start; a null member erases the key
    std::map<std::string, std::string> expected;  // what differs from the start's own texts
};

TEST(FieldTexts, ShowTheStoredValuesInTheirTextForm) {
    const std::map<std::string, std::string> built_in_texts = settingstest::built_in_texts();
    const std::map<std::string, std::string> empty_texts{{"mt5_account", ""},
                                                         {"mt5_password", ""},
                                                         {"mt5_server", ""},
                                                         {"dashscope_api_key", ""},
                                                         {"default_symbol", ""},
                                                         {"default_volume", ""},
                                                         {"default_sl", ""},
                                                         {"default_tp", ""},
                                                         {"default_MaxDD", "10.0"},
                                                         {"default_DailyDD", "10.0"},
                                                         {"default_DailyProfitTarget", "5.0"},
                                                         {"default_autoCloseAll", "ticked"},
                                                         {"default_autoCloseOnProfit", "ticked"}};

    const Case cases[] = {
        {"built-ins", true, json::object(), {}},
        {"every key missing", false, json::object(), {}},
        {"thresholds in full precision",
         true,
         {{"default_MaxDD", 0.07}, {"default_DailyDD", 0.2}},
         {{"default_MaxDD", "7.000000000000001"}, {"default_DailyDD", "20.0"}}},
        {"integer thresholds times 100 exactly",
         true,
         {{"default_MaxDD", 0}, {"default_DailyDD", 5}},
         {{"default_MaxDD", "0"}, {"default_DailyDD", "500"}}},
        {"a huge integer threshold",
         true,
         {{"default_MaxDD", 18446744073709551615u}, {"default_DailyDD", -3}},
         {{"default_MaxDD", "1844674407370955161500"}, {"default_DailyDD", "-300"}}},
        {"tiny and huge real thresholds",
         true,
         {{"default_MaxDD", 1e-7}, {"default_DailyDD", 1e15}},
         {{"default_MaxDD", "9.999999999999999e-06"}, {"default_DailyDD", "1e+17"}}},
        {"volume integer 1 vs real 1.0",
         true,
         {{"default_volume", 1}, {"default_DailyProfitTarget", 1.0}},
         {{"default_volume", "1"}, {"default_DailyProfitTarget", "1.0"}}},
        {"both thresholds missing",
         true,
         {{"default_MaxDD", nullptr}, {"default_DailyDD", nullptr}},
         {{"default_MaxDD", "10.0"}, {"default_DailyDD", "10.0"}}},
        {"profit target missing, unscaled otherwise",
         true,
         {{"default_DailyProfitTarget", nullptr}, {"default_sl", 1e16}, {"default_tp", 0.0001}},
         {{"default_DailyProfitTarget", "5.0"}, {"default_sl", "1e+16"}, {"default_tp", "0.0001"}}},
        {"a threshold that is not a number",
         true,
         {{"default_MaxDD", "0.07"}, {"default_DailyDD", true}},
         {{"default_MaxDD", "10.0"}, {"default_DailyDD", "10.0"}}},
        {"other kinds show as JSON",
         true,
         {{"mt5_account", json::array({1, "a"})},
          {"mt5_server", true},
          {"default_symbol", json::object({{"s", "XAU"}})},
          {"default_volume", false},
          {"default_DailyProfitTarget", json::array()}},
         {{"mt5_account", "[1,\"a\"]"},
          {"mt5_server", "true"},
          {"default_symbol", "{\"s\":\"XAU\"}"},
          {"default_volume", "false"},
          {"default_DailyProfitTarget", "[]"}}},
        {"switches: false clears, anything else ticks",
         true,
         {{"default_autoCloseAll", false}, {"default_autoCloseOnProfit", 0}},
         {{"default_autoCloseAll", "clear"}, {"default_autoCloseOnProfit", "ticked"}}},
        {"switches of other kinds tick",
         true,
         {{"default_autoCloseAll", "false"}, {"default_autoCloseOnProfit", json::array({false})}},
         {}},
        {"texts unchanged, blanks and Tcl metacharacters included",
         true,
         {{"mt5_password", "  $env(HOME) "},
          {"mt5_server", "[exit 3]"},
          {"dashscope_api_key", "{"},
          {"default_symbol", "😀 金\u3000"},
          {"default_volume", "１．５"},
          {"default_sl", "nan"}},
         {{"mt5_password", "  $env(HOME) "},
          {"mt5_server", "[exit 3]"},
          {"dashscope_api_key", "{"},
          {"default_symbol", "😀 金\u3000"},
          {"default_volume", "１．５"},
          {"default_sl", "nan"}}},
        {"a big account number",
         true,
         {{"mt5_account", 18446744073709551615u}},
         {{"mt5_account", "18446744073709551615"}}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json live = c.from_built_ins ? built_in() : json::object();
        for (const auto& [key, v] : c.changes.items()) {
            if (v.is_null())
                live.erase(key);
            else
                live[key] = v;
        }
        std::map<std::string, std::string> expected = c.from_built_ins ? built_in_texts : empty_texts;
        for (const auto& [key, text] : c.expected) expected[key] = text;
        EXPECT_EQ(shown(settings::initial_form(live)), expected);
    }
}

// A null under a plain text key counts as a stored value and shows as "null". Under a threshold it
// is simply not a number, so the default appears. default_sl is absent here and stays blank, which
// shows the difference from default_tp.
TEST(FieldTexts, NullsShowAsJsonButMissingKeysFallBack) {
    json live = json::object({{"mt5_account", nullptr}, {"default_MaxDD", nullptr}, {"default_tp", nullptr}});
    FormValues f = settings::initial_form(live);
    EXPECT_EQ(f.mt5_account, "null");
    EXPECT_EQ(f.default_tp, "null");
    EXPECT_EQ(f.default_MaxDD, "10.0");
    EXPECT_EQ(f.default_sl, "");
}

TEST(FieldTexts, BrokenUtf8InAListIsReplacedNotThrown) {
    // The byte 0xFF can never occur in valid UTF-8, and the JSON library's default strict dump
    // throws on it. The list has to be serialized to be shown, so the expected text holds U+FFFD,
    // encoded as EF BF BD, in its place.
    json live = json::object({{"mt5_server", json::array({"\xff"})}});
    FormValues f;
    // Declared outside the macro so that the result can be read afterwards; the assertion ends the
    // test on a throw, before an unfilled form is compared.
    ASSERT_NO_THROW(f = settings::initial_form(live));
    EXPECT_EQ(f.mt5_server, "[\"\xEF\xBF\xBD\"]");
}

TEST(FieldTexts, RowsAreTheWindowsFieldsInOrderWithTheSecretsMasked) {
    ASSERT_EQ(settings::kTextRows.size() + 2, settings::kFieldKeys.size());
    for (std::size_t i = 0; i < settings::kTextRows.size(); ++i) {
        EXPECT_EQ(settings::kTextRows[i].key, settings::kFieldKeys[i]);
        bool secret =
            settings::kTextRows[i].key == "mt5_password" || settings::kTextRows[i].key == "dashscope_api_key";
        EXPECT_EQ(settings::kTextRows[i].masked, secret) << settings::kTextRows[i].key;
    }
}

}  // namespace
