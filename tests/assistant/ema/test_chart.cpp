// The chart window under the test display, checked through its canvas items,
// and the font set-up. A screenshot is kept as an artefact of the test run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "assistant/ema/chart.hpp"
#include "assistant/ema/ema.hpp"
#include "assistant/ema/ema_fixture.hpp"
#include "support/host.hpp"
#include "support/tk_env.hpp"
#include "tk/fonts.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::have_tool;
using tktest::pump_until;

// Closes that wander, so the three lines part.
std::vector<double> wave(int count) {
    // Starts at exactly 2300 and swings by up to 25 around a rise of 0.4 a bar. Nothing here is
    // random, so the same count gives the same prices in each run.
    std::vector<double> c;
    for (int i = 0; i < count; ++i) c.push_back(2300 + 25 * std::sin(i / 9.0) + 0.4 * i);
    return c;
}

// The interpreter is borrowed through a reference, not owned, so its windows and loaded packages
// do not go away with the fixture. A test that changes them has to put them back.
class ChartTest : public ematest::EmaSimTest {
protected:
    // Destroys the windows while the simulated terminal still stands, then lets Tk work through
    // the events this has queued. A chart left open would turn up in the next test's windows().
    void TearDown() override {
        for (const std::string& w : in.call("winfo", "children", ".").as_strings()) in.call("destroy", w);
        in.update();
        ematest::EmaSimTest::TearDown();
    }

    // Looks only at direct children of the main window and passes over those that are not
    // toplevels, so an empty result means that no chart window is open.
    std::vector<std::string> windows() {
        std::vector<std::string> out;
        for (const std::string& w : in.call("winfo", "children", ".").as_strings())
            if (in.call("winfo", "class", w).str() == "Toplevel") out.push_back(w);
        return out;
    }
    // The tag may also be an expression such as "xaxis && label". Tk lists the matches from the
    // lowest item to the topmost, which ids() and depth() rely on; no match gives an empty list.
    std::vector<tk::Obj> items(const std::string& canvas, const char* tag) {
        return in.call(canvas, "find", "withtag", tag).as_list();
    }
    // Gives the option as text, so numeric options go through std::stod before they are compared.
    std::string item(const std::string& canvas, const tk::Obj& id, const char* option) {
        return in.call(canvas, "itemcget", id, option).str();
    }
    // Ids of the items tagged `tag`, in stacking order.
    std::vector<long long> ids(const std::string& canvas, const char* tag) {
        std::vector<long long> out;
        for (const tk::Obj& o : items(canvas, tag)) out.push_back(o.as_int());
        return out;
    }
    // Position in the stacking order, 0 at the bottom: the larger number is drawn over the
    // smaller. An id that is not on the canvas gives the number of items, which is above every
    // real position.
    long long depth(const std::string& canvas, long long id) {
        const auto all = ids(canvas, "all");
        return std::find(all.begin(), all.end(), id) - all.begin();
    }
    tk::Interp& in = tktest::interp();
};

