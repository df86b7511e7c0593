// The settings window on a whole main window: what it shows, its modality,
// cancelling, and the save with everything it applies.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>

#include "dashscope/dashscope.hpp"
#include "mt5/sim_control.hpp"
#include "services/config.hpp"
#include "services/secrets.hpp"
#include "settings/fields.hpp"
#include "settings/sample_form.hpp"
#include "support/app_fixture.hpp"
#include "support/config_folder.hpp"
#include "support/fake_model.hpp"
#include "support/golden.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using settingstest::kApiKey;
using settingstest::kPassword;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::golden;

// The expected colours are spelled out as literals and compared as strings with what cget returns,
// so both the form and the letter case of a colour count.
constexpr const char* kBg = "#1e1e1e";
constexpr const char* kSuccess = "#4ec9b0";
constexpr const char* kDanger = "#f48771";

// Drives the settings window from the outside, through Tcl commands on widget paths. open() gives
// a Win with the paths; type, tick and type_form edit through it, and press_save runs the save
// button's command. The result is then read back in three places: the file,
// services::DEFAULT_CONFIG and, through applied(), the main window. Widgets are found by their
// position among the children, so adding or moving one in the dialog means changing entry(), the
// 24 and 25 used for the check boxes, and the count of 27.
class SettingsDialog : public tktest::AppTest {
protected:
    void TearDown() override {
        // The base teardown comes first, and the interpreter must still be usable after it,
        // because the recorder commands are deleted from it next.
        AppTest::TearDown();
        for (const auto& c : commands_) in.delete_command(c);
        // The key is process-wide: a save in one test would otherwise still be set when the next
        // one starts.
        dashscope::set_api_key("");
    }

    // The open window: its 27 children in creation order, then the two
    // buttons of its button row.
    struct Win {
        std::string path;
        // Positions 0 to 23 are labels, entries and section titles, 24 and 25 the check boxes, and
        // 26 the frame that holds the buttons.
        std::vector<std::string> kids;
        // Save is at 0 and cancel at 1.
        std::vector<std::string> buttons;
    };
    std::vector<std::string> children(const std::string& path) {
        return in.call("winfo", "children", path).as_strings();
    }
    // Gives an empty Win when no settings window is open, so comparing its path with that of an
    // earlier Win also tells whether that same window is still there.
    Win window() {
        tk::Widget w = app->settings().config_win();
        if (!w) return {};
        Win out{w.path(), children(w.path()), {}};
        // The button row is created last, so it is the last child; its own children are the two
        // buttons.
        if (!out.kids.empty()) out.buttons = children(out.kids.back());
        return out;
    }
    // The counts are checked with EXPECT because gtest's ASSERT macros need a function that
    // returns void. A test that indexes kids with [] has to assert the size itself; at() throws
    // instead.
    Win open() {
        app->settings().open_config();
        Win w = window();
        EXPECT_EQ(w.kids.size(), 27u);
        EXPECT_EQ(w.buttons.size(), 2u);
        return w;
    }
    // The settings windows under the main window.
    int settings_windows() {
        // Matches on class and title among the direct children of the main window, so it sees a
        // second window even if config_win() points at another one.
        int n = 0;
        for (const auto& c : children(app->services().root.path()))
            if (in.call("winfo", "class", c).str() == "Toplevel" &&
                in.call("wm", "title", c).str() == "系统配置")
                ++n;
        return n;
    }

    // The entry of text row `i` (kTextRows' order): two section titles sit
    // before rows 4 and 8.
    static std::string entry(const Win& w, std::size_t i) {
        // Each row adds a label and then its entry, hence 2i + 1, and each title passed shifts the
        // rest by one. Row 3 is at 7, row 4 at 8 + 1 + 1 = 10, and row 8 at 16 + 1 + 2 = 19.
        return w.kids.at(2 * i + 1 + (i >= 4 ? 1 : 0) + (i >= 8 ? 1 : 0));
    }
    static std::size_t row_of(std::string_view key) {
        for (std::size_t i = 0; i < settings::kTextRows.size(); ++i)
            if (settings::kTextRows[i].key == key) return i;
        // An unknown key throws, so a misspelt field name in a test table fails the test rather
        // than editing some other row.
        throw std::logic_error("no row " + std::string(key));
    }
    void type(const Win& w, std::string_view key, const std::string& text) {
        std::string e = entry(w, row_of(key));
        // The entry already shows the stored value, so it is emptied first; otherwise the new text
        // would be put in front of the old.
        in.call(e, "delete", 0, "end");
        in.call(e, "insert", 0, text);
    }
    void tick(const Win& w, int which, bool on) {
        // Sets the check button's variable directly, without a click. That is enough because the
        // check buttons have no command of their own, which TheWindowAndItsWidgets checks. `which`
        // is 0 for auto close and 1 for close on profit.
        in.call("set", cget(w.kids.at(24 + which), "-variable"), on ? 1 : 0);
    }
    void type_form(const Win& w, const settings::FormValues& f) {
        // r.text is a pointer to a member of FormValues, so one loop over kTextRows fills all the
        // text rows. With the two ticks below, no field keeps what the window showed on opening.
        for (const auto& r : settings::kTextRows) type(w, r.key, f.*r.text);
        tick(w, 0, f.default_autoCloseAll);
        tick(w, 1, f.default_autoCloseOnProfit);
    }
    // The thirteen values by key as the window holds them; check boxes "ticked"/"clear".
    std::map<std::string, std::string> fields(const Win& w) {
        std::map<std::string, std::string> m;
        // An entry's get returns its real text even when -show masks it, so the password and the
        // API key come back in clear here.
        for (std::size_t i = 0; i < settings::kTextRows.size(); ++i)
            m[std::string(settings::kTextRows[i].key)] = in.call(entry(w, i), "get").str();
        auto ticked = [&](const std::string& check) {
            return in.call("set", cget(check, "-variable")).as_bool() ? "ticked" : "clear";
        };
        m["default_autoCloseAll"] = ticked(w.kids.at(24));
        m["default_autoCloseOnProfit"] = ticked(w.kids.at(25));
        return m;
    }
    void press_save(const Win& w) { in.call(w.buttons.at(0), "invoke"); }

