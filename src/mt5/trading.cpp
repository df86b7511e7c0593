/*
 * Carries out trade requests and price-driven closes on one account, through a Desk that brings
 * together the market, the account, the counters and the time. execute() hands a request to a
 * Dealer, which answers with the first check that fails and touches positions only when none does.
 * Requests and reached levels end in the same open_position() and close_position(), which do no
 * checking of their own and keep positions, balance and deals in step. Saving is left to the
 * caller, who learns from a flag whether a request changed anything. Prices and volumes are mostly
 * compared with small tolerances, because binary fractions are inexact.
 */
#include "mt5/trading.hpp"

#include <cmath>
#include <optional>

#include "base/numtext.hpp"
#include "mt5/limits.hpp"

namespace mt5::detail {

namespace {

// Volumes are compared with a tolerance: 0.07 / 0.01 is 7.000000000000001.
constexpr double kVolumeTolerance = 1e-7;
// Deals kept in memory; the oldest go beyond this.
constexpr std::size_t kMaxDealsInMemory = 100000;

// Clears the residue of a subtraction: 0.3 - 0.1 is 0.19999999999999998 and becomes 0.2.
double round_volume(double v) {
    return std::round(v * 1e8) / 1e8;
}

// Requests carry unrounded prices; they compare to a thousandth of a point.
double price_tolerance(const SymbolInfo& s) {
    // A point of 0.00001 gives 1e-8, far below one price step yet well above the rounding residue
    // of a price near 1.
    return s.point * 1e-3;
}

bool volume_valid(const SymbolInfo& s, double v) {
    if (!std::isfinite(v) || !(v > 0)) return false;
    if (v < s.volume_min - kVolumeTolerance || v > s.volume_max + kVolumeTolerance) return false;
    // Steps are counted from zero, not from volume_min. With a step of 0.01, 0.07 passes, while
    // 0.015 gives 1.5 steps and fails. A zero step ends in NaN, which fails the comparison as
    // well.
    const double steps = v / s.volume_step;
    return std::abs(steps - std::round(steps)) < 1e-6;
}

// The request names one filling policy; the symbol lists the allowed ones as bits.
bool filling_allowed(const SymbolInfo& s, int filling) {
    switch (filling) {
        case ORDER_FILLING_FOK:
            return (s.filling_mode & SYMBOL_FILLING_FOK) != 0;
        case ORDER_FILLING_IOC:
            return (s.filling_mode & SYMBOL_FILLING_IOC) != 0;
        case ORDER_FILLING_RETURN:
            // This policy is not looked up in filling_mode; the execution mode decides. A value
            // outside the three policies falls through to false.
            return s.trade_exemode == SYMBOL_TRADE_EXECUTION_MARKET ||
                   s.trade_exemode == SYMBOL_TRADE_EXECUTION_EXCHANGE;
    }
    return false;
}

// 0 when the request's price is acceptable for a deal at `market`. Instant
// execution requotes a price further than `deviation` points; market
// execution fills at the market whatever the request says.
int price_check(const SymbolInfo& s, const TradeRequest& r, double market) {
    // A price left out reads as 0: accepted for market execution, refused below for instant
    // execution. Negative and non-finite prices are refused for both.
    const double price = r.price().value_or(0.0);
    if (!std::isfinite(price) || price < 0) return TRADE_RETCODE_INVALID_PRICE;
    const bool instant = s.trade_exemode == SYMBOL_TRADE_EXECUTION_INSTANT ||
                         s.trade_exemode == SYMBOL_TRADE_EXECUTION_REQUEST;
    if (!instant) return 0;
    if (!(price > 0)) return TRADE_RETCODE_INVALID_PRICE;
    // With a deviation of 5 and a point of 0.00001 the limit is 0.00005001: against a market of
    // 1.10000, a price of 1.10005 is accepted and 1.10006 is requoted. The distance has no sign,
    // so a price that favours the client is requoted too.
    const double allowed = static_cast<double>(r.deviation().value_or(0)) * s.point + price_tolerance(s);
    return std::abs(price - market) > allowed ? TRADE_RETCODE_REQUOTE : 0;
}

struct Levels {
    double sl = 0;
    double tp = 0;
};

// The request's stop and target on the symbol's grid (a field left out is 0,
// no level); none when one is not a price.
std::optional<Levels> levels_of(const SymbolInfo& s, const TradeRequest& r) {
    const double sl = r.sl().value_or(0.0), tp = r.tp().value_or(0.0);
    // The sign test alone would let NaN through, since NaN < 0 is false.
    if (!std::isfinite(sl) || !std::isfinite(tp) || sl < 0 || tp < 0) return std::nullopt;
    // Rounded before the limit check and before modify() compares, so 1.234567 at 5 digits is
    // judged and stored as 1.23457.
    const Levels l{round_price(sl, s.digits), round_price(tp, s.digits)};
    if (l.sl > kMaxPrice || l.tp > kMaxPrice) return std::nullopt;
    return l;
}

// A buy's stop sits below and its target above the Bid it closes at, a
// sell's the other way round from the Ask, each at least the stops level away.
bool levels_allowed(const SymbolInfo& s, int type, const Levels& l, const Quote& q) {
    const double tol = price_tolerance(s);
    // With a stops level of 10 and a point of 0.00001 this is 0.00009999. For a buy at a Bid of
    // 1.10000, a stop at 1.09990 is far enough and one at 1.09991 is too close.
    const double min_distance = s.trade_stops_level * s.point - tol;
    // With a stops level of 0 min_distance is below zero, so the first test is what keeps a level
    // off the reference price and on its proper side.
    auto far_enough = [&](double distance) { return distance > tol && distance >= min_distance; };
    const bool buy = type == POSITION_TYPE_BUY;
    const double ref = buy ? q.bid : q.ask;
    if (l.sl > 0 && !far_enough(buy ? ref - l.sl : l.sl - ref)) return false;
    if (l.tp > 0 && !far_enough(buy ? l.tp - ref : ref - l.tp)) return false;
    return true;
}

void record_deal(Account& account, sim::Deal deal) {
    account.deals.push_back(std::move(deal));
}

// The reason a position closes at the feed's current quote; 0 while neither
// its stop nor its target is reached.
int level_reached(const Position& p, const Feed& feed, double& level) {
    if (p.symbol != feed.name()) return 0;
    const Quote& q = feed.quote();
    const double tol = price_tolerance(feed.info());
    // An unset level is 0 and has to be ruled out first: a sell's Ask is above 0 and would count
    // as a stop reached.
    const bool sl_hit = p.sl > 0 && (p.is_buy() ? q.bid <= p.sl + tol : q.ask >= p.sl - tol);
    const bool tp_hit = p.tp > 0 && (p.is_buy() ? q.bid >= p.tp - tol : q.ask <= p.tp + tol);
    // The stop is looked at first and wins if both match. The level is written only on a hit.
    if (sl_hit) {
        level = p.sl;
        return DEAL_REASON_SL;
    }
    if (tp_hit) {
        level = p.tp;
        return DEAL_REASON_TP;
    }
    return 0;
}

// One request on its way through the server.
class Dealer {
public:
    // The request and the flag are kept as references, so a Dealer must not outlive them. A
    // request id is used up even when the request is then refused.
    Dealer(Desk& desk, const TradeRequest& request, bool& changed)
        : d_(desk), r_(request), changed_(changed) {
        res_.request = request;
        res_.request_id = desk.counters.next_request_id++;
    }

