// Levels from a distance in points: the side follows the order and the level.
#include <gtest/gtest.h>

#include <cmath>

#include "base/levels.hpp"

namespace {

TEST(LevelAtDistance, SideFollowsTheOrderAndTheLevel) {
    struct Case {
        bool buy, stop_loss;
        double distance;
        double expected;
    };
    const Case cases[] = {
        {true, true, 200, 1.08312},    // a buy's stop below the price
        {true, false, 400, 1.08912},   // its target above
        {false, true, 200, 1.08712},   // a sell's stop above
        {false, false, 400, 1.08112},  // its target below
        {true, true, 0, 0},           {false, false, -5, 0}, {true, false, std::nan(""), 0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(base::level_at_distance(c.buy, c.stop_loss, 1.08512, c.distance, 0.00001), c.expected,
                    1e-12)
            << c.buy << c.stop_loss << " " << c.distance;
}

}  // namespace
