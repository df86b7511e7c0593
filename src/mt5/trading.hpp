#pragma once
// The trade server's side of order_send on a hedging account: validation,
// fills, closes, stop changes, and stops and targets reached by the price.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "mt5/account.hpp"
#include "mt5/market.hpp"
#include "mt5/mt5.hpp"

namespace mt5::detail {

// Ticket counters of the server. Orders and deals count apart; a position
// takes the ticket of the order that opened it.
struct Counters {
    Ticket next_order = 1000001;
    Ticket next_deal = 5000001;
    std::uint32_t next_request_id = 1;
};

// What one trading operation works on, all under the terminal's lock.
struct Desk {
    Market& market;
    Account& account;
    Counters& counters;
    std::int64_t now_msc;
    const std::set<std::string, std::less<>>* priceless = nullptr;  // symbols without quotes
};

// The server's fixed comment for a return code ("Request executed", "Invalid volume").
const char* retcode_comment(int retcode);

// The server's answer to a request that reached it. `changed` is set when
// the account changed (a fill, a close, a stop change).
OrderSendResult execute(Desk& desk, const TradeRequest& request, bool& changed);

struct Fill {
    Ticket order = 0;
    Ticket deal = 0;
    double profit = 0;
};
Fill open_position(Desk& desk, const Feed& feed, int type, double volume, double price, double sl, double tp,
                   std::uint64_t magic, std::string comment, int reason);
// Closes `volume` lots of the position at `index` at `price` and books the profit.
Fill close_position(Desk& desk, std::size_t index, double volume, double price, int reason,
                    std::uint64_t magic, std::string comment);
void book_balance(Desk& desk, double amount, std::string comment);

// Drops the oldest deals from memory once there are very many; the database
// keeps them.
void trim_deals(Account& account);
// Whether the feed's current quote reaches a stop or target of the account.
bool levels_reached(const Account& account, const Feed& feed);
// Whether any position on the symbol has a stop or a target.
bool has_levels(const Account& account, std::string_view symbol);
// Closes the positions on `feed` whose stop or target the current quote has
// reached; true when any closed.
bool trigger_levels(Desk& desk, const Feed& feed);

}  // namespace mt5::detail
