/*
 * Shows closing prices with their EMA20 and EMA50 lines in a window of their own, drawn by Tk's
 * Plotchart package. plot_ema_chart() fetches the values, checks for the package, opens the window
 * and has draw_chart() fill it; when a step fails it returns an empty widget. The font list is
 * shared state behind a mutex: setup_chinese_font() stores it, and a chart drawn earlier falls
 * back to Tk's default family.
 */
#include "assistant/ema/chart.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>
#include <optional>
#include <stdexcept>

#include "assistant/ema/ema.hpp"
#include "base/console.hpp"
#include "mt5/mt5.hpp"
#include "tk/fonts.hpp"

namespace ema {

namespace {

// Guards g_fonts. Readers get a copy, so the lock is never held while drawing.
std::mutex g_fonts_mutex;
std::vector<std::string> g_fonts;  // the chart's sans-serif list

// Parts of family names, matched anywhere in the name and with case counting.
constexpr const char* kFontMarks[] = {"SimHei", "Microsoft YaHei", "SimSun"};
constexpr const char* kTimeFormat = "%m-%d %H:%M";
constexpr const char* kTimeSample = "00-00 00:00";  // widest label of kTimeFormat
constexpr int kTextPoints = 10;
constexpr int kTitlePoints = 12;
constexpr double kLabelAngle = 45;

// The column serves twice: as the name looked up in the table and as Plotchart's name for the
// series.
struct Series {
    const char* column;
    const char* label;
    const char* width;   // points
    const char* colour;  // Plotchart draws every series black: the usual chart cycle keeps them apart
};
// The close must stay first: draw_chart() takes entry 0 from the bars and looks up only the later
// ones as table columns.
constexpr std::array<Series, 3> kSeries{{
    {"close", "Close Price", "1p", "#1f77b4"},
    {"EMA20", "EMA20", "2p", "#ff7f0e"},
    {"EMA50", "EMA50", "2p", "#2ca02c"},
}};

// A grid of #b0b0b0 at 30 % opacity on white: the canvas has no alpha, so the
// colour is blended with the background.
constexpr const char* kGridColour = "#e7e7e7";

struct Axis {
    double min = 0;
    double max = 0;
    double step = 0;
    int decimals = 0;
};

// Round limits and a step giving about eight intervals.
Axis value_axis(double lo, double hi) {
    // A flat range would put log10 of zero into the step. Prices all at 2000 are padded by 20 to
    // 1980..2020, which gives a step of 5.
    if (!(hi - lo > 1e-9 * std::max(1.0, std::fabs(hi)))) {
        const double pad = lo == 0 ? 1.0 : std::fabs(lo) * 0.01;
        lo -= pad;
        hi += pad;
    }
    const double raw = (hi - lo) / 8;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    const double norm = raw / mag;
    // Rounds to 1, 2, 5 or 10 times a power of ten. For 1.0812..1.0874 raw is 0.000775 and norm
    // 7.75, so the step is 0.001 and the limits become 1.081 and 1.088.
    const double step = (norm < 1.5 ? 1 : norm < 3 ? 2 : norm < 7 ? 5 : 10) * mag;
    Axis a;
    a.step = step;
    a.min = std::floor(lo / step) * step;
    a.max = std::ceil(hi / step) * step;
    // Just enough decimals to tell neighbouring steps apart: 0.001 gives 3, 0.0005 gives 4, and 5
    // gives 0. The small addend keeps a power of ten from falling to the next lower exponent
    // through rounding.
    a.decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    return a;
}

// Whole hours or days between time labels: at most ten intervals.
long long time_step(long long span_seconds) {
    // Must stay ascending, as the first fit wins. A span of 99 hours passes over 6, which covers
    // only 60, and takes 12.
    constexpr long long kHours[] = {1, 2, 3, 6, 12, 24, 48, 96, 168, 336, 720, 1440, 2880, 8760};
    for (long long h : kHours)
        if (span_seconds <= 10 * h * 3600) return h * 3600;
    // The division rounds down; adding one keeps the count within ten intervals.
    return span_seconds / 10 + 1;
}

tk::Obj words(std::initializer_list<tk::Obj> items) {
    return tk::Obj::list(items);
}

// Sets defaults for xyplot charts created afterwards, so these calls must come before
// createXYPlot.
void plot_config(tk::Interp& in, const char* component, const char* property, const tk::Obj& value) {
    in.call("::Plotchart::plotconfig", "xyplot", component, property, value);
}

bool plotchart_available(tk::Interp& in) {
    try {
        in.call("package", "require", "Plotchart");
        return true;
    } catch (const tk::Error&) {
        return false;
    }
}

void draw_chart(tk::Interp& in, const tk::Widget& top, const std::string& title, const BarTable& table) {
    // Pointers to the value lists, in the order of kSeries. They point into closes and the table,
    // so neither may change until the lines are plotted.
    std::vector<const std::vector<double>*> ys;
    std::vector<double> closes;
    closes.reserve(table.rows());
    for (const Bar& b : table.bars) closes.push_back(b.close);
    ys.push_back(&closes);
    for (std::size_t s = 1; s < kSeries.size(); ++s) {
        const Column* c = table.column(kSeries[s].column);
        if (!c) throw std::runtime_error(std::string("the table has no column ") + kSeries[s].column);
        ys.push_back(&c->values);
    }
    std::vector<long long> xs;
    for (const Bar& b : table.bars) xs.push_back(b.time.time_since_epoch().count());
    // A single bar would give a time axis of no width.
    if (xs.size() < 2) throw std::runtime_error("a chart needs at least two bars");

    const std::vector<std::string> families = chart_font_families();
    const std::string family =
        families.empty() ? in.call("font", "actual", "TkDefaultFont", "-family").str() : families.front();
    const tk::Obj text_font = words({tk::to_obj(family), tk::to_obj(kTextPoints)});
    const tk::Obj title_font = words({tk::to_obj(family), tk::to_obj(kTitlePoints)});

    double lo = closes.front(), hi = closes.front();
    // The EMAs count too, since they can lie outside the range of the closes.
    for (const auto* y : ys)
        for (double v : *y) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    const Axis y = value_axis(lo, hi);
    const long long t0 = xs.front(), t1 = xs.back();
    const long long tstep = time_step(t1 - t0);
    const std::string yformat = "%." + std::to_string(y.decimals) + "f";

    // Room for the texts, measured in the fonts they are drawn in.
    auto measure = [&](const tk::Obj& font, const std::string& s) {
        return in.call("font", "measure", font, s).as_int();
    };
    auto linespace = [&](const tk::Obj& font) {
        return in.call("font", "metrics", font, "-linespace").as_int();
    };
    const long long line = linespace(text_font);
    const double diagonal = std::sin(kLabelAngle * std::numbers::pi / 180);
    // Height of a turned label, from its width and line height. At 45 degrees, a width of 80 and a
    // line of 16 give 96 * 0.707, cut to 67 pixels.
    const long long label_drop = static_cast<long long>((measure(text_font, kTimeSample) + line) * diagonal);
    char ybuf[64];
    long long ylabel = 0;
    // The two limits stand in for all labels when the widest is sought.
    for (double v : {y.min, y.max}) {
        std::snprintf(ybuf, sizeof ybuf, yformat.c_str(), v);
        ylabel = std::max(ylabel, measure(text_font, ybuf));
    }
    plot_config(in, "margin", "left", tk::to_obj(ylabel + line + 24));
    plot_config(in, "margin", "right", tk::to_obj(30));
    plot_config(in, "margin", "top", tk::to_obj(linespace(title_font) + 14));
    plot_config(in, "margin", "bottom", tk::to_obj(label_drop + line + 24));
    plot_config(in, "title", "font", title_font);
    plot_config(in, "bottomaxis", "font", text_font);
    plot_config(in, "leftaxis", "font", text_font);
    plot_config(in, "leftaxis", "format", tk::to_obj(yformat));

    // Inches become pixels at the screen's resolution: at 96 per inch the canvas is 1152 by 576.
    const long long width = in.call("winfo", "pixels", top.path(), "12i").as_int();
    const long long height = in.call("winfo", "pixels", top.path(), "6i").as_int();
    auto canvas = tk::make("canvas", top, "-width", width, "-height", height, "-background", "white",
                           "-highlightthickness", 0);
    canvas.pack("-fill", "both", "-expand", 1);

    // Returns the name of a new Tcl command, through which the series, grid and texts are added.
    // GMT keeps the bar times from being shifted to the local zone.
    const std::string plot = in.call("::Plotchart::createXYPlot", canvas.path(),
                                     words({tk::to_obj(t0), tk::to_obj(t1), tk::to_obj(tstep)}),
                                     words({tk::to_obj(y.min), tk::to_obj(y.max), tk::to_obj(y.step)}),
                                     "-timeformat", kTimeFormat, "-gmt", 1)
                                 .str();
    in.call(plot, "legendconfig", "-font", text_font, "-spacing", line + 4);
    for (std::size_t s = 0; s < kSeries.size(); ++s) {
        in.call(plot, "dataconfig", kSeries[s].column, "-colour", kSeries[s].colour, "-width",
                kSeries[s].width);
        in.call(plot, "plotlist", kSeries[s].column, tk::to_obj(xs), tk::to_obj(*ys[s]));
        in.call(plot, "legend", kSeries[s].column, kSeries[s].label);
    }
    // The grid under everything, the series above it in drawing order.
    in.call(plot, "xticklines", kGridColour);
    in.call(plot, "yticklines", kGridColour);
    in.call(canvas.path(), "lower", "xtickline");
    in.call(canvas.path(), "lower", "ytickline");
    in.call(plot, "title", title);
    in.call(plot, "xtext", "时间");
    in.call(plot, "vtext", "价格");

    // Time labels turned, their ends under their ticks; the axis text below them.
    for (const tk::Obj& id : in.call(canvas.path(), "find", "withtag", "xaxis && label").as_list())
        in.call(canvas.path(), "itemconfigure", id, "-angle", kLabelAngle, "-anchor", "ne");
    // Measured after the turn, as that changes how far the labels reach down. box[3] is their
    // lower edge; the axis text keeps its x and moves 4 pixels below it. The box is empty when no
    // label was drawn.
    const std::vector<tk::Obj> box = in.call(canvas.path(), "bbox", "xaxis && label").as_list();
    const std::vector<tk::Obj> xtext = in.call(canvas.path(), "find", "withtag", "xtext").as_list();
    if (box.size() == 4 && !xtext.empty()) {
        const std::vector<tk::Obj> at = in.call(canvas.path(), "coords", xtext.front()).as_list();
        in.call(canvas.path(), "coords", xtext.front(), at.at(0), box[3].as_double() + 4);
    }
}

}  // namespace

std::vector<std::string> chinese_font_names(const std::vector<std::string>& families) {
    std::vector<std::string> found;
    for (const std::string& f : families)
        for (const char* mark : kFontMarks)
            if (f.find(mark) != std::string::npos) {
                found.push_back(f);
                // A name holding two marks is listed once.
                break;
            }
    return found;
}

bool apply_chinese_fonts(const std::vector<std::string>& families,
                         const std::optional<std::string>& cjk_fallback) {
    std::vector<std::string> found = chinese_font_names(families);
    // The fallback counts only when no family matched. If there is none either, the stored list
    // stays as it was.
    if (found.empty() && cjk_fallback) found.push_back(*cjk_fallback);
    if (found.empty()) {
        base::console_line("未找到中文字体，将使用英文标签");
        return false;
    }
    // Printed before the move below, which takes the names out of found.
    base::console_line("使用字体: " + found.front());
    std::lock_guard lk(g_fonts_mutex);
    g_fonts = std::move(found);
    return true;
}

bool setup_chinese_font(tk::Interp& in) {
    return apply_chinese_fonts(in.font_families(), tk::cjk_sans_fallback(in));
}

std::vector<std::string> chart_font_families() {
    std::lock_guard lk(g_fonts_mutex);
    return g_fonts;
}

tk::Widget plot_ema_chart(tk::Interp& in, std::string_view symbol) {
    if (!mt5::initialize()) {
        base::console_line("MT5初始化失败");
        return {};
    }
    // Declared outside the try so that the handler can destroy a window already opened.
    tk::Widget top;
    try {
        const std::optional<EmaValues> v = get_ema_values(symbol, mt5::TIMEFRAME_H1, {20, 50}, kChartBars);
        if (!v) return {};
        // Checked before the window is made, so a missing package leaves no blank window behind.
        if (!plotchart_available(in)) {
            base::console_line("Plotchart未安装，跳过图表显示");
            return {};
        }
        const std::string title = std::string(symbol) + " H1 - EMA20/EMA50";
        top = tk::make("toplevel", tk::root(in), "-background", "white");
        tk::wm::title(top, title);
        draw_chart(in, top, title, v->dataframe);
        return top;
    } catch (const std::exception& e) {
        // A half-drawn chart is not shown.
        try {
            // A failure while closing is swallowed, so the first error still gets reported and
            // nothing is thrown to the caller.
            if (top) top.destroy();
        } catch (const std::exception&) {
        }
        base::console_line(std::string("绘图出错: ") + e.what());
        return {};
    }
}

}  // namespace ema
