// Closing the selected position and closing all positions, by hand and on a trigger.
#include <gmock/gmock.h>

#include <functional>

#include "orders/orders_fixture.hpp"

namespace orderstest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Checks closing one selected position and closing all of them, through message boxes, the
// window's log, the requests sent and the terminal's call log. Each test opens positions in the
// simulated terminal, queues answers for the questions, clears the call log and then calls the
// desk. Handlers run while a box is shown, which lets the tests see the state at that moment or
// change it in the middle of an operation. Boxes, faults and call counts are shared state, so
// loops over cases put them back between rounds. This list gives the fields of a close request in
// their expected order.
const std::vector<std::string> kCloseFields{"action",       "symbol", "volume",  "position",
                                            "deviation",    "magic",  "comment", "type_time",
                                            "type_filling", "type",   "price"};

class CloseTest : public OrdersTest {
protected:
    void SetUp() override {
        // The window has to exist before the login, and the login sets the fixed quotes on which
        // the expected prices rest.
        OrdersTest::SetUp();
        login_at_known_prices();
    }

    // The log text added since `before`.
    std::string added_since(const std::string& before) const { return log_text().substr(before.size()); }

    static void expect_close_of(const mt5::TradeRequest& r, const std::string& symbol, double volume,
                                mt5::Ticket ticket, int type, double price, const std::string& comment) {
        // Equality of the lists covers names, number and order, so an extra field fails here even
        // when the values below are right.
        EXPECT_EQ(r.field_names(), kCloseFields);
        EXPECT_EQ(r.action(), mt5::TRADE_ACTION_DEAL);
        EXPECT_EQ(r.symbol(), symbol);
        // Exact on purpose: the position's volume has to reach the request without rounding.
        EXPECT_EQ(r.volume(), volume);
        EXPECT_EQ(r.position(), ticket);
        EXPECT_EQ(r.deviation(), 20u);
        EXPECT_EQ(r.magic(), 123456u);
        EXPECT_EQ(r.comment(), comment);
        EXPECT_EQ(r.type_time(), mt5::ORDER_TIME_GTC);
        EXPECT_EQ(r.type_filling(), mt5::ORDER_FILLING_IOC);
        EXPECT_EQ(r.type(), type);
        EXPECT_EQ(r.price(), price);
    }
};

// ---- the selected position ----

struct SelectedCase {
    const char* name;
    // Runs once the new position is selected and just before the close, so it can spoil the
    // connection, the selection, the quote or the reply.
    std::function<void(mt5::Ticket)> arrange;
    const char* answer;              // nullptr: no question asked
    std::vector<std::string> boxes;  // after the question, "{t}" standing for the ticket
    std::string log;
    // Measured against the selection as arrange left it, not against the ticket first selected.
    bool selection_kept;
    // Tells a close given up before sending (0) from one that was sent and then failed (1).
    std::size_t sends;
    bool refresh_touched;  // _refresh_enabled went false during the operation
};

// Replaces the first "{t}" and returns a text without one unchanged, so it can be applied to all
// the expected boxes.
std::string with_ticket(std::string text, mt5::Ticket t) {
    auto pos = text.find("{t}");
    return pos == std::string::npos ? text : text.replace(pos, 3, std::to_string(t));
}

