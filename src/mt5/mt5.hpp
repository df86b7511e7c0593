#pragma once
// The panel's only way to the trading account: a client library with the
// terminal library's functions, records, constants and failure conventions.
//
// Failure shows in the return value (false, or an empty std::optional); the
// reason is read with last_error(), which every call overwrites and which is
// kept per calling thread. A positions list that is merely empty is an empty
// vector, not an empty optional. Safe to call from several threads at once.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mt5 {

using Ticket = std::uint64_t;

// ---- last_error() codes ----
inline constexpr int RES_S_OK = 1;
inline constexpr int RES_E_FAIL = -1;
inline constexpr int RES_E_INVALID_PARAMS = -2;
inline constexpr int RES_E_NO_MEMORY = -3;
inline constexpr int RES_E_NOT_FOUND = -4;
inline constexpr int RES_E_INVALID_VERSION = -5;
inline constexpr int RES_E_AUTH_FAILED = -6;
inline constexpr int RES_E_UNSUPPORTED = -7;
inline constexpr int RES_E_AUTO_TRADING_DISABLED = -8;
inline constexpr int RES_E_INTERNAL_FAIL = -10000;
inline constexpr int RES_E_INTERNAL_FAIL_SEND = -10001;
inline constexpr int RES_E_INTERNAL_FAIL_RECEIVE = -10002;
inline constexpr int RES_E_INTERNAL_FAIL_INIT = -10003;
inline constexpr int RES_E_INTERNAL_FAIL_CONNECT = -10004;
inline constexpr int RES_E_INTERNAL_FAIL_TIMEOUT = -10005;

// ---- timeframes ----
inline constexpr int TIMEFRAME_M1 = 1;
inline constexpr int TIMEFRAME_M5 = 5;
inline constexpr int TIMEFRAME_M15 = 15;
inline constexpr int TIMEFRAME_M30 = 30;
inline constexpr int TIMEFRAME_H1 = 0x4000 | 1;
inline constexpr int TIMEFRAME_H2 = 0x4000 | 2;
inline constexpr int TIMEFRAME_H4 = 0x4000 | 4;
inline constexpr int TIMEFRAME_H6 = 0x4000 | 6;
inline constexpr int TIMEFRAME_H8 = 0x4000 | 8;
inline constexpr int TIMEFRAME_H12 = 0x4000 | 12;
inline constexpr int TIMEFRAME_D1 = 0x4000 | 24;
inline constexpr int TIMEFRAME_W1 = 0x8000 | 1;
inline constexpr int TIMEFRAME_MN1 = 0xC000 | 1;

// ---- trade requests ----
inline constexpr int TRADE_ACTION_DEAL = 1;
inline constexpr int TRADE_ACTION_PENDING = 5;
inline constexpr int TRADE_ACTION_SLTP = 6;
inline constexpr int TRADE_ACTION_MODIFY = 7;
inline constexpr int TRADE_ACTION_REMOVE = 8;
inline constexpr int TRADE_ACTION_CLOSE_BY = 10;

inline constexpr int ORDER_TYPE_BUY = 0;
inline constexpr int ORDER_TYPE_SELL = 1;
inline constexpr int ORDER_TYPE_BUY_LIMIT = 2;
inline constexpr int ORDER_TYPE_SELL_LIMIT = 3;
inline constexpr int ORDER_TYPE_BUY_STOP = 4;
inline constexpr int ORDER_TYPE_SELL_STOP = 5;
inline constexpr int ORDER_TYPE_BUY_STOP_LIMIT = 6;
inline constexpr int ORDER_TYPE_SELL_STOP_LIMIT = 7;
inline constexpr int ORDER_TYPE_CLOSE_BY = 8;

inline constexpr int ORDER_FILLING_FOK = 0;
inline constexpr int ORDER_FILLING_IOC = 1;
inline constexpr int ORDER_FILLING_RETURN = 2;

inline constexpr int ORDER_TIME_GTC = 0;
inline constexpr int ORDER_TIME_DAY = 1;
inline constexpr int ORDER_TIME_SPECIFIED = 2;
inline constexpr int ORDER_TIME_SPECIFIED_DAY = 3;

// symbol_info().filling_mode is a set of these bits, unlike the request's
// type_filling, which is one ORDER_FILLING_* value.
inline constexpr int SYMBOL_FILLING_FOK = 1;
inline constexpr int SYMBOL_FILLING_IOC = 2;

