// The risk panel: the configuration re-applied to its variables, the
// threshold displays and the two status labels.
#include "base/numtext.hpp"
#include "risk/risk_fixture.hpp"
#include "support/tk_vars.hpp"

namespace {

using risktest::RiskTest;

// The status labels show kSuccess while their switch is on and kDanger while it is off.
const char* kSuccess = "#4ec9b0";
const char* kDanger = "#f48771";

// Reads all the variables a refresh sets into one list, so a test compares the whole panel at once
// and also notices a value that should have stayed as it was.
class RiskPanel : public RiskTest {
protected:
    // The nine variables; the volume as read back (the order panel's spin box
    // writes it with its own format).
    std::vector<std::string> shown() {
        // The order here is the order of every expected list below: index 0 is the maximum
        // drawdown, index 1 the daily one. text() gives the variable's raw text, so "20.0" differs
        // from "20" and a switch reads "1" or "0".
        return {app->risk().max_drawdown().text(),
                app->risk().daily_drawdown().text(),
                app->risk().auto_close_enabled().text(),
                app->risk().daily_profit_target().text(),
                app->risk().auto_close_on_profit().text(),
                app->market().current_symbol(),
                base::shortest(app->desk().volume().get()),
                app->desk().sl_points().text(),
                app->desk().tp_points().text()};
    }
};

// No configuration file is written here, and the console must stay silent: a missing file is not
// an error.
TEST_F(RiskPanel, BuiltInValues) {
    start(false);
    EXPECT_EQ(text_of(app->risk().max_dd_label()), "10.0");
    EXPECT_EQ(text_of(app->risk().daily_dd_spin()), "5.0");
    EXPECT_EQ(text_of(app->risk().auto_close_status()), "🟢 回撤自动平仓已启用");
    EXPECT_EQ(colour_of(app->risk().auto_close_status()), kSuccess);
    EXPECT_EQ(text_of(app->risk().auto_profit_status()), "🎯 盈利目标: 1.0% (达标自动平仓)");
    EXPECT_EQ(colour_of(app->risk().auto_profit_status()), kSuccess);
    EXPECT_EQ(text_of(app->risk().close_all_btn()), "🔴 一键全部平仓");
    EXPECT_TRUE(console->lines().empty());
}

// The refresh applies the values in a fixed order and stops at the first one it refuses. Those
// before it stay applied; those after it keep their old value. With a bad default_sl, for
// instance, the valid default_tp of 900 is not taken and 400 remains.
TEST_F(RiskPanel, TheConfigurationReachesTheVariablesUntilAStepFails) {
    // The two drawdown limits are stored as fractions and shown times 100: 0.2 gives "20.0", and
    // 0.07 gives "7.000000000000001" in double arithmetic, unrounded. The profit target is a
    // percentage already, so 2.5 stays 2.5. A stop distance of 300.0 counts as whole and shows as
    // "300".
    const std::string all =
        R"("default_symbol": "EURUSD", "default_volume": 0.5, "default_sl": 100, "default_tp": 300.0,)"
        R"("default_MaxDD": 0.2, "default_DailyDD": 0.07, "default_DailyProfitTarget": 2.5,)"
        R"("default_autoCloseOnProfit": false, "default_autoCloseAll": false)";
    struct Case {
        const char* name;
        std::string members;
        const char* error;  // the console line's text after the prefix; nullptr: none
        std::vector<std::string> expected;
    } cases[] = {
        {"every value applied",
         all,
         nullptr,
         {"20.0", "7.000000000000001", "0", "2.5", "0", "EURUSD", "0.5", "100", "300"}},
        {"a threshold that is text",
         R"("default_MaxDD": 0.2, "default_DailyDD": "5%", "default_autoCloseAll": false)",
         "default_DailyDD is not a number",
         {"20.0", "5.0", "1", "1.0", "1", "XAUUSD", "0.1", "200", "400"}},
        {"a switch that is a number",
         R"("default_MaxDD": 0.3, "default_autoCloseAll": 0)",
         "default_autoCloseAll is not true or false",
         {"30.0", "5.0", "1", "1.0", "1", "XAUUSD", "0.1", "200", "400"}},
        {"a symbol that is not text",
         R"("default_DailyProfitTarget": 3, "default_symbol": 7, "default_volume": 1.0)",
         "default_symbol is not a text",
         {"10.0", "5.0", "1", "3.0", "1", "XAUUSD", "0.1", "200", "400"}},
        {"a fractional stop distance",
         R"("default_sl": 150.5, "default_tp": 900)",
         "default_sl is not a whole number",
         {"10.0", "5.0", "1", "1.0", "1", "XAUUSD", "0.1", "200", "400"}},
        {"a threshold beyond the range of a double once scaled",
         R"("default_MaxDD": 1e307)",
         "default_MaxDD is out of range",
         {"10.0", "5.0", "1", "1.0", "1", "XAUUSD", "0.1", "200", "400"}},
    };
    // In the last case 1e307 is a valid double, but times 100 it would be 1e309, above the largest
    // double of about 1.8e308, so it is refused after scaling.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The live configuration outlasts the window, so without this the members of one case
        // would still apply in the next.
        services::DEFAULT_CONFIG.reset_to_defaults();
        write_config("{" + c.members + "}");
        start(false);
        EXPECT_EQ(shown(), c.expected);
        if (c.error) {
            EXPECT_EQ(console->count(std::string("刷新显示错误: ") + c.error), 1u);
        } else {
            EXPECT_EQ(console->count("刷新显示错误"), 0u);
        }
        // The two displays must follow their variables even when a later step of the refresh
        // failed.
        EXPECT_EQ(text_of(app->risk().max_dd_label()), c.expected[0]);
        EXPECT_EQ(text_of(app->risk().daily_dd_spin()), c.expected[1]);
        next_case();
    }
}

