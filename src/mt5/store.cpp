/*
 * Checks and converts JSON from the data folder before it reaches a Session. FileStore::read()
 * yields a parsed object, the accounts document becomes a list of accounts, and apply_state() then
 * fills those accounts by login, so they must be in the session first. The small field readers
 * throw on a missing key, a wrong type or a bad range. A throw can leave a Session partly filled,
 * so the target should be one the caller can discard.
 */
#include "mt5/store.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "base/json_read.hpp"

namespace mt5::detail {

namespace fs = std::filesystem;

namespace {

constexpr int kFormat = 1;

[[noreturn]] void malformed(const std::string& what) {
    throw std::runtime_error(what);
}

double number(const Json& j, const char* key) {
    const Json& v = j.at(key);
    if (!v.is_number()) malformed(std::string("not a number: ") + key);
    const double x = v.get<double>();
    if (!std::isfinite(x)) malformed(std::string("not a number: ") + key);
    return x;
}

double non_negative(const Json& j, const char* key) {
    const double x = number(j, key);
    if (x < 0) malformed(std::string("negative ") + key);
    return x;
}

// An integer field, without converting a float or an out-of-range number.
std::int64_t integer(const Json& j, const char* key,
                     std::int64_t lo = std::numeric_limits<std::int64_t>::min(),
                     std::int64_t hi = std::numeric_limits<std::int64_t>::max()) {
    const Json& v = j.at(key);
    std::int64_t x = 0;
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        // Compared while still unsigned: 9223372036854775808 would turn negative in the cast and
        // then pass the default lower bound.
        if (u > static_cast<std::uint64_t>(hi)) malformed(std::string("out of range: ") + key);
        x = static_cast<std::int64_t>(u);
    } else if (v.is_number_integer()) {
        x = v.get<std::int64_t>();
    } else {
        malformed(std::string("not an integer: ") + key);
    }
    if (x < lo || x > hi) malformed(std::string("out of range: ") + key);
    return x;
}

Ticket ticket(const Json& j, const char* key) {
    // The lower bound refuses -1. 0 passes, which a balance deal needs for its order and position;
    // position_from() refuses it for a position.
    return static_cast<Ticket>(integer(j, key, 0));
}

// Any 64-bit pattern, as an unsigned number or a negative one.
std::uint64_t bits(const Json& j, const char* key) {
    const Json& v = j.at(key);
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    // integer() takes the negative form: -1 becomes 18446744073709551615, the same pattern as that
    // number written out.
    return static_cast<std::uint64_t>(integer(j, key));
}

std::string text(const Json& j, const char* key) {
    const Json& v = j.at(key);
    if (!v.is_string()) malformed(std::string("not text: ") + key);
    return v.get<std::string>();
}

void check_format(const Json& doc) {
    if (integer(doc, "format") != kFormat) malformed("unknown format");
}

Position position_from(const Json& j) {
    Position p;
    p.ticket = ticket(j, "ticket");
    p.time_msc = integer(j, "time_msc");
    p.time_update_msc = integer(j, "time_update_msc");
    p.type = static_cast<int>(integer(j, "type", 0, 1));
    p.magic = bits(j, "magic");
    p.reason = static_cast<int>(integer(j, "reason", 0, 255));
    p.volume = number(j, "volume");
    p.price_open = number(j, "price_open");
    p.sl = non_negative(j, "sl");
    p.tp = non_negative(j, "tp");
    p.symbol = text(j, "symbol");
    p.comment = text(j, "comment");
    if (p.ticket == 0) malformed("position without ticket");
    if (p.type != POSITION_TYPE_BUY && p.type != POSITION_TYPE_SELL) malformed("bad position type");
    // number() lets negatives through, so the sign of these two is checked here; zero is refused
    // as well.
    if (!(p.volume > 0) || !(p.price_open > 0)) malformed("bad position volume or price");
    return p;
}

// Looser than position_from(): a balance booking has order, position, volume and price all 0, and
// a profit may be negative, so only types, ranges and finite numbers are checked.
sim::Deal deal_from(const Json& j) {
    sim::Deal d;
    d.ticket = ticket(j, "ticket");
    d.order = ticket(j, "order");
    d.time_msc = integer(j, "time_msc");
    d.type = static_cast<int>(integer(j, "type", 0, 255));
    d.entry = static_cast<int>(integer(j, "entry", 0, 255));
    d.reason = static_cast<int>(integer(j, "reason", 0, 255));
    d.position_id = ticket(j, "position_id");
    d.symbol = text(j, "symbol");
    d.volume = number(j, "volume");
    d.price = number(j, "price");
    d.profit = number(j, "profit");
    d.magic = bits(j, "magic");
    d.comment = text(j, "comment");
    return d;
}

}  // namespace