    // What a save of the sample form applies, the auto-open switch aside.
    static std::map<std::string, std::string> sample_applied(const std::string& auto_open = "1") {
        // Written as Tcl variables read back: the typed profit target "10" is expected as "10.0",
        // and a cleared check box as "0". auto_open_enabled is a parameter because the window has
        // no field for it; its value comes from the configuration that was loaded before.
        return {{"current_symbol", "EURUSD"},
                {"symbol_combo", "EURUSD"},
                {"volume", "0.1"},
                {"sl_points", "150"},
                {"tp_points", "300"},
                {"auto_close_enabled", "1"},
                {"auto_open_enabled", auto_open},
                {"daily_profit_target", "10.0"},
                {"auto_close_on_profit", "0"},
                {"max_drawdown", "10.0"},
                {"daily_drawdown", "5.0"},
                {"auto_close_status", std::string("🟢 回撤自动平仓已启用 ") + kSuccess},
                {"auto_profit_status", std::string("🎯 盈利自动平仓已禁用 ") + kDanger}};
    }
    // Every member a save wrote, its time aside, is live.
    static void expect_live(const json& members) {
        // Checks in one direction: each given member must be live with the same value, while
        // further members of the live configuration go unnoticed.
        for (const auto& [k, v] : members.items())
            if (k != "last_save_time") {
                EXPECT_EQ(services::DEFAULT_CONFIG.value(k), v) << k;
            }
    }
    // The main window's variables the save sets, in the order it sets them.
    std::vector<std::pair<std::string, std::string>> applied_variables() {
        auto& r = app->risk();
        return {{"current_symbol", app->market().current_symbol_variable()},
                {"volume", app->desk().volume().name()},
                {"sl_points", app->desk().sl_points().name()},
                {"tp_points", app->desk().tp_points().name()},
                {"auto_close_enabled", r.auto_close_enabled().name()},
                {"auto_open_enabled", r.auto_open_enabled().name()},
                {"daily_profit_target", r.daily_profit_target().name()},
                {"auto_close_on_profit", r.auto_close_on_profit().name()},
                {"max_drawdown", r.max_drawdown().name()},
                {"daily_drawdown", r.daily_drawdown().name()}};
    }
    // What the save applies to the main window, by name: the variables, the
    // symbol box and the two status labels with their colours.
    std::map<std::string, std::string> applied() {
        // Gives the same keys as sample_applied(), so the two maps compare directly. A status
        // label becomes its text, a space and its colour, which lets one comparison catch a right
        // text in the wrong colour.
        std::map<std::string, std::string> m;
        for (const auto& [tag, var] : applied_variables()) m[tag] = in.call("set", var).str();
        const auto& r = app->risk();
        m["symbol_combo"] = app->market().symbol_combo().get();
        // The labels are held by pointer so that the list refers to the panel's own widgets.
        for (const auto& [tag, label] : {std::pair{"auto_close_status", &r.auto_close_status()},
                                         std::pair{"auto_profit_status", &r.auto_profit_status()}})
            m[tag] = label->cget("-text").str() + " " + label->cget("-foreground").str();
        return m;
    }

    // A Tcl command that appends its first argument to `events`.
    std::string recorder(std::vector<std::string>& events) {
        // Tcl appends its own arguments to a trace's command, the variable's name for instance;
        // taking just argument 0 keeps the tag and drops the rest. The command refers to `events`
        // without owning it, so the vector must be alive whenever the trace fires.
        std::string name = in.create_command([&events](const tk::Args& a) -> tk::Obj {
            events.push_back(a.str(0));
            return {};
        });
        commands_.push_back(name);
        return name;
    }
    tk::Obj tagged(const std::string& cmd, const std::string& tag) {
        // Built as a Tcl list rather than joined text, so Tcl splits it back into exactly two
        // words, whatever characters they hold, before it appends the trace's arguments.
        return tk::Obj::list({tk::to_obj(cmd), tk::to_obj(tag)});
    }

    void expect_no_secret(const std::string& text) {
        EXPECT_THAT(text, Not(HasSubstr(kPassword)));
        EXPECT_THAT(text, Not(HasSubstr(kApiKey)));
    }
    void expect_no_secret_anywhere() {
        // Covers both places where the application writes text during a save: the captured console
        // and the log in the main window.
        for (const auto& line : console->lines()) expect_no_secret(line);
        expect_no_secret(log_text());
    }

    // Names of the commands made by recorder(), kept so that TearDown can delete them.
    std::vector<std::string> commands_;
};

// ---- the window ----------------------------------------------------------------------------