// Setting the variables does not touch the live configuration, so a refresh can bring back the
// file's values where it has them and the built-in ones elsewhere.
TEST_F(RiskPanel, ARefreshUndoesUnsavedChanges) {
    write_config(R"({"default_DailyProfitTarget": 2.5, "default_symbol": "EURUSD"})");
    start(false);
    tktest::set_var(app->risk().daily_profit_target(), 7);
    tktest::set_var(app->risk().auto_close_on_profit(), false);
    tktest::set_var(app->risk().auto_close_enabled(), false);
    // Puts both labels into their disabled state first; otherwise the enabled texts expected at
    // the end would not prove that the refresh rewrote them.
    app->risk().update_auto_close_status();
    app->risk().update_auto_profit_status();
    app->market().set_current_symbol("GBPUSD");
    tktest::set_var(app->desk().volume(), 1.5);
    tktest::set_var(app->desk().sl_points(), 50);

    app->risk().refresh_risk_panel();
    EXPECT_EQ(shown(),
              (std::vector<std::string>{"10.0", "5.0", "1", "2.5", "1", "EURUSD", "0.1", "200", "400"}));
    EXPECT_EQ(text_of(app->risk().auto_close_status()), "🟢 回撤自动平仓已启用");
    EXPECT_EQ(text_of(app->risk().auto_profit_status()), "🎯 盈利目标: 2.5% (达标自动平仓)");
}

TEST_F(RiskPanel, EachSwitchRewritesItsStatusLabel) {
    start(false);
    // Only the variable changes here. The label picks up the 2.5 when the switch is turned on
    // again.
    tktest::set_var(app->risk().daily_profit_target(), 2.5);
    struct Case {
        const char* name;
        tk::Widget check, status;
        std::string off, on;
    } cases[] = {
        {"drawdown", app->risk().auto_close_check(), app->risk().auto_close_status(), "🔴 回撤自动平仓已禁用",
         "🟢 回撤自动平仓已启用"},
        {"profit", app->risk().auto_profit_check(), app->risk().auto_profit_status(), "🎯 盈利自动平仓已禁用",
         "🎯 盈利目标: 2.5% (达标自动平仓)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // invoke does what a click does: it flips the variable and runs the check button's
        // command. The second one below brings the switch back, so both end up on.
        c.check.call("invoke");
        EXPECT_EQ(text_of(c.status), c.off);
        EXPECT_EQ(colour_of(c.status), kDanger);
        c.check.call("invoke");
        EXPECT_EQ(text_of(c.status), c.on);
        EXPECT_EQ(colour_of(c.status), kSuccess);
    }
    EXPECT_TRUE(app->risk().auto_close_enabled().get());
    EXPECT_TRUE(app->risk().auto_close_on_profit().get());
}

// The spin box changes the variable but does not rewrite the label. One step up adds 0.5, so the
// target is 5.5 while the label still says 5.0.
TEST_F(RiskPanel, TheSpinBoxAloneLeavesTheProfitStatusAsItWas) {
    start(false);
    tktest::set_var(app->risk().daily_profit_target(), 5);
    app->risk().update_auto_profit_status();
    EXPECT_EQ(text_of(app->risk().auto_profit_status()), "🎯 盈利目标: 5.0% (达标自动平仓)");
    app->risk().profit_target_spin().call("invoke", "buttonup");
    EXPECT_EQ(app->risk().daily_profit_target().get(), 5.5);
    EXPECT_EQ(text_of(app->risk().auto_profit_status()), "🎯 盈利目标: 5.0% (达标自动平仓)");
    // Off and on again shows the new target.
    app->risk().auto_profit_check().call("invoke");
    app->risk().auto_profit_check().call("invoke");
    EXPECT_EQ(text_of(app->risk().auto_profit_status()), "🎯 盈利目标: 5.5% (达标自动平仓)");
}

TEST_F(RiskPanel, ATargetThatIsNotANumberKeepsTheOldStatus) {
    start(false);
    app->risk().auto_profit_check().call("invoke");  // off
    ASSERT_EQ(text_of(app->risk().auto_profit_status()), "🎯 盈利自动平仓已禁用");
    // Written through the interpreter, because the text has to reach a variable that is otherwise
    // read as a number.
    in.set_var(app->risk().daily_profit_target().name(), tk::to_obj("abc"));
    // Through Tk, as a click does: the failure goes to Tk's report of callback errors.
    EXPECT_THROW(app->risk().auto_profit_check().call("invoke"), tk::Error);
    // The failure comes before the label is rewritten, so the disabled text stays.
    EXPECT_EQ(text_of(app->risk().auto_profit_status()), "🎯 盈利自动平仓已禁用");
    // A refresh sets the target first, so it gets through.
    app->risk().refresh_risk_panel();
    // The 1.0 is the built-in target, as this test writes no file; it has replaced the unreadable
    // text.
    EXPECT_EQ(text_of(app->risk().auto_profit_status()), "🎯 盈利目标: 1.0% (达标自动平仓)");
    EXPECT_EQ(console->count("刷新显示错误"), 0u);
}

TEST_F(RiskPanel, CloseAllWithoutAConnectionShowsTheError) {
    start(false);
    app->risk().close_all_btn().call("invoke");
    auto shown_boxes = tktest::boxes().take();
    ASSERT_EQ(shown_boxes.size(), 1u);
    EXPECT_EQ(shown_boxes[0].title, "错误");
    EXPECT_EQ(shown_boxes[0].message, "请先连接MT5");
    // The connection is checked before the terminal is asked for positions, so the simulator must
    // have seen no such call.
    EXPECT_EQ(mt5::sim::count_calls("positions_get"), 0u);
}

}  // namespace
