/*
 * Runs a background loop that turns a model's answers into market orders. start() launches a
 * worker in _analysis_loop(); a pass gathers prices, asks the model for a signal, compares its
 * confidence with the setting and hands an order to the Host. Settings, counters, history and run
 * state share the mutex m_, which is released before terminal, model and Host calls because these
 * can take long or come back for the same lock. stop() and the destructor end a run by raising its
 * cancel flag and waking the wait between passes.
 */
#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "autotrade/auto_trade_module.hpp"
#include "autotrade/signal.hpp"
#include "autotrade/trade.hpp"
#include "base/console.hpp"
#include "base/json_read.hpp"
#include "base/pytext.hpp"
#include "mt5/mt5.hpp"

namespace autotrade {

// Defined with the model client (model_call.cpp); `cancel` gives the flag
// that ends the request being made.
ModelCall default_model_call(const dashscope::ClientOptions& options,
                             std::function<std::shared_ptr<const std::atomic<bool>>()> cancel);

namespace {

// Waits on the real clock. The predicate form goes back to sleep after a spurious wake-up, so the
// wait ends early only once woken() is true. The lock is given up while sleeping and held again on
// return.
class TimedPause final : public Pause {
public:
    void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::chrono::milliseconds d,
              const std::function<bool()>& woken) override {
        cv.wait_for(lock, d, woken);
    }
};

// Truth test for loosely typed settings: null, 0, "" and empty containers are false. A non-empty
// string is true whatever it says, so "false" switches on.
bool truthy(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return false;
}

// A setting that must be a number for the step that reads it.
double number_setting(const Json& config, const char* key) {
    // A missing key and a wrong type end the same way, in a throw; a JSON true is not a number
    // either. Callers pass config_, so they must hold m_.
    const auto it = config.find(key);
    if (it == config.end() || !it->is_number())
        throw std::runtime_error(std::string("设置 ") + key + " 不是数字");
    return it->get<double>();
}

}  // namespace

// Starting settings, which update_config() later overwrites key by key. interval is in seconds;
// fixed_sl and fixed_tp are distances in points, not prices. With enabled false, a started loop
// runs but does not analyse until it is switched on.
Json default_config() {
    Json c = Json::object();
    c["enabled"] = false;
    c["interval"] = 60;
    c["min_confidence"] = 70;
    c["max_daily_trades"] = 5;
    c["risk_per_trade"] = 0.02;
    c["use_atr"] = false;
    c["atr_multiplier"] = 1.5;
    c["enable_sl_tp"] = true;
    c["fixed_sl"] = 200;
    c["fixed_tp"] = 400;
    return c;
}

// Options left empty get working defaults here, before any thread exists. The lambda looks the
// cancel flag up at request time, since start() replaces the flag for each run.
AutoTradeModule::AutoTradeModule(Host& host, EngineOptions options)
    : host_(host), options_(std::move(options)), config_(default_config()), workers_("自动分析错误: ") {
    model_call_ =
        options_.model_call ? options_.model_call : default_model_call(options_.model_client, [this] {
            // The lookup takes m_, which is not recursive: calling the model with m_ held would
            // deadlock.
            std::lock_guard lk(m_);
            return std::shared_ptr<const std::atomic<bool>>(cancel_);
        });
    if (!options_.pause) options_.pause = std::make_shared<TimedPause>();
}

// The lock must be gone before the join, because a worker needs m_ to see that its run has ended.
// Joining here keeps the members alive until the last worker has stopped using them.
AutoTradeModule::~AutoTradeModule() {
    {
        std::lock_guard lk(m_);
        running_ = false;
        auto_trade_enabled_ = false;
        ++run_;
        cancel_->store(true);
    }
    cv_.notify_all();
    workers_.join_all();
}

base::TimePoint AutoTradeModule::now() const {
    return options_.clock ? options_.clock->now() : base::now();
}

