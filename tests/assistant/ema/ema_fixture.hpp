#pragma once
// A simulated terminal whose H1 and H4 history the test writes close by
// close, with the console captured.
#include <memory>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "mt5/sim_fixture.hpp"

namespace ematest {

// Bars with these closes (oldest first), the last one holding `end`.
inline std::vector<mt5::Rate> bars(const std::vector<double>& closes, int timeframe,
                                   std::int64_t end = mt5test::kStartSeconds) {
    const std::int64_t step = timeframe == mt5::TIMEFRAME_H4 ? 4 * 3600 : 3600;
    const std::int64_t last = end - end % step;
    std::vector<mt5::Rate> out;
    const auto n = static_cast<std::int64_t>(closes.size());
    for (std::int64_t i = 0; i < n; ++i) {
        const double c = closes[static_cast<std::size_t>(i)];
        out.push_back(mt5::Rate{last - (n - 1 - i) * step, c, c, c, c, 10, 2, 0});
    }
    return out;
}

// `count` closes from `first`, changing by `step`.
inline std::vector<double> line(int count, double first, double step) {
    std::vector<double> c;
    for (int i = 0; i < count; ++i) c.push_back(first + step * i);
    return c;
}

inline std::vector<double> join(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class EmaSimTest : public mt5test::SimTest {
protected:
    void SetUp() override {
        mt5test::SimTest::SetUp();
        console_ = std::make_unique<base::ConsoleCapture>();
    }
    void TearDown() override {
        console_.reset();
        mt5test::SimTest::TearDown();
    }

    static void history(const std::string& symbol, const std::vector<double>& h1,
                        const std::vector<double>& h4) {
        mt5::sim::set_bars(symbol, mt5::TIMEFRAME_H1, bars(h1, mt5::TIMEFRAME_H1));
        mt5::sim::set_bars(symbol, mt5::TIMEFRAME_H4, bars(h4, mt5::TIMEFRAME_H4));
    }

    // The captured console, one line per line.
    std::string console() const {
        std::string out;
        for (const std::string& l : console_->lines()) out += l + "\n";
        return out;
    }

    std::unique_ptr<base::ConsoleCapture> console_;
};

}  // namespace ematest
