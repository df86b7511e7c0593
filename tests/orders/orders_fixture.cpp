/*
 * Brings the window under test to a known state, acts on the simulated terminal and reads back
 * what happened. Setup builds the window, and a login then empties the terminal's call log, so the
 * functions that read this log see what happens after that point. Positions are opened and closed
 * directly in the simulator, as activity from outside the window.
 */
#include "orders/orders_fixture.hpp"

#include <algorithm>

namespace orderstest {

std::string box_text(const tktest::Box& b) {
    return b.icon + "|" + b.type + "|" + b.title + "|" + b.message;
}

std::vector<std::string> box_texts(const std::vector<tktest::Box>& boxes) {
    std::vector<std::string> out;
    for (const auto& b : boxes) out.push_back(box_text(b));
    return out;
}

void OrdersTest::SetUp() {
    AppTest::SetUp();
    make_app();
}

void OrdersTest::login() {
    log_in_terminal();
    // A fatal failure inside a helper returns from that helper alone, so it has to be checked here
    // before going on.
    if (::testing::Test::HasFatalFailure()) return;
    mt5::sim::clear_calls();
}

void OrdersTest::login_at_known_prices() {
    login();
    if (::testing::Test::HasFatalFailure()) return;
    mt5::sim::set_tick("XAUUSD", 2000.30, 2000.50);
    mt5::sim::set_tick("EURUSD", 1.08500, 1.08512);
    mt5::sim::clear_calls();
}

void OrdersTest::expect_table_then_account_after_send() {
    const std::vector<std::string> f = functions();
    // base() of the reverse match points just past the last order_send, or at begin() if there is
    // none. For order_send, positions_get, account_info it gives index 1, where both searches
    // below start.
    auto send = std::find(f.rbegin(), f.rend(), "order_send").base();
    ASSERT_NE(send, f.begin()) << "nothing sent";
    auto positions = std::find(send, f.end(), "positions_get");
    auto account = std::find(send, f.end(), "account_info");
    ASSERT_NE(positions, f.end()) << "no positions rebuild";
    ASSERT_NE(account, f.end()) << "no account refresh";
    EXPECT_LT(positions - f.begin(), account - f.begin());
}

std::vector<std::string> OrdersTest::functions() {
    std::vector<std::string> out;
    for (const auto& c : mt5::sim::calls()) out.push_back(c.function);
    return out;
}

std::vector<mt5::TradeRequest> OrdersTest::sent() {
    std::vector<mt5::TradeRequest> out;
    for (const auto& c : mt5::sim::calls())
        if (c.request) out.push_back(*c.request);
    return out;
}

mt5::TradeRequest OrdersTest::only_request() {
    auto all = sent();
    // ASSERT needs a void function, so a wrong count is recorded here and an empty list still
    // yields a blank request.
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? mt5::TradeRequest{} : all.front();
}

std::vector<std::string> OrdersTest::take_boxes() {
    return box_texts(tktest::boxes().take());
}

mt5::Ticket OrdersTest::open(const std::string& symbol, int type, double volume, double sl, double tp) {
    mt5::sim::OutsidePosition p;
    p.symbol = symbol;
    p.type = type;
    p.volume = volume;
    p.sl = sl;
    p.tp = tp;
    return mt5::sim::add_position(p);
}

bool OrdersTest::is_open(mt5::Ticket ticket) {
    auto found = mt5::positions_get(ticket);
    return found && !found->empty();
}

void OrdersTest::close_everything() {
    auto all = mt5::positions_get();
    ASSERT_TRUE(all);
    for (const auto& p : *all) mt5::sim::close_position(p.ticket);
}

}  // namespace orderstest
