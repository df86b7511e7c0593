#pragma once
// A whole window logged in to a fresh simulated terminal, with the terminal's
// call log and the recorded message boxes at hand.
#include <string>
#include <vector>

#include "mt5/mt5.hpp"
#include "mt5/sim_control.hpp"
#include "shell/app.hpp"
#include "support/app_fixture.hpp"

namespace orderstest {

// A message box as "icon|type|title|message", so a mismatch prints readably.
std::string box_text(const tktest::Box& b);
std::vector<std::string> box_texts(const std::vector<tktest::Box>& boxes);

class OrdersTest : public tktest::AppTest {
protected:
    // Builds the window; nothing is connected yet.
    void SetUp() override;

    // Logs in the way the connection does and sets the flag; then the call
    // log starts empty.
    void login();
    // Logs in, with gold at 2000.30/2000.50 and the euro at 1.08500/1.08512.
    void login_at_known_prices();

    // The functions called since the log was last cleared, in order.
    static std::vector<std::string> functions();
    // The requests sent since then.
    static std::vector<mt5::TradeRequest> sent();
    // The one request sent (fails the test unless there is exactly one).
    static mt5::TradeRequest only_request();

    // After the last request: the positions table is rebuilt, then the account read.
    static void expect_table_then_account_after_send();

    // The boxes taken since the last call, as texts.
    static std::vector<std::string> take_boxes();

    // A position opened outside the panel at the current prices.
    static mt5::Ticket open(const std::string& symbol, int type, double volume = 0.1, double sl = 0,
                            double tp = 0);
    static bool is_open(mt5::Ticket ticket);
    // Closes every open position as if from another terminal.
    static void close_everything();
};

}  // namespace orderstest