TEST_F(SettingsDialog, TheWindowAndItsWidgets) {
    make_app();
    Win w = open();
    ASSERT_EQ(w.kids.size(), 27u);
    // Tk reports a size of 1x1 for a window that has not been laid out yet, so the pending events
    // run before the geometry is read.
    in.update();
    EXPECT_EQ(in.call("wm", "title", w.path).str(), "系统配置");
    // A prefix match, because the rest of the geometry string is the position on the screen.
    EXPECT_THAT(in.call("wm", "geometry", w.path).str(), StartsWith("500x660"));
    EXPECT_EQ(cget(w.path, "-background"), kBg);
    EXPECT_EQ(in.call("wm", "transient", w.path).str(), app->services().root.path());
    EXPECT_EQ(in.call("wm", "protocol", w.path, "WM_DELETE_WINDOW").str(),
              "");  // the frame's close destroys it
    // Column 2 holds no widget, yet it has the same weight as the others and so takes an equal
    // share of any spare width.
    for (int column = 0; column < 3; ++column)
        EXPECT_EQ(in.call("grid", "columnconfigure", w.path, column, "-weight").str(), "1") << column;

    const std::string normal = app->services().fonts.normal.str();
    const std::string title = app->services().fonts.title.str();
    struct Row {
        const char* cls;
        const char* text;  // label text, or the key of an entry's field
        int row, column, span;
        const char* sticky;
        int pady;
    };
    // One row per child in creation order, so rows[i] describes w.kids[i]. A new widget in the
    // dialog needs its row at the same place here, and entry() has to agree with it.
    const Row rows[] = {
        {"Label", "MT5账号", 0, 0, 1, "w", 5},
        {"Entry", "mt5_account", 0, 1, 1, "", 5},
        {"Label", "MT5密码", 1, 0, 1, "w", 5},
        {"Entry", "mt5_password", 1, 1, 1, "", 5},
        {"Label", "MT5服务器", 2, 0, 1, "w", 5},
        {"Entry", "mt5_server", 2, 1, 1, "", 5},
        {"Label", "通义千问API Key", 3, 0, 1, "w", 5},
        {"Entry", "dashscope_api_key", 3, 1, 1, "", 5},
        {"Label", "下单默认参数", 4, 0, 2, "w", 10},
        {"Label", "默认品种", 5, 0, 1, "w", 5},
        {"Entry", "default_symbol", 5, 1, 1, "", 5},
        {"Label", "默认手数", 6, 0, 1, "w", 5},
        {"Entry", "default_volume", 6, 1, 1, "", 5},
        {"Label", "默认止损(点)", 7, 0, 1, "w", 5},
        {"Entry", "default_sl", 7, 1, 1, "", 5},
        {"Label", "默认止盈(点)", 8, 0, 1, "w", 5},
        {"Entry", "default_tp", 8, 1, 1, "", 5},
        {"Label", "风控参数", 9, 0, 2, "w", 10},
        {"Label", "最大回撤阈值(%)", 10, 0, 1, "w", 5},
        {"Entry", "default_MaxDD", 10, 1, 1, "", 5},
        {"Label", "单日回撤阈值(%)", 11, 0, 1, "w", 5},
        {"Entry", "default_DailyDD", 11, 1, 1, "", 5},
        {"Label", "盈利目标(%):", 12, 0, 1, "w", 5},
        {"Entry", "default_DailyProfitTarget", 12, 1, 1, "", 5},
        {"Checkbutton", "启用回撤自动平仓", 13, 0, 1, "w", 5},
        {"Checkbutton", "启用盈利达标自动平仓", 13, 1, 1, "ew", 5},
        {"Frame", "", 14, 0, 2, "", 20},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        const std::string& k = w.kids[i];
        SCOPED_TRACE(std::to_string(i + 1) + " " + r.text);
        EXPECT_EQ(in.call("winfo", "class", k).str(), r.cls);
        std::map<std::string, std::string> grid;
        auto info = in.call("grid", "info", k).as_strings();
        // grid info returns a flat list of option, value, option, value; the loop pairs them up
        // into the map.
        for (std::size_t j = 0; j + 1 < info.size(); j += 2) grid[info[j]] = info[j + 1];
        EXPECT_EQ(grid["-row"], std::to_string(r.row));
        EXPECT_EQ(grid["-column"], std::to_string(r.column));
        EXPECT_EQ(grid["-columnspan"], std::to_string(r.span));
        EXPECT_EQ(grid["-sticky"], r.sticky);
        EXPECT_EQ(grid["-padx"], std::string(std::string(r.cls) == "Frame" ? "0" : "10"));
        EXPECT_EQ(grid["-pady"], std::to_string(r.pady));
        const std::string cls = r.cls;
        if (cls == "Label") {
            // Among the labels, a span of two columns marks a section title, which has its own
            // colour and font. The button frame also spans two, but is handled in the last branch.
            const bool section = r.span == 2;
            EXPECT_EQ(cget(k, "-text"), r.text);
            EXPECT_EQ(cget(k, "-background"), kBg);
            EXPECT_EQ(cget(k, "-foreground"), section ? "#007acc" : "#d4d4d4");
            EXPECT_EQ(cget(k, "-font"), section ? title : normal);
        } else if (cls == "Entry") {
            const bool masked =
                std::string_view(r.text) == "mt5_password" || std::string_view(r.text) == "dashscope_api_key";
            // Exactly the two secrets are masked; for the other entries an empty -show means that
            // the text is shown as typed.
            EXPECT_EQ(cget(k, "-show"), masked ? "*" : "");
            EXPECT_EQ(cget(k, "-width"), "30");
            EXPECT_EQ(cget(k, "-font"), normal);
            EXPECT_NE(cget(k, "-textvariable"), "");
        } else if (cls == "Checkbutton") {
            EXPECT_EQ(cget(k, "-text"), r.text);
            EXPECT_EQ(cget(k, "-selectcolor"), kBg);
            EXPECT_EQ(cget(k, "-background"), kBg);
            EXPECT_EQ(cget(k, "-width"), r.column == 1 ? "20" : "0");
            // With no command, a tick changes just its variable, and nothing is applied before the
            // save.
            EXPECT_EQ(cget(k, "-command"), "");
        } else {
            EXPECT_EQ(cget(k, "-background"), kBg);
        }
    }
    const char* button_texts[] = {"保存", "取消"};
    const char* button_colours[] = {"#007acc", kDanger};
    for (int i = 0; i < 2; ++i) {
        const std::string& b = w.buttons[static_cast<std::size_t>(i)];
        SCOPED_TRACE(button_texts[i]);
        EXPECT_EQ(cget(b, "-text"), button_texts[i]);
        EXPECT_EQ(cget(b, "-background"), button_colours[i]);
        EXPECT_EQ(cget(b, "-foreground"), "white");
        EXPECT_EQ(cget(b, "-font"), normal);
        EXPECT_EQ(cget(b, "-cursor"), "hand2");
        EXPECT_EQ(cget(b, "-width"), "10");
        auto info = in.call("pack", "info", b).as_strings();
        std::map<std::string, std::string> pack;
        for (std::size_t j = 0; j + 1 < info.size(); j += 2) pack[info[j]] = info[j + 1];
        EXPECT_EQ(pack["-side"], "left");
        EXPECT_EQ(pack["-padx"], "5");
    }
}