TEST_F(CloseTest, SelectedPositionEveryWayOut) {
    // The cases follow the operation from its first check to its last step. Ticket 0 gets the same
    // warning as no selection but is left in place, whereas a position closed elsewhere clears the
    // selection.
    const SelectedCase cases[] = {
        {"not connected",
         [this](mt5::Ticket) { app->link().set_connected_for_test(false); },
         nullptr,
         {"error|ok|错误|请先连接MT5"},
         "",
         true,
         0,
         false},
        {"nothing selected",
         [this](mt5::Ticket) { app->market().set_selected_ticket(std::nullopt); },
         nullptr,
         {"warning|ok|警告|请先选择要平仓的订单"},
         "",
         false,
         0,
         false},
        {"ticket 0",
         [this](mt5::Ticket) { app->market().set_selected_ticket(0); },
         nullptr,
         {"warning|ok|警告|请先选择要平仓的订单"},
         "",
         true,
         0,
         false},
        {"answer no", nullptr, "no", {}, "", true, 0, false},
        {"closed elsewhere",
         [](mt5::Ticket t) { mt5::sim::close_position(t); },
         "yes",
         {"error|ok|错误|找不到订单 {t}，可能已被平仓"},
         "",
         false,
         0,
         true},
        {"no tick",
         [](mt5::Ticket) { mt5::sim::set_tick_missing("XAUUSD", true); },
         "yes",
         {"error|ok|错误|无法获取报价"},
         "",
         true,
         0,
         true},
        {"refused",
         [](mt5::Ticket) { mt5::sim::force_send(mt5::sim::SendOutcome::result(10018, "Market closed")); },
         "yes",
         {"error|ok|错误|平仓失败: Market closed"},
         "✗ 平仓失败: Market closed",
         true,
         1,
         true},
        {"refused without a comment",
         [](mt5::Ticket) { mt5::sim::force_send(mt5::sim::SendOutcome::result(10006, "")); },
         "yes",
         {"error|ok|错误|平仓失败: "},
         "✗ 平仓失败: \n",
         true,
         1,
         true},
        {"no result",
         [](mt5::Ticket) { mt5::sim::force_send(mt5::sim::SendOutcome::none()); },
         "yes",
         {"error|ok|错误|平仓异常: order_send 无返回结果 (-10005, 'IPC timeout')"},
         "",
         true,
         1,
         true},
        {"library error",
         [](mt5::Ticket) { mt5::sim::throw_from("positions_get", "link lost"); },
         "yes",
         {"error|ok|错误|平仓异常: link lost"},
         "",
         true,
         0,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One window serves all the cases, so faults, the missing quote and the connection flag of
        // the previous one are undone before a new position is opened.
        mt5::sim::clear_faults();
        mt5::sim::set_tick_missing("XAUUSD", false);
        app->link().set_connected_for_test(true);
        const mt5::Ticket ticket = open("XAUUSD", mt5::POSITION_TYPE_BUY, 0.3);
        app->market().set_selected_ticket(ticket);
        if (c.arrange) c.arrange(ticket);
        // Read after arrange, which in two cases replaces the selection with nothing or with 0.
        const auto selected_before = app->market().selected_ticket();
        // An answer is queued only where a question is expected, so none is left over for a later
        // case.
        if (c.answer) tktest::boxes().answer(c.answer);
        bool flag_cleared = false;
        tktest::boxes().on_show = [&](const tktest::Box&) {
            // Sampled whenever a box is shown. In the "answer no" case the flag is still true at
            // the question, so refreshing stops only after the yes; the error boxes then appear
            // while it is off.
            flag_cleared |= !app->market().refresh_enabled();
        };
        const std::string log_before = log_text();
        // Cleared after the setup, so the counts below belong to the close alone.
        mt5::sim::clear_calls();

        app->desk().close_selected_position();
        // The handler refers to a local variable of this round, so it is removed before that
        // variable goes away.
        tktest::boxes().on_show = nullptr;

        std::vector<std::string> boxes;
        if (c.answer)
            boxes.push_back("question|yesno|确认平仓|确定要平仓订单 " + std::to_string(ticket) + " 吗？");
        for (const auto& b : c.boxes) boxes.push_back(with_ticket(b, ticket));
        EXPECT_EQ(take_boxes(), boxes);
        // Refreshing must be on again after each outcome, including those that end in an
        // exception; otherwise the window would stop updating.
        EXPECT_TRUE(app->market().refresh_enabled());
        EXPECT_EQ(flag_cleared, c.refresh_touched);
        // For example, a refused close keeps the ticket selected, while a position that is already
        // gone leaves nothing selected.
        EXPECT_EQ(app->market().selected_ticket(), c.selection_kept ? selected_before : std::nullopt);
        EXPECT_EQ(mt5::sim::count_calls("order_send"), c.sends);
        // Nothing is refreshed after a failed close.
        EXPECT_EQ(mt5::sim::count_calls("account_info"), 0u);
        if (c.log.empty()) {
            EXPECT_EQ(added_since(log_before), "");
        } else {
            // A substring is enough, as the entry also carries its time. The "\n" in the case
            // without a comment shows that nothing follows the colon.
            EXPECT_THAT(added_since(log_before), HasSubstr(c.log));
        }
        mt5::sim::clear_faults();
        // A failed close leaves its position open; removing it here stops positions from piling up
        // across the cases.
        mt5::sim::close_position(ticket);
    }
}

TEST_F(CloseTest, SelectedPositionClosesByTheOppositeDealForItsWholeVolume) {
    // A buy is closed by a sell at the bid and a sell by a buy at the ask, so the two rows expect
    // different prices from the same quote.
    struct Case {
        int position_type;
        int deal_type;
        double price;
    } cases[] = {{mt5::POSITION_TYPE_BUY, mt5::ORDER_TYPE_SELL, 2000.30},
                 {mt5::POSITION_TYPE_SELL, mt5::ORDER_TYPE_BUY, 2000.50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position_type);
        // An uneven volume, so a default or rounded lot size in the request would be noticed.
        const mt5::Ticket ticket = open("XAUUSD", c.position_type, 0.37);
        app->market().set_selected_ticket(ticket);
        tktest::boxes().answer("yes");
        std::string log_while_open;
        tktest::boxes().on_show = [&](const tktest::Box& b) {
            // Takes the log as it stands while the success box is open; the entry must be missing
            // then and present once the box is closed.
            if (b.title == "成功") log_while_open = log_text();
        };
        mt5::sim::clear_calls();

        app->desk().close_selected_position();
        tktest::boxes().on_show = nullptr;

        expect_close_of(only_request(), "XAUUSD", 0.37, ticket, c.deal_type, c.price, "close");
        const std::string t = std::to_string(ticket);
        // The fill is shown without trailing zeros: 2000.30 becomes "2000.3".
        const std::string fill = c.price == 2000.30 ? "2000.3" : "2000.5";
        EXPECT_THAT(take_boxes(), ElementsAre("question|yesno|确认平仓|确定要平仓订单 " + t + " 吗？",
                                              "info|ok|成功|订单 " + t + " 平仓成功！\n成交价: " + fill));
        EXPECT_THAT(log_while_open, ::testing::Not(HasSubstr("已平仓订单 " + t)));
        EXPECT_THAT(log_text(), HasSubstr("✓ 已平仓订单 " + t + " @ " + fill + "\n"));
        EXPECT_FALSE(app->market().selected_ticket());
        EXPECT_FALSE(is_open(ticket));
        EXPECT_TRUE(app->market().refresh_enabled());
    }
}

TEST_F(CloseTest, SelectedPositionThenRefreshesPositionsThenAccount) {
    const mt5::Ticket ticket = open("XAUUSD", mt5::POSITION_TYPE_BUY);
    app->market().set_selected_ticket(ticket);
    tktest::boxes().answer("yes");
    // The order check at the end reads the call log, so the calls made by the setup are removed
    // first.
    mt5::sim::clear_calls();
    app->desk().close_selected_position();
    take_boxes();
    expect_table_then_account_after_send();
}

TEST_F(CloseTest, AWholeFillPriceKeepsOneDecimal) {
    // A buy closes at the bid, here exactly 3.0. It must be shown as "3.0", neither "3" nor
    // "3.00000".
    mt5::sim::set_tick("EURUSD", 3.0, 3.00012);
    const mt5::Ticket ticket = open("EURUSD", mt5::POSITION_TYPE_BUY);
    app->market().set_selected_ticket(ticket);
    tktest::boxes().answer("yes");
    app->desk().close_selected_position();
    const std::string t = std::to_string(ticket);
    // The question comes first, so the last box is the one with the result.
    EXPECT_EQ(take_boxes().back(), "info|ok|成功|订单 " + t + " 平仓成功！\n成交价: 3.0");
    EXPECT_THAT(log_text(), HasSubstr("✓ 已平仓订单 " + t + " @ 3.0\n"));
}

// ---- all positions ----

struct AllCase {
    const char* name;
    std::function<void()> arrange;
    // Manual mode: the answer to the question (nullptr: none asked), the boxes after it, the log entries.
    const char* answer;
    // Lists only the boxes after the question; the question itself is added in the loop when an
    // answer is given.
    std::vector<std::string> manual_boxes;
    std::vector<std::string> manual_log;
    // Automatic mode (drawdown, with a reason): the log entries.
    std::vector<std::string> auto_log;
    std::size_t sends;      // requests sent in either mode
    bool refreshed;         // the account read after the closes
    // Counted in the terminal at the end, independently of the successes that the summary claims.
    std::size_t left_open;  // of the three positions
};

TEST_F(CloseTest, AllPositionsManualAndAutomatic) {
    const std::string reason = "总体回撤 12.34% 已达到阈值 10%";
    // Each case runs in both modes against the same three positions. A symbol without a quote is
    // counted as failed with no request sent, while a refused request counts as sent and failed.
    const AllCase cases[] = {
        {"not connected",
         [this] { app->link().set_connected_for_test(false); },
         nullptr,
         {"error|ok|错误|请先连接MT5"},
         {},
         {},
         0,
         false,
         3},
        {"no positions",
         [] { close_everything(); },
         nullptr,
         {"info|ok|提示|当前没有持仓"},
         {},
         {},
         0,
         false,
         0},
        {"all done",
         nullptr,
         "yes",
         {"info|ok|平仓完成|成功平仓 3 个持仓\n失败 0 个"},
         {"✓ 手动全部平仓完成: 成功 3 个"},
         {"🤖 回撤触发自动平仓: 成功 3 个, 失败 0 个", "📌 平仓原因: " + reason},
         3,
         true,
         0},
        {"one symbol without tick",
         [] { mt5::sim::set_tick_missing("EURUSD", true); },
         "yes",
         {"info|ok|平仓完成|成功平仓 2 个持仓\n失败 1 个"},
         {"✓ 手动全部平仓完成: 成功 2 个"},
         {"🤖 回撤触发自动平仓: 成功 2 个, 失败 1 个", "📌 平仓原因: " + reason},
         2,
         true,
         1},
        {"one refused",
         [] { mt5::sim::force_send(mt5::sim::SendOutcome::result(10018, "Market closed")); },
         "yes",
         {"info|ok|平仓完成|成功平仓 2 个持仓\n失败 1 个"},
         {"✓ 手动全部平仓完成: 成功 2 个"},
         {"🤖 回撤触发自动平仓: 成功 2 个, 失败 1 个", "📌 平仓原因: " + reason},
         3,
         true,
         1},
        {"all refused",
         [] { mt5::sim::force_send(mt5::sim::SendOutcome::result(10018, "Market closed"), 3); },
         "yes",
         {"warning|ok|平仓失败|全部平仓失败: 3 个"},
         {},
         {"🤖 回撤触发自动平仓: 成功 0 个, 失败 3 个"},
         3,
         true,
         3},
        {"an error at the second of three",
         [] {
             // The forced replies stand in for execution, so the first close is reported as done
             // although the position stays open. The second gives no result and ends the run
             // before the third, hence 2 requests and 3 positions left.
             mt5::sim::force_send(mt5::sim::SendOutcome::result(mt5::TRADE_RETCODE_DONE, "Request executed"));
             mt5::sim::force_send(mt5::sim::SendOutcome::none());
         },
         "yes",
         {"error|ok|错误|平仓异常: order_send 无返回结果 (-10005, 'IPC timeout')"},
         {},
         {"⚠ 自动平仓中断: 成功 1 个, 失败 0 个"},
         2,
         false,
         3},
    };
    for (bool auto_mode : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(auto_mode ? "automatic: " : "manual: ") + c.name);
            app->link().set_connected_for_test(true);
            mt5::sim::clear_faults();
            // Clears what the previous case left open, after its faults are gone, so each round
            // begins with exactly the three positions below.
            close_everything();
            // The order of opening fixes the order of the list, which the request checks below
            // depend on.
            const mt5::Ticket buy_gold = open("XAUUSD", mt5::POSITION_TYPE_BUY, 0.2);
            const mt5::Ticket sell_euro = open("EURUSD", mt5::POSITION_TYPE_SELL, 0.5);
            const mt5::Ticket sell_gold = open("XAUUSD", mt5::POSITION_TYPE_SELL, 0.1);
            if (c.arrange) c.arrange();
            if (!auto_mode && c.answer) tktest::boxes().answer(c.answer);
            const std::string log_before = log_text();
            // The console keeps its text from case to case, so the count is taken before and after
            // and the difference compared.
            const std::size_t errors_before = console->count("自动平仓错误: ");
            mt5::sim::clear_calls();

            if (auto_mode)
                app->desk().close_all_positions(true, reason, "drawdown");
            else
                app->desk().close_all_positions();

            // Faults are lifted before the checks, because the final count of positions asks the
            // terminal again.
            mt5::sim::set_tick_missing("EURUSD", false);
            mt5::sim::clear_faults();
            std::vector<std::string> boxes;
            if (!auto_mode && c.answer)
                boxes.push_back("question|yesno|确认平仓|确定要平仓全部 3 个持仓吗？");
            // In automatic mode the expected list stays empty: nobody may be there to answer a
            // box.
            if (!auto_mode) boxes.insert(boxes.end(), c.manual_boxes.begin(), c.manual_boxes.end());
            EXPECT_EQ(take_boxes(), boxes);

            // The whole added text is compared, so a surplus entry fails as well. The fixed time
            // prefix relies on the test clock standing at 10:00:00.
            std::string expected_log;
            for (const auto& e : auto_mode ? c.auto_log : c.manual_log)
                expected_log += "[10:00:00] 📌 " + e + "\n\n";
            EXPECT_EQ(added_since(log_before), expected_log);
            EXPECT_EQ(mt5::sim::count_calls("account_info") > 0, c.refreshed);

            // Every request closes a listed position in list order: gold at its bid, euro at its ask.
            auto requests = sent();
            ASSERT_EQ(requests.size(), c.sends);
            const std::string comment = auto_mode ? "drawdown_close" : "manual_close_all";
            std::vector<mt5::Ticket> targets;
            // A request without a position is recorded as 0, so it shows up as a mismatch.
            for (const auto& r : requests) targets.push_back(r.position().value_or(0));
            // The number sent and the number left open together identify the case: 2 and 1 mean
            // the euro was skipped, 2 and 3 mean the run broke off at the second position.
            if (c.sends == 3) {
                expect_close_of(requests[0], "XAUUSD", 0.2, buy_gold, mt5::ORDER_TYPE_SELL, 2000.30, comment);
                expect_close_of(requests[1], "EURUSD", 0.5, sell_euro, mt5::ORDER_TYPE_BUY, 1.08512, comment);
                expect_close_of(requests[2], "XAUUSD", 0.1, sell_gold, mt5::ORDER_TYPE_BUY, 2000.50, comment);
            } else if (c.sends == 2 && c.left_open == 1) {
                EXPECT_EQ(targets, (std::vector<mt5::Ticket>{buy_gold, sell_gold}));
            } else if (c.sends == 2) {
                EXPECT_EQ(targets, (std::vector<mt5::Ticket>{buy_gold, sell_euro}));
            }
            EXPECT_EQ(mt5::positions_get()->size(), c.left_open);

            // Only an interrupted automatic close-out speaks on the console.
            const bool interrupted = auto_mode && c.sends == 2 && c.left_open == 3;
            EXPECT_EQ(console->count("自动平仓错误: ") - errors_before, interrupted ? 1u : 0u);
            if (interrupted) {
                EXPECT_TRUE(console->contains("自动平仓错误: order_send 无返回结果 (-10005, 'IPC timeout')"));
            }
        }
    }
}

