#include "mt5/database.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "mt5/limits.hpp"

namespace mt5::detail {

namespace {

constexpr std::int64_t kFormat = 1;
// Another program holding the write lock longer than this refuses the change.
constexpr int kBusyMs = 1000;
// Tickets stay far below the integer limit, so counting on never overflows.
constexpr std::int64_t kMaxTicket = std::int64_t{1} << 62;
// 24 * 60 * 60 * 1000 milliseconds. The 64-bit type matters below: 30 * 366 = 10980 days come to
// 948,672,000,000 ms, far beyond 32 bits.
constexpr std::int64_t kDayMs = 86400000;
// Stored times are plausible from this far before the clock to a day after it.
constexpr std::int64_t kPastMs = 30 * 366 * kDayMs;

constexpr const char* kSchema = R"(
CREATE TABLE meta(key TEXT PRIMARY KEY, value);
CREATE TABLE accounts(login INTEGER PRIMARY KEY, server TEXT, name TEXT, currency TEXT, leverage INTEGER,
    deposit REAL, password_salt TEXT, password_hash TEXT, balance REAL, credit REAL);
CREATE TABLE positions(ticket INTEGER PRIMARY KEY, login INTEGER, time_msc INTEGER, time_update_msc INTEGER,
    type INTEGER, magic INTEGER, reason INTEGER, volume REAL, price_open REAL, sl REAL, tp REAL, symbol TEXT,
    comment TEXT);
CREATE TABLE deals(ticket INTEGER PRIMARY KEY, login INTEGER, order_ticket INTEGER, time_msc INTEGER,
    type INTEGER, entry INTEGER, reason INTEGER, position_id INTEGER, symbol TEXT, volume REAL, price REAL,
    profit REAL, magic INTEGER, comment TEXT);
CREATE TABLE quotes(symbol TEXT PRIMARY KEY, bid REAL, ask REAL, time_msc INTEGER);
)";
constexpr const char* kTables[] = {"meta", "accounts", "positions", "deals", "quotes"};
// The file is made under this name beside its own.
constexpr const char* kNewSuffix = ".new";

constexpr const char* kSelectAccounts =
    "SELECT login, server, name, currency, leverage, deposit, password_salt, password_hash, balance, credit "
    "FROM accounts";
constexpr const char* kSelectPositions =
    "SELECT ticket, login, time_msc, time_update_msc, type, magic, reason, volume, price_open, sl, tp, "
    "symbol, comment FROM positions";
constexpr const char* kSelectDeals =
    "SELECT ticket, order_ticket, time_msc, type, entry, reason, position_id, symbol, volume, price, profit, "
    "magic, comment FROM deals";
constexpr const char* kSelectQuotes = "SELECT symbol, bid, ask, time_msc FROM quotes";

enum StmtId {
    kBegin,
    kBeginRead,
    kCommit,
    kDataVersion,
    kSetMeta,
    kInsertAccount,
    kUpdateAccount,
    kUpsertPosition,
    kDeletePosition,
    kInsertDeal,
    kUpsertQuote,
    kListTables,
    kReadMeta,
    kReadAccounts,
    kReadPositions,
    kReadDeals,
    kReadNewerDeals,
    kReadQuotes,
    kCheckAccount,
    kCheckPosition,
    kCheckDeal,
    kCheckQuote,
    kStmtCount
};

// SQLite integers are signed 64-bit. Keeping the bit pattern lets the full unsigned range through:
// 2^64 - 1 is stored as -1, and bits() turns it back.
std::int64_t as_stored(std::uint64_t u) {
    return std::bit_cast<std::int64_t>(u);
}

std::string errno_text() {
    return std::strerror(errno);
}

// The file and what SQLite leaves beside it.
void remove_with_side_files(const std::filesystem::path& file) {
    for (const char* tail : {"", "-journal", "-wal", "-shm"}) ::unlink((file.string() + tail).c_str());
}

// An open descriptor, closed at the end of its scope.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

}  // namespace

// One prepared statement; reset after each use.
class Database::Stmt {
public:
    // Takes over the prepared statement; the destructor finalizes it.
    Stmt(const Database& db, sqlite3_stmt* st) : db_(db), st_(st) {}
    ~Stmt() { sqlite3_finalize(st_); }

