// velmarin-ema started as a process in a folder of its own, against a
// terminal folder of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/host.hpp"

namespace {

namespace fs = std::filesystem;

// code stays -1 for a program that did not exit by itself, for instance one ended by a signal.
struct Outcome {
    int code = -1;
    std::string out, err;
};

// Runs the program with `args` (fixed words of the test) and `config` as mt5_config.json.
Outcome run_program(const std::string& args, const std::string& config, bool display = true) {
    // Process id and counter together give each run its own folder, also when several test
    // processes run at once.
    static int n = 0;
    const fs::path dir = fs::temp_directory_path() /
                         ("velmarin-ema-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
    fs::create_directories(dir / "terminal");
    // An empty config means no file at all, which is a different case from a file holding "{}".
    if (!config.empty()) testsupport::write_file(dir / "mt5_config.json", config);
    // The paths are quoted but args is not, so the shell splits it into words. The output files
    // land in the run's own folder because of the cd before.
    const std::string cmd = "cd '" + dir.string() + "' && VELMARIN_TERMINAL_DIR='" +
                            (dir / "terminal").string() + "' " + (display ? "" : "env -u DISPLAY ") + "'" +
                            VELMARIN_EMA_BIN + "' " + args + " > out.txt 2> err.txt";
    const int rc = std::system(cmd.c_str());
    Outcome r;
    // std::system returns a wait status, not the exit code, so it has to be unpacked.
    r.code = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = testsupport::read_file(dir / "out.txt");
    r.err = testsupport::read_file(dir / "err.txt");
    // Only after both outputs were read, as they lie in this folder.
    fs::remove_all(dir);
    return r;
}

TEST(EmaProgram, RunsTheReportAndRefusesBadUse) {
    const std::string banner = std::string(80, '=') + "\n多品种EMA分析报告\n" + std::string(80, '=') + "\n";
    // Empty start texts match any output, so a case with an empty err_start leaves stderr
    // unchecked.
    struct Case {
        const char* name;
        std::string args, config;
        bool display;
        int code;
        std::string out_start;
        std::string err_start;
        bool whole_out = false;  // out_start is all there is on stdout
    };
    // The terminal out of reach: its one text, and no window, no report.
    const std::string no_terminal = "MT5初始化失败\n";
    // The exit codes are 0 for a run or help, 1 when the terminal or the window cannot be had, and
    // 2 for wrong use. A symbol without data still ends with 0. With a wrong password and no
    // display, the terminal's text is the one that appears, so the terminal is tried before the
    // window.
    const Case cases[] = {
        {"default symbols", "report", "", true, 0, banner + "\n品种: XAUUSD\n", ""},
        {"symbols of the trader", "report NOSUCH", "{}", true, 0,
         banner + "\n品种: NOSUCH\n" + std::string(40, '-') +
             "\n获取 NOSUCH 数据失败\n获取 NOSUCH 数据失败\n",
         ""},
        {"wrong password", "report", R"({"mt5_password": "wrong"})", true, 1, no_terminal, "", true},
        {"account not a number", "report", R"({"mt5_account": "12345678"})", true, 1, no_terminal, "", true},
        {"chart, wrong password", "chart", R"({"mt5_password": "wrong"})", true, 1, no_terminal, "", true},
        {"chart, wrong password, no display", "chart XAUUSD", R"({"mt5_password": "wrong"})", false, 1,
         no_terminal, "", true},
        {"chart without a display", "chart", "", false, 1,
         "无法创建图表窗口: no display name and no $DISPLAY environment variable\n", ""},
        {"no command", "", "", true, 2, "", "usage: velmarin-ema chart [SYMBOL]"},
        {"unknown command", "plot", "", true, 2, "", "usage: "},
        {"help", "--help", "", true, 0, "usage: ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run_program(c.args, c.config, c.display);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        // whole_out also proves that nothing follows, neither a banner nor a second error.
        if (c.whole_out)
            EXPECT_EQ(r.out, c.out_start);
        else
            EXPECT_TRUE(r.out.starts_with(c.out_start)) << r.out;
        EXPECT_TRUE(r.err.starts_with(c.err_start)) << r.err;
    }
}

TEST(EmaProgram, ChartOfAnUnknownSymbolSaysWhy) {
    const Outcome r = run_program("chart NOSUCH", "");
    // Having no data for a symbol is not a failure of the program. Only the end of the output is
    // compared, so lines before it are left open.
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.ends_with("获取 NOSUCH 数据失败\n")) << r.out;
}

}  // namespace
