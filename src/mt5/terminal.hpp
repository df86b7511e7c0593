#pragma once
// The one simulated terminal of the process: its link, its data, its
// settings, and the lock every library call takes for the length of the call.
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mt5/faults.hpp"
#include "mt5/session.hpp"
#include "mt5/sim_control.hpp"
#include "mt5/store.hpp"
#include "mt5/symbols.hpp"

namespace mt5::detail {

// The injectable clock's time in milliseconds since 1970.
std::int64_t now_msc();

class Terminal {
public:
    static Terminal& instance();
    // At the end of the process: the state still pending is written.
    ~Terminal();

    std::mutex& mutex() { return mutex_; }

    // Everything below expects the lock to be held.

    Faults& faults() { return faults_; }
    CallLog& log() { return log_; }
    const sim::Options& options() const { return options_; }
    void set_random_walk(bool on) { options_.random_walk = on; }
    // Back to a fresh terminal with these options. The changes made so far
    // reach the state file first; nothing new is written.
    void reset(const sim::Options& options);

    // Symbol settings, kept across restarts of the link.
    std::vector<SymbolSpec>& symbols() { return symbols_; }
    SymbolSpec* symbol(std::string_view name);
    std::set<std::string, std::less<>>& priceless() { return priceless_; }
    std::set<std::string, std::less<>>& barless() { return barless_; }

    bool linked() const { return linked_; }
    // Opens the link with the data of the terminal's folder, logged in to the
    // last account. Fails when the data cannot be read (the files stay as they are).
    Error open();
    // Writes the state, waits until the file holds it, and closes the link.
    void close();
    // Logs in; a failure leaves no account logged in.
    Error authorize(std::int64_t login, std::string_view password, std::string_view server);

    // The loaded data, or nullptr while the link is closed.
    Session* session() { return session_ ? &*session_ : nullptr; }
    Desk desk(Account& account, std::int64_t time_msc);
    // Prices walk up to the clock's time; reached stops and targets execute.
    void sync();
    // Stops and targets reached by the feed's current quote execute.
    bool trigger(const Feed& feed);
    // Has the state file written behind the call; a failure is reported on
    // the console and the next change tries again.
    void save();
    // Returns once the state file holds every change saved so far.
    void flush();

private:
    Terminal();
    Error load();
    Market build_market(const std::vector<SavedQuote>& saved) const;

    std::mutex mutex_;
    sim::Options options_;
    Faults faults_;
    CallLog log_;
    std::vector<SymbolSpec> symbols_;
    std::set<std::string, std::less<>> priceless_;
    std::set<std::string, std::less<>> barless_;
    bool linked_ = false;
    std::optional<Session> session_;
    std::optional<Session> parked_;      // in-memory data between shutdown and initialize
    std::optional<StateWriter> writer_;  // while the link is open on a folder
};

}  // namespace mt5::detail
