#pragma once
// Prices: per symbol a quote, a seeded random walk and the bars built on the Bid.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mt5/mt5.hpp"
#include "mt5/sim_control.hpp"
#include "mt5/symbols.hpp"

namespace mt5::detail {

inline constexpr std::int64_t kHourSeconds = 3600;
inline constexpr std::int64_t kH4Seconds = 4 * kHourSeconds;
// Generated history: this many whole H4 bars (four times as many H1 bars).
inline constexpr int kHistoryH4Bars = 1024;

// Seconds of a supported timeframe (H1, H4); 0 for others.
std::int64_t timeframe_seconds(int timeframe);
double round_price(double price, int digits);
// The lowest price a symbol with `digits` decimals shows: one step above 0.
double lowest_price(int digits);
// Whether `price` is still a price once rounded to `digits` decimals (above 0):
// what the terminal shows, stores and takes back.
bool shows_as_price(double price, int digits);
std::int64_t floor_div(std::int64_t a, std::int64_t b);

// Bars of one timeframe, oldest first; the last is the forming bar.
class Series {
public:
    explicit Series(std::int64_t seconds) : seconds_(seconds) {}
    std::int64_t seconds() const { return seconds_; }
    const std::vector<Rate>& rows() const { return rows_; }
    void replace(std::vector<Rate> rows) { rows_ = std::move(rows); }
    // A Bid seen at `time` (UTC seconds) extends the forming bar or opens the
    // next one. A time before the forming bar counts into it.
    void add_tick(std::int64_t time, double bid, int spread);
    // Rows [n - start_pos - count, n - start_pos), oldest first.
    std::vector<Rate> window(int start_pos, int count) const;

private:
    std::int64_t seconds_;
    std::vector<Rate> rows_;
};

struct Quote {
    double bid = 0;
    double ask = 0;
    std::int64_t time_msc = 0;
};

// One symbol's prices.
class Feed {
public:
    // A feed whose Bid/Ask stood at `anchor`, with generated history before it.
    Feed(SymbolSpec contract, std::uint64_t seed, Quote anchor);

    const SymbolSpec& contract() const { return spec_; }
    const SymbolInfo& info() const { return spec_.info; }
    const std::string& name() const { return spec_.info.name; }
    const Quote& quote() const { return quote_; }
    int spread_points() const;
    // Keeps the prices and bars; the quote follows a change of digits or spread.
    void set_spec(SymbolSpec contract);

    // Walks second by second up to `now_msc`, one tick per second, calling
    // `on_tick` (if set) after each. A gap longer than a few days is crossed
    // in one move and the history is generated anew behind it.
    void advance(std::int64_t now_msc, const std::function<void()>& on_tick);
    // Without walking: the clock moves on, the price stays.
    void hold(std::int64_t now_msc);
    // A tick with these prices at `time_msc`.
    void set(double bid, double ask, std::int64_t time_msc);

    Series* series(int timeframe);

private:
    void tick(double bid, double ask, std::int64_t time_msc);
    // A quote the database takes back: the Bid at least one step above 0,
    // the Ask not below it.
    Quote valid(double bid, double ask, std::int64_t time_msc) const;
    // The walk's Bid, kept where a quote can follow it.
    void bound_walk();
    void generate_history(std::int64_t anchor_msc);
    double step_sigma() const;

    SymbolSpec spec_;
    std::uint64_t seed_;
    std::uint64_t stream_;
    double exact_bid_;   // the walk's unrounded Bid
    double ask_offset_;  // Ask - Bid
    std::int64_t step_;  // last second walked
    Quote quote_;
    Series h1_{kHourSeconds};
    Series h4_{kH4Seconds};
};

class Market {
public:
    void add(Feed feed) { feeds_.push_back(std::move(feed)); }
    Feed* find(std::string_view name);
    const Feed* find(std::string_view name) const;
    std::vector<Feed>& feeds() { return feeds_; }
    const std::vector<Feed>& feeds() const { return feeds_; }

    // The price of one unit of `from` in `to`, from a symbol quoting the pair
    // either way: `own` is priced at `own_price`, any other symbol at its Bid.
    // No value when no symbol links the two.
    std::optional<double> rate(const std::string& from, const std::string& to, const Feed* own,
                               double own_price) const;

private:
    std::vector<Feed> feeds_;
};

// See sim::bar_series.
std::vector<Rate> shaped_bars(sim::BarShape shape, int count, double base, double step, std::int64_t end,
                              int timeframe);

}  // namespace mt5::detail