TEST_F(CloseTest, AnsweringNoClosesNothing) {
    open("XAUUSD", mt5::POSITION_TYPE_BUY);
    tktest::boxes().answer("no");
    mt5::sim::clear_calls();
    app->desk().close_all_positions();
    EXPECT_THAT(take_boxes(), ElementsAre("question|yesno|确认平仓|确定要平仓全部 1 个持仓吗？"));
    // The list is read once, to put the count into the question; after a "no" the terminal is not
    // called again.
    EXPECT_THAT(functions(), ElementsAre("positions_get"));
    EXPECT_EQ(mt5::positions_total(), 1);
}

TEST_F(CloseTest, TheListReadBeforeTheQuestionIsTheOneClosed) {
    const mt5::Ticket listed = open("XAUUSD", mt5::POSITION_TYPE_BUY);
    const mt5::Ticket gone = open("EURUSD", mt5::POSITION_TYPE_BUY);
    mt5::Ticket late = 0;
    tktest::boxes().answer("yes");
    tktest::boxes().on_show = [&](const tktest::Box& b) {
        // Acts on the question alone; the summary box that follows would otherwise open a second
        // new position.
        if (b.type != "yesno") return;
        // While the question is open: one listed position goes, a new one comes.
        mt5::sim::close_position(gone);
        late = open("XAUUSD", mt5::POSITION_TYPE_SELL);
    };
    mt5::sim::clear_calls();
    app->desk().close_all_positions();
    tktest::boxes().on_show = nullptr;

    EXPECT_THAT(take_boxes(), ElementsAre("question|yesno|确认平仓|确定要平仓全部 2 个持仓吗？",
                                          "info|ok|平仓完成|成功平仓 1 个持仓\n失败 1 个"));
    auto requests = sent();
    // The vanished position still gets its request, which fails, and that is the one failure in
    // the summary.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].position(), listed);
    EXPECT_EQ(requests[1].position(), gone);
    EXPECT_FALSE(is_open(listed));
    // Arrived after the list was read, so the user never agreed to close it and it must stay open.
    EXPECT_TRUE(is_open(late));
}

