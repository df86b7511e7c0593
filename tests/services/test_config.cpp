/*
 * Runs the configuration code against real files in a fresh folder per test: typed reads of the
 * live configuration, the load that merges the file into it, the settings save, the smaller save
 * and load of the risk figures, the removal of dead writers' temporary files, and the protection
 * of stored secrets. DEFAULT_CONFIG is shared by the whole process, so the tables that compare it
 * reset it before each case. ConsoleCapture collects the error lines, which are checked for what
 * they say and for what they must not quote. The fixture supplies the clock, the key file and the
 * hook for the model-service key.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>

#include "base/clock.hpp"
#include "base/console.hpp"
#include "base/defaults.hpp"
#include "services/config.hpp"
#include "services/file_io.hpp"
#include "services/secrets.hpp"
#include "settings/sample_form.hpp"
#include "settings/save.hpp"
#include "support/config_folder.hpp"
#include "support/golden.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using services::DEFAULT_CONFIG;
using namespace std::string_literals;

// Each operation prints its failure under its own prefix, so a test can tell which of the three
// failed when several touch the same file.
constexpr const char* kLoadError = "装载配置错误: ";
constexpr const char* kSaveRiskError = "保存风控指标失败: ";
constexpr const char* kLoadRiskError = "加载风控指标失败: ";

using testsupport::golden;
using testsupport::masked;
using testsupport::read_file;
using testsupport::write_file;

// Keeps the permission bits and drops the file type, so the result compares directly with a value
// such as 0600. If stat fails, the zeroed struct gives 0 and the caller's comparison fails too.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Sorted, because a directory is listed in no fixed order. Folders and links are listed too, so
// any stray temporary file shows up in a comparison.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Returns a copy of its own, which the tests edit into the configuration they expect.
json built_in() {
    return testsupport::built_in_config();
}

// The settings window's sample, the drawdown limit at 0.001 % (saved as 1e-05).
settings::FormValues sample_form() {
    // The form holds percent and the file a fraction: 0.001 / 100 = 1e-05, small enough to need
    // the exponent form in the saved text.
    settings::FormValues f = settingstest::sample_form();
    f.default_MaxDD = "0.001";
    return f;
}

// The settings save as the window makes it, before any connect.
void save_settings(const settings::FormValues& f = sample_form()) {
    // The empty second argument passes no risk figures, so only the settings are written.
    settings::save(f, {});
}

// All four values are exact in binary, so they can be compared without a tolerance after a trip
// through the file.
constexpr services::RiskFigures kFigures{.historical_peak_equity = 10250.75,
                                         .historical_max_drawdown = 12.5,
                                         .daily_peak_equity = 10100.0,
                                         .daily_max_drawdown = 2.25};

// The plain secrets of the sample form under their keys. masked() needs them because protected
// text differs on every save, so a golden file could not hold it.
const std::map<std::string, std::string> kSamplePlains{{"mt5_password", "pw-秘密"},
                                                       {"dashscope_api_key", "sk-测试"}};

// A fresh working folder and key file per test (testsupport::ConfigFolder)
// and the model-service key recorded.
class ConfigTest : public ::testing::Test {
protected:
    // The hook captures this fixture, so it must be taken out again in TearDown; a load in a later
    // test would otherwise write into a destroyed object.
    void SetUp() override {
        services::set_model_api_key_hook([this](const std::string& k) { api_keys_.push_back(k); });
    }

    void TearDown() override { services::set_model_api_key_hook(nullptr); }

    // Compares the texts rather than the objects, so the order of the members and the difference
    // between 1 and 1.0 count as well.
    static void expect_live(const json& expected) {
        EXPECT_EQ(DEFAULT_CONFIG.snapshot().dump(), expected.dump());
    }

    testsupport::ConfigFolder folder_;
    // These references are short names for members of folder_. Members are initialised in the
    // order they are declared, so folder_ has to stay above them.
    const fs::path& root_ = folder_.root;
    const fs::path& work_ = folder_.work;
    const fs::path& key_file_ = folder_.key_file;
    std::shared_ptr<base::FakeClock>& clock_ = folder_.clock;
    // Every key the load hands to the hook, in order, so a test can check both how often it was
    // called and with what.
    std::vector<std::string> api_keys_;
};

// ---- live configuration ------------------------------------------------------------

TEST_F(ConfigTest, StartsFromTheBuiltInDefaultsInOrder) {
    json live = DEFAULT_CONFIG.snapshot();
    expect_live(built_in());
    EXPECT_EQ(live.size(), 16u);
    // Only its presence is checked, so the value does not have to be repeated here.
    EXPECT_FALSE(live["mt5_password"].get<std::string>().empty());
}

// Each reader returns its own fallback unless the stored value is of its kind. The numeric
// fallback is -1 while the negative case stores -3, so a value that was read can be told from one
// that was replaced.
TEST_F(ConfigTest, TypedReadersFallBackOnMissingOrOtherKinds) {
    struct Case {
        const char* name;
        std::optional<json> value;
        double number;
        long long integer;
        bool boolean;
        std::string text;
    };
    // A float counts as an integer only if it is whole and fits: 200.0 reads as 200, while 2.5 and
    // 1e300 fall back. Kinds are not converted into each other: the text "5" is no number and true
    // is not 1. The largest unsigned value, 2^64 - 1, is too big for long long but still reads as
    // a double.
    const Case cases[] = {
        {"integer", json(5), 5.0, 5, false, "fb"},
        {"negative", json(-3), -3.0, -3, false, "fb"},
        {"float", json(2.5), 2.5, -1, false, "fb"},
        {"integral float", json(200.0), 200.0, 200, false, "fb"},
        {"huge float", json(1e300), 1e300, -1, false, "fb"},
        {"unsigned beyond long long", json(18446744073709551615ull), 18446744073709551615.0, -1, false, "fb"},
        {"text", json("abc"), -1.0, -1, false, "abc"},
        {"numeric text", json("5"), -1.0, -1, false, "5"},
        {"boolean", json(true), -1.0, -1, true, "fb"},
        {"null", json(nullptr), -1.0, -1, false, "fb"},
        {"array", json::array({1}), -1.0, -1, false, "fb"},
        {"missing", std::nullopt, -1.0, -1, false, "fb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DEFAULT_CONFIG.reset_to_defaults();
        // For nullopt the key is not set at all, which is a different case from a stored null.
        if (c.value) DEFAULT_CONFIG.set("probe", *c.value);
        EXPECT_EQ(DEFAULT_CONFIG.number("probe", -1.0), c.number);
        EXPECT_EQ(DEFAULT_CONFIG.integer("probe", -1), c.integer);
        EXPECT_EQ(DEFAULT_CONFIG.boolean("probe", false), c.boolean);
        EXPECT_EQ(DEFAULT_CONFIG.text("probe", "fb"), c.text);
    }
}

// The two ways a key is read: get() falls back to the built-in value, checked()
// takes when_absent for a missing key and refuses a value of another kind.
TEST_F(ConfigTest, TypedKeysFallBackTheirTwoWays) {
    // Four keys share one name but differ in type. built_in and when_absent differ within each
    // key, so the result shows which one was used: for the whole number, 7 or 9.
    constexpr services::Key<long long> whole{.name = "probe", .built_in = 7, .when_absent = 9};
    constexpr services::Key<double> number{.name = "probe", .built_in = 0.5, .when_absent = 1.5};
    constexpr services::Key<bool> flag{.name = "probe", .built_in = true, .when_absent = false};
    constexpr services::Key<std::string> text{.name = "probe", .built_in = "b", .when_absent = "w"};
    struct Case {
        const char* name;
        std::optional<json> value;
        long long whole;
        double number;
        bool flag;
        std::string text;
        // checked()'s results; empty: the error "probe is not ..."
        std::optional<long long> checked_whole;
        std::optional<double> checked_number;
        std::optional<bool> checked_flag;
        std::optional<std::string> checked_text;
    };
    // The fraction 2.5 shows the two ways side by side. As a whole number, get() gives the
    // built-in 7 and checked() throws; as a number, both give 2.5. A missing key is the one case
    // where checked() falls back too, to 9 where get() gives 7.
    const Case cases[] = {
        {"missing", std::nullopt, 7, 0.5, true, "b", 9, 1.5, false, "w"},
        {"integer", json(5), 5, 5.0, true, "b", 5, 5.0, {}, {}},
        {"integral float", json(200.0), 200, 200.0, true, "b", 200, 200.0, {}, {}},
        {"fraction", json(2.5), 7, 2.5, true, "b", {}, 2.5, {}, {}},
        {"unsigned beyond long long",
         json(18446744073709551615ull),
         7,
         18446744073709551615.0,
         true,
         "b",
         {},
         18446744073709551615.0,
         {},
         {}},
        {"false", json(false), 7, 0.5, false, "b", {}, {}, false, {}},
        {"numeric text", json("5"), 7, 0.5, true, "5", {}, {}, {}, "5"},
        {"null", json(nullptr), 7, 0.5, true, "b", {}, {}, {}, {}},
        {"array", json::array({1}), 7, 0.5, true, "b", {}, {}, {}, {}},
    };
    // Takes the read as a callable, so that an expected exception is thrown inside this try block
    // and not while the arguments are evaluated.
    auto expect_checked = [](auto read, const auto& expected, const char* kind) {
        if (expected) {
            EXPECT_EQ(read(), *expected);
            return;
        }
        // Only a ConfigError counts as the refusal. Any other exception leaves the lambda and
        // fails the test.
        try {
            read();
            ADD_FAILURE() << "no error for " << kind;
        } catch (const services::ConfigError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("probe is not ") + kind);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DEFAULT_CONFIG.reset_to_defaults();
        if (c.value) DEFAULT_CONFIG.set("probe", *c.value);
        EXPECT_EQ(DEFAULT_CONFIG.get(whole), c.whole);
        EXPECT_EQ(DEFAULT_CONFIG.get(number), c.number);
        EXPECT_EQ(DEFAULT_CONFIG.get(flag), c.flag);
        EXPECT_EQ(DEFAULT_CONFIG.get(text), c.text);
        // The last argument is the end of the expected message, so the wording for each kind is
        // fixed here as well.
        expect_checked([&] { return DEFAULT_CONFIG.checked(whole); }, c.checked_whole, "a whole number");
        expect_checked([&] { return DEFAULT_CONFIG.checked(number); }, c.checked_number, "a number");
        expect_checked([&] { return DEFAULT_CONFIG.checked(flag); }, c.checked_flag, "true or false");
        expect_checked([&] { return DEFAULT_CONFIG.checked(text); }, c.checked_text, "a text");
    }
}

// The table's keys read the built-in defaults; a shipped secret falls back to
// the installed value.
TEST_F(ConfigTest, TheKeyTableMatchesTheBuiltInDefaults) {
    const json defaults = built_in();
    // Catches a default that was added without a key in the table, which the loop over the keys
    // below could not notice.
    EXPECT_EQ(std::tuple_size_v<decltype(services::keys::all)>, defaults.size());
    // The table is a tuple of pointers to keys of different types. The pack expansion calls the
    // generic lambda once per key, so each one is read in its own type.
    std::apply(
        [&](const auto*... key) {
            auto check = [&](const auto& k) {
                SCOPED_TRACE(std::string(k.name));
                // Wrapping the result in json lets one comparison serve every type. Both ways of
                // reading must agree here, as no key is missing and no value has a wrong kind.
                EXPECT_EQ(json(DEFAULT_CONFIG.get(k)), defaults.at(std::string(k.name)));
                EXPECT_EQ(json(DEFAULT_CONFIG.checked(k)), defaults.at(std::string(k.name)));
            };
            (check(*key), ...);
        },
        services::keys::all);
    // The table must also list its keys in the order of the defaults, not just hold the same ones.
    std::vector<std::string> names;
    std::apply([&](const auto*... key) { (names.emplace_back(key->name), ...); }, services::keys::all);
    std::vector<std::string> expected_names;
    for (const auto& [k, v] : defaults.items()) expected_names.push_back(k);
    EXPECT_EQ(names, expected_names);

    // Plants wrong kinds over two built-in values. get() answers with the built-in value for both,
    // and checked() refuses the null.
    DEFAULT_CONFIG.merge(json{{"mt5_password", 1234}, {"default_symbol", nullptr}});
    EXPECT_EQ(DEFAULT_CONFIG.get(services::keys::mt5_password), defaults["mt5_password"].get<std::string>());
    EXPECT_EQ(DEFAULT_CONFIG.get(services::keys::default_symbol), "XAUUSD");
    EXPECT_THROW(DEFAULT_CONFIG.checked(services::keys::default_symbol), services::ConfigError);
}

TEST_F(ConfigTest, LoginReadsTheThreeValuesChecked) {
    struct Case {
        const char* name;
        json members;
        services::Login expected;
        const char* error;  // nullptr: none
    };
    // An account given as 5001.0 is accepted, being whole; 1.5 and a text are not. Where a case
    // sets only the account, password and server come from the built-in defaults. Each failing
    // case spoils one value, so the message names that one.
    const Case cases[] = {
        {"as configured",
         json{{"mt5_account", 5001}, {"mt5_password", "pw"}, {"mt5_server", "Srv"}},
         {5001, "pw", "Srv"},
         nullptr},
        {"integral float account",
         json{{"mt5_account", 5001.0}},
         {5001, built_in()["mt5_password"], "MetaQuotes-Demo"},
         nullptr},
        {"account as text", json{{"mt5_account", "12345678x"}}, {}, "mt5_account is not an account number"},
        {"fractional account", json{{"mt5_account", 1.5}}, {}, "mt5_account is not an account number"},
        {"password not text", json{{"mt5_password", 1234}}, {}, "mt5_password is not a text"},
        {"server null", json{{"mt5_server", nullptr}}, {}, "mt5_server is not a text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DEFAULT_CONFIG.reset_to_defaults();
        DEFAULT_CONFIG.merge(c.members);
        try {
            services::Login l = DEFAULT_CONFIG.login();
            // Reached only if login() did not throw, so a case that expects an error fails here.
            EXPECT_EQ(c.error, nullptr);
            EXPECT_EQ(l.account, c.expected.account);
            EXPECT_EQ(l.password, c.expected.password);
            EXPECT_EQ(l.server, c.expected.server);
        } catch (const services::ConfigError& e) {
            // Guards the comparison below against a null text and prints the error that was not
            // expected.
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

TEST_F(ConfigTest, SetKeepsPlaceAndMergeAppendsNewKeys) {
    // Replacing a value keeps its place in the order, whether by set or by merge; only zz_new,
    // which did not exist, goes to the end.
    DEFAULT_CONFIG.set("default_sl", 999);
    DEFAULT_CONFIG.merge(json{{"zz_new", 1}, {"mt5_server", "S"}});
    json expected = built_in();
    expected["default_sl"] = 999;
    expected["mt5_server"] = "S";
    expected["zz_new"] = 1;
    expect_live(expected);
    // Only an object can be merged; an array is refused with the module's own error.
    EXPECT_THROW(DEFAULT_CONFIG.merge(json::array()), services::ConfigError);
}

// The connect thread's copy of the log-in values never mixes two writes.
TEST_F(ConfigTest, LoginValuesAreCopiedTogether) {
    // Starts from a matching triple, so a read that comes before the writer's first round is
    // consistent too.
    DEFAULT_CONFIG.merge(json{{"mt5_account", 0}, {"mt5_password", "pw0"}, {"mt5_server", "srv0"}});
    std::atomic<bool> stop{false};
    std::thread writer([&stop] {
        // Each round changes all three values in one merge call, and that call is the unit the
        // reader must see whole.
        for (int i = 1; i < 20000; ++i)
            DEFAULT_CONFIG.merge(json{{"mt5_account", i},
                                      {"mt5_password", "pw" + std::to_string(i)},
                                      {"mt5_server", "srv" + std::to_string(i)}});
        stop = true;
    });
    // Only counts inside the loop. An ASSERT there could leave the test while the writer is still
    // joinable, and destroying a joinable thread ends the process.
    int torn = 0;
    while (!stop) {
        services::LoginValues v = DEFAULT_CONFIG.login_values();
        // The account tells which round the copy belongs to. Account 7 with "pw8" or "srv6" would
        // be a mix of two writes.
        std::string n = std::to_string(v.account.get<long long>());
        if (v.password != "pw" + n || v.server != "srv" + n) ++torn;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
}

// ---- load_config ----------------------------------------------------------------------

TEST_F(ConfigTest, LoadMergesTheFileOrKeepsTheDefaults) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        json changes;  // expected live values beyond the defaults, in merge order
        int error_lines;
    };
    const std::string bom = "\xEF\xBB\xBF";
    // A file with any syntax error changes nothing, even if a valid object comes first, as in the
    // case with trailing text. Most bad files hold one marker word, which the error line is
    // searched for. The NUL case states its length of 28 bytes because a string built from a plain
    // literal would end at the NUL.
    const Case cases[] = {
        {"no file", std::nullopt, json::object(), 0},
        {"one member", R"({"default_symbol": "EURUSD"})", json{{"default_symbol", "EURUSD"}}, 0},
        {"unknown member appended", R"({"extra": [1, {"a": null}], "default_tp": 1})",
         json{{"default_tp", 1}, {"extra", json::array({1, json{{"a", nullptr}}})}}, 0},
        {"risk figures appended", R"({"daily_peak_equity": 10500.5, "daily_max_drawdown": 1})",
         json{{"daily_peak_equity", 10500.5}, {"daily_max_drawdown", 1}}, 0},
        {"value of another type", R"({"default_volume": "abc", "default_sl": 2.5})",
         json{{"default_volume", "abc"}, {"default_sl", 2.5}}, 0},
        {"non-ASCII text", R"({"mt5_server": "模拟服务器"})", json{{"mt5_server", "模拟服务器"}}, 0},
        {"plain secrets", R"({"mt5_password": "hunter2", "dashscope_api_key": "sk-plain"})",
         json{{"mt5_password", "hunter2"}, {"dashscope_api_key", "sk-plain"}}, 0},
        {"secrets of another kind", R"({"mt5_password": 1234, "dashscope_api_key": null})",
         json{{"mt5_password", 1234}, {"dashscope_api_key", nullptr}}, 0},
        {"repeated member: the last wins", R"({"default_sl": 1, "default_sl": 2})", json{{"default_sl", 2}},
         0},
        {"empty object", "{}", json::object(), 0},
        {"empty file", "", json::object(), 1},
        {"blanks only", " \n\t", json::object(), 1},
        {"unterminated text", R"({"mt5_password": "hunter2)", json::object(), 1},
        {"bare word", R"({"mt5_password": hunter2})", json::object(), 1},
        {"broken UTF-8", "{\"mt5_password\": \"hunter2\xff\"}", json::object(), 1},
        {"control character", "{\"mt5_password\": \"hunter2\n\"}", json::object(), 1},
        {"NUL byte", std::string("{\"mt5_password\": \"hunter2\0\"}", 28), json::object(), 1},
        {"trailing comma", R"({"default_symbol": "hunter2",})", json::object(), 1},
        {"trailing text", R"({"default_symbol": "EURUSD"} hunter2)", json::object(), 1},
        {"blanks after the value", "{\"default_symbol\": \"EURUSD\"} \n\t\r\n",
         json{{"default_symbol", "EURUSD"}}, 0},
        {"bytes after a NUL", "{\"default_symbol\": \"EURUSD\"}\0hunter2"s, json::object(), 1},
        {"a NUL after the value", "{\"default_symbol\": \"EURUSD\"}\n\0"s, json::object(), 1},
        {"number out of range", R"({"hunter2": 1e999})", json::object(), 1},
        {"byte-order mark", bom + R"({"default_symbol": "EURUSD"})", json::object(), 1},
        {"array", R"(["hunter2"])", json::object(), 1},
        {"text", R"("hunter2")", json::object(), 1},
        {"number", "42", json::object(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DEFAULT_CONFIG.reset_to_defaults();
        api_keys_.clear();
        // Removes the previous case's file; otherwise the case without a file would load it.
        fs::remove(services::CONFIG_FILE);
        if (c.file) write_file(services::CONFIG_FILE, *c.file);
        base::ConsoleCapture cap;
        services::load_config();

        // Existing members are replaced in place and new ones appended, as the load does, so the
        // expected order comes out right as well.
        json expected = built_in();
        for (const auto& [k, v] : c.changes.items()) expected[k] = v;
        expect_live(expected);
        EXPECT_EQ(cap.lines().size(), static_cast<std::size_t>(c.error_lines));
        EXPECT_EQ(cap.count(kLoadError), static_cast<std::size_t>(c.error_lines));
        // The line has to name the file but must not quote its content, as that could be a
        // password.
        for (const std::string& line : cap.lines()) {
            EXPECT_TRUE(line.starts_with(std::string(kLoadError) + "mt5_config.json: ")) << line;
            EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
        }
        // The hook runs once per load, also when there is no file or the file is bad. The key is
        // read as text, so a null arrives as an empty string.
        ASSERT_EQ(api_keys_.size(), 1u);
        EXPECT_EQ(api_keys_[0], DEFAULT_CONFIG.text("dashscope_api_key", ""));
        if (!c.file) {
            // A load without a file must not create one.
            EXPECT_TRUE(entries(".").empty());
        } else {
            EXPECT_EQ(read_file(services::CONFIG_FILE), *c.file);  // never written
        }
    }
}

// The printed error names the kind and where it is, never what the file says there.
TEST_F(ConfigTest, LoadErrorNamesKindAndPosition) {
    struct Case {
        std::string file;
        const char* line;
    };
    const Case cases[] = {
        {"",
         "mt5_config.json: syntax error while parsing value - unexpected end of input; expected '[', '{', "
         "or a literal at line 1, column 1"},
        {"{\n  \"mt5_password\": hunter2}",
         "mt5_config.json: syntax error while parsing value - invalid literal at line 2, column 19"},
        {"{\"a\": \"hunter2",
         "mt5_config.json: syntax error while parsing value - invalid string: missing "
         "closing quote at line 1, column 15"},
        {"{\"hunter2\": 1e999}", "mt5_config.json: number out of range at line 1, column 17"},
        {"\xEF\xBB\xBF{}", "mt5_config.json: byte-order mark at line 1, column 1"},
        {"{}\n \0hunter2"s,
         "mt5_config.json: unexpected NUL byte; expected end of input at line 2, column 2"},
        {"[]", "mt5_config.json: the top level is an array, not an object"},
    };
    // No reset is needed between these cases, since none of the files loads and the live values
    // are not compared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        write_file(services::CONFIG_FILE, c.file);
        base::ConsoleCapture cap;
        services::load_config();
        EXPECT_EQ(cap.lines(), std::vector<std::string>{std::string(kLoadError) + c.line});
    }
}

// Every read of the file refuses nesting deeper than 64 levels (copying and
// printing such a value recursed until the stack ran out) and keeps the file.
TEST_F(ConfigTest, DeepNestingIsMalformedForEveryRead) {
    // The object is level 1 and each bracket adds one, so nested(64) opens 63 arrays around the 1.
    auto nested = [](int levels) {  // the top-level object is the first level
        return "{\"extra\": " + std::string(static_cast<std::size_t>(levels - 1), '[') + "1" +
               std::string(static_cast<std::size_t>(levels - 1), ']') + "}";
    };
    // The text before the first bracket is 10 characters long, so the 64th bracket stands at
    // column 74. With the object as level 1 it opens level 65, the first one refused. The depth of
    // the rest does not matter, so all three longer files give the same line.
    const char* too_deep = "mt5_config.json: nesting deeper than 64 levels at line 1, column 74";
    struct Case {
        const char* name;
        std::string file;
        const char* error;  // nullptr: read
    };
    // In the mixed case the arrays reach level 41 and the inner object is level 42. The brackets
    // inside its quoted key must not count, nor may the escaped quote end that key. The 30 arrays
    // after it start at column 60 with level 43, so level 65 is reached at column 60 + 22 = 82.
    const Case cases[] = {
        {"64 levels", nested(64), nullptr},
        {"65 levels", nested(65), too_deep},
        {"30,000 levels", nested(30000), too_deep},
        {"100,000 levels", nested(100000), too_deep},
        {"objects in arrays",
         "{\"extra\": " + std::string(40, '[') + R"({"[\"{": )" + std::string(30, '[') + "]]]hunter2",
         "mt5_config.json: nesting deeper than 64 levels at line 1, column 82"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DEFAULT_CONFIG.reset_to_defaults();
        write_file(services::CONFIG_FILE, c.file);
        {
            // Each of the three reads gets a capture in a block of its own, so its line is not
            // mixed with those of the others.
            base::ConsoleCapture cap;
            services::load_config();
            if (c.error) {
                EXPECT_EQ(cap.lines(), std::vector<std::string>{kLoadError + std::string(c.error)});
                expect_live(built_in());
            } else {
                EXPECT_TRUE(cap.lines().empty());
                EXPECT_EQ(DEFAULT_CONFIG.value("extra"), json::parse(c.file)["extra"]);
            }
        }
        {
            base::ConsoleCapture cap;
            EXPECT_EQ(services::load_risk_indicators_file(0.0).ok, c.error == nullptr);
            EXPECT_EQ(cap.lines(), c.error ? std::vector<std::string>{kLoadRiskError + std::string(c.error)}
                                           : std::vector<std::string>{});
        }
        {
            base::ConsoleCapture cap;
            // The save reads the file before it writes, so it hits the same limit. It must then
            // leave the text untouched, or the settings in it would be lost.
            EXPECT_EQ(services::save_risk_indicators_file(kFigures),
                      c.error ? services::RiskSave::failed : services::RiskSave::written);
            if (c.error) {
                EXPECT_EQ(cap.lines(), std::vector<std::string>{kSaveRiskError + std::string(c.error)});
                EXPECT_EQ(read_file(services::CONFIG_FILE), c.file);
            } else {
                EXPECT_TRUE(cap.lines().empty());
                EXPECT_EQ(json::parse(read_file(services::CONFIG_FILE))["extra"],
                          json::parse(c.file)["extra"]);
            }
        }
        // Neither the good nor the refused saves may leave a temporary file behind.
        EXPECT_EQ(entries("."), std::vector<std::string>{services::CONFIG_FILE});
    }
}

TEST_F(ConfigTest, LoadOfAFolderPrintsTheErrorAndKeepsTheDefaults) {
    // A folder under the file's name exists but cannot be read as a file, which makes this a read
    // error and not the silent case of a missing file.
    fs::create_directory(services::CONFIG_FILE);
    base::ConsoleCapture cap;
    services::load_config();
    expect_live(built_in());
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_TRUE(cap.lines()[0].starts_with(kLoadError));
    // The built-in key is still handed to the hook after the failure.
    EXPECT_EQ(api_keys_, std::vector<std::string>{built_in()["dashscope_api_key"].get<std::string>()});
}

// Protected secrets load as plain text; one that cannot be turned back becomes
// empty with one line naming its key, and the rest of the file still loads.
TEST_F(ConfigTest, LoadTurnsProtectedSecretsBackOrEmptiesThem) {
    // Protecting a value also creates the key file, which the cases below then move away or
    // replace.
    const std::string password = services::protect_secret("hunter2");
    const std::string api_key = services::protect_secret("sk-测试");
    std::string tampered = password;
    // Swaps one character for another that is valid in Base64. The text still decodes, so the
    // damage has to be noticed when it is decrypted.
    char& flipped = tampered[services::SECRET_MARKER.size() + 30];
    flipped = flipped == 'A' ? 'B' : 'A';
    const std::string marker(services::SECRET_MARKER);
    // What happens to the key file before the load: left in place, moved away, or replaced by a
    // different key.
    enum class Key { kept, lost, other };
    struct Case {
        const char* name;
        std::string stored_password, stored_api_key;
        std::string password, api_key;  // expected plain values
        const char* failed_key = nullptr;
        Key key = Key::kept;
    };
    // At most one secret per case is unusable. The other one must still arrive, which shows that
    // the two are handled independently.
    const Case cases[] = {
        {"both protected", password, api_key, "hunter2", "sk-测试"},
        {"protected and plain", password, "sk-plain", "hunter2", "sk-plain"},
        {"not Base64", marker + "!!hunter2!!", "sk-plain", "", "sk-plain", "mt5_password"},
        {"cut short", password.substr(0, marker.size() + 20), "sk-plain", "", "sk-plain", "mt5_password"},
        {"marker only", marker, "sk-plain", "", "sk-plain", "mt5_password"},
        {"tampered", tampered, "sk-plain", "", "sk-plain", "mt5_password"},
        {"damaged API key", "hunter2", marker + api_key.substr(marker.size() + 1), "hunter2", "",
         "dashscope_api_key"},
        {"key file lost", password, "sk-plain", "", "sk-plain", "mt5_password", Key::lost},
        {"another user's key", password, "sk-plain", "", "sk-plain", "mt5_password", Key::other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DEFAULT_CONFIG.reset_to_defaults();
        api_keys_.clear();
        // Points back to the usual key file, since an earlier case may have switched to the other
        // one.
        services::set_secret_key_file(key_file_);
        if (c.key == Key::lost) fs::rename(key_file_, root_ / "lost.key");
        if (c.key == Key::other) {
            // No key exists at this path yet; protecting any text creates one. The stored password
            // was made under the first key and cannot be read with this one.
            services::set_secret_key_file(root_ / "other" / "secret.key");
            services::protect_secret("makes the other key");
        }
        write_file(services::CONFIG_FILE, json{{"mt5_password", c.stored_password},
                                               {"default_symbol", "EURUSD"},
                                               {"dashscope_api_key", c.stored_api_key}}
                                              .dump());
        base::ConsoleCapture cap;
        services::load_config();

        json expected = built_in();
        expected["mt5_password"] = c.password;
        expected["default_symbol"] = "EURUSD";
        expected["dashscope_api_key"] = c.api_key;
        expect_live(expected);
        EXPECT_EQ(api_keys_, std::vector<std::string>{c.api_key});
        // One unusable secret gives exactly one line, and a readable pair gives none.
        ASSERT_EQ(cap.lines().size(), c.failed_key ? 1u : 0u);
        if (c.failed_key) {
            const std::string line = cap.lines()[0];
            EXPECT_TRUE(line.starts_with(kLoadError)) << line;
            EXPECT_NE(line.find(c.failed_key), std::string::npos) << line;
            // Neither stored value may be quoted, not even in its protected form. The marker is
            // cut off first, since what matters is the text behind it.
            for (const std::string& stored : {c.stored_password, c.stored_api_key}) {
                // min keeps substr from throwing on a value shorter than the marker. Such a value
                // gives an empty rest, which has to be skipped because an empty text is found in
                // every line.
                std::string payload = stored.substr(std::min(stored.size(), marker.size()));
                if (!payload.empty()) {
                    EXPECT_EQ(line.find(payload), std::string::npos) << line;
                }
            }
            EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
        }
        // Puts the key back for the next case, which needs it to be in place before it switches to
        // another.
        if (c.key == Key::lost) fs::rename(root_ / "lost.key", key_file_);
    }
}

// ---- the settings save ------------------------------------------------------------------

TEST_F(ConfigTest, SettingsSaveWritesTheFourteenMembersAndMergesPlainSecrets) {
    // A live member that is not a setting. The save must leave it in the live configuration but
    // not write it to the file.
    DEFAULT_CONFIG.set("extra", 1);
    save_settings();

    std::string text = read_file(services::CONFIG_FILE);
    // The golden text fixes the layout and order of the file, with the two protected secrets
    // masked.
    EXPECT_EQ(masked(text, kSamplePlains), golden("settings.json"));
    // Non-ASCII text is written as UTF-8 and not as escapes, so the file stays readable.
    EXPECT_EQ(text.find("\\u"), std::string::npos);
    // The file holds secrets, so only its owner may read or write it.
    EXPECT_EQ(mode_of(services::CONFIG_FILE), 0600u);
    EXPECT_EQ(entries("."), std::vector<std::string>{services::CONFIG_FILE});

    json expected = built_in();
    expected["mt5_account"] = 87654321;
    expected["mt5_password"] = "pw-秘密";
    expected["mt5_server"] = "模拟服务器-Demo";
    // The live configuration holds the plain secrets although the file holds them protected; the
    // rest of the program reads them from here.
    expected["dashscope_api_key"] = "sk-测试";
    expected["default_symbol"] = "EURUSD";
    expected["default_sl"] = 150;
    expected["default_tp"] = 300;
    expected["default_MaxDD"] = 1e-05;
    expected["default_DailyProfitTarget"] = 10.0;
    expected["default_autoCloseOnProfit"] = false;
    expected["last_save_time"] = "2026-05-04 09:30:00";
    expected["extra"] = 1;
    expect_live(expected);
    EXPECT_TRUE(api_keys_.empty());  // the dialog applies the key itself

    // What was written loads back to the same plain values.
    DEFAULT_CONFIG.reset_to_defaults();
    services::load_config();
    // The file did not contain this member, so after the reset and the load it is gone.
    expected.erase("extra");
    expect_live(expected);
}

// The fourteen settings include the save time, so the risk save adds only its four figures: 14 + 4
// = 18. It renews the time, which is why the clock is moved on before it.
TEST_F(ConfigTest, SettingsThenRiskSaveGivesEighteenMembers) {
    save_settings();
    json before = json::parse(read_file(services::CONFIG_FILE));
    clock_->set(base::local_time(2026, 5, 4, 17, 45, 10));
    base::ConsoleCapture cap;

    EXPECT_EQ(services::save_risk_indicators_file(kFigures), services::RiskSave::written);

    std::string text = read_file(services::CONFIG_FILE);
    EXPECT_EQ(masked(text, kSamplePlains), golden("settings_then_risk.json"));
    json after = json::parse(text);
    EXPECT_EQ(after["mt5_password"], before["mt5_password"]);  // protected text kept as stored
    EXPECT_EQ(after["dashscope_api_key"], before["dashscope_api_key"]);
    EXPECT_TRUE(cap.lines().empty());

    // A file of the fourteen settings alone: the figures' load falls back.
    services::write_config_file(settings::new_file_text(settings::new_config(sample_form()), std::nullopt));
    EXPECT_EQ(json::parse(read_file(services::CONFIG_FILE)).size(), 14u);
    // The two peaks fall back to the given equity of 5000 and the two drawdowns to 0.
    services::RiskLoad r = services::load_risk_indicators_file(5000.0);
    ASSERT_TRUE(r.figures);
    EXPECT_EQ(r.figures->historical_peak_equity, 5000.0);
    EXPECT_EQ(r.figures->historical_max_drawdown, 0.0);
    EXPECT_EQ(r.figures->daily_peak_equity, 5000.0);
    EXPECT_EQ(r.figures->daily_max_drawdown, 0.0);
}

TEST_F(ConfigTest, RiskSaveKeepsEveryOtherMemberInPlace) {
    // Written before secrets were protected, in another layout.
    write_file(services::CONFIG_FILE,
               "{\"mt5_account\":5001,\"mt5_password\":\"plain-pw\",\"unknown_member\":{\"备注\":"
               "\"保留 \\\"引号\\\"\\n\",\"list\":[1,2.5,true,null,[],{}]},\"int_member\":3,"
               "\"float_member\":3.0,\"exp_member\":1E2,\"daily_peak_equity\":1,"
               "\"last_save_time\":\"2026-05-01 08:00:00\",\"dashscope_api_key\":\"sk-plain\"}");
    ::chmod(services::CONFIG_FILE, 0644);

    EXPECT_EQ(services::save_risk_indicators_file(kFigures), services::RiskSave::written);
    EXPECT_EQ(read_file(services::CONFIG_FILE), golden("risk_keeps_members.json"));
    // The file was readable by everyone before; saving narrows its mode as well.
    EXPECT_EQ(mode_of(services::CONFIG_FILE), 0600u);

    // A later settings save stores the secrets protected and drops the rest but
    // the risk figures, which the file held.
    settings::save(sample_form(), {kFigures, false});
    json doc = json::parse(read_file(services::CONFIG_FILE));
    EXPECT_EQ(doc.size(), 18u);
    EXPECT_FALSE(doc.contains("unknown_member"));
    EXPECT_EQ(doc["daily_peak_equity"], kFigures.daily_peak_equity.value);
    EXPECT_TRUE(services::is_protected(doc["mt5_password"].get<std::string>()));
}

TEST_F(ConfigTest, FloatsAreWrittenInTheirShortestForm) {
    struct Case {
        double value;
        const char* text;
    };
    // The expected texts show where the notation changes: 0.0001 and 1e15 are written out, 1e-05
    // and 1e16 with an exponent. A whole value keeps ".0", so it reads back as a float, and no
    // digits are added beyond those needed to get the same double again.
    const Case cases[] = {{0.1, "0.1"},
                          {10.0, "10.0"},
                          {1e-05, "1e-05"},
                          {0.0001, "0.0001"},
                          {-0.0, "-0.0"},
                          {0.30000000000000004, "0.30000000000000004"},
                          {123456.789, "123456.789"},
                          {1e15, "1000000000000000.0"},
                          {1e16, "1e+16"},
                          {5e-324, "5e-324"}};
    // The risk save does not create a file, so an empty object has to be there first.
    write_file(services::CONFIG_FILE, "{}");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        services::RiskFigures f;
        f.historical_max_drawdown = c.value;
        ASSERT_EQ(services::save_risk_indicators_file(f), services::RiskSave::written);
        std::string text = read_file(services::CONFIG_FILE);
        // The comma and line break after the number make sure that the whole of it was matched;
        // without them "0.1" would also match a longer number that starts the same way.
        EXPECT_NE(text.find(std::string("\"historical_max_drawdown\": ") + c.text + ",\n"), std::string::npos)
            << text;
        double back = json::parse(text)["historical_max_drawdown"].get<double>();
        EXPECT_EQ(back, c.value);
        // -0.0 equals 0.0 in the check above, so only the sign bit shows that the minus survived.
        EXPECT_EQ(std::signbit(back), std::signbit(c.value));
    }
}

TEST_F(ConfigTest, BrokenUtf8InASettingIsReplacedNotThrown) {
    settings::FormValues f = sample_form();
    // None of the three bytes can be part of valid UTF-8 here, so each becomes one replacement
    // character, the three bytes EF BF BD.
    f.mt5_server = "bad\xff\xc0\x80 server";
    ASSERT_NO_THROW(save_settings(f));
    json doc = json::parse(read_file(services::CONFIG_FILE));
    EXPECT_EQ(doc["mt5_server"], "bad\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD server");
}

// ---- failing writes leave the old file --------------------------------------------------

TEST_F(ConfigTest, RiskSaveThatFailsMidwayLeavesTheOldFile) {
    save_settings();
    const std::string old = read_file(services::CONFIG_FILE);

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Exceeding the file size limit raises SIGXFSZ, whose default action ends the process. Only
    // with the signal ignored does write return an error that the code can handle.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    // Lowers only the soft limit. The hard one stays as it was, so the old value can be restored
    // without privileges.
    struct rlimit small = saved;
    small.rlim_cur = 64;  // the new text is longer: the write fails with EFBIG
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    base::ConsoleCapture cap;
    services::RiskSave result = services::save_risk_indicators_file(kFigures);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and handler are both back before the first check, so a failing ASSERT cannot leave
    // them changed for later tests or for the test's own output.
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(result, services::RiskSave::failed);
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_TRUE(cap.lines()[0].starts_with(kSaveRiskError)) << cap.lines()[0];
    // The old text is intact because the new one did not go straight into the file. The listing
    // below shows that the unfinished copy was removed.
    EXPECT_EQ(read_file(services::CONFIG_FILE), old);
    EXPECT_EQ(entries("."), std::vector<std::string>{services::CONFIG_FILE});
}

TEST_F(ConfigTest, WriteIntoAReadOnlyFolderFails) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    save_settings();
    const std::string old = read_file(services::CONFIG_FILE);
    // The folder can still be read, and the file itself stays writable. What fails is creating the
    // new file beside it, so an implementation that wrote in place would not pass.
    fs::permissions(work_, fs::perms::owner_read | fs::perms::owner_exec);
    // The two saves report differently: the settings save throws, for its caller to show, while
    // the risk save prints a line and returns failed.
    EXPECT_THROW(save_settings(), services::ConfigError);
    base::ConsoleCapture cap;
    EXPECT_EQ(services::save_risk_indicators_file(kFigures), services::RiskSave::failed);
    EXPECT_EQ(cap.count(kSaveRiskError), 1u);
    EXPECT_EQ(read_file(services::CONFIG_FILE), old);
}

TEST_F(ConfigTest, RiskSaveNeedsAReadableObjectAndFiniteFigures) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        services::RiskFigures figures = kFigures;
    };
    // JSON has no way to write infinity or NaN, and the library would store null in their place,
    // so such figures have to be refused before anything is written.
    services::RiskFigures infinite = kFigures;
    infinite.daily_max_drawdown = std::numeric_limits<double>::infinity();
    services::RiskFigures nan = kFigures;
    nan.historical_peak_equity = std::nan("");
    const Case cases[] = {
        {"no file", std::nullopt},
        {"empty file", ""},
        {"malformed", R"({"mt5_password": "hunter2)"},
        {"byte-order mark", "\xEF\xBB\xBF{}"},
        {"bytes after a NUL", "{\"a\": 1}\0hunter2"s},
        {"array", "[1, 2]"},
        {"infinite figure", "{}", infinite},
        {"figure not a number", "{}", nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(services::CONFIG_FILE);
        if (c.file) write_file(services::CONFIG_FILE, *c.file);
        base::ConsoleCapture cap;
        services::RiskSave result = services::save_risk_indicators_file(c.figures);
        // No file is a result of its own and prints nothing, unlike failed.
        if (!c.file) {
            EXPECT_EQ(result, services::RiskSave::no_file);
            EXPECT_TRUE(cap.lines().empty());
            EXPECT_TRUE(entries(".").empty());  // never created
            continue;
        }
        EXPECT_EQ(result, services::RiskSave::failed);
        ASSERT_EQ(cap.lines().size(), 1u);
        EXPECT_TRUE(cap.lines()[0].starts_with(kSaveRiskError)) << cap.lines()[0];
        EXPECT_EQ(cap.lines()[0].find("hunter2"), std::string::npos);
        // Applies to unreadable files and bad figures alike: whatever stood in the file must still
        // be there, byte for byte.
        EXPECT_EQ(read_file(services::CONFIG_FILE), *c.file);
        EXPECT_EQ(entries("."), std::vector<std::string>{services::CONFIG_FILE});
    }
}

// ---- load_risk_indicators_file --------------------------------------------------------------

TEST_F(ConfigTest, RiskLoadTakesFiguresWithFallbacksAndTheSavedDay) {
    // ok and figures are separate because a load can fail after the figures were read. last_date
    // is set only if the file was saved on a day other than the clock's.
    struct Case {
        const char* name;
        std::optional<std::string> file;
        double initial_equity;
        bool ok;
        std::optional<services::RiskFigures> figures;
        std::optional<std::string> last_date;
        bool error_line = false;
    };
    // What the fallbacks give at start-up, where the equity passed in is 0.
    const services::RiskFigures zero{};
    // What the fallbacks give at connect: the peaks start at the equity, the drawdowns at 0.
    const services::RiskFigures at_equity{.historical_peak_equity = 10000.0,
                                          .historical_max_drawdown = 0.0,
                                          .daily_peak_equity = 10000.0,
                                          .daily_max_drawdown = 0.0};
    // One drawdown is written as the integer 12 and expected as 12.0, so both kinds of number are
    // read.
    const std::string all = R"("historical_peak_equity": 10250.75, "historical_max_drawdown": 12,
                               "daily_peak_equity": 10100.0, "daily_max_drawdown": 2.25)";
    const services::RiskFigures stored{.historical_peak_equity = 10250.75,
                                       .historical_max_drawdown = 12.0,
                                       .daily_peak_equity = 10100.0,
                                       .daily_max_drawdown = 2.25};
    // The day is the text before the first blank, taken without checking that it is a date, so
    // "garbage text" gives "garbage". An empty, null or zero save time counts as none. The number
    // 5 is an error, but it is found after the figures were read: they are returned with ok false.
    const Case cases[] = {
        {"no file", std::nullopt, 10000.0, false, std::nullopt, std::nullopt},
        {"settings only, at start-up", R"({"last_save_time": "2026-05-04 09:00:00"})", 0.0, true, zero,
         std::nullopt},
        {"settings only, at connect", R"({"last_save_time": "2026-05-04 09:00:00"})", 10000.0, true,
         at_equity, std::nullopt},
        {"all figures, saved yesterday", "{" + all + R"(, "last_save_time": "2026-05-03 23:59:59"})", 10000.0,
         true, stored, "2026-05-03"},
        {"figures of other kinds fall back",
         R"({"historical_peak_equity": "abc", "historical_max_drawdown": true,
             "daily_peak_equity": null, "daily_max_drawdown": [1]})",
         10000.0, true, at_equity, std::nullopt},
        {"day without a time", R"({"last_save_time": "2026-05-01"})", 0.0, true, zero, "2026-05-01"},
        {"not a date", R"({"last_save_time": "garbage text"})", 0.0, true, zero, "garbage"},
        {"empty time", R"({"last_save_time": ""})", 0.0, true, zero, std::nullopt},
        {"no time", "{}", 0.0, true, zero, std::nullopt},
        {"null time", R"({"last_save_time": null})", 0.0, true, zero, std::nullopt},
        {"zero time", R"({"last_save_time": 0})", 0.0, true, zero, std::nullopt},
        {"number time: figures kept, then the error", "{" + all + R"(, "last_save_time": 5})", 0.0, false,
         stored, std::nullopt, true},
        {"malformed", R"({"historical_peak_equity": hunter2})", 0.0, false, std::nullopt, std::nullopt, true},
        {"byte-order mark", "\xEF\xBB\xBF{}", 0.0, false, std::nullopt, std::nullopt, true},
        {"bytes after a NUL", "{\"daily_peak_equity\": 1}\0hunter2"s, 0.0, false, std::nullopt, std::nullopt,
         true},
        {"array", "[]", 0.0, false, std::nullopt, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(services::CONFIG_FILE);
        if (c.file) write_file(services::CONFIG_FILE, *c.file);
        base::ConsoleCapture cap;
        services::RiskLoad r = services::load_risk_indicators_file(c.initial_equity);
        EXPECT_EQ(r.ok, c.ok);
        // Both sides must agree on whether there are figures before the code below dereferences
        // them.
        ASSERT_EQ(r.figures.has_value(), c.figures.has_value());
        if (c.figures) {
            EXPECT_EQ(r.figures->historical_peak_equity, c.figures->historical_peak_equity);
            EXPECT_EQ(r.figures->historical_max_drawdown, c.figures->historical_max_drawdown);
            EXPECT_EQ(r.figures->daily_peak_equity, c.figures->daily_peak_equity);
            EXPECT_EQ(r.figures->daily_max_drawdown, c.figures->daily_max_drawdown);
        }
        EXPECT_EQ(r.last_date, c.last_date);
        EXPECT_EQ(cap.lines().size(), c.error_line ? 1u : 0u);
        EXPECT_EQ(cap.count(kLoadRiskError), c.error_line ? 1u : 0u);
        if (c.error_line) {
            // The malformed files carry the marker word, which the printed line must not repeat.
            EXPECT_EQ(cap.lines()[0].find("hunter2"), std::string::npos);
        }
        if (!c.file) {
            EXPECT_TRUE(entries(".").empty());
        }
    }
}

// Only the calendar day matters, not the time between. The stored time lies later on the clock's
// own day and yields no date; once the clock passes midnight, one second after that time, the same
// file yields its day.
TEST_F(ConfigTest, RiskLoadComparesWithTheDayOfTheClock) {
    write_file(services::CONFIG_FILE, R"({"last_save_time": "2026-05-04 23:59:59"})");
    EXPECT_EQ(services::load_risk_indicators_file(0.0).last_date, std::nullopt);
    clock_->set(base::local_time(2026, 5, 5, 0, 0, 0));
    EXPECT_EQ(services::load_risk_indicators_file(0.0).last_date, std::optional<std::string>("2026-05-04"));
}

// ---- leftovers of crashed writers ----------------------------------------------------------

// The load removes the temporary files that no live writer holds, beside the
// configuration file and beside the key file, and nothing else.
TEST_F(ConfigTest, LoadRemovesTheTemporaryFilesOfDeadWritersOnly) {
    services::protect_secret("");  // the key file and its folder
    const fs::path keys = key_file_.parent_path();
    struct Entry {
        fs::path path;
        bool removed;
    };
    // A name matches if it is the target's name, then ".tmp-", then exactly six letters or digits.
    // Five characters, a trailing "~" or an underscore do not fit. Each folder is searched only
    // for its own file's leftovers, so a configuration leftover beside the key file stays.
    const Entry files[] = {
        {"mt5_config.json.tmp-Ab12Cd", true},
        {"mt5_config.json.tmp-000000", true},
        {keys / "secret.key.tmp-zZ9yX8", true},
        {"mt5_config.json.tmp-Ab12C", false},  // not a writer's name
        {"mt5_config.json.tmp-Ab12Cd~", false},
        {"mt5_config.json.tmp-Ab_2Cd", false},
        {"mt5_config.json.bak", false},
        {"other.json.tmp-Ab12Cd", false},  // another file's
        {keys / "mt5_config.json.tmp-Ab12Cd", false},
        {"mt5_config.json.tmp-held01", false},  // locked below, as by a live writer
    };
    for (const Entry& e : files) write_file(e.path, R"({"mt5_password": "hunter2"})");
    // The endings "folder" and "link00" fit the pattern, so only their type protects these two:
    // neither is a regular file. The link must not be followed either, so its target is checked
    // below.
    fs::create_directory("mt5_config.json.tmp-folder");
    fs::create_symlink(root_ / "outside", "mt5_config.json.tmp-link00");
    write_file(root_ / "outside", "kept");

    int held = ::open("mt5_config.json.tmp-held01", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // flock belongs to the open file and not to the process, so the load's own attempt to lock the
    // file through another descriptor fails even though both run in this process.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Real writers as well as the hand-made lock, one per folder. They are optional so that they
    // can be ended in the middle of the test.
    std::optional<services::fileio::TempFile> live_writer(std::in_place, services::CONFIG_FILE);
    std::optional<services::fileio::TempFile> live_key_writer(std::in_place, key_file_);
    // Listed after the writers have created their files, so the difference below counts only what
    // the load removed: two entries here and one beside the key file.
    const auto before = entries(".");
    const auto key_before = entries(keys);

    services::load_config();

    for (const Entry& e : files) EXPECT_EQ(fs::exists(e.path), !e.removed) << e.path;
    EXPECT_TRUE(fs::is_directory("mt5_config.json.tmp-folder"));
    EXPECT_TRUE(fs::is_symlink("mt5_config.json.tmp-link00"));
    EXPECT_EQ(read_file(root_ / "outside"), "kept");
    EXPECT_EQ(entries(".").size(), before.size() - 2);  // the live writer's file kept
    EXPECT_EQ(entries(keys).size(), key_before.size() - 1);

    // Once the lock is gone the file is a leftover too; a finished writer leaves nothing.
    ::close(held);
    // Ending a writer removes its own temporary file, so nothing of it is left for the load to
    // find.
    live_writer.reset();
    live_key_writer.reset();
    services::load_config();
    EXPECT_FALSE(fs::exists("mt5_config.json.tmp-held01"));
    EXPECT_EQ(entries(keys), (std::vector<std::string>{"mt5_config.json.tmp-Ab12Cd", "secret.key"}));
}

// A writer killed in the middle of a save: its file stays while it lives and
// is removed by the first load after it died.
TEST_F(ConfigTest, AWriterKilledMidSaveLeavesNothingAfterTheNextLoad) {
    // Creates the key file and its folder first, so the listing taken below already contains them.
    services::protect_secret("");
    for (const fs::path& target : {fs::path(services::CONFIG_FILE), key_file_}) {
        SCOPED_TRACE(target);
        // The configuration file is a bare name without a folder, and an empty path cannot be
        // listed.
        const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
        const auto before = entries(folder);
        // The child reports through this pipe that its file is written; without it the parent
        // could load before the file exists.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            // Whatever fails in the child must end it here. An exception that left this block
            // would carry on with the rest of the test run in a second process, and _exit also
            // skips the parent's clean-up handlers.
            try {
                services::fileio::TempFile tmp(target);
                tmp.write_and_sync(R"({"mt5_password": "hunter2"})");
                char c = 'r';
                if (::write(ready[1], &c, 1) != 1) ::_exit(2);
                // Keeps the writer alive with its file open and locked until it is killed. Its
                // destructor never runs, just as in a crash.
                for (;;) ::pause();
            } catch (...) {
                ::_exit(1);
            }
        }
        ::close(ready[1]);
        char c = 0;
        // If the child dies early, both ends for writing are closed and read returns 0, so the
        // test fails instead of hanging.
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);

        services::load_config();
        // The writer still lives, so its file has to survive this load.
        EXPECT_EQ(entries(folder).size(), before.size() + 1);  // still being written

        ::kill(child, SIGKILL);
        int status = 0;
        // After waitpid the child is gone and the kernel has closed its descriptors, which
        // releases the lock. Loading before that could still find the file locked.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        services::load_config();
        EXPECT_EQ(entries(folder), before);
    }
}

// ---- secrets --------------------------------------------------------------------------------

TEST_F(ConfigTest, SecretsRoundTripUnderAFreshOwnerOnlyKey) {
    // Covers the empty text, blanks with non-ASCII characters, and a value much longer than the
    // key.
    const std::string plains[] = {"", "hunter2", "密码 with blanks", std::string(1000, 'x')};
    for (const std::string& plain : plains) {
        SCOPED_TRACE(plain.size());
        std::string stored = services::protect_secret(plain);
        EXPECT_TRUE(stored.starts_with(services::SECRET_MARKER));
        // The empty value is left out, because an empty text is found at the start of any other.
        EXPECT_TRUE(plain.empty() || stored.find(plain) == std::string::npos);
        EXPECT_NE(services::protect_secret(plain), stored);  // a fresh nonce each time
        EXPECT_EQ(services::unprotect_secret(stored), plain);
    }
    // Creating the key must leave one file of 32 bytes in a folder that only its owner can enter,
    // with no temporary file beside it.
    EXPECT_EQ(fs::file_size(key_file_), 32u);
    EXPECT_EQ(mode_of(key_file_), 0600u);
    EXPECT_EQ(mode_of(key_file_.parent_path()), 0700u);
    EXPECT_EQ(entries(key_file_.parent_path()), std::vector<std::string>{"secret.key"});
}

// Near misses of the marker: without the version part, in capitals, and with a blank in front.
// Only the exact marker at the very start makes a value protected; anything else is returned
// unchanged as a plain one.
TEST_F(ConfigTest, PlainValuesAreTakenAsTheyAre) {
    for (const char* plain :
         {"", "hunter2", "velmarin-secret", "VELMARIN-SECRET:v1:abc", " velmarin-secret:v1:"}) {
        EXPECT_FALSE(services::is_protected(plain)) << plain;
        EXPECT_EQ(services::unprotect_secret(plain), std::optional<std::string>(plain));
    }
}

TEST_F(ConfigTest, UnusableKeyFileFailsCleanlyAndIsNeverReplaced) {
    struct Case {
        const char* name;
        // Damages the key file at the given path and reports whether that worked, so a case that
        // needs root is passed over elsewhere.
        std::function<bool(const fs::path&)> spoil;  // false: cannot be arranged by this user
    };
    const Case cases[] = {
        {"too short", [](const fs::path& k) { return ::truncate(k.c_str(), 31) == 0; }},
        {"too long", [](const fs::path& k) { return ::truncate(k.c_str(), 33) == 0; }},
        {"readable by the group", [](const fs::path& k) { return ::chmod(k.c_str(), 0640) == 0; }},
        {"readable by others", [](const fs::path& k) { return ::chmod(k.c_str(), 0604) == 0; }},
        {"another user's file",
         [](const fs::path& k) { return ::chown(k.c_str(), ::geteuid() + 4242, -1) == 0; }},
        {"a folder",
         [](const fs::path& k) {
             fs::remove(k);
             return fs::create_directory(k);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Clears what the previous case left, which may be a folder. The error code keeps a failed
        // removal from throwing here.
        fs::remove_all(key_file_, ec);
        // Made under a fresh good key, so the failure to read it below comes from the damage
        // alone.
        std::string stored = services::protect_secret("hunter2");
        if (!c.spoil(key_file_)) continue;  // chown needs root
        std::string spoiled = fs::is_regular_file(key_file_) ? read_file(key_file_) : "";
        // Reading reports an unusable key with an empty result, while protecting throws. A caller
        // of protect_secret thus cannot mistake a failure for a value it may store.
        EXPECT_EQ(services::unprotect_secret(stored), std::nullopt);
        try {
            services::protect_secret("hunter2");
            ADD_FAILURE() << "protected under a bad key";
        } catch (const services::SecretError& e) {
            EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos);
        }
        // A new key in place of the damaged one would make every secret stored so far unreadable,
        // so the file must still hold the same bytes. A folder has no content to compare.
        if (fs::is_regular_file(key_file_)) {
            EXPECT_EQ(read_file(key_file_), spoiled);
        }
    }
}

TEST_F(ConfigTest, KeyFileLivesInTheUsersConfigurationFolder) {
    struct Case {
        const char* xdg;  // nullptr: unset
        const char* home;
        const char* expected;
    };
    // An empty or relative XDG_CONFIG_HOME counts as unset, so the path then comes from HOME.
    const Case cases[] = {
        {"/x/cfg", "/h", "/x/cfg/velmarin/secret.key"},
        {nullptr, "/h", "/h/.config/velmarin/secret.key"},
        {"", "/h", "/h/.config/velmarin/secret.key"},
        {"relative/cfg", "/h", "/h/.config/velmarin/secret.key"},
    };
    // Copies the text, as the pointer from getenv may become invalid once the variable is changed.
    // An unset variable is kept apart from an empty one, so that restore can remove it again.
    auto keep = [](const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    auto restore = [](const char* name, const std::optional<std::string>& v) {
        if (v)
            setenv(name, v->c_str(), 1);
        else
            unsetenv(name);
    };
    const auto old_xdg = keep("XDG_CONFIG_HOME"), old_home = keep("HOME");
    // An empty path takes back the one the fixture had set, so the location is worked out from the
    // environment.
    services::set_secret_key_file({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        if (c.xdg)
            setenv("XDG_CONFIG_HOME", c.xdg, 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        setenv("HOME", c.home, 1);
        EXPECT_EQ(services::secret_key_file(), fs::path(c.expected));
    }
    // The environment belongs to the whole process, so both variables must be put back for the
    // tests that run after this one.
    restore("XDG_CONFIG_HOME", old_xdg);
    restore("HOME", old_home);
    services::set_secret_key_file(key_file_);
    // A path that was set explicitly takes precedence over the environment again.
    EXPECT_EQ(services::secret_key_file(), key_file_);
}

}  // namespace