    OrderSendResult run() {
        const int action = r_.action().value_or(0);
        // Position 0 counts as no position, so such a deal opens a new one.
        if (action == TRADE_ACTION_DEAL) return r_.position().value_or(0) ? close() : open();
        if (action == TRADE_ACTION_SLTP) return modify();
        return reply(TRADE_RETCODE_INVALID);
    }

private:
    // Ends refused and executed requests alike. A refusal still shows the Bid and Ask if feed()
    // found the symbol before it.
    OrderSendResult reply(int retcode) {
        res_.retcode = retcode;
        res_.comment = retcode_comment(retcode);
        return res_;
    }

    OrderSendResult done(const Fill& f, double volume, double price) {
        res_.deal = f.deal;
        res_.order = f.order;
        res_.volume = volume;
        res_.price = price;
        // Set only where the account has been altered; a refusal leaves the caller's flag as it
        // was.
        changed_ = true;
        return reply(TRADE_RETCODE_DONE);
    }

    // The symbol's feed, its quote copied into the result.
    const Feed* feed(std::string_view symbol) {
        const Feed* f = d_.market.find(symbol);
        if (f) {
            res_.bid = f->quote().bid;
            res_.ask = f->quote().ask;
        }
        return f;
    }

    // The set is optional: with a null pointer no symbol counts as unpriced.
    bool unpriced(const Feed& f) const { return d_.priceless && d_.priceless->count(f.name()) > 0; }

