// A trading process killed at random points, and two processes trading on
// one folder: whatever the trader was told is done is there afterwards, and
// no ticket is handed out twice.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "mt5/sim_db.hpp"
#include "mt5/sim_fixture.hpp"

namespace {

using namespace mt5;

// Enough kills to land in every part of a call (the lock, the writes, the
// commit, the answer) many times over, yet a few seconds in all.
constexpr int kKills = 120;
// A child lives up to this long before it is killed.
constexpr int kMaxLifeUs = 15000;

enum Op : std::uint8_t { kOpen, kClose, kModify };

// What a child reports through its pipe: an intent before each call, and
// its outcome once the call answered DONE.
struct Report {
    char kind = 'I';  // 'R' ready, 'I' intent, 'D' done
    Op op = kOpen;
    Ticket ticket = 0;  // the position closed or modified; the one opened
    Ticket deal = 0;
    double sl = 0, tp = 0;
};

void send(int fd, const Report& r) {
    // Smaller than PIPE_BUF: a report arrives whole or not at all.
    while (::write(fd, &r, sizeof r) < 0 && errno == EINTR) {
    }
}

// Waits for the child's first report: its terminal is open.
bool ready(int fd) {
    Report r;
    ssize_t n;
    while ((n = ::read(fd, &r, sizeof r)) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(sizeof r) && r.kind == 'R';
}

std::vector<Report> drain(int fd) {
    std::vector<Report> out;
    Report r;
    for (;;) {
        const ssize_t n = ::read(fd, &r, sizeof r);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof r)) break;
        out.push_back(r);
    }
    return out;
}

sim::Options folder(const std::filesystem::path& dir) {
    sim::Options o;
    o.data_dir = dir;
    o.random_walk = false;
    return o;
}

// Trades on the folder until it is killed or has made `calls` calls; exits
// with 3 when the terminal does not start.
[[noreturn]] void child(const std::filesystem::path& dir, int fd, std::uint32_t seed, int calls,
                        bool own_only) {
    sim::reset(folder(dir));
    if (!mt5::initialize()) std::_Exit(3);
    send(fd, Report{'R'});
    std::mt19937 rng(seed);
    std::vector<Ticket> mine;
    for (int i = 0; calls < 0 || i < calls; ++i) {
        std::vector<TradePosition> held = mt5::positions_get().value_or(std::vector<TradePosition>{});
        if (own_only)
            std::erase_if(held, [&](const TradePosition& p) {
                return std::find(mine.begin(), mine.end(), p.ticket) == mine.end();
            });
        const Tick t = mt5::symbol_info_tick("EURUSD").value_or(Tick{});
        const unsigned pick = rng() % 10;
        Report r;
        TradeRequest request;
        if (held.size() < 2 || (held.size() < 20 && pick < 4)) {
            r.op = kOpen;
            const bool buy = rng() % 2;
            request = mt5test::market_deal("EURUSD", buy ? ORDER_TYPE_BUY : ORDER_TYPE_SELL, 0.01,
                                           buy ? t.ask : t.bid);
        } else {
            const TradePosition& p = held[rng() % held.size()];
            r.ticket = p.ticket;
            if (pick < 7) {
                r.op = kClose;
                request = mt5test::close_deal(p, p.price_current);
            } else {
                r.op = kModify;
                const double away = 0.001 * (1 + rng() % 50);
                r.sl = p.type == POSITION_TYPE_BUY ? t.bid - away : t.ask + away;
                r.tp = p.type == POSITION_TYPE_BUY ? t.bid + away : t.ask - away;
                r.sl = std::round(r.sl * 1e5) / 1e5;
                r.tp = std::round(r.tp * 1e5) / 1e5;
                request = TradeRequest{}
                              .action(TRADE_ACTION_SLTP)
                              .symbol(p.symbol)
                              .position(p.ticket)
                              .sl(r.sl)
                              .tp(r.tp);
            }
        }
        r.kind = 'I';
        send(fd, r);
        const auto answer = mt5::order_send(request);
        if (!answer) std::_Exit(4);
        if (answer->retcode == TRADE_RETCODE_NO_CHANGES) continue;
        if (answer->retcode != TRADE_RETCODE_DONE) std::_Exit(5);
        r.kind = 'D';
        r.deal = answer->deal;
        if (r.op == kOpen) {
            r.ticket = answer->order;
            mine.push_back(r.ticket);
        }
        send(fd, r);
    }
    mt5::shutdown();
    std::_Exit(0);
}

struct Child {
    pid_t pid = -1;
    int fd = -1;
};

