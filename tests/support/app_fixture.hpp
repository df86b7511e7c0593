#pragma once
// A whole main window per test: its own working folder (where
// mt5_config.json lives), a fresh simulated terminal with prices that move
// only when the test moves them, a fake clock and a private secret key. Model
// requests go to a local fake service, never to the real one.
#include <filesystem>
#include <memory>
#include <string>

#include "base/clock.hpp"
#include "base/console.hpp"
#include "mt5/sim_control.hpp"
#include "shell/app.hpp"
#include "support/fake_model.hpp"
#include "support/tk_env.hpp"

namespace tktest {

class AppTest : public TkTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the window (call after preparing files); console lines of the
    // construction go to `console`.
    MT5TradingApp& make_app();
    // Destroys the window, joining its worker threads.
    void destroy_app();

    // Connects with the built-in settings and waits for every queued step.
    void connect();
    // Logs the terminal in with the configured account directly and tells
    // the window it is connected, as after the connect step.
    void log_in_terminal();
    // Waits until the UI task queue is idle and no worker thread runs.
    bool settle(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Writes mt5_config.json in the working folder.
    void write_config(const std::string& text);
    std::string read_config() const;
    bool config_exists() const;

    // The message log's text after the welcome lines.
    std::string log_text() const;

    // The fake model service, started on first use; until then every model
    // request of the test is refused on the loopback address.
    fake::FakeModelServer& model_service();

    std::filesystem::path dir_;
    std::filesystem::path old_cwd_;
    std::shared_ptr<base::FakeClock> clock_;
    std::unique_ptr<base::ConsoleCapture> console;
    std::unique_ptr<MT5TradingApp> app;
    std::unique_ptr<fake::FakeModelServer> model_service_;
};

}  // namespace tktest
