#pragma once
// Order levels set as a distance in points from the order's price.

namespace base {

// The level `distance_points` points of `point` away from `price`: below it
// for a buy's stop-loss and a sell's take-profit, above it otherwise. 0 (no
// level) when the distance is not above 0.
double level_at_distance(bool buy, bool stop_loss, double price, double distance_points, double point);

}  // namespace base
