#pragma once
// The simulated terminal's database: accounts, positions, deals, ticket
// counters and last prices in one SQLite file of its data folder. Every
// change of the account is one transaction, committed before the call that
// made it returns.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "mt5/session.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace mt5::detail {

inline constexpr const char* kDatabaseFile = "terminal.db";
// Deals read back per account at the start; older ones stay in the file.
inline constexpr std::size_t kLoadedDeals = 10000;

struct SavedQuote {
    std::string symbol;
    Quote quote;
};

// The database refused an operation: names the file and the kind of error.
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A stored value that fails its checks: names the table and the field.
class BadRow : public DatabaseError {
public:
    BadRow(const char* table, const char* field, const char* problem)
        : DatabaseError(std::string("table ") + table + ", field " + field + ": " + problem) {}
};

// The account as it stood before a change, to write the difference and to
// go back to when the commit fails.
struct Before {
    struct AccountState {
        double balance = 0;
        double credit = 0;
        std::vector<Position> positions;
        Ticket last_deal = 0;  // deals with higher tickets are new
    };
    std::int64_t login = 0;
    Counters counters;
    std::vector<AccountState> accounts;  // as Session::accounts

    void take(const Session& s);
    // Puts the session back; deals newer than `last_deal` go.
    void restore(Session& s) const;
};

// A symbol whose positions and prices the database may hold.
struct KnownSymbol {
    std::string name;
    int digits = 0;
};

class Database {
public:
    // Opens the existing file. An empty file, one that is not a database or
    // lacks the terminal's tables is refused as it is, unwritten. Throws
    // DatabaseError.
    explicit Database(const std::filesystem::path& file);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Makes the file (owner-only) with the tables and this session's
    // accounts, state and prices, each read back and checked as load() does.
    // It is made under another name in the same folder and takes its own
    // name only once committed, so a start killed meanwhile leaves no file
    // there. False when another program made it first (nothing written).
    // Throws DatabaseError, BadRow.
    static bool create(const std::filesystem::path& file, const std::vector<KnownSymbol>& symbols,
                       const Session& s, std::int64_t now_msc);

    const std::filesystem::path& path() const { return path_; }
    // A position on a symbol not listed here is refused when read back, and
    // so is a listed symbol's price that is none on its grid.
    void known_symbols(std::vector<KnownSymbol> symbols) { symbols_ = std::move(symbols); }
    // Accounts, positions, the newest deals, counters, last login and prices,
    // each value checked. Throws DatabaseError, BadRow.
    void load(Session& s, std::vector<SavedQuote>& quotes, std::int64_t now_msc);

    // BEGIN IMMEDIATE: the write lock, waited for a short time at most.
    void begin();
    // Another connection committed since this one last looked.
    bool changed_elsewhere();
    // Positions, balances, counters and newer deals as another program left
    // them; the prices and the login stay this program's. In a transaction.
    void reload(Session& s, std::int64_t now_msc);
    // Writes what differs from `before`, and the prices that moved, then
    // reads the written rows back through the checks of load(): a value the
    // terminal could not read again is never committed (BadRow).
    void write(const Before& before, const Session& s, std::int64_t now_msc);
    void commit();
    void rollback() noexcept;
    // Outside a transaction: reloads when another program changed the file.
    void refresh(Session& s, std::int64_t now_msc);

    class Stmt;

private:
    struct Fresh {};
    // Creates `file`, which must not exist yet.
    Database(const std::filesystem::path& file, Fresh);
    void connect();
    void release() noexcept;
    void check_tables();
    void fill(const Session& s, std::int64_t now_msc);

    void exec(const char* sql);
    [[noreturn]] void fail(int rc, const char* what) const;
    Stmt& stmt(int id, const char* sql);
    void read_all(Session& s, std::vector<SavedQuote>& quotes, std::int64_t now_msc);
    void read_meta(Session& s, bool login);
    void read_accounts(Session& s, bool identities);
    void read_positions(Session& s, std::int64_t now_msc);
    void read_deals(Session& s, std::int64_t now_msc, bool newer_only);
    void read_quotes(std::vector<SavedQuote>& quotes, std::int64_t now_msc);
    // The keys of the rows one write touched.
    struct Touched {
        bool meta = false;
        std::vector<std::int64_t> accounts, positions, deals;
        std::vector<std::string> symbols;
    };
    void check_written(const Touched& touched, std::int64_t now_msc);
    void settle_counters(Session& s) const;
    // One row of each table, every value checked.
    Account account_row(Stmt& st);
    Position position_row(Stmt& st, std::int64_t now_msc, std::int64_t& login);
    sim::Deal deal_row(Stmt& st, std::int64_t now_msc);
    SavedQuote quote_row(Stmt& st, std::int64_t now_msc);

    std::filesystem::path path_;
    sqlite3* db_ = nullptr;
    std::vector<Stmt*> stmts_;
    std::vector<KnownSymbol> symbols_;
    std::int64_t data_version_ = -1;
    bool in_txn_ = false;
    // The prices as last committed, to write only those that moved.
    std::vector<SavedQuote> written_quotes_;
    std::vector<SavedQuote> pending_quotes_;
};

}  // namespace mt5::detail
