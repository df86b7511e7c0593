// Manual market orders from the order panel and the engine's order entry.
#include <gmock/gmock.h>

#include <exception>
#include <functional>
#include <thread>

#include "base/numtext.hpp"
#include "orders/orders_fixture.hpp"

namespace orderstest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Compared as a whole vector, so a missing, extra or reordered field fails. The sl and tp fields
// must be there even when their value is zero.
const std::vector<std::string> kOpenFields{"action", "symbol",  "volume",    "type",
                                           "price",  "sl",      "tp",        "deviation",
                                           "magic",  "comment", "type_time", "type_filling"};

// Drives place_order() through the variables behind the order panel. The login used here leaves
// the buy and sell buttons disabled, but that gates only clicks: calling place_order() directly
// still sends.
class MarketOrderTest : public OrdersTest {
protected:
    void SetUp() override {
        OrdersTest::SetUp();
        login_at_known_prices();
        if (HasFatalFailure()) return;
        // Stops this close to the price are allowed, so every pricing case opens.
        mt5::sim::update_symbol("XAUUSD", [](mt5::SymbolInfo& s) { s.trade_stops_level = 0; });
        set_panel("XAUUSD", "0.1", "200", "400");
        // Cleared last, so that the recorded calls start with the order's own first call.
        mt5::sim::clear_calls();
    }

    // The order panel's four boxes as the trader typed them.
    void set_panel(const std::string& symbol, const std::string& volume, const std::string& sl,
                   const std::string& tp) {
        // The variables receive raw text, so an empty or malformed entry reaches place_order()
        // just as typed.
        in.set_var(app->market().current_symbol_variable(), tk::to_obj(symbol));
        in.set_var(app->desk().volume().name(), tk::to_obj(volume));
        in.set_var(app->desk().sl_points().name(), tk::to_obj(sl));
        in.set_var(app->desk().tp_points().name(), tk::to_obj(tp));
    }
};

// Text goes in as the panel holds it, and the expected request comes out. The expected type is
// kept apart from order_type because the two can disagree, as in the lowercase "buy" case. An sl
// or tp of 0 means no level.
struct PricingCase {
    const char* name;
    const char* order_type;
    const char* sl_points;
    const char* tp_points;
    int type;
    double price, sl, tp;
};

