/*
 * Lets a test steer an engine from outside and read back what the engine did. The window and the
 * model keep scripted state and a log behind a mutex of their own, because the engine may call
 * them from its thread while the test reads. Orders go on to the simulated terminal, so a fill
 * shows up there as a position as well as in the window's list. A test scripts the symbol, lot
 * size and answers first, runs a pass, then reads copies of the logs. When the engine runs on its
 * own thread, the pause holds it between passes until the test lets it go on.
 */
#pragma once
// Stand-ins around the engine, without GoogleTest (the benchmarks use them
// too): the window (FakeHost), the model service (FakeModel) and a pause
// the test lets go of (ManualPause).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "autotrade/auto_trade_module.hpp"
#include "mt5/mt5.hpp"
#include "orders/requests.hpp"

namespace enginetest {

using autotrade::Json;
using namespace std::chrono_literals;

struct Note {
    std::string sender, text;
};

// What the engine may use of the window; the order entry works on the
// simulated terminal as the window's does. Safe from any thread.
class FakeHost : public autotrade::Host {
public:
    // Atomic because it is read and set without m_.
    std::atomic<bool> connected{true};

    bool mt5_connected() const override { return connected; }

    std::optional<std::string> current_symbol() override {
        std::lock_guard lk(m_);
        ++symbol_reads_;
        // A closing window gives no symbol, yet the read is still counted above.
        return closing_ ? std::nullopt : std::optional<std::string>(symbol_);
    }
    std::optional<double> volume() override {
        std::lock_guard lk(m_);
        ++volume_reads_;
        // Tested before the lot size: a closing window gives an empty result even when the lot
        // size is unreadable, which would otherwise throw.
        if (closing_) return std::nullopt;
        if (!volume_) throw std::runtime_error("expected floating-point number but got \"\"");
        return *volume_;
    }

    autotrade::AutoOrderResult place_order_auto(const std::string& order_type, const std::string& symbol,
                                                double lots, double sl, double tp) override {
        {
            // Recorded before any check, so orders() lists attempts, refused ones included. The
            // lock ends with this block and is not held during the terminal calls below.
            std::lock_guard lk(m_);
            orders_.push_back({order_type, symbol, lots, sl, tp});
        }
        autotrade::AutoOrderResult out;
        if (!connected) {
            out.error = "MT5未连接";
            return out;
        }
        const auto total = mt5::positions_total();
        // A failed count must not pass for zero open positions, so it throws.
        if (!total) throw std::runtime_error("positions_total: " + mt5::last_error().str());
        // Counts positions of every symbol. With two open the result carries "2" and no error
        // text, and nothing is sent.
        if (*total > 0) {
            out.Total_positions = std::to_string(*total);
            return out;
        }
        mt5::symbol_select(symbol, true);
        if (!mt5::symbol_info(symbol)) {
            out.error = "品种 " + symbol + " 不存在";
            return out;
        }
        const auto tick = mt5::symbol_info_tick(symbol);
        if (!tick) {
            out.error = "无法获取报价";
            return out;
        }
        // Any type other than "BUY" is sent as a sell. A buy takes the ask and a sell the bid.
        const bool buy = order_type == "BUY";
        const auto r = mt5::order_send(mt5::TradeRequest{}
                                           .action(mt5::TRADE_ACTION_DEAL)
                                           .symbol(symbol)
                                           .volume(lots)
                                           .type(buy ? mt5::ORDER_TYPE_BUY : mt5::ORDER_TYPE_SELL)
                                           .price(buy ? tick->ask : tick->bid)
                                           .sl(sl)
                                           .tp(tp)
                                           .deviation(orders::kDeviation)
                                           .magic(orders::kAutoMagic)
                                           .comment("AutoTrade_" + order_type)
                                           .type_time(mt5::ORDER_TIME_GTC)
                                           .type_filling(mt5::ORDER_FILLING_IOC));
        // No result at all throws; a result with a refusing retcode is an ordinary outcome whose
        // comment becomes the error.
        if (!r) throw std::runtime_error("order_send: " + mt5::last_error().str());
        if (r->retcode == mt5::TRADE_RETCODE_DONE) {
            out.success = true;
            out.ticket = r->order;
            out.price = r->price;
            out.message = "自动" + order_type + "成功";
        } else {
            out.error = r->comment;
        }
        return out;
    }

    void add_chat_message(const std::string& sender, const std::string& message) override {
        std::lock_guard lk(m_);
        notes_.push_back({sender, message});
    }