    // A type left out counts as a buy, so a close without one works on a sell position and is
    // refused on a buy.
    int deal_type() const { return r_.type().value_or(ORDER_TYPE_BUY); }

    // DEAL without a position: a new position, even opposite to an open one.
    OrderSendResult open() {
        // The order of the checks decides which code is reported: a bad volume is named even when
        // the symbol has no price either.
        const Feed* f = r_.symbol() ? feed(*r_.symbol()) : nullptr;
        if (!f) return reply(TRADE_RETCODE_INVALID);
        const SymbolInfo& s = f->info();
        const int type = deal_type();
        if (type != ORDER_TYPE_BUY && type != ORDER_TYPE_SELL) return reply(TRADE_RETCODE_INVALID_ORDER);
        const double volume = r_.volume().value_or(0.0);
        if (!volume_valid(s, volume)) return reply(TRADE_RETCODE_INVALID_VOLUME);
        if (!filling_allowed(s, r_.type_filling().value_or(ORDER_FILLING_FOK)))
            return reply(TRADE_RETCODE_INVALID_FILL);
        if (unpriced(*f)) return reply(TRADE_RETCODE_PRICE_OFF);
        // A buy pays the Ask and a sell gets the Bid. The fill, the margin and the result use this
        // price, not the requested one.
        const double market = type == ORDER_TYPE_BUY ? f->quote().ask : f->quote().bid;
        if (int code = price_check(s, r_, market)) return reply(code);
        const auto levels = levels_of(s, r_);
        // The order type can stand for the position type, as buy is 0 and sell is 1 in both.
        if (!levels || !levels_allowed(s, type, *levels, f->quote()))
            return reply(TRADE_RETCODE_INVALID_STOPS);
        const auto margin = margin_for(type, volume, *f, d_.market, d_.account);
        if (!margin) return reply(TRADE_RETCODE_REJECT);
        // Free margin equal to the need is enough; only less is refused.
        if (account_record(d_.account, d_.market).margin_free < *margin) return reply(TRADE_RETCODE_NO_MONEY);
        const Fill fill =
            open_position(d_, *f, type, volume, market, levels->sl, levels->tp, r_.magic().value_or(0),
                          r_.comment().value_or(""), POSITION_REASON_EXPERT);
        return done(fill, volume, market);
    }

    // DEAL with a position: an opposite deal for all or part of its volume.
    OrderSendResult close() {
        const Ticket ticket = *r_.position();
        Position* pos = d_.account.find(ticket);
        // A ticket the account has already closed gets its own code, apart from one it does not
        // know.
        if (!pos)
            return reply(d_.account.closed(ticket) ? TRADE_RETCODE_POSITION_CLOSED : TRADE_RETCODE_INVALID);
        // The symbol is required here and must be the position's own; modify() lets it be left
        // out.
        const Feed* f = r_.symbol() && *r_.symbol() == pos->symbol ? feed(pos->symbol) : nullptr;
        if (!f) return reply(TRADE_RETCODE_INVALID);
        const SymbolInfo& s = f->info();
        const int type = deal_type();
        if (type != ORDER_TYPE_BUY && type != ORDER_TYPE_SELL) return reply(TRADE_RETCODE_INVALID_ORDER);
        // A buy is closed by a sell and a sell by a buy; the same direction is refused.
        if ((type == ORDER_TYPE_BUY) == pos->is_buy()) return reply(TRADE_RETCODE_INVALID);
        const double volume = r_.volume().value_or(0.0);
        if (!volume_valid(s, volume)) return reply(TRADE_RETCODE_INVALID_VOLUME);
        // The tolerance lets a full close through when the volumes differ only by binary residue;
        // 0.3 against an open 0.2 is refused.
        if (volume > pos->volume + kVolumeTolerance) return reply(TRADE_RETCODE_INVALID_CLOSE_VOLUME);
        if (!filling_allowed(s, r_.type_filling().value_or(ORDER_FILLING_FOK)))
            return reply(TRADE_RETCODE_INVALID_FILL);
        if (unpriced(*f)) return reply(TRADE_RETCODE_PRICE_OFF);
        const double market = close_price(*pos, *f);
        if (int code = price_check(s, r_, market)) return reply(code);
        // pos points into the vector's contiguous storage, so the difference is its index. It must
        // not be used after close_position(), which may erase the entry.
        const auto index = static_cast<std::size_t>(pos - d_.account.positions.data());
        const Fill fill = close_position(d_, index, volume, market, DEAL_REASON_EXPERT,
                                         r_.magic().value_or(0), r_.comment().value_or(""));
        return done(fill, volume, market);
    }