TEST_F(SettingsDialog, FieldsShowTheStoredValues) {
    const std::map<std::string, std::string> built_in = settingstest::built_in_texts();
    // `changed` lists the fields that differ from the built-in texts. Thresholds are stored as
    // fractions and shown in percent: 0.07 * 100 gives 7.000000000000001 in a double and is shown
    // unrounded. An integer threshold is multiplied exactly, so 18446744073709551615 becomes
    // 1844674407370955161500, past 64 bits. A threshold that is no number shows 10.0 in both
    // fields, although the built-in daily one is 5.0.
    struct Case {
        const char* name;
        const char* file;  // nullptr: no configuration file
        std::map<std::string, std::string> changed;
    } cases[] = {
        {"built-ins", nullptr, {}},
        {"thresholds in full precision, integers in digits",
         R"({"default_MaxDD": 0.07, "default_DailyDD": 0.2, "default_volume": 1, "default_sl": 0,
             "default_DailyProfitTarget": 2})",
         {{"default_MaxDD", "7.000000000000001"},
          {"default_DailyDD", "20.0"},
          {"default_volume", "1"},
          {"default_sl", "0"},
          {"default_DailyProfitTarget", "2"}}},
        {"an integer threshold, a real volume",
         R"({"default_MaxDD": 0, "default_volume": 1.0, "default_tp": 1e-05})",
         {{"default_MaxDD", "0"}, {"default_volume", "1.0"}, {"default_tp", "1e-05"}}},
        {"integer thresholds in percent, exactly whatever their size",
         R"({"default_MaxDD": 18446744073709551615, "default_DailyDD": -3})",
         {{"default_MaxDD", "1844674407370955161500"}, {"default_DailyDD", "-300"}}},
        {"secrets from the file, in clear in the variables",
         R"({"mt5_password": "p@ss 秘 [exit 3]", "dashscope_api_key": "sk-from-file", "mt5_account": "12a"})",
         {{"mt5_password", "p@ss 秘 [exit 3]"},
          {"dashscope_api_key", "sk-from-file"},
          {"mt5_account", "12a"}}},
        {"wrong kinds",
         R"({"mt5_server": null, "default_symbol": true, "default_sl": [1, 2], "default_DailyDD": "abc",
             "default_MaxDD": null, "default_autoCloseAll": "no", "default_autoCloseOnProfit": false})",
         {{"mt5_server", "null"},
          {"default_symbol", "true"},
          {"default_sl", "[1,2]"},
          {"default_DailyDD", "10.0"},
          {"default_MaxDD", "10.0"},
          {"default_autoCloseAll", "ticked"},
          {"default_autoCloseOnProfit", "clear"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh start in this order: the old application goes, then the file and
        // the values merged into the global configuration, and the new file is in place before the
        // next application is built.
        destroy_app();
        fs::remove(services::CONFIG_FILE);
        services::DEFAULT_CONFIG.reset_to_defaults();
        if (c.file) write_config(c.file);
        make_app();
        Win w = open();
        ASSERT_EQ(w.kids.size(), 27u);
        // Starting from a copy of the built-ins also checks the fields a case doesn't list: they
        // must be unaffected by the file.
        auto expected = built_in;
        for (const auto& [k, v] : c.changed) expected[k] = v;
        EXPECT_EQ(fields(w), expected);
        // The masked entries show stars; their variables hold the clear text.
        EXPECT_EQ(in.call("set", cget(entry(w, 1), "-textvariable")).str(), expected["mt5_password"]);
        EXPECT_EQ(in.call("set", cget(entry(w, 3), "-textvariable")).str(), expected["dashscope_api_key"]);
        in.call("destroy", w.path);
    }
    console->clear();  // the risk panel's refresh reports the wrong kinds
}