inline constexpr int POSITION_TYPE_BUY = 0;
inline constexpr int POSITION_TYPE_SELL = 1;
inline constexpr int POSITION_REASON_CLIENT = 0;
inline constexpr int POSITION_REASON_MOBILE = 1;
inline constexpr int POSITION_REASON_WEB = 2;
inline constexpr int POSITION_REASON_EXPERT = 3;

inline constexpr int DEAL_TYPE_BUY = 0;
inline constexpr int DEAL_TYPE_SELL = 1;
inline constexpr int DEAL_TYPE_BALANCE = 2;
inline constexpr int DEAL_ENTRY_IN = 0;
inline constexpr int DEAL_ENTRY_OUT = 1;
inline constexpr int DEAL_ENTRY_INOUT = 2;
inline constexpr int DEAL_ENTRY_OUT_BY = 3;
inline constexpr int DEAL_REASON_CLIENT = 0;
inline constexpr int DEAL_REASON_MOBILE = 1;
inline constexpr int DEAL_REASON_WEB = 2;
inline constexpr int DEAL_REASON_EXPERT = 3;
inline constexpr int DEAL_REASON_SL = 4;
inline constexpr int DEAL_REASON_TP = 5;
inline constexpr int DEAL_REASON_SO = 6;

inline constexpr int ACCOUNT_TRADE_MODE_DEMO = 0;
inline constexpr int ACCOUNT_TRADE_MODE_CONTEST = 1;
inline constexpr int ACCOUNT_TRADE_MODE_REAL = 2;
inline constexpr int ACCOUNT_MARGIN_MODE_RETAIL_NETTING = 0;
inline constexpr int ACCOUNT_MARGIN_MODE_EXCHANGE = 1;
inline constexpr int ACCOUNT_MARGIN_MODE_RETAIL_HEDGING = 2;

inline constexpr int SYMBOL_CALC_MODE_FOREX = 0;
inline constexpr int SYMBOL_CALC_MODE_FUTURES = 1;
inline constexpr int SYMBOL_CALC_MODE_CFD = 2;
inline constexpr int SYMBOL_CALC_MODE_CFDINDEX = 3;
inline constexpr int SYMBOL_CALC_MODE_CFDLEVERAGE = 4;
inline constexpr int SYMBOL_CALC_MODE_FOREX_NO_LEVERAGE = 5;

inline constexpr int SYMBOL_TRADE_EXECUTION_REQUEST = 0;
inline constexpr int SYMBOL_TRADE_EXECUTION_INSTANT = 1;
inline constexpr int SYMBOL_TRADE_EXECUTION_MARKET = 2;
inline constexpr int SYMBOL_TRADE_EXECUTION_EXCHANGE = 3;

inline constexpr int TICK_FLAG_BID = 2;
inline constexpr int TICK_FLAG_ASK = 4;
inline constexpr int TICK_FLAG_LAST = 8;
inline constexpr int TICK_FLAG_VOLUME = 16;
inline constexpr int TICK_FLAG_BUY = 32;
inline constexpr int TICK_FLAG_SELL = 64;