    // SLTP: both levels as sent; a level left out is 0 and removes it.
    OrderSendResult modify() {
        const Ticket ticket = r_.position().value_or(0);
        Position* pos = ticket ? d_.account.find(ticket) : nullptr;
        if (!pos)
            return reply(ticket && d_.account.closed(ticket) ? TRADE_RETCODE_POSITION_CLOSED
                                                             : TRADE_RETCODE_INVALID);
        if (r_.symbol() && *r_.symbol() != pos->symbol) return reply(TRADE_RETCODE_INVALID);
        const Feed* f = feed(pos->symbol);
        if (!f) return reply(TRADE_RETCODE_INVALID);
        const auto levels = levels_of(f->info(), r_);
        if (!levels) return reply(TRADE_RETCODE_INVALID_STOPS);
        // Comes before the price and distance checks, so resending the current levels gives this
        // code even when the market has moved too close to them. Exact comparison works because
        // levels_of() has rounded the request.
        if (levels->sl == pos->sl && levels->tp == pos->tp) return reply(TRADE_RETCODE_NO_CHANGES);
        if (unpriced(*f)) return reply(TRADE_RETCODE_PRICE_OFF);
        if (!levels_allowed(f->info(), pos->type, *levels, f->quote()))
            return reply(TRADE_RETCODE_INVALID_STOPS);
        // Both levels change together, after the last check, so a refused request leaves neither
        // half applied.
        pos->sl = levels->sl;
        pos->tp = levels->tp;
        pos->time_update_msc = d_.now_msc;
        changed_ = true;
        return reply(TRADE_RETCODE_DONE);
    }

