#pragma once
// The data folder of the simulated terminal and the files of its earlier
// versions (accounts file, state file), read once to import them into the
// database.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mt5/database.hpp"
#include "mt5/session.hpp"

namespace mt5::detail {

using Json = nlohmann::ordered_json;

inline constexpr const char* kAccountsFile = "accounts.json";
inline constexpr const char* kStateFile = "state.json";
// An imported file is kept under its name with this ending.
inline constexpr const char* kImportedSuffix = ".imported";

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
    // read or is not a JSON object. The reason never quotes the content.
    std::optional<Json> read(const char* name) const;

private:
    std::filesystem::path dir_;
};

// The demo account of the shipped defaults file, its password hashed.
Account demo_account(const Json& defaults);

// Throws std::runtime_error for a malformed document; the text names the
// field, never its value.
std::vector<Account> accounts_from_json(const Json& doc);
// Balances, positions, deals, counters and the last login into `s`, whose
// accounts come from the accounts file; the saved prices into `quotes`.
// Throws std::runtime_error for a malformed document.
void apply_state(const Json& doc, Session& s, std::vector<SavedQuote>& quotes);

}  // namespace mt5::detail
