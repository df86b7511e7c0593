/*
 * Drives the application window against the simulated terminal and reads back what it shows.
 * CommandSpy swaps a widget's Tk command for a proxy that reports each call and forwards it;
 * TerminalTest reads the positions table row by row and sorts the simulator's call log by thread,
 * which separates the window thread's library calls from those of the connection attempt.
 */
#include "terminal/terminal_fixture.hpp"

#include <thread>

#include "services/task_queue.hpp"

namespace termtest {

CommandSpy::CommandSpy(tk::Interp& in, std::string path, Hook hook)
    : in_(in), path_(std::move(path)), hook_(std::move(hook)) {
    // A numbered name lets several spies be alive at once, each with its own hidden command.
    original_ = "::termtest::original" + std::to_string(in_.next_id());
    in_.call("namespace", "eval", "::termtest", "");
    in_.call("rename", path_, original_);
    std::string proxy = in_.create_command([this](const tk::Args& a) -> tk::Obj {
        std::vector<std::string> words;
        std::vector<tk::Obj> call{tk::to_obj(original_)};
        for (std::size_t i = 0; i < a.size(); ++i) {
            words.push_back(a.str(i));
            call.push_back(a.obj(i));
        }
        // An exception from the hook leaves before the forward, so the real command does not run
        // for that call.
        hook_(words);
        return in_.callv(call);
    });
    in_.call("rename", proxy, path_);
}

CommandSpy::~CommandSpy() {
    try {
        // Deleting the proxy comes first: the original cannot take its name back while that name
        // is in use.
        in_.call("rename", path_, "");
        in_.call("rename", original_, path_);
    } catch (const std::exception&) {
        // The widget went first.
    }
}

bool free_elsewhere(const std::function<bool()>& try_hold) {
    bool taken = false;
    // The owner of a lock cannot learn by trying it whether others are shut out, so a second
    // thread tries.
    std::thread t([&] { taken = try_hold(); });
    t.join();
    return taken;
}

MT5TradingApp& TerminalTest::open() {
    return make_app();
}

bool TerminalTest::wait_for_attempt() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (app->link().connect_running() || app->services().workers_running() > 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::vector<mt5::Ticket> TerminalTest::connect_with(const std::vector<mt5::sim::OutsidePosition>& positions) {
    connect();
    std::vector<mt5::Ticket> tickets;
    for (const auto& p : positions) tickets.push_back(mt5::sim::add_position(p));
    return tickets;
}

std::vector<std::vector<std::string>> TerminalTest::rows() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& item : app->market().positions_tree().children())
        out.push_back(app->market().positions_tree().values(item));
    return out;
}

std::string TerminalTest::row_of(mt5::Ticket ticket) const {
    for (const auto& item : app->market().positions_tree().children()) {
        auto v = app->market().positions_tree().values(item);
        // Ticket cells hold text, so the number is compared in its decimal form; a row without
        // cells is skipped.
        if (!v.empty() && v.front() == std::to_string(ticket)) return item;
    }
    return "";
}

std::vector<std::string> TerminalTest::selected_tickets() const {
    std::vector<std::string> out;
    for (const auto& item : app->market().positions_tree().selection())
        out.push_back(app->market().positions_tree().values(item).at(0));
    return out;
}

namespace {
std::vector<std::string> calls_where(bool here) {
    std::vector<std::string> out;
    for (const auto& c : mt5::sim::calls())
        if ((c.thread == std::this_thread::get_id()) == here) out.push_back(c.function);
    return out;
}
}  // namespace

std::vector<std::string> TerminalTest::calls_here() {
    return calls_where(true);
}
std::vector<std::string> TerminalTest::calls_elsewhere() {
    return calls_where(false);
}

}  // namespace termtest
