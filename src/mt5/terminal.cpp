/*
 * Runs the simulated terminal's life: find the data folder, load a session, keep it in step with
 * the clock and the database, and close it. open() fills session_ through load(), and the methods
 * that work on accounts need that session. Edits go through change(), which wraps them in a
 * transaction and puts the session back when saving fails; sync() uses it too when a price reaches
 * a stop or target. With in-memory options there is no database, and close() parks the session for
 * the next open(). Of the Terminal methods only the destructor takes the mutex, so callers must
 * already hold it.
 */
#include "mt5/terminal.hpp"

#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "base/clock.hpp"
#include "base/console.hpp"
#include "base/defaults.hpp"

namespace mt5 {

namespace sim {

std::filesystem::path default_data_dir() {
    auto env = [](const char* name) -> std::string {
        const char* v = std::getenv(name);
        return v ? v : "";
    };
    // An explicit folder wins and is used as given, without the tail added below.
    if (auto dir = env("VELMARIN_TERMINAL_DIR"); !dir.empty()) return dir;
    const std::filesystem::path tail = std::filesystem::path("velmarin") / "terminal";
    // A relative XDG_DATA_HOME is ignored, as the XDG rules ask, so the data does not move with
    // the working directory.
    if (auto xdg = env("XDG_DATA_HOME"); !xdg.empty() && xdg.front() == '/') return xdg / tail;
    std::string home = env("HOME");
    // HOME can be unset; the user database then supplies the home folder.
    if (home.empty())
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    return std::filesystem::path(home) / ".local" / "share" / tail;
}

}  // namespace sim

namespace detail {

std::int64_t now_msc() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(base::now().time_since_epoch()).count();
}

Terminal& Terminal::instance() {
    // Built on the first call, once even when threads race for it, and destroyed at process exit.
    static Terminal t;
    return t;
}

Terminal::Terminal() : symbols_(default_symbols()) {}

Terminal::~Terminal() {
    // Only the database handle is let go; the last prices are written by close(), not here.
    std::lock_guard lock(mutex_);
    db_.reset();
}

void Terminal::reset(const sim::Options& options) {
    // Dropping the database without going through close() is what keeps the old session's prices
    // from being written. With linked_ false and both sessions gone, the next open() loads afresh
    // under the new options.
    db_.reset();
    linked_ = false;
    session_.reset();
    parked_.reset();
    faults_.clear();
    log_.clear();
    log_.enable();
    symbols_ = default_symbols();
    priceless_.clear();
    barless_.clear();
    options_ = options;
}

SymbolSpec* Terminal::symbol(std::string_view name) {
    // The pointer aims into symbols_, so it is good only until reset() replaces the list.
    for (SymbolSpec& s : symbols_)
        if (s.info.name == name) return &s;
    return nullptr;
}

Error Terminal::open() {
    if (linked_) return {};
    // linked_ is set only after a full load, so a failed open() can be tried again.
    if (Error e = load(); e.code != RES_S_OK) return e;
    linked_ = true;
    // The last login may belong to an account that is no longer present; the link still opens, but
    // nobody is logged in.
    session_->authorized = session_->find(session_->login) != nullptr;
    return {};
}

void Terminal::close() {
    if (!linked_) return;
    // An empty edit still commits, because change() writes the prices too. It has to run while db_
    // and session_ exist.
    change([] {});  // the last prices
    db_.reset();
    if (options_.in_memory) parked_ = std::move(session_);
    // Needed after the move too: a moved-from optional still holds a value, and session() would
    // hand it out.
    session_.reset();
    linked_ = false;
}

Error Terminal::authorize(std::int64_t login, std::string_view password, std::string_view server) {
    Session& s = *session_;
    const Account* a = s.find(login);
    // An unknown login, a wrong server and a wrong password all give the same error.
    if (!a || a->server != server || !password_matches(*a, password)) {
        s.authorized = false;
        return auth_failed();
    }
    // An unchanged login skips the write. When the save fails, change() has put the old login
    // back, yet nobody stays logged in.
    if (s.login != login && !change([&] { s.login = login; })) {
        s.authorized = false;
        return {RES_E_INTERNAL_FAIL, "Internal IPC general error: cannot save the account"};
    }
    s.authorized = true;
    return {};
}

Market Terminal::build_market(const std::vector<SavedQuote>& saved) const {
    const std::int64_t now = now_msc();
    Market m;
    for (const SymbolSpec& contract : symbols_) {
        const SymbolInfo& i = contract.info;
        const double bid = round_price(contract.start_price, i.digits);
        // With 5 digits, a point of 0.00001 and a spread of 10, a Bid of 1.1 gives an Ask of
        // 1.1001. The sum is rounded again to clear its binary residue.
        Quote anchor{bid, round_price(bid + i.spread * i.point, i.digits), now};
        // A saved quote replaces the fresh one whole, its time included. Saved symbols that are
        // not in symbols_ are ignored.
        for (const SavedQuote& q : saved)
            if (q.symbol == i.name) anchor = q.quote;
        m.add(Feed(contract, options_.seed, anchor));
    }
    return m;
}

namespace {

// The earlier versions' files into `s`: the accounts file (else the demo
// account) and the state file. True when either exists.
bool read_old_files(const FileStore& store, Session& s, std::vector<SavedQuote>& quotes) {
    std::optional<Json> accounts = store.read(kAccountsFile);
    if (accounts) {
        try {
            s.accounts = accounts_from_json(*accounts);
        } catch (const std::exception& e) {
            // Wrapped so that the error carries the file's path, which load() prints; read()
            // already throws in this form.
            throw UnreadableFile(store.path(kAccountsFile), e.what());
        }
    } else {
        s.accounts = {demo_account(base::load_data_file("simulator.json"))};
    }
    std::optional<Json> state = store.read(kStateFile);
    if (state) {
        try {
            apply_state(*state, s, quotes);
        } catch (const std::exception& e) {
            throw UnreadableFile(store.path(kStateFile), e.what());
        }
    } else {
        // front() exists: accounts_from_json() refuses an empty list, and the demo branch makes
        // one account.
        s.login = s.accounts.front().login;
    }
    return accounts || state;
}

// An imported file stays in the folder under another name.
void set_aside(const FileStore& store, const char* name) {
    const std::filesystem::path from = store.path(name);
    std::error_code ec;
    // Either file may be missing, as one of them is enough for an import.
    if (!std::filesystem::exists(from, ec)) return;
    std::filesystem::rename(from, store.path((std::string(name) + kImportedSuffix).c_str()), ec);
    // A failed rename is only reported. The database exists by now, so the next load() does not
    // import the old files again.
    if (ec)
        base::console_line("Simulated terminal: cannot rename " + from.string() +
                           " after importing it: " + ec.message());
}

}  // namespace

Error Terminal::load() {
    if (options_.in_memory && parked_) {
        session_ = std::move(parked_);
        parked_.reset();
        return {};
    }
    const std::int64_t now = now_msc();
    try {
        // Everything is built in locals and moved into the members at the end, so a failure leaves
        // session_ and db_ as they were.
        Session s;
        std::vector<SavedQuote> quotes;
        if (options_.in_memory) {
            s.accounts = {demo_account(base::load_data_file("simulator.json"))};
            s.login = s.accounts.front().login;
            s.market = build_market(quotes);
            session_ = std::move(s);
            return {};
        }
        const FileStore store(options_.data_dir.empty() ? sim::default_data_dir() : options_.data_dir);
        store.ensure_dir();
        const std::filesystem::path file = store.path(kDatabaseFile);
        std::vector<KnownSymbol> known;
        for (const SymbolSpec& c : symbols_) known.push_back({c.info.name, c.info.digits});
        std::unique_ptr<Database> db;
        try {
            std::error_code ec;
            if (!std::filesystem::exists(file, ec)) {
                // A folder without the database is read from the earlier
                // files before the database is made, so a damaged one leaves no trace.
                const bool imported = read_old_files(store, s, quotes);
                s.market = build_market(quotes);
                for (const Account& a : s.accounts)
                    for (const Position& p : a.positions)
                        if (!s.market.find(p.symbol))
                            throw UnreadableFile(store.path(kStateFile), "position on an unknown symbol");
                try {
                    // The old files are renamed only once create() has returned true; a failure
                    // before that leaves them in place for another try.
                    if (Database::create(file, known, s, now) && imported) {
                        set_aside(store, kAccountsFile);
                        set_aside(store, kStateFile);
                    }
                } catch (const BadRow& e) {
                    throw UnreadableFile(store.path(imported ? kStateFile : kDatabaseFile), e.what());
                }
            }
            // Start empty and read back what was stored: new and existing databases share this
            // path, and imported positions and quotes are not taken in twice.
            s = Session{};
            quotes.clear();
            db = std::make_unique<Database>(file);
            db->known_symbols(std::move(known));
            db->load(s, quotes, now);
        } catch (const DatabaseError& e) {
            throw UnreadableFile(file, e.what());
        }
        s.market = build_market(quotes);
        db_ = std::move(db);
        session_ = std::move(s);
        return {};
    } catch (const UnreadableFile& e) {
        // Must come before the general handler, which would catch this type too. The console gets
        // the full path, the caller only the file name.
        base::console_line("Simulated terminal: cannot read " + e.path().string() + " (" + e.reason() +
                           "); the file is left as it is");
        return {RES_E_INTERNAL_FAIL_INIT,
                std::string("IPC initialize failed, cannot read ") + e.path().filename().string()};
    } catch (const std::exception& e) {
        base::console_line(std::string("Simulated terminal: cannot start: ") + e.what());
        return {RES_E_INTERNAL_FAIL_INIT, "IPC initialize failed, terminal data unavailable"};
    }
}

Desk Terminal::desk(Account& account, std::int64_t time_msc) {
    return Desk{session_->market, account, session_->counters, time_msc, &priceless_};
}

bool Terminal::trigger(const Feed& feed) {
    bool any = false;
    for (Account& a : session_->accounts) {
        // Deals get the quote's time, not the clock's, so a stop reached partway through a walk is
        // dated to that quote.
        Desk d = desk(a, feed.quote().time_msc);
        // The |= does not short-circuit, so accounts after the first hit are still served.
        any |= trigger_levels(d, feed);
    }
    return any;
}

void Terminal::sync() {
    if (!session_) return;
    const std::int64_t now = now_msc();
    for (Feed& f : session_->market.feeds()) {
        if (!options_.random_walk) {
            f.hold(now);
            continue;
        }
        bool levels = false;
        // Without a level on this symbol in some account, the walk gets no callback and its steps
        // look at no positions.
        for (const Account& a : session_->accounts) levels = levels || has_levels(a, f.name());
        if (levels)
            f.advance(now, [&] {
                bool reached = false;
                for (const Account& a : session_->accounts) reached = reached || levels_reached(a, f);
                // The plain test comes first because change() opens a transaction on the database.
                // trigger() then tests the levels again, since change() may first have taken in
                // another program's positions.
                if (reached) change([&] { trigger(f); });
            });
        else
            f.advance(now, nullptr);
    }
}

bool Terminal::change(const std::function<void()>& edit) {
    Session& s = *session_;
    if (!db_) {
        edit();
        for (Account& a : s.accounts) trim_deals(a);
        return true;
    }
    bool taken = false;
    try {
        db_->begin();
        // Inside the transaction and before the copy: before_ then includes the other program's
        // changes, and write() compares only the edit against it.
        if (db_->changed_elsewhere()) db_->reload(s, now_msc());
        before_.take(s);
        taken = true;
        edit();
        db_->write(before_, s, now_msc());
        db_->commit();
    } catch (const DatabaseError& e) {  // also a row another program left that fails its checks
        db_->rollback();
        // Without the flag, an error before take() would bring back the copy left by an earlier
        // call.
        if (taken) before_.restore(s);
        base::console_line("Simulated terminal: cannot save the account: " + db_->path().string() + ": " +
                           e.what());
        return false;
    } catch (...) {
        // Other exceptions, such as one thrown by the edit, are undone in the same way but go on
        // to the caller.
        db_->rollback();
        if (taken) before_.restore(s);
        throw;
    }
    // Only after the commit: deals dropped earlier would show up as a difference between before_
    // and the session.
    for (Account& a : s.accounts) trim_deals(a);
    return true;
}

void Terminal::refresh() {
    if (!db_ || !session_) return;
    // A coarse clock: the check costs next to nothing on the reading calls.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    // 12 s and 345678901 ns make 12345 ms.
    const std::int64_t ms = static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    if (ms - refreshed_ms_ < 50) return;
    // Noted before the attempt, so a database that keeps failing is also tried, and reported, no
    // more than once in 50 ms.
    refreshed_ms_ = ms;
    try {
        db_->refresh(*session_, now_msc());
    } catch (const std::exception& e) {
        // The failure goes no further; the calling code carries on with the session in memory.
        base::console_line("Simulated terminal: cannot read " + db_->path().string() + " (" + e.what() + ")");
    }
}

}  // namespace detail
}  // namespace mt5
