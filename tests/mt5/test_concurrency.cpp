// Three threads calling at once, as the window, connect and engine threads do.
#include <atomic>
#include <cmath>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "mt5/sim_fixture.hpp"

namespace {

using namespace mt5;
using namespace std::chrono_literals;

// Reuses the normal fixture, but with moving prices, so that stops and targets can be hit while
// the threads trade.
class ConcurrencyTest : public mt5test::SimTest {
protected:
    mt5::sim::Options options() const override {
        auto o = SimTest::options();
        o.in_memory = true;  // the invariants, not the disk, are under test here
        o.random_walk = true;
        return o;
    }
};

// Shared by the three threads. The mutex guards the two vectors; the counters are atomic because
// the check functions raise them without taking it.
struct Seen {
    std::mutex m;
    std::vector<Ticket> orders;
    std::vector<Ticket> deals;
    std::atomic<int> broken_identities{0};
    std::atomic<int> duplicate_listings{0};
    std::atomic<int> done{0};

    void add(const OrderSendResult& r) {
        // Refusals are normal here, since another thread may move the price or close the position
        // first. Only completed deals are kept for the comparison with the history.
        if (r.retcode != TRADE_RETCODE_DONE || !r.deal) return;
        std::lock_guard l(m);
        orders.push_back(r.order);
        deals.push_back(r.deal);
        ++done;
    }
};

// Both sums use fields of a single record, so a record assembled while another thread was booking
// a deal would show up as a mismatch. No account at all is not counted.
void check_account(Seen& seen) {
    if (const auto a = account_info()) {
        if (std::abs(a->equity - (a->balance + a->credit + a->profit)) > 1e-6 ||
            std::abs(a->margin_free - (a->equity - a->margin)) > 1e-6)
            ++seen.broken_identities;
    }
}

// insert() reports false for a ticket already in the set, so each repeat within one listing counts
// once.
void check_positions(Seen& seen) {
    if (const auto all = positions_get()) {
        std::set<Ticket> tickets;
        for (const TradePosition& p : *all)
            if (!tickets.insert(p.ticket).second) ++seen.duplicate_listings;
    }
}

// The quote, the symbol record and the order are three separate calls, so the price sent may
// already be old when it arrives. That race is part of the test.
void open_somewhere(std::mt19937& rng, Seen& seen, bool with_levels) {
    static const char* const symbols[] = {"EURUSD", "XAUUSD", "USDJPY", "GBPUSD"};
    const char* symbol = symbols[rng() % 4];
    const auto t = symbol_info_tick(symbol);
    const auto s = symbol_info(symbol);
    if (!t || !s) return;
    const int type = rng() % 2 ? ORDER_TYPE_BUY : ORDER_TYPE_SELL;
    const double price = type == ORDER_TYPE_BUY ? t->ask : t->bid;
    // Between 5 and 24 points beyond the minimum stop distance. With a stops level of 10, a point
    // of 0.00001 and a draw of 3, this is 18 points, or 0.00018: far enough to be allowed, near
    // enough to be reached soon.
    const double room = (s->trade_stops_level + 5 + rng() % 20) * s->point;
    // Levels are measured from the price the position would close at: the bid for a buy, the ask
    // for a sell. The stop lies on the losing side and the target on the winning side.
    const double sl = with_levels ? (type == ORDER_TYPE_BUY ? t->bid - room : t->ask + room) : 0;
    const double tp = with_levels ? (type == ORDER_TYPE_BUY ? t->bid + room : t->ask - room) : 0;
    const double volume = 0.01 * (1 + rng() % 5);
    if (auto r = order_send(mt5test::market_deal(symbol, type, volume, price, sl, tp))) seen.add(*r);
}

// The position is picked from a snapshot, so another thread or a level may close it before the
// order arrives. Seen::add() ignores such refusals.
void close_one(std::mt19937& rng, Seen& seen) {
    const auto all = positions_get();
    if (!all || all->empty()) return;
    const TradePosition p = (*all)[rng() % all->size()];
    const auto t = symbol_info_tick(p.symbol);
    if (!t) return;
    auto request = mt5test::close_deal(p, p.type == POSITION_TYPE_BUY ? t->bid : t->ask);
    // About a third of the closes are partial. At least 0.02 is required so that something stays
    // open: 0.05 becomes 0.04.
    if (rng() % 3 == 0 && p.volume >= 0.02) request.volume(0.01);
    if (auto r = order_send(request)) seen.add(*r);
}

// The seeds are fixed, so each thread draws the same random numbers every run, but the
// interleaving differs. The checks therefore rest on rules that hold in any order, not on exact
// results.
TEST_F(ConcurrencyTest, MixedCallsKeepTheAccountConsistent) {
    constexpr int kCalls = 10000;
    Seen seen;
    const double start = balance();

    auto window = [&] {
        std::mt19937 rng(1);
        for (int i = 0; i < kCalls; ++i) {
            switch (rng() % 6) {
                case 0:
                    check_positions(seen);
                    break;
                case 1:
                    check_account(seen);
                    break;
                case 2:
                    symbol_info_tick("EURUSD");
                    break;
                case 3:
                    open_somewhere(rng, seen, false);
                    break;
                case 4:
                    close_one(rng, seen);
                    break;
                case 5:
                    // Sends a change of levels that names only the position and gives neither
                    // level. Its answer is dropped, as the position may be gone by then.
                    if (const auto all = positions_get(); all && !all->empty())
                        order_send(TradeRequest{}.action(TRADE_ACTION_SLTP).position(all->front().ticket));
                    break;
            }
        }
    };
    // The only thread that opens positions with levels, so the closes by stop or target counted at
    // the end come from its trades.
    auto engine = [&] {
        std::mt19937 rng(2);
        for (int i = 0; i < kCalls; ++i) {
            switch (rng() % 5) {
                case 0:
                    positions_total();
                    break;
                case 1:
                    symbol_info("XAUUSD");
                    break;
                case 2:
                    copy_rates_from_pos("XAUUSD", TIMEFRAME_H1, 0, 50);
                    break;
                case 3:
                    open_somewhere(rng, seen, true);
                    break;
                case 4:
                    check_account(seen);
                    break;
            }
        }
    };
    // The only thread that moves the clock. With the random walk on, the passing of time is what
    // changes prices for the other two.
    auto connect = [&] {
        std::mt19937 rng(3);
        for (int i = 0; i < kCalls; ++i) {
            switch (rng() % 4) {
                case 0:
                    // Half a minute of the walk per step, so that levels a few
                    // points away are reached while the other threads trade.
                    clock_->advance(30s);
                    break;
                case 1:
                    check_account(seen);
                    break;
                case 2:
                    close_one(rng, seen);
                    break;
                case 3:
                    last_error();
                    break;
            }
        }
    };
    std::thread a(window), b(engine), c(connect);
    // After the joins nobody else touches the simulator or seen, so the vectors can be read
    // without the mutex.
    a.join();
    b.join();
    c.join();

    EXPECT_EQ(seen.broken_identities, 0);
    EXPECT_EQ(seen.duplicate_listings, 0);
    // Guards against an empty success: if nearly all of the 30,000 steps were refused, the checks
    // below would prove little.
    EXPECT_GT(seen.done, 1000);

    const auto deals = sim::deals();
    std::set<Ticket> deal_tickets, order_tickets;
    double booked = 0;
    int by_levels = 0;
    for (const sim::Deal& d : deals) {
        EXPECT_TRUE(deal_tickets.insert(d.ticket).second) << d.ticket;
        // A deal can have no order behind it, shown as 0; those are left out, or the second one
        // would look like a duplicate.
        if (d.order) {
            EXPECT_TRUE(order_tickets.insert(d.order).second) << d.order;
        }
        booked += d.profit;
        // The comparison yields 0 or 1, so this counts deals closed by a stop or a target.
        by_levels += d.reason == DEAL_REASON_SL || d.reason == DEAL_REASON_TP;
    }
    EXPECT_GT(by_levels, 0);
    // Each deal ticket handed to a caller must be in the history; a deal confirmed but never
    // booked would fail here.
    for (Ticket t : seen.deals) EXPECT_TRUE(deal_tickets.count(t)) << t;
    // A set drops repeats, so equal sizes mean that no two callers were given the same order
    // ticket.
    EXPECT_EQ(std::set<Ticket>(seen.orders.begin(), seen.orders.end()).size(), seen.orders.size());
    // The booked profits must explain the whole change in balance. An update lost between threads
    // would leave a gap, while the tolerance absorbs rounding over thousands of additions.
    EXPECT_NEAR(balance(), start + booked, 1e-6);
    const AccountInfo a_end = account_info().value();
    EXPECT_NEAR(a_end.equity, a_end.balance + a_end.credit + a_end.profit, 1e-9);
}

}  // namespace
