/*
 * Holds one Tk interpreter and one message-box recorder for the whole test process. A global gtest
 * environment creates the interpreter before the first test and puts a callback into the recorder
 * where scripts expect the message box command. Each TkTest then empties the recorder and collects
 * background errors in its own list; its teardown turns leftovers of either into failures and
 * destroys the root window's children, so the next test starts from an empty window.
 */
#include "support/tk_env.hpp"

#include <cstdlib>
#include <memory>
#include <thread>

#include "tk/theme.hpp"

namespace tktest {

namespace {
std::unique_ptr<tk::Interp> g_interp;
BoxRecorder g_boxes;

class TkEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_interp = std::make_unique<tk::Interp>("velmarin");
        tk::apply_dark_theme(*g_interp);
        // rename needs a command that exists, hence the auto_load. The real box moves aside
        // because Tcl refuses to rename the recorder onto a name still in use.
        g_interp->eval_constant(
            "auto_load tk_messageBox\n"
            "rename ::tk_messageBox ::tkb::real_tk_messageBox\n");
        std::string recorder = g_interp->create_command([](const tk::Args& a) -> tk::Obj {
            Box b;
            // Options come in pairs; the bound drops a trailing option without a value, and
            // options other than these four are ignored.
            for (std::size_t i = 0; i + 1 < a.size(); i += 2) {
                std::string opt = a.str(i);
                std::string val = a.str(i + 1);
                if (opt == "-icon")
                    b.icon = val;
                else if (opt == "-type")
                    b.type = val;
                else if (opt == "-title")
                    b.title = val;
                else if (opt == "-message")
                    b.message = val;
            }
            return tk::to_obj(g_boxes.show(std::move(b)));
        });
        g_interp->call("rename", recorder, "::tk_messageBox");
    }
    void TearDown() override { g_interp.reset(); }
};

// gtest owns and deletes the environment. Registering it during static initialisation puts it in
// place before main() runs the tests.
[[maybe_unused]] const auto* g_env = ::testing::AddGlobalTestEnvironment(new TkEnvironment);
}  // namespace

tk::Interp& interp() {
    return *g_interp;
}
BoxRecorder& boxes() {
    return g_boxes;
}

bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        // The last event may have run past the deadline and still made the condition true, so it
        // is checked once more.
        if (std::chrono::steady_clock::now() > end) return pred();
        if (!interp().do_one_event(false)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void pump_for(std::chrono::milliseconds d) {
    auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
        if (!interp().do_one_event(false)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string text_content(const tk::Widget& text) {
    return text.call("get", "1.0", "end-1c").str();
}

std::vector<Box> BoxRecorder::take() {
    std::vector<Box> out;
    out.swap(shown_);
    return out;
}

std::string BoxRecorder::show(Box b) {
    shown_.push_back(b);
    // The hook runs before the queue is read, so it can still script the answer to this very box.
    if (on_show) on_show(b);
    if (b.type == "yesno") {
        if (answers_.empty()) {
            ADD_FAILURE() << "unscripted yes/no box: " << b.title << " / " << b.message;
            return "no";
        }
        std::string a = answers_.front();
        answers_.pop_front();
        return a;
    }
    return "ok";
}

void BoxRecorder::reset() {
    shown_.clear();
    answers_.clear();
    on_show = nullptr;
}

TkTest::TkTest() : in(interp()) {}

void TkTest::SetUp() {
    g_boxes.reset();
    bg_errors_.clear();
    in.set_background_error_handler(
        [this](const std::string& msg, const std::string&) { bg_errors_.push_back(msg); });
}

void TkTest::TearDown() {
    for (const auto& b : g_boxes.take())
        ADD_FAILURE() << "unexpected message box: " << b.title << " / " << b.message;
    if (!g_boxes.answers_.empty()) ADD_FAILURE() << "scripted answers left unused";
    for (const auto& e : bg_errors_) ADD_FAILURE() << "unexpected background error: " << e;
    for (const auto& child : in.call("winfo", "children", ".").as_strings()) {
        if (child != ".") in.call("destroy", child);
    }
    in.update();
    // The handler captures this fixture, so it must not stay installed after the test ends.
    in.set_background_error_handler(nullptr);
    g_boxes.reset();
}

void TkTest::wait_mapped(const tk::Widget& w) {
    ASSERT_TRUE(pump_until([&] { return in.call("winfo", "viewable", w.path()).as_bool(); }));
    in.update();
}

std::string TkTest::cget(const tk::Widget& w, const char* option) {
    return w.cget(option).str();
}

std::string TkTest::cget(const std::string& path, const char* option) const {
    return in.call(path, "cget", option).str();
}

std::vector<std::string> TkTest::take_background_errors() {
    std::vector<std::string> out;
    out.swap(bg_errors_);
    return out;
}

}  // namespace tktest
