#pragma once
// A main window against the simulated terminal, with readers for the panels
// of the terminal link and a spy that sits in front of a widget's command.
#include <functional>
#include <string>
#include <vector>

#include "support/app_fixture.hpp"

namespace termtest {

// Stands in front of a Tk command: `hook` sees the words of every call
// (without the command name) before the command runs; a hook that throws
// makes that call fail with its message. Restores the command when it goes.
class CommandSpy {
public:
    using Hook = std::function<void(const std::vector<std::string>& words)>;
    CommandSpy(tk::Interp& in, std::string path, Hook hook);
    ~CommandSpy();
    CommandSpy(const CommandSpy&) = delete;
    CommandSpy& operator=(const CommandSpy&) = delete;

private:
    tk::Interp& in_;
    std::string path_;
    std::string original_;
    Hook hook_;
};

// True when `try_hold`, run on a thread other than the caller, takes the
// lock it tries (an owner's hold_..._for_test(std::try_to_lock)).
bool free_elsewhere(const std::function<bool()>& try_hold);

class TerminalTest : public tktest::AppTest {
protected:
    // make_app().
    MT5TradingApp& open();
    // Waits, without running window events, until the connection attempt has
    // ended: its queued window work has not run yet.
    bool wait_for_attempt();
    // Connects and opens these positions as if from another terminal.
    std::vector<mt5::Ticket> connect_with(const std::vector<mt5::sim::OutsidePosition>& positions);

    static std::string state_of(const tk::Widget& w) { return w.cget("-state").str(); }
    std::string status() const { return text_of(app->link().conn_status_label()); }
    std::string quote() const { return tktest::text_content(app->market().quote_text()); }

    std::vector<std::vector<std::string>> rows() const;
    // The item of the row whose ticket cell is `ticket` ("" when none).
    std::string row_of(mt5::Ticket ticket) const;
    std::vector<std::string> selected_tickets() const;

    // Names of the library calls in the call log, made on this thread or on others.
    static std::vector<std::string> calls_here();
    static std::vector<std::string> calls_elsewhere();
};

}  // namespace termtest
