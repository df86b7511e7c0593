// The persisted risk indicators: load at start-up, the reset and what it
// writes, and what a missing configuration file means for both.
#include <nlohmann/json.hpp>

#include "risk/risk_fixture.hpp"

namespace {

using risktest::RiskTest;
using json = nlohmann::ordered_json;

// The title and the question are compared in full with the recorded message box, line break
// included, so a change of wording in the program has to be made here too.
const char* kResetTitle = "确认重置";
const char* kResetQuestion = "确定要重置历史风控记录吗？\n这将清除历史最高净值和最大回撤数据。";
const char* kResetNote = "✓ 历史风控记录已重置";

// Plants and compares the four figures that survive a restart. The comparisons are exact rather
// than within a tolerance: the tests use values such as 7.25 that a double holds exactly.
class RiskIndicators : public RiskTest {
protected:
    // Touches these four figures alone. Others, such as initial_equity, keep what the test gave
    // them, so the two can be set in either order.
    void set_history(double hist_peak, double hist_max, double daily_peak, double daily_max) {
        app->risk().update_figures_for_test([&](risk::Figures& f) {
            f.historical_peak_equity = hist_peak;
            f.historical_max_drawdown = hist_max;
            f.daily_peak_equity = daily_peak;
            f.daily_max_drawdown = daily_max;
        });
    }
    // EXPECT rather than ASSERT, so one run reports every figure that differs.
    void expect_history(double hist_peak, double hist_max, double daily_peak, double daily_max) {
        EXPECT_EQ(app->risk().figures().historical_peak_equity, hist_peak);
        EXPECT_EQ(app->risk().figures().historical_max_drawdown, hist_max);
        EXPECT_EQ(app->risk().figures().daily_peak_equity, daily_peak);
        EXPECT_EQ(app->risk().figures().daily_max_drawdown, daily_max);
    }
    // The ASSERT guards the access to shown[0]. It leaves only this helper, so the calling test
    // goes on after a failure here.
    void expect_reset_question() {
        auto shown = tktest::boxes().take();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].type, "yesno");
        EXPECT_EQ(shown[0].title, kResetTitle);
        EXPECT_EQ(shown[0].message, kResetQuestion);
    }
};

// 11000 is stored as an integer and still loads as an equal number. std::get throws if last_date
// holds another alternative, so the last check covers its kind as well as its text.
TEST_F(RiskIndicators, StartUpLoadsTheFourFigures) {
    write_config(
        R"({"historical_peak_equity": 12000.5, "historical_max_drawdown": 7.25,)"
        R"( "daily_peak_equity": 11000, "daily_max_drawdown": 3.5, "last_save_time": "2026-12-21 08:00:00"})");
    start(false);
    expect_history(12000.5, 7.25, 11000, 3.5);
    // Saved today: the trading day is left as it was.
    EXPECT_EQ(std::get<std::string>(app->risk().figures().last_date), "2026-05-04 15:30:25");
}

// A text, a boolean, a null and an array are each treated as no figure. At start-up no equity is
// known, so all four become 0. The save time is still used: it lies on an earlier day, and its
// date part becomes last_date.
TEST_F(RiskIndicators, StoredFiguresOfTheWrongTypeCountAsMissing) {
    write_config(
        R"({"historical_peak_equity": "12000", "historical_max_drawdown": true,)"
        R"( "daily_peak_equity": null, "daily_max_drawdown": [1], "last_save_time": "2026-12-20 18:00:00"})");
    start(false);
    expect_history(0, 0, 0, 0);
    EXPECT_EQ(std::get<std::string>(app->risk().figures().last_date), "2026-12-20");

    // The connect step loads again with the equity as the fallback.
    log_in_terminal();
    // The equity replaces only the missing peaks; the drawdowns still fall back to 0.
    app->risk().update_figures_for_test([&](risk::Figures& f) { f.initial_equity = 10000; });
    EXPECT_TRUE(app->risk().load_risk_indicators());
    expect_history(10000, 0, 10000, 0);
    // 9000 is below the peak of 10000, so the peak stays and the drawdown is (10000 - 9000) /
    // 10000 = 10.00 %.
    set_equity(9000);
    refresh();
    EXPECT_EQ(right_line(2), "历史最高净值: $10,000.00  当前净值: $9,000.00");
    EXPECT_EQ(right_line(3), "📊 连续最大回撤: 10.00%");
    // A figure of the wrong type is not a load error, so nothing is printed for it.
    EXPECT_EQ(console->count("加载风控指标失败"), 0u);
}

