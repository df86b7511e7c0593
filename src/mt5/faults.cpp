/*
 * Hands out armed faults call by call and turns functions and error codes into names and texts.
 * The arming methods store a fault with its use count in a slot picked by the function's enum
 * value, while forced send outcomes wait in a queue. Faults::take uses up at most one of these per
 * call and returns it, with the delay, as a Plan. CallLog stands apart: a bounded list of recorded
 * calls.
 */
#include "mt5/faults.hpp"

namespace mt5::detail {

namespace {
// Indexed by the value of Fn, so the order must be that of the enum. A missing entry would leave a
// null pointer at the end, which fn_from_name would then compare.
constexpr std::array<const char*, kFnCount> kFnNames{
    "initialize",      "login",         "shutdown",           "last_error",       "version",
    "account_info",    "symbol_select", "symbol_info",        "symbol_info_tick", "positions_get",
    "positions_total", "order_send",    "copy_rates_from_pos"};

std::size_t slot(Fn fn) {
    return static_cast<std::size_t>(fn);
}
}  // namespace

const char* fn_name(Fn fn) {
    return kFnNames[slot(fn)];
}

std::optional<Fn> fn_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kFnNames.size(); ++i)
        if (name == kFnNames[i]) return static_cast<Fn>(i);
    return std::nullopt;
}

Error no_link() {
    return error_for(RES_E_INTERNAL_FAIL_CONNECT);
}
Error auth_failed() {
    return error_for(RES_E_AUTH_FAILED);
}
Error call_failed() {
    return error_for(RES_E_FAIL);
}
Error invalid_argument(std::string_view what) {
    return {RES_E_INVALID_PARAMS, "Invalid " + std::string(what) + " argument"};
}

Error error_for(int code) {
    switch (code) {
        case RES_S_OK:
            return {code, "Success"};
        case RES_E_FAIL:
            return {code, "Terminal: Call failed"};
        case RES_E_INVALID_PARAMS:
            return {code, "Invalid params"};
        case RES_E_NO_MEMORY:
            return {code, "Terminal: No memory"};
        case RES_E_NOT_FOUND:
            return {code, "Terminal: Not found"};
        case RES_E_INVALID_VERSION:
            return {code, "Terminal: Invalid version"};
        case RES_E_AUTH_FAILED:
            return {code, "Terminal: Authorization failed"};
        case RES_E_UNSUPPORTED:
            return {code, "Terminal: Unsupported method"};
        case RES_E_AUTO_TRADING_DISABLED:
            return {code, "Terminal: AutoTrading disabled"};
        case RES_E_INTERNAL_FAIL:
            return {code, "Internal IPC general error"};
        case RES_E_INTERNAL_FAIL_SEND:
            return {code, "IPC send failed"};
        case RES_E_INTERNAL_FAIL_RECEIVE:
            return {code, "IPC recv failed"};
        case RES_E_INTERNAL_FAIL_INIT:
            return {code, "IPC initialize failed, MetaTrader 5 x64 not found"};
        case RES_E_INTERNAL_FAIL_CONNECT:
            return {code, "No IPC connection"};
        case RES_E_INTERNAL_FAIL_TIMEOUT:
            return {code, "IPC timeout"};
    }
    // A code outside the list keeps its number but borrows the text of RES_E_FAIL.
    return {code, "Terminal: Call failed"};
}

// ---- Faults ----

template <class T>
std::optional<T> Faults::use(std::optional<Armed<T>>& slot) {
    if (!slot) return std::nullopt;
    T what = slot->what;
    // Copied out above because reset() destroys the stored value. With times 2 the fault fires
    // twice: 2 to 1 keeps the slot, 1 to 0 empties it.
    if (slot->times != sim::kAlways && --slot->times <= 0) slot.reset();
    return what;
}

void Faults::fail(Fn fn, Error error, int times) {
    // Arming a function again replaces its earlier failure and count; nothing queues here, unlike
    // in force_send.
    fails_[slot(fn)] = Armed<Error>{std::move(error), times};
}

void Faults::throw_from(Fn fn, std::string what, int times) {
    throws_[slot(fn)] = Armed<std::string>{std::move(what), times};
}

void Faults::latency(std::optional<Fn> fn, std::chrono::milliseconds delay) {
    if (fn)
        latency_[slot(*fn)] = delay;
    else
        latency_all_ = delay;
}

void Faults::force_send(sim::SendOutcome outcome, int times) {
    forced_.push_back(Armed<sim::SendOutcome>{std::move(outcome), times});
}

void Faults::clear() {
    *this = Faults{};
}

Plan Faults::take(Fn fn) {
    Plan plan;
    const auto own = latency_[slot(fn)];
    // A delay of 0 counts as not set, so the general one applies.
    plan.latency = own.count() > 0 ? own : latency_all_;
    // Returning early leaves the later kinds uncounted: with one throw and one failure armed, the
    // first call throws and the second fails.
    if ((plan.throw_what = use(throws_[slot(fn)]))) return plan;
    if ((plan.fail = use(fails_[slot(fn)]))) return plan;
    if (fn == Fn::order_send && !forced_.empty()) {
        // The front outcome serves until its count runs out: counts of 2 and 1 cover three sends.
        plan.forced = forced_.front().what;
        if (--forced_.front().times <= 0) forced_.pop_front();
    }
    return plan;
}

// ---- CallLog ----

void CallLog::add(sim::Call call) {
    if (calls_.size() >= kLimit) calls_.pop_front();
    calls_.push_back(std::move(call));
}

std::size_t CallLog::count(std::string_view function) const {
    std::size_t n = 0;
    for (const sim::Call& c : calls_) n += c.function == function;
    return n;
}

}  // namespace mt5::detail
