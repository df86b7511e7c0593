// The stop-loss and take-profit dialog of the selected position.
#include <gmock/gmock.h>

#include <functional>

#include "orders/orders_fixture.hpp"

namespace orderstest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Tests the stop-loss and take-profit dialog by driving its real Tk widgets and comparing what
// reaches the simulated terminal. A test opens a position, and open_for selects it, calls
// modify_position and hands back the widget paths. The test then types into the entries, invokes
// the button and checks the recorded request, the message boxes and whether the dialog is still
// there. The simulator's call record and forced outcomes are shared state, so they are set or
// cleared just before the click under test.
class ModifyTest : public OrdersTest {
protected:
    void SetUp() override {
        OrdersTest::SetUp();
        login_at_known_prices();
    }

    // The dialog's widgets, found the way the trader sees them.
    struct Dialog {
        std::string win, sl_entry, tp_entry, button;
    };
    // Lists the root window's children on each call, so it also tells whether the dialog is still
    // open. The widgets are picked by position: children 2 and 4 are the entries, 5 is the button.
    // With a count other than six the result is empty, the same as for no dialog, so adding a
    // widget to the dialog means changing this method.
    std::optional<Dialog> dialog() {
        for (const auto& w : in.call("winfo", "children", app->services().root.path()).as_strings()) {
            if (in.call("winfo", "class", w).str() != "Toplevel") continue;
            if (in.call("wm", "title", w).str() != "修改止损止盈") continue;
            auto kids = in.call("winfo", "children", w).as_strings();
            if (kids.size() != 6) return std::nullopt;
            return Dialog{w, kids[2], kids[4], kids[5]};
        }
        return std::nullopt;
    }
    std::string text_of(const std::string& entry) { return in.call(entry, "get").str(); }
    void type_into(const std::string& entry, const std::string& text) {
        // Insert alone would put the new text in front of the prefilled one: "1995" typed over
        // "1990.0" would read "19951990.0".
        in.call(entry, "delete", 0, "end");
        in.call(entry, "insert", 0, text);
    }

    // Opens the dialog for a new position with these levels.
    Dialog open_for(mt5::Ticket ticket) {
        app->market().set_selected_ticket(ticket);
        app->desk().modify_position();
        auto d = dialog();
        EXPECT_TRUE(d) << "no dialog";
        return d.value_or(Dialog{});
    }
};

TEST_F(ModifyTest, PrefillsTheCurrentLevels) {
    struct Case {
        const char* symbol;
        int type;
        double sl, tp;
        const char* sl_text;
        const char* tp_text;
    } cases[] = {
        {"XAUUSD", mt5::POSITION_TYPE_BUY, 0, 2650, "0", "2650.0"},
        {"EURUSD", mt5::POSITION_TYPE_SELL, 1.08345 + 0.01, 1.08345, "1.09345", "1.08345"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        const mt5::Ticket ticket = open(c.symbol, c.type, 0.1, c.sl, c.tp);
        Dialog d = open_for(ticket);
        // No level shows as "0", a whole price gets one decimal, and the sum 1.08345 + 0.01 must
        // show as plain "1.09345".
        EXPECT_EQ(text_of(d.sl_entry), c.sl_text);
        EXPECT_EQ(text_of(d.tp_entry), c.tp_text);
        auto kids = in.call("winfo", "children", d.win).as_strings();
        EXPECT_EQ(in.call(kids[0], "cget", "-text").str(), "订单号: " + std::to_string(ticket));
        EXPECT_EQ(in.call(d.button, "cget", "-text").str(), "确认修改");
        // Modal over the main window: transient for it, holding the local grab.
        EXPECT_EQ(in.call("wm", "transient", d.win).str(), app->services().root.path());
        EXPECT_EQ(in.call("grab", "current").str(), d.win);
        EXPECT_EQ(in.call("grab", "status", d.win).str(), "local");
        // dialog() returns the first match, so a window left open here would be found in place of
        // the next case's.
        in.call("destroy", d.win);
    }
    EXPECT_THAT(take_boxes(), IsEmpty());
}

TEST_F(ModifyTest, NoDialogWithoutAnOpenSelectedPosition) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string box;
    } cases[] = {
        {"not connected", [this] { app->link().set_connected_for_test(false); }, "error|ok|错误|请先连接MT5"},
        {"nothing selected", [this] { app->market().set_selected_ticket(std::nullopt); },
         "warning|ok|警告|请先选择要修改的订单"},
        {"ticket 0", [this] { app->market().set_selected_ticket(0); },
         "warning|ok|警告|请先选择要修改的订单"},
        {"closed elsewhere", [this] { mt5::sim::close_position(*app->market().selected_ticket()); },
         "error|ok|错误|找不到订单 {t}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the first case's disconnect, so that each case breaks one condition of an
        // otherwise valid start.
        app->link().set_connected_for_test(true);
        const mt5::Ticket ticket = open("XAUUSD", mt5::POSITION_TYPE_BUY);
        app->market().set_selected_ticket(ticket);
        c.arrange();
        // Read after arrange, which may have changed or cleared the selection; the refused call
        // must leave whatever it found.
        const auto selected = app->market().selected_ticket();
        app->desk().modify_position();
        std::string box = c.box;
        if (auto p = box.find("{t}"); p != std::string::npos) box.replace(p, 3, std::to_string(ticket));
        EXPECT_THAT(take_boxes(), ElementsAre(box));
        EXPECT_FALSE(dialog());
        EXPECT_EQ(app->market().selected_ticket(), selected);
    }
}