TEST_F(MarketOrderTest, PricesTheDealAndItsLevelsFromTheTick) {
    const PricingCase cases[] = {
        {"buy at the ask", "BUY", "200", "400", mt5::ORDER_TYPE_BUY, 2000.50, 1998.50, 2004.50},
        {"sell at the bid", "SELL", "200", "400", mt5::ORDER_TYPE_SELL, 2000.30, 2002.30, 1996.30},
        {"no levels", "BUY", "0", "0", mt5::ORDER_TYPE_BUY, 2000.50, 0, 0},
        {"take-profit only", "BUY", "0", "400", mt5::ORDER_TYPE_BUY, 2000.50, 0, 2004.50},
        {"negative distance is no level", "BUY", "-50", "400", mt5::ORDER_TYPE_BUY, 2000.50, 0, 2004.50},
        {"fractional distance counts whole points", "BUY", "0", "15.7", mt5::ORDER_TYPE_BUY, 2000.50, 0,
         2000.65},
        {"anything but BUY sells", "buy", "200", "0", mt5::ORDER_TYPE_SELL, 2000.30, 2002.30, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_panel("XAUUSD", "0.1", c.sl_points, c.tp_points);
        mt5::sim::clear_calls();
        app->desk().place_order(c.order_type);

        mt5::TradeRequest r = only_request();
        EXPECT_EQ(r.field_names(), kOpenFields);
        EXPECT_EQ(r.action(), mt5::TRADE_ACTION_DEAL);
        EXPECT_EQ(r.symbol(), "XAUUSD");
        EXPECT_EQ(r.volume(), 0.1);
        EXPECT_EQ(r.type(), c.type);
        // The -1 stands for an absent field. It matches no expected value, so a level that was
        // left out is told apart from one sent as 0.
        EXPECT_DOUBLE_EQ(r.price().value_or(-1), c.price);
        EXPECT_DOUBLE_EQ(r.sl().value_or(-1), c.sl);
        EXPECT_DOUBLE_EQ(r.tp().value_or(-1), c.tp);
        EXPECT_EQ(r.deviation(), 20u);
        EXPECT_EQ(r.magic(), 123456u);
        // The comment carries order_type unchanged, so the lowercase case is tagged AI_Trade_buy
        // although it goes out as a sell.
        EXPECT_EQ(r.comment(), std::string("AI_Trade_") + c.order_type);
        EXPECT_EQ(r.type_time(), mt5::ORDER_TIME_GTC);
        EXPECT_EQ(r.type_filling(), mt5::ORDER_FILLING_IOC);

        const std::string what = std::string(c.order_type) + " 0.1手 XAUUSD";
        // Trailing zeros are dropped: a fill at 2000.50 is shown as 2000.5.
        const std::string fill = base::shortest(c.price);
        EXPECT_THAT(take_boxes(), ElementsAre("info|ok|成功|" + what + " 开仓成功！\n成交价: " + fill));
        EXPECT_THAT(log_text(), ::testing::HasSubstr("✓ 已开仓 " + what + " @ " + fill + "\n"));
    }
    // Each of the seven cases leaves its position open, and opposite directions on one symbol do
    // not cancel out.
    EXPECT_EQ(mt5::positions_total(), 7);
}

// The messages print the parsed number, not the typed text: a volume of "1" reads back as 1.0, and
// a price of 0.00001 as 1e-05.
TEST_F(MarketOrderTest, WholeVolumesAndTinyFillsKeepTheirShortestText) {
    mt5::sim::update_symbol("EURUSD", [](mt5::SymbolInfo& s) { s.trade_stops_level = 0; });
    mt5::sim::set_tick("EURUSD", 0.00001, 0.00001);
    set_panel("EURUSD", "1", "0", "0");
    app->desk().place_order("BUY");
    EXPECT_THAT(take_boxes(), ElementsAre("info|ok|成功|BUY 1.0手 EURUSD 开仓成功！\n成交价: 1e-05"));
    EXPECT_THAT(log_text(), ::testing::HasSubstr("✓ 已开仓 BUY 1.0手 EURUSD @ 1e-05\n"));
}

TEST_F(MarketOrderTest, VolumeGoesOutAsTyped) {
    set_panel("XAUUSD", "25", "0", "0");
    app->desk().place_order("BUY");
    // The panel neither caps nor rounds the volume; 25 reaches the request as 25.0.
    EXPECT_EQ(only_request().volume(), 25.0);
    take_boxes();
}

// One way for an order to be refused. A null arrange means the default setup is enough. The boxes
// and calls must match exactly, while log needs only to occur in the newly added text.
struct RefusalCase {
    const char* name;
    std::function<void()> arrange;
    const char* symbol;
    std::vector<std::string> boxes;
    std::string log;  // "" when nothing is logged
    std::vector<std::string> calls;
};

TEST_F(MarketOrderTest, RefusalsShowWhyAndSendAtMostOnce) {
    // The order of terminal calls for an order that gets as far as sending. Earlier refusals stop
    // at a prefix of it, which shows which check ended the order.
    const std::vector<std::string> up_to_send{"symbol_select", "symbol_info", "symbol_info_tick",
                                              "order_send"};
    // A refusal that comes with a result shows its comment in a box and in the log, even when that
    // comment is empty. When there is no result at all, last_error is queried instead and the
    // failure appears only in the box. An empty symbol is not caught early: it is looked up like
    // any other, which leaves two spaces in its message.
    const RefusalCase cases[] = {
        {"empty symbol", nullptr, "", {"error|ok|错误|品种  不存在"}, "", {"symbol_select", "symbol_info"}},
        {"unknown symbol",
         nullptr,
         "ABC",
         {"error|ok|错误|品种 ABC 不存在"},
         "",
         {"symbol_select", "symbol_info"}},
        {"no tick",
         [] { mt5::sim::set_tick_missing("XAUUSD", true); },
         "XAUUSD",
         {"error|ok|错误|无法获取报价"},
         "",
         {"symbol_select", "symbol_info", "symbol_info_tick"}},
        {"refused with a comment",
         [] { mt5::sim::force_send(mt5::sim::SendOutcome::result(10019, "No money")); },
         "XAUUSD",
         {"error|ok|错误|开仓失败: No money"},
         "✗ 开仓失败: No money\n",
         up_to_send},
        {"refused without a comment",
         [] { mt5::sim::force_send(mt5::sim::SendOutcome::result(10006, "")); },
         "XAUUSD",
         {"error|ok|错误|开仓失败: "},
         "✗ 开仓失败: \n",
         up_to_send},
        {"no result from the terminal",
         [] { mt5::sim::force_send(mt5::sim::SendOutcome::none()); },
         "XAUUSD",
         {"error|ok|错误|开仓失败: (-10005, 'IPC timeout')"},
         "",
         {"symbol_select", "symbol_info", "symbol_info_tick", "order_send", "last_error"}},
        {"not connected",
         [this] { app->link().set_connected_for_test(false); },
         "XAUUSD",
         {"error|ok|错误|请先连接MT5"},
         "",
         {}},
        // Volumes go out as typed; the terminal's answer decides.
        {"negative volume",
         [this] { in.set_var(app->desk().volume().name(), tk::to_obj("-1")); },
         "XAUUSD",
         {"error|ok|错误|开仓失败: Invalid volume"},
         "✗ 开仓失败: Invalid volume\n",
         up_to_send},
        {"absurd volume",
         [this] { in.set_var(app->desk().volume().name(), tk::to_obj("1e300")); },
         "XAUUSD",
         {"error|ok|错误|开仓失败: Invalid volume"},
         "✗ 开仓失败: Invalid volume\n",
         up_to_send},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults, the missing tick and the cleared connection flag outlast the case that set them,
        // so they are undone before the next one.
        mt5::sim::clear_faults();
        mt5::sim::set_tick_missing("XAUUSD", false);
        app->link().set_connected_for_test(true);
        // The panel is filled before arrange runs because the volume cases overwrite one of these
        // boxes; the other way round, their value would be lost.
        set_panel(c.symbol, "0.1", "200", "400");
        if (c.arrange) c.arrange();
        const std::string log_before = log_text();
        mt5::sim::clear_calls();

        app->desk().place_order("BUY");

        EXPECT_EQ(take_boxes(), c.boxes);
        // Relies on the log only growing at its end. Were it trimmed below its earlier length,
        // substr would throw std::out_of_range.
        const std::string added = log_text().substr(log_before.size());
        // The empty case needs its own check, since HasSubstr("") matches any text.
        if (c.log.empty()) {
            EXPECT_EQ(added, "");
        } else {
            EXPECT_THAT(added, ::testing::HasSubstr(c.log));
        }
        // The exact match also proves that nothing is sent twice and that no refresh follows a
        // refusal.
        EXPECT_EQ(functions(), c.calls);
    }
    EXPECT_EQ(mt5::positions_total(), 0);
}

TEST_F(MarketOrderTest, BoxesThatDoNotReadAsNumbersEndTheOrderOnTheConsole) {
    // The boxes are converted before the terminal is touched, so one bad entry leaves the call
    // list empty. The text 1e400 lies beyond the largest double, about 1.8e308, and ends the order
    // as letters do, while the 1e300 volume in the refusal cases still fits and is sent.
    const char* cases[][3] = {
        // volume, sl, tp
        {"", "200", "400"},
        {"abc", "200", "400"},
        {"0.1", "x", "400"},
        {"0.1", "200", "1e400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c[0]) + "/" + c[1] + "/" + c[2]);
        set_panel("XAUUSD", c[0], c[1], c[2]);
        // Cleared for each case so that the count of 1 below belongs to this order alone.
        console->clear();
        mt5::sim::clear_calls();
        app->desk().place_order("BUY");
        EXPECT_THAT(functions(), IsEmpty());
        EXPECT_EQ(console->count("下单错误: "), 1u);
        EXPECT_THAT(take_boxes(), IsEmpty());
    }
}

// An exception from the quote call is caught within place_order() and written to the console. That
// differs from a quote that is merely missing, which the trader is told about in a box.
TEST_F(MarketOrderTest, ALibraryErrorEndsTheOrderOnTheConsole) {
    mt5::sim::throw_from("symbol_info_tick", "terminal gone");
    app->desk().place_order("SELL");
    EXPECT_TRUE(console->contains("下单错误: terminal gone"));
    EXPECT_EQ(mt5::sim::count_calls("order_send"), 0u);
    EXPECT_THAT(take_boxes(), IsEmpty());
}

TEST_F(MarketOrderTest, LogsOnlyAfterTheSuccessBoxThenRefreshesPositionsThenAccount) {
    std::string log_while_open;
    std::vector<std::string> calls_while_open;
    // The hook runs while the box is still up and captures what has happened by then. It holds
    // references to the two locals above, so it is removed as soon as the order returns.
    tktest::boxes().on_show = [&](const tktest::Box&) {
        log_while_open = log_text();
        calls_while_open = functions();
    };
    app->desk().place_order("BUY");
    tktest::boxes().on_show = nullptr;
    // This must hold before back() is used below: without a box the hook would not have run and
    // the vector would be empty.
    ASSERT_EQ(take_boxes().size(), 1u);

    EXPECT_THAT(log_while_open, ::testing::Not(::testing::HasSubstr("已开仓")));
    // With order_send as the last call, neither refresh has begun while the trader is still
    // looking at the box.
    EXPECT_EQ(calls_while_open.back(), "order_send");
    EXPECT_THAT(log_text(), ::testing::HasSubstr("✓ 已开仓 BUY 0.1手 XAUUSD @ 2000.5"));

    expect_table_then_account_after_send();
}

TEST_F(MarketOrderTest, TheButtonsSendOnlyOnceEnabled) {
    ASSERT_TRUE(app->desk().buy_btn());
    EXPECT_EQ(app->desk().buy_btn().cget("-state").str(), "disabled");
    EXPECT_EQ(app->desk().sell_btn().cget("-state").str(), "disabled");
    // Tk ignores invoke on a disabled button, so both clicks must leave the send count at zero.
    app->desk().buy_btn().call("invoke");
    app->desk().sell_btn().call("invoke");
    EXPECT_EQ(mt5::sim::count_calls("order_send"), 0u);

    app->desk().buy_btn().configure("-state", "normal");
    app->desk().sell_btn().configure("-state", "normal");
    // Sell is pressed before buy, so the order of the requests shows which button sent which;
    // swapped commands would fail below.
    app->desk().sell_btn().call("invoke");
    app->desk().buy_btn().call("invoke");
    auto requests = sent();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].type(), mt5::ORDER_TYPE_SELL);
    EXPECT_EQ(requests[0].comment(), "AI_Trade_SELL");
    EXPECT_EQ(requests[1].type(), mt5::ORDER_TYPE_BUY);
    EXPECT_EQ(take_boxes().size(), 2u);
}

