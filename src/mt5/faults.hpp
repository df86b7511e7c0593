#pragma once
// Injected faults and the call log of the simulated terminal.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "mt5/mt5.hpp"
#include "mt5/sim_control.hpp"

namespace mt5::detail {

// The library's functions, as faults and the call log name them.
enum class Fn {
    initialize,
    login,
    shutdown,
    last_error,
    version,
    account_info,
    symbol_select,
    symbol_info,
    symbol_info_tick,
    positions_get,
    positions_total,
    order_send,
    copy_rates_from_pos,
};
inline constexpr std::size_t kFnCount = 13;
const char* fn_name(Fn fn);
std::optional<Fn> fn_from_name(std::string_view name);

// The errors the library reports.
Error no_link();                                // (-10004, 'No IPC connection')
Error auth_failed();                            // (-6, 'Terminal: Authorization failed')
Error call_failed();                            // (-1, 'Terminal: Call failed')
Error invalid_argument(std::string_view what);  // (-2, 'Invalid "comment" argument')
Error error_for(int code);                      // the usual text for a code

// What one call meets before its body runs.
struct Plan {
    std::chrono::milliseconds latency{0};
    std::optional<std::string> throw_what;
    std::optional<Error> fail;
    std::optional<sim::SendOutcome> forced;  // order_send only
};

class Faults {
public:
    void fail(Fn fn, Error error, int times);
    void throw_from(Fn fn, std::string what, int times);
    void latency(std::optional<Fn> fn, std::chrono::milliseconds delay);
    void force_send(sim::SendOutcome outcome, int times);
    void clear();
    // The faults that apply to one call of `fn`, each use counted. A throw
    // comes before a failure, which comes before a forced send outcome.
    Plan take(Fn fn);

private:
    template <class T>
    struct Armed {
        T what;
        int times = 0;  // sim::kAlways: until cleared
    };
    template <class T>
    static std::optional<T> use(std::optional<Armed<T>>& slot);

    std::array<std::optional<Armed<std::string>>, kFnCount> throws_;
    std::array<std::optional<Armed<Error>>, kFnCount> fails_;
    std::array<std::chrono::milliseconds, kFnCount> latency_{};
    std::chrono::milliseconds latency_all_{0};
    std::deque<Armed<sim::SendOutcome>> forced_;
};

// A test facility: it records only once a test has switched it on.
class CallLog {
public:
    static constexpr std::size_t kLimit = 10000;
    bool enabled() const { return enabled_; }
    void enable() { enabled_ = true; }
    void add(sim::Call call);
    const std::deque<sim::Call>& calls() const { return calls_; }
    std::size_t count(std::string_view function) const;
    void clear() { calls_.clear(); }

private:
    std::deque<sim::Call> calls_;
    bool enabled_ = false;
};

}  // namespace mt5::detail