TEST_F(ChartTest, WindowShowsCloseAndBothAveragesOverUtcTime) {
    // 300 bars are more than the chart shows, so the limit of 100 is exercised as well.
    history("XAUUSD", wave(300), {1, 2});
    const tk::Widget top = ema::plot_ema_chart(in);
    ASSERT_TRUE(top) << console();
    EXPECT_EQ(windows(), std::vector<std::string>{top.path()});
    EXPECT_EQ(in.call("wm", "title", top.path()).str(), "XAUUSD H1 - EMA20/EMA50");
    // Tk reports a size of 1 by 1 until a window has been laid out, so the size checks below must
    // wait until it is on screen and the pending events are handled.
    ASSERT_TRUE(pump_until([&] { return in.call("winfo", "viewable", top.path()).as_bool(); }));
    in.update();

    const std::vector<std::string> children = in.call("winfo", "children", top.path()).as_strings();
    ASSERT_EQ(children.size(), 1u);
    const std::string c = children[0];
    ASSERT_EQ(in.call("winfo", "class", c).str(), "Canvas");
    // 12 by 6 inches.
    EXPECT_EQ(in.call("winfo", "width", c).as_int(), in.call("winfo", "pixels", c, "12i").as_int());
    // Tk converts the inches itself, so the expected size holds at whatever resolution the test
    // display has.
    EXPECT_EQ(in.call("winfo", "height", c).as_int(), in.call("winfo", "pixels", c, "6i").as_int());

    // The three series in drawing order: close 1 point wide, the averages 2.
    struct Line {
        const char* tag;
        const char* width;
    };
    const Line lines[] = {{"data_close", "1p"}, {"data_EMA20", "2p"}, {"data_EMA50", "2p"}};
    std::vector<long long> order;
    std::vector<std::string> colours;
    for (const Line& l : lines) {
        SCOPED_TRACE(l.tag);
        const auto found = items(c, l.tag);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(in.call(c, "type", found[0]).str(), "line");
        // The canvas stores the width in pixels. Converting "1p" and "2p" with fpixels, which does
        // not round, gives the value to compare.
        EXPECT_DOUBLE_EQ(std::stod(item(c, found[0], "-width")),
                         in.call("winfo", "fpixels", c, l.width).as_double());
        // coords is a flat list of x and y, so 200 numbers are 100 points. The averages must have
        // a point for each bar shown, just like the close.
        EXPECT_EQ(in.call(c, "coords", found[0]).as_list().size(), 200u);  // the newest 100 bars
        order.push_back(depth(c, found[0].as_int()));
        colours.push_back(item(c, found[0], "-fill"));
    }
    // Ascending depths mean that the close lies lowest, EMA20 above it and EMA50 on top.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    std::sort(colours.begin(), colours.end());
    // std::unique only finds equal neighbours, hence the sort before it. It returns the end when
    // no two colours are the same.
    EXPECT_EQ(std::unique(colours.begin(), colours.end()), colours.end()) << "three colours";

    // The legend's labels, top to bottom.
    std::vector<std::pair<double, std::string>> legend;
    // The legend tag also covers items that are not text, so only texts are collected, each paired
    // with its y. Canvas y grows downwards, so sorting the pairs puts the top label first.
    for (const tk::Obj& id : items(c, "legend"))
        if (in.call(c, "type", id).str() == "text")
            legend.emplace_back(in.call(c, "coords", id).as_list().at(1).as_double(), item(c, id, "-text"));
    std::sort(legend.begin(), legend.end());
    ASSERT_EQ(legend.size(), 3u);
    EXPECT_EQ(legend[0].second, "Close Price");
    EXPECT_EQ(legend[1].second, "EMA20");
    EXPECT_EQ(legend[2].second, "EMA50");

    // Title and axis labels.
    const auto title = items(c, "title");
    ASSERT_EQ(title.size(), 1u);
    EXPECT_EQ(item(c, title[0], "-text"), "XAUUSD H1 - EMA20/EMA50");
    const auto xtext = items(c, "xtext");
    const auto vtext = items(c, "vtext");
    ASSERT_EQ(xtext.size(), 1u);
    ASSERT_EQ(vtext.size(), 1u);
    EXPECT_EQ(item(c, xtext[0], "-text"), "时间");
    EXPECT_EQ(item(c, vtext[0], "-text"), "价格");
    EXPECT_DOUBLE_EQ(std::stod(item(c, vtext[0], "-angle")), 90);
    const std::vector<std::string> families = ema::chart_font_families();
    // The font choice is kept between calls and other tests change it, so the expected family is
    // read from the current state: the first chosen one, or Tk's default font when none was
    // chosen.
    const std::string family =
        families.empty() ? in.call("font", "actual", "TkDefaultFont", "-family").str() : families.front();
    EXPECT_EQ(in.call("lindex", in.call(c, "itemcget", title[0], "-font"), 0).str(), family);

    // Time labels turned by 45 degrees, in UTC (the tests run in Asia/Shanghai),
    // 12 hours apart over the 99 hours shown, and all below the axis text.
    const auto labels = items(c, "xaxis && label");
    // The last bar opens at 03-02 10:00 and the first 99 hours earlier, at 02-26 07:00. Between
    // them lie eight UTC midnights and noons, from 02-26 12:00 to 03-02 00:00.
    ASSERT_GE(labels.size(), 7u);
    for (const tk::Obj& id : labels) {
        const std::string text = item(c, id, "-text");
        EXPECT_DOUBLE_EQ(std::stod(item(c, id, "-angle")), 45) << text;
        // Local time would betray itself here: midnight and noon UTC are 08:00 and 20:00 in
        // Shanghai.
        EXPECT_TRUE(text.ends_with("00:00") || text.ends_with(" 12:00")) << text;
    }
    // The next step, 03-02 12:00, would lie past the last bar at 10:00.
    EXPECT_EQ(item(c, labels.back(), "-text"), "03-02 00:00");
    const auto label_box = in.call(c, "bbox", "xaxis && label").as_list();
    const auto xtext_box = in.call(c, "bbox", xtext[0]).as_list();
    // A bbox is left, top, right, bottom: the top of the axis text may not be above the bottom of
    // the lowest label.
    EXPECT_GE(xtext_box.at(1).as_double(), label_box.at(3).as_double());

    // The grid: blended for its opacity, under the data.
    const auto grid_x = ids(c, "xtickline");
    const auto grid_y = ids(c, "ytickline");
    ASSERT_FALSE(grid_x.empty());
    ASSERT_FALSE(grid_y.empty());
    // One line of each direction stands for the grid. It must lie below the close, which is itself
    // the lowest of the three series.
    for (long long id : {grid_x.front(), grid_y.front()}) {
        EXPECT_EQ(in.call(c, "itemcget", id, "-fill").str(), "#e7e7e7");
        EXPECT_LT(depth(c, id), order.front());
    }

    // Every text fits the figure.
    const double width = in.call("winfo", "width", c).as_double();
    const double height = in.call("winfo", "height", c).as_double();
    // Turned labels reach furthest out, so the check uses the bounding box of each text and not
    // its anchor point.
    for (const tk::Obj& id : items(c, "all")) {
        if (in.call(c, "type", id).str() != "text") continue;
        const auto box = in.call(c, "bbox", id).as_list();
        const std::string text = item(c, id, "-text");
        EXPECT_GE(box.at(0).as_double(), 0) << text;
        EXPECT_GE(box.at(1).as_double(), 0) << text;
        EXPECT_LE(box.at(2).as_double(), width) << text;
        EXPECT_LE(box.at(3).as_double(), height) << text;
    }

    // The skip comes after the checks of the canvas, so a host without these tools still runs all
    // of them and only goes without the picture.
    if (!have_tool("xwd") || !have_tool("convert")) GTEST_SKIP() << "xwd or convert missing: no screenshot";
    in.call("raise", top.path());                               // above the test program's main window
    // Events are served while waiting; a plain sleep would leave the window unpainted.
    const auto end = std::chrono::steady_clock::now() + 200ms;  // let the first paint finish
    while (std::chrono::steady_clock::now() < end) in.do_one_event(false);
    const std::string shot = std::string(EMA_ARTEFACT_DIR) + "/ema_chart.png";
    // An old picture would satisfy the check for existence below, so it goes first.
    std::filesystem::remove(shot);
    const std::string id = in.call("winfo", "id", top.path()).str();
    const std::string cmd = "xwd -silent -id " + id + " | convert xwd:- png:'" + shot + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    ASSERT_TRUE(std::filesystem::exists(shot));
    // The shell returns the status of convert, the last command of the pipe, so the file itself is
    // checked too.
    EXPECT_GT(std::filesystem::file_size(shot), 1000u);
}