// ---- modality, cancel and close ---------------------------------------------------------------

TEST_F(SettingsDialog, ModalWhileOpenAndTheTimersGoOn) {
    make_app();
    connect();
    Win w = open();
    EXPECT_EQ(in.call("grab", "current").str(), w.path);
    // A local grab keeps input from the other windows of this application but leaves other
    // applications usable.
    EXPECT_EQ(in.call("grab", "status", w.path).str(), "local");

    // The settings button, and a direct call, build no second window.
    std::string config_btn;
    // The settings button is looked up among the siblings of the connect button by class and text.
    for (const auto& c : children(in.call("winfo", "parent", app->link().connect_btn().path()).str()))
        if (in.call("winfo", "class", c).str() == "Button" && cget(c, "-text") == "⚙ 配置") config_btn = c;
    ASSERT_NE(config_btn, "");
    // A grab redirects pointer events, but invoke runs the button's command directly. So what is
    // tested here is open_config() itself keeping to one window, not the grab hiding the button.
    in.call(config_btn, "invoke");
    app->settings().open_config();
    EXPECT_EQ(settings_windows(), 1);
    // The same path as before shows that the first window was kept, not closed and replaced.
    EXPECT_EQ(window().path, w.path);

    // The quote timer still runs under the grab.
    mt5::sim::set_bid("XAUUSD", 2666.25);
    EXPECT_TRUE(pump_until([&] {
        return tktest::text_content(app->market().quote_text()).find("2666.25000") != std::string::npos;
    }));
    EXPECT_EQ(window().path, w.path);
    in.call("destroy", w.path);
}

TEST_F(SettingsDialog, CancelAndCloseDiscardTheEdits) {
    const std::pair<const char*, std::function<void(const Win&)>> ways[] = {
        {"取消", [this](const Win& w) { in.call(w.buttons.at(1), "invoke"); }},
        // No close handler is set, so the frame's close destroys the window.
        {"the frame's close", [this](const Win& w) { in.call("destroy", w.path); }},
    };
    make_app();
    const json live = services::DEFAULT_CONFIG.snapshot();
    const auto before = applied();
    // A first window is opened just to record what the stored values look like, for comparison
    // with the window opened after each discarded edit.
    Win first = open();
    const auto stored = fields(first);
    in.call("destroy", first.path);
    for (const auto& [name, close] : ways) {
        SCOPED_TRACE(name);
        Win w = open();
        type_form(w, settingstest::sample_form());
        // If the text were ever evaluated as a script, this would end the test process.
        type(w, "default_symbol", "[exit 3]");
        // The sample form leaves auto close ticked, as the built-ins do. Clearing it makes both
        // check boxes differ from the stored state, so a leaked edit of either would show.
        tick(w, 0, false);
        // The variable names are collected while the widgets exist, since cget fails on a
        // destroyed path.
        std::vector<std::string> vars;
        for (std::size_t i = 0; i < settings::kTextRows.size(); ++i)
            vars.push_back(cget(entry(w, i), "-textvariable"));
        vars.push_back(cget(w.kids[24], "-variable"));
        vars.push_back(cget(w.kids[25], "-variable"));
        close(w);
        in.update();
        EXPECT_FALSE(app->settings().config_win());
        EXPECT_EQ(in.call("grab", "current").str(), "");
        // The window's variables must go with it; otherwise each opening would leave thirteen more
        // in the interpreter, two of them holding secrets in clear.
        for (const auto& v : vars) EXPECT_FALSE(in.call("info", "exists", v).as_bool()) << v;
        EXPECT_EQ(services::DEFAULT_CONFIG.snapshot(), live);
        EXPECT_FALSE(config_exists());
        EXPECT_EQ(applied(), before);
        Win again = open();
        EXPECT_EQ(fields(again), stored);
        in.call("destroy", again.path);
    }
    // Discarding is silent: no question is asked and nothing is logged.
    EXPECT_TRUE(tktest::boxes().take().empty());
    EXPECT_EQ(log_text(), "");
}

// ---- the save -----------------------------------------------------------------------------------

