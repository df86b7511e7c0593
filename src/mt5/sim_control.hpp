#pragma once
// Control of the simulated terminal behind the mt5 functions, for tests and
// operations: where it keeps its files, prices, symbol specifications, faults,
// outside positions and the call log. Nothing in the panel calls these.
//
// Functions that touch the account or the prices need the terminal's data,
// which is loaded by mt5::initialize() and dropped by mt5::shutdown(); they
// throw std::logic_error while it is not loaded. Unknown function or symbol
// names throw std::invalid_argument.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mt5/mt5.hpp"

namespace mt5::sim {

inline constexpr std::uint64_t kDefaultSeed = 20240617;

struct Options {
    // The terminal's data folder; empty: default_data_dir().
    std::filesystem::path data_dir;
    // Keep the account in memory only: nothing is read or written, and the
    // account lives from one initialize() to the next within the process.
    bool in_memory = false;
    std::uint64_t seed = kDefaultSeed;
    // Prices move on their own with the clock; off, only the control moves them.
    bool random_walk = true;
};

// $VELMARIN_TERMINAL_DIR, else $XDG_DATA_HOME/velmarin/terminal, else
// ~/.local/share/velmarin/terminal.
std::filesystem::path default_data_dir();

// Back to a fresh terminal: link closed, data dropped, default symbols, no
// faults, empty call log, then `options` in force. The call log records from
// the first reset on: the shipped program never calls it and records nothing.
void reset(const Options& options = {});
// Every change of the account is in the terminal's database before the call
// that made it returns; this only waits for a call still running.
void flush();
Options options();
void set_random_walk(bool on);

// ---- prices ----
// A new tick at the clock's time: the bars take it and stops are checked.
void set_tick(std::string_view symbol, double bid, double ask);
// Moves the Bid (the Ask keeps its distance).
void set_bid(std::string_view symbol, double bid);
void step_bid(std::string_view symbol, double delta);
// Replaces one timeframe's bars (oldest first; the last is the forming bar).
void set_bars(std::string_view symbol, int timeframe, std::vector<Rate> rows);

enum class BarShape { flat, rising, falling, alternating, ema_cross };
// A bar series for set_bars: `count` H1 bars ending with the bar that holds
// `end` (UTC seconds), closes starting near `base` and changing by `step`.
// ema_cross: falling closes whose last bar jumps, so the short average
// crosses above the long one at the newest bar.
std::vector<Rate> bar_series(BarShape shape, int count, double base, double step, std::int64_t end,
                             int timeframe = TIMEFRAME_H1);

// ---- symbols ----
// The contract terms behind symbol_info() (prices not filled in).
SymbolInfo symbol_spec(std::string_view symbol);
// Changes a symbol, e.g. [](SymbolInfo& s) { s.filling_mode = SYMBOL_FILLING_FOK; }.
void update_symbol(std::string_view symbol, const std::function<void(SymbolInfo&)>& edit);
// symbol_info_tick() gives no value and orders get no price for it.
void set_tick_missing(std::string_view symbol, bool missing);
// copy_rates_from_pos() gives no value for it.
void set_bars_missing(std::string_view symbol, bool missing);

// ---- faults ----
inline constexpr int kAlways = -1;
// The named function gives false / no value with this error, `times` times
// (kAlways: until cleared). A code alone takes the library's text for it.
void fail(std::string_view function, int code, int times = kAlways);
void fail(std::string_view function, Error error, int times = kAlways);
// The named function throws std::runtime_error(what).
void throw_from(std::string_view function, std::string what, int times = kAlways);
// Every call of the function ("*": of every function) first waits this long,
// outside the terminal's lock.
void set_latency(std::string_view function, std::chrono::milliseconds delay);

// What the next order_send calls give instead of the terminal's answer.
struct SendOutcome {
    enum class Kind { result, no_result, exception };
    Kind kind = Kind::result;
    int retcode = TRADE_RETCODE_DONE;
    std::string comment;  // result: the comment (may be empty); exception: its text
    Error error{RES_E_INTERNAL_FAIL_TIMEOUT, "IPC timeout"};  // no_result: the last_error

    static SendOutcome result(int retcode, std::string comment);
    static SendOutcome none(Error error = {RES_E_INTERNAL_FAIL_TIMEOUT, "IPC timeout"});
    static SendOutcome exception(std::string what);
};
void force_send(SendOutcome outcome, int times = 1);
void clear_faults();

// ---- account ----
struct OutsidePosition {
    std::string symbol{};
    int type = POSITION_TYPE_BUY;
    double volume = 0.01;
    std::optional<double> price_open{};  // default: the current Ask (buy) or Bid (sell)
    double sl = 0;
    double tp = 0;
    std::uint64_t magic = 0;
    std::string comment{};
};
// Opens a position as if from another terminal; gives its ticket.
Ticket add_position(const OutsidePosition& p);
// Closes a position at market as if from another terminal; false when not open.
bool close_position(Ticket ticket);
// Books a balance operation (negative: a withdrawal).
void deposit(double amount);

struct Deal {
    Ticket ticket = 0;
    Ticket order = 0;
    std::int64_t time_msc = 0;
    int type = DEAL_TYPE_BUY;
    int entry = DEAL_ENTRY_IN;
    int reason = DEAL_REASON_EXPERT;
    Ticket position_id = 0;
    std::string symbol;
    double volume = 0;
    double price = 0;
    double profit = 0;
    std::uint64_t magic = 0;
    std::string comment;
};
// The logged-in account's deals of this session and those reloaded with it.
std::vector<Deal> deals();

// ---- call log ----
struct Call {
    std::string function;
    std::string args;                     // e.g. symbol='EURUSD'; passwords hidden
    std::optional<TradeRequest> request;  // order_send only
    std::thread::id thread;
    std::int64_t time_msc = 0;
    std::string text() const;  // function(args)
};
// The newest calls (up to 10,000), oldest first.
std::vector<Call> calls();
std::size_t count_calls(std::string_view function);
void clear_calls();

}  // namespace mt5::sim
