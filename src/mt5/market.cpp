/*
 * Moves a feed's bid by a random walk, one step per second, and folds the rounded quotes into H1
 * and H4 bars. The draws are keyed by seed, symbol name and time, so there is no generator state
 * to keep. Construction, or a long gap, builds past bars backwards from the current price; live
 * ticks then extend them. The last functions convert currencies through the feeds' quotes and
 * build bar series of a chosen shape.
 */
#include "mt5/market.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace mt5::detail {

namespace {

constexpr double kSecondsPerYear = 365.25 * 86400;
// Longer gaps (a terminal left off for days) are crossed in one move.
constexpr std::int64_t kMaxCatchUpSeconds = 3 * 86400;
// Generated bars take their high and low from this many inner steps.
constexpr int kInnerSteps = 12;
// Live bars kept per timeframe; the oldest go once this is exceeded by half.
constexpr std::size_t kKeepRows = 8192;

// Streams of the counter-based generator besides the per-second walk.
constexpr std::uint64_t kBarStream = 0x6261727362617273;
constexpr std::uint64_t kGapStream = 0x6761706761706761;

std::uint64_t mix(std::uint64_t z) {
    z += 0x9e3779b97f4a7c15;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
}

std::uint64_t hash(std::uint64_t seed, std::uint64_t stream, std::uint64_t index) {
    return mix(mix(mix(seed) ^ stream) ^ index);
}

// In (0, 1).
double unit(std::uint64_t h) {
    // The added half keeps the result above zero, since normal() takes its logarithm.
    return (static_cast<double>(h >> 11) + 0.5) * 0x1.0p-53;
}

// A standard normal draw that depends only on its three keys, so a price path
// is the same however often and in which steps it is read.
double normal(std::uint64_t seed, std::uint64_t stream, std::int64_t index) {
    // Box-Muller: the hash gives the radius and a second mix of it the angle, so one set of keys
    // serves both uniform draws. A negative index wraps to a large unsigned key.
    const std::uint64_t h = hash(seed, stream, static_cast<std::uint64_t>(index));
    return std::sqrt(-2.0 * std::log(unit(h))) * std::cos(2.0 * std::numbers::pi * unit(mix(h)));
}

std::uint64_t name_stream(std::string_view name) {
    std::uint64_t h = 0xcbf29ce484222325;  // FNV-1a
    for (unsigned char c : name) h = (h ^ c) * 0x100000001b3;
    return h;
}

// Rows must come oldest first, because a row is compared with the last group alone. H1 rows of
// 04:00 to 07:00 become one H4 bar with the open of the first, the close and spread of the last,
// and the volumes summed.
std::vector<Rate> aggregate(const std::vector<Rate>& rows, std::int64_t seconds) {
    std::vector<Rate> out;
    for (const Rate& r : rows) {
        const std::int64_t start = floor_div(r.time, seconds) * seconds;
        if (out.empty() || out.back().time != start) {
            Rate a = r;
            a.time = start;
            out.push_back(a);
            continue;
        }
        Rate& a = out.back();
        a.high = std::max(a.high, r.high);
        a.low = std::min(a.low, r.low);
        a.close = r.close;
        a.tick_volume += r.tick_volume;
        a.spread = r.spread;
        a.real_volume += r.real_volume;
    }
    return out;
}

}  // namespace

std::int64_t timeframe_seconds(int timeframe) {
    if (timeframe == TIMEFRAME_H1) return kHourSeconds;
    if (timeframe == TIMEFRAME_H4) return kH4Seconds;
    return 0;
}

double round_price(double price, int digits) {
    const double scale = std::pow(10.0, digits);
    return std::round(price * scale) / scale;
}

double lowest_price(int digits) {
    return round_price(std::pow(10.0, -digits), digits);
}

// With 5 digits 0.000004 rounds to 0 and is refused, while 0.000006 rounds to 0.00001 and passes.
// NaN fails the comparison too.
bool shows_as_price(double price, int digits) {
    return round_price(price, digits) > 0;
}

// Built-in division truncates toward zero, which would put times before 1970 in the wrong bar: -1
// / 3600 is 0, but -1 here. The divisor must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// ---- Series ----

