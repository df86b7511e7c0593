// Opening, closing and changing positions, and every refusal on the way.
#include <cmath>
#include <functional>
#include <limits>

#include "mt5/sim_fixture.hpp"
#include "mt5/trading.hpp"

namespace {

using namespace mt5;
using mt5::detail::retcode_comment;
using mt5test::close_deal;
using mt5test::market_deal;

// NaN compares false with every number, so a range check written as "below the minimum" lets it
// through. The tables feed it to volume, price, SL and TP to hold each check to refusing it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// EURUSD stands at 1.10000 / 1.10012 (spread 12, stops level 10); XAUUSD at 2500.00 / 2500.30.
constexpr double kBid = 1.10000;
constexpr double kAsk = 1.10012;

class TradingTest : public mt5test::SimTest {
protected:
    // The base setup runs first, so nothing it prepares can replace the two ticks set here. The
    // price constants and the expected balances in the tables hold only while these quotes stand.
    void SetUp() override {
        SimTest::SetUp();
        sim::set_tick("EURUSD", kBid, kAsk);
        sim::set_tick("XAUUSD", 2500.00, 2500.30);
    }
};

// ---- opening ----

struct OpenCase {
    // It becomes the suffix of the generated test name, so it must be unique within the table and
    // use only letters, digits and underscores.
    const char* name;
    // Held as a function, so the request is built when the test runs and not while the static
    // table is being initialized.
    std::function<TradeRequest()> request;
    int retcode;
    // The default does nothing, which lets the test call it unconditionally; calling an empty
    // std::function would throw. It runs after the fixture's SetUp and before the request is sent.
    std::function<void()> setup = [] {};
};

// A valid baseline: a buy fills at the Ask, so that is the price it asks for. The request is
// returned by value, so a table row can chain one more setter to spoil or change a single field.
TradeRequest buy(double volume = 0.1) {
    return market_deal("EURUSD", ORDER_TYPE_BUY, volume, kAsk);
}
TradeRequest sell(double volume = 0.1) {
    return market_deal("EURUSD", ORDER_TYPE_SELL, volume, kBid);
}
// Replaces the symbol's whole set of permitted filling modes. The request keeps its own mode, so a
// row can make the two disagree: buy() is refused once only FOK is permitted.
void filling(int mode) {
    sim::update_symbol("EURUSD", [mode](SymbolInfo& s) { s.filling_mode = mode; });
}
// Under this mode the requested price no longer decides the answer: a price 0.005 off, or 500
// points, still fills, and ORDER_FILLING_RETURN is accepted where instant execution refuses it.
void market_execution() {
    sim::update_symbol("EURUSD", [](SymbolInfo& s) { s.trade_exemode = SYMBOL_TRADE_EXECUTION_MARKET; });
}

// Many rows change one thing in a valid deal and sit on both sides of a limit. Price: 20 points
// from the Ask passes and 21 is a requote, so a buy priced at the Bid, 12 points away, still
// fills. Stops of a buy are measured from the Bid, where it would close: SL 1.09990 is exactly 10
// points off and passes, 1.09991 is 9 and fails. For a sell they are measured from the Ask. With a
// stops level of 0 the SL must still differ from the Bid by a point.
const OpenCase kOpenCases[] = {
    {"buy_at_ask", [] { return buy(); }, TRADE_RETCODE_DONE},
    {"sell_at_bid", [] { return sell(); }, TRADE_RETCODE_DONE},
    {"volume_min", [] { return buy(0.01); }, TRADE_RETCODE_DONE},
    {"volume_on_step_with_rounding", [] { return buy(0.07); }, TRADE_RETCODE_DONE},
    {"volume_below_min", [] { return buy(0.005); }, TRADE_RETCODE_INVALID_VOLUME},
    {"volume_off_step", [] { return buy(0.015); }, TRADE_RETCODE_INVALID_VOLUME},
    {"volume_above_max", [] { return buy(500.01); }, TRADE_RETCODE_INVALID_VOLUME},
    {"volume_zero", [] { return buy(0); }, TRADE_RETCODE_INVALID_VOLUME},
    {"volume_negative", [] { return buy(-0.1); }, TRADE_RETCODE_INVALID_VOLUME},
    {"volume_nan", [] { return buy(kNaN); }, TRADE_RETCODE_INVALID_VOLUME},
    {"volume_left_out",
     [] {
         // Built from scratch because buy() already supplies a volume. Type 0 is a buy and filling
         // 1 is IOC, so the missing volume is the only flaw, and it is answered like a volume of
         // zero.
         return TradeRequest{}.action(TRADE_ACTION_DEAL).symbol("EURUSD").type(0).price(kAsk).type_filling(1);
     },
     TRADE_RETCODE_INVALID_VOLUME},
    {"ioc_where_only_fok", [] { return buy(); }, TRADE_RETCODE_INVALID_FILL,
     [] { filling(SYMBOL_FILLING_FOK); }},
    {"fok_where_only_fok", [] { return buy().type_filling(ORDER_FILLING_FOK); }, TRADE_RETCODE_DONE,
     [] { filling(SYMBOL_FILLING_FOK); }},
    {"filling_left_out_is_fok",
     [] { return TradeRequest{}.action(TRADE_ACTION_DEAL).symbol("EURUSD").volume(0.1).type(0).price(kAsk); },
     TRADE_RETCODE_INVALID_FILL, [] { filling(SYMBOL_FILLING_IOC); }},
    {"return_under_instant_execution", [] { return buy().type_filling(ORDER_FILLING_RETURN); },
     TRADE_RETCODE_INVALID_FILL},
    {"return_under_market_execution", [] { return buy().type_filling(ORDER_FILLING_RETURN); },
     TRADE_RETCODE_DONE, market_execution},
    {"unknown_symbol", [] { return market_deal("EURUSDX", ORDER_TYPE_BUY, 0.1, kAsk); },
     TRADE_RETCODE_INVALID},
    {"empty_symbol", [] { return market_deal("", ORDER_TYPE_BUY, 0.1, kAsk); }, TRADE_RETCODE_INVALID},
    {"symbol_left_out",
     [] { return TradeRequest{}.action(TRADE_ACTION_DEAL).volume(0.1).type(0).price(kAsk); },
     TRADE_RETCODE_INVALID},
    {"pending_type_in_a_deal", [] { return buy().type(ORDER_TYPE_BUY_LIMIT); }, TRADE_RETCODE_INVALID_ORDER},
    {"action_left_out", [] { return TradeRequest{}.symbol("EURUSD").volume(0.1).type(0).price(kAsk); },
     TRADE_RETCODE_INVALID},
    {"pending_action", [] { return buy().action(TRADE_ACTION_PENDING); }, TRADE_RETCODE_INVALID},
    {"price_within_deviation", [] { return buy().price(kAsk + 0.00020); }, TRADE_RETCODE_DONE},
    {"price_beyond_deviation", [] { return buy().price(kAsk + 0.00021); }, TRADE_RETCODE_REQUOTE},
    {"buy_priced_at_the_bid_within_deviation", [] { return buy().price(kBid); }, TRADE_RETCODE_DONE},
    {"price_zero_under_instant_execution", [] { return buy().price(0); }, TRADE_RETCODE_INVALID_PRICE},
    {"price_negative", [] { return buy().price(-1.1); }, TRADE_RETCODE_INVALID_PRICE},
    {"price_nan", [] { return buy().price(kNaN); }, TRADE_RETCODE_INVALID_PRICE},
    {"price_far_under_market_execution", [] { return buy().price(kAsk + 0.005); }, TRADE_RETCODE_DONE,
     market_execution},
    {"buy_sl_at_stops_level", [] { return buy().sl(kBid - 0.00010); }, TRADE_RETCODE_DONE},
    {"buy_sl_beyond_stops_level", [] { return buy().sl(kBid - 0.00100); }, TRADE_RETCODE_DONE},
    {"buy_sl_inside_stops_level", [] { return buy().sl(kBid - 0.00009); }, TRADE_RETCODE_INVALID_STOPS},
    {"buy_sl_above_bid", [] { return buy().sl(kBid + 0.00100); }, TRADE_RETCODE_INVALID_STOPS},
    {"buy_tp_at_stops_level", [] { return buy().tp(kBid + 0.00010); }, TRADE_RETCODE_DONE},
    {"buy_tp_below_bid", [] { return buy().tp(kBid - 0.00100); }, TRADE_RETCODE_INVALID_STOPS},
    {"sell_sl_at_stops_level", [] { return sell().sl(kAsk + 0.00010); }, TRADE_RETCODE_DONE},
    {"sell_sl_below_ask", [] { return sell().sl(kAsk - 0.00100); }, TRADE_RETCODE_INVALID_STOPS},
    {"sell_tp_above_ask", [] { return sell().tp(kAsk + 0.00100); }, TRADE_RETCODE_INVALID_STOPS},
    {"sl_at_the_bid_without_stops_level", [] { return buy().sl(kBid); }, TRADE_RETCODE_INVALID_STOPS,
     [] { sim::update_symbol("EURUSD", [](SymbolInfo& s) { s.trade_stops_level = 0; }); }},
    {"sl_a_point_off_without_stops_level", [] { return buy().sl(kBid - 0.00001); }, TRADE_RETCODE_DONE,
     [] { sim::update_symbol("EURUSD", [](SymbolInfo& s) { s.trade_stops_level = 0; }); }},
    {"sl_negative", [] { return buy().sl(-1); }, TRADE_RETCODE_INVALID_STOPS},
    {"sl_nan", [] { return buy().sl(kNaN); }, TRADE_RETCODE_INVALID_STOPS},
    {"not_enough_margin", [] { return market_deal("XAUUSD", ORDER_TYPE_BUY, 10, 2500.30); },
     TRADE_RETCODE_NO_MONEY},
    {"enough_margin", [] { return market_deal("XAUUSD", ORDER_TYPE_BUY, 0.3, 2500.30); }, TRADE_RETCODE_DONE},
    {"no_quotes", [] { return buy(); }, TRADE_RETCODE_PRICE_OFF,
     [] { sim::set_tick_missing("EURUSD", true); }},
};

class OpenTest : public TradingTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenTest, AnswersAndAccountAfterwards) {
    const OpenCase& c = GetParam();
    // Must come before the send, since it changes the symbol or the quotes the request is judged
    // against.
    c.setup();
    const auto r = order_send(c.request());
    // A refused trade still yields a result carrying a retcode. An empty result means the request
    // got no trade answer at all, and the reason is then in last_error().
    ASSERT_TRUE(r) << last_error().str();
    EXPECT_EQ(r->retcode, c.retcode) << r->comment;
    EXPECT_EQ(r->comment, retcode_comment(c.retcode));
    // The balance holds in the successful rows too: opening realizes nothing, and the spread shows
    // up only as floating loss until the close.
    EXPECT_EQ(balance(), 10000.0);
    EXPECT_EQ(positions().size(), c.retcode == TRADE_RETCODE_DONE ? 1u : 0u);
    if (c.retcode != TRADE_RETCODE_DONE) {
        // No order or deal is created for a refusal, so both tickets stay zero.
        EXPECT_EQ(r->order, 0u);
        EXPECT_EQ(r->deal, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenTest, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The table tests compare replies with retcode_comment() itself, so a changed text would pass
// there unnoticed. This table is what pins the wording.
TEST_F(TradingTest, RefusalCommentsAreFixedPerCode) {
    const std::pair<int, const char*> table[] = {
        {TRADE_RETCODE_DONE, "Request executed"},
        {TRADE_RETCODE_INVALID, "Invalid request"},
        {TRADE_RETCODE_INVALID_VOLUME, "Invalid volume"},
        {TRADE_RETCODE_INVALID_PRICE, "Invalid price"},
        {TRADE_RETCODE_INVALID_STOPS, "Invalid stops"},
        {TRADE_RETCODE_NO_MONEY, "No money"},
        {TRADE_RETCODE_REQUOTE, "Requote"},
        {TRADE_RETCODE_INVALID_FILL, "Unsupported filling mode"},
        {TRADE_RETCODE_PRICE_OFF, "No prices"},
        {TRADE_RETCODE_NO_CHANGES, "No changes"},
        {TRADE_RETCODE_POSITION_CLOSED, "Position closed"},
        {TRADE_RETCODE_INVALID_CLOSE_VOLUME, "Invalid close volume"},
        {TRADE_RETCODE_INVALID_ORDER, "Invalid order"},
    };
    for (const auto& [code, text] : table) EXPECT_STREQ(retcode_comment(code), text) << code;
}

TEST_F(TradingTest, FillRecordsThePositionAsTheServerDoes) {
    // It asks for 1.10027, 15 points above the Ask. The checks below expect 1.10012, so the
    // requested price only decides acceptance and the market price decides the fill.
    const TradeRequest request = buy().price(kAsk + 0.00015);  // within the deviation: fills at the market
    const auto r = order_send(request);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->retcode, TRADE_RETCODE_DONE);
    EXPECT_EQ(r->price, kAsk);
    EXPECT_EQ(r->volume, 0.1);
    EXPECT_EQ(r->bid, kBid);
    EXPECT_EQ(r->ask, kAsk);
    EXPECT_NE(r->deal, 0u);
    EXPECT_NE(r->deal, r->order);
    // The result carries the request back as sent, with the asked price and not the filled one.
    EXPECT_EQ(r->request.str(), request.str());

    const auto all = positions();
    ASSERT_EQ(all.size(), 1u);
    const TradePosition& p = all[0];
    // A position takes the ticket of the order that opened it, not that of the deal. This is why
    // the order number in the reply can serve later as the position's ticket.
    EXPECT_EQ(p.ticket, r->order);
    EXPECT_EQ(p.identifier, p.ticket);
    EXPECT_EQ(p.type, POSITION_TYPE_BUY);
    EXPECT_EQ(p.reason, POSITION_REASON_EXPERT);
    // buy() passes neither a magic number nor a comment, so both values come from the
    // market_deal() helper and change with it.
    EXPECT_EQ(p.magic, 123456u);
    EXPECT_EQ(p.comment, "AI_Trade_BUY");
    EXPECT_EQ(p.symbol, "EURUSD");
    EXPECT_EQ(p.volume, 0.1);
    EXPECT_EQ(p.price_open, kAsk);
    // An open buy is valued at the Bid, the price it would close at, so it starts 12 points below
    // its opening price.
    EXPECT_EQ(p.price_current, kBid);
    EXPECT_EQ(p.time, mt5test::kStartSeconds);
    EXPECT_EQ(p.sl, 0.0);
    EXPECT_EQ(p.tp, 0.0);

    const auto second = order_send(sell());
    ASSERT_TRUE(second);
    // Tickets grow from one trade to the next, and positions() lists the older position first, so
    // the new sell is at index 1.
    EXPECT_GT(second->order, r->order);
    EXPECT_GT(second->deal, r->deal);
    EXPECT_EQ(positions().at(1).price_open, kBid);
}

TEST_F(TradingTest, UnroundedLevelsAreStoredOnTheSymbolsGrid) {
    // The levels are computed in floating point and may miss the nearest double to 2498.30 or
    // 2504.30 by a last bit. The exact comparisons below pass only if the stored levels are
    // rounded to the symbol's price step.
    const auto r = order_send(
        market_deal("XAUUSD", ORDER_TYPE_BUY, 0.1, 2500.30, 2500.30 - 200 * 0.01, 2500.30 + 400 * 0.01));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->retcode, TRADE_RETCODE_DONE);
    EXPECT_EQ(positions().at(0).sl, 2498.30);
    EXPECT_EQ(positions().at(0).tp, 2504.30);
}

struct CommentCase {
    const char* name;
    std::string comment;
    // False means order_send() gives no result at all, unlike a refusal, which comes with a
    // retcode.
    bool sent;
};

class CommentTest : public TradingTest, public ::testing::WithParamInterface<CommentCase> {};

// The limit is 29 characters, not bytes: 29 of the CJK character take 87 bytes in UTF-8 and pass,
// while 30 plain letters take only 30 bytes and fail.
TEST_P(CommentTest, LongCommentsNeverReachTheTerminal) {
    const auto r = order_send(buy().comment(GetParam().comment));
    EXPECT_EQ(r.has_value(), GetParam().sent);
    if (GetParam().sent) {
        EXPECT_EQ(r->retcode, TRADE_RETCODE_DONE);
        EXPECT_EQ(positions().at(0).comment, GetParam().comment);
    } else {
        // An overlong comment is reported through last_error() with code -2, and no position is
        // opened. An accepted one must be stored uncut.
        EXPECT_EQ(last_error().str(), "(-2, 'Invalid \"comment\" argument')");
        EXPECT_TRUE(positions().empty());
    }
}

// The count is of copies of the string, not of bytes, which matters for multi-byte characters. A
// count of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, CommentTest,
                         ::testing::Values(CommentCase{"empty", "", true},
                                           CommentCase{"chars_29", repeat("x", 29), true},
                                           CommentCase{"chars_30", repeat("x", 30), false},
                                           CommentCase{"cjk_29", repeat("平", 29), true},
                                           CommentCase{"cjk_30", repeat("平", 30), false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- closing ----

struct CloseCase {
    const char* name;
    // Takes the open position, because the ticket is known only after the test has opened it.
    std::function<TradeRequest(const TradePosition&)> request;
    int retcode;
    double volume_left;  // 0: the position is gone
    // Balance after the request, from a start of 10000. With 100000 units per lot, closing 0.1
    // loses 0.00012 * 100000 * 0.1 = 1.20 and leaves 9998.80; closing 0.04 loses 0.48 and leaves
    // 9999.52. Refused rows keep 10000.
    double balance;
    std::function<void()> setup = [] {};
};

// A buy of 0.1 EURUSD opened at 1.10012, valued at 1.10000: -1.20 USD.
const CloseCase kCloseCases[] = {
    {"whole", [](const TradePosition& p) { return close_deal(p, kBid); }, TRADE_RETCODE_DONE, 0, 9998.80},
    {"part", [](const TradePosition& p) { return close_deal(p, kBid).volume(0.04); }, TRADE_RETCODE_DONE,
     0.06, 9999.52},
    {"more_than_open", [](const TradePosition& p) { return close_deal(p, kBid).volume(0.2); },
     TRADE_RETCODE_INVALID_CLOSE_VOLUME, 0.1, 10000},
    {"same_side", [](const TradePosition& p) { return close_deal(p, kAsk).type(ORDER_TYPE_BUY); },
     TRADE_RETCODE_INVALID, 0.1, 10000},
    {"unknown_ticket", [](const TradePosition& p) { return close_deal(p, kBid).position(p.ticket + 1000); },
     TRADE_RETCODE_INVALID, 0.1, 10000},
    {"other_symbol", [](const TradePosition& p) { return close_deal(p, kBid).symbol("GBPUSD"); },
     TRADE_RETCODE_INVALID, 0.1, 10000},
    {"symbol_left_out",
     [](const TradePosition& p) {
         // Built from scratch to leave the symbol out while the ticket is right. Type 1 is a sell,
         // the correct side for closing a buy, so the refusal shows that a ticket alone does not
         // identify the deal.
         return TradeRequest{}
             .action(TRADE_ACTION_DEAL)
             .volume(0.1)
             .position(p.ticket)
             .type(1)
             .price(kBid)
             .type_filling(1);
     },
     TRADE_RETCODE_INVALID, 0.1, 10000},
    {"volume_zero", [](const TradePosition& p) { return close_deal(p, kBid).volume(0); },
     TRADE_RETCODE_INVALID_VOLUME, 0.1, 10000},
    {"volume_off_step", [](const TradePosition& p) { return close_deal(p, kBid).volume(0.015); },
     TRADE_RETCODE_INVALID_VOLUME, 0.1, 10000},
    {"price_beyond_deviation", [](const TradePosition& p) { return close_deal(p, kBid - 0.00030); },
     TRADE_RETCODE_REQUOTE, 0.1, 10000},
    {"ioc_where_only_fok", [](const TradePosition& p) { return close_deal(p, kBid); },
     TRADE_RETCODE_INVALID_FILL, 0.1, 10000, [] { filling(SYMBOL_FILLING_FOK); }},
    {"no_quotes", [](const TradePosition& p) { return close_deal(p, kBid); }, TRADE_RETCODE_PRICE_OFF, 0.1,
     10000, [] { sim::set_tick_missing("EURUSD", true); }},
};

class CloseTest : public TradingTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTest, AnswersAndAccountAfterwards) {
    const CloseCase& c = GetParam();
    const Ticket ticket = open("EURUSD", ORDER_TYPE_BUY, 0.1);
    // Runs only after the position is open. Done earlier, missing quotes or a restricted filling
    // mode could stop the opening instead of the close under test.
    c.setup();
    const auto r = order_send(c.request(positions().at(0)));
    ASSERT_TRUE(r) << last_error().str();
    EXPECT_EQ(r->retcode, c.retcode) << r->comment;
    // Compared with a small tolerance, as balance and remaining volume come from arithmetic: 0.1 -
    // 0.04 need not equal the literal 0.06 bit for bit.
    EXPECT_DOUBLE_EQ(balance(), c.balance);
    const auto left = positions();
    if (c.volume_left == 0) {
        EXPECT_TRUE(left.empty());
    } else {
        ASSERT_EQ(left.size(), 1u);
        // A partial close shrinks the same position and keeps its ticket, so a ticket held by the
        // caller remains valid for the rest.
        EXPECT_EQ(left[0].ticket, ticket);
        EXPECT_DOUBLE_EQ(left[0].volume, c.volume_left);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseTest, ::testing::ValuesIn(kCloseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TradingTest, CloseAnswersWithTheFillAndBooksTheDeal) {
    open("EURUSD", ORDER_TYPE_SELL, 0.1);
    // A copy, because the position is gone from positions() after the close and its ticket is
    // still needed below.
    const TradePosition p = positions().at(0);
    const auto r = order_send(close_deal(p, kAsk));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->retcode, TRADE_RETCODE_DONE);
    EXPECT_EQ(r->price, kAsk);  // a sell closes at the Ask
    EXPECT_EQ(r->volume, 0.1);
    // The closing order gets a ticket of its own; the link back to the position is the deal's
    // position_id, checked below.
    EXPECT_GT(r->order, p.ticket);
    const auto deals = sim::deals();
    // The opening is booked as a deal too, so the closing one is at index 1.
    ASSERT_EQ(deals.size(), 2u);
    EXPECT_EQ(deals[1].entry, DEAL_ENTRY_OUT);
    // The deal records the side that was traded, so closing a sell is booked as a buy.
    EXPECT_EQ(deals[1].type, DEAL_TYPE_BUY);
    EXPECT_EQ(deals[1].position_id, p.ticket);
    EXPECT_EQ(deals[1].ticket, r->deal);
    // Sold at 1.10000 and bought back at 1.10012: 12 points on 0.1 lot cost 1.20, the same as for
    // the buy in the table above.
    EXPECT_DOUBLE_EQ(deals[1].profit, -1.20);
    EXPECT_DOUBLE_EQ(balance(), 9998.80);
}

TEST_F(TradingTest, ClosedPositionIsRefusedAsClosed) {
    open("EURUSD", ORDER_TYPE_BUY, 0.1);
    const TradePosition p = positions().at(0);
    ASSERT_EQ(order_send(close_deal(p, kBid))->retcode, TRADE_RETCODE_DONE);
    // Taken after the first close, so the last check shows that the repeated request books no
    // second loss.
    const double after = balance();
    const auto again = order_send(close_deal(p, kBid));
    ASSERT_TRUE(again);
    // A ticket that once existed is told apart from one that never did: the unknown_ticket row
    // gets TRADE_RETCODE_INVALID instead.
    EXPECT_EQ(again->retcode, TRADE_RETCODE_POSITION_CLOSED);
    EXPECT_EQ(again->comment, "Position closed");
    EXPECT_EQ(balance(), after);
}

// Hedging: an opposite deal that lost its ticket opens a second position.
TEST_F(TradingTest, CloseWithoutTicketOpensAnOppositePosition) {
    open("EURUSD", ORDER_TYPE_BUY, 0.1);
    const auto r = order_send(market_deal("EURUSD", ORDER_TYPE_SELL, 0.1, kBid));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->retcode, TRADE_RETCODE_DONE);
    const auto all = positions();
    // Both positions stay open at full size, since without a ticket the sell is not matched
    // against the buy. Nothing is realized, hence the unchanged balance.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].type, POSITION_TYPE_BUY);
    EXPECT_EQ(all[1].type, POSITION_TYPE_SELL);
    EXPECT_EQ(balance(), 10000.0);
}

// ---- stop changes ----

struct ModifyCase {
    const char* name;
    // Takes just the ticket, since a stop change is addressed by position and needs neither volume
    // nor price.
    std::function<TradeRequest(Ticket)> request;
    int retcode;
    // Levels expected on the position afterwards, with 0 meaning no level. Refused rows repeat the
    // opening levels 1.09800 and 1.10300, so a change applied only in part would be caught.
    double sl_after;
    double tp_after;
};

// Sets neither symbol nor levels. The symbol is optional but must match when given. A level left
// out counts as zero and removes the existing one, so a request that moves only the SL must repeat
// the TP to keep it.
TradeRequest sltp(Ticket t) {
    return TradeRequest{}.action(TRADE_ACTION_SLTP).position(t);
}

// A buy with SL 1.09800 and TP 1.10300, the Bid at 1.10000.
const ModifyCase kModifyCases[] = {
    {"both", [](Ticket t) { return sltp(t).sl(1.09700).tp(1.10400); }, TRADE_RETCODE_DONE, 1.09700, 1.10400},
    {"only_sl_removes_tp", [](Ticket t) { return sltp(t).sl(1.09700); }, TRADE_RETCODE_DONE, 1.09700, 0},
    {"only_tp_removes_sl", [](Ticket t) { return sltp(t).tp(1.10400); }, TRADE_RETCODE_DONE, 0, 1.10400},
    {"neither_removes_both", [](Ticket t) { return sltp(t); }, TRADE_RETCODE_DONE, 0, 0},
    {"zeros_remove_both", [](Ticket t) { return sltp(t).sl(0).tp(0); }, TRADE_RETCODE_DONE, 0, 0},
    {"same_levels", [](Ticket t) { return sltp(t).sl(1.09800).tp(1.10300); }, TRADE_RETCODE_NO_CHANGES,
     1.09800, 1.10300},
    {"same_levels_unrounded", [](Ticket t) { return sltp(t).sl(1.0980000000001).tp(1.10300); },
     TRADE_RETCODE_NO_CHANGES, 1.09800, 1.10300},
    {"matching_symbol", [](Ticket t) { return sltp(t).symbol("EURUSD").sl(1.09700).tp(1.10300); },
     TRADE_RETCODE_DONE, 1.09700, 1.10300},
    {"other_symbol", [](Ticket t) { return sltp(t).symbol("GBPUSD").sl(1.09700).tp(1.10300); },
     TRADE_RETCODE_INVALID, 1.09800, 1.10300},
    {"sl_above_bid", [](Ticket t) { return sltp(t).sl(1.10050).tp(1.10300); }, TRADE_RETCODE_INVALID_STOPS,
     1.09800, 1.10300},
    {"sl_inside_stops_level", [](Ticket t) { return sltp(t).sl(1.09995).tp(1.10300); },
     TRADE_RETCODE_INVALID_STOPS, 1.09800, 1.10300},
    {"tp_below_bid", [](Ticket t) { return sltp(t).sl(1.09800).tp(1.09950); }, TRADE_RETCODE_INVALID_STOPS,
     1.09800, 1.10300},
    {"sl_negative", [](Ticket t) { return sltp(t).sl(-1.0).tp(1.10300); }, TRADE_RETCODE_INVALID_STOPS,
     1.09800, 1.10300},
    {"tp_nan", [](Ticket t) { return sltp(t).sl(1.09800).tp(kNaN); }, TRADE_RETCODE_INVALID_STOPS, 1.09800,
     1.10300},
    {"unknown_ticket", [](Ticket t) { return sltp(t + 1000).sl(1.09700); }, TRADE_RETCODE_INVALID, 1.09800,
     1.10300},
    {"position_left_out",
     [](Ticket) { return TradeRequest{}.action(TRADE_ACTION_SLTP).symbol("EURUSD").sl(1.097); },
     TRADE_RETCODE_INVALID, 1.09800, 1.10300},
};

class ModifyTest : public TradingTest, public ::testing::WithParamInterface<ModifyCase> {};

TEST_P(ModifyTest, AnswersAndLevelsAfterwards) {
    const ModifyCase& c = GetParam();
    // Opened with both levels set, so the rows can tell a level that was kept from one that was
    // removed.
    const Ticket t = open("EURUSD", ORDER_TYPE_BUY, 0.1, 1.09800, 1.10300);
    const auto r = order_send(c.request(t));
    ASSERT_TRUE(r) << last_error().str();
    EXPECT_EQ(r->retcode, c.retcode) << r->comment;
    EXPECT_EQ(r->comment, retcode_comment(c.retcode));
    const auto p = positions_get(t);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->size(), 1u);
    // An exact comparison works because levels are put on the price grid first. That rounding also
    // turns an SL of 1.0980000000001 into 1.09800, so the request counts as no change.
    EXPECT_EQ(p->at(0).sl, c.sl_after);
    EXPECT_EQ(p->at(0).tp, c.tp_after);
    EXPECT_EQ(balance(), 10000.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModifyTest, ::testing::ValuesIn(kModifyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TradingTest, SellLevelsAreCheckedFromTheAsk) {
    // A sell closes at the Ask, 1.10012, so with a stops level of 10 points the lowest valid SL is
    // 1.10022. 1.10021 is 9 points away and fails. Measured from the Bid it would be 21 points and
    // pass, which is what tells the two apart.
    const Ticket t = open("EURUSD", ORDER_TYPE_SELL, 0.1);
    EXPECT_EQ(order_send(sltp(t).sl(1.10010))->retcode, TRADE_RETCODE_INVALID_STOPS);  // below the Ask
    EXPECT_EQ(order_send(sltp(t).sl(1.10021))->retcode,
              TRADE_RETCODE_INVALID_STOPS);  // inside the stops level
    // The two refusals above left the position as it was, so the same ticket can be used again,
    // now with the SL exactly on the limit.
    EXPECT_EQ(order_send(sltp(t).sl(1.10022).tp(1.09900))->retcode, TRADE_RETCODE_DONE);
    EXPECT_EQ(positions().at(0).sl, 1.10022);
    EXPECT_EQ(positions().at(0).tp, 1.09900);
}

TEST_F(TradingTest, ChangeOfAClosedPositionIsRefusedAsClosed) {
    open("EURUSD", ORDER_TYPE_BUY, 0.1);
    const TradePosition p = positions().at(0);
    ASSERT_EQ(order_send(close_deal(p, kBid))->retcode, TRADE_RETCODE_DONE);
    // An SL of 1.09 is far enough below the Bid to be valid for an open buy, so the answer can
    // only come from the position being closed.
    const auto r = order_send(sltp(p.ticket).sl(1.09));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->retcode, TRADE_RETCODE_POSITION_CLOSED);
}

}  // namespace