TEST_F(MarketOrderTest, TheSymbolBoxSharesTheCurrentSymbol) {
    // Panel frame > row1 > label, symbol box, label, volume box.
    std::string row3 = in.call("winfo", "parent", app->desk().buy_btn().path()).str();
    // Two steps up from the buy button lead to the panel frame, whose first child is the top row.
    // The title check confirms that the climb ended at the right frame before children are picked
    // by index.
    std::string frame = in.call("winfo", "parent", row3).str();
    EXPECT_EQ(in.call(frame, "cget", "-text").str(), "📊 下单");
    std::string row1 = in.call("winfo", "children", frame).as_strings().at(0);
    std::vector<std::string> row = in.call("winfo", "children", row1).as_strings();
    ASSERT_EQ(row.size(), 4u);
    EXPECT_EQ(in.call("winfo", "class", row[1]).str(), "TCombobox");
    // Setting the combobox writes through to its linked variable, so the market side sees the
    // change without an event being generated.
    in.call(row[1], "set", "EURUSD");
    EXPECT_EQ(app->market().current_symbol(), "EURUSD");
    in.call(row[1], "set", "MYSYM");  // typed, not in the list
    EXPECT_EQ(app->market().current_symbol(), "MYSYM");
}

// ---- the engine's order entry ----