// A child running `body` (which never returns) with the writing end of its pipe.
template <class Body>
Child fork_child(const Body& body) {
    int p[2];
    if (::pipe(p) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        body(p[1]);
    }
    ::close(p[1]);
    return {pid, p[0]};
}

Child spawn(const std::filesystem::path& dir, std::uint32_t seed, int calls, bool own_only) {
    return fork_child([&](int fd) { child(dir, fd, seed, calls, own_only); });
}

// The positions the children were told about, as the terminal must show them.
struct Model {
    struct Levels {
        double sl = 0, tp = 0;
        bool operator==(const Levels&) const = default;
    };
    std::map<Ticket, Levels> open;
    std::set<Ticket> orders;  // every position ticket handed out
    std::set<Ticket> deals;   // every deal ticket handed out
    int repeats = 0;

    void apply(const Report& r) {
        if (r.op == kOpen) {
            repeats += !orders.insert(r.ticket).second;
            open[r.ticket] = {};
        } else if (r.op == kClose) {
            open.erase(r.ticket);
        } else {
            open[r.ticket] = {r.sl, r.tp};
        }
        if (r.deal) repeats += !deals.insert(r.deal).second;
    }
};

std::map<Ticket, Model::Levels> held_now() {
    std::map<Ticket, Model::Levels> out;
    const std::vector<TradePosition> held = mt5::positions_get().value_or(std::vector<TradePosition>{});
    for (const TradePosition& p : held) out[p.ticket] = {p.sl, p.tp};
    return out;
}

// Balance = deposit + every deal's profit; equity and free margin as the identities say.
void expect_identities(const std::filesystem::path& db) {
    const AccountInfo a = mt5::account_info().value();
    double floating = 0;
    const std::vector<TradePosition> held = mt5::positions_get().value_or(std::vector<TradePosition>{});
    for (const TradePosition& p : held) floating += p.profit;
    EXPECT_NEAR(a.equity, a.balance + a.credit + floating, 1e-6);
    EXPECT_NEAR(a.margin_free, a.equity - a.margin, 1e-6);
    mt5test::Sql sql(db);
    EXPECT_NEAR(a.balance,
                sql.real("SELECT deposit FROM accounts") + sql.real("SELECT total(profit) FROM deals"), 1e-6);
    EXPECT_EQ(sql.integer("SELECT count(*) FROM deals"),
              sql.integer("SELECT count(DISTINCT ticket) FROM deals"));
}

class CrashTest : public mt5test::SimTest {};

TEST_F(CrashTest, EveryDoneSurvivesAKillAndNoTicketRepeats) {
    mt5::shutdown();  // the parent holds no connection while a child trades
    std::mt19937 rng(20261226);
    Model model;
    int in_flight_applied = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        Child c = spawn(dir_.path(), static_cast<std::uint32_t>(rng()), -1, false);
        ASSERT_TRUE(ready(c.fd)) << "kill " << kill;
        ::usleep(static_cast<useconds_t>(rng() % kMaxLifeUs));
        ::kill(c.pid, SIGKILL);
        int status = 0;
        ::waitpid(c.pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << WEXITSTATUS(status);
        const std::vector<Report> reports = drain(c.fd);
        ::close(c.fd);

        std::optional<Report> pending;
        for (const Report& r : reports) {
            if (r.kind == 'I') {
                pending = r;
                continue;
            }
            model.apply(r);
            pending.reset();
        }
        ASSERT_EQ(model.repeats, 0) << "a ticket was handed out twice, kill " << kill;

        mt5::sim::reset(folder(dir_.path()));
        ASSERT_TRUE(mt5::initialize()) << last_error().str() << ", kill " << kill;
        auto held = held_now();
        if (held != model.open && pending) {
            // The call in flight may have committed before the kill: then all of it is there.
            Model with = model;
            Report r = *pending;
            if (r.op == kOpen) {
                for (const auto& [ticket, levels] : held)
                    if (!model.open.count(ticket)) r.ticket = ticket;
                EXPECT_EQ(model.orders.count(r.ticket), 0u) << "kill " << kill;
            }
            with.apply(r);
            ASSERT_EQ(held, with.open) << "kill " << kill;
            model = with;
            ++in_flight_applied;
        }
        ASSERT_EQ(held, model.open) << "kill " << kill;
        expect_identities(db_file());
        mt5::shutdown();
    }
    EXPECT_GT(model.orders.size(), 100u);  // the children did trade
    RecordProperty("in_flight_committed", in_flight_applied);
}