void Series::add_tick(std::int64_t time, double bid, int spread) {
    const std::int64_t start = floor_div(time, seconds_) * seconds_;
    // A tick older than the newest bar still joins that bar, so the rows stay in strictly
    // ascending time even when a quote is set with an earlier time.
    if (rows_.empty() || start > rows_.back().time) {
        rows_.push_back(Rate{start, bid, bid, bid, bid, 1, spread, 0});
        if (rows_.size() > kKeepRows + kKeepRows / 2)
            rows_.erase(rows_.begin(), rows_.end() - static_cast<std::ptrdiff_t>(kKeepRows));
        return;
    }
    Rate& r = rows_.back();
    r.high = std::max(r.high, bid);
    r.low = std::min(r.low, bid);
    r.close = bid;
    r.tick_volume += 1;
    r.spread = spread;
}

std::vector<Rate> Series::window(int start_pos, int count) const {
    const auto n = static_cast<std::int64_t>(rows_.size());
    if (start_pos < 0 || count <= 0 || start_pos >= n) return {};
    // Positions count back from the newest bar at 0. Of 100 rows, start_pos 1 and count 3 give
    // indexes 96 to 98, oldest first; a count reaching past the oldest row is cut short.
    const std::int64_t end = n - start_pos;
    const std::int64_t begin = std::max<std::int64_t>(0, end - count);
    return {rows_.begin() + begin, rows_.begin() + end};
}

// ---- Feed ----

Feed::Feed(SymbolSpec contract, std::uint64_t seed, Quote anchor)
    : spec_(std::move(contract)),
      seed_(seed),
      stream_(name_stream(spec_.info.name)),
      exact_bid_(anchor.bid),
      ask_offset_(anchor.ask - anchor.bid),
      step_(floor_div(anchor.time_msc, 1000)) {
    generate_history(anchor.time_msc);
}

int Feed::spread_points() const {
    return static_cast<int>(std::lround((quote_.ask - quote_.bid) / spec_.info.point));
}

void Feed::set_spec(SymbolSpec contract) {
    // Compared before the move below overwrites the old spec. While the spread is unchanged, an
    // offset left by set() survives; exact_bid_ is untouched either way, so the walk goes on from
    // where it was.
    const bool new_spread = contract.info.spread != spec_.info.spread;
    spec_ = std::move(contract);
    const int digits = spec_.info.digits;
    if (new_spread) ask_offset_ = spec_.info.spread * spec_.info.point;
    const double bid = round_price(quote_.bid, digits);
    quote_ = valid(bid, new_spread ? round_price(bid + ask_offset_, digits) : round_price(quote_.ask, digits),
                   quote_.time_msc);
}

double Feed::step_sigma() const {
    // Deviation grows with the square root of time: a volatility of 0.10 gives 0.10 / 5617.6,
    // about 0.0000178 per second.
    return spec_.annual_volatility / std::sqrt(kSecondsPerYear);
}

void Feed::advance(std::int64_t now_msc, const std::function<void()>& on_tick) {
    const std::int64_t target = floor_div(now_msc, 1000);
    if (target <= step_) return;
    const double sigma = step_sigma();
    const int digits = spec_.info.digits;
    if (target - step_ > kMaxCatchUpSeconds) {
        const double z = normal(seed_, stream_ ^ kGapStream, target);
        // The sum of n independent steps has sqrt(n) times the deviation of one, so a single draw
        // stands for the whole gap. The history is then rebuilt to end at the new price, replacing
        // the live bars from before the gap.
        exact_bid_ *= std::exp(sigma * std::sqrt(static_cast<double>(target - step_)) * z);
        bound_walk();
        step_ = target;
        generate_history(target * 1000);
        if (on_tick) on_tick();
        return;
    }
    for (std::int64_t k = step_ + 1; k <= target; ++k) {
        // The walk runs on the unrounded price; feeding the rounded bid back would swallow moves
        // smaller than half a grid step.
        exact_bid_ *= std::exp(sigma * normal(seed_, stream_, k));
        bound_walk();
        const double bid = round_price(exact_bid_, digits);
        tick(bid, round_price(bid + ask_offset_, digits), k * 1000);
        if (on_tick) on_tick();
    }
    step_ = target;
}