    Desk& d_;
    const TradeRequest& r_;
    bool& changed_;
    OrderSendResult res_;
};

}  // namespace

// The texts are literals, so the pointer stays valid for the whole run. The table also covers
// codes that Dealer does not reply with.
const char* retcode_comment(int retcode) {
    switch (retcode) {
        case TRADE_RETCODE_REQUOTE:
            return "Requote";
        case TRADE_RETCODE_REJECT:
            return "Request rejected";
        case TRADE_RETCODE_CANCEL:
            return "Request canceled";
        case TRADE_RETCODE_PLACED:
            return "Order placed";
        case TRADE_RETCODE_DONE:
            return "Request executed";
        case TRADE_RETCODE_DONE_PARTIAL:
            return "Request executed partially";
        case TRADE_RETCODE_ERROR:
            return "Request processing error";
        case TRADE_RETCODE_TIMEOUT:
            return "Request canceled by timeout";
        case TRADE_RETCODE_INVALID:
            return "Invalid request";
        case TRADE_RETCODE_INVALID_VOLUME:
            return "Invalid volume";
        case TRADE_RETCODE_INVALID_PRICE:
            return "Invalid price";
        case TRADE_RETCODE_INVALID_STOPS:
            return "Invalid stops";
        case TRADE_RETCODE_TRADE_DISABLED:
            return "Trade disabled";
        case TRADE_RETCODE_MARKET_CLOSED:
            return "Market closed";
        case TRADE_RETCODE_NO_MONEY:
            return "No money";
        case TRADE_RETCODE_PRICE_CHANGED:
            return "Prices changed";
        case TRADE_RETCODE_PRICE_OFF:
            return "No prices";
        case TRADE_RETCODE_INVALID_EXPIRATION:
            return "Invalid expiration";
        case TRADE_RETCODE_ORDER_CHANGED:
            return "Order state changed";
        case TRADE_RETCODE_TOO_MANY_REQUESTS:
            return "Too many requests";
        case TRADE_RETCODE_NO_CHANGES:
            return "No changes";
        case TRADE_RETCODE_SERVER_DISABLES_AT:
            return "AutoTrading disabled by server";
        case TRADE_RETCODE_CLIENT_DISABLES_AT:
            return "AutoTrading disabled by client";
        case TRADE_RETCODE_LOCKED:
            return "Request locked";
        case TRADE_RETCODE_FROZEN:
            return "Order or position frozen";
        case TRADE_RETCODE_INVALID_FILL:
            return "Unsupported filling mode";
        case TRADE_RETCODE_CONNECTION:
            return "No connection";
        case TRADE_RETCODE_ONLY_REAL:
            return "Only real accounts allowed";
        case TRADE_RETCODE_LIMIT_ORDERS:
            return "Orders limit reached";
        case TRADE_RETCODE_LIMIT_VOLUME:
            return "Volume limit reached";
        case TRADE_RETCODE_INVALID_ORDER:
            return "Invalid order";
        case TRADE_RETCODE_POSITION_CLOSED:
            return "Position closed";
        case TRADE_RETCODE_INVALID_CLOSE_VOLUME:
            return "Invalid close volume";
        case TRADE_RETCODE_CLOSE_ORDER_EXIST:
            return "Close order already exists";
        case TRADE_RETCODE_LIMIT_POSITIONS:
            return "Positions limit reached";
        case TRADE_RETCODE_REJECT_CANCEL:
            return "Order activation rejected";
        case TRADE_RETCODE_LONG_ONLY:
            return "Long positions only";
        case TRADE_RETCODE_SHORT_ONLY:
            return "Short positions only";
        case TRADE_RETCODE_CLOSE_ONLY:
            return "Close only";
        case TRADE_RETCODE_FIFO_CLOSE:
            return "FIFO close only";
        case TRADE_RETCODE_HEDGE_PROHIBITED:
            return "Hedging prohibited";
    }
    return "";
}

OrderSendResult execute(Desk& desk, const TradeRequest& request, bool& changed) {
    // The flag is only ever set to true, so the caller must start it at false.
    return Dealer(desk, request, changed).run();
}

Fill open_position(Desk& desk, const Feed& feed, int type, double volume, double price, double sl, double tp,
                   std::uint64_t magic, std::string comment, int reason) {
    // Braces evaluate left to right, so the order number is drawn first. The profit is 0 because
    // an opening deal realises none.
    Fill f{desk.counters.next_order++, desk.counters.next_deal++, 0.0};
    Position p;
    // The position takes the number of the order that opened it. The deal carries the same number
    // as its position id, which ties later closing deals to this one.
    p.ticket = f.order;
    p.time_msc = p.time_update_msc = desk.now_msc;
    p.type = type;
    p.magic = magic;
    p.reason = reason;
    p.volume = volume;
    p.price_open = price;
    p.sl = sl;
    p.tp = tp;
    p.symbol = feed.name();
    p.comment = comment;
    // Copied, as the deal below still reads p.symbol. Adding may move the storage, so earlier
    // pointers into positions are stale afterwards.
    desk.account.positions.push_back(p);
    record_deal(
        desk.account,
        sim::Deal{f.deal, f.order, desk.now_msc, type == ORDER_TYPE_BUY ? DEAL_TYPE_BUY : DEAL_TYPE_SELL,
                  DEAL_ENTRY_IN, reason, f.order, p.symbol, volume, price, 0.0, magic, std::move(comment)});
    return f;
}

Fill close_position(Desk& desk, std::size_t index, double volume, double price, int reason,
                    std::uint64_t magic, std::string comment) {
    Account& a = desk.account;
    Position& p = a.positions[index];
    const Feed* feed = desk.market.find(p.symbol);
    // The profit is worked out for the closed volume before the position shrinks. If the market
    // does not know the symbol it is 0, and the position closes all the same.
    Fill f{desk.counters.next_order++, desk.counters.next_deal++,
           feed ? profit_at(p, price, volume, *feed, desk.market, a.currency) : 0.0};
    // Rounded at each booking, so binary residue does not pile up over many deals.
    a.balance = round_money(a.balance + f.profit);
    // Recorded before the erase below, because p refers into the vector. The deal runs opposite to
    // the position and carries its ticket.
    record_deal(a, sim::Deal{f.deal, f.order, desk.now_msc, p.is_buy() ? DEAL_TYPE_SELL : DEAL_TYPE_BUY,
                             DEAL_ENTRY_OUT, reason, p.ticket, p.symbol, volume, price, f.profit, magic,
                             std::move(comment)});
    // Closing 0.1 of 0.3 leaves 0.2 open under the same ticket; closing all 0.3 leaves 0 and
    // removes the position.
    const double rest = round_volume(p.volume - volume);
    if (rest <= kVolumeTolerance) {
        // Later positions move down by one, and trigger_levels() counts on that.
        a.positions.erase(a.positions.begin() + static_cast<std::ptrdiff_t>(index));
    } else {
        p.volume = rest;
        p.time_update_msc = desk.now_msc;
    }
    return f;
}

void book_balance(Desk& desk, double amount, std::string comment) {
    Account& a = desk.account;
    // The sign gives the direction: 500 and then -200 on a balance of 1000 make 1300. The deal has
    // order and position 0, since no trade lies behind it.
    a.balance = round_money(a.balance + amount);
    record_deal(a, sim::Deal{desk.counters.next_deal++, 0, desk.now_msc, DEAL_TYPE_BALANCE, DEAL_ENTRY_IN,
                             DEAL_REASON_CLIENT, 0, "", 0.0, 0.0, amount, 0, std::move(comment)});
}

void trim_deals(Account& account) {
    // At 100000 deals the first 10000 go and 90000 stay, so the vector is not shifted again until
    // 10000 more have come. record_deal() appends, which keeps the oldest in front.
    if (account.deals.size() >= kMaxDealsInMemory)
        account.deals.erase(account.deals.begin(), account.deals.begin() + kMaxDealsInMemory / 10);
}

bool levels_reached(const Account& account, const Feed& feed) {
    // Filled by level_reached() and not used, as only the yes or no counts here. Nothing is
    // changed, so sync() can ask before it starts a transaction.
    double level = 0;
    for (const Position& p : account.positions)
        if (level_reached(p, feed, level)) return true;
    return false;
}

bool has_levels(const Account& account, std::string_view symbol) {
    // Looks at no price: it only tells whether this symbol has a level worth watching.
    for (const Position& p : account.positions)
        if (p.symbol == symbol && (p.sl > 0 || p.tp > 0)) return true;
    return false;
}

// A buy closes at the Bid once the Bid reaches its stop or target, a sell at
// the Ask; exactly at the level counts.
bool trigger_levels(Desk& desk, const Feed& feed) {
    auto& positions = desk.account.positions;
    bool any = false;
    // The index moves on only when a position stays. A full close erases entry i and the next
    // position takes its place, so stepping on would skip it.
    for (std::size_t i = 0; i < positions.size();) {
        const Position& p = positions[i];
        double level = 0;
        const int reason = level_reached(p, feed, level);
        if (!reason) {
            ++i;
            continue;
        }
        // Built before the close, while p still refers to this position.
        std::string comment = std::string(reason == DEAL_REASON_SL ? "[sl " : "[tp ") +
                              base::fixed(level, feed.info().digits) + "]";
        // The fill is at the quote, not at the level: a buy with its stop at 1.0950 and a Bid of
        // 1.0940 closes at 1.0940, while the comment names the stop.
        close_position(desk, i, p.volume, close_price(p, feed), reason, p.magic, std::move(comment));
        any = true;
    }
    return any;
}

}  // namespace mt5::detail