// Starts a run unless one is already going; in that case nothing changes, the enabled setting is
// not read again and no message is sent.
void AutoTradeModule::start() {
    workers_.join_finished();
    {
        std::lock_guard lk(m_);
        if (running_) return;
        running_ = true;
        auto_trade_enabled_ = truthy(config_.value("enabled", Json(false)));
        // The number tells one run from the next. If stop() and start() follow each other while an
        // old pass is still busy, running_ is true again, but the old loop holds the earlier
        // number.
        const std::uint64_t run = ++run_;
        // Requests of an ended run stay cancelled; this run's are not.
        cancel_ = std::make_shared<std::atomic<bool>>(false);
        try {
            // The new thread first asks for m_, so it cannot look at the run state until this
            // block is left.
            workers_.start([this, run] { _analysis_loop(run); });
        } catch (...) {
            // Without this rollback a failed thread start would leave running_ set, and later
            // calls would return early with no loop alive.
            running_ = false;
            auto_trade_enabled_ = false;
            throw;
        }
    }
    host_.add_chat_message("system", "🤖 自动交易模块已启动");
}

// Returns without joining. The flag ends a request in progress, the notify ends a wait, and the
// loop leaves at its next active() check.
void AutoTradeModule::stop() {
    {
        std::lock_guard lk(m_);
        running_ = false;
        auto_trade_enabled_ = false;
        cancel_->store(true);
    }
    cv_.notify_all();
    host_.add_chat_message("system", "🛑 自动交易模块已停止");
}

Json AutoTradeModule::get_config() const {
    std::lock_guard lk(m_);
    return config_;
}

// The callback runs under m_, so it must not call back into this module. If it throws, the changes
// it has already made stay.
void AutoTradeModule::edit_config(const std::function<void(Json&)>& edit) {
    std::lock_guard lk(m_);
    edit(config_);
}

// Merges: keys not named keep their value, new ones are added. The switch is then taken again from
// the merged settings, so a value given through set_auto_trade_enabled() lasts only until the next
// update. A changed interval counts from the next wait, as the current one is not woken.
void AutoTradeModule::update_config(const Json& new_config) {
    if (!new_config.is_object()) throw std::invalid_argument("update_config: 需要一个字典");
    std::lock_guard lk(m_);
    for (const auto& [k, v] : new_config.items()) config_[k] = v;
    auto_trade_enabled_ = truthy(config_.value("enabled", Json(false)));
}

Json AutoTradeModule::get_statistics() const {
    std::lock_guard lk(m_);
    Json s = Json::object();
    s["running"] = running_;
    s["enabled"] = auto_trade_enabled_;
    s["daily_trades"] = daily_trades_;
    s["max_daily_trades"] = config_.value("max_daily_trades", Json(nullptr));
    // Counts the stored records, which are made for successful orders only and capped at
    // kMaxRecords; signals that led to no order are not in it.
    s["total_signals"] = signal_history_.size();
    s["last_analysis"] = nullptr;
    return s;
}

bool AutoTradeModule::auto_trade_enabled() const {
    std::lock_guard lk(m_);
    return auto_trade_enabled_;
}

void AutoTradeModule::set_auto_trade_enabled(bool on) {
    std::lock_guard lk(m_);
    auto_trade_enabled_ = on;
}

bool AutoTradeModule::running() const {
    std::lock_guard lk(m_);
    return running_;
}

int AutoTradeModule::daily_trades() const {
    std::lock_guard lk(m_);
    return daily_trades_;
}

std::vector<Json> AutoTradeModule::signal_history() const {
    std::lock_guard lk(m_);
    std::vector<Json> out;
    out.reserve(signal_history_.size());
    // The records hold the model's own values.
    for (const Json& record : signal_history_) out.push_back(base::copy_json(record));
    return out;
}

std::size_t AutoTradeModule::live_threads() const {
    return workers_.running();
}

// ---- the analysis thread ----

std::chrono::milliseconds AutoTradeModule::wait_length() const {
    // Reads config_ without locking, so the caller holds m_. 60 gives 60000 ms; a missing or
    // non-numeric interval counts as 0 and, like -5, is raised to kMinWait.
    const auto it = config_.find("interval");
    double seconds = 0;
    if (it != config_.end() && it->is_number()) seconds = it->get<double>();
    // Also keeps a huge interval from overflowing the deadline.
    if (!std::isfinite(seconds) || seconds > 1e7) seconds = 1e7;
    const auto d = std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
    return std::max(d, kMinWait);
}