TEST_F(ChartTest, ShortHistoriesStillDraw) {
    // Both counts are below the periods 20 and 50. The averages start at the first close, so they
    // still have one point per bar: 2 bars give 4 coordinates, 19 give 38.
    for (int n : {2, 19}) {
        SCOPED_TRACE(n);
        history("EURUSD", wave(n), {});
        const tk::Widget top = ema::plot_ema_chart(in, "EURUSD");
        ASSERT_TRUE(top) << console();
        const std::string c = in.call("winfo", "children", top.path()).as_strings().at(0);
        for (const char* tag : {"data_close", "data_EMA20", "data_EMA50"})
            EXPECT_EQ(in.call(c, "coords", items(c, tag).at(0)).as_list().size(), 2u * n) << tag;
        EXPECT_FALSE(items(c, "xaxis && label").empty());
        top.destroy();
    }
    // A flat history still has a value axis.
    history("GBPUSD", std::vector<double>(5, 1.25), {});
    // Lowest and highest price are both 1.25 here, so the data alone gives the axis no range; the
    // window must open all the same.
    EXPECT_TRUE(ema::plot_ema_chart(in, "GBPUSD")) << console();
}

// arrange runs just before the chart is asked for and puts in place the one condition that
// prevents it.
struct NoWindowCase {
    const char* name;
    std::string symbol;
    std::function<void(tk::Interp&)> arrange;
    std::string console;  // the whole console, or its start when it ends with ": "
};