void Feed::hold(std::int64_t now_msc) {
    // Seconds up to now count as walked without moving the price, so advance() resumes after them.
    // The max keeps an earlier time from making it walk seconds again.
    step_ = std::max(step_, floor_div(now_msc, 1000));
}

void Feed::set(double bid, double ask, std::int64_t time_msc) {
    exact_bid_ = bid;
    ask_offset_ = ask - bid;
    hold(time_msc);
    const int digits = spec_.info.digits;
    tick(round_price(bid, digits), round_price(ask, digits), time_msc);
}

void Feed::tick(double bid, double ask, std::int64_t time_msc) {
    // Assigned first, because spread_points() reads quote_ and the bars must take the corrected
    // bid, not the argument.
    quote_ = valid(bid, ask, time_msc);
    const int spread = spread_points();
    const std::int64_t t = floor_div(time_msc, 1000);
    h1_.add_tick(t, quote_.bid, spread);
    h4_.add_tick(t, quote_.bid, spread);
}

Quote Feed::valid(double bid, double ask, std::int64_t time_msc) const {
    bid = std::max(bid, lowest_price(spec_.info.digits));
    return Quote{bid, std::max(ask, bid), time_msc};
}

void Feed::bound_walk() {
    // The factors never bring the price to zero, but it could sink far below the grid, and the
    // shown bid would then stick at its floor until the walk had climbed back.
    exact_bid_ = std::max(exact_bid_, lowest_price(spec_.info.digits));
}

Series* Feed::series(int timeframe) {
    if (timeframe == TIMEFRAME_H1) return &h1_;
    if (timeframe == TIMEFRAME_H4) return &h4_;
    return nullptr;
}

// Walks back from the anchor hour by hour, so the newest generated bar
// closes where the live prices start; H4 bars are the H1 bars grouped.
void Feed::generate_history(std::int64_t anchor_msc) {
    const int digits = spec_.info.digits;
    // For an anchor at 10:30 the last generated H1 bar starts at 09:00; the closing tick() opens
    // the 10:00 bar and extends the 08:00 H4 bar. Starting on an H4 boundary keeps the oldest H4
    // bar whole.
    const std::int64_t anchor_hour = floor_div(floor_div(anchor_msc, 1000), kHourSeconds) * kHourSeconds;
    const std::int64_t first = floor_div(anchor_hour, kH4Seconds) * kH4Seconds - kHistoryH4Bars * kH4Seconds;
    const auto hours = static_cast<std::size_t>((anchor_hour - first) / kHourSeconds);
    const double sigma = step_sigma() * std::sqrt(static_cast<double>(kHourSeconds / kInnerSteps));
    const double bid_now = round_price(exact_bid_, digits);
    const int spread = static_cast<int>(std::lround(ask_offset_ / spec_.info.point));

    std::vector<Rate> h1(hours);
    double x = exact_bid_;
    for (std::size_t i = hours; i-- > 0;) {
        const std::int64_t start = first + static_cast<std::int64_t>(i) * kHourSeconds;
        // Sixteen keys per hour: 0 to 11 for the inner steps, 12 and 13 for the high and low, 14
        // for the tick volume. Draws beyond the stride would share keys with the next hour.
        const std::int64_t key = start / kHourSeconds * (kInnerSteps + 4);
        const double close = x;
        double high = x, low = x;
        for (int j = kInnerSteps; j-- > 0;) {
            // The minus undoes a forward step. After the loop x is this hour's open, and it
            // carries over as the close of the hour before, so the bars join without gaps.
            x *= std::exp(-sigma * normal(seed_, stream_ ^ kBarStream, key + j));
            high = std::max(high, x);
            low = std::min(low, x);
        }
        high *= 1 + std::abs(normal(seed_, stream_ ^ kBarStream, key + kInnerSteps)) * sigma * 0.5;
        low *= 1 - std::abs(normal(seed_, stream_ ^ kBarStream, key + kInnerSteps + 1)) * sigma * 0.5;
        const double u =
            unit(hash(seed_, stream_ ^ kBarStream, static_cast<std::uint64_t>(key + kInnerSteps + 2)));
        Rate& r = h1[i];
        r.time = start;
        r.open = round_price(x, digits);
        r.close = i + 1 == hours ? bid_now : round_price(close, digits);
        r.high = std::max({round_price(high, digits), r.open, r.close});
        r.low = std::min({round_price(low, digits), r.open, r.close});
        r.tick_volume = static_cast<std::uint64_t>(std::llround(spec_.hourly_ticks * (0.5 + u)));
        r.spread = spread;
        r.real_volume = 0;
    }
    // Grouped before h1 is moved away. The tick must follow both replacements, which would
    // otherwise discard it.
    h4_.replace(aggregate(h1, kH4Seconds));
    h1_.replace(std::move(h1));
    tick(bid_now, round_price(bid_now + ask_offset_, digits), anchor_msc);
}