// The number 5 as save time makes the load fail, but only once the figures are taken over: the
// peak of 12000 is kept, the trading day stays as it was, and the load returns false.
TEST_F(RiskIndicators, ASaveTimeThatIsNotTextFailsAfterTheFigures) {
    write_config(R"({"historical_peak_equity": 12000, "last_save_time": 5})");
    start(false);
    EXPECT_EQ(console->count("加载风控指标失败: "), 1u);
    EXPECT_EQ(app->risk().figures().historical_peak_equity, 12000.0);
    EXPECT_EQ(std::get<std::string>(app->risk().figures().last_date), "2026-05-04 15:30:25");
    EXPECT_FALSE(app->risk().load_risk_indicators());
}

// Both peaks restart from initial_equity, 10000, not from the old 12000 and 11000, and both
// drawdowns become 0. The day's starting equity, the auto-close latch and the trading day must
// outlive the reset.
TEST_F(RiskIndicators, ResetAnsweredYesSavesTheEquityAtConnection) {
    write_config(R"({"default_symbol": "XAUUSD", "last_save_time": "2026-12-20 09:00:00", "extra": "kept"})");
    start(false);
    app->risk().update_figures_for_test([&](risk::Figures& f) { f.initial_equity = 10000; });
    set_history(12000, 15, 11000, 3);
    app->risk().update_figures_for_test([&](risk::Figures& f) {
        f.daily_start_equity = 10500;
        f.auto_close_triggered = true;
    });
    risk::TradingDay day_before = app->risk().figures().last_date;
    // Moves the clock away from the time stored in the file, so the save time read back below can
    // only come from the reset.
    clock_->set(base::local_time(2026, 12, 21, 11, 30, 0));

    tktest::boxes().answer("yes");
    app->risk().reset_risk_history();
    expect_reset_question();
    expect_history(10000, 0, 10000, 0);
    EXPECT_EQ(app->risk().figures().daily_start_equity, 10500.0);
    EXPECT_TRUE(app->risk().figures().auto_close_triggered);
    EXPECT_TRUE(app->risk().figures().last_date == day_before);
    EXPECT_EQ(log_count(kResetNote), 1u);

    json saved = json::parse(read_config());
    // Comparing dumps of ordered objects checks order and number kind too: members already in the
    // file keep their place, last_save_time is renewed where it stands, the figures are appended,
    // and 0 stays distinct from 10000.0.
    EXPECT_EQ(saved.dump(),
              json::parse(R"({"default_symbol": "XAUUSD", "last_save_time": "2026-12-21 11:30:00",)"
                          R"( "extra": "kept", "historical_max_drawdown": 0,)"
                          R"( "historical_peak_equity": 10000.0, "daily_peak_equity": 10000.0,)"
                          R"( "daily_max_drawdown": 0})")
                  .dump());
}

TEST_F(RiskIndicators, ResetAnsweredNoChangesNothing) {
    write_config(R"({"default_symbol": "XAUUSD"})");
    start(false);
    app->risk().update_figures_for_test([&](risk::Figures& f) { f.initial_equity = 10000; });
    set_history(12000, 15, 11000, 3);

    tktest::boxes().answer("no");
    app->risk().reset_risk_history();
    expect_reset_question();
    expect_history(12000, 15, 11000, 3);
    // Compared as raw text, so even a rewrite with the same members in another layout would fail.
    EXPECT_EQ(read_config(), R"({"default_symbol": "XAUUSD"})");
    EXPECT_EQ(log_count(kResetNote), 0u);
}