// ---- FileStore ----

void FileStore::ensure_dir() const {
    std::error_code ec;
    const bool created = fs::create_directories(dir_, ec);
    if (ec) throw std::runtime_error("cannot create folder " + dir_.string() + ": " + ec.message());
    // Only a folder made by this call gets owner-only access; the mode of one that was already
    // there is left alone.
    if (created) fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace, ec);
}

std::optional<Json> FileStore::read(const char* name) const {
    const fs::path p = path(name);
    std::error_code ec;
    // A failed existence check is not taken for a missing file: with ec set, control goes on to
    // the open, which reports what it cannot read.
    if (!fs::exists(p, ec) && !ec) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    if (!in) throw UnreadableFile(p, std::string("cannot open: ") + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw UnreadableFile(p, "read error");
    // The parser's own text quotes what it read: only the byte is told.
    base::JsonRead doc = base::read_json(text.str());
    if (doc.fault == base::JsonRead::Fault::too_deep)
        throw UnreadableFile(p, "nested deeper than " + std::to_string(base::kMaxJsonDepth) +
                                    " levels at byte " + std::to_string(doc.position));
    if (!doc.ok()) throw UnreadableFile(p, "not valid JSON at byte " + std::to_string(doc.position));
    if (!doc.value.is_object()) throw UnreadableFile(p, "not a JSON object");
    // The value is a member of a local, which a plain return would copy, so the move is spelled
    // out.
    return std::move(doc.value);
}

// ---- accounts ----

Account demo_account(const Json& defaults) {
    // at() makes these entries required; only the name has a fallback. Deposit and opening balance
    // both come from the one balance field.
    const Json& d = defaults.at("demo_account");
    Account a;
    a.login = integer(d, "login", 1);
    a.server = d.at("server").get<std::string>();
    a.name = d.value("name", std::string("Demo account"));
    a.currency = d.at("currency").get<std::string>();
    a.leverage = d.at("leverage").get<int>();
    a.deposit = number(d, "balance");
    a.balance = a.deposit;
    set_password(a, d.at("password").get<std::string>());
    return a;
}

std::vector<Account> accounts_from_json(const Json& doc) {
    check_format(doc);
    std::vector<Account> out;
    std::set<std::int64_t> logins;
    for (const Json& j : doc.at("accounts")) {
        Account a;
        a.login = integer(j, "login", 1);
        a.server = text(j, "server");
        a.name = text(j, "name");
        a.currency = text(j, "currency");
        a.leverage = static_cast<int>(integer(j, "leverage", 1, 1000000));
        a.deposit = non_negative(j, "deposit");
        // Starts at the deposit; apply_state() overwrites it when the state file lists this login.
        a.balance = a.deposit;
        a.password_salt = text(j, "password_salt");
        a.password_hash = text(j, "password_hash");
        if (a.leverage <= 0) malformed("bad leverage");
        // apply_state() looks accounts up by login, so two with the same number could not be told
        // apart.
        if (!logins.insert(a.login).second) malformed("account listed twice");
        out.push_back(std::move(a));
    }
    // read_old_files() relies on this: without a state file it logs in to front().
    if (out.empty()) malformed("no account");
    return out;
}

// ---- state ----

void apply_state(const Json& doc, Session& s, std::vector<SavedQuote>& quotes) {
    check_format(doc);
    s.login = integer(doc, "login");
    s.counters.next_order = ticket(doc, "next_order");
    s.counters.next_deal = ticket(doc, "next_deal");
    for (const Json& j : doc.at("prices")) {
        SavedQuote q{text(j, "symbol"), Quote{number(j, "bid"), number(j, "ask"), integer(j, "time_msc")}};
        // Bid and Ask may be equal, but a Bid of 1.1000 with an Ask of 1.0999 is refused.
        if (!(q.quote.bid > 0) || q.quote.ask < q.quote.bid) malformed("bad price");
        quotes.push_back(std::move(q));
    }
    // One set for the whole document, so a ticket may not repeat across accounts either.
    std::set<Ticket> tickets;
    for (const Json& j : doc.at("accounts")) {
        Account* a = s.find(integer(j, "login"));
        if (!a) continue;  // no longer in the accounts file
        a->balance = number(j, "balance");
        a->credit = number(j, "credit");
        for (const Json& p : j.at("positions")) {
            // Appended, not replaced: the accounts must arrive without positions and deals, or the
            // old ones stay beside the new.
            a->positions.push_back(position_from(p));
            if (!tickets.insert(a->positions.back().ticket).second) malformed("position ticket listed twice");
        }
        for (const Json& d : j.at("deals")) a->deals.push_back(deal_from(d));
    }
    // Counters behind the tickets in use are raised when the database is read back.
}

}  // namespace mt5::detail
