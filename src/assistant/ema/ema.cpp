/*
 * Fetches a symbol's bars, turns their closes into EMA columns, and prints or returns the trend
 * they give. get_ema_values requests the bars and hands them to ema_values_from_rates, which fills
 * the table and a flat list of newest and previous values; the console reports read that list
 * through current() and previous(). get_mt5_data works on a link that must already be open, while
 * get_multiple_symbols opens the link itself. The text functions at the end render the same
 * results as one string, with long tables cut down.
 */
#include "assistant/ema/ema.hpp"

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include "base/console.hpp"
#include "base/numtext.hpp"
#include "base/pytext.hpp"
#include "mt5/mt5.hpp"

namespace ema {

namespace {

// The reports look their values up by the literal periods 20 and 50, so both must stay in this
// list; without one of them current() throws.
constexpr int kTrendPeriods[] = {20, 50};
constexpr int kDecimals = 5;

std::string ema_name(int period) {
    return "EMA" + std::to_string(period);
}

// Replaces the value of an existing key in place, as a dictionary does.
void put(std::vector<std::pair<std::string, double>>& values, std::string key, double v) {
    for (auto& kv : values)
        if (kv.first == key) {
            kv.second = v;
            return;
        }
    // A new key goes to the end, which keeps the entries in the order of the periods.
    values.emplace_back(std::move(key), v);
}

std::string version_text() {
    const std::optional<mt5::Version> v = mt5::version();
    return v ? v->str() : "None";
}

// Both tests are strict, so equal averages are neither up nor down.
struct Pair {
    double ema20;
    double ema50;
    bool up() const { return ema20 > ema50; }
    bool down() const { return ema20 < ema50; }
};

Pair current_pair(const EmaValues& v) {
    return {v.current(20), v.current(50)};
}

void print_timeframe(const EmaValues& v) {
    const Pair now = current_pair(v);
    const Pair before{v.previous(20), v.previous(50)};
    base::console_line("当前EMA20: " + base::fixed(now.ema20, kDecimals));
    base::console_line("前一根EMA20: " + base::fixed(before.ema20, kDecimals));
    base::console_line("当前EMA50: " + base::fixed(now.ema50, kDecimals));
    base::console_line("前一根EMA50: " + base::fixed(before.ema50, kDecimals));
    base::console_line(now.up() ? "趋势: 上涨 (EMA20 > EMA50)" : "趋势: 下跌 (EMA20 < EMA50)");
    // A cross needs a strict order on the newest bar and the opposite order, or equality, on the
    // bar before. EMA20/EMA50 of 10.0/10.0 followed by 10.2/10.1 is a golden cross; 10.1/10.0
    // followed by 10.2/10.1 prints no signal, as the order did not change.
    if (now.up() && before.ema20 <= before.ema50)
        base::console_line("信号: 金叉 (看涨)");
    else if (now.down() && before.ema20 >= before.ema50)
        base::console_line("信号: 死叉 (看跌)");
}

void print_symbol_line(const char* timeframe, const EmaValues& v) {
    const Pair now = current_pair(v);
    base::console_line(std::string(timeframe) + " - EMA20: " + base::fixed(now.ema20, kDecimals) +
                       " | EMA50: " + base::fixed(now.ema50, kDecimals) +
                       " | 趋势: " + (now.up() ? "上涨" : "下跌"));
}

std::string datetime_text(DateTime t) {
    const std::time_t s = t.time_since_epoch().count();
    std::tm tm{};
    // Broken down as UTC, so the text does not depend on the machine's time zone: 0 seconds gives
    // "1970-01-01 00:00:00".
    gmtime_r(&s, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Cell texts of one row, in column order.
std::vector<std::string> row_cells(const BarTable& t, std::size_t i) {
    // The eight bar cells must match the names from mt5::Rate in number and order, because
    // bar_table_text indexes names and cells with the same column number.
    const Bar& b = t.bars[i];
    std::vector<std::string> c{datetime_text(b.time),           base::fixed(b.open, kDecimals),
                               base::fixed(b.high, kDecimals),  base::fixed(b.low, kDecimals),
                               base::fixed(b.close, kDecimals), std::to_string(b.tick_volume),
                               std::to_string(b.spread),        std::to_string(b.real_volume)};
    // Columns built by ema_values_from_rates are as long as the table; a shorter one in a table
    // filled elsewhere shows NaN instead of being read past its end.
    for (const Column& col : t.ema)
        c.push_back(i < col.values.size() ? base::fixed(col.values[i], kDecimals) : std::string("NaN"));
    return c;
}

std::string pad_left(const std::string& s, std::size_t width) {
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string values_text(const EmaValues& v) {
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& [key, value] : v.values) items.emplace_back(key, base::py_text(value));
    // Added last, which matches the order that keys() gives.
    items.emplace_back("dataframe", bar_table_text(v.dataframe));
    return base::py_dict(items);
}

}  // namespace

// ---- table and dictionary ----

std::size_t BarTable::columns() const {
    return mt5::Rate::size() + ema.size();
}

std::vector<std::string> BarTable::column_names() const {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < mt5::Rate::size(); ++i) names.emplace_back(mt5::Rate::field_name(i));
    for (const Column& c : ema) names.push_back(c.name);
    return names;
}

// Searches the EMA columns only, so a bar field such as "close" gives null. The pointer leads into
// this table's vector and is lost when columns are added or the table goes away.
const Column* BarTable::column(std::string_view name) const {
    for (const Column& c : ema)
        if (c.name == name) return &c;
    return nullptr;
}

std::vector<std::string> EmaValues::keys() const {
    std::vector<std::string> k;
    for (const auto& kv : values) k.push_back(kv.first);
    k.emplace_back("dataframe");
    return k;
}

// Finds the numbers only: "dataframe" is listed by keys() but has no value here.
std::optional<double> EmaValues::value(std::string_view key) const {
    for (const auto& kv : values)
        if (kv.first == key) return kv.second;
    return std::nullopt;
}

double EmaValues::current(int period) const {
    const std::string key = ema_name(period) + "_current";
    if (auto v = value(key)) return *v;
    throw std::out_of_range("no value " + key);
}

double EmaValues::previous(int period) const {
    const std::string key = ema_name(period) + "_previous";
    if (auto v = value(key)) return *v;
    throw std::out_of_range("no value " + key);
}

// ---- computation ----

std::vector<double> calculate_ema(std::span<const double> data, int period) {
    if (period < 1)
        throw std::invalid_argument("EMA period must be at least 1, got " + std::to_string(period));
    // The weight of the newest close. Period 3 gives 0.5, so closes 1, 2, 3 become 1, 1.5, 2.25.
    const double alpha = 2.0 / (period + 1.0);
    std::vector<double> out(data.size());
    if (data.empty()) return out;
    // The seed makes every row hold a number from the first on, but early rows lean heavily on the
    // first close; that is why far more bars are fetched than the longest period.
    out[0] = data[0];
    for (std::size_t t = 1; t < data.size(); ++t) out[t] = (1 - alpha) * out[t - 1] + alpha * data[t];
    return out;
}

EmaValues ema_values_from_rates(std::span<const mt5::Rate> rates, std::span<const int> ema_periods) {
    EmaValues v;
    BarTable& t = v.dataframe;
    t.bars.reserve(rates.size());
    std::vector<double> closes;
    closes.reserve(rates.size());
    for (const mt5::Rate& r : rates) {
        t.bars.push_back(Bar{DateTime(std::chrono::seconds(r.time)), r.open, r.high, r.low, r.close,
                             r.tick_volume, r.spread, r.real_volume});
        closes.push_back(r.close);
    }
    const std::size_t n = closes.size();
    for (int period : ema_periods) {
        std::string name = ema_name(period);
        // Runs before the row count is tested, so a period below 1 is reported as such even when
        // the table is too short.
        std::vector<double> col = calculate_ema(closes, period);
        // The previous value needs a second row. The test sits inside the loop, so an empty period
        // list builds a plain table from any number of bars.
        if (n < 2)
            throw std::out_of_range(name + "_previous: the table holds " + std::to_string(n) +
                                    " row(s), no bar before the newest");
        // Rows run oldest first, so n - 1 is the newest bar and n - 2 the one before it.
        put(v.values, name + "_current", col[n - 1]);
        put(v.values, name + "_previous", col[n - 2]);
        // A period given twice replaces its column, as put() does with its values, so names stay
        // unique in both places.
        auto same = std::find_if(t.ema.begin(), t.ema.end(), [&](const Column& c) { return c.name == name; });
        if (same != t.ema.end())
            same->values = std::move(col);
        else
            t.ema.push_back(Column{std::move(name), std::move(col)});
    }
    return v;
}

std::optional<EmaValues> get_ema_values(std::string_view symbol, int timeframe,
                                        const std::vector<int>& ema_periods, int bars_count) {
    // Counting starts at position 0, the bar still forming, so the current value can change
    // between two calls within the same bar.
    const std::optional<std::vector<mt5::Rate>> rates =
        mt5::copy_rates_from_pos(symbol, timeframe, 0, bars_count);
    // A failed request and an empty answer are treated alike, and neither throws; a single bar
    // passes here and throws in ema_values_from_rates.
    if (!rates || rates->empty()) {
        base::console_line("获取 " + std::string(symbol) + " 数据失败");
        return std::nullopt;
    }
    return ema_values_from_rates(*rates, ema_periods);
}

// ---- reports ----

std::optional<EmaReport> get_mt5_data(std::string_view symbol) {
    const std::vector<int> periods(std::begin(kTrendPeriods), std::end(kTrendPeriods));
    base::console_line("MT5版本: " + version_text());
    base::console_line("正在获取 " + std::string(symbol) + " 的数据...");
    base::console_line("");
    // A timeframe without bars stays null and the report goes on. An exception drops the whole
    // report, including an H1 part already printed.
    try {
        EmaReport report;
        base::console_line("=== H1周期 ===");
        report.H1 = get_ema_values(symbol, mt5::TIMEFRAME_H1, periods, kReportBars);
        if (report.H1) print_timeframe(*report.H1);
        base::console_line("");
        base::console_line("=== H4周期 ===");
        report.H4 = get_ema_values(symbol, mt5::TIMEFRAME_H4, periods, kReportBars);
        if (report.H4) print_timeframe(*report.H4);
        return report;
    } catch (const std::exception& e) {
        base::console_line(std::string("获取数据时出错: ") + e.what());
        return std::nullopt;
    }
}

void get_multiple_symbols(const std::vector<std::string>& symbols) {
    if (!mt5::initialize()) {
        base::console_line("MT5初始化失败");
        return;
    }
    const std::vector<int> periods(std::begin(kTrendPeriods), std::end(kTrendPeriods));
    base::console_line(std::string(80, '='));
    base::console_line("多品种EMA分析报告");
    base::console_line(std::string(80, '='));
    // The try block surrounds the whole loop, so an exception at one symbol also ends the report
    // for those after it.
    try {
        for (const std::string& symbol : symbols) {
            base::console_line("");
            base::console_line("品种: " + symbol);
            base::console_line(std::string(40, '-'));
            const auto h1 = get_ema_values(symbol, mt5::TIMEFRAME_H1, periods, kReportBars);
            if (h1) print_symbol_line("H1", *h1);
            const auto h4 = get_ema_values(symbol, mt5::TIMEFRAME_H4, periods, kReportBars);
            if (h4) print_symbol_line("H4", *h4);
            // The verdict compares two timeframes, so a symbol lacking either gets none; the line
            // for the one that came is already printed.
            if (!h1 || !h4) continue;
            const Pair a = current_pair(*h1);
            const Pair b = current_pair(*h4);
            if (a.up() && b.up())
                base::console_line("✓ 多周期共振看涨");
            else if (a.down() && b.down())
                base::console_line("✓ 多周期共振看跌");
            else
                base::console_line("⚠ 周期冲突，建议观望");
        }
    } catch (const std::exception& e) {
        base::console_line(std::string("错误: ") + e.what());
    }
}

// ---- texts ----

std::string bar_table_text(const BarTable& table) {
    constexpr std::size_t kEdge = 5;
    const std::size_t n = table.rows();
    std::vector<std::size_t> shown;
    // Up to ten rows are all shown; 12 rows give 0 to 4 and 7 to 11. Testing the small case first
    // also keeps n - kEdge from wrapping below zero.
    for (std::size_t i = 0; i < n; ++i)
        if (n <= 2 * kEdge || i < kEdge || i >= n - kEdge) shown.push_back(i);

    const std::vector<std::string> names = table.column_names();
    std::vector<std::vector<std::string>> cells;
    for (std::size_t i : shown) cells.push_back(row_cells(table, i));

    // Measured over the shown rows only: 500 rows end at index 499, so the index is three wide.
    std::size_t index_width = 0;
    for (std::size_t i : shown) index_width = std::max(index_width, std::to_string(i).size());
    std::vector<std::size_t> width(names.size());
    for (std::size_t c = 0; c < names.size(); ++c) {
        width[c] = names[c].size();
        for (const auto& row : cells) width[c] = std::max(width[c], row[c].size());
    }

    std::string out(index_width, ' ');
    for (std::size_t c = 0; c < names.size(); ++c) out += "  " + pad_left(names[c], width[c]);
    for (std::size_t r = 0; r < shown.size(); ++r) {
        // Here r counts shown rows, not table rows, so the dots fall between the fifth and sixth
        // printed row, and only if some were left out.
        if (r == kEdge && n > 2 * kEdge) out += "\n...";
        out += "\n" + pad_left(std::to_string(shown[r]), index_width);
        for (std::size_t c = 0; c < names.size(); ++c) out += "  " + pad_left(cells[r][c], width[c]);
    }
    out += "\n\n[" + std::to_string(n) + " rows x " + std::to_string(table.columns()) + " columns]";
    return out;
}

std::string report_text(const std::optional<EmaReport>& report) {
    if (!report) return "None";
    auto part = [](const std::optional<EmaValues>& v) { return v ? values_text(*v) : std::string("None"); };
    // Both keys appear even when a timeframe had no bars; its value is then None.
    return base::py_dict({{"H1", part(report->H1)}, {"H4", part(report->H4)}});
}

}  // namespace ema
