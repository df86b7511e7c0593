/*
 * Turns a distance in points into a price, giving 0 for a zero, negative or NaN distance.
 */
#include "base/levels.hpp"

namespace base {

double level_at_distance(bool buy, bool stop_loss, double price, double distance_points, double point) {
    if (!(distance_points > 0)) return 0;
    const double offset = distance_points * point;
    // A sell's stop-loss has false == true, so it lies above the price.
    return buy == stop_loss ? price - offset : price + offset;
}

}  // namespace base