    // ---- the test's side ----
    struct Order {
        std::string type, symbol;
        double lots, sl, tp;
    };
    void set_symbol(std::string s) {
        std::lock_guard lk(m_);
        symbol_ = std::move(s);
    }
    void set_volume(std::optional<double> v) {
        std::lock_guard lk(m_);
        volume_ = v;
    }
    void set_closing() {
        std::lock_guard lk(m_);
        closing_ = true;
    }
    // Returns a copy, so the caller can walk it while the engine adds more.
    std::vector<Note> notes() const {
        std::lock_guard lk(m_);
        return notes_;
    }
    std::vector<std::string> note_texts() const {
        std::vector<std::string> out;
        // notes() takes the lock itself; holding m_ here too would deadlock, as the mutex is not
        // recursive.
        for (const auto& n : notes()) out.push_back(n.text);
        return out;
    }
    std::vector<Order> orders() const {
        std::lock_guard lk(m_);
        return orders_;
    }
    int symbol_reads() const {
        std::lock_guard lk(m_);
        return symbol_reads_;
    }
    // Leaves the orders and the read counts as they are.
    void clear_notes() {
        std::lock_guard lk(m_);
        notes_.clear();
    }

private:
    mutable std::mutex m_;
    std::string symbol_ = "XAUUSD";
    // Empty stands for a lot size that cannot be read: volume() then throws.
    std::optional<double> volume_ = 0.1;
    bool closing_ = false;
    int symbol_reads_ = 0;
    int volume_reads_ = 0;
    std::vector<Note> notes_;
    std::vector<Order> orders_;
};

inline dashscope::Response reply(const std::string& content, int status = 200) {
    dashscope::Response r;
    r.status_code = status;
    if (status == 200) {
        r.output =
            Json::parse(R"({"choices": [{"finish_reason": "stop", "message": {"role": "assistant"}}]})");
        // Assigned as a value rather than pasted into the JSON text, so quotes, braces and line
        // breaks in the content need no escaping.
        r.output["choices"][0]["message"]["content"] = content;
    } else {
        r.code = "InternalError";
        r.message = "An internal error has occured";
    }
    return r;
}

// The model service: answers from a script (the last answer repeats) and
// keeps every request.
class FakeModel {
public:
    using Answer = std::function<dashscope::Response()>;

    void answer(std::string content, int status = 200) {
        // The response is built once, here, and each call gets a copy.
        answer_with([r = reply(content, status)] { return r; });
    }
    void answer_with(Answer a) {
        std::lock_guard lk(m_);
        script_.push_back(std::move(a));
    }
    // Runs inside the next call, before its answer (once).
    void on_next_call(std::function<void()> hook) {
        std::lock_guard lk(m_);
        hook_ = std::move(hook);
    }
    // Also sets calls() back to zero; until a new answer is scripted, a call gets status 503.
    void reset() {
        std::lock_guard lk(m_);
        script_.clear();
        hook_ = nullptr;
        requests_.clear();
    }
    int calls() const {
        std::lock_guard lk(m_);
        return static_cast<int>(requests_.size());
    }
    Json last_request() const {
        std::lock_guard lk(m_);
        return requests_.empty() ? Json() : requests_.back();
    }

    // The returned function holds a bare pointer to this object, so the FakeModel must outlive the
    // engine that uses it.
    autotrade::ModelCall call() {
        return [this](const std::string& model, const Json& messages, const std::string& format) {
            Answer a;
            std::function<void()> hook;
            {
                std::lock_guard lk(m_);
                requests_.push_back(
                    Json{{"model", model}, {"messages", messages}, {"result_format", format}});
                // The last answer stays in the script: with A and B queued, three calls get A, B,
                // B.
                if (script_.size() > 1) {
                    a = std::move(script_.front());
                    script_.pop_front();
                } else if (!script_.empty()) {
                    a = script_.front();
                }
                // Swapping with an empty function takes the hook and clears it in one step under
                // the lock, so it cannot run twice.
                hook.swap(hook_);
            }
            // Runs without the lock, so a hook may use this object. The answer is already picked:
            // one scripted by the hook serves a later call.
            if (hook) hook();
            if (!a) return reply("", 503);
            // An answer may throw, which is how a test plays a failed request.
            return a();
        };
    }

private:
    mutable std::mutex m_;
    std::deque<Answer> script_;
    std::function<void()> hook_;
    std::vector<Json> requests_;
};

// A pause that lasts until the test releases it or the run ends, and keeps
// the length it was asked for.
class ManualPause : public autotrade::Pause {
public:
    // The caller's lock is held on entry and on return; wait_for gives it up while sleeping, so
    // others can change what `woken` looks at. The length `d` is recorded but not slept.
    void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::chrono::milliseconds d,
              const std::function<bool()>& woken) override {
        {
            std::lock_guard lk(m_);
            waits_.push_back(d);
        }
        seen_.notify_all();
        // The end of the run is tested first, so a pause ended that way does not use up a release.
        while (!woken()) {
            if (released_ > 0) {
                // One release ends one pause. Releases add up, so one given early lets the next
                // pause return at once.
                --released_;
                return;
            }
            // release() notifies nobody, so the count is polled every millisecond.
            cv.wait_for(lock, 1ms);
        }
    }

    void release() { ++released_; }
    // Blocks until `n` pauses have begun (false after a generous bound).
    bool await_waits(std::size_t n) {
        std::unique_lock lk(m_);
        // Counts all pauses since construction: to see the second one begin, ask for 2, not 1.
        return seen_.wait_for(lk, 60s, [&] { return waits_.size() >= n; });
    }
    std::vector<std::chrono::milliseconds> waits() const {
        std::lock_guard lk(m_);
        return waits_;
    }

private:
    mutable std::mutex m_;
    std::condition_variable seen_;
    std::vector<std::chrono::milliseconds> waits_;
    std::atomic<int> released_{0};
};

// Polls `done` (for states with no event to wait on); false after a generous bound.
inline bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 60000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    // One last look, for a state reached during the final sleep.
    return done();
}

// Confidence 80 clears the default floor of 70, so this reply leads to an order unless something
// else stops it.
inline const char* kBuy =
    R"({"action": "BUY", "confidence": 80, "reason": "突破", "suggested_sl": 2330.5, "suggested_tp": 2370})";

}  // namespace enginetest