    // Parameters count from 1, while result columns count from 0. Returning the statement lets the
    // binds be chained up to run().
    Stmt& bind(int i, std::int64_t v) {
        check(sqlite3_bind_int64(st_, i, v));
        return *this;
    }
    Stmt& bind(int i, double v) {
        check(sqlite3_bind_double(st_, i, v));
        return *this;
    }
    Stmt& bind(int i, const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite copy the text. The binding stays until the next reset(),
        // longer than a temporary string such as the key in set_meta would live.
        check(sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    // True while a row is there.
    bool step(const char* what) {
        const int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) return true;
        // Reset both at the end and on an error, so that a finished statement holds no lock and
        // can run again. The code was saved in rc first, and fail() uses that.
        sqlite3_reset(st_);
        if (rc != SQLITE_DONE) db_.fail(rc, what);
        return false;
    }
    void run(const char* what) {
        while (step(what)) {
        }
    }
    // Reads without a type check and without moving col_; used for single values that SQLite
    // itself produces.
    std::int64_t column(int c) const { return sqlite3_column_int64(st_, c); }
    sqlite3_stmt* handle() const { return st_; }
    void skip() { ++col_; }
    // sqlite3_reset keeps the bindings, so they are cleared separately. A parameter left unbound
    // is then NULL and not the value from the previous use.
    void reset() {
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
    }

    // Reading one row of `table`; each value is checked before it is used.
    void row(const char* table) {
        table_ = table;
        col_ = 0;
    }
    // Each reader takes the next column, so the calls must follow the order of the SELECT list.
    // The type is tested first because SQLite would silently convert, for example, the text "abc"
    // to 0. Both bounds are inclusive.
    std::int64_t integer(const char* field, std::int64_t lo, std::int64_t hi) {
        const int c = col_++;
        if (sqlite3_column_type(st_, c) != SQLITE_INTEGER) bad(field, "not an integer");
        const std::int64_t v = sqlite3_column_int64(st_, c);
        if (v < lo || v > hi) bad(field, "out of range");
        return v;
    }
    // The whole signed range is allowed, so only the column's type can fail here.
    std::uint64_t bits(const char* field) {
        return std::bit_cast<std::uint64_t>(integer(field, std::numeric_limits<std::int64_t>::min(),
                                                    std::numeric_limits<std::int64_t>::max()));
    }
    Ticket ticket(const char* field, bool zero_allowed) {
        return integer(field, zero_allowed ? 0 : 1, kMaxTicket);
    }
    // Measured from the caller's clock: a time up to one day ahead passes, which leaves room for
    // clocks that differ.
    std::int64_t time(const char* field, std::int64_t now_msc) {
        return integer(field, now_msc - kPastMs, now_msc + kDayMs);
    }
    // Integers are accepted as numbers too. SQLite stores a NaN as NULL, which fails the type
    // test; an infinity gets further and is caught by isfinite.
    double real(const char* field, double lo, double hi) {
        const int c = col_++;
        const int type = sqlite3_column_type(st_, c);
        if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) bad(field, "not a number");
        const double v = sqlite3_column_double(st_, c);
        if (!std::isfinite(v)) bad(field, "not finite");
        if (v < lo || v > hi) bad(field, "out of range");
        return v;
    }
    std::string text(const char* field, std::size_t max_bytes, bool empty_allowed) {
        const int c = col_++;
        if (sqlite3_column_type(st_, c) != SQLITE_TEXT) bad(field, "not text");
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, c));
        // The length is asked for after the text, the order SQLite requires, since fetching the
        // text may convert it. It counts bytes, not characters, and keeps embedded zero bytes.
        const auto n = static_cast<std::size_t>(sqlite3_column_bytes(st_, c));
        if (n > max_bytes) bad(field, "too long");
        if (n == 0 && !empty_allowed) bad(field, "empty");
        return std::string(p, n);
    }
    [[noreturn]] void bad(const char* field, const char* problem) {
        // Ends the unfinished SELECT before throwing; left open, it would go on holding its read
        // of the database.
        sqlite3_reset(st_);
        throw BadRow(table_, field, problem);
    }

private:
    void check(int rc) {
        if (rc != SQLITE_OK) db_.fail(rc, "cannot write");
    }

    const Database& db_;
    sqlite3_stmt* st_;
    // Only the pointer is kept, so row() must be given text that outlives the reading, such as a
    // literal.
    const char* table_ = "";
    int col_ = 0;
};

// ---- Before ----

