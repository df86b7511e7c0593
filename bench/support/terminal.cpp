/*
 * Puts the simulated terminal under a fake clock and logs in, then resets both on destruction;
 * they are process-wide, so only one Terminal should live at a time.
 */
#include "support/terminal.hpp"

#include <chrono>
#include <memory>
#include <stdexcept>

#include "base/clock.hpp"
#include "mt5/mt5.hpp"
#include "mt5/sim_control.hpp"

namespace bench {

Terminal::Terminal(const std::filesystem::path& dir) {
    // Set before the reset and the log-in, so that both run under it.
    base::set_clock(std::make_shared<base::FakeClock>(std::chrono::system_clock::from_time_t(1772446500)));
    mt5::sim::Options o;
    o.in_memory = dir.empty();
    o.data_dir = dir;
    o.random_walk = false;
    mt5::sim::reset(o);
    if (!mt5::initialize()) throw std::runtime_error(mt5::last_error().str());
}

Terminal::~Terminal() {
    mt5::sim::reset();
    base::set_clock(nullptr);
}

}  // namespace bench