// SetUp runs once for the whole table, so histories and the state of the link carry over from one
// case to the next. Keep this in mind when adding or moving cases.
TEST_F(ChartTest, NoWindowWithoutAChart) {
    const NoWindowCase cases[] = {
        {"no history", "XAUUSD",
         [](tk::Interp&) {
             // H4 has bars, so the failure line can only come from the empty H1 history.
             history("XAUUSD", {}, {1, 2});
         },
         "获取 XAUUSD 数据失败\n"},
        {"unknown symbol", "[exit 3]", [](tk::Interp&) {}, "获取 [exit 3] 数据失败\n"},
        {"a single bar", "XAUUSD", [](tk::Interp&) { history("XAUUSD", {2300}, {}); }, "绘图出错: "},
        {"no terminal", "XAUUSD",
         [](tk::Interp&) {
             // With the link closed the chart has to initialize again, and that call is made to
             // fail.
             mt5::shutdown();
             mt5::sim::fail("initialize", mt5::RES_E_INTERNAL_FAIL_INIT, 1);
         },
         "MT5初始化失败\n"},
        {"Plotchart missing", "XAUUSD",
         [](tk::Interp& in) {
             // Forgetting the package drops the versions Tcl knows of. The one declared next is
             // then the highest on offer, and its load script raises an error, as a failed load
             // would.
             in.call("package", "forget", "Plotchart");
             in.call("package", "ifneeded", "Plotchart", "99.0", "error {not installed}");
         },
         "Plotchart未安装，跳过图表显示\n"},
    };
    for (const NoWindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        console_->clear();
        c.arrange(in);
        const tk::Widget top = ema::plot_ema_chart(in, c.symbol);
        in.call("package", "forget", "Plotchart");  // found again on the next require
        EXPECT_FALSE(top);
        EXPECT_TRUE(windows().empty());
        // Where the expected text ends in ": ", the error message after it is left open and only
        // the start is compared.
        if (c.console.ends_with(": ")) {
            EXPECT_TRUE(console().starts_with(c.console)) << console();
            // The 1 is the newline that console() adds, so at least one byte of message must
            // follow the prefix.
            EXPECT_GT(console().size(), c.console.size() + 1);
        } else {
            EXPECT_EQ(console(), c.console);
        }
    }
}