// ---- trade server return codes ----
inline constexpr int TRADE_RETCODE_REQUOTE = 10004;
inline constexpr int TRADE_RETCODE_REJECT = 10006;
inline constexpr int TRADE_RETCODE_CANCEL = 10007;
inline constexpr int TRADE_RETCODE_PLACED = 10008;
inline constexpr int TRADE_RETCODE_DONE = 10009;
inline constexpr int TRADE_RETCODE_DONE_PARTIAL = 10010;
inline constexpr int TRADE_RETCODE_ERROR = 10011;
inline constexpr int TRADE_RETCODE_TIMEOUT = 10012;
inline constexpr int TRADE_RETCODE_INVALID = 10013;
inline constexpr int TRADE_RETCODE_INVALID_VOLUME = 10014;
inline constexpr int TRADE_RETCODE_INVALID_PRICE = 10015;
inline constexpr int TRADE_RETCODE_INVALID_STOPS = 10016;
inline constexpr int TRADE_RETCODE_TRADE_DISABLED = 10017;
inline constexpr int TRADE_RETCODE_MARKET_CLOSED = 10018;
inline constexpr int TRADE_RETCODE_NO_MONEY = 10019;
inline constexpr int TRADE_RETCODE_PRICE_CHANGED = 10020;
inline constexpr int TRADE_RETCODE_PRICE_OFF = 10021;
inline constexpr int TRADE_RETCODE_INVALID_EXPIRATION = 10022;
inline constexpr int TRADE_RETCODE_ORDER_CHANGED = 10023;
inline constexpr int TRADE_RETCODE_TOO_MANY_REQUESTS = 10024;
inline constexpr int TRADE_RETCODE_NO_CHANGES = 10025;
inline constexpr int TRADE_RETCODE_SERVER_DISABLES_AT = 10026;
inline constexpr int TRADE_RETCODE_CLIENT_DISABLES_AT = 10027;
inline constexpr int TRADE_RETCODE_LOCKED = 10028;
inline constexpr int TRADE_RETCODE_FROZEN = 10029;
inline constexpr int TRADE_RETCODE_INVALID_FILL = 10030;
inline constexpr int TRADE_RETCODE_CONNECTION = 10031;
inline constexpr int TRADE_RETCODE_ONLY_REAL = 10032;
inline constexpr int TRADE_RETCODE_LIMIT_ORDERS = 10033;
inline constexpr int TRADE_RETCODE_LIMIT_VOLUME = 10034;
inline constexpr int TRADE_RETCODE_INVALID_ORDER = 10035;
inline constexpr int TRADE_RETCODE_POSITION_CLOSED = 10036;
inline constexpr int TRADE_RETCODE_INVALID_CLOSE_VOLUME = 10038;
inline constexpr int TRADE_RETCODE_CLOSE_ORDER_EXIST = 10039;
inline constexpr int TRADE_RETCODE_LIMIT_POSITIONS = 10040;
inline constexpr int TRADE_RETCODE_REJECT_CANCEL = 10041;
inline constexpr int TRADE_RETCODE_LONG_ONLY = 10042;
inline constexpr int TRADE_RETCODE_SHORT_ONLY = 10043;
inline constexpr int TRADE_RETCODE_CLOSE_ONLY = 10044;
inline constexpr int TRADE_RETCODE_FIFO_CLOSE = 10045;
inline constexpr int TRADE_RETCODE_HEDGE_PROHIBITED = 10046;

// The outcome of the calling thread's last call. Its text never holds a password.
struct Error {
    int code = RES_S_OK;
    std::string text = "Success";
    // The library's tuple form: (-6, 'Terminal: Authorization failed').
    std::string str() const;
    friend bool operator==(const Error&, const Error&) = default;
};

// The terminal's version, build and release date.
struct Version {
    int terminal_version = 0;
    int build = 0;
    std::string release_date;
    std::string str() const;  // (500, 4755, '13 Feb 2025')
};

struct AccountInfo {
    std::int64_t login = 0;
    int trade_mode = ACCOUNT_TRADE_MODE_DEMO;
    int leverage = 0;
    int limit_orders = 0;
    int margin_so_mode = 0;  // percent
    bool trade_allowed = true;
    bool trade_expert = true;
    int margin_mode = ACCOUNT_MARGIN_MODE_RETAIL_HEDGING;
    int currency_digits = 2;
    bool fifo_close = false;
    double balance = 0;
    double credit = 0;
    double profit = 0;  // floating profit of the open positions
    double equity = 0;  // balance + credit + profit
    double margin = 0;
    double margin_free = 0;   // equity - margin
    double margin_level = 0;  // equity / margin * 100; 0 without margin
    double margin_so_call = 0;
    double margin_so_so = 0;
    double margin_initial = 0;
    double margin_maintenance = 0;
    double assets = 0;
    double liabilities = 0;
    double commission_blocked = 0;
    std::string name;
    std::string server;
    std::string currency;
    std::string company;
};

struct SymbolInfo {
    std::string name;
    std::string description;
    std::string path;  // e.g. Forex\EURUSD
    std::string currency_base;
    std::string currency_profit;
    std::string currency_margin;
    bool select = false;
    bool visible = false;
    int digits = 0;
    double point = 0;
    int spread = 0;  // current spread in points
    bool spread_float = false;
    int chart_mode = 0;  // bars built on the Bid
    int trade_calc_mode = SYMBOL_CALC_MODE_FOREX;
    int trade_exemode = SYMBOL_TRADE_EXECUTION_INSTANT;
    int trade_stops_level = 0;  // points
    int filling_mode = SYMBOL_FILLING_FOK | SYMBOL_FILLING_IOC;
    double trade_contract_size = 0;
    double trade_tick_size = 0;
    double trade_tick_value = 0;  // one tick of one lot, account currency
    double trade_tick_value_profit = 0;
    double trade_tick_value_loss = 0;
    double volume_min = 0;
    double volume_max = 0;
    double volume_step = 0;
    double swap_long = 0;
    double swap_short = 0;
    std::int64_t time = 0;  // of the last tick
    double bid = 0;
    double ask = 0;
    double last = 0;
};