// One row of typed texts and what the click must do with them. An empty text or a zero leaves that
// level out of the request, and 0 in sl or tp marks a value that is not compared.
struct FieldCase {
    const char* sl_text;
    const char* tp_text;
    bool sent;
    std::vector<std::string> fields;  // of the request
    double sl, tp;
};

TEST_F(ModifyTest, ReadsTheFields) {
    const FieldCase cases[] = {
        {"", "2004.5", true, {"action", "position", "tp"}, 0, 2004.5},
        {"0", "2004.5", true, {"action", "position", "tp"}, 0, 2004.5},
        {" 1998.5 ", "2004.5", true, {"action", "position", "sl", "tp"}, 1998.5, 2004.5},
        {"1998.5", "", true, {"action", "position", "sl"}, 1998.5, 0},
        {"1.9985e3", "+2004.5", true, {"action", "position", "sl", "tp"}, 1998.5, 2004.5},
        {"0", "0", true, {"action", "position"}, 0, 0},
        {"-5", "2004.5", false, {}, 0, 0},
        {"1998.5", "-5", false, {}, 0, 0},
        {"abc", "2004.5", false, {}, 0, 0},
        {"abc", "-5", false, {}, 0, 0},
        {"1998.5", "2004.5x", false, {}, 0, 0},
        {"inf", "2004.5", false, {}, 0, 0},
        {"1e400", "2004.5", false, {}, 0, 0},
        {".", "2004.5", false, {}, 0, 0},
    };
    const mt5::Ticket ticket = open("XAUUSD", mt5::POSITION_TYPE_BUY, 0.1, 1990, 2010);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("[") + c.sl_text + "] [" + c.tp_text + "]");
        Dialog d = open_for(ticket);
        type_into(d.sl_entry, c.sl_text);
        type_into(d.tp_entry, c.tp_text);
        // A done change must not end the loop's dialog: refuse it at the terminal.
        mt5::sim::force_send(mt5::sim::SendOutcome::result(10016, "Invalid stops"));
        mt5::sim::clear_calls();

        in.call(d.button, "invoke");

        auto requests = sent();
        if (c.sent) {
            ASSERT_EQ(requests.size(), 1u);
            const auto& r = requests[0];
            EXPECT_EQ(r.field_names(), c.fields);
            EXPECT_EQ(r.action(), mt5::TRADE_ACTION_SLTP);
            EXPECT_EQ(r.position(), ticket);
            if (c.sl > 0) {
                EXPECT_EQ(r.sl(), c.sl);
            }
            if (c.tp > 0) {
                EXPECT_EQ(r.tp(), c.tp);
            }
            EXPECT_THAT(take_boxes(), ElementsAre("error|ok|错误|修改失败: Invalid stops"));
        } else {
            EXPECT_THAT(requests, IsEmpty());
            EXPECT_THAT(take_boxes(), ElementsAre("error|ok|错误|请输入有效的价格"));
        }
        // Either way the dialog stays with the trader's entries.
        ASSERT_TRUE(dialog());
        // The raw text is compared, so " 1998.5 " must keep its blanks even though the request
        // carried 1998.5.
        EXPECT_EQ(text_of(d.sl_entry), c.sl_text);
        EXPECT_EQ(text_of(d.tp_entry), c.tp_text);
        // A row that sends nothing leaves its forced outcome unused; without this it could answer
        // a later request.
        mt5::sim::clear_faults();
        in.call("destroy", d.win);
    }
    auto p = mt5::positions_get(ticket);
    ASSERT_TRUE(p && p->size() == 1);
    EXPECT_EQ(p->front().sl, 1990);
    EXPECT_EQ(p->front().tp, 2010);
}

