#pragma once
// 自动交易模块 - 定时分析行情并自动下单
//
// One engine per window. The public operations run on the window thread; the
// analysis thread runs the loop and the pass. The engine reaches the window
// only through its Host, the terminal through src/mt5 and the model service
// through its ModelCall. The engine's lock is never held across a terminal
// call, a model request, the order entry, a wait or a Host read.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "autotrade/host.hpp"
#include "autotrade/indicators.hpp"
#include "base/clock.hpp"
#include "base/workers.hpp"
#include "dashscope/dashscope.hpp"

namespace autotrade {

using Json = nlohmann::ordered_json;

// One request to the model service: what dashscope::Generation::call does.
using ModelCall = std::function<dashscope::Response(const std::string& model, const Json& messages,
                                                    const std::string& result_format)>;

// The pause after a pass. Called with `lock` (the engine's) held; it returns
// when `d` has passed or once `woken()` holds, which stop() makes true and
// announces on `cv`. The default is a timed wait on `cv`.
class Pause {
public:
    virtual ~Pause() = default;
    virtual void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                      std::chrono::milliseconds d, const std::function<bool()>& woken) = 0;
};

struct EngineOptions {
    // Base URL and time-outs of the model client; used when model_call is empty.
    dashscope::ClientOptions model_client;
    ModelCall model_call;
    // "Today" for the daily count and the records' time; null: base::clock().
    std::shared_ptr<const base::Clock> clock;
    // Null: a timed wait on the engine's condition.
    std::shared_ptr<Pause> pause;
};

// Never shorter than this, whatever `interval` says: a pass may cost a paid request.
inline constexpr std::chrono::milliseconds kMinWait{1000};

// The ten built-in settings, in their order.
Json default_config();

class AutoTradeModule {
public:
    explicit AutoTradeModule(Host& host, EngineOptions options = {});
    // Ends every analysis thread and waits for it (a pass in progress ends
    // first, its model request cancelled; Host reads must give up, which
    // the window's do once it is closing).
    ~AutoTradeModule();
    AutoTradeModule(const AutoTradeModule&) = delete;
    AutoTradeModule& operator=(const AutoTradeModule&) = delete;

    // First call (or first after stop): starts the analysis thread, whose
    // first pass comes at once, and notes it. Otherwise does nothing.
    void start();
    // Ends the run: a waiting thread wakes at once and ends; a thread inside
    // a pass ends after it, its model request (if one is out) cancelled.
    // Does not wait for the thread.
    void stop();

    // A copy of the settings (the live dictionary is changed through
    // edit_config or update_config).
    Json get_config() const;
    // Runs `edit` on the live settings under the engine's lock.
    void edit_config(const std::function<void(Json&)>& edit);
    // Merges the members of `new_config` (an object) into the settings, then
    // takes `enabled` into auto_trade_enabled.
    void update_config(const Json& new_config);
    // running, enabled, daily_trades, max_daily_trades, total_signals, last_analysis.
    Json get_statistics() const;

    bool auto_trade_enabled() const;
    void set_auto_trade_enabled(bool on);
    bool running() const;
    int daily_trades() const;
    // The recorded trades, newest first.
    std::vector<Json> signal_history() const;
    // Analysis threads (of any run) that have not ended yet.
    std::size_t live_threads() const;

    // ---- the steps of a pass, on the analysis thread ----
    void _analyze_and_trade();
    std::optional<MarketData> _get_market_data(const std::string& symbol);
    std::optional<Json> _get_ai_signal(const std::string& symbol, const MarketData& market_data);
    void _execute_trade(const Json& signal, const MarketData& market_data);
    void _record_trade(const Json& signal, const MarketData& market_data, double volume,
                       const AutoOrderResult& result);
    // Never called by the engine; never throws.
    double _calculate_volume(const MarketData& market_data, const Json& signal);

private:
    void _analysis_loop(std::uint64_t run);
    bool active(std::uint64_t run) const { return running_ && run_ == run; }
    std::chrono::milliseconds wait_length() const;
    base::TimePoint now() const;

    Host& host_;
    EngineOptions options_;
    ModelCall model_call_;

    mutable std::mutex m_;
    std::condition_variable cv_;
    // Guarded by m_.
    bool running_ = false;
    bool auto_trade_enabled_ = false;
    std::uint64_t run_ = 0;            // the current run; a thread of another run does no pass
    std::deque<Json> signal_history_;  // newest first
    Json config_;
    int daily_trades_ = 0;
    std::optional<base::Date> last_trade_date_;
    // The current run's cancel of its model requests; set by stop and the destructor.
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    // The analysis threads of every run; last, so that they end before the rest goes.
    base::WorkerSet workers_;
};

}  // namespace autotrade
