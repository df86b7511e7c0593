// A real window under the test display: the panels' titled frames with CJK
// and emoji titles are mapped and drawn, and a screenshot is kept as an
// artefact of the test run.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/host.hpp"
#include "support/tk_env.hpp"
#include "tk/widget.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::have_tool;
using tktest::TkTest;

// One titled frame: left picks the column, and expand tells whether the frame takes a share of the
// spare height.
struct Panel {
    const char* title;
    const char* colour;
    bool left;
    bool expand;
};

const Panel kPanels[] = {
    {"🔌 MT5连接", "#007acc", true, false},
    {"💰 账户信息 & 风险监控", "#4ec9b0", true, false},
    {"🛡️ 风控设置", "#ce9178", true, false},
    {"📈 实时报价", "#9cdcfe", true, false},
    {"📊 下单", "#ce9178", true, false},
    {"📋 当前持仓", "#9cdcfe", true, true},
    {"🤖 自动交易", "#007acc", false, false},
    {"💬 AI智能助手 (通义千问)", "#007acc", false, true},
};

TEST_F(TkTest, PanelTitlesRenderInARealWindow) {
    tk::Widget r = tk::root(in);
    r.configure("-background", "#1e1e1e");
    tk::wm::geometry(r, "1400x900+0+0");
    in.call("font", "create", "TkbTestTitle", "-family", "Microsoft YaHei", "-size", 10, "-weight", "bold");
    auto left = tk::make("frame", r, "-background", "#1e1e1e");
    auto right = tk::make("frame", r, "-background", "#1e1e1e", "-width", 450);
    left.pack("-side", "left", "-fill", "both", "-expand", 1, "-padx", 5, "-pady", 5);
    right.pack("-side", "right", "-fill", "both", "-padx", 5, "-pady", 5);
    // Keeps the column at its requested width of 450. Otherwise pack would resize it to fit its
    // children.
    in.call("pack", "propagate", right.path(), 0);

    std::vector<tk::Widget> frames;
    for (const auto& p : kPanels) {
        auto f = tk::make("labelframe", p.left ? left : right, "-text", p.title, "-background", "#1e1e1e",
                          "-foreground", p.colour, "-font", "TkbTestTitle", "-padx", 10, "-pady", 5);
        auto body = tk::make("label", f, "-text", std::string("内容 ") + p.title, "-background", "#1e1e1e",
                             "-foreground", "#d4d4d4");
        body.pack("-anchor", "w");
        // Expanding panels fill both directions and share the height left over, while the others
        // stretch only sideways and keep their natural height.
        if (p.expand) {
            f.pack("-fill", "both", "-expand", 1, "-padx", 5, "-pady", std::vector<int>{0, 5});
        } else {
            f.pack("-fill", "x", "-padx", 5, "-pady", std::vector<int>{0, 10});
        }
        // Added in table order, so frames[i] belongs to kPanels[i] in the checks below.
        frames.push_back(f);
    }
    in.update();
    pump_for(200ms);  // let the first paint finish before the screenshot

    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(kPanels[i].title);
        EXPECT_EQ(frames[i].cget("-text").str(), kPanels[i].title);
        // Viewable means that the frame and all its ancestors are mapped, so a frame hidden by a
        // parent would fail.
        EXPECT_TRUE(in.call("winfo", "viewable", frames[i].path()).as_bool());
        // A window that was never laid out reports a height of 1, so this proves that the packer
        // gave it real space.
        EXPECT_GT(in.call("winfo", "height", frames[i].path()).as_int(), 20);
        EXPECT_GT(in.call("font", "measure", "TkbTestTitle", kPanels[i].title).as_int(), 0);
    }
    // Emoji and CJK come from monochrome fallback fonts, never a colour-emoji font.
    std::string family = in.call("font", "actual", "TkbTestTitle", "-family").str();
    EXPECT_EQ(family.find("Emoji"), std::string::npos) << family;
    in.call("font", "delete", "TkbTestTitle");  // stays until its widgets go

    // Comes after the window checks, so missing tools cost only the screenshot part.
    if (!have_tool("xwd") || !have_tool("convert")) {
        GTEST_SKIP() << "xwd or convert missing: no screenshot";
    }
    const std::string shot = std::string(TK_ARTEFACT_DIR) + "/panel_titles.png";
    // Drops the picture of an earlier run, so that finding the file later proves this run wrote
    // it. A missing file is no error here.
    std::filesystem::remove(shot);
    // The window with its wrapper, not the whole screen.
    const std::string id = in.call("wm", "frame", ".").str();
    // The shell reports the status of the last command in the pipe, convert. The file checks below
    // look at the result itself.
    const std::string cmd = "xwd -silent -id " + id + " | convert xwd:- png:'" + shot + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    EXPECT_TRUE(std::filesystem::exists(shot));
    // The expectation above does not stop the test, and file_size throws on a missing file.
    if (std::filesystem::exists(shot)) {
        EXPECT_GT(std::filesystem::file_size(shot), 1000u);
    }
}

}  // namespace
