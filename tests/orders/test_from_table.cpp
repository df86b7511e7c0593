// The order operations as the trader reaches them: a connected window, a row
// of the positions table and its right-click menu.
#include <gmock/gmock.h>

#include "orders/orders_fixture.hpp"

namespace orderstest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test starts logged in, with no boxes pending and gold quoted at 2000.30 bid, 2000.50 ask.
// Actions go through Tk widgets, so bindings and button states are exercised too.
class FromTableTest : public OrdersTest {
protected:
    void SetUp() override {
        OrdersTest::SetUp();
        connect();
        // A fatal failure inside connect() returns only from connect() itself, so SetUp has to
        // stop here or it would go on with an app that is not logged in.
        if (HasFatalFailure()) return;
        take_boxes();
        mt5::sim::set_tick("XAUUSD", 2000.30, 2000.50);
    }

    // Selects the row of `ticket` the way a click does.
    void select_row(mt5::Ticket ticket) {
        for (const auto& item : app->market().positions_tree().children()) {
            if (app->market().positions_tree().values(item).at(0) != std::to_string(ticket)) continue;
            app->market().positions_tree().selection_set(item);
            // The event is generated explicitly so that the table's handler runs before this
            // returns; update() then drains what it queued.
            in.call("event", "generate", app->market().positions_tree().path(), "<<TreeviewSelect>>");
            in.update();
            return;
        }
        // This failure is not fatal: the test goes on with the old selection, so a test that
        // depends on the row should assert selected_ticket() next.
        ADD_FAILURE() << "no row for " << ticket;
    }
    std::size_t rows() const { return app->market().positions_tree().children().size(); }
};

TEST_F(FromTableTest, TheLoginEnablesTheOrderButtons) {
    EXPECT_EQ(app->desk().buy_btn().cget("-state").str(), "normal");
    EXPECT_EQ(app->desk().sell_btn().cget("-state").str(), "normal");
    app->desk().buy_btn().call("invoke");
    EXPECT_EQ(only_request().comment(), "AI_Trade_BUY");
    take_boxes();
    // The order shows in the table at once.
    EXPECT_EQ(rows(), 1u);
}

TEST_F(FromTableTest, TheMenuClosesTheSelectedRowAndEmptiesTheTable) {
    const mt5::Ticket keep = open("XAUUSD", mt5::POSITION_TYPE_BUY);
    const mt5::Ticket gone = open("XAUUSD", mt5::POSITION_TYPE_SELL);
    app->market().refresh_positions_manual();
    ASSERT_EQ(rows(), 2u);
    select_row(gone);
    ASSERT_EQ(app->market().selected_ticket(), gone);
    // The answer is queued before the click because the command asks its question while invoke is
    // still running.
    tktest::boxes().answer("yes");
    mt5::sim::clear_calls();

    app->market().context_menu().call("invoke", 0);  // "平仓"

    EXPECT_EQ(only_request().position(), gone);
    EXPECT_EQ(take_boxes().size(), 2u);
    EXPECT_FALSE(app->market().selected_ticket());
    EXPECT_TRUE(is_open(keep));
    EXPECT_EQ(rows(), 1u);
    EXPECT_TRUE(app->market().refresh_enabled());
}

TEST_F(FromTableTest, TheMenuOpensTheStopDialogForTheSelectedRow) {
    const mt5::Ticket ticket = open("XAUUSD", mt5::POSITION_TYPE_BUY, 0.1, 1990, 2010);
    app->market().refresh_positions_manual();
    select_row(ticket);
    app->market().context_menu().call("invoke", 2);  // "修改止损止盈", after the separator

    std::string win;
    // Menus are children of the root too, so the window class picks out the dialog. With several
    // toplevels the last one would win.
    for (const auto& w : in.call("winfo", "children", app->services().root.path()).as_strings())
        if (in.call("winfo", "class", w).str() == "Toplevel") win = w;
    ASSERT_FALSE(win.empty());
    auto kids = in.call("winfo", "children", win).as_strings();
    // The children are addressed by position below, so a changed layout must fail here and not
    // index the wrong widget.
    ASSERT_EQ(kids.size(), 6u);
    // Without the delete, the new text would land in front of whatever the box already holds.
    in.call(kids[2], "delete", 0, "end");
    in.call(kids[2], "insert", 0, "1995.5");
    in.call(kids[5], "invoke");

    EXPECT_THAT(take_boxes(), ElementsAre("info|ok|成功|订单 " + std::to_string(ticket) + " 止损止盈已修改"));
    EXPECT_FALSE(in.call("winfo", "exists", win).as_bool());
    // The rebuilt row shows the new stop.
    ASSERT_EQ(rows(), 1u);
    // Column 7 is formatted to five decimals, so the typed 1995.5 reads back as 1995.50000.
    EXPECT_EQ(app->market().positions_tree().values(app->market().positions_tree().children().at(0)).at(7),
              "1995.50000");
}

TEST_F(FromTableTest, TheRiskPanelButtonClosesEverything) {
    open("XAUUSD", mt5::POSITION_TYPE_BUY);
    open("EURUSD", mt5::POSITION_TYPE_SELL);
    app->market().refresh_positions_manual();
    ASSERT_EQ(rows(), 2u);
    tktest::boxes().answer("yes");
    app->risk().close_all_btn().call("invoke");
    EXPECT_EQ(take_boxes().size(), 2u);
    EXPECT_EQ(mt5::positions_total(), 0);
    EXPECT_EQ(rows(), 0u);
}

// The protective close-out runs inside the account refresh that fired it,
// which holds the update lock; its own refreshes take the lock again.
TEST_F(FromTableTest, ADrawdownTriggerClosesEverythingOnce) {
    open("XAUUSD", mt5::POSITION_TYPE_BUY);
    open("EURUSD", mt5::POSITION_TYPE_SELL);
    // A peak of twice the equity puts the account 50% below it: with equity 10000 the peak becomes
    // 20000.
    app->risk().update_figures_for_test(
        [&](risk::Figures& f) { f.historical_peak_equity = mt5::account_info()->equity * 2; });
    mt5::sim::clear_calls();
    app->risk().refresh_account_info();
    ASSERT_TRUE(settle());

    EXPECT_EQ(mt5::positions_total(), 0);
    // One send for each of the two positions. A trigger that fired again from a nested refresh
    // could push the count higher.
    EXPECT_EQ(mt5::sim::count_calls("order_send"), 2u);
    EXPECT_EQ(rows(), 0u);
    const std::string log = log_text();
    EXPECT_THAT(log, ::testing::HasSubstr("🤖 回撤触发自动平仓: 成功 2 个, 失败 0 个\n"));
    EXPECT_THAT(log, ::testing::HasSubstr("📌 平仓原因: 总体回撤 "));
    // Unlike the button, the trigger asks nothing and reports only in the log.
    EXPECT_THAT(take_boxes(), IsEmpty());
}

}  // namespace
}  // namespace orderstest
