#include "mt5/terminal.hpp"

#include <pwd.h>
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
    if (auto dir = env("VELMARIN_TERMINAL_DIR"); !dir.empty()) return dir;
    const std::filesystem::path tail = std::filesystem::path("velmarin") / "terminal";
    if (auto xdg = env("XDG_DATA_HOME"); !xdg.empty() && xdg.front() == '/') return xdg / tail;
    std::string home = env("HOME");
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
    static Terminal t;
    return t;
}

Terminal::Terminal() : symbols_(default_symbols()) {}

Terminal::~Terminal() {
    std::lock_guard lock(mutex_);
    writer_.reset();
}

void Terminal::reset(const sim::Options& options) {
    writer_.reset();
    linked_ = false;
    session_.reset();
    parked_.reset();
    faults_.clear();
    log_.clear();
    symbols_ = default_symbols();
    priceless_.clear();
    barless_.clear();
    options_ = options;
}

SymbolSpec* Terminal::symbol(std::string_view name) {
    for (SymbolSpec& s : symbols_)
        if (s.info.name == name) return &s;
    return nullptr;
}

Error Terminal::open() {
    if (linked_) return {};
    if (Error e = load(); e.code != RES_S_OK) return e;
    linked_ = true;
    session_->authorized = session_->find(session_->login) != nullptr;
    return {};
}

void Terminal::close() {
    if (!linked_) return;
    save();
    writer_.reset();
    if (options_.in_memory) parked_ = std::move(session_);
    session_.reset();
    linked_ = false;
}

Error Terminal::authorize(std::int64_t login, std::string_view password, std::string_view server) {
    Session& s = *session_;
    const Account* a = s.find(login);
    if (!a || a->server != server || !password_matches(*a, password)) {
        s.authorized = false;
        return auth_failed();
    }
    s.authorized = true;
    if (s.login != login) {
        s.login = login;
        save();
    }
    return {};
}

Market Terminal::build_market(const std::vector<SavedQuote>& saved) const {
    const std::int64_t now = now_msc();
    Market m;
    for (const SymbolSpec& contract : symbols_) {
        const SymbolInfo& i = contract.info;
        const double bid = round_price(contract.start_price, i.digits);
        Quote anchor{bid, round_price(bid + i.spread * i.point, i.digits), now};
        for (const SavedQuote& q : saved)
            if (q.symbol == i.name) anchor = q.quote;
        m.add(Feed(contract, options_.seed, anchor));
    }
    return m;
}

Error Terminal::load() {
    if (options_.in_memory && parked_) {
        session_ = std::move(parked_);
        parked_.reset();
        return {};
    }
    const char* reading = kAccountsFile;
    try {
        std::optional<FileStore> store;
        Session s;
        std::vector<SavedQuote> quotes;
        std::optional<Json> state;
        bool new_accounts = true;
        if (!options_.in_memory) {
            store.emplace(options_.data_dir.empty() ? sim::default_data_dir() : options_.data_dir);
            store->ensure_dir();
            if (auto doc = store->read(kAccountsFile)) {
                new_accounts = false;
                try {
                    s.accounts = accounts_from_json(*doc);
                } catch (const std::exception& e) {
                    throw UnreadableFile(store->path(kAccountsFile), e.what());
                }
            }
        }
        // A fresh terminal holds the demo account of the shipped defaults.
        if (new_accounts) s.accounts = {demo_account(base::load_data_file("simulator.json"))};
        reading = kStateFile;
        if (store) state = store->read(kStateFile);
        if (state) {
            try {
                apply_state(*state, s, quotes);
            } catch (const std::exception& e) {
                throw UnreadableFile(store->path(kStateFile), e.what());
            }
        } else {
            s.login = s.accounts.front().login;
        }
        s.market = build_market(quotes);
        for (const Account& a : s.accounts)
            for (const Position& p : a.positions)
                if (!s.market.find(p.symbol))
                    throw UnreadableFile(
                        store ? store->path(kStateFile) : kStateFile,
                        "position " + std::to_string(p.ticket) + " on unknown symbol " + p.symbol);
        if (store && new_accounts) store->write(kAccountsFile, accounts_json(s.accounts));
        if (store) writer_.emplace(*store);
        session_ = std::move(s);
        if (!state) {
            // A first start leaves both files behind.
            save();
            flush();
        }
        return {};
    } catch (const UnreadableFile& e) {
        base::console_line("Simulated terminal: cannot read " + e.path().string() + " (" + e.reason() +
                           "); the file is left as it is");
        return {RES_E_INTERNAL_FAIL_INIT, std::string("IPC initialize failed, cannot read ") + reading};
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
        Desk d = desk(a, feed.quote().time_msc);
        any |= trigger_levels(d, feed);
    }
    return any;
}

void Terminal::sync() {
    if (!session_) return;
    const std::int64_t now = now_msc();
    bool changed = false;
    for (Feed& f : session_->market.feeds()) {
        if (!options_.random_walk) {
            f.hold(now);
            continue;
        }
        bool levels = false;
        for (const Account& a : session_->accounts) levels = levels || has_levels(a, f.name());
        if (levels)
            f.advance(now, [&] { changed |= trigger(f); });
        else
            f.advance(now, nullptr);
    }
    if (changed) save();
}

void Terminal::save() {
    if (!writer_ || !session_) return;
    try {
        writer_->post(*session_);
    } catch (const std::exception& e) {
        base::console_line(std::string("Simulated terminal: cannot save the account: ") + e.what());
    }
}

void Terminal::flush() {
    if (writer_) writer_->flush();
}

}  // namespace detail
}  // namespace mt5