TEST_F(SettingsDialog, SaveWritesTheFileMergesAndAppliesThenCloses) {
    // The first two cases share a golden file, so the old file's `extra`, `default_autoOpen` and
    // `mt5_server` leave no trace in the new one; the switch itself still stays off in the running
    // application. The last two share the other golden file: the same four figures are saved
    // whether they came from the previous file or were set after a log-in.
    struct Case {
        const char* name;
        const char* previous_file;  // before the window is built; nullptr: none
        bool connect;               // the window logs in (and the figures are the log-in's)
        const char* golden;
        const char* auto_open;  // auto_open_enabled after the save
    } cases[] = {
        {"no file, not connected", nullptr, false, "fourteen.json", "1"},
        {"a file without figures, with members the save drops",
         R"({"default_autoOpen": false, "extra": [1], "mt5_server": "old"})", false, "fourteen.json", "0"},
        {"a file with figures", R"({"historical_max_drawdown": 12.5, "historical_peak_equity": 10250.75,
             "daily_peak_equity": 10100.0, "daily_max_drawdown": 2.25, "extra": 1})",
         false, "with_risk.json", "1"},
        {"figures set by the log-in", nullptr, true, "with_risk.json", "1"},
    };
    const std::map<std::string, std::string> plains{{"mt5_password", kPassword},
                                                    {"dashscope_api_key", kApiKey}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        destroy_app();
        // Closes the connection, so that a case marked as not connected doesn't inherit one.
        mt5::shutdown();
        fs::remove(services::CONFIG_FILE);
        services::DEFAULT_CONFIG.reset_to_defaults();
        console->clear();
        if (c.previous_file) write_config(c.previous_file);
        make_app();
        if (c.connect) {
            connect();
            // Set after connect(), because the log-in brings figures of its own. The numbers equal
            // those in the file of the case before, which is why both can use one golden file.
            app->risk().update_figures_for_test([](risk::Figures& f) {
                f.historical_max_drawdown = 12.5;
                f.historical_peak_equity = 10250.75;
                f.daily_peak_equity = 10100.0;
                f.daily_max_drawdown = 2.25;
            });
        }
        // With the timers stopped, no refresh can change the figures or add to the log between
        // here and the checks.
        app->stop_timers();
        // A fixed clock makes last_save_time predictable, so it can be compared exactly.
        clock_->set(base::local_time(2026, 5, 4, 9, 30, 0));
        const std::string log_before = log_text();

        Win w = open();
        type_form(w, settingstest::sample_form());
        std::vector<tktest::Box> shown_with_window;
        // Runs at the moment the box is shown, in the middle of the save, which is the one point
        // where it can be seen that the window is still open behind the message.
        tktest::boxes().on_show = [&](const tktest::Box& b) {
            shown_with_window.push_back(b);
            EXPECT_TRUE(app->settings().config_win()) << "closed before the box";
        };
        press_save(w);
        // The handler refers to locals of this pass, so it is removed before they go out of scope.
        tktest::boxes().on_show = nullptr;

        EXPECT_EQ(testsupport::masked(read_config(), plains), golden(c.golden));
        // The expected members are computed again from the same form and compared with the live
        // configuration, which shows that the save merged them in memory as well as writing them.
        expect_live(settings::new_config(settingstest::sample_form()));
        EXPECT_EQ(services::DEFAULT_CONFIG.value("last_save_time"), "2026-05-04 09:30:00");
        EXPECT_EQ(applied(), sample_applied(c.auto_open));
        EXPECT_FALSE(app->risk().auto_open_status());  // no panel builds it, nothing shows it
        ASSERT_EQ(shown_with_window.size(), 1u);
        EXPECT_EQ(shown_with_window[0].icon, "info");
        EXPECT_EQ(shown_with_window[0].title, "成功");
        EXPECT_EQ(shown_with_window[0].message, "配置保存成功！");
        // Empties the list of recorded boxes so that this one isn't counted in the next case.
        tktest::boxes().take();
        EXPECT_FALSE(app->settings().config_win());
        EXPECT_EQ(settings_windows(), 0);
        EXPECT_EQ(in.call("grab", "current").str(), "");
        // Looks just at what was added since log_before, so a line from the log-in can't satisfy
        // the check.
        EXPECT_THAT(log_text().substr(log_before.size()), HasSubstr("⚙ 配置已保存并应用"));
        expect_no_secret_anywhere();
    }
}

TEST_F(SettingsDialog, TheSavedValuesReachTheWindowAsConverted) {
    // The values show the rules of conversion. A volume of 25 is cut to 10.0, a stop of 150.9
    // drops its fraction to 150, and 1e300 points stop at 50000. A daily limit of 7 comes back as
    // 7.000000000000001, as it passes through the fraction 0.07. "nan" as volume and an empty
    // take-profit fall back to 0.1 and 400, while negative numbers are raised to zero. An empty
    // symbol is kept as it is.
    struct Case {
        const char* name;
        std::map<std::string, std::string> typed;    // over the sample form
        std::pair<bool, bool> ticks;                 // auto close, close on profit
        std::map<std::string, std::string> applied;  // over the sample form's
    } cases[] = {
        {"clamped and stripped",
         {{"default_symbol", "  xauusd  "},
          {"default_volume", "25"},
          {"default_sl", "150.9"},
          {"default_tp", "1e300"},
          {"default_MaxDD", "80"},
          {"default_DailyDD", "7"},
          {"default_DailyProfitTarget", "2.5"}},
         {false, true},
         {{"current_symbol", "xauusd"},
          {"symbol_combo", "xauusd"},
          {"volume", "10.0"},
          {"sl_points", "150"},
          {"tp_points", "50000"},
          {"max_drawdown", "50.0"},
          {"daily_drawdown", "7.000000000000001"},
          {"daily_profit_target", "2.5"},
          {"auto_close_enabled", "0"},
          {"auto_close_on_profit", "1"},
          {"auto_close_status", std::string("🔴 回撤自动平仓已禁用 ") + kDanger},
          {"auto_profit_status", std::string("🎯 盈利目标: 2.5% (达标自动平仓) ") + kSuccess}}},
        {"fallbacks and bounds",
         {{"default_symbol", ""},
          {"default_volume", "nan"},
          {"default_sl", "-5"},
          {"default_tp", ""},
          {"default_MaxDD", "20"},
          {"default_DailyDD", "-1"},
          {"default_DailyProfitTarget", "75"}},
         {true, true},
         {{"current_symbol", ""},
          {"symbol_combo", ""},
          {"volume", "0.1"},
          {"sl_points", "0"},
          {"tp_points", "400"},
          {"max_drawdown", "20.0"},
          {"daily_drawdown", "0.0"},
          {"daily_profit_target", "50.0"},
          {"auto_close_on_profit", "1"},
          {"auto_profit_status", std::string("🎯 盈利目标: 50.0% (达标自动平仓) ") + kSuccess}}},
        {"Tcl metacharacters stay text",
         {{"default_symbol", "[exit 3]"},
          {"mt5_server", "$env(HOME)"},
          {"default_volume", "{"},
          {"default_DailyProfitTarget", "0"}},
         {true, false},
         {{"current_symbol", "[exit 3]"}, {"symbol_combo", "[exit 3]"}, {"daily_profit_target", "0.0"}}},
    };
    // One application serves all the cases, so each save lands on top of the one before. That
    // works because type_form fills every field, and sample_applied() describes the whole result.
    make_app();
    app->stop_timers();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Win w = open();
        settings::FormValues f = settingstest::sample_form();
        // Writes through the row's member pointer, so a case can name a field by its key.
        for (const auto& [k, v] : c.typed) f.*settings::kTextRows[row_of(k)].text = v;
        f.default_autoCloseAll = c.ticks.first;
        f.default_autoCloseOnProfit = c.ticks.second;
        type_form(w, f);
        press_save(w);
        auto boxes = tktest::boxes().take();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "成功");
        auto want = sample_applied();
        for (const auto& [k, v] : c.applied) want[k] = v;
        EXPECT_EQ(applied(), want);
        expect_live(settings::new_config(f));
        EXPECT_FALSE(app->settings().config_win());
    }
    // Reads the variable back to show that the typed "$env(HOME)" was neither expanded nor used to
    // change it.
    EXPECT_EQ(in.call("set", "env(HOME)").str(), std::getenv("HOME"));
    expect_no_secret_anywhere();
}

