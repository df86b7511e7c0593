// One model request against the local fake server on loopback, which answers
// at once: the client's cost (CPU column) and the round trip (Time column),
// alone and from 8 threads at once.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "dashscope/dashscope.hpp"
#include "support/fake_model.hpp"

namespace {

using json = nlohmann::ordered_json;

fake::FakeModelServer& server() {
    static fake::FakeModelServer s;
    return s;
}

json messages() {
    return json::array(
        {{{"role", "system"}, {"content", "You are a helpful assistant."}},
         {{"role", "user"}, {"content", "分析 XAUUSD 的走势，给出 BUY / SELL / HOLD 及理由。"}}});
}

void BM_Call(benchmark::State& state) {
    static std::once_flag once;
    std::call_once(once, [] {
        dashscope::set_api_key("sk-bench0123456789abcdef");
        server().set_fallback(fake::ok_reply("HOLD: 价格在 EMA 之间震荡，等待突破。"));
    });
    dashscope::ClientOptions o;
    o.base_url = server().base_url();
    const dashscope::Generation client(o);
    const json m = messages();
    for (auto _ : state) {
        dashscope::Response r = client.call("qwen-turbo", m);
        benchmark::DoNotOptimize(r.content().data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Call)->Threads(1)->Threads(8)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
