#pragma once
// The simulated terminal's data folder: the accounts file and the state file,
// each replaced atomically and read back at the next start. The state file is
// written behind the calls, on a thread of its own.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mt5/session.hpp"

namespace mt5::detail {

using Json = nlohmann::ordered_json;

inline constexpr const char* kAccountsFile = "accounts.json";
inline constexpr const char* kStateFile = "state.json";
// The newest deals go into the state file; older ones stay out of it.
inline constexpr std::size_t kSavedDeals = 200;

// A file that exists but cannot be used.
class UnreadableFile : public std::runtime_error {
public:
    UnreadableFile(const std::filesystem::path& path, const std::string& reason)
        : std::runtime_error(path.string() + ": " + reason), path_(path), reason_(reason) {}
    const std::filesystem::path& path() const { return path_; }
    const std::string& reason() const { return reason_; }

private:
    std::filesystem::path path_;
    std::string reason_;
};

class FileStore {
public:
    explicit FileStore(std::filesystem::path dir) : dir_(std::move(dir)) {}
    std::filesystem::path path(const char* name) const { return dir_ / name; }
    // Creates the folder (its owner's only) if missing; throws std::runtime_error.
    void ensure_dir() const;
    // No value when the file does not exist; UnreadableFile when it cannot be
    // read or is not a JSON object.
    std::optional<Json> read(const char* name) const;
    // Writes a temporary file, flushes it to disk and renames it over the
    // file, so a reader finds the old or the new content, never a mix.
    // Throws std::runtime_error.
    void write(const char* name, const Json& doc) const;

private:
    std::filesystem::path dir_;
};

// The demo account of the shipped defaults file, its password hashed.
Account demo_account(const Json& defaults);

Json accounts_json(const std::vector<Account>& accounts);
// Throws std::runtime_error (or a JSON error) for a malformed document.
std::vector<Account> accounts_from_json(const Json& doc);

struct SavedQuote {
    std::string symbol;
    Quote quote;
};

// What the state file holds, copied out of the session so that the file can
// be built and written without the terminal's lock.
struct StateSnapshot {
    struct AccountState {
        std::int64_t login = 0;
        double balance = 0;
        double credit = 0;
        std::vector<Position> positions;
        std::vector<sim::Deal> deals;  // the newest kSavedDeals
    };
    std::int64_t login = 0;
    Ticket next_order = 0;
    Ticket next_deal = 0;
    std::vector<SavedQuote> prices;
    std::vector<AccountState> accounts;
};

// Copies the session's state into `into`, reusing its storage.
void take_snapshot(const Session& s, StateSnapshot& into);
Json state_json(const StateSnapshot& s);
// Balances, positions, deals, counters and the last login into `s`, whose
// accounts come from the accounts file; the saved prices into `quotes`.
// Throws std::runtime_error (or a JSON error) for a malformed document.
void apply_state(const Json& doc, Session& s, std::vector<SavedQuote>& quotes);

// The one writer of the state file while the link is open. Changes come in
// faster than the disk takes them: each write takes the newest state posted,
// so a burst costs one or two writes and an older state never follows a newer.
class StateWriter {
public:
    // Starts the thread; throws std::system_error when it cannot.
    explicit StateWriter(FileStore store);
    // Writes what is still pending, then ends the thread.
    ~StateWriter();
    StateWriter(const StateWriter&) = delete;
    StateWriter& operator=(const StateWriter&) = delete;

    // Copies the session's state for the next write. One caller at a time
    // (the terminal's lock).
    void post(const Session& s);
    // Returns once everything posted so far is written or has failed; a
    // failure is reported on the console and the next post tries again.
    void flush();

private:
    void run() noexcept;
    void write(const StateSnapshot& s) noexcept;

    FileStore store_;
    StateSnapshot staging_;  // the posting side's
    StateSnapshot working_;  // the thread's
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_cv_;
    // Guarded by mutex_.
    StateSnapshot pending_;
    std::uint64_t posted_ = 0;
    std::uint64_t taken_ = 0;
    std::uint64_t written_ = 0;
    bool stop_ = false;
    std::thread thread_;  // last: starts once the rest is built
};

}  // namespace mt5::detail
