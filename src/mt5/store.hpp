#pragma once
// The simulated terminal's data folder: the accounts file and the state file,
// each replaced atomically and read back at the next start.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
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

Json state_json(const Session& s);
// Balances, positions, deals, counters and the last login into `s`, whose
// accounts come from the accounts file; the saved prices into `quotes`.
// Throws std::runtime_error (or a JSON error) for a malformed document.
void apply_state(const Json& doc, Session& s, std::vector<SavedQuote>& quotes);

}  // namespace mt5::detail