// One thread's life. The thread stays alive while trading is switched off and merely skips the
// analysis, so switching on again needs no new thread.
void AutoTradeModule::_analysis_loop(std::uint64_t run) {
    for (;;) {
        bool analyse = false;
        {
            std::lock_guard lk(m_);
            if (!active(run)) return;
            analyse = auto_trade_enabled_;
        }
        try {
            if (analyse && host_.mt5_connected()) _analyze_and_trade();
        } catch (...) {
            // A failed pass is logged and the loop goes on to its wait; an exception leaving this
            // function would end the analysis for good.
            base::console_exception("自动分析错误: ", std::current_exception());
        }
        // The check and the wait share one lock, so a stop() cannot slip in between them and have
        // its notify missed. The interval is read after the pass and so includes edits made
        // meanwhile.
        std::unique_lock lk(m_);
        if (!active(run)) return;
        options_.pause->wait(lk, cv_, wait_length(), [this, run] { return !active(run); });
    }
}

// One pass from quote to order. An early return just ends the pass; a throw is logged by the loop.
void AutoTradeModule::_analyze_and_trade() {
    const base::Date today = base::local_date(now());
    double min_confidence = 0;
    {
        std::lock_guard lk(m_);
        // The count starts over on the first pass of a new local day, before the limit is tested;
        // otherwise a full count from yesterday would block today.
        if (last_trade_date_ != today) {
            daily_trades_ = 0;
            last_trade_date_ = today;
        }
        // With a limit of 5, counts 0 to 4 go on and 5 stops, before a model request is spent.
        if (daily_trades_ >= number_setting(config_, "max_daily_trades")) return;
    }
    const std::optional<std::string> symbol = host_.current_symbol();
    if (!symbol) return;  // the window is closing

    const std::optional<MarketData> market_data = _get_market_data(*symbol);
    if (!market_data) return;

    const std::optional<Json> signal = _get_ai_signal(*symbol, *market_data);
    // The signal is shown before the confidence test, so the log also holds those not traded on.
    host_.add_chat_message(
        "system", std::string("🤖 自动交易信号\n") + (signal ? base::py_text(*signal) : "None"));
    if (!signal || signal->empty()) return;

    const double confidence = signal_confidence(*signal);
    {
        std::lock_guard lk(m_);
        // Read after the model has answered, so a threshold changed during the request already
        // applies. Equality passes: 70 against 70 trades, 69 does not.
        min_confidence = number_setting(config_, "min_confidence");
    }
    if (confidence < min_confidence) return;
    _execute_trade(*signal, *market_data);
}

std::optional<MarketData> AutoTradeModule::_get_market_data(const std::string& symbol) {
    try {
        const auto bars = mt5::copy_rates_from_pos(symbol, mt5::TIMEFRAME_H1, 0, kBarCount);
        // Asks for 50 hourly bars but accepts 20 or more; 19 give no data, and the pass ends
        // without an order.
        if (!bars || bars->size() < kMinBars) return std::nullopt;
        const auto tick = mt5::symbol_info_tick(symbol);
        if (!tick) return std::nullopt;
        const auto info = mt5::symbol_info(symbol);
        if (!info) return std::nullopt;
        return build_market_data(symbol, *bars, *tick, *info);
    } catch (...) {
        base::console_exception("获取市场数据错误: ", std::current_exception());
        return std::nullopt;
    }
}

// No usable answer becomes nullopt, which the caller shows as "None". A status other than 200 or a
// reply without a JSON span is dropped without a console line, while an exception is logged first.
std::optional<Json> AutoTradeModule::_get_ai_signal(const std::string& symbol,
                                                    const MarketData& market_data) {
    try {
        const dashscope::Response response =
            model_call_(kModel, signal_messages(signal_prompt(symbol, market_data)), "message");
        if (response.status_code != 200) return std::nullopt;
        const auto span = json_span(response.content());
        if (!span) return std::nullopt;
        Json signal = parse_signal(*span);
        base::console_line(base::py_text(signal));
        return signal;
    } catch (...) {
        base::console_exception("获取AI信号错误: ", std::current_exception());
        return std::nullopt;
    }
}