void Before::take(const Session& s) {
    login = s.login;
    counters = s.counters;
    // Accounts are paired with the session's by index in restore and write, so none may be added,
    // removed or reordered between take and those calls.
    accounts.resize(s.accounts.size());
    for (std::size_t i = 0; i < s.accounts.size(); ++i) {
        const Account& a = s.accounts[i];
        accounts[i].balance = a.balance;
        accounts[i].credit = a.credit;
        accounts[i].positions = a.positions;
        // Deals are only appended, with rising tickets, so the last ticket is enough to tell old
        // from new and the history need not be copied. Zero stands for no deals, since stored deal
        // tickets start at 1.
        accounts[i].last_deal = a.deals.empty() ? 0 : a.deals.back().ticket;
    }
}

// Deals newer than the remembered ticket are dropped from the end: with last_deal 7, the list 6,
// 7, 8, 9 becomes 6, 7. Prices in the market are not part of the copy and stay as they are.
void Before::restore(Session& s) const {
    s.login = login;
    s.counters = counters;
    for (std::size_t i = 0; i < s.accounts.size() && i < accounts.size(); ++i) {
        Account& a = s.accounts[i];
        a.balance = accounts[i].balance;
        a.credit = accounts[i].credit;
        a.positions = accounts[i].positions;
        while (!a.deals.empty() && a.deals.back().ticket > accounts[i].last_deal) a.deals.pop_back();
    }
}

// ---- Database ----

Database::Database(const std::filesystem::path& file) : path_(file), stmts_(kStmtCount, nullptr) {
    {
        // A link planted in its place is refused.
        const Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) throw DatabaseError("cannot open: " + errno_text());
        if (!S_ISREG(st.st_mode)) throw DatabaseError("cannot open: not a regular file");
        // Never a new database: the terminal's own are made whole under another name.
        if (st.st_size == 0) throw DatabaseError("empty file");
    }
    connect();
    try {
        // Before anything is written, even the journal mode.
        check_tables();
        exec("PRAGMA journal_mode=WAL");
        // NORMAL: a commit is in the log before the call returns, so it
        // survives the process; an fsync per commit would cost a millisecond.
        exec("PRAGMA synchronous=NORMAL");
        // A checkpoint (with its fsync) every few hundred commits, not every
        // hundred or so, keeps it out of 99 % of the calls; the log stays
        // below some 8 MB.
        exec("PRAGMA wal_autocheckpoint=2000");
    } catch (...) {
        release();
        throw;
    }
}

Database::Database(const std::filesystem::path& file, Fresh) : path_(file), stmts_(kStmtCount, nullptr) {
    // The file is its owner's only.
    const Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.fd < 0) throw DatabaseError("cannot create: " + errno_text());
    connect();
    try {
        // A rollback journal synced at the commit: once committed, the file
        // alone holds everything, with no log beside it under this name.
        exec("PRAGMA journal_mode=DELETE");
        exec("PRAGMA synchronous=FULL");
    } catch (...) {
        release();
        throw;
    }
}

void Database::connect() {
    const int rc = sqlite3_open_v2(
        path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw DatabaseError(std::string("cannot open: ") + sqlite3_errstr(rc & 0xff));
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyMs);
}

void Database::release() noexcept {
    for (Stmt*& st : stmts_) {
        delete st;
        st = nullptr;
    }
    sqlite3_close(db_);
    db_ = nullptr;
}

Database::~Database() {
    release();
}

void Database::check_tables() {
    bool seen[std::size(kTables)] = {};
    bool any = false;
    Stmt& st = stmt(kListTables, "SELECT name FROM sqlite_master WHERE type = 'table'");
    while (st.step("cannot read")) {
        any = true;
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(st.handle(), 0));
        for (std::size_t i = 0; name && i < std::size(kTables); ++i)
            seen[i] |= std::strcmp(name, kTables[i]) == 0;
    }
    if (!any) throw DatabaseError("no tables");
    for (std::size_t i = 0; i < std::size(kTables); ++i)
        if (!seen[i]) throw DatabaseError(std::string("table ") + kTables[i] + ": missing");
}

void Database::fail(int rc, const char* what) const {
    // The low byte is the primary result code. With extended codes on, 517 is reduced to 5, the
    // general code for a busy database.
    throw DatabaseError(std::string(what) + ": " + sqlite3_errstr(rc & 0xff));
}

void Database::exec(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc, "cannot read");
}

// Prepares on first use and resets on each one. The same object comes back for an id, so asking
// for it again while its rows are being read ends that reading.
Database::Stmt& Database::stmt(int id, const char* sql) {
    Stmt*& s = stmts_[static_cast<std::size_t>(id)];
    if (!s) {
        sqlite3_stmt* st = nullptr;
        const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
        if (rc != SQLITE_OK) fail(rc, "cannot read");
        s = new Stmt(*this, st);
    }
    s->reset();
    return *s;
}

