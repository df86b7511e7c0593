#pragma once
// The trading account: its positions and deals, and their value at the
// current prices (profit, margin, equity).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mt5/market.hpp"
#include "mt5/mt5.hpp"
#include "mt5/sim_control.hpp"

namespace mt5::detail {

struct Position {
    Ticket ticket = 0;
    std::int64_t time_msc = 0;
    std::int64_t time_update_msc = 0;
    int type = POSITION_TYPE_BUY;
    std::uint64_t magic = 0;
    int reason = POSITION_REASON_EXPERT;
    double volume = 0;
    double price_open = 0;
    double sl = 0;
    double tp = 0;
    std::string symbol;
    std::string comment;

    bool is_buy() const { return type == POSITION_TYPE_BUY; }
    bool operator==(const Position&) const = default;
};

struct Account {
    // The account itself.
    std::int64_t login = 0;
    std::string server;
    std::string name;
    std::string currency = "USD";
    int leverage = 100;
    double deposit = 0;         // balance of a fresh account
    std::string password_salt;  // hex
    std::string password_hash;  // hex of a keyed hash of the password
    // Changed by trading.
    double balance = 0;
    double credit = 0;
    std::vector<Position> positions;  // in opening order
    std::vector<sim::Deal> deals;     // oldest first

    Position* find(Ticket ticket);
    // A deal closed this position (as far as the kept deals go).
    bool closed(Ticket ticket) const;
};

void set_password(Account& account, std::string_view password);
bool password_matches(const Account& account, std::string_view password);

// Money in the account currency, to the cent.
double round_money(double x);

// The price a position closes at now: the Bid for a buy, the Ask for a sell.
double close_price(const Position& p, const Feed& feed);
// Profit of `volume` lots of the position closed at `price`, in the account
// currency; 0 when no symbol converts the symbol's profit currency.
double profit_at(const Position& p, double price, double volume, const Feed& feed, const Market& market,
                 const std::string& currency);
// Margin of `volume` lots of one side of the symbol, in the account currency;
// no value when no symbol converts it.
std::optional<double> margin_for(int type, double volume, const Feed& feed, const Market& market,
                                 const Account& account);

struct Valuation {
    double price_current = 0;
    double profit = 0;
    double margin = 0;
};
Valuation value(const Position& p, const Market& market, const Account& account);

AccountInfo account_record(const Account& account, const Market& market);
TradePosition position_record(const Position& p, const Market& market, const Account& account);

}  // namespace mt5::detail