TEST(ChineseFonts, NamesHoldingTheMarksAreCollected) {
    struct Case {
        std::vector<std::string> families, found;
    };
    // The match is by part of the name and by case: "SimSun-ExtB" counts, "simhei" and "Sim Hei"
    // do not. The order of the input and its duplicates are kept.
    const Case cases[] = {
        {{"DejaVu Sans", "Microsoft YaHei UI", "simhei", "SimSun-ExtB", "Microsoft YaHei UI"},
         {"Microsoft YaHei UI", "SimSun-ExtB", "Microsoft YaHei UI"}},
        {{"SimSun", "SimHei"}, {"SimSun", "SimHei"}},
        {{"Noto Sans CJK SC", "microsoft yahei", "Sim Hei"}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ema::chinese_font_names(c.families), c.found);
}

// Where none of the three names is installed, the CJK family of the window's
// fonts is found instead; the English-labels note only where there is none.
TEST_F(ChartTest, FontSetUpTakesTheWindowsCjkFamilyWhereNoMarkedOneExists) {
    struct Case {
        const char* name;
        std::vector<std::string> families;
        std::optional<std::string> cjk;
        bool found;
        std::string console;
        std::vector<std::string> fonts;
    };
    // The order matters: the last case finds nothing and expects the family that the second case
    // stored.
    const Case cases[] = {
        {"marked names win",
         {"Noto Sans CJK SC", "SimHei"},
         "Noto Sans CJK SC",
         true,
         "使用字体: SimHei\n",
         {"SimHei"}},
        {"the CJK family",
         {"DejaVu Sans", "Noto Sans CJK SC"},
         "Noto Sans CJK SC",
         true,
         "使用字体: Noto Sans CJK SC\n",
         {"Noto Sans CJK SC"}},
        {"no CJK family",
         {"DejaVu Sans"},
         std::nullopt,
         false,
         "未找到中文字体，将使用英文标签\n",
         {"Noto Sans CJK SC"}},  // kept from the case before
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        console_->clear();
        EXPECT_EQ(ema::apply_chinese_fonts(c.families, c.cjk), c.found);
        EXPECT_EQ(console(), c.console);
        EXPECT_EQ(ema::chart_font_families(), c.fonts);
    }
    // Here: the family the window's fonts fall back to.
    const std::optional<std::string> cjk = tk::cjk_sans_fallback(in);
    ASSERT_TRUE(cjk) << "the dependency script installs Noto Sans CJK";
    // Runs only on hosts without a marked font, since a marked name would be chosen before the CJK
    // family.
    if (ema::chinese_font_names(in.font_families()).empty()) {
        console_->clear();
        EXPECT_TRUE(ema::setup_chinese_font(in));
        EXPECT_EQ(console(), "使用字体: " + *cjk + "\n");
        EXPECT_EQ(ema::chart_font_families(), std::vector<std::string>{*cjk});
        EXPECT_EQ(tk::family_or_fallback(in, "Microsoft YaHei"), *cjk);
    }
}

TEST_F(ChartTest, FontSetUpNamesTheFirstFoundOrFallsBack) {
    console_->clear();
    // Both marked names are stored in the order given, but only the first is printed.
    EXPECT_TRUE(ema::apply_chinese_fonts({"DejaVu Sans", "SimSun-ExtB", "Microsoft YaHei"}));
    EXPECT_EQ(console(), "使用字体: SimSun-ExtB\n");
    EXPECT_EQ(ema::chart_font_families(), (std::vector<std::string>{"SimSun-ExtB", "Microsoft YaHei"}));
    console_->clear();
    // A search that finds nothing returns false and leaves the stored families alone, so the chart
    // below is still drawn with the earlier choice.
    EXPECT_FALSE(ema::apply_chinese_fonts({"DejaVu Sans"}));
    EXPECT_EQ(console(), "未找到中文字体，将使用英文标签\n");
    EXPECT_EQ(ema::chart_font_families().front(), "SimSun-ExtB");  // kept as it was

    // The chart's texts are drawn in the chosen family.
    history("XAUUSD", wave(30), {});
    const tk::Widget top = ema::plot_ema_chart(in);
    ASSERT_TRUE(top);
    const std::string c = in.call("winfo", "children", top.path()).as_strings().at(0);
    // Tk returns the font as it was asked for, not the one it fell back to, so this holds even
    // where SimSun-ExtB is not installed.
    for (const char* tag : {"title", "xtext", "vtext"})
        EXPECT_EQ(in.call("lindex", in.call(c, "itemcget", items(c, tag).at(0), "-font"), 0).str(),
                  "SimSun-ExtB")
            << tag;
}

}  // namespace
