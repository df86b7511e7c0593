/*
 * Surrounds each window test with private process-wide state and takes it down again afterwards.
 * SetUp moves the process into a new folder and replaces the key file, clock, terminal and model
 * address before a test builds its window with make_app. TearDown starts with the window, because
 * its workers may still use the services behind it. The waiting helpers pump the interpreter until
 * queued steps and worker threads are done.
 */
#include "support/app_fixture.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <mutex>

#include "dashscope/dashscope.hpp"
#include "mt5/mt5.hpp"
#include "services/config.hpp"
#include "services/secrets.hpp"
#include "services/task_queue.hpp"
#include "support/host.hpp"

namespace tktest {

namespace fs = std::filesystem;

void AppTest::SetUp() {
    TkTest::SetUp();
    old_cwd_ = fs::current_path();
    // Process id plus the interpreter's counter keep test processes running side by side out of
    // each other's folders.
    dir_ = fs::temp_directory_path() /
           ("velmarin-test-" + std::to_string(::getpid()) + "-" + std::to_string(in.next_id()));
    fs::create_directories(dir_ / "terminal");
    fs::current_path(dir_);
    services::set_secret_key_file(dir_ / "secret.key");
    // The configuration object is global, so values changed by an earlier test in this process
    // would otherwise carry over.
    services::DEFAULT_CONFIG.reset_to_defaults();
    clock_ = std::make_shared<base::FakeClock>(base::local_time(2026, 12, 21, 10, 0, 0));
    base::set_clock(clock_);
    mt5::sim::Options opts;
    opts.data_dir = dir_ / "terminal";
    opts.random_walk = false;
    mt5::sim::reset(opts);
    // libcurl's global set-up once, on this thread, before any request thread.
    static std::once_flag curl_once;
    std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // Port 1 on the loopback address: refused at once.
    dashscope::set_default_base_url("http://127.0.0.1:1/api/v1");
    console = std::make_unique<base::ConsoleCapture>();
}

void AppTest::TearDown() {
    destroy_app();
    model_service_.reset();
    dashscope::set_default_base_url("");
    mt5::shutdown();
    console.reset();
    base::set_clock(nullptr);
    // Leave the folder before deleting it; the error_code overload keeps a failed deletion from
    // throwing out of the teardown.
    fs::current_path(old_cwd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
    TkTest::TearDown();
}

MT5TradingApp& AppTest::make_app() {
    // The new window is built before the assignment destroys an earlier one, so each needs its own
    // widget path.
    app = std::make_unique<MT5TradingApp>(in, ".app" + std::to_string(in.next_id()));
    return *app;
}

void AppTest::destroy_app() {
    if (!app) return;
    // Copy the path first: it is still needed after the reset to check whether the widget is left
    // over.
    std::string path = app->services().root.path();
    app.reset();
    if (in.call("winfo", "exists", path).as_bool()) in.call("destroy", path);
}

void AppTest::log_in_terminal() {
    services::LoginValues v = services::DEFAULT_CONFIG.login_values();
    // A failed ASSERT returns from this helper only: the window is then not marked connected, but
    // the calling test runs on.
    ASSERT_TRUE(mt5::initialize(v.account.get<std::int64_t>(), v.password.get<std::string>(),
                                v.server.get<std::string>()))
        << mt5::last_error().str();
    app->link().set_connected_for_test(true);
}

bool AppTest::settle(std::chrono::milliseconds timeout) {
    return pump_until(
        [this] {
            // A missing window or queue counts as settled. Otherwise all three must hold at once:
            // no step running, none waiting and no worker that could still queue another.
            return !app || !app->services().ui_task_queue() ||
                   (!app->services().ui_task_queue()->processing() &&
                    app->services().ui_task_queue()->waiting() == 0 &&
                    app->services().workers_running() == 0);
        },
        timeout);
}

void AppTest::connect() {
    app->link().connect_mt5();
    ASSERT_TRUE(pump_until([this] { return app->link().mt5_connected(); })) << "not connected";
    ASSERT_TRUE(settle());
}

void AppTest::write_config(const std::string& text) {
    testsupport::write_file(dir_ / services::CONFIG_FILE, text);
}

std::string AppTest::read_config() const {
    return testsupport::read_file(dir_ / services::CONFIG_FILE);
}

bool AppTest::config_exists() const {
    return fs::exists(dir_ / services::CONFIG_FILE);
}

std::string AppTest::log_text() const {
    std::string all = text_content(app->assistant().chat_display());
    const std::string welcome_end = "• 风险管理建议\n\n";
    auto pos = all.find(welcome_end);
    // Without the end marker, the whole text is returned, not an empty string.
    return pos == std::string::npos ? all : all.substr(pos + welcome_end.size());
}

fake::FakeModelServer& AppTest::model_service() {
    if (!model_service_) {
        model_service_ = std::make_unique<fake::FakeModelServer>();
        // Requests are redirected only from this first call on; later calls return the same server
        // with its script and records.
        dashscope::set_default_base_url(model_service_->base_url());
    }
    return *model_service_;
}

}  // namespace tktest
