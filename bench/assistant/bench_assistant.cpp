// The market analysis on the window thread: two 500-bar fetches from the
// simulated terminal, their report and the prompt, then the request thread
// started. The model requests themselves go to a local fake service and are
// waited for outside the timing.
#include <curl/curl.h>

#include <chrono>
#include <thread>

#include "assistant/model_requests.hpp"
#include "dashscope/dashscope.hpp"
#include "mt5/mt5.hpp"
#include "mt5/sim_control.hpp"
#include "services/task_queue.hpp"
#include "support/desk.hpp"
#include "support/fake_model.hpp"

namespace {

// Full 500-bar histories of both timeframes, ending now.
void full_history(const std::string& symbol) {
    const std::int64_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    using mt5::sim::BarShape;
    mt5::sim::set_bars(symbol, mt5::TIMEFRAME_H1,
                       mt5::sim::bar_series(BarShape::ema_cross, 500, 2400.0, 0.25, now, mt5::TIMEFRAME_H1));
    mt5::sim::set_bars(symbol, mt5::TIMEFRAME_H4,
                       mt5::sim::bar_series(BarShape::rising, 500, 2100.0, 0.5, now, mt5::TIMEFRAME_H4));
}

void wait_idle(MT5TradingApp& app) {
    tk::Interp& in = bench::interp();
    services::Window& s = app.services();
    while (s.workers_running() != 0 || s.ui_task_queue()->processing() || s.ui_task_queue()->waiting() != 0)
        if (!in.do_one_event(false)) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// analyze_market as the analyse button runs it.
void BM_AnalyzeMarketWindowThread(benchmark::State& state) {
    fake::FakeModelServer service;
    dashscope::set_default_base_url(service.base_url());
    dashscope::set_api_key("sk-bench0123456789abcdef");
    {
        bench::Desk desk;
        if (!desk.usable(state)) return;
        full_history("XAUUSD");
        for (auto _ : state) {
            desk.app->assistant().analyze_market("XAUUSD");
            state.PauseTiming();
            wait_idle(*desk.app);
            state.ResumeTiming();
        }
        state.counters["requests"] = static_cast<double>(service.request_count());
        const auto sent = service.requests();
        if (sent.empty() || sent.back().body.find("[500 rows x 10 columns]") == std::string::npos)
            state.SkipWithError("the requests did not carry the full analysis prompt");
    }
    dashscope::set_default_base_url("");
}
BENCHMARK(BM_AnalyzeMarketWindowThread)->Unit(benchmark::kMillisecond);

// Its terminal part alone: record, tick, the EMA report and the prompt.
void BM_MarketPrompt(benchmark::State& state) {
    bench::Desk desk;
    if (!desk.usable(state)) return;
    full_history("XAUUSD");
    const std::string prompt = assistant::market_prompt("XAUUSD", true, assistant::ema_report_text);
    if (prompt.find("[500 rows x 10 columns]}, 'H4': {") == std::string::npos) {
        state.SkipWithError("the report does not hold two 500-bar tables");
        return;
    }
    state.counters["prompt_bytes"] = static_cast<double>(prompt.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(assistant::market_prompt("XAUUSD", true, assistant::ema_report_text));
}
BENCHMARK(BM_MarketPrompt)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return bench::run(argc, argv);
}