TEST_F(CrashTest, TwoProcessesTradeOnOneFolder) {
    mt5::shutdown();
    constexpr int kCalls = 300;
    Child a = spawn(dir_.path(), 1, kCalls, true);
    Child b = spawn(dir_.path(), 2, kCalls, true);
    Model model;
    for (Child* c : {&a, &b}) {
        int status = 0;
        // Drained before the wait: a full pipe would hold the child up.
        const std::vector<Report> reports = drain(c->fd);
        ::close(c->fd);
        ::waitpid(c->pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        for (const Report& r : reports)
            if (r.kind == 'D') model.apply(r);
        EXPECT_GT(reports.size(), 100u);
    }
    EXPECT_EQ(model.repeats, 0);
    mt5::sim::reset(folder(dir_.path()));
    ASSERT_TRUE(mt5::initialize()) << last_error().str();
    EXPECT_EQ(held_now(), model.open);
    EXPECT_EQ(sim::deals().size(), model.deals.size());
    expect_identities(db_file());
}

}  // namespace

namespace {

using namespace mt5;

// A first start killed while it makes the database, at random points.
[[noreturn]] void first_start(const std::filesystem::path& dir, int fd) {
    sim::reset(folder(dir));
    send(fd, Report{'R'});
    std::_Exit(mt5::initialize() ? 0 : 3);
}

constexpr int kCreationKills = 40;

// How long a first start takes here, undisturbed: the shortest of a few.
std::chrono::microseconds first_start_time(const std::filesystem::path& dir) {
    auto shortest = std::chrono::microseconds::max();
    for (int i = 0; i < 3; ++i) {
        const Child c = fork_child([&](int fd) { first_start(dir, fd); });
        if (!ready(c.fd)) throw std::runtime_error("first start");
        const auto start = std::chrono::steady_clock::now();
        int status = 0;
        ::waitpid(c.pid, &status, 0);
        ::close(c.fd);
        shortest = std::min(shortest, std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - start));
        std::filesystem::remove(dir / "terminal.db");
    }
    return shortest;
}

TEST(CreationCrashTest, KilledFirstStartLeavesNoDatabaseOrAWholeOne) {
    mt5test::TempDir dir;
    auto clock =
        std::make_shared<base::FakeClock>(std::chrono::system_clock::from_time_t(mt5test::kStartSeconds));
    base::set_clock(clock);
    const std::filesystem::path db = dir.path() / "terminal.db";
    // Kills land before, in and after the making of the file.
    const std::int64_t window = std::max<std::int64_t>(first_start_time(dir.path()).count(), 1000);
    std::mt19937 rng(20270101);
    int made = 0, not_made = 0;
    for (int kill = 0; kill < kCreationKills; ++kill) {
        const Child c = fork_child([&](int fd) { first_start(dir.path(), fd); });
        ASSERT_TRUE(ready(c.fd));
        ::usleep(static_cast<useconds_t>(static_cast<std::int64_t>(rng()) % window));
        ::kill(c.pid, SIGKILL);
        int status = 0;
        ::waitpid(c.pid, &status, 0);
        ::close(c.fd);
        ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "kill " << kill;

        std::error_code ec;
        const bool exists = std::filesystem::exists(db, ec);
        (exists ? made : not_made) += 1;
        if (exists) {
            EXPECT_GT(std::filesystem::file_size(db), 0u) << "kill " << kill;
        }
        // Either way the next start opens an account, and cleans up after the killed one.
        sim::reset(folder(dir.path()));
        ASSERT_TRUE(mt5::initialize()) << last_error().str() << ", kill " << kill;
        EXPECT_EQ(mt5::account_info()->balance, 10000.0) << "kill " << kill;
        mt5::shutdown();
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().rfind("terminal.db.new", 0), std::string::npos)
                << entry.path() << ", kill " << kill;
        std::filesystem::remove(db);
    }
    sim::reset();
    base::set_clock(nullptr);
    EXPECT_GT(made, 0);
    EXPECT_GT(not_made, 0);
    RecordProperty("killed_before_made", not_made);
}

// Programs started together on an empty folder: one makes the database, the
// others wait for it and open it.
TEST(CreationCrashTest, FirstStartsTogetherMakeOneDatabase) {
    mt5test::TempDir dir;
    constexpr int kStarts = 4;
    std::vector<Child> children;
    for (int i = 0; i < kStarts; ++i)
        children.push_back(fork_child([&](int fd) { first_start(dir.path(), fd); }));
    for (const Child& c : children) {
        int status = 0;
        ::waitpid(c.pid, &status, 0);
        ::close(c.fd);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    mt5test::Sql sql(dir.path() / "terminal.db");
    EXPECT_EQ(sql.integer("SELECT count(*) FROM accounts"), 1);
}

}  // namespace