// The reset still works in memory and logs its note. With no connection the equity is 0, so the
// peaks become 0 as well. Only the write is left out, both here and on closing.
TEST_F(RiskIndicators, WithoutAFileNeitherResetNorCloseCreatesOne) {
    start(false);
    set_history(12000, 15, 11000, 3);
    tktest::boxes().answer("yes");
    app->risk().reset_risk_history();
    expect_reset_question();
    expect_history(0, 0, 0, 0);
    EXPECT_EQ(log_count(kResetNote), 1u);
    EXPECT_FALSE(config_exists());

    app->on_closing();
    EXPECT_FALSE(config_exists());
}

TEST_F(RiskIndicators, TheResetButtonAsks) {
    start(false);
    tktest::boxes().answer("no");
    // The button under the risk box.
    tk::Widget button;
    // Cutting the text widget's path at its last dot gives its parent, the frame where the search
    // starts: ".a.b.text" becomes ".a.b".
    std::vector<std::string> todo{app->risk().account_right_text().path().substr(
        0, app->risk().account_right_text().path().rfind('.'))};
    // Walks the widget tree with an explicit stack. The outer loop ends once a button is found,
    // but the inner one finishes its siblings, so the last Button among them is the one kept.
    while (!todo.empty() && !button) {
        std::string path = todo.back();
        todo.pop_back();
        for (const std::string& child : in.call("winfo", "children", path).as_strings()) {
            if (in.call("winfo", "class", child).str() == "Button") button = tk::Widget(in, child);
            todo.push_back(child);
        }
    }
    // Stops here if no button was found; the calls below need a real widget.
    ASSERT_TRUE(button);
    EXPECT_EQ(button.cget("-text").str(), "重置历史记录");
    button.call("invoke");
    expect_reset_question();
}

// Each figure is written in the JSON kind it holds: the whole number 0 of a
// reset or of the equity before any connection as 0, a computed or stored
// float as a float, a stored integer as an integer.
struct KindCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    const char* file;
    bool reset;         // reset answered yes, else the window closes
    const char* saved;  // the four figures as written, in the file's order
};

// The way a zero is written tells where it came from. A reset sets the drawdowns to 0, while the
// load's fallback for a missing drawdown is 0.0, which is what closing then writes.
const KindCase kKinds[] = {
    {"reset_before_any_connect", R"({"default_symbol": "XAUUSD"})", true,
     R"({"historical_max_drawdown":0,"historical_peak_equity":0,"daily_peak_equity":0,"daily_max_drawdown":0})"},
    {"closing_without_a_connect", R"({"default_symbol": "XAUUSD"})", false,
     R"({"historical_max_drawdown":0.0,"historical_peak_equity":0,"daily_peak_equity":0,"daily_max_drawdown":0.0})"},
    {"stored_kinds_kept",
     R"({"historical_max_drawdown": 2.5, "historical_peak_equity": 10500,)"
     R"( "daily_peak_equity": 10200.0, "daily_max_drawdown": 0})",
     false,
     R"({"historical_max_drawdown":2.5,"historical_peak_equity":10500,"daily_peak_equity":10200.0,"daily_max_drawdown":0})"},
};

// Takes the helpers from RiskIndicators and GetParam() from the interface; TEST_P needs both in
// one class.
class FigureKinds : public RiskIndicators, public ::testing::WithParamInterface<KindCase> {};

TEST_P(FigureKinds, WrittenInTheKindTheyHold) {
    const KindCase& c = GetParam();
    write_config(c.file);
    start(false);
    if (c.reset) {
        tktest::boxes().answer("yes");
        app->risk().reset_risk_history();
        expect_reset_question();
    } else {
        app->on_closing();
    }
    // The figures are copied into an object of fixed order and compared as text, because the JSON
    // library treats 0 and 0.0 as equal numbers. at() throws if a figure was not written.
    json saved = json::parse(read_config());
    json four;
    for (const char* key :
         {"historical_max_drawdown", "historical_peak_equity", "daily_peak_equity", "daily_max_drawdown"})
        four[key] = saved.at(key);
    EXPECT_EQ(four.dump(), c.saved);
}

INSTANTIATE_TEST_SUITE_P(RiskIndicators, FigureKinds, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
