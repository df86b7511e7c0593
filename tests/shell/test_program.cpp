// The program itself, started as a process: without a display, and closed
// by the window manager's request. Runs alone: the first window mapped on the
// display must be the program's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

// Last: its macros (None, Status, True...) would spoil the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program without a display: one console line, exit code 1, no crash.
TEST(ShellProgram, WithoutADisplayItReportsAndFails) {
    fs::path dir = fs::temp_directory_path() / ("velmarin-nodisplay-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string cmd =
        "cd '" + dir.string() + "' && env -u DISPLAY '" + std::string(VELMARIN_BIN) + "' > out.txt 2>&1";
    int rc = std::system(cmd.c_str());
    std::ifstream f(dir / "out.txt");
    std::stringstream ss;
    ss << f.rdbuf();
    fs::remove_all(dir);
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 1);
    EXPECT_EQ(ss.str(), "无法创建主窗口: no display name and no $DISPLAY environment variable\n");
}

// The main window of a program named velmarin.
bool is_program_window(Display* dpy, ::Window w) {
    XClassHint hint{};
    if (!XGetClassHint(dpy, w, &hint)) return false;
    bool ours = hint.res_name && std::string(hint.res_name) == "velmarin";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return ours;
}

// The program itself: its window closed by the window manager's request, it
// saves, ends its event loop and exits with 0.
TEST(ShellProgram, ClosingTheWindowEndsTheProgram) {
    fs::path dir = fs::temp_directory_path() / ("velmarin-close-" + std::to_string(::getpid()));
    fs::create_directories(dir / "terminal");
    { std::ofstream(dir / "mt5_config.json") << "{}"; }
    Display* dpy = XOpenDisplay(nullptr);
    for (int i = 0; !dpy && i < 100; ++i) {  // a display server just started may not answer yet
        std::this_thread::sleep_for(20ms);
        dpy = XOpenDisplay(nullptr);
    }
    ASSERT_NE(dpy, nullptr);
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    XSync(dpy, False);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        setenv("VELMARIN_TERMINAL_DIR", (dir / "terminal").c_str(), 1);
        if (!freopen("out.txt", "w", stdout)) _exit(127);
        execl(VELMARIN_BIN, VELMARIN_BIN, static_cast<char*>(nullptr));
        _exit(127);
    }
    ::Window top = 0;
    while (!top) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == MapNotify && !ev.xmap.override_redirect && is_program_window(dpy, ev.xmap.window))
            top = ev.xmap.window;
    }
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = top;
    close.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, top, False, NoEventMask, &close);
    XFlush(dpy);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 3000 && done == 0; ++i) {
        done = waitpid(pid, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(10ms);
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    XCloseDisplay(dpy);
    std::ifstream cfg(dir / "mt5_config.json");
    std::stringstream saved;
    saved << cfg.rdbuf();
    std::ifstream out_file(dir / "out.txt");
    std::stringstream out;
    out << out_file.rdbuf();
    fs::remove_all(dir);
    ASSERT_EQ(done, pid) << "the program did not end after its window was closed";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(saved.str().find("\"last_save_time\""), std::string::npos) << saved.str();
    // Only the start-up line of the EMA chart's font choice.
    const std::string console = out.str();
    EXPECT_TRUE(console == "未找到中文字体，将使用英文标签\n" ||
                (console.rfind("使用字体: ", 0) == 0 && console.find('\n') == console.size() - 1))
        << console;
}

}  // namespace