TEST_F(SettingsDialog, AppliesInOrderWithTheRefreshesOnlyWhenConnectedBeforeTheNote) {
    for (bool connected : {false, true}) {
        SCOPED_TRACE(connected ? "connected" : "not connected");
        destroy_app();
        mt5::shutdown();
        fs::remove(services::CONFIG_FILE);
        services::DEFAULT_CONFIG.reset_to_defaults();  // the log-in the last case saved over
        make_app();
        if (connected) connect();
        // A timer tick would call the same account and position widgets and put their tags among
        // the recorded events.
        app->stop_timers();
        Win w = open();
        // The form is filled before the traces are set, so that the recording starts with the
        // save.
        type_form(w, settingstest::sample_form());

        std::vector<std::string> events;
        const std::string rec = recorder(events);
        auto& r = app->risk();
        // A write trace fires on each assignment to the variable, even when the value stays the
        // same.
        for (const auto& [tag, var] : applied_variables())
            in.call("trace", "add", "variable", var, "write", tagged(rec, tag));
        // The symbol box, labels, texts and tree are followed through their widget commands: a
        // widget's path is also the name of its Tcl command, so a trace on entering it fires on
        // each call, reads included.
        const std::pair<const char*, std::string> widgets[] = {
            {"symbol_combo", app->market().symbol_combo().path()},
            {"auto_close_status", r.auto_close_status().path()},
            {"auto_profit_status", r.auto_profit_status().path()},
            {"account", r.account_left_text().path()},
            {"positions", app->market().positions_tree().path()},
            {"log", app->assistant().chat_display().path()}};
        for (const auto& [tag, path] : widgets)
            in.call("trace", "add", "execution", path, "enter", tagged(rec, tag));
        tktest::boxes().on_show = [&](const tktest::Box&) { events.push_back("box"); };
        press_save(w);
        tktest::boxes().on_show = nullptr;
        tktest::boxes().take();

        // Each in the order it was first touched.
        std::vector<std::string> first;
        // A widget is usually called several times for one update, so repeats are dropped: log,
        // log, box becomes log, box.
        for (const auto& e : events)
            if (std::find(first.begin(), first.end(), e) == first.end()) first.push_back(e);
        std::vector<std::string> expected{"current_symbol",      "volume",
                                          "sl_points",           "tp_points",
                                          "symbol_combo",        "auto_close_enabled",
                                          "auto_close_status",   "auto_open_enabled",
                                          "daily_profit_target", "auto_close_on_profit",
                                          "auto_profit_status",  "max_drawdown",
                                          "daily_drawdown"};
        // Without a connection the two tags must be absent altogether, since the comparison is of
        // the whole sequence; with one, both refreshes come after the last variable and before the
        // log line.
        if (connected) {
            expected.push_back("account");
            expected.push_back("positions");
        }
        expected.push_back("log");
        expected.push_back("box");
        EXPECT_EQ(first, expected);
    }
}