TEST_F(ModifyTest, NoAnswerFromTheTerminalKeepsTheDialog) {
    Dialog d = open_for(open("XAUUSD", mt5::POSITION_TYPE_BUY, 0.1, 1990, 2010));
    mt5::sim::force_send(mt5::sim::SendOutcome::none());
    in.call(d.button, "invoke");
    // With no result there is no comment to show, so the box carries the terminal's last error as
    // code and text.
    EXPECT_THAT(take_boxes(), ElementsAre("error|ok|错误|修改失败: (-10005, 'IPC timeout')"));
    EXPECT_TRUE(dialog());
}

TEST_F(ModifyTest, ADoneChangeClosesTheDialogAfterItsBoxThenRebuildsTheTable) {
    const mt5::Ticket ticket = open("XAUUSD", mt5::POSITION_TYPE_BUY, 0.1, 1990, 2010);
    Dialog d = open_for(ticket);
    type_into(d.sl_entry, "1995");
    // Both variables start with values that fail the checks below, so a box that never appears
    // cannot pass for the right order.
    bool open_during_box = false;
    std::size_t rebuilds_during_box = 1;
    tktest::boxes().on_show = [&](const tktest::Box&) {
        open_during_box = dialog().has_value();
        rebuilds_during_box = mt5::sim::count_calls("positions_get");
    };
    mt5::sim::clear_calls();
    in.call(d.button, "invoke");
    // The hook refers to this test's locals, so it has to go before they do.
    tktest::boxes().on_show = nullptr;

    EXPECT_THAT(take_boxes(), ElementsAre("info|ok|成功|订单 " + std::to_string(ticket) + " 止损止盈已修改"));
    EXPECT_TRUE(open_during_box);
    EXPECT_EQ(rebuilds_during_box, 0u);
    EXPECT_FALSE(dialog());
    EXPECT_EQ(in.call("grab", "current").str(), "");
    // Has to come before the positions_get below, which would add to the count.
    EXPECT_EQ(mt5::sim::count_calls("positions_get"), 1u);
    auto p = mt5::positions_get(ticket);
    ASSERT_TRUE(p && p->size() == 1);
    EXPECT_EQ(p->front().sl, 1995);
    // The take profit was never typed; its prefilled text goes along with the request and keeps
    // the level.
    EXPECT_EQ(p->front().tp, 2010);
}

TEST_F(ModifyTest, TheDialogKeepsItsPositionWhenTheSelectionMoves) {
    const mt5::Ticket first = open("XAUUSD", mt5::POSITION_TYPE_BUY, 0.1, 1990, 2010);
    const mt5::Ticket second = open("XAUUSD", mt5::POSITION_TYPE_BUY, 0.1, 1980, 2020);
    Dialog d = open_for(first);
    // The request must name the ticket the dialog was opened with, not the one selected at the
    // click.
    app->market().set_selected_ticket(second);
    type_into(d.tp_entry, "2015");
    mt5::sim::clear_calls();
    in.call(d.button, "invoke");
    EXPECT_EQ(only_request().position(), first);
    take_boxes();
}

}  // namespace
}  // namespace orderstest
