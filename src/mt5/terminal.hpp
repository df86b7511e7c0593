#pragma once
// The one simulated terminal of the process: its link, its data, its
// settings, and the lock every library call takes for the length of the call.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mt5/database.hpp"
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
    ~Terminal();

    std::mutex& mutex() { return mutex_; }

    // Everything below expects the lock to be held.

    Faults& faults() { return faults_; }
    CallLog& log() { return log_; }
    const sim::Options& options() const { return options_; }
    void set_random_walk(bool on) { options_.random_walk = on; }
    // Back to a fresh terminal with these options; the call log records from
    // now on (a test's terminal). Nothing new is written.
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
    // Writes the last prices and closes the link.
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
    // Runs `edit` on the session and commits what it changed, with the
    // prices, in one transaction; another program's changes are read first.
    // False when the database refused: one console line, and the session is
    // as it was before.
    bool change(const std::function<void()>& edit);
    // Takes in another program's changes to the folder now and then.
    void refresh();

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
    std::optional<Session> parked_;  // in-memory data between shutdown and initialize
    std::unique_ptr<Database> db_;   // while the link is open on a folder
    Before before_;
    std::int64_t refreshed_ms_ = 0;  // monotonic
};

}  // namespace mt5::detail
