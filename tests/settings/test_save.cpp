/*
 * Checks how typed form values become a saved configuration. The data goes from FormValues through
 * new_config, which gives fourteen converted members with the secrets in plain form, to
 * new_file_text, which renders them as JSON with the secrets protected and the risk figures added
 * when given. The later tests call save, which yields the same members, writes CONFIG_FILE in the
 * working folder and merges them into DEFAULT_CONFIG. That object and the files outlive a single
 * loop pass, so loops over cases put them back to a known state first. The failure cases check
 * that a save which throws leaves file and live configuration as they were.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "services/config.hpp"
#include "services/secrets.hpp"
#include "settings/sample_form.hpp"
#include "settings/save.hpp"
#include "support/config_folder.hpp"
#include "support/golden.hpp"
#include "support/json_text.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using services::DEFAULT_CONFIG;
using settings::FormValues;
using testsupport::golden;
using testsupport::masked;
using testsupport::read_file;
using testsupport::write_file;
using namespace std::string_literals;

using settingstest::kApiKey;
using settingstest::kPassword;
using settingstest::sample_form;
// Serves two purposes: a key found here marks a table row as a secret, and masked() takes the map
// before a file's text is compared with a golden one.
const std::map<std::string, std::string> kPlains{{"mt5_password", kPassword}, {"dashscope_api_key", kApiKey}};

// These differ from the 1.0 and 99.0 in the earlier file used below, so a saved file shows whether
// its figures came from the call or were carried over from disk.
constexpr services::RiskFigures kWindowFigures{.historical_peak_equity = 10250.75,
                                               .historical_max_drawdown = 12.5,
                                               .daily_peak_equity = 10100.0,
                                               .daily_max_drawdown = 2.25};

// The value text of `key` as it stands in the file's text.
std::string written(const std::string& text, const std::string& key) {
    // The leading newline and four spaces match a member of the outermost object only. A deeper
    // member has more indentation, and a newline inside a JSON string is written as an escape, so
    // neither can be taken for the key.
    std::string head = "\n    \"" + key + "\": ";
    std::size_t at = text.find(head);
    // No JSON value is written this way, so a missing member cannot equal an expected text.
    if (at == std::string::npos) return "<missing>";
    at += head.size();
    std::size_t end = text.find('\n', at);
    std::string v = text.substr(at, end - at);
    // The last member has no comma after it. A comma inside a text value is not touched, because
    // such a value ends with its quote.
    if (!v.empty() && v.back() == ',') v.pop_back();
    return v;
}

// Finds the form field through the program's own kTextRows and returns a reference, so the caller
// can assign the typed text. An unknown key throws, which makes a misspelt table row fail the test
// instead of changing nothing.
std::string& field(FormValues& f, std::string_view key) {
    for (const auto& row : settings::kTextRows)
        if (row.key == key) return f.*row.text;
    throw std::logic_error("no field " + std::string(key));
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder_,
// which also supplies the clock and the key file's path.
class SettingsSave : public ::testing::Test {
protected:
    testsupport::ConfigFolder folder_;
};

// ---- the conversions -------------------------------------------------------------------

struct Row {
    const char* key;
    const char* typed;
    const char* saved;  // as written in the file; the plain value for the two secrets
};

// Changes one field per row and checks two things: that field's converted value, and that the
// other members equal those of the unchanged form.
TEST_F(SettingsSave, EachFieldIsConvertedByItself) {
    // Unreadable input gives the default, while readable input out of range is moved to the
    // nearest bound. For default_sl, 1e300 is a finite double and becomes 50000, but 1e400
    // overflows a double and becomes 200. The account has no upper bound to move to:
    // 9223372036854775807, the largest signed 64-bit value, is kept and one more gives 0.
    // Drawdowns are divided by 100 after limiting, so 80 becomes 50 and is saved as 0.5.
    const Row rows[] = {
        // account: digits only, blanks around them stripped
        {"mt5_account", " 87654321 ", "87654321"},
        {"mt5_account", "\t42\n", "42"},
        {"mt5_account", "\u3000123\u00a0", "123"},
        {"mt5_account", "007", "7"},
        {"mt5_account", "0", "0"},
        {"mt5_account", "", "0"},
        {"mt5_account", "   ", "0"},
        {"mt5_account", "8765a321", "0"},
        {"mt5_account", "-123", "0"},
        {"mt5_account", "+123", "0"},
        {"mt5_account", "12 34", "0"},
        {"mt5_account", "1e3", "0"},
        {"mt5_account", "１２３", "0"},
        {"mt5_account", "😀", "0"},
        {"mt5_account", "[exit 3]", "0"},
        {"mt5_account", "9223372036854775807", "9223372036854775807"},
        {"mt5_account", "9223372036854775808", "0"},
        {"mt5_account", "99999999999999999999999", "0"},
        // texts: stripped only
        {"mt5_password", "  pw 1  ", "pw 1"},
        {"mt5_password", "", ""},
        {"mt5_password", "$env(HOME)", "$env(HOME)"},
        {"mt5_password", "\u00a0秘密\u3000", "秘密"},
        {"dashscope_api_key", " sk-abc\t", "sk-abc"},
        {"dashscope_api_key", "{", "{"},
        {"mt5_server", "[exit 3]", "\"[exit 3]\""},
        {"mt5_server", "  模拟服务器  ", "\"模拟服务器\""},
        {"mt5_server", "", "\"\""},
        {"default_symbol", "  xauusd  ", "\"xauusd\""},
        {"default_symbol", "", "\"\""},
        {"default_symbol", "😀", "\"😀\""},
        {"default_symbol", "{", "\"{\""},
        {"default_symbol", "a\"b\\c", "\"a\\\"b\\\\c\""},
        // volume: 0.1 unreadable, 0.01 to 10.0
        {"default_volume", "", "0.1"},
        {"default_volume", "abc", "0.1"},
        {"default_volume", "0.001", "0.01"},
        {"default_volume", "25", "10.0"},
        {"default_volume", "10", "10.0"},
        {"default_volume", "0.5", "0.5"},
        {"default_volume", " 0.5 ", "0.5"},
        {"default_volume", "+0.2", "0.2"},
        {"default_volume", ".5", "0.5"},
        {"default_volume", "5.", "5.0"},
        {"default_volume", "1e-1", "0.1"},
        {"default_volume", "-1", "0.01"},
        {"default_volume", "-0", "0.01"},
        {"default_volume", "nan", "0.1"},
        {"default_volume", "inf", "0.1"},
        {"default_volume", "-inf", "0.1"},
        {"default_volume", "1e400", "0.1"},
        {"default_volume", "１", "0.1"},
        {"default_volume", "0x1", "0.1"},
        {"default_volume", "1_0", "0.1"},
        {"default_volume", "1,5", "0.1"},
        {"default_volume", "[exit 3]", "0.1"},
        // stop loss: 200 unreadable, fraction dropped, 0 to 50000
        {"default_sl", "150.9", "150"},
        {"default_sl", "-5", "0"},
        {"default_sl", "-0.9", "0"},
        {"default_sl", "-0", "0"},
        {"default_sl", "60000", "50000"},
        {"default_sl", "50000.9", "50000"},
        {"default_sl", "1e300", "50000"},
        {"default_sl", "-1e300", "0"},
        {"default_sl", "2e2", "200"},
        {"default_sl", " 300 ", "300"},
        {"default_sl", "", "200"},
        {"default_sl", "abc", "200"},
        {"default_sl", "nan", "200"},
        {"default_sl", "1e400", "200"},
        {"default_sl", "$env(HOME)", "200"},
        // take profit: 400 unreadable
        {"default_tp", "", "400"},
        {"default_tp", "450.5", "450"},
        {"default_tp", "inf", "400"},
        // total drawdown: percent typed, fraction saved, 0 to 50 percent
        {"default_MaxDD", "", "0.1"},
        {"default_MaxDD", "20", "0.2"},
        {"default_MaxDD", "7", "0.07"},
        {"default_MaxDD", "80", "0.5"},
        {"default_MaxDD", "50", "0.5"},
        {"default_MaxDD", "-5", "0.0"},
        {"default_MaxDD", "0", "0.0"},
        {"default_MaxDD", "-0", "0.0"},
        {"default_MaxDD", "abc", "0.1"},
        {"default_MaxDD", "nan", "0.1"},
        {"default_MaxDD", "1e400", "0.1"},
        {"default_MaxDD", "1e-400", "0.1"},
        {"default_MaxDD", "１０", "0.1"},
        {"default_MaxDD", "{", "0.1"},
        // daily drawdown: 0.05 unreadable, 0 to 30 percent
        {"default_DailyDD", "", "0.05"},
        {"default_DailyDD", "45", "0.3"},
        {"default_DailyDD", "3", "0.03"},
        {"default_DailyDD", "-1", "0.0"},
        {"default_DailyDD", "inf", "0.05"},
        // profit target: percent as typed, 5.0 unreadable, 0 to 50, a bound written as the integer bound
        {"default_DailyProfitTarget", "", "5.0"},
        {"default_DailyProfitTarget", "2.5", "2.5"},
        {"default_DailyProfitTarget", "49.5", "49.5"},
        {"default_DailyProfitTarget", "0", "0"},
        {"default_DailyProfitTarget", "0.0", "0"},
        {"default_DailyProfitTarget", "-0", "0"},
        {"default_DailyProfitTarget", "-3", "0"},
        {"default_DailyProfitTarget", "75", "50"},
        {"default_DailyProfitTarget", "50", "50"},
        {"default_DailyProfitTarget", "nan", "5.0"},
        {"default_DailyProfitTarget", "1e400", "5.0"},
        {"default_DailyProfitTarget", "😀", "5.0"},
    };

    const FormValues base_form = sample_form();
    // The comparison below includes last_save_time, so the clock must stand still between this
    // call and the ones in the loop.
    const json base = settings::new_config(base_form);
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.key) + " typed \"" + r.typed + "\"");
        FormValues f = base_form;
        field(f, r.key) = r.typed;
        json members = settings::new_config(f);
        std::string text = settings::new_file_text(members, std::nullopt);

        // A secret's protected text cannot be listed in the table. The row is checked twice
        // instead: as plain text in the members, and after unprotecting what the file text holds.
        bool secret = kPlains.contains(r.key);
        if (secret) {
            EXPECT_EQ(members[r.key], r.saved);
            EXPECT_EQ(services::unprotect_secret(json::parse(text)[r.key].get<std::string>()), r.saved);
        } else {
            EXPECT_EQ(written(text, r.key), r.saved);
        }
        // Every other member as from the unchanged form.
        json others = members;
        // The dumps are compared rather than the objects because json treats 10 and 10.0 as equal,
        // while their texts differ. The text also shows a change in member order.
        json expected_others = base;
        others.erase(r.key);
        expected_others.erase(r.key);
        EXPECT_EQ(others.dump(), expected_others.dump());
    }
}

// Goes through the four combinations, so two switches saved under each other's key show up when
// one is on and the other off.
TEST_F(SettingsSave, TheSwitchesAreSavedAsBooleans) {
    for (bool close_all : {false, true})
        for (bool on_profit : {false, true}) {
            FormValues f = sample_form();
            f.default_autoCloseAll = close_all;
            f.default_autoCloseOnProfit = on_profit;
            std::string text = settings::new_file_text(settings::new_config(f), std::nullopt);
            EXPECT_EQ(written(text, "default_autoCloseAll"), close_all ? "true" : "false");
            EXPECT_EQ(written(text, "default_autoCloseOnProfit"), on_profit ? "true" : "false");
        }
}

// The stamp is read from the clock when new_config runs, so the clock has to be set before the
// call.
TEST_F(SettingsSave, TheSaveStampsItsOwnTime) {
    folder_.clock->set(base::local_time(2026, 12, 31, 23, 59, 58));
    EXPECT_EQ(settings::new_config(sample_form())["last_save_time"], "2026-12-31 23:59:58");
}

// ---- the file, the risk figures and the merge ---------------------------------------------

// An object holding a risk figure, `levels` deep in all.
std::string nested(int levels) {
    // The outermost object counts as a level. The cases below use this to pin the limit: 64 levels
    // are read, 65 are not.
    return testsupport::nested_object(R"("historical_peak_equity": 1.0, )", levels);
}

// The figures are written when a connect set them or when the old file was readable and held at
// least one of them. One old figure is enough to get the four current ones written.
TEST_F(SettingsSave, TheRiskFiguresAreKeptWhenTheFileHeldThemOrAConnectSetThem) {
    // This case expects the same golden file as the one with no earlier file, where the figures
    // can come only from the call. So the old values must not survive.
    const json earlier = json::parse(R"({
        "mt5_account": 1, "default_autoOpen": false, "unknown": [1, 2],
        "historical_max_drawdown": 99.0, "historical_peak_equity": 1.0,
        "daily_peak_equity": 1.0, "daily_max_drawdown": 99.0, "last_save_time": "2026-05-03 08:00:00"})");
    struct Case {
        const char* name;
        std::optional<std::string> previous;  // the file before the save
        bool set_by_connect;
        const char* expected;
    };
    // A file that cannot be read as an object counts as holding no figures, and the save still
    // succeeds. The deep array would exhaust the stack of a parser that recurses without a limit.
    // The last case needs the s suffix: built from a plain literal, the string would end at the
    // NUL and be valid JSON.
    const Case cases[] = {
        {"no file, no connect", std::nullopt, false, "fourteen.json"},
        {"no file, after a connect", std::nullopt, true, "with_risk.json"},
        {"the four figures and other members", earlier.dump(4), false, "with_risk.json"},
        {"one figure", R"({"daily_max_drawdown": 0.0})", false, "with_risk.json"},
        {"settings only", R"({"mt5_account": 1, "last_save_time": "x"})", false, "fourteen.json"},
        {"settings only, after a connect", R"({"mt5_account": 1})", true, "with_risk.json"},
        {"not JSON", "{\"historical_peak_equity\": 1", false, "fourteen.json"},
        {"not an object", R"(["historical_peak_equity", "daily_peak_equity"])", false, "fourteen.json"},
        {"a figure's name only as a value", R"({"note": "historical_peak_equity"})", false, "fourteen.json"},
        {"nested a hundred thousand deep",
         std::string(100000, '[') + "\"historical_peak_equity\"" + std::string(100000, ']'), false,
         "fourteen.json"},
        // Read as the configuration's own reader reads it.
        {"a byte-order mark", "\xEF\xBB\xBF{\"historical_peak_equity\": 1.0}", false, "fourteen.json"},
        {"sixty-four levels", nested(64), false, "with_risk.json"},
        {"sixty-five levels", nested(65), false, "fourteen.json"},
        {"text after a NUL byte", "{\"historical_peak_equity\": 1.0}\0x"s, false, "fourteen.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing a file that does not exist is no error, so the first pass works too. Without
        // this, a case with no earlier file would find the one saved by the case before it.
        fs::remove(services::CONFIG_FILE);
        if (c.previous) write_file(services::CONFIG_FILE, *c.previous);

        settings::save(sample_form(), {kWindowFigures, c.set_by_connect});

        std::string text = read_file(services::CONFIG_FILE);
        EXPECT_EQ(masked(text, kPlains), golden(c.expected));
        // The search runs on the raw text, since masking could hide a secret that was written in
        // plain form.
        EXPECT_EQ(text.find(kPassword), std::string::npos);
        EXPECT_EQ(text.find(kApiKey), std::string::npos);
        struct stat st {};
        ASSERT_EQ(::stat(services::CONFIG_FILE, &st), 0);
        // The mask 07777 drops the file type bits from st_mode and keeps the permissions and
        // special bits.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // The one entry is the configuration file, for which stat has just succeeded. A temporary
        // left behind would make it two.
        EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
    }
}

TEST_F(SettingsSave, AFigureThatIsNotFiniteIsLeftOut) {
    services::RiskFigures f = kWindowFigures;
    f.historical_peak_equity = std::numeric_limits<double>::infinity();
    f.daily_max_drawdown = std::nan("");
    json file = json::parse(settings::new_file_text(settings::new_config(sample_form()), f));
    // Fourteen members plus four figures, less the infinite one and the NaN one, make 16. The size
    // is checked first because operator[] on a non-const json adds a missing key.
    EXPECT_EQ(file.size(), 16u);
    EXPECT_EQ(file["historical_max_drawdown"], 12.5);
    EXPECT_EQ(file["daily_peak_equity"], 10100.0);
    EXPECT_FALSE(file.contains("historical_peak_equity"));
    EXPECT_FALSE(file.contains("daily_max_drawdown"));
}

TEST_F(SettingsSave, AMemberThatIsNotFiniteFailsTheText) {
    json members = settings::new_config(sample_form());
    // The library writes NaN as null without an error, so new_file_text has to refuse it itself.
    // The members hold both secrets in plain form, hence the check that the message repeats
    // neither.
    members["default_volume"] = std::numeric_limits<double>::quiet_NaN();
    try {
        settings::new_file_text(members, std::nullopt);
        ADD_FAILURE() << "no error";
    } catch (const services::ConfigError& e) {
        std::string what = e.what();
        EXPECT_EQ(what.find(kPassword), std::string::npos) << what;
        EXPECT_EQ(what.find(kApiKey), std::string::npos) << what;
    }
}

TEST_F(SettingsSave, TheFourteenMembersAreMergedIntoTheLiveConfiguration) {
    DEFAULT_CONFIG.set("default_autoOpen", false);
    DEFAULT_CONFIG.set("extra", "kept");
    // Taken after the two set() calls, so the expected state holds a changed default_autoOpen and
    // an extra key that the save must leave alone.
    json expected = DEFAULT_CONFIG.snapshot();

    settings::Saved saved = settings::save(sample_form(), {kWindowFigures, true});

    json members = settings::new_config(sample_form());
    EXPECT_EQ(saved.members.dump(), members.dump());
    // Assigning to an existing key of an ordered json keeps its position and a new key goes to the
    // end, so the dump comparison also checks the order of the merge.
    for (const auto& [key, v] : members.items()) expected[key] = v;
    // Keys stay in place, the others keep their values, the risk figures in memory are not touched.
    EXPECT_EQ(DEFAULT_CONFIG.snapshot().dump(), expected.dump());
    EXPECT_EQ(DEFAULT_CONFIG.value("mt5_password"), kPassword);
    EXPECT_EQ(DEFAULT_CONFIG.value("historical_peak_equity"), 0.0);
    EXPECT_FALSE(saved.auto_open);

    // The file reads back to the same plain values.
    DEFAULT_CONFIG.reset_to_defaults();
    // The reset just before clears the merged values, so what is read next comes from the file.
    services::load_config();
    EXPECT_EQ(DEFAULT_CONFIG.value("mt5_password"), kPassword);
    EXPECT_EQ(DEFAULT_CONFIG.value("dashscope_api_key"), kApiKey);
    EXPECT_EQ(DEFAULT_CONFIG.value("default_DailyProfitTarget"), 10.0);
}

// Only a stored boolean false turns it off. The number 0 and the text "no" are of the wrong type
// and count as missing, which gives true.
TEST_F(SettingsSave, AutoOpenFallsBackToTrue) {
    const std::pair<std::optional<json>, bool> cases[] = {
        {std::nullopt, true}, {json(true), true}, {json(false), false}, {json("no"), true}, {json(0), true}};
    for (const auto& [stored, expected] : cases) {
        DEFAULT_CONFIG.reset_to_defaults();
        if (stored) DEFAULT_CONFIG.set("default_autoOpen", *stored);
        EXPECT_EQ(settings::save(sample_form(), {}).auto_open, expected)
            << (stored ? stored->dump() : "missing");
    }
}

// ---- failures ------------------------------------------------------------------------------

TEST_F(SettingsSave, AFailedSaveChangesNeitherTheFileNorTheLiveConfiguration) {
    // A way to make the save fail, together with the step that undoes it so the next case can
    // write its files again.
    struct Case {
        const char* name;
        bool needs_permissions;  // root ignores them
        std::function<void()> break_it;
        std::function<void()> mend_it;
    };
    const fs::path work = folder_.work;
    const fs::path key = folder_.key_file;
    // The cases fail at different points. A rename replaces a read-only file without complaint,
    // since it needs write permission on the folder only, so the first case demands that the
    // file's own mode be respected. The last two spoil the key file, without which the secrets
    // cannot be protected.
    const Case cases[] = {
        {"a read-only file", true, [] { ::chmod(services::CONFIG_FILE, 0400); },
         [] { ::chmod(services::CONFIG_FILE, 0600); }},
        {"a read-only folder", true, [work] { ::chmod(work.c_str(), 0500); },
         [work] { ::chmod(work.c_str(), 0700); }},
        {"a folder in the file's place", false,
         [] {
             fs::remove(services::CONFIG_FILE);
             fs::create_directory(services::CONFIG_FILE);
         },
         [] {
             fs::remove(services::CONFIG_FILE);
             write_file(services::CONFIG_FILE, "{\"old\": true}");
         }},
        {"a key file open to others", false, [key] { ::chmod(key.c_str(), 0644); },
         [key] { ::chmod(key.c_str(), 0600); }},
        {"a key file of the wrong size", false, [key] { write_file(key, "short"); },
         [key] { fs::remove(key); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_permissions && ::geteuid() == 0) continue;
        write_file(services::CONFIG_FILE, "{\"old\": true}");
        ::chmod(services::CONFIG_FILE, 0600);
        // The key file must exist before break_it runs, because one case changes its mode.
        services::protect_secret("");  // makes the key file
        DEFAULT_CONFIG.reset_to_defaults();
        json live = DEFAULT_CONFIG.snapshot();
        bool was_folder = false;
        c.break_it();
        // Recorded before the save, so the check afterwards knows whether a folder or the old text
        // must still be there.
        was_folder = fs::is_directory(services::CONFIG_FILE);
        try {
            settings::save(sample_form(), {kWindowFigures, true});
            ADD_FAILURE() << "saved";
        } catch (const services::ConfigError& e) {
            std::string what = e.what();
            EXPECT_FALSE(what.empty());
            EXPECT_EQ(what.find(kPassword), std::string::npos) << what;
            EXPECT_EQ(what.find(kApiKey), std::string::npos) << what;
        }
        EXPECT_EQ(DEFAULT_CONFIG.snapshot().dump(), live.dump());
        if (was_folder)
            EXPECT_TRUE(fs::is_directory(services::CONFIG_FILE));
        else
            EXPECT_EQ(read_file(services::CONFIG_FILE), "{\"old\": true}");
        // Runs after the file has been compared, because mending the folder case replaces what
        // stands in the file's place.
        c.mend_it();
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(work)) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{services::CONFIG_FILE});  // no temporary left behind
    }
}

}  // namespace
