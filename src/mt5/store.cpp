#include "mt5/store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "base/console.hpp"

namespace mt5::detail {

namespace fs = std::filesystem;

namespace {

constexpr int kFormat = 1;

[[noreturn]] void malformed(const std::string& what) {
    throw std::runtime_error(what);
}

std::runtime_error os_error(const fs::path& p, const char* what) {
    return std::runtime_error(std::string(what) + " " + p.string() + ": " + std::strerror(errno));
}

// Closes the descriptor on every way out.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

double number(const Json& j, const char* key) {
    const double x = j.at(key).get<double>();
    if (!std::isfinite(x)) malformed(std::string("not a number: ") + key);
    return x;
}

double non_negative(const Json& j, const char* key) {
    const double x = number(j, key);
    if (x < 0) malformed(std::string("negative ") + key);
    return x;
}

void check_format(const Json& doc) {
    if (doc.at("format").get<int>() != kFormat) malformed("unknown format");
}

Json position_json(const Position& p) {
    return Json{{"ticket", p.ticket}, {"time_msc", p.time_msc},     {"time_update_msc", p.time_update_msc},
                {"type", p.type},     {"magic", p.magic},           {"reason", p.reason},
                {"volume", p.volume}, {"price_open", p.price_open}, {"sl", p.sl},
                {"tp", p.tp},         {"symbol", p.symbol},         {"comment", p.comment}};
}

Position position_from(const Json& j) {
    Position p;
    p.ticket = j.at("ticket").get<Ticket>();
    p.time_msc = j.at("time_msc").get<std::int64_t>();
    p.time_update_msc = j.at("time_update_msc").get<std::int64_t>();
    p.type = j.at("type").get<int>();
    p.magic = j.at("magic").get<std::uint64_t>();
    p.reason = j.at("reason").get<int>();
    p.volume = number(j, "volume");
    p.price_open = number(j, "price_open");
    p.sl = non_negative(j, "sl");
    p.tp = non_negative(j, "tp");
    p.symbol = j.at("symbol").get<std::string>();
    p.comment = j.at("comment").get<std::string>();
    if (p.ticket == 0) malformed("position without ticket");
    if (p.type != POSITION_TYPE_BUY && p.type != POSITION_TYPE_SELL) malformed("bad position type");
    if (!(p.volume > 0) || !(p.price_open > 0)) malformed("bad position volume or price");
    return p;
}

Json deal_json(const sim::Deal& d) {
    return Json{
        {"ticket", d.ticket},  {"order", d.order},   {"time_msc", d.time_msc},       {"type", d.type},
        {"entry", d.entry},    {"reason", d.reason}, {"position_id", d.position_id}, {"symbol", d.symbol},
        {"volume", d.volume},  {"price", d.price},   {"profit", d.profit},           {"magic", d.magic},
        {"comment", d.comment}};
}

sim::Deal deal_from(const Json& j) {
    sim::Deal d;
    d.ticket = j.at("ticket").get<Ticket>();
    d.order = j.at("order").get<Ticket>();
    d.time_msc = j.at("time_msc").get<std::int64_t>();
    d.type = j.at("type").get<int>();
    d.entry = j.at("entry").get<int>();
    d.reason = j.at("reason").get<int>();
    d.position_id = j.at("position_id").get<Ticket>();
    d.symbol = j.at("symbol").get<std::string>();
    d.volume = number(j, "volume");
    d.price = number(j, "price");
    d.profit = number(j, "profit");
    d.magic = j.at("magic").get<std::uint64_t>();
    d.comment = j.at("comment").get<std::string>();
    return d;
}

}  // namespace

// ---- FileStore ----

void FileStore::ensure_dir() const {
    std::error_code ec;
    const bool created = fs::create_directories(dir_, ec);
    if (ec) throw std::runtime_error("cannot create folder " + dir_.string() + ": " + ec.message());
    if (created) fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace, ec);
}