TEST_F(SettingsDialog, TheNextModelRequestCarriesTheSavedKey) {
    fake::FakeModelServer server;
    dashscope::ClientOptions o;
    o.base_url = server.base_url();
    o.connect_timeout = std::chrono::milliseconds(2000);
    // The client is built once, ahead of the saves. It sends the key of each later save, so the
    // key must be looked up at the time of the request and not copied when the client is made.
    const dashscope::Generation client(o);
    const json messages = json::array({{{"role", "user"}, {"content", "hi"}}});
    dashscope::set_api_key("sk-before-the-save");
    make_app();
    app->stop_timers();
    // Blanks around the key are stripped, as the first case shows, so a key of blanks is the same
    // as none and the call throws.
    struct Case {
        const char* typed;
        const char* authorization;  // nullptr: the request is refused before it is sent
    } cases[] = {{"  sk-after-the-save\t", "Bearer sk-after-the-save"},
                 {"sk-second", "Bearer sk-second"},
                 {"   ", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Win w = open();
        // Just this one field is edited; the others are saved as the window shows them.
        type(w, "dashscope_api_key", c.typed);
        press_save(w);
        tktest::boxes().take();
        // Counted after the save, so the difference below comes from the one call made here.
        const std::size_t before = server.request_count();
        if (c.authorization) {
            EXPECT_EQ(client.call("qwen-turbo", messages).status_code, 200);
            ASSERT_EQ(server.request_count(), before + 1);
            EXPECT_EQ(server.requests().back().authorization, c.authorization);
        } else {
            EXPECT_THROW(client.call("qwen-turbo", messages), dashscope::Error);
            // An exception alone could also come from a failed exchange; the unchanged count shows
            // that nothing reached the server.
            EXPECT_EQ(server.request_count(), before);
        }
    }
}

// ---- a file that cannot be written ------------------------------------------------------------------

TEST_F(SettingsDialog, AFailedWriteShowsTheErrorAndChangesNothing) {
    // Each case pairs the damage with its repair. The file and the folder are each made read-only
    // while the other stays writable, so the save has to fail on either one. The key file case
    // concerns the secrets: one that others can read stops the save although the configuration
    // file itself could be written.
    struct Case {
        const char* name;
        bool needs_permissions;  // root ignores them
        std::function<void(const fs::path&)> break_it;
        std::function<void(const fs::path&)> mend_it;
    } cases[] = {
        {"a read-only file", true,
         [](const fs::path& d) { ::chmod((d / services::CONFIG_FILE).c_str(), 0400); },
         [](const fs::path& d) { ::chmod((d / services::CONFIG_FILE).c_str(), 0600); }},
        {"a read-only folder", true, [](const fs::path& d) { ::chmod(d.c_str(), 0500); },
         [](const fs::path& d) { ::chmod(d.c_str(), 0700); }},
        {"a folder in the file's place", false,
         [](const fs::path& d) {
             fs::remove(d / services::CONFIG_FILE);
             // A folder can't be opened for writing as a file, whoever runs the test, so this case
             // also works for root.
             fs::create_directory(d / services::CONFIG_FILE);
         },
         [](const fs::path& d) { fs::remove(d / services::CONFIG_FILE); }},
        {"a key file open to others", false,
         [](const fs::path& d) { ::chmod((d / "secret.key").c_str(), 0644); },
         [](const fs::path& d) { ::chmod((d / "secret.key").c_str(), 0600); }},
    };
    // The symbol differs from the sample form's EURUSD, so a partly applied save would be visible
    // in the file and in the main window.
    const std::string old_file = R"({"default_symbol": "GBPUSD", "historical_peak_equity": 5})";
    write_config(old_file);
    make_app();
    connect();
    app->stop_timers();
    // Has to come before the loop: the last case changes the mode of this file, and without the
    // file that chmod would have no effect.
    services::protect_secret("");  // makes the key file
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_permissions && ::geteuid() == 0) continue;
        // Put back in each pass, because the folder case removes the file and its repair removes
        // just the folder.
        write_config(old_file);
        ::chmod((dir_ / services::CONFIG_FILE).c_str(), 0600);
        // The three snapshots are taken before the damage, so they describe the state that a
        // failed save must leave behind.
        const json live = services::DEFAULT_CONFIG.snapshot();
        const auto before = applied();
        const std::string log_before = log_text();
        c.break_it(dir_);
        const bool was_folder = fs::is_directory(dir_ / services::CONFIG_FILE);

        Win w = open();
        type_form(w, settingstest::sample_form());
        // Taken from the window rather than from the sample form, so the later comparison is
        // between two readings made in the same way.
        const auto typed = fields(w);
        press_save(w);

        auto boxes = tktest::boxes().take();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].icon, "error");
        EXPECT_EQ(boxes[0].title, "错误");
        EXPECT_THAT(boxes[0].message, StartsWith("保存配置时发生错误: "));
        // The prefix alone isn't enough: some reason for the failure must follow it.
        EXPECT_GT(boxes[0].message.size(), std::string("保存配置时发生错误: ").size());
        expect_no_secret(boxes[0].message);
        // The window stays open with the trader's entries and keeps the grab.
        EXPECT_EQ(window().path, w.path);
        EXPECT_EQ(fields(w), typed);
        EXPECT_EQ(in.call("grab", "current").str(), w.path);
        // What must have survived depends on the case: the folder itself where one took the file's
        // place, otherwise the old text unchanged, with no truncated or half-written file.
        if (was_folder) {
            EXPECT_TRUE(fs::is_directory(dir_ / services::CONFIG_FILE));
        } else {
            EXPECT_EQ(read_config(), old_file);
        }
        EXPECT_EQ(services::DEFAULT_CONFIG.snapshot(), live);
        EXPECT_EQ(applied(), before);
        EXPECT_EQ(log_text(), log_before);
        expect_no_secret_anywhere();
        // The permissions are restored before the next pass, which has to write the file again.
        c.mend_it(dir_);
        // A failed save leaves the window open, and open_config() would keep to that one in the
        // next pass, so it is closed here.
        in.call("destroy", w.path);
    }
}

}  // namespace