void Database::begin() {
    // IMMEDIATE takes the write lock at once. A busy database is then reported after the wait of
    // kBusyMs and before any row has been written.
    stmt(kBegin, "BEGIN IMMEDIATE").run("cannot lock");
    // Set after BEGIN has succeeded, so a rollback after a failed begin does nothing.
    in_txn_ = true;
}

void Database::commit() {
    stmt(kCommit, "COMMIT").run("cannot commit");
    // Reached only if COMMIT succeeded; otherwise in_txn_ stays true and rollback still ends the
    // transaction. The quotes just written become the base for the next comparison at this point
    // and no earlier.
    in_txn_ = false;
    written_quotes_.swap(pending_quotes_);
}

// Calls SQLite directly and ignores the result, because it runs while another exception is being
// handled and must not throw. written_quotes_ is kept, as it still matches the file.
void Database::rollback() noexcept {
    if (!in_txn_) return;
    in_txn_ = false;
    pending_quotes_.clear();
    // Ends the transaction whatever state the failure left it in.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// data_version moves when another connection commits, not when this one does. The new value is
// remembered, so a second call returns false unless there was a further commit.
bool Database::changed_elsewhere() {
    Stmt& s = stmt(kDataVersion, "PRAGMA data_version");
    const std::int64_t v = s.step("cannot read") ? s.column(0) : 0;
    s.reset();
    const bool changed = v != data_version_;
    data_version_ = v;
    return changed;
}

// ---- writing ----

namespace {

// The value column has no declared type, so an integer stays an integer, as read_meta requires.
void set_meta(Database::Stmt& s, const char* key, std::int64_t value) {
    s.bind(1, std::string(key)).bind(2, value).run("cannot write");
}

constexpr const char* kSetMetaSql = "INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)";

}  // namespace

bool Database::create(const std::filesystem::path& file, const std::vector<KnownSymbol>& symbols,
                      const Session& s, std::int64_t now_msc) {
    const Fd folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd < 0) throw DatabaseError("cannot create: " + errno_text());
    // One program at a time makes it; another waits here, then finds it made.
    while (::flock(folder.fd, LOCK_EX) != 0)
        if (errno != EINTR) throw DatabaseError("cannot lock the folder: " + errno_text());
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0) return false;
    if (errno != ENOENT) throw DatabaseError("cannot create: " + errno_text());
    const std::filesystem::path temp = file.string() + kNewSuffix;
    // What a start killed while it made the file left; no other is making it.
    remove_with_side_files(temp);
    try {
        {
            Database db(temp, Fresh{});
            db.known_symbols(symbols);
            db.fill(s, now_msc);
        }
        if (::rename(temp.c_str(), file.c_str()) != 0) throw DatabaseError("cannot create: " + errno_text());
        // The name on the disk before anything is written under it.
        if (::fsync(folder.fd) != 0) throw DatabaseError("cannot create: " + errno_text());
    } catch (...) {
        remove_with_side_files(temp);
        throw;
    }
    return true;
}

