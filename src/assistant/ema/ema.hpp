#pragma once
// The EMA tool: exponential moving averages of the closes of one symbol, read
// from the terminal, with the EMA20/EMA50 trend and crossings of H1 and H4.
// Every operation runs on the caller's thread and blocks it during the bar
// requests. Console lines go through base::console_line.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mt5 {
struct Rate;
}

namespace ema {

using DateTime = std::chrono::sys_seconds;  // UTC, no zone conversion

// One bar as the terminal delivers it, its time as a date-time.
struct Bar {
    DateTime time{};
    double open = 0;
    double high = 0;
    double low = 0;
    double close = 0;
    std::uint64_t tick_volume = 0;
    std::int32_t spread = 0;
    std::uint64_t real_volume = 0;
};

struct Column {
    std::string name;  // "EMA20"
    std::vector<double> values;
};

// The bar table: rows oldest first, numbered from 0; the bar fields in the
// terminal's order, then one EMA column per period.
struct BarTable {
    std::vector<Bar> bars;
    std::vector<Column> ema;

    std::size_t rows() const { return bars.size(); }
    std::size_t columns() const;
    std::vector<std::string> column_names() const;
    const Column* column(std::string_view name) const;  // null when absent
};

// The EMA dictionary: "EMA{p}_current", "EMA{p}_previous" per period in the
// periods' order, then the table.
struct EmaValues {
    std::vector<std::pair<std::string, double>> values;
    BarTable dataframe;

    // Every key in order, "dataframe" last.
    std::vector<std::string> keys() const;
    std::optional<double> value(std::string_view key) const;
    // The value under "EMA{period}_current" / "_previous"; throws std::out_of_range.
    double current(int period) const;
    double previous(int period) const;
};

// The report of get_mt5_data: either key null when that timeframe had no bars.
struct EmaReport {
    std::optional<EmaValues> H1;
    std::optional<EmaValues> H4;
};

inline constexpr int kReportBars = 500;
inline constexpr int kChartBars = 100;

// EMA with span `period`, seeded with the first value, no bias adjustment:
// out[0] = data[0], out[t] = (1 - a) out[t-1] + a data[t], a = 2 / (period + 1).
// Throws std::invalid_argument for a period below 1.
std::vector<double> calculate_ema(std::span<const double> data, int period);

// The dictionary built from bars already fetched (oldest first). Throws
// std::out_of_range when a period is asked of fewer than two bars.
EmaValues ema_values_from_rates(std::span<const mt5::Rate> rates, std::span<const int> ema_periods);

// Fetches `bars_count` bars ending with the newest one. No bars: prints
// "获取 {symbol} 数据失败" and gives no value. Errors reach the caller.
std::optional<EmaValues> get_ema_values(std::string_view symbol, int timeframe,
                                        const std::vector<int>& ema_periods = {20, 50},
                                        int bars_count = kReportBars);

// The console report of H1 and H4 (EMA20/EMA50, 500 bars each) with its trend
// and cross lines. No value when an error stopped it ("获取数据时出错: ..."
// printed). Uses the open terminal link; opens none.
std::optional<EmaReport> get_mt5_data(std::string_view symbol = "XAUUSD");

// Opens the link (initialize) and prints the multi-symbol report with the
// verdict on whether H1 and H4 agree.
void get_multiple_symbols(const std::vector<std::string>& symbols = {"XAUUSD", "EURUSD", "GBPUSD"});

// ---- texts ----

// The bar table as bounded text: the column header, the first and last five
// rows (a "..." line between them when rows were left out), then
// "[N rows x M columns]".
std::string bar_table_text(const BarTable& table);

// The report as plain text, keys and values in order, tables bounded:
// {'H1': {'EMA20_current': 2345.6, ..., 'dataframe': <table>}, 'H4': None}
// A missing report is "None".
std::string report_text(const std::optional<EmaReport>& report);

}  // namespace ema