std::optional<Json> FileStore::read(const char* name) const {
    const fs::path p = path(name);
    std::error_code ec;
    if (!fs::exists(p, ec) && !ec) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    if (!in) throw UnreadableFile(p, std::string("cannot open: ") + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw UnreadableFile(p, "read error");
    try {
        Json doc = Json::parse(text.str());
        if (!doc.is_object()) throw UnreadableFile(p, "not a JSON object");
        return doc;
    } catch (const nlohmann::json::exception& e) {
        throw UnreadableFile(p, e.what());
    }
}

void FileStore::write(const char* name, const Json& doc) const {
    const fs::path target = path(name);
    const fs::path temp = path((std::string(name) + ".tmp").c_str());
    const std::string text = doc.dump() + "\n";
    {
        Fd f{::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
        if (f.fd < 0) throw os_error(temp, "cannot create");
        const char* p = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            const ssize_t n = ::write(f.fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const auto err = os_error(temp, "cannot write");
                ::unlink(temp.c_str());
                throw err;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        if (::fsync(f.fd) != 0) {
            const auto err = os_error(temp, "cannot flush");
            ::unlink(temp.c_str());
            throw err;
        }
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const auto err = os_error(target, "cannot replace");
        ::unlink(temp.c_str());
        throw err;
    }
    // The rename itself reaches the disk with the folder.
    Fd d{::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd >= 0) ::fsync(d.fd);
}

// ---- accounts ----

Account demo_account(const Json& defaults) {
    const Json& d = defaults.at("demo_account");
    Account a;
    a.login = d.at("login").get<std::int64_t>();
    a.server = d.at("server").get<std::string>();
    a.name = d.value("name", std::string("Demo account"));
    a.currency = d.at("currency").get<std::string>();
    a.leverage = d.at("leverage").get<int>();
    a.deposit = number(d, "balance");
    a.balance = a.deposit;
    set_password(a, d.at("password").get<std::string>());
    return a;
}

Json accounts_json(const std::vector<Account>& accounts) {
    Json list = Json::array();
    for (const Account& a : accounts)
        list.push_back(Json{{"login", a.login},
                            {"server", a.server},
                            {"name", a.name},
                            {"currency", a.currency},
                            {"leverage", a.leverage},
                            {"deposit", a.deposit},
                            {"password_salt", a.password_salt},
                            {"password_hash", a.password_hash}});
    return Json{{"format", kFormat}, {"accounts", list}};
}

std::vector<Account> accounts_from_json(const Json& doc) {
    check_format(doc);
    std::vector<Account> out;
    std::set<std::int64_t> logins;
    for (const Json& j : doc.at("accounts")) {
        Account a;
        a.login = j.at("login").get<std::int64_t>();
        a.server = j.at("server").get<std::string>();
        a.name = j.at("name").get<std::string>();
        a.currency = j.at("currency").get<std::string>();
        a.leverage = j.at("leverage").get<int>();
        a.deposit = non_negative(j, "deposit");
        a.balance = a.deposit;
        a.password_salt = j.at("password_salt").get<std::string>();
        a.password_hash = j.at("password_hash").get<std::string>();
        if (a.leverage <= 0) malformed("bad leverage");
        if (!logins.insert(a.login).second) malformed("account listed twice");
        out.push_back(std::move(a));
    }
    if (out.empty()) malformed("no account");
    return out;
}

// ---- state ----

void take_snapshot(const Session& s, StateSnapshot& into) {
    into.login = s.login;
    into.next_order = s.counters.next_order;
    into.next_deal = s.counters.next_deal;
    const auto& feeds = s.market.feeds();
    into.prices.resize(feeds.size());
    for (std::size_t i = 0; i < feeds.size(); ++i) {
        into.prices[i].symbol = feeds[i].name();
        into.prices[i].quote = feeds[i].quote();
    }
    into.accounts.resize(s.accounts.size());
    for (std::size_t i = 0; i < s.accounts.size(); ++i) {
        const Account& a = s.accounts[i];
        StateSnapshot::AccountState& to = into.accounts[i];
        to.login = a.login;
        to.balance = a.balance;
        to.credit = a.credit;
        to.positions = a.positions;
        const std::size_t first = a.deals.size() > kSavedDeals ? a.deals.size() - kSavedDeals : 0;
        to.deals.assign(a.deals.begin() + static_cast<std::ptrdiff_t>(first), a.deals.end());
    }
}

Json state_json(const StateSnapshot& s) {
    Json prices = Json::array();
    for (const SavedQuote& q : s.prices)
        prices.push_back(Json{{"symbol", q.symbol},
                              {"bid", q.quote.bid},
                              {"ask", q.quote.ask},
                              {"time_msc", q.quote.time_msc}});
    Json accounts = Json::array();
    for (const StateSnapshot::AccountState& a : s.accounts) {
        Json positions = Json::array();
        for (const Position& p : a.positions) positions.push_back(position_json(p));
        Json deals = Json::array();
        for (const sim::Deal& d : a.deals) deals.push_back(deal_json(d));
        accounts.push_back(Json{{"login", a.login},
                                {"balance", a.balance},
                                {"credit", a.credit},
                                {"positions", positions},
                                {"deals", deals}});
    }
    return Json{{"format", kFormat},        {"login", s.login}, {"next_order", s.next_order},
                {"next_deal", s.next_deal}, {"prices", prices}, {"accounts", accounts}};
}

void apply_state(const Json& doc, Session& s, std::vector<SavedQuote>& quotes) {
    check_format(doc);
    s.login = doc.at("login").get<std::int64_t>();
    s.counters.next_order = doc.at("next_order").get<Ticket>();
    s.counters.next_deal = doc.at("next_deal").get<Ticket>();
    for (const Json& j : doc.at("prices")) {
        SavedQuote q{j.at("symbol").get<std::string>(),
                     Quote{number(j, "bid"), number(j, "ask"), j.at("time_msc").get<std::int64_t>()}};
        if (!(q.quote.bid > 0) || q.quote.ask < q.quote.bid) malformed("bad price of " + q.symbol);
        quotes.push_back(std::move(q));
    }
    std::set<Ticket> tickets;
    for (const Json& j : doc.at("accounts")) {
        Account* a = s.find(j.at("login").get<std::int64_t>());
        if (!a) continue;  // no longer in the accounts file
        a->balance = number(j, "balance");
        a->credit = number(j, "credit");
        for (const Json& p : j.at("positions")) {
            a->positions.push_back(position_from(p));
            if (!tickets.insert(a->positions.back().ticket).second) malformed("position ticket listed twice");
        }
        for (const Json& d : j.at("deals")) a->deals.push_back(deal_from(d));
    }
    // Tickets are never handed out twice, whatever the counters say.
    for (const Account& a : s.accounts) {
        for (const Position& p : a.positions)
            s.counters.next_order = std::max(s.counters.next_order, p.ticket + 1);
        for (const sim::Deal& d : a.deals) {
            s.counters.next_order = std::max(s.counters.next_order, d.order + 1);
            s.counters.next_deal = std::max(s.counters.next_deal, d.ticket + 1);
        }
    }
}

// ---- the state writer ----

StateWriter::StateWriter(FileStore store) : store_(std::move(store)), thread_([this] { run(); }) {}

StateWriter::~StateWriter() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void StateWriter::post(const Session& s) {
    // The copy is made before the writer's lock: the thread never waits for it.
    take_snapshot(s, staging_);
    {
        std::lock_guard lock(mutex_);
        std::swap(staging_, pending_);
        ++posted_;
    }
    wake_.notify_one();
}

void StateWriter::flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = posted_;
    written_cv_.wait(lock, [&] { return written_ >= target; });
}

void StateWriter::run() noexcept {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || taken_ != posted_; });
        if (taken_ == posted_) return;  // stopping, nothing left to write
        std::swap(pending_, working_);
        taken_ = posted_;
        lock.unlock();
        write(working_);
        lock.lock();
        written_ = taken_;
        written_cv_.notify_all();
    }
}

void StateWriter::write(const StateSnapshot& s) noexcept {
    try {
        try {
            store_.write(kStateFile, state_json(s));
        } catch (const std::exception& e) {
            base::console_line(std::string("Simulated terminal: cannot save the account: ") + e.what());
        }
    } catch (...) {
        // Nothing is left to report with; the next change tries again.
    }
}

}  // namespace mt5::detail