// ---- Market ----

Feed* Market::find(std::string_view name) {
    for (Feed& f : feeds_)
        if (f.name() == name) return &f;
    return nullptr;
}

const Feed* Market::find(std::string_view name) const {
    for (const Feed& f : feeds_)
        if (f.name() == name) return &f;
    return nullptr;
}

std::optional<double> Market::rate(const std::string& from, const std::string& to, const Feed* own,
                                   double own_price) const {
    if (from == to) return 1.0;
    // Looks for one direct pair in either direction, never a path through a third currency. With
    // EURUSD at 1.25, EUR to USD gives 1.25 and USD to EUR 0.8. The caller's price replaces the
    // bid of `own`, and the first match wins.
    for (const Feed& f : feeds_) {
        const double price = &f == own ? own_price : f.quote().bid;
        if (!(price > 0)) continue;
        if (f.info().currency_base == from && f.info().currency_profit == to) return price;
        if (f.info().currency_base == to && f.info().currency_profit == from) return 1.0 / price;
    }
    return std::nullopt;
}

// ---- test series ----

std::vector<Rate> shaped_bars(sim::BarShape shape, int count, double base, double step, std::int64_t end,
                              int timeframe) {
    const std::int64_t seconds = timeframe_seconds(timeframe);
    if (seconds == 0) throw std::invalid_argument("bar series: unsupported timeframe");
    if (count < 0) throw std::invalid_argument("bar series: negative count");
    std::vector<double> closes(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        double c = base;
        switch (shape) {
            case sim::BarShape::flat:
                c = base;
                break;
            case sim::BarShape::rising:
                c = base + step * i;
                break;
            case sim::BarShape::falling:
            case sim::BarShape::ema_cross:
                c = base - step * i;
                break;
            case sim::BarShape::alternating:
                c = i % 2 ? base - step : base + step;
                break;
        }
        closes[static_cast<std::size_t>(i)] = c;
    }
    if (shape == sim::BarShape::ema_cross && count >= 2) {
        // Falling closes keep EMA20 below EMA50; the last close is set just
        // high enough for EMA20 to end above EMA50.
        const double a20 = 2.0 / 21, a50 = 2.0 / 51;
        double e20 = closes[0], e50 = closes[0];
        for (int i = 1; i + 1 < count; ++i) {
            e20 += a20 * (closes[static_cast<std::size_t>(i)] - e20);
            e50 += a50 * (closes[static_cast<std::size_t>(i)] - e50);
        }
        // Solves e20 * (1 - a20) + a20 * c = e50 * (1 - a50) + a50 * c for the last close c, where
        // both averages meet. With base 100, step 1 and two bars, c is 100 and the close becomes
        // 101: EMA20 ends near 100.095, EMA50 near 100.039.
        const double needed = (e50 * (1 - a50) - e20 * (1 - a20)) / (a20 - a50);
        closes.back() = needed + std::abs(step);
    }
    std::vector<Rate> rows;
    rows.reserve(closes.size());
    // The last bar is the one containing `end`: three H1 bars ending at 10:30 start at 08:00,
    // 09:00 and 10:00.
    const std::int64_t last = floor_div(end, seconds) * seconds;
    for (int i = 0; i < count; ++i) {
        const double close = closes[static_cast<std::size_t>(i)];
        const double open = i ? closes[static_cast<std::size_t>(i - 1)] : close;
        rows.push_back(Rate{last - (count - 1 - i) * seconds, open, std::max(open, close),
                            std::min(open, close), close, static_cast<std::uint64_t>(100 + i), 10, 0});
    }
    return rows;
}

}  // namespace mt5::detail
