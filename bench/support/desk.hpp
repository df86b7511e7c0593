#pragma once
// A main window on a fresh simulated terminal in a private working folder,
// for the window-thread benchmarks. Needs a display (scripts/with-xvfb.sh).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "base/console.hpp"
#include "shell/app.hpp"
#include "tk/interp.hpp"

namespace bench {

// The benchmark program's one interpreter.
tk::Interp& interp();

struct DeskOptions {
    bool in_memory = false;  // the terminal keeps no state file
    // Log in through the window's own connection attempt (else the library
    // is logged in directly and the window only told it is connected).
    bool connect_through_window = false;
    double deposit = 1e9;  // margin for every round's positions
};

class Desk {
public:
    explicit Desk(DeskOptions options = {});
    ~Desk();
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;

    // False, and the benchmark skipped, when the log-in failed.
    bool usable(benchmark::State& state) const;
    // Positions on two symbols, both sides, as if opened elsewhere.
    static void open_positions(int n);
    // Console lines written since the desk was set up.
    const base::ConsoleCapture& console() const { return quiet_; }

    std::unique_ptr<MT5TradingApp> app;

private:
    base::ConsoleCapture quiet_;
    std::filesystem::path dir_, old_cwd_;
    bool ok_ = false;
};

// main() of a window benchmark: the interpreter, then the benchmarks.
int run(int argc, char** argv);

}  // namespace bench