TEST_F(CloseTest, AutomaticSummariesFollowTheCloseType) {
    // The close type picks the heading and also the request comment, so "profit" sends
    // "profit_close". A type without a heading of its own, such as "custom", gets the drawdown
    // one, and an empty reason drops the second entry.
    struct Case {
        const char* close_type;
        const char* reason;
        std::vector<std::string> log;
    } cases[] = {
        {"profit",
         "当日盈利 1.23% 已达到目标 1.0%",
         {"🎉 盈利目标达成自动平仓: 成功 1 个, 失败 0 个", "📌 平仓原因: 当日盈利 1.23% 已达到目标 1.0%"}},
        {"drawdown", "", {"🤖 回撤触发自动平仓: 成功 1 个, 失败 0 个"}},
        {"custom", "why", {"🤖 回撤触发自动平仓: 成功 1 个, 失败 0 个", "📌 平仓原因: why"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.close_type);
        // Each round closes its single position, so the next one starts with none open.
        open("XAUUSD", mt5::POSITION_TYPE_BUY);
        const std::string log_before = log_text();
        mt5::sim::clear_calls();
        app->desk().close_all_positions(true, c.reason, c.close_type);
        std::string expected;
        for (const auto& e : c.log) expected += "[10:00:00] 📌 " + e + "\n\n";
        EXPECT_EQ(added_since(log_before), expected);
        EXPECT_EQ(only_request().comment(), std::string(c.close_type) + "_close");
    }
    // Checked once after the loop, as none of the three automatic runs may show a box.
    EXPECT_THAT(take_boxes(), IsEmpty());
}

TEST_F(CloseTest, ManualModeIgnoresReasonAndCloseType) {
    open("XAUUSD", mt5::POSITION_TYPE_BUY);
    tktest::boxes().answer("yes");
    const std::string log_before = log_text();
    mt5::sim::clear_calls();
    app->desk().close_all_positions(false, "why", "profit");
    // By hand the comment is fixed; the "profit" passed in would otherwise have given
    // "profit_close".
    EXPECT_EQ(only_request().comment(), "manual_close_all");
    EXPECT_EQ(added_since(log_before), "[10:00:00] 📌 ✓ 手动全部平仓完成: 成功 1 个\n\n");
    // The question and the summary.
    EXPECT_EQ(take_boxes().size(), 2u);
}

TEST_F(CloseTest, ManualSummaryIsLoggedOnlyOnceItsBoxIsClosedThenRefreshes) {
    open("XAUUSD", mt5::POSITION_TYPE_BUY);
    tktest::boxes().answer("yes");
    std::string log_while_open;
    // Starts at 1 so that the check for 0 fails if the summary box never appears and the handler
    // never sets it.
    std::size_t account_reads_while_open = 1;
    tktest::boxes().on_show = [&](const tktest::Box& b) {
        // Skips the question, which is shown first under another title.
        if (b.title != "平仓完成") return;
        log_while_open = log_text();
        account_reads_while_open = mt5::sim::count_calls("account_info");
    };
    mt5::sim::clear_calls();
    app->desk().close_all_positions();
    tktest::boxes().on_show = nullptr;
    take_boxes();
    EXPECT_THAT(log_while_open, ::testing::Not(HasSubstr("手动全部平仓完成")));
    // No account read may have happened while the box is open; the refresh comes after it, in the
    // order checked next.
    EXPECT_EQ(account_reads_while_open, 0u);
    expect_table_then_account_after_send();
}

TEST_F(CloseTest, AutomaticErrorsBeforeTheFirstCloseReachTheQueue) {
    // The fault stays in force for both calls below, so the manual run meets the same error
    // without arming it again.
    mt5::sim::throw_from("positions_get", "link lost");
    // The list cannot be read, so nothing has been closed yet and the exception goes to the
    // caller. An error after the first close is logged as an interruption instead.
    EXPECT_THROW(app->desk().close_all_positions(true, "r", "drawdown"), std::runtime_error);
    // By hand the same error ends on the console.
    app->desk().close_all_positions();
    EXPECT_TRUE(console->contains("全部平仓错误: link lost"));
    // Reading the list comes before the question, so the manual run fails without having asked
    // anything.
    EXPECT_THAT(take_boxes(), IsEmpty());
}

}  // namespace
}  // namespace orderstest
