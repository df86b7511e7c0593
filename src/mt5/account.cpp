/*
 * Values positions and whole accounts at a market's current quotes, and makes and checks the
 * salted password hash. A closing price feeds the profit formula, profit and margin pass through
 * the market's conversion rate into the account currency, and the per-position results are summed
 * into equity and free margin. The functions keep no state and take no lock, so the caller must
 * keep the Account, Market and Feed unchanged during a call.
 */
#include "mt5/account.hpp"

#include <sodium.h>

#include <cmath>
#include <stdexcept>

namespace mt5::detail {

namespace {

std::string hex(const unsigned char* data, std::size_t n) {
    // sodium_bin2hex also writes a terminating NUL, so 32 bytes need 65 characters here; pop_back
    // then leaves 64.
    std::string out(n * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), data, n);
    out.pop_back();
    return out;
}

void init_sodium() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
}

// A keyed hash with the account's salt: the accounts file never holds the password.
std::string password_hash(std::string_view salt_hex, std::string_view password) {
    unsigned char salt[crypto_generichash_KEYBYTES];
    std::size_t salt_len = 0;
    // An unreadable, oversized or too short salt yields an empty hash, which password_matches
    // treats as a mismatch.
    if (sodium_hex2bin(salt, sizeof salt, salt_hex.data(), salt_hex.size(), nullptr, &salt_len, nullptr) !=
            0 ||
        salt_len < crypto_generichash_KEYBYTES_MIN)
        return {};
    unsigned char out[crypto_generichash_BYTES];
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(password.data()),
                       password.size(), salt, salt_len);
    return hex(out, sizeof out);
}

}  // namespace

// The pointer aims into the positions vector, so adding or removing a position can invalidate it.
Position* Account::find(Ticket ticket) {
    for (Position& p : positions)
        if (p.ticket == ticket) return &p;
    return nullptr;
}

bool Account::closed(Ticket ticket) const {
    for (auto it = deals.rbegin(); it != deals.rend(); ++it)
        if (it->position_id == ticket && it->entry == DEAL_ENTRY_OUT) return true;
    return false;
}

void set_password(Account& account, std::string_view password) {
    init_sodium();
    unsigned char salt[crypto_generichash_KEYBYTES];
    randombytes_buf(salt, sizeof salt);
    // The salt is new on each call, so salt and hash must be stored as a pair.
    account.password_salt = hex(salt, sizeof salt);
    account.password_hash = password_hash(account.password_salt, password);
}

bool password_matches(const Account& account, std::string_view password) {
    init_sodium();
    const std::string h = password_hash(account.password_salt, password);
    // The lengths must agree first, because sodium_memcmp reads h.size() bytes from both sides.
    // The empty test keeps a bad salt and an empty stored hash from comparing equal over zero
    // bytes.
    return !h.empty() && h.size() == account.password_hash.size() &&
           sodium_memcmp(h.data(), account.password_hash.data(), h.size()) == 0;
}

double round_money(double x) {
    return std::round(x * 100.0) / 100.0;
}

double close_price(const Position& p, const Feed& feed) {
    return p.is_buy() ? feed.quote().bid : feed.quote().ask;
}

double profit_at(const Position& p, double price, double volume, const Feed& feed, const Market& market,
                 const std::string& currency) {
    const SymbolInfo& s = feed.info();
    // The move is positive when the price went the position's way. A buy of 0.1 lots from 1.1000
    // to 1.1050 with a contract size of 100000 gives 0.0050 * 100000 * 0.1 = 50 in the profit
    // currency, before conversion.
    const double move = p.is_buy() ? price - p.price_open : p.price_open - price;
    if (s.trade_calc_mode == SYMBOL_CALC_MODE_FUTURES)  // tick value is in the account currency already
        return round_money(move / s.trade_tick_size * s.trade_tick_value * volume);
    const double amount = move * s.trade_contract_size * volume;
    const auto rate = market.rate(s.currency_profit, currency, &feed, price);
    return rate ? round_money(amount * *rate) : 0.0;
}