struct Tick {
    std::int64_t time = 0;  // seconds since 1970, UTC
    double bid = 0;
    double ask = 0;
    double last = 0;
    std::uint64_t volume = 0;
    std::int64_t time_msc = 0;
    int flags = 0;
    double volume_real = 0;
};

struct TradePosition {
    Ticket ticket = 0;
    std::int64_t time = 0;
    std::int64_t time_msc = 0;
    std::int64_t time_update = 0;
    std::int64_t time_update_msc = 0;
    int type = POSITION_TYPE_BUY;
    std::uint64_t magic = 0;
    Ticket identifier = 0;  // equals ticket
    int reason = POSITION_REASON_EXPERT;
    double volume = 0;
    double price_open = 0;
    double sl = 0;  // 0: no level
    double tp = 0;
    double price_current = 0;  // Bid for a buy, Ask for a sell
    double swap = 0;
    double profit = 0;  // account currency
    std::string symbol;
    std::string comment;
    std::string external_id;
};

// One bar, fields in the library's order. Readable by name, by index with
// at() (0 time, 1 open, 2 high, 3 low, 4 close, 5 tick_volume, 6 spread,
// 7 real_volume) and with get<I>().
struct Rate {
    std::int64_t time = 0;  // start of the bar, seconds since 1970, UTC
    double open = 0;
    double high = 0;
    double low = 0;
    double close = 0;
    std::uint64_t tick_volume = 0;
    std::int32_t spread = 0;
    std::uint64_t real_volume = 0;

    static constexpr std::size_t size() { return 8; }
    static const char* field_name(std::size_t i);  // "time", "open", ...
    double at(std::size_t i) const;                // throws std::out_of_range
    friend bool operator==(const Rate&, const Rate&) = default;
};

template <std::size_t I>
constexpr auto get(const Rate& r) {
    static_assert(I < Rate::size());
    if constexpr (I == 0)
        return r.time;
    else if constexpr (I == 1)
        return r.open;
    else if constexpr (I == 2)
        return r.high;
    else if constexpr (I == 3)
        return r.low;
    else if constexpr (I == 4)
        return r.close;
    else if constexpr (I == 5)
        return r.tick_volume;
    else if constexpr (I == 6)
        return r.spread;
    else
        return r.real_volume;
}

// A trade request. Fields left unset are absent (the terminal reads them as 0);
// which fields were set, and in which order, is kept for the call log.
// Setters return the request, so a request reads as one chain:
//   TradeRequest{}.action(TRADE_ACTION_SLTP).position(t).sl(1.0825)
class TradeRequest {
public:
    enum class Field : std::uint8_t {
        action,
        magic,
        order,
        symbol,
        volume,
        price,
        stoplimit,
        sl,
        tp,
        deviation,
        type,
        type_filling,
        type_time,
        expiration,
        comment,
        position,
        position_by,
    };
    static constexpr std::size_t kFieldCount = 17;
    static const char* field_name(Field f);

    TradeRequest& action(int v) { return put(action_, v, Field::action); }
    TradeRequest& magic(std::uint64_t v) { return put(magic_, v, Field::magic); }
    TradeRequest& order(Ticket v) { return put(order_, v, Field::order); }
    TradeRequest& symbol(std::string v) { return put(symbol_, std::move(v), Field::symbol); }
    TradeRequest& volume(double v) { return put(volume_, v, Field::volume); }
    TradeRequest& price(double v) { return put(price_, v, Field::price); }
    TradeRequest& stoplimit(double v) { return put(stoplimit_, v, Field::stoplimit); }
    TradeRequest& sl(double v) { return put(sl_, v, Field::sl); }
    TradeRequest& tp(double v) { return put(tp_, v, Field::tp); }
    TradeRequest& deviation(std::uint64_t v) { return put(deviation_, v, Field::deviation); }
    TradeRequest& type(int v) { return put(type_, v, Field::type); }
    TradeRequest& type_filling(int v) { return put(type_filling_, v, Field::type_filling); }
    TradeRequest& type_time(int v) { return put(type_time_, v, Field::type_time); }
    TradeRequest& expiration(std::int64_t v) { return put(expiration_, v, Field::expiration); }
    TradeRequest& comment(std::string v) { return put(comment_, std::move(v), Field::comment); }
    TradeRequest& position(Ticket v) { return put(position_, v, Field::position); }
    TradeRequest& position_by(Ticket v) { return put(position_by_, v, Field::position_by); }

