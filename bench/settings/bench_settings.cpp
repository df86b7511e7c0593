// The settings save's part on the window thread without Tk: the conversion of
// the window's texts, the new file's text (both secrets protected) and the
// whole save (previous file read, file written, flushed and renamed, live
// configuration merged), in a private folder on the real disk. The budget for
// the window thread's share of the save is 10 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "base/clock.hpp"
#include "services/config.hpp"
#include "services/secrets.hpp"
#include "settings/fields.hpp"
#include "settings/sample_form.hpp"
#include "settings/save.hpp"

namespace {

namespace fs = std::filesystem;

// The tests' form with texts that strip and clamp.
settings::FormValues sample_form() {
    settings::FormValues f = settingstest::sample_form();
    f.mt5_account = " 87654321 ";
    f.default_symbol = " xauusd ";
    f.default_sl = "150.9";
    f.default_tp = "1e300";
    f.default_DailyDD = "45";
    return f;
}

constexpr services::RiskFigures kFigures{10250.75, 12.5, 10100.0, 2.25};

// A private working folder beside the build, removed at the end.
class Folder {
public:
    Folder() {
        old_ = fs::current_path();
        root_ = fs::temp_directory_path() / ("velmarin-bench-settings-" + std::to_string(::getpid()));
        fs::create_directories(root_ / "work");
        fs::current_path(root_ / "work");
        services::set_secret_key_file(root_ / "keys" / "secret.key");
    }
    ~Folder() {
        services::set_secret_key_file({});
        fs::current_path(old_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

private:
    fs::path old_, root_;
};

void BM_InitialForm(benchmark::State& state) {
    nlohmann::ordered_json live = services::DEFAULT_CONFIG.snapshot();
    for (auto _ : state) benchmark::DoNotOptimize(settings::initial_form(live));
}
BENCHMARK(BM_InitialForm)->Unit(benchmark::kMicrosecond);

void BM_NewConfig(benchmark::State& state) {
    settings::FormValues f = sample_form();
    for (auto _ : state) benchmark::DoNotOptimize(settings::new_config(f));
}
BENCHMARK(BM_NewConfig)->Unit(benchmark::kMicrosecond);

void BM_NewFileText(benchmark::State& state) {
    Folder folder;
    nlohmann::ordered_json members = settings::new_config(sample_form());
    for (auto _ : state) benchmark::DoNotOptimize(settings::new_file_text(members, kFigures));
}
BENCHMARK(BM_NewFileText)->Unit(benchmark::kMicrosecond);

// The store's writer alone: temporary file written, flushed, renamed over
// the old file, folder flushed.
void BM_WriteFile(benchmark::State& state) {
    Folder folder;
    std::string text = settings::new_file_text(settings::new_config(sample_form()), kFigures);
    for (auto _ : state) services::write_config_file(text);
}
BENCHMARK(BM_WriteFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg 0: no previous file each time; 1: the previous save's file is there
// and is read for the risk figures.
void BM_Save(benchmark::State& state) {
    Folder folder;
    settings::FormValues f = sample_form();
    settings::RiskCarry carry{kFigures, false};
    for (auto _ : state) {
        if (state.range(0) == 0) {
            state.PauseTiming();
            fs::remove(services::CONFIG_FILE);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(settings::save(f, carry));
    }
}
BENCHMARK(BM_Save)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
