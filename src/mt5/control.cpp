// The simulated terminal's control functions. Each takes the terminal's lock.
#include <cmath>
#include <stdexcept>

#include "mt5/limits.hpp"
#include "mt5/sim_control.hpp"
#include "mt5/terminal.hpp"
#include "mt5/text.hpp"

namespace mt5::sim {

namespace {

using detail::Terminal;

// Members are initialised in the order they are declared, so t must stay before the lock that uses
// it. The lock lasts until the caller's scope ends. std::mutex is not recursive: a function
// holding a Locked must not call another that takes one.
struct Locked {
    Terminal& t = Terminal::instance();
    std::lock_guard<std::mutex> lock{t.mutex()};
};

// Throws before initialisation, then syncs, so callers work on the session as it stands after the
// sync. Use the reference under the lock.
detail::Session& loaded(Terminal& t) {
    if (!t.session()) throw std::logic_error("simulated terminal: not initialized");
    t.sync();
    return *t.session();
}

detail::Account& logged_in(Terminal& t) {
    detail::Account* a = loaded(t).account();
    if (!a) throw std::logic_error("simulated terminal: no account logged in");
    return *a;
}

detail::Feed& feed(Terminal& t, std::string_view symbol) {
    detail::Feed* f = loaded(t).market.find(symbol);
    if (!f) throw std::invalid_argument("simulated terminal: unknown symbol " + std::string(symbol));
    return *f;
}

// Asks the terminal itself and not the session's market, as feed does, so contract terms can be
// read and edited before initialisation.
detail::SymbolSpec& contract(Terminal& t, std::string_view symbol) {
    detail::SymbolSpec* s = t.symbol(symbol);
    if (!s) throw std::invalid_argument("simulated terminal: unknown symbol " + std::string(symbol));
    return *s;
}

// An unknown name throws, so a misspelt one cannot quietly set up a fault that does not fire.
detail::Fn function(std::string_view name) {
    const auto fn = detail::fn_from_name(name);
    if (!fn) throw std::invalid_argument("simulated terminal: no function " + std::string(name));
    return *fn;
}

// The lower limit is kAlways; zero is refused on its own.
void check_times(int times) {
    if (times == 0 || times < kAlways) throw std::invalid_argument("simulated terminal: bad repeat count");
}

// A price the database takes back.
bool price_valid(double price, int digits) {
    return detail::shows_as_price(price, digits) && detail::round_price(price, digits) <= detail::kMaxPrice;
}

// A stop or target: on the grid it is 0 (none) or a price.
bool level_valid(double level, int digits) {
    return level >= 0 && detail::round_price(level, digits) <= detail::kMaxPrice;
}

// A new tick on the feed; stops and targets it reaches execute.
void tick(Terminal& t, detail::Feed& f, double bid, double ask) {
    const int digits = f.info().digits;
    if (!std::isfinite(bid) || !std::isfinite(ask) || !(bid > 0) || ask < bid ||
        !detail::shows_as_price(bid, digits))
        throw std::invalid_argument("simulated terminal: bad prices for " + f.name());
    f.set(bid, ask, detail::now_msc());
    bool reached = false;
    for (const detail::Account& a : t.session()->accounts) reached = reached || detail::levels_reached(a, f);
    if (reached) t.change([&] { t.trigger(f); });
}

// Turns a false result of change() into an exception, for callers that must not report success
// without a commit.
void saved(bool committed) {
    if (!committed) throw std::runtime_error("simulated terminal: cannot save the account");
}

void mark(std::set<std::string, std::less<>>& symbols, std::string_view symbol, bool on) {
    if (on)
        symbols.emplace(symbol);
    else if (auto it = symbols.find(symbol); it != symbols.end())
        symbols.erase(it);
}

void check_spec(const SymbolInfo& s) {
    const bool ok = s.digits >= 0 && s.digits <= 8 && s.point > 0 && s.trade_tick_size > 0 &&
                    s.trade_contract_size > 0 && s.volume_min > 0 && s.volume_step > 0 &&
                    s.volume_max >= s.volume_min && s.volume_max <= detail::kMaxVolume && s.spread >= 0 &&
                    s.trade_stops_level >= 0 && !s.currency_profit.empty() && !s.currency_margin.empty();
    if (!ok) throw std::invalid_argument("simulated terminal: bad contract terms for " + s.name);
}

}  // namespace

void reset(const Options& options) {
    Locked l;
    l.t.reset(options);
}

void flush() {
    Locked l;  // every change is committed before its call returns
}

Options options() {
    Locked l;
    return l.t.options();
}

void set_random_walk(bool on) {
    Locked l;
    // The walk may be switched before initialisation, so this tests for a session instead of using
    // loaded, which would throw.
    if (l.t.session()) l.t.sync();  // the walk so far counts, whatever comes next
    l.t.set_random_walk(on);
}

// ---- prices ----

void set_tick(std::string_view symbol, double bid, double ask) {
    Locked l;
    tick(l.t, feed(l.t, symbol), bid, ask);
}

// Keeps the current spread: at 1.1000/1.1002, a new bid of 1.2000 gives an ask of 1.2002.
void set_bid(std::string_view symbol, double bid) {
    Locked l;
    detail::Feed& f = feed(l.t, symbol);
    tick(l.t, f, bid, bid + (f.quote().ask - f.quote().bid));
}

// Moves both sides by the same amount, so the spread stays. A negative delta that takes the bid to
// zero or below is refused by tick.
void step_bid(std::string_view symbol, double delta) {
    Locked l;
    detail::Feed& f = feed(l.t, symbol);
    tick(l.t, f, f.quote().bid + delta, f.quote().ask + delta);
}

void set_bars(std::string_view symbol, int timeframe, std::vector<Rate> rows) {
    Locked l;
    detail::Series* s = feed(l.t, symbol).series(timeframe);
    if (!s) throw std::invalid_argument("simulated terminal: unsupported timeframe");
    // Times must rise strictly, so a repeated time is refused too. Empty and one-row lists skip
    // the loop and pass. Checking before replace leaves the old bars in place on an error.
    for (std::size_t i = 1; i < rows.size(); ++i)
        if (rows[i].time <= rows[i - 1].time)
            throw std::invalid_argument("simulated terminal: bars out of order");
    s->replace(std::move(rows));
}

std::vector<Rate> bar_series(BarShape shape, int count, double base, double step, std::int64_t end,
                             int timeframe) {
    return detail::shaped_bars(shape, count, base, step, end, timeframe);
}

// ---- symbols ----

SymbolInfo symbol_spec(std::string_view symbol) {
    Locked l;
    return contract(l.t, symbol).info;
}

// Works on a copy: an edit that throws, renames the symbol or fails the check leaves the stored
// terms untouched. With a session open, the symbol's feed is given the new terms as well.
void update_symbol(std::string_view symbol, const std::function<void(SymbolInfo&)>& edit) {
    SymbolInfo info = symbol_spec(symbol);
    edit(info);  // outside the lock: the edit may call the library
    if (info.name != symbol) throw std::invalid_argument("simulated terminal: a symbol keeps its name");
    check_spec(info);
    Locked l;
    detail::SymbolSpec& s = contract(l.t, symbol);
    s.info = std::move(info);
    if (l.t.session())
        if (detail::Feed* f = l.t.session()->market.find(symbol)) f->set_spec(s);
}

void set_tick_missing(std::string_view symbol, bool missing) {
    Locked l;
    // Called for its exception alone: an unknown symbol is refused instead of entering the set.
    contract(l.t, symbol);
    mark(l.t.priceless(), symbol, missing);
}

void set_bars_missing(std::string_view symbol, bool missing) {
    Locked l;
    contract(l.t, symbol);
    mark(l.t.barless(), symbol, missing);
}

// ---- faults ----

void fail(std::string_view function_name, int code, int times) {
    fail(function_name, detail::error_for(code), times);
}

// The name and the count are checked before the lock is taken. Shutdown and last_error are refused
// here, while throw_from accepts them.
void fail(std::string_view function_name, Error error, int times) {
    const detail::Fn fn = function(function_name);
    if (fn == detail::Fn::shutdown || fn == detail::Fn::last_error)
        throw std::invalid_argument("simulated terminal: " + std::string(function_name) + " cannot fail");
    check_times(times);
    Locked l;
    l.t.faults().fail(fn, std::move(error), times);
}

void throw_from(std::string_view function_name, std::string what, int times) {
    const detail::Fn fn = function(function_name);
    check_times(times);
    Locked l;
    l.t.faults().throw_from(fn, std::move(what), times);
}

void set_latency(std::string_view function_name, std::chrono::milliseconds delay) {
    // The name "*" becomes nullopt without passing through function(), which looks up single
    // functions.
    const std::optional<detail::Fn> fn =
        function_name == "*" ? std::nullopt : std::optional<detail::Fn>(function(function_name));
    Locked l;
    l.t.faults().latency(fn, delay);
}

SendOutcome SendOutcome::result(int retcode, std::string comment) {
    SendOutcome o;
    o.kind = Kind::result;
    o.retcode = retcode;
    o.comment = std::move(comment);
    return o;
}

SendOutcome SendOutcome::none(Error error) {
    SendOutcome o;
    o.kind = Kind::no_result;
    o.error = std::move(error);
    return o;
}

// The exception's text travels in comment, the field that result uses for its own comment.
SendOutcome SendOutcome::exception(std::string what) {
    SendOutcome o;
    o.kind = Kind::exception;
    o.comment = std::move(what);
    return o;
}

void force_send(SendOutcome outcome, int times) {
    if (times <= 0) throw std::invalid_argument("simulated terminal: bad repeat count");
    Locked l;
    l.t.faults().force_send(std::move(outcome), times);
}

void clear_faults() {
    Locked l;
    l.t.faults().clear();
}

// ---- account ----

Ticket add_position(const OutsidePosition& p) {
    Locked l;
    logged_in(l.t);
    detail::Feed& f = feed(l.t, p.symbol);
    const bool buy = p.type == POSITION_TYPE_BUY;
    if ((!buy && p.type != POSITION_TYPE_SELL) || !std::isfinite(p.volume) || !(p.volume > 0) ||
        p.volume > detail::kMaxVolume || p.comment.size() > detail::kMaxCommentBytes)
        throw std::invalid_argument("simulated terminal: bad outside position");
    const double price = p.price_open.value_or(buy ? f.quote().ask : f.quote().bid);
    const int digits = f.info().digits;
    if (!price_valid(price, digits) || !level_valid(p.sl, digits) || !level_valid(p.tp, digits))
        throw std::invalid_argument("simulated terminal: bad outside position prices");
    detail::Fill fill;
    saved(l.t.change([&] {
        // The session as it is now: another program's changes are in it.
        detail::Desk d = l.t.desk(*l.t.session()->account(), detail::now_msc());
        fill = detail::open_position(d, f, p.type, p.volume, detail::round_price(price, digits),
                                     detail::round_price(p.sl, digits), detail::round_price(p.tp, digits),
                                     p.magic, p.comment, POSITION_REASON_CLIENT);
    }));
    return fill.order;
}

// Returns false when the logged-in account has no such ticket or the symbol has no feed. The
// position is looked up inside the change, so it is found in the session the change works on.
bool close_position(Ticket ticket) {
    Locked l;
    logged_in(l.t);
    bool closed = false;
    saved(l.t.change([&] {
        detail::Account& a = *l.t.session()->account();
        detail::Position* p = a.find(ticket);
        if (!p) return;
        const detail::Feed* f = l.t.session()->market.find(p->symbol);
        if (!f) return;
        detail::Desk d = l.t.desk(a, detail::now_msc());
        // The pointer from find is turned into an index into a.positions, which the closing call
        // takes. Passing the position's own volume closes it whole.
        detail::close_position(d, static_cast<std::size_t>(p - a.positions.data()), p->volume,
                               detail::close_price(*p, *f), DEAL_REASON_CLIENT, p->magic, "");
        closed = true;
    }));
    return closed;
}

// A negative amount is booked as a withdrawal; zero counts as a deposit.
void deposit(double amount) {
    if (!std::isfinite(amount)) throw std::invalid_argument("simulated terminal: bad amount");
    Locked l;
    logged_in(l.t);
    saved(l.t.change([&] {
        detail::Desk d = l.t.desk(*l.t.session()->account(), detail::now_msc());
        detail::book_balance(d, amount, amount >= 0 ? "Deposit" : "Withdrawal");
    }));
}

std::vector<Deal> deals() {
    Locked l;
    return logged_in(l.t).deals;
}

// ---- call log ----

std::string Call::text() const {
    return function + "(" + args + ")";
}

std::vector<Call> calls() {
    Locked l;
    // The log is copied while the lock is held, so the caller's list is unaffected by later calls.
    const auto& all = l.t.log().calls();
    return {all.begin(), all.end()};
}

std::size_t count_calls(std::string_view function_name) {
    Locked l;
    return l.t.log().count(function_name);
}

void clear_calls() {
    Locked l;
    l.t.log().clear();
}

}  // namespace mt5::sim
