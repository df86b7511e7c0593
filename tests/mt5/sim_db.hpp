/*
 * Gives tests a route to the terminal's data that bypasses its API: raw SQL over a separate SQLite
 * connection, and JSON files copied into a folder or read one field at a time. Both exec and each
 * compile through prepare, which throws on SQL that does not compile. The single-value readers are
 * built on each, whose callback must not keep the statement, since it is finalized once the rows
 * end.
 */
#pragma once
// The terminal's database as another program sees it, and the earlier
// version's files the terminal imports.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "mt5/sim_fixture.hpp"

namespace mt5test {

inline std::filesystem::path golden_dir() {
    return MT5_GOLDEN_DIR;
}

// accounts.json and state.json as the earlier version left them.
inline void copy_golden(const std::filesystem::path& dir) {
    for (const char* name : {"accounts.json", "state.json"})
        std::filesystem::copy_file(golden_dir() / name, dir / name,
                                   std::filesystem::copy_options::overwrite_existing);
}

// Matches plain text, not parsed JSON: the key, colon and opening quote must touch, as in
// "password_salt":". A missing key gives an empty string.
inline std::string golden_field(const char* key) {
    const std::string text = testsupport::read_file(golden_dir() / "accounts.json");
    const std::string tag = std::string("\"") + key + "\":\"";
    const auto at = text.find(tag);
    return at == std::string::npos ? std::string() : text.substr(at + tag.size(), 64);
}
inline std::string golden_salt() {
    return golden_field("password_salt");
}
inline std::string golden_hash() {
    return golden_field("password_hash");
}

// A connection of its own to the database file.
class Sql {
public:
    explicit Sql(const std::filesystem::path& file) {
        // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database.
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + file.string());
        // Waits up to 5000 ms for a lock held by another connection before a statement fails as
        // busy.
        sqlite3_busy_timeout(db_, 5000);
    }
    ~Sql() { sqlite3_close(db_); }
    Sql(const Sql&) = delete;
    Sql& operator=(const Sql&) = delete;

    sqlite3* handle() const { return db_; }

    // One statement, its `?` bound to `value` when given.
    void exec(const std::string& sql, std::optional<double> value = std::nullopt) {
        sqlite3_stmt* st = prepare(sql);
        if (value) sqlite3_bind_double(st, 1, *value);
        const int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        // A first row also counts as success, so a statement that returns rows can run here; the
        // rest are not fetched.
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
    }
    void each(const std::string& sql, const std::function<void(sqlite3_stmt*)>& row) {
        sqlite3_stmt* st = prepare(sql);
        while (sqlite3_step(st) == SQLITE_ROW) row(st);
        sqlite3_finalize(st);
    }
    std::int64_t integer(const std::string& sql) {
        std::int64_t v = 0;
        // Each row overwrites v, so the last one wins; no rows, or a NULL, gives 0.
        each(sql, [&](sqlite3_stmt* st) { v = sqlite3_column_int64(st, 0); });
        return v;
    }
    double real(const std::string& sql) {
        double v = 0;
        each(sql, [&](sqlite3_stmt* st) { v = sqlite3_column_double(st, 0); });
        return v;
    }

private:
    sqlite3_stmt* prepare(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
        return st;
    }
    sqlite3* db_ = nullptr;
};

}  // namespace mt5test