std::optional<double> margin_for(int type, double volume, const Feed& feed, const Market& market,
                                 const Account& account) {
    const SymbolInfo& s = feed.info();
    // Margin uses the opening side's price, the reverse of close_price. value passes a position
    // type here, so the buy constants of orders and positions must be equal.
    const double price = type == ORDER_TYPE_BUY ? feed.quote().ask : feed.quote().bid;
    const double units = volume * s.trade_contract_size;
    double amount = 0;
    const std::string* currency = &s.currency_profit;
    switch (s.trade_calc_mode) {
        case SYMBOL_CALC_MODE_FOREX:
            // Forex margin is counted in the margin currency, so no price enters: 0.1 lots of
            // 100000 at leverage 100 take 100 units.
            amount = units / account.leverage;
            currency = &s.currency_margin;
            break;
        case SYMBOL_CALC_MODE_FOREX_NO_LEVERAGE:
            amount = units;
            currency = &s.currency_margin;
            break;
        case SYMBOL_CALC_MODE_CFDLEVERAGE:
            amount = units * price / account.leverage;
            break;
        default:
            amount = units * price;
            break;  // CFD; futures and indices are priced alike here
    }
    const auto rate = market.rate(*currency, account.currency, &feed, price);
    if (!rate) return std::nullopt;
    return round_money(amount * *rate);
}

Valuation value(const Position& p, const Market& market, const Account& account) {
    const Feed* feed = market.find(p.symbol);
    if (!feed) return {};
    Valuation v;
    v.price_current = close_price(p, *feed);
    v.profit = profit_at(p, v.price_current, p.volume, *feed, market, account.currency);
    v.margin = margin_for(p.type, p.volume, *feed, market, account).value_or(0.0);
    return v;
}

AccountInfo account_record(const Account& account, const Market& market) {
    double profit = 0, margin = 0;
    for (const Position& p : account.positions) {
        // Margins add up without netting, so a buy and a sell of the same symbol both count in
        // full.
        const Valuation v = value(p, market, account);
        profit += v.profit;
        margin += v.margin;
    }
    AccountInfo a;
    a.login = account.login;
    a.trade_mode = ACCOUNT_TRADE_MODE_DEMO;
    a.leverage = account.leverage;
    a.limit_orders = 200;
    a.margin_so_mode = 0;
    a.margin_mode = ACCOUNT_MARGIN_MODE_RETAIL_HEDGING;
    a.currency_digits = 2;
    a.balance = account.balance;
    a.credit = account.credit;
    a.profit = round_money(profit);
    // Each figure builds on the rounded one before it, so the order matters: balance 10000, no
    // credit, profit 50 and margin 1000 give equity 10050, free margin 9050 and a level of 1005
    // percent.
    a.equity = round_money(a.balance + a.credit + a.profit);
    a.margin = round_money(margin);
    a.margin_free = round_money(a.equity - a.margin);
    a.margin_level = a.margin > 0 ? a.equity / a.margin * 100.0 : 0.0;
    a.margin_so_call = 50.0;
    a.margin_so_so = 30.0;
    a.name = account.name;
    a.server = account.server;
    a.currency = account.currency;
    a.company = "MetaQuotes Ltd.";
    return a;
}

TradePosition position_record(const Position& p, const Market& market, const Account& account) {
    // An unknown symbol leaves the current price and profit at 0, yet the position is still
    // reported.
    Valuation v;
    if (const Feed* feed = market.find(p.symbol)) {
        v.price_current = close_price(p, *feed);
        v.profit = profit_at(p, v.price_current, p.volume, *feed, market, account.currency);
    }
    TradePosition r;
    r.ticket = p.ticket;
    r.time = p.time_msc / 1000;
    r.time_msc = p.time_msc;
    r.time_update = p.time_update_msc / 1000;
    r.time_update_msc = p.time_update_msc;
    r.type = p.type;
    r.magic = p.magic;
    r.identifier = p.ticket;
    r.reason = p.reason;
    r.volume = p.volume;
    r.price_open = p.price_open;
    r.sl = p.sl;
    r.tp = p.tp;
    r.price_current = v.price_current;
    r.swap = 0;
    r.profit = v.profit;
    r.symbol = p.symbol;
    r.comment = p.comment;
    return r;
}

}  // namespace mt5::detail