// The order needs an action and a lot size, then a stop and a target, each taken from the signal
// or, failing that, from the settings.
void AutoTradeModule::_execute_trade(const Json& signal, const MarketData& market_data) {
    const std::optional<std::string> action = signal_action(signal);
    if (!action) return;
    const std::optional<double> lots = host_.volume();
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    if (!lots || !(*lots > 0)) return;

    const bool buy = *action == "BUY";
    const std::optional<double> suggested_sl = signal_level(signal, "suggested_sl");
    const std::optional<double> suggested_tp = signal_level(signal, "suggested_tp");
    double fixed_sl = 0;
    double fixed_tp = 0;
    // The settings are read only for a level the signal lacks, so a non-numeric fixed_sl does no
    // harm when the model gave its own stop.
    if (!suggested_sl || !suggested_tp) {
        std::lock_guard lk(m_);
        if (!suggested_sl) fixed_sl = number_setting(config_, "fixed_sl");
        if (!suggested_tp) fixed_tp = number_setting(config_, "fixed_tp");
    }
    // A missing level comes from the setting's distance in points, away from
    // the side of the quote the order is priced at.
    const double price = buy ? market_data.ask : market_data.bid;
    // Returns the price for the order and the value for the chat note. A suggested level is shown
    // as the model wrote it, and a computed 0, meaning no level, as a plain 0. With a point of
    // 0.00001, a fixed_sl of 200 is a distance of 0.00200 from the quote.
    const auto level = [&](const std::optional<double>& suggested, const char* key, bool stop_loss,
                           double distance) {
        if (suggested) return std::pair<double, Json>{*suggested, signal.at(key)};
        const double l =
            fallback_level(buy, stop_loss, price, distance, market_data.point, market_data.digits);
        return std::pair<double, Json>{l, l == 0 ? Json(0) : Json(l)};
    };
    const auto [sl, sl_shown] = level(suggested_sl, "suggested_sl", true, fixed_sl);
    const auto [tp, tp_shown] = level(suggested_tp, "suggested_tp", false, fixed_tp);

    const AutoOrderResult result = host_.place_order_auto(*action, market_data.symbol, *lots, sl, tp);
    if (result.success) {
        {
            std::lock_guard lk(m_);
            // Only a successful order uses up the daily allowance. It is counted before the record
            // is built, so a failure there cannot lose the count.
            ++daily_trades_;
        }
        _record_trade(signal, market_data, *lots, result);
        host_.add_chat_message("system",
                               trade_note(*action, *lots, market_data.symbol, signal, sl_shown, tp_shown));
    } else {
        host_.add_chat_message("system", refusal_note(result));
    }
}

void AutoTradeModule::_record_trade(const Json& signal, const MarketData& market_data, double volume,
                                    const AutoOrderResult& result) {
    Json record = trade_record(base::format_local(now(), "%Y-%m-%d %H:%M:%S"), signal, market_data.symbol,
                               volume, result);
    std::lock_guard lk(m_);
    // Newest first; beyond kMaxRecords the oldest records fall off the back.
    signal_history_.push_front(std::move(record));
    while (signal_history_.size() > kMaxRecords) signal_history_.pop_back();
}

// Sizes a position from equity, risk, confidence and stop distance. Missing account or symbol
// data, or a value of the wrong type, gives 0.01 lots instead of an error.
double AutoTradeModule::_calculate_volume(const MarketData& market_data, const Json& signal) {
    constexpr double kFallback = 0.01;
    try {
        const auto account = mt5::account_info();
        if (!account) return kFallback;
        const auto it = signal.find("confidence");
        const double confidence = it == signal.end() ? 60.0 : it->get<double>();
        double risk = 0;
        double fixed_sl = 0;
        {
            std::lock_guard lk(m_);
            risk = number_setting(config_, "risk_per_trade");
            fixed_sl = number_setting(config_, "fixed_sl");
        }
        const auto info = mt5::symbol_info(market_data.symbol);
        if (!info) return kFallback;
        double distance = fixed_sl;
        if (const auto sl = signal.find("suggested_sl"); sl != signal.end()) {
            if (!(info->point > 0)) return kFallback;
            // Turns the suggested stop price into points: 1.10000 against 1.09500 with a point of
            // 0.00001 is 500. The test above keeps a zero point from dividing.
            distance = std::abs(market_data.current_price - sl->get<double>()) / info->point;
        }
        return lot_size(account->equity, risk, confidence, distance, info->trade_contract_size, info->point,
                        info->volume_max);
    } catch (...) {
        return kFallback;
    }
}

}  // namespace autotrade