void Database::fill(const Session& s, std::int64_t now_msc) {
    begin();
    try {
        exec(kSchema);
        set_meta(stmt(kSetMeta, kSetMetaSql), "format", kFormat);
        set_meta(stmt(kSetMeta, kSetMetaSql), "login", s.login);
        set_meta(stmt(kSetMeta, kSetMetaSql), "next_order", static_cast<std::int64_t>(s.counters.next_order));
        set_meta(stmt(kSetMeta, kSetMetaSql), "next_deal", static_cast<std::int64_t>(s.counters.next_deal));
        Before none;
        none.login = s.login;
        none.counters = s.counters;
        none.accounts.resize(s.accounts.size());
        for (std::size_t i = 0; i < s.accounts.size(); ++i) {
            const Account& a = s.accounts[i];
            stmt(kInsertAccount, "INSERT INTO accounts VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                .bind(1, a.login)
                .bind(2, a.server)
                .bind(3, a.name)
                .bind(4, a.currency)
                .bind(5, std::int64_t{a.leverage})
                .bind(6, a.deposit)
                .bind(7, a.password_salt)
                .bind(8, a.password_hash)
                .bind(9, a.balance)
                .bind(10, a.credit)
                .run("cannot write");
            none.accounts[i].balance = a.balance;
            none.accounts[i].credit = a.credit;
        }
        write(none, s, now_msc);
        // Read back and checked before anything is committed.
        Session check;
        std::vector<SavedQuote> quotes;
        read_all(check, quotes, now_msc);
        commit();
    } catch (...) {
        rollback();
        throw;
    }
}

void Database::write(const Before& before, const Session& s, std::int64_t now_msc) {
    Touched touched;
    if (s.login != before.login) {
        set_meta(stmt(kSetMeta, kSetMetaSql), "login", s.login);
        touched.meta = true;
    }
    if (s.counters.next_order != before.counters.next_order) {
        set_meta(stmt(kSetMeta, kSetMetaSql), "next_order", static_cast<std::int64_t>(s.counters.next_order));
        touched.meta = true;
    }
    if (s.counters.next_deal != before.counters.next_deal) {
        set_meta(stmt(kSetMeta, kSetMetaSql), "next_deal", static_cast<std::int64_t>(s.counters.next_deal));
        touched.meta = true;
    }
    std::unordered_map<Ticket, const Position*> old;
    for (std::size_t i = 0; i < s.accounts.size() && i < before.accounts.size(); ++i) {
        const Account& a = s.accounts[i];
        const Before::AccountState& b = before.accounts[i];
        if (a.balance != b.balance || a.credit != b.credit) {
            stmt(kUpdateAccount, "UPDATE accounts SET balance = ?, credit = ? WHERE login = ?")
                .bind(1, a.balance)
                .bind(2, a.credit)
                .bind(3, a.login)
                .run("cannot write");
            touched.accounts.push_back(a.login);
        }
        old.clear();
        for (const Position& p : b.positions) old.emplace(p.ticket, &p);
        for (const Position& p : a.positions) {
            const auto it = old.find(p.ticket);
            const bool same = it != old.end() && *it->second == p;
            if (it != old.end()) old.erase(it);
            if (same) continue;
            stmt(kUpsertPosition,
                 "INSERT OR REPLACE INTO positions VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                .bind(1, static_cast<std::int64_t>(p.ticket))
                .bind(2, a.login)
                .bind(3, p.time_msc)
                .bind(4, p.time_update_msc)
                .bind(5, std::int64_t{p.type})
                .bind(6, as_stored(p.magic))
                .bind(7, std::int64_t{p.reason})
                .bind(8, p.volume)
                .bind(9, p.price_open)
                .bind(10, p.sl)
                .bind(11, p.tp)
                .bind(12, p.symbol)
                .bind(13, p.comment)
                .run("cannot write");
            touched.positions.push_back(static_cast<std::int64_t>(p.ticket));
        }
        for (const auto& [ticket, p] : old)
            stmt(kDeletePosition, "DELETE FROM positions WHERE ticket = ?")
                .bind(1, static_cast<std::int64_t>(ticket))
                .run("cannot write");
        auto first = a.deals.end();
        while (first != a.deals.begin() && std::prev(first)->ticket > b.last_deal) --first;
        for (auto d = first; d != a.deals.end(); ++d) {
            stmt(kInsertDeal, "INSERT INTO deals VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                .bind(1, static_cast<std::int64_t>(d->ticket))
                .bind(2, a.login)
                .bind(3, static_cast<std::int64_t>(d->order))
                .bind(4, d->time_msc)
                .bind(5, std::int64_t{d->type})
                .bind(6, std::int64_t{d->entry})
                .bind(7, std::int64_t{d->reason})
                .bind(8, static_cast<std::int64_t>(d->position_id))
                .bind(9, d->symbol)
                .bind(10, d->volume)
                .bind(11, d->price)
                .bind(12, d->profit)
                .bind(13, as_stored(d->magic))
                .bind(14, d->comment)
                .run("cannot write");
            touched.deals.push_back(static_cast<std::int64_t>(d->ticket));
        }
    }
    const auto& feeds = s.market.feeds();
    pending_quotes_.resize(feeds.size());
    for (std::size_t i = 0; i < feeds.size(); ++i) {
        SavedQuote& q = pending_quotes_[i];
        q.symbol = feeds[i].name();
        q.quote = feeds[i].quote();
        const bool same = i < written_quotes_.size() && written_quotes_[i].symbol == q.symbol &&
                          written_quotes_[i].quote.bid == q.quote.bid &&
                          written_quotes_[i].quote.ask == q.quote.ask &&
                          written_quotes_[i].quote.time_msc == q.quote.time_msc;
        if (same) continue;
        stmt(kUpsertQuote, "INSERT OR REPLACE INTO quotes VALUES(?, ?, ?, ?)")
            .bind(1, q.symbol)
            .bind(2, q.quote.bid)
            .bind(3, q.quote.ask)
            .bind(4, q.quote.time_msc)
            .run("cannot write");
        touched.symbols.push_back(q.symbol);
    }
    check_written(touched, now_msc);
}

void Database::check_written(const Touched& touched, std::int64_t now_msc) {
    if (touched.meta) {
        Session meta;
        read_meta(meta, true);
    }
    static const std::string account = std::string(kSelectAccounts) + " WHERE login = ?";
    static const std::string position = std::string(kSelectPositions) + " WHERE ticket = ?";
    static const std::string deal = std::string(kSelectDeals) + " WHERE ticket = ?";
    static const std::string quote = std::string(kSelectQuotes) + " WHERE symbol = ?";
    for (const std::int64_t login : touched.accounts) {
        Stmt& st = stmt(kCheckAccount, account.c_str()).bind(1, login);
        while (st.step("cannot read")) account_row(st);
    }
    std::int64_t login = 0;
    for (const std::int64_t ticket : touched.positions) {
        Stmt& st = stmt(kCheckPosition, position.c_str()).bind(1, ticket);
        while (st.step("cannot read")) position_row(st, now_msc, login);
    }
    for (const std::int64_t ticket : touched.deals) {
        Stmt& st = stmt(kCheckDeal, deal.c_str()).bind(1, ticket);
        while (st.step("cannot read")) deal_row(st, now_msc);
    }
    for (const std::string& symbol : touched.symbols) {
        Stmt& st = stmt(kCheckQuote, quote.c_str()).bind(1, symbol);
        while (st.step("cannot read")) quote_row(st, now_msc);
    }
}

// ---- reading ----

void Database::load(Session& s, std::vector<SavedQuote>& quotes, std::int64_t now_msc) {
    // A plain BEGIN takes no write lock, but the reads inside it see one state of the file, so
    // positions, deals and counters fit together.
    stmt(kBeginRead, "BEGIN").run("cannot read");
    in_txn_ = true;
    try {
        // Called to record the version that belongs to this snapshot; the answer is not needed, as
        // everything is read anyway.
        changed_elsewhere();
        read_all(s, quotes, now_msc);
        commit();
        // Replaces what commit swapped in, which did not come from this reading.
        written_quotes_ = quotes;
    } catch (...) {
        rollback();
        throw;
    }
}

// Accounts come before positions and deals, whose rows are attached to them by login. The counters
// are settled last, from the tickets that were read.
void Database::read_all(Session& s, std::vector<SavedQuote>& quotes, std::int64_t now_msc) {
    read_meta(s, true);
    read_accounts(s, true);
    read_positions(s, now_msc);
    read_deals(s, now_msc, false);
    read_quotes(quotes, now_msc);
    settle_counters(s);
}

void Database::reload(Session& s, std::int64_t now_msc) {
    // Into a copy: a row that fails its checks leaves the session as it was.
    Session fresh;
    // The copy brings along the identities and the deals already loaded, so only balances,
    // credits, positions and newer deals have to be read.
    fresh.accounts = s.accounts;
    fresh.counters = s.counters;
    read_meta(fresh, false);
    read_accounts(fresh, false);
    read_positions(fresh, now_msc);
    read_deals(fresh, now_msc, true);
    settle_counters(fresh);
    // The login is left alone, so another program's login does not switch this one. The swap
    // replaces the account objects: pointers and references to accounts or positions taken before
    // a reload are no longer valid.
    s.accounts.swap(fresh.accounts);
    s.counters = fresh.counters;
}

// Costs one small query when nothing has changed. Otherwise the accounts and counters are read
// again; quotes are not.
void Database::refresh(Session& s, std::int64_t now_msc) {
    if (!changed_elsewhere()) return;
    stmt(kBeginRead, "BEGIN").run("cannot read");
    in_txn_ = true;
    try {
        // Asked again inside the transaction, to remember the version of the snapshot being read.
        // Without it, a commit landing just before BEGIN would make the next refresh read the same
        // rows twice.
        changed_elsewhere();
        reload(s, now_msc);
        // Not commit(), which would swap the quote lists although no quotes were written here.
        stmt(kCommit, "COMMIT").run("cannot read");
        in_txn_ = false;
    } catch (...) {
        rollback();
        throw;
    }
}

void Database::read_meta(Session& s, bool login) {
    Stmt& st = stmt(kReadMeta, "SELECT key, value FROM meta");
    bool seen[4] = {false, false, false, false};
    while (st.step("cannot read")) {
        const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(st.handle(), 0));
        // SQLite allows NULL in a text primary key, so the key may have no text. Keys that are not
        // recognised are ignored too.
        if (!key) continue;
        const std::string_view k(key);
        st.row("meta");
        // The key was read directly, so the cursor is moved on to the value column.
        st.skip();
        if (k == "format") {
            st.integer("format", kFormat, kFormat);  // another format is out of range
            seen[0] = true;
        } else if (k == "login") {
            // Zero is accepted here, although account logins start at 1.
            const std::int64_t v = st.integer("login", 0, std::numeric_limits<std::int64_t>::max());
            if (login) s.login = v;
            seen[1] = true;
        } else if (k == "next_order") {
            s.counters.next_order = st.ticket("next_order", false);
            seen[2] = true;
        } else if (k == "next_deal") {
            s.counters.next_deal = st.ticket("next_deal", false);
            seen[3] = true;
        }
    }
    const char* names[4] = {"format", "login", "next_order", "next_deal"};
    for (int i = 0; i < 4; ++i)
        if (!seen[i]) throw BadRow("meta", names[i], "missing");
}

Account Database::account_row(Stmt& st) {
    st.row("accounts");
    Account a;
    a.login = st.integer("login", 1, std::numeric_limits<std::int64_t>::max());
    a.server = st.text("server", 128, false);
    a.name = st.text("name", 128, true);
    a.currency = st.text("currency", 8, false);
    a.leverage = static_cast<int>(st.integer("leverage", 1, 1000000));
    a.deposit = st.real("deposit", 0, kMaxMoney);
    a.password_salt = st.text("password_salt", 256, false);
    a.password_hash = st.text("password_hash", 256, false);
    a.balance = st.real("balance", -kMaxMoney, kMaxMoney);
    a.credit = st.real("credit", -kMaxMoney, kMaxMoney);
    return a;
}

void Database::read_accounts(Session& s, bool identities) {
    static const std::string sql = std::string(kSelectAccounts) + " ORDER BY login";
    Stmt& st = stmt(kReadAccounts, sql.c_str());
    if (identities) s.accounts.clear();
    while (st.step("cannot read")) {
        Account a = account_row(st);
        if (identities) {
            s.accounts.push_back(std::move(a));
        } else if (Account* mine = s.find(a.login)) {
            mine->balance = a.balance;
            mine->credit = a.credit;
        }
    }
    if (identities && s.accounts.empty()) throw BadRow("accounts", "login", "no account");
}

Position Database::position_row(Stmt& st, std::int64_t now_msc, std::int64_t& login) {
    st.row("positions");
    Position p;
    p.ticket = st.ticket("ticket", false);
    login = st.integer("login", 1, std::numeric_limits<std::int64_t>::max());
    p.time_msc = st.time("time_msc", now_msc);
    p.time_update_msc = st.time("time_update_msc", now_msc);
    p.type = static_cast<int>(st.integer("type", POSITION_TYPE_BUY, POSITION_TYPE_SELL));
    p.magic = st.bits("magic");
    p.reason = static_cast<int>(st.integer("reason", POSITION_REASON_CLIENT, POSITION_REASON_EXPERT));
    p.volume = st.real("volume", 0, kMaxVolume);
    p.price_open = st.real("price_open", 0, kMaxPrice);
    p.sl = st.real("sl", 0, kMaxPrice);
    p.tp = st.real("tp", 0, kMaxPrice);
    p.symbol = st.text("symbol", 64, false);
    p.comment = st.text("comment", kMaxCommentBytes, true);
    if (!(p.volume > 0)) st.bad("volume", "not positive");
    if (!(p.price_open > 0)) st.bad("price_open", "not positive");
    if (!symbols_.empty() && std::none_of(symbols_.begin(), symbols_.end(),
                                          [&](const KnownSymbol& k) { return k.name == p.symbol; }))
        st.bad("symbol", "not a known symbol");
    return p;
}

void Database::read_positions(Session& s, std::int64_t now_msc) {
    static const std::string sql = std::string(kSelectPositions) + " ORDER BY ticket";
    Stmt& st = stmt(kReadPositions, sql.c_str());
    for (Account& a : s.accounts) a.positions.clear();
    while (st.step("cannot read")) {
        std::int64_t login = 0;
        Position p = position_row(st, now_msc, login);
        if (Account* a = s.find(login)) a->positions.push_back(std::move(p));
    }
}

sim::Deal Database::deal_row(Stmt& st, std::int64_t now_msc) {
    st.row("deals");
    sim::Deal d;
    d.ticket = st.ticket("ticket", false);
    d.order = st.ticket("order_ticket", true);
    d.time_msc = st.time("time_msc", now_msc);
    d.type = static_cast<int>(st.integer("type", DEAL_TYPE_BUY, 32));
    d.entry = static_cast<int>(st.integer("entry", DEAL_ENTRY_IN, DEAL_ENTRY_OUT_BY));
    d.reason = static_cast<int>(st.integer("reason", DEAL_REASON_CLIENT, 32));
    d.position_id = st.ticket("position_id", true);
    d.symbol = st.text("symbol", 64, true);
    d.volume = st.real("volume", 0, kMaxVolume);
    d.price = st.real("price", 0, kMaxPrice);
    d.profit = st.real("profit", -kMaxMoney, kMaxMoney);
    d.magic = st.bits("magic");
    d.comment = st.text("comment", kMaxCommentBytes, true);
    return d;
}

void Database::read_deals(Session& s, std::int64_t now_msc, bool newer_only) {
    static const std::string all =
        std::string(kSelectDeals) + " WHERE login = ? ORDER BY ticket DESC LIMIT ?";
    static const std::string newer =
        std::string(kSelectDeals) + " WHERE login = ? AND ticket > ? ORDER BY ticket";
    for (Account& a : s.accounts) {
        const std::size_t first = newer_only ? a.deals.size() : 0;
        Stmt& st = newer_only ? stmt(kReadNewerDeals, newer.c_str()) : stmt(kReadDeals, all.c_str());
        st.bind(1, a.login);
        if (newer_only)
            st.bind(2, static_cast<std::int64_t>(a.deals.empty() ? 0 : a.deals.back().ticket));
        else
            st.bind(2, static_cast<std::int64_t>(kLoadedDeals));
        if (!newer_only) a.deals.clear();
        while (st.step("cannot read")) a.deals.push_back(deal_row(st, now_msc));
        if (!newer_only) std::reverse(a.deals.begin() + static_cast<std::ptrdiff_t>(first), a.deals.end());
    }
}

SavedQuote Database::quote_row(Stmt& st, std::int64_t now_msc) {
    st.row("quotes");
    SavedQuote q;
    q.symbol = st.text("symbol", 64, false);
    q.quote.bid = st.real("bid", 0, kMaxPrice);
    q.quote.ask = st.real("ask", 0, kMaxPrice);
    q.quote.time_msc = st.time("time_msc", now_msc);
    if (!(q.quote.bid > 0)) st.bad("bid", "not positive");
    if (q.quote.ask < q.quote.bid) st.bad("ask", "below the bid");
    // The terminal shows its prices on the symbol's grid, where they must
    // stay prices; rounding keeps the Ask at or above the Bid.
    for (const KnownSymbol& k : symbols_)
        if (k.name == q.symbol && !shows_as_price(q.quote.bid, k.digits)) st.bad("bid", "not positive");
    return q;
}

void Database::read_quotes(std::vector<SavedQuote>& quotes, std::int64_t now_msc) {
    static const std::string sql = std::string(kSelectQuotes) + " ORDER BY symbol";
    Stmt& st = stmt(kReadQuotes, sql.c_str());
    quotes.clear();
    while (st.step("cannot read")) quotes.push_back(quote_row(st, now_msc));
}

void Database::settle_counters(Session& s) const {
    // Tickets are never handed out twice, whatever the counters say.
    for (const Account& a : s.accounts) {
        // Position tickets are drawn from the order numbers: with next_order at 5 and a position
        // 9, the counter moves to 10. Tickets read from the file are at most kMaxTicket, so adding
        // one cannot overflow.
        for (const Position& p : a.positions)
            s.counters.next_order = std::max(s.counters.next_order, p.ticket + 1);
        for (const sim::Deal& d : a.deals) {
            // A deal without an order has 0 here, which asks for no more than 1 and so does not
            // move a valid counter.
            s.counters.next_order = std::max(s.counters.next_order, d.order + 1);
            s.counters.next_deal = std::max(s.counters.next_deal, d.ticket + 1);
        }
    }
}

}  // namespace mt5::detail
