// The library's functions. Each call is logged, meets its injected latency
// and faults outside the terminal's lock, then runs under the lock.
#include <stdexcept>
#include <thread>

#include "mt5/mt5.hpp"
#include "mt5/terminal.hpp"
#include "mt5/text.hpp"

namespace mt5 {

namespace {

using detail::Fn;
using detail::Plan;
using detail::Session;
using detail::Terminal;

// One value per thread: a failure on one thread never shows up in another thread's last_error, and
// no lock is needed to read or write it.
thread_local Error t_last_error;

// Returns the plan so that the caller can apply its remaining parts, fail and forced. The lock is
// held only to log the call and take the plan, then released before the caller locks again for its
// body. Another thread's call can run in between, so nothing learned about the terminal before the
// second lock may be relied on.
Plan enter(Fn fn, std::string args, const TradeRequest* request = nullptr) {
    Terminal& t = Terminal::instance();
    Plan plan;
    {
        std::lock_guard lock(t.mutex());
        if (t.log().enabled())
            t.log().add(sim::Call{detail::fn_name(fn), std::move(args),
                                  request ? std::optional<TradeRequest>(*request) : std::nullopt,
                                  std::this_thread::get_id(), detail::now_msc()});
        plan = t.faults().take(fn);
    }
    // The sleep comes before the throw, so a call set to throw is delayed too. The exception
    // leaves t_last_error as the thread's previous call set it.
    if (plan.latency.count() > 0) std::this_thread::sleep_for(plan.latency);
    if (plan.throw_what) throw std::runtime_error(*plan.throw_what);
    return plan;
}

// A body run with Need::link can meet a session without an account and must test s.account()
// itself; one run with Need::account may dereference it.
enum class Need { link, account };

// Runs `body(terminal, session, error)` under the lock once the link is open
// and, for account calls, an account is logged in. The body reports a
// failure by returning no value and setting `error`.
template <class T, class Body>
std::optional<T> answer(const Plan& plan, Need need, Body&& body) {
    if (plan.fail) {
        t_last_error = *plan.fail;
        return std::nullopt;
    }
    Terminal& t = Terminal::instance();
    Error error;
    std::optional<T> out;
    try {
        std::lock_guard lock(t.mutex());
        if (!t.linked()) {
            error = detail::no_link();
        } else {
            // The session is fetched, and its account tested, only after sync and refresh have
            // run, so the body works on the state they leave behind. The link test comes first
            // because the session is dereferenced without a null check.
            t.sync();
            if (need == Need::account) t.refresh();
            Session& s = *t.session();
            if (need == Need::account && !s.account())
                error = detail::auth_failed();
            else
                out = body(t, s, error);
        }
    } catch (const std::exception& e) {
        // A throw from sync, refresh or the body ends up here with the lock already released by
        // unwinding; the caller sees a failed call, not an exception.
        out.reset();
        error = {RES_E_INTERNAL_FAIL, std::string("Internal IPC general error: ") + e.what()};
    }
    // Stored on success as well, where the untouched default clears the error of an earlier call.
    t_last_error = std::move(error);
    return out;
}

// These arguments go into the call log, so the password is masked before it gets there.
std::string credentials(std::int64_t login, const std::string& server) {
    return "login=" + std::to_string(login) + ", password='***', server=" + detail::quoted(server);
}

// Counts code points by skipping UTF-8 continuation bytes, whose top two bits are 10. In a
// two-byte character such as C3 A9, C3 counts and A9 does not, giving 1.
std::size_t characters(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

// Answers an order without touching the terminal: by throwing, by no value plus an error, or by a
// result carrying the given retcode. In the last case last_error reports success even if the
// retcode is a refusal.
std::optional<OrderSendResult> forced_answer(const sim::SendOutcome& o, const TradeRequest& request) {
    using Kind = sim::SendOutcome::Kind;
    if (o.kind == Kind::exception) throw std::runtime_error(o.comment);
    if (o.kind == Kind::no_result) {
        t_last_error = o.error;
        return std::nullopt;
    }
    OrderSendResult r;
    r.retcode = o.retcode;
    r.comment = o.comment;
    r.request = request;
    t_last_error = {};
    return r;
}

// The link calls: `body(terminal)` gives the outcome, under the lock.
template <class Body>
bool link_call(const Plan& plan, Body&& body) {
    // Unlike answer, this neither demands an open link nor syncs, since its bodies are what open
    // the link and log in. It also catches nothing: an exception from the body reaches the caller
    // and leaves t_last_error unchanged.
    if (plan.fail) {
        t_last_error = *plan.fail;
        return false;
    }
    Terminal& t = Terminal::instance();
    std::lock_guard lock(t.mutex());
    t_last_error = body(t);
    return t_last_error.code == RES_S_OK;
}

}  // namespace

bool initialize() {
    return link_call(enter(Fn::initialize, ""), [](Terminal& t) { return t.open(); });
}

bool initialize(std::int64_t login, const std::string& password, const std::string& server) {
    return link_call(enter(Fn::initialize, credentials(login, server)), [&](Terminal& t) {
        // Must be read before open() changes it. If the login then fails, only a link opened by
        // this very call is closed again; one that was already open stays open.
        const bool was_linked = t.linked();
        Error e = t.open();
        if (e.code == RES_S_OK) {
            e = t.authorize(login, password, server);
            if (e.code != RES_S_OK && !was_linked) t.close();
        }
        return e;
    });
}

bool login(std::int64_t login, const std::string& password, const std::string& server) {
    return link_call(enter(Fn::login, credentials(login, server)), [&](Terminal& t) {
        // Never opens the link itself; without one the login fails before the credentials are
        // looked at.
        return t.linked() ? t.authorize(login, password, server) : detail::no_link();
    });
}

void shutdown() {
    // The returned plan is dropped, so an injected failure has no effect here, while latency and
    // an injected exception still apply inside enter.
    enter(Fn::shutdown, "");
    Terminal& t = Terminal::instance();
    std::lock_guard lock(t.mutex());
    t.close();
    t_last_error = {};
}

Error last_error() {
    // enter does not write t_last_error, so logging this call cannot disturb the value being
    // returned. Reading does not clear it either: a second call gives the same error.
    enter(Fn::last_error, "");
    return t_last_error;
}

std::optional<Version> version() {
    return answer<Version>(enter(Fn::version, ""), Need::link, [](Terminal&, Session&, Error&) {
        return Version{500, 4755, "13 Feb 2025"};
    });
}

std::optional<AccountInfo> account_info() {
    return answer<AccountInfo>(enter(Fn::account_info, ""), Need::account, [](Terminal&, Session& s, Error&) {
        return detail::account_record(*s.account(), s.market);
    });
}

bool symbol_select(std::string_view symbol, bool enable) {
    const Plan plan = enter(Fn::symbol_select, detail::quoted(symbol) + ", " + (enable ? "True" : "False"));
    // An absent link, an unknown symbol and a refused removal all collapse to false; only
    // last_error tells them apart.
    return answer<bool>(plan, Need::link,
                        [&](Terminal&, Session& s, Error& e) -> std::optional<bool> {
                            if (!s.market.find(symbol)) {
                                e = detail::call_failed();
                                return std::nullopt;
                            }
                            if (enable) {
                                s.selected.emplace(symbol);
                                return true;
                            }
                            // A symbol with open positions stays in Market Watch.
                            if (const detail::Account* a = s.account())
                                for (const detail::Position& p : a->positions)
                                    if (p.symbol == symbol) {
                                        e = detail::call_failed();
                                        return std::nullopt;
                                    }
                            // Removing a symbol that is not selected changes nothing and still
                            // counts as success.
                            if (auto it = s.selected.find(symbol); it != s.selected.end())
                                s.selected.erase(it);
                            return true;
                        })
        .value_or(false);
}

std::optional<SymbolInfo> symbol_info(std::string_view symbol) {
    const Plan plan = enter(Fn::symbol_info, detail::quoted(symbol));
    return answer<SymbolInfo>(
        plan, Need::link, [&](Terminal&, Session& s, Error& e) -> std::optional<SymbolInfo> {
            const detail::Feed* f = s.market.find(symbol);
            if (!f) {
                e = detail::call_failed();
                return std::nullopt;
            }
            // A copy, so the live values and the tick values filled in below stay out of the
            // feed's own record.
            SymbolInfo i = f->info();
            const detail::Quote& q = f->quote();
            i.select = s.selected.count(i.name) > 0;
            i.bid = q.bid;
            i.ask = q.ask;
            i.time = q.time_msc / 1000;
            i.spread = f->spread_points();
            if (i.trade_calc_mode != SYMBOL_CALC_MODE_FUTURES) {
                // This call needs only the link, so there may be no account to supply a currency.
                const std::string currency = s.account() ? s.account()->currency : "USD";
                // The worth of one tick for one lot, in the profit currency: 0.00001 * 100000 = 1.
                // The profit side is converted at the Bid and the loss side at the Ask, and each
                // becomes 0 when no rate exists. Futures skip this and keep the tick value from
                // their own record.
                const double unit = i.trade_tick_size * i.trade_contract_size;
                i.trade_tick_value_profit =
                    unit * s.market.rate(i.currency_profit, currency, f, q.bid).value_or(0.0);
                i.trade_tick_value_loss =
                    unit * s.market.rate(i.currency_profit, currency, f, q.ask).value_or(0.0);
                i.trade_tick_value = i.trade_tick_value_profit;
            }
            return i;
        });
}

std::optional<Tick> symbol_info_tick(std::string_view symbol) {
    const Plan plan = enter(Fn::symbol_info_tick, detail::quoted(symbol));
    return answer<Tick>(plan, Need::link, [&](Terminal& t, Session& s, Error& e) -> std::optional<Tick> {
        const detail::Feed* f = s.market.find(symbol);
        // A symbol listed as priceless fails exactly like an unknown one, even though its feed
        // exists.
        if (!f || t.priceless().count(symbol)) {
            e = detail::call_failed();
            return std::nullopt;
        }
        const detail::Quote& q = f->quote();
        return Tick{q.time_msc / 1000, q.bid, q.ask, 0.0, 0, q.time_msc, TICK_FLAG_BID | TICK_FLAG_ASK, 0.0};
    });
}

std::optional<std::vector<TradePosition>> positions_get() {
    return answer<std::vector<TradePosition>>(enter(Fn::positions_get, ""), Need::account,
                                              [](Terminal&, Session& s, Error&) {
                                                  const detail::Account& a = *s.account();
                                                  std::vector<TradePosition> out;
                                                  out.reserve(a.positions.size());
                                                  // The records are built under one lock, so they are
                                                  // valued at the same quotes. An account without
                                                  // positions gives an empty list, while no value
                                                  // means that the call failed.
                                                  for (const detail::Position& p : a.positions)
                                                      out.push_back(detail::position_record(p, s.market, a));
                                                  return out;
                                              });
}

std::optional<std::vector<TradePosition>> positions_get(Ticket ticket) {
    const Plan plan = enter(Fn::positions_get, "ticket=" + std::to_string(ticket));
    return answer<std::vector<TradePosition>>(plan, Need::account, [&](Terminal&, Session& s, Error&) {
        detail::Account& a = *s.account();
        std::vector<TradePosition> out;
        // An unknown ticket gives an empty list with last_error at success, not a failure.
        if (const detail::Position* p = a.find(ticket))
            out.push_back(detail::position_record(*p, s.market, a));
        return out;
    });
}

std::optional<int> positions_total() {
    return answer<int>(enter(Fn::positions_total, ""), Need::account, [](Terminal&, Session& s, Error&) {
        return static_cast<int>(s.account()->positions.size());
    });
}

std::optional<OrderSendResult> order_send(const TradeRequest& request) {
    const Plan plan = enter(Fn::order_send, request.str(), &request);
    // The order of precedence is an injected failure, which answer reports, then a forced answer,
    // then the comment check. A forced answer therefore also covers requests whose comment is too
    // long. A comment of exactly kMaxCommentLength characters passes.
    if (!plan.fail) {
        if (plan.forced) return forced_answer(*plan.forced, request);
        // The library's own check: such a request never reaches the terminal.
        if (request.comment() && characters(*request.comment()) > kMaxCommentLength) {
            t_last_error = detail::invalid_argument("\"comment\"");
            return std::nullopt;
        }
    }
    return answer<OrderSendResult>(plan, Need::account, [&](Terminal& t, Session& s, Error&) {
        OrderSendResult r;
        const bool saved = t.change([&] {
            detail::Desk desk = t.desk(*s.account(), detail::now_msc());
            bool changed = false;
            r = detail::execute(desk, request, changed);
        });
        if (!saved) {
            // Nothing the trader is told is done may be missing after a restart.
            OrderSendResult refused;
            // Built afresh instead of editing r, so that of the executed result only the request
            // id and the two prices reach the caller. A refusal is still a returned value, so
            // callers must check the retcode as well as whether there is a result.
            refused.retcode = TRADE_RETCODE_ERROR;
            refused.comment = detail::retcode_comment(TRADE_RETCODE_ERROR);
            refused.request = request;
            refused.request_id = r.request_id;
            refused.bid = r.bid;
            refused.ask = r.ask;
            return refused;
        }
        return r;
    });
}

std::optional<std::vector<Rate>> copy_rates_from_pos(std::string_view symbol, int timeframe, int start_pos,
                                                     int count) {
    const Plan plan =
        enter(Fn::copy_rates_from_pos, detail::quoted(symbol) + ", " + std::to_string(timeframe) + ", " +
                                           std::to_string(start_pos) + ", " + std::to_string(count));
    return answer<std::vector<Rate>>(
        plan, Need::link, [&](Terminal& t, Session& s, Error& e) -> std::optional<std::vector<Rate>> {
            // The first bad argument wins, and the ordinals count the symbol as the 1st. These
            // checks run inside the body, so a missing link is reported ahead of a bad argument.
            if (detail::timeframe_seconds(timeframe) == 0)
                e = detail::invalid_argument("2nd unnamed");
            else if (start_pos < 0)
                e = detail::invalid_argument("3rd unnamed");
            else if (count <= 0)
                e = detail::invalid_argument("4th unnamed");
            if (e.code != RES_S_OK) return std::nullopt;
            detail::Feed* f = s.market.find(symbol);
            std::vector<Rate> rows;
            if (f && !t.barless().count(symbol)) rows = f->series(timeframe)->window(start_pos, count);
            // No bars is a failure here, unlike the empty list of positions_get. An unknown
            // symbol, a barless one and an empty window all give the same error.
            if (rows.empty()) {
                e = detail::call_failed();
                return std::nullopt;
            }
            return rows;
        });
}

}  // namespace mt5