class AutoOrderTest : public OrdersTest {
protected:
    // The recorded calls are not cleared here, so a test that compares the whole list has to clear
    // it first.
    void SetUp() override {
        OrdersTest::SetUp();
        login_at_known_prices();
    }

    // Calls the entry on a thread of its own, as the engine does: any Tk use would throw there.
    orders::AutoOrderResult run(const std::string& order_type, const std::string& symbol, double volume,
                                double sl, double tp) {
        orders::AutoOrderResult r;
        // An exception that leaves a thread's function ends the whole process, so it is carried
        // across and rethrown in the test's thread, where EXPECT_THROW can see it.
        std::exception_ptr error;
        std::thread t([&] {
            try {
                r = app->desk().place_order_auto(order_type, symbol, volume, sl, tp);
            } catch (...) {
                error = std::current_exception();
            }
        });
        // The result and the error are shared without a lock; joining first is what makes reading
        // them here valid.
        t.join();
        if (error) std::rethrow_exception(error);
        return r;
    }
};

// An empty optional means that the field must be absent, which differs from an empty string: a
// refusal without a comment still returns an error, with no text in it. The console lines and the
// calls are compared in full.
struct AutoCase {
    const char* name;
    std::function<void()> arrange;
    const char* symbol;
    std::optional<std::string> error;
    std::optional<std::string> total_positions;
    std::vector<std::string> console;
    std::vector<std::string> calls;
};