    const std::optional<int>& action() const { return action_; }
    const std::optional<std::uint64_t>& magic() const { return magic_; }
    const std::optional<Ticket>& order() const { return order_; }
    const std::optional<std::string>& symbol() const { return symbol_; }
    const std::optional<double>& volume() const { return volume_; }
    const std::optional<double>& price() const { return price_; }
    const std::optional<double>& stoplimit() const { return stoplimit_; }
    const std::optional<double>& sl() const { return sl_; }
    const std::optional<double>& tp() const { return tp_; }
    const std::optional<std::uint64_t>& deviation() const { return deviation_; }
    const std::optional<int>& type() const { return type_; }
    const std::optional<int>& type_filling() const { return type_filling_; }
    const std::optional<int>& type_time() const { return type_time_; }
    const std::optional<std::int64_t>& expiration() const { return expiration_; }
    const std::optional<std::string>& comment() const { return comment_; }
    const std::optional<Ticket>& position() const { return position_; }
    const std::optional<Ticket>& position_by() const { return position_by_; }

    // The set fields in the order they were first set.
    const std::vector<Field>& fields() const { return order_of_fields_; }
    bool has(Field f) const;
    // The fields' names in that order: {"action", "position", "sl"}.
    std::vector<std::string> field_names() const;
    // A dict-like text in that order: {'action': 6, 'position': 1000001, 'sl': 1.0825}
    std::string str() const;

private:
    template <class T, class V>
    TradeRequest& put(std::optional<T>& slot, V&& v, Field f) {
        if (!has(f)) order_of_fields_.push_back(f);
        slot = std::forward<V>(v);
        return *this;
    }

    std::optional<int> action_;
    std::optional<std::uint64_t> magic_;
    std::optional<Ticket> order_;
    std::optional<std::string> symbol_;
    std::optional<double> volume_;
    std::optional<double> price_;
    std::optional<double> stoplimit_;
    std::optional<double> sl_;
    std::optional<double> tp_;
    std::optional<std::uint64_t> deviation_;
    std::optional<int> type_;
    std::optional<int> type_filling_;
    std::optional<int> type_time_;
    std::optional<std::int64_t> expiration_;
    std::optional<std::string> comment_;
    std::optional<Ticket> position_;
    std::optional<Ticket> position_by_;
    std::vector<Field> order_of_fields_;
};

// The terminal's answer to order_send. Success only when retcode says so
// (TRADE_RETCODE_DONE for a market deal or a stop change).
struct OrderSendResult {
    int retcode = 0;
    Ticket deal = 0;
    Ticket order = 0;
    double volume = 0;  // confirmed by the broker
    double price = 0;   // deal price
    double bid = 0;
    double ask = 0;
    std::string comment;
    std::uint32_t request_id = 0;
    int retcode_external = 0;
    TradeRequest request;  // the request as sent
};

// Longest order comment the library passes on; longer ones are refused
// before anything reaches the terminal.
inline constexpr std::size_t kMaxCommentLength = 29;

// ---- functions ----

// Opens the link to the terminal, which logs in to its last account.
bool initialize();
// Opens the link and logs in to the given account.
bool initialize(std::int64_t login, const std::string& password, const std::string& server);
bool login(std::int64_t login, const std::string& password, const std::string& server);
// Closes the link; every later call fails until the next initialize().
void shutdown();
Error last_error();
std::optional<Version> version();

std::optional<AccountInfo> account_info();
bool symbol_select(std::string_view symbol, bool enable = true);
std::optional<SymbolInfo> symbol_info(std::string_view symbol);
std::optional<Tick> symbol_info_tick(std::string_view symbol);

// Open positions in opening order; empty when there are none.
std::optional<std::vector<TradePosition>> positions_get();
// The position with this ticket as a one-element list, or an empty list.
std::optional<std::vector<TradePosition>> positions_get(Ticket ticket);
std::optional<int> positions_total();

// A result for everything the terminal answers, refusals included; no value
// when the library refuses the request itself or there is no link.
std::optional<OrderSendResult> order_send(const TradeRequest& request);

// Bars oldest first, the last row the forming bar; start_pos 0 is the current
// bar, counted from present to past. At most `count` rows.
std::optional<std::vector<Rate>> copy_rates_from_pos(std::string_view symbol, int timeframe, int start_pos,
                                                     int count);

}  // namespace mt5