// The entry checks the connection first, then the number of open positions. Any open position,
// whatever its symbol, ends the attempt before the symbol is looked up and is reported as a count
// in text, with no error set. With none open, the entry prints a line and goes on to the symbol,
// the quote and the send.
TEST_F(AutoOrderTest, RefusalsComeBackAsRecords) {
    const std::vector<std::string> up_to_send{"positions_total", "symbol_select", "symbol_info",
                                              "symbol_info_tick", "order_send"};
    const AutoCase cases[] = {
        {"not connected",
         [this] { app->link().set_connected_for_test(false); },
         "XAUUSD",
         "MT5未连接",
         std::nullopt,
         {},
         {}},
        {"one position of another symbol",
         [] { open("EURUSD", mt5::POSITION_TYPE_BUY); },
         "XAUUSD",
         std::nullopt,
         "1",
         {"Total positions= 1"},
         {"positions_total"}},
        {"two positions",
         [] {
             open("EURUSD", mt5::POSITION_TYPE_BUY);
             open("XAUUSD", mt5::POSITION_TYPE_SELL);
         },
         "XAUUSD",
         std::nullopt,
         "2",
         {"Total positions= 2"},
         {"positions_total"}},
        {"unknown symbol",
         nullptr,
         "ABC",
         "品种 ABC 不存在",
         std::nullopt,
         {"Positions not found"},
         {"positions_total", "symbol_select", "symbol_info"}},
        {"no quote",
         [] { mt5::sim::set_tick_missing("XAUUSD", true); },
         "XAUUSD",
         "无法获取报价",
         std::nullopt,
         {"Positions not found"},
         {"positions_total", "symbol_select", "symbol_info", "symbol_info_tick"}},
        {"refused",
         [] { mt5::sim::force_send(mt5::sim::SendOutcome::result(10018, "Market closed")); },
         "XAUUSD",
         "Market closed",
         std::nullopt,
         {"Positions not found"},
         up_to_send},
        {"refused without a comment",
         [] { mt5::sim::force_send(mt5::sim::SendOutcome::result(10006, "")); },
         "XAUUSD",
         "",
         std::nullopt,
         {"Positions not found"},
         up_to_send},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->link().set_connected_for_test(true);
        if (c.arrange) c.arrange();
        // Cleared after arrange, because the positions opened there are not part of the expected
        // calls.
        mt5::sim::clear_calls();
        console->clear();

        auto r = run("BUY", c.symbol, 0.1, 0, 0);

        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.Total_positions, c.total_positions);
        EXPECT_FALSE(r.ticket);
        EXPECT_FALSE(r.price);
        EXPECT_FALSE(r.message);
        EXPECT_EQ(console->lines(), c.console);
        EXPECT_EQ(functions(), c.calls);

        mt5::sim::clear_faults();
        mt5::sim::set_tick_missing("XAUUSD", false);
        // Leftover positions would trip the count check in the next case: the one opened for the
        // single-position case would turn the following "2" into "3".
        close_everything();
    }
    EXPECT_THAT(take_boxes(), IsEmpty());
}

TEST_F(AutoOrderTest, ADoneOrderCarriesTicketPriceAndMessage) {
    struct Case {
        const char* order_type;
        int type;
        double price;
    } cases[] = {{"BUY", mt5::ORDER_TYPE_BUY, 2000.50}, {"SELL", mt5::ORDER_TYPE_SELL, 2000.30}};
    const std::string log_before = log_text();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order_type);
        mt5::sim::clear_calls();
        // Levels pass through as given: the entry takes prices, not distances.
        const double sl = c.type == mt5::ORDER_TYPE_BUY ? 1990.0 : 2010.0;
        const double tp = c.type == mt5::ORDER_TYPE_BUY ? 2010.0 : 1990.0;
        auto r = run(c.order_type, "XAUUSD", 0.25, sl, tp);

        ASSERT_TRUE(r.success) << r.error.value_or("");
        // The ticket is dereferenced below, so its absence must stop the test here.
        ASSERT_TRUE(r.ticket);
        EXPECT_TRUE(is_open(*r.ticket));
        EXPECT_DOUBLE_EQ(r.price.value_or(0), c.price);
        EXPECT_EQ(r.message, std::string("自动") + c.order_type + "成功");
        EXPECT_FALSE(r.error);
        EXPECT_FALSE(r.Total_positions);

        mt5::TradeRequest q = only_request();
        EXPECT_EQ(q.field_names(), kOpenFields);
        EXPECT_EQ(q.symbol(), "XAUUSD");
        EXPECT_EQ(q.volume(), 0.25);
        EXPECT_EQ(q.type(), c.type);
        EXPECT_DOUBLE_EQ(q.price().value_or(0), c.price);
        EXPECT_EQ(q.sl(), sl);
        EXPECT_EQ(q.tp(), tp);
        EXPECT_EQ(q.deviation(), 20u);
        // The magic number and the comment prefix both differ from the panel's 123456 and
        // AI_Trade_, which keeps the engine's orders distinguishable from manual ones.
        EXPECT_EQ(q.magic(), 999888u);
        EXPECT_EQ(q.comment(), std::string("AutoTrade_") + c.order_type);
        EXPECT_EQ(q.type_time(), mt5::ORDER_TIME_GTC);
        EXPECT_EQ(q.type_filling(), mt5::ORDER_FILLING_IOC);
        // The sell case needs an empty account; with the buy still open it would come back
        // unsuccessful with a position count of 1.
        mt5::sim::close_position(*r.ticket);
    }
    // No dialog, no log entry, no refresh.
    EXPECT_THAT(take_boxes(), IsEmpty());
    EXPECT_EQ(log_text(), log_before);
}

TEST_F(AutoOrderTest, ZeroLevelsGoOutAsZero) {
    auto r = run("SELL", "XAUUSD", 0.1, 0, 0);
    ASSERT_TRUE(r.success);
    mt5::TradeRequest q = only_request();
    // A level left out of the request would not compare equal to 0.0, so this checks that the
    // field is present as well as zero.
    EXPECT_EQ(q.sl(), 0.0);
    EXPECT_EQ(q.tp(), 0.0);
}

// A refusal is returned as a record, but a call that yields no answer throws. The second run fails
// at the position count, before anything is sent, so the total of one send comes from the first
// run.
TEST_F(AutoOrderTest, AMissingAnswerReachesTheCaller) {
    mt5::sim::force_send(mt5::sim::SendOutcome::none());
    EXPECT_THROW(run("BUY", "XAUUSD", 0.1, 0, 0), std::runtime_error);
    mt5::sim::fail("positions_total", mt5::RES_E_INTERNAL_FAIL_TIMEOUT);
    EXPECT_THROW(run("BUY", "XAUUSD", 0.1, 0, 0), std::runtime_error);
    EXPECT_EQ(mt5::sim::count_calls("order_send"), 1u);
}

}  // namespace
}  // namespace orderstest
