// The positions table: its rebuilds, the selection and the right-click menu.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "terminal/terminal_fixture.hpp"
#include "terminal/view_text.hpp"

namespace {

namespace sim = mt5::sim;
using Rows = std::vector<std::vector<std::string>>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fixture for the positions table. Most tests call open_three(), fill the table with a refresh and
// then work through the helpers, which find a row by its ticket. The ticket helpers therefore need
// both steps done first.
class Positions : public termtest::TerminalTest {
protected:
    // Connected, EURUSD at 1.08625/1.08725 and three positions open.
    void open_three() {
        // The tick is set before the positions are added, so the simulated terminal already has a
        // EURUSD price when each one opens.
        open();
        connect();
        sim::set_tick("EURUSD", 1.08625, 1.08725);
        // Braced initializers are evaluated left to right, so index 0 is the first BUY, 1 the SELL
        // and 2 the BUY of 1.25 lots. The third is given no open price, stop loss or take profit.
        tickets_ = {
            sim::add_position({.symbol = "EURUSD",
                               .type = mt5::POSITION_TYPE_BUY,
                               .volume = 0.1,
                               .price_open = 1.085,
                               .sl = 1.08,
                               .tp = 1.09}),
            sim::add_position(
                {.symbol = "EURUSD", .type = mt5::POSITION_TYPE_SELL, .volume = 0.1, .price_open = 1.086}),
            sim::add_position({.symbol = "EURUSD", .type = mt5::POSITION_TYPE_BUY, .volume = 1.25}),
        };
    }
    // The table as the terminal's positions say it must read.
    static Rows expected_rows() {
        // Uses the program's own position_cells(), so a comparison with it proves which rows are
        // there, their order and that they are current, but not the formatting. Literal cells are
        // checked in RowsShowEveryPositionInTheTerminalsOrder.
        Rows out;
        const auto positions = mt5::positions_get();
        // No result from the terminal counts as an empty table.
        if (positions)
            for (const auto& p : *positions) out.push_back(terminal::position_cells(p));
        return out;
    }
    // Makes the insert of row number `n` (from 1) fail with "row refused".
    std::unique_ptr<termtest::CommandSpy> refuse_insert(int n) {
        // The count sits behind a shared pointer, so copies of the lambda go on with the same
        // number and it outlives this function. The lambda is not mutable, so a plain int captured
        // by value could not be incremented.
        auto count = std::make_shared<int>(0);
        return std::make_unique<termtest::CommandSpy>(in, app->market().positions_tree().path(),
                                                      [count, n](const std::vector<std::string>& w) {
                                                          // Only "insert" commands are counted, and only the
                                                          // one equal to `n` throws. With n = 3, inserts 1 and
                                                          // 2 go through, the third throws and a fourth would
                                                          // pass again.
                                                          if (!w.empty() && w[0] == "insert" && ++*count == n)
                                                              throw std::runtime_error("row refused");
                                                      });
    }
    // The timer refresh left on, or paused while the result lives.
    std::optional<terminal::MarketView::RefreshPause> refresh_left(bool on) {
        // An empty optional means the flag is left alone. The caller must keep the result in a
        // named variable, because a discarded one would end the pause at once.
        std::optional<terminal::MarketView::RefreshPause> pause;
        if (!on) pause.emplace(app->market().pause_refresh());
        return pause;
    }
    // `t` must already have a row, so refresh first. selected_ticket() follows only when the
    // queued event runs, which is why the update belongs to the helper.
    void select(mt5::Ticket t) {
        app->market().positions_tree().selection_set(row_of(t));
        in.update();  // delivers <<TreeviewSelect>>
    }
    // y of the middle of the row of `t` within the table.
    int row_y(mt5::Ticket t) {
        // bbox gives x, y, width and height, so a box of {0, 25, 80, 20} yields 25 + 20 / 2 = 35.
        // Tk returns an empty list for a row that is not visible, hence the in.update() the tests
        // run after filling the table.
        auto box = app->market().positions_tree().call("bbox", row_of(t)).as_list();
        EXPECT_EQ(box.size(), 4u) << "row not shown";
        return static_cast<int>(box.at(1).as_int() + box.at(3).as_int() / 2);
    }
    // -x and -y are relative to the table and decide which row is hit; x = 20 lies within the
    // first column, which is 80 wide. -rootx and -rooty are screen coordinates and stay the same
    // for each `y`. The bindings run before the call returns.
    void right_click(int y) {
        in.call("event", "generate", app->market().positions_tree().path(), "<Button-3>", "-x", 20, "-y", y,
                "-rootx", 300, "-rooty", 400);
    }
    // Pending events are handled first, so that a menu just posted or unposted has reached its
    // final state when it is asked about.
    bool menu_shown() {
        in.update();
        return in.call("winfo", "ismapped", app->market().context_menu().path()).as_bool();
    }
    std::string ticket_text(int i) const { return std::to_string(tickets_.at(i)); }

    // Filled by open_three() and empty before it. Tickets of positions closed later stay in it, so
    // the indexes keep their meaning through a test.
    std::vector<mt5::Ticket> tickets_;
};

TEST_F(Positions, PanelColumnsAndEmptyStart) {
    open();
    const std::vector<std::pair<std::string, std::string>> headings{
        {"ticket", "订单号"}, {"symbol", "品种"},       {"type", "方向"},
        {"volume", "手数"},   {"price_open", "开仓价"}, {"price_current", "现价"},
        {"profit", "盈亏"},   {"sl", "止损"},           {"tp", "止盈"}};
    // Paired with the headings by index: entry 0 is the ticket column at 80, entry 3 the volume
    // column at 60.
    const std::vector<int> widths{80, 70, 60, 60, 90, 90, 90, 90, 90};
    auto& tree = app->market().positions_tree();
    // Fatal on a mismatch, because the loop below indexes the table's columns by the length of
    // `headings`.
    ASSERT_EQ(tree.cget("-columns").as_strings().size(), headings.size());
    for (std::size_t i = 0; i < headings.size(); ++i) {
        SCOPED_TRACE(headings[i].first);
        EXPECT_EQ(tree.cget("-columns").as_strings()[i], headings[i].first);
        EXPECT_EQ(tree.call("heading", headings[i].first, "-text").str(), headings[i].second);
        EXPECT_EQ(tree.call("column", headings[i].first, "-width").as_int(), widths[i]);
        EXPECT_EQ(tree.call("column", headings[i].first, "-anchor").str(), "center");
    }
    // "headings" alone hides the tree column that a Treeview would otherwise show on the left. The
    // height below is counted in rows, not pixels.
    EXPECT_EQ(tree.cget("-show").str(), "headings");
    EXPECT_EQ(tree.cget("-height").as_int(), 12);
    EXPECT_THAT(rows(), IsEmpty());
    EXPECT_FALSE(app->market().selected_ticket());
    EXPECT_EQ(text_of(app->market().refresh_positions_btn()), "🔄 刷新持仓");
}

TEST_F(Positions, RowsShowEveryPositionInTheTerminalsOrder) {
    open_three();
    app->market().refresh_positions_btn().call("invoke");
    const Rows table = rows();
    ASSERT_EQ(table.size(), 3u);
    // A BUY is valued at the bid: (1.08625 - 1.08500) * 0.1 lots * 100000 = 12.50.
    EXPECT_EQ(table[0], (std::vector<std::string>{ticket_text(0), "EURUSD", "BUY", "0.10", "1.08500",
                                                  "1.08625", "↑ 12.50", "1.08000", "1.09000"}));
    // A SELL is valued at the ask: (1.08600 - 1.08725) * 0.1 * 100000 = -12.50. It was added
    // without stop loss and take profit, which show as dashes.
    EXPECT_EQ(table[1], (std::vector<std::string>{ticket_text(1), "EURUSD", "SELL", "0.10", "1.08600",
                                                  "1.08725", "↓ -12.50", "-", "-"}));
    EXPECT_EQ(table, expected_rows());
    EXPECT_TRUE(console->lines().empty());
}

TEST_F(Positions, TimerRefreshKeepsTheSelectedPosition) {
    open_three();
    app->market().refresh_positions();
    select(tickets_[1]);
    ASSERT_EQ(app->market().selected_ticket(), tickets_[1]);
    // A new position and a new price together make sure the next refresh has to change the table,
    // both in its number of rows and in their cells.
    const mt5::Ticket fourth = sim::add_position({.symbol = "GBPUSD", .type = mt5::POSITION_TYPE_SELL});
    sim::set_tick("EURUSD", 1.087, 1.088);

    app->market().refresh_positions();
    EXPECT_EQ(rows(), expected_rows());
    EXPECT_EQ(rows().back().front(), std::to_string(fourth));
    EXPECT_THAT(selected_tickets(), ElementsAre(ticket_text(1)));
    EXPECT_EQ(app->market().selected_ticket(), tickets_[1]);
    // Runs any selection event the rebuild left in the queue; handling it must not change the
    // ticket either.
    in.update();
    EXPECT_EQ(app->market().selected_ticket(), tickets_[1]);
}

TEST_F(Positions, SelectedPositionClosedElsewhere) {
    open_three();
    app->market().refresh_positions();
    select(tickets_[0]);
    ASSERT_TRUE(sim::close_position(tickets_[0]));
    app->market().refresh_positions();
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_THAT(selected_tickets(), IsEmpty());
    // Checked before any in.update(), so an event still queued has not been handled yet. Handling
    // an emptied selection clears the ticket, as SelectionFollowsTheTable shows; the refresh must
    // leave it as it was.
    EXPECT_EQ(app->market().selected_ticket(), tickets_[0]) << "the refresh itself wrote selected_ticket";
}

TEST_F(Positions, TimerRefreshWaitsWhilePausedOrNotConnected) {
    open_three();
    app->market().refresh_positions();
    const Rows before = rows();
    // From here on a refresh that did run would show two rows, so three rows prove that it was
    // skipped.
    sim::close_position(tickets_[2]);
    {
        // The pause ends with this block. The check after it therefore depends on the lost
        // connection alone.
        const auto pause = app->market().pause_refresh();
        app->market().refresh_positions();
        EXPECT_EQ(rows(), before);
    }
    app->link().disconnect_mt5();
    app->market().refresh_positions();
    EXPECT_EQ(rows(), before);
}

TEST_F(Positions, NoResultEmptiesTheTableQuietly) {
    open_three();
    app->market().refresh_positions();
    select(tickets_[2]);
    // A call that returns no result is not treated like an exception: the old rows go, nothing is
    // printed and the chosen ticket stays.
    sim::fail("positions_get", mt5::RES_E_INTERNAL_FAIL_TIMEOUT, 1);
    app->market().refresh_positions();
    EXPECT_THAT(rows(), IsEmpty());
    EXPECT_TRUE(console->lines().empty());
    EXPECT_EQ(app->market().selected_ticket(), tickets_[2]);
}

TEST_F(Positions, ErrorHalfWayKeepsTheRowsSoFarAndReleasesTheLock) {
    open_three();
    {
        // The spy lives only in this block, so the refresh after it can insert all rows again.
        auto spy = refuse_insert(3);
        app->market().refresh_positions();
        const Rows all = expected_rows();
        EXPECT_EQ(rows(), Rows(all.begin(), all.begin() + 2));
        EXPECT_EQ(console->lines(), std::vector<std::string>{"刷新持仓错误: row refused"});
        // try_to_lock returns at once, so a lock left held fails the test instead of blocking it.
        EXPECT_TRUE(termtest::free_elsewhere(
            [&] { return app->market().hold_table_lock_for_test(std::try_to_lock).owns_lock(); }));
    }
    app->market().refresh_positions();
    EXPECT_EQ(rows(), expected_rows());
    // Still the one line from the failed refresh; the good one printed nothing.
    EXPECT_EQ(console->lines().size(), 1u);
}

// ---- the manual refresh ------------------------------------------------------------

class ManualRefresh;

// One case of the manual refresh: the state before it, what goes wrong during it, and the rows and
// console line it must leave.
struct Manual {
    const char* name;
    bool flag_before;
    // A function rather than a ready spy, because the window and the table exist only once the
    // test body has opened them. It returns the spy to keep alive during the refresh, or null when
    // no table command has to fail.
    std::function<std::unique_ptr<termtest::CommandSpy>(ManualRefresh&)> fault;
    std::size_t rows;
    const char* console_line;  // "" when nothing is printed
};

// The using-declaration makes the protected helper public, so that the lambdas in kManual, which
// are not members, can call it.
class ManualRefresh : public Positions, public ::testing::WithParamInterface<Manual> {
public:
    using Positions::refuse_insert;
};

TEST_P(ManualRefresh, LeavesTheTimerRefreshOnAndNoSelection) {
    const Manual& c = GetParam();
    open_three();
    app->market().refresh_positions();
    select(tickets_[0]);
    // When the flag starts off, this pause lives to the end of the test. refresh_enabled() must
    // then be true while the pause still exists, so the manual refresh itself has to switch it on.
    const auto pause = refresh_left(c.flag_before);
    // Set up after the first refresh, so that only the manual one meets the fault and the insert
    // count starts at its first row.
    auto spy = c.fault(*this);

    app->market().refresh_positions_manual();
    EXPECT_TRUE(app->market().refresh_enabled());
    EXPECT_EQ(rows().size(), c.rows);
    // Unlike the timer refresh, the manual one does not restore the selection, even though the
    // position is still open.
    EXPECT_THAT(selected_tickets(), IsEmpty());
    EXPECT_EQ(app->market().selected_ticket(), tickets_[0]) << "the refresh itself wrote selected_ticket";
    if (*c.console_line)
        EXPECT_EQ(console->lines(), std::vector<std::string>{c.console_line});
    else
        EXPECT_TRUE(console->lines().empty());
    EXPECT_TRUE(termtest::free_elsewhere(
        [&] { return app->market().hold_table_lock_for_test(std::try_to_lock).owns_lock(); }));
}

std::unique_ptr<termtest::CommandSpy> no_fault(ManualRefresh&) {
    return nullptr;
}

// Case names become part of the test names, so they must be unique and use only letters, digits
// and underscores. A missing result stays silent, while an exception is printed. With the second
// insert refused, one row remains.
const Manual kManual[] = {
    {"flag_on", true, no_fault, 3, ""},
    {"flag_already_off", false, no_fault, 3, ""},
    {"no_result", false,
     [](ManualRefresh&) {
         sim::fail("positions_get", mt5::RES_E_INTERNAL_FAIL_TIMEOUT, 1);
         return std::unique_ptr<termtest::CommandSpy>();
     },
     0, ""},
    {"library_throws", true,
     [](ManualRefresh&) {
         sim::throw_from("positions_get", "pipe closed", 1);
         return std::unique_ptr<termtest::CommandSpy>();
     },
     0, "手动刷新持仓错误: pipe closed"},
    {"row_refused", false, [](ManualRefresh& t) { return t.refuse_insert(2); }, 1,
     "手动刷新持仓错误: row refused"},
};

INSTANTIATE_TEST_SUITE_P(Paths, ManualRefresh, ::testing::ValuesIn(kManual),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Positions, ManualRefreshWhileNotConnectedChangesNothing) {
    open();
    // Both values are tried because, when connected, a manual refresh turns the flag on. Not
    // connected, it must leave even a switched-off flag alone and make no library call.
    for (bool flag : {true, false}) {
        const auto pause = refresh_left(flag);
        app->market().refresh_positions_btn().call("invoke");
        EXPECT_EQ(app->market().refresh_enabled(), flag);
    }
    EXPECT_THAT(rows(), IsEmpty());
    EXPECT_TRUE(sim::calls().empty());
}

// ---- selection -----------------------------------------------------------------------

TEST_F(Positions, SelectionFollowsTheTable) {
    open_three();
    app->market().refresh_positions();
    // Lays out the new rows; without it row_y() could find no box for them.
    in.update();

    // A real click on the second row.
    const int y = row_y(tickets_[1]);
    in.call("event", "generate", app->market().positions_tree().path(), "<ButtonPress-1>", "-x", 20, "-y", y);
    in.call("event", "generate", app->market().positions_tree().path(), "<ButtonRelease-1>", "-x", 20, "-y",
            y);
    in.update();
    EXPECT_EQ(app->market().selected_ticket(), tickets_[1]);

    // Several rows: the first entry of the selection.
    app->market().positions_tree().call("selection", "set",
                                        std::vector<std::string>{row_of(tickets_[2]), row_of(tickets_[0])});
    in.update();
    // The order of the reported selection is the table's own affair, so the test asks for its
    // first entry instead of assuming the order passed in.
    const std::string first = app->market().positions_tree().selection().front();
    EXPECT_EQ(std::to_string(*app->market().selected_ticket()),
              app->market().positions_tree().values(first).front());

    app->market().positions_tree().call("selection", "set", std::vector<std::string>{});
    in.update();
    EXPECT_FALSE(app->market().selected_ticket());
}

TEST_F(Positions, RowWithoutValuesOrWithABadTicket) {
    open();
    auto& tree = app->market().positions_tree();
    // Inserted by a direct Tk command without -values, so the row has no ticket cell to read.
    tree.selection_set(tree.call("insert", "", "end").str());
    // A ticket known beforehand shows whether the handler clears it, as here, or leaves it alone,
    // as in the second half.
    app->market().set_selected_ticket(5);
    app->market().on_position_selected();
    EXPECT_FALSE(app->market().selected_ticket());
    // Delivers the event of this first selection now, so that it cannot mix with the bad ticket
    // below.
    in.update();

    app->market().set_selected_ticket(5);
    tree.selection_set(tree.insert({"12ab", "EURUSD"}));
    in.update();
    // The whole cell must be a number: "12ab" is not read as 12. The error comes before the ticket
    // is written, so 5 stays.
    EXPECT_EQ(app->market().selected_ticket(), 5u);
    EXPECT_THAT(take_background_errors(), ElementsAre("invalid ticket: '12ab'"));
}

// ---- the right-click menu ---------------------------------------------------------------

TEST_F(Positions, MenuEntries) {
    open();
    auto& m = app->market().context_menu();
    EXPECT_EQ(in.call("winfo", "parent", m.path()).str(), app->services().root.path());
    // With a tear-off line Tk would put an extra entry at index 0 and shift the ones checked
    // below.
    EXPECT_EQ(m.cget("-tearoff").as_int(), 0);
    EXPECT_EQ(m.cget("-background").str(), "#1e1e1e");
    EXPECT_EQ(m.cget("-foreground").str(), "#d4d4d4");
    // Indexes start at 0, so a last index of 2 means three entries.
    EXPECT_EQ(m.call("index", "end").as_int(), 2);
    EXPECT_EQ(m.call("type", 0).str(), "command");
    EXPECT_EQ(m.call("entrycget", 0, "-label").str(), "平仓");
    EXPECT_EQ(m.call("type", 1).str(), "separator");
    EXPECT_EQ(m.call("type", 2).str(), "command");
    EXPECT_EQ(m.call("entrycget", 2, "-label").str(), "修改止损止盈");
}

TEST_F(Positions, RightClickOnARowSelectsItAloneAndOpensTheMenu) {
    open_three();
    app->market().refresh_positions();
    in.update();
    // Another row is selected first, so the click must replace the selection and not add to it.
    select(tickets_[0]);
    right_click(row_y(tickets_[2]));
    EXPECT_THAT(selected_tickets(), ElementsAre(ticket_text(2)));
    // There is no in.update() after the click, so the ticket must be right as soon as the click
    // has been handled.
    EXPECT_EQ(app->market().selected_ticket(), tickets_[2]);
    EXPECT_TRUE(menu_shown());
    app->market().context_menu().call("unpost");
}

TEST_F(Positions, RightClickWhereNoRowLiesDoesNothing) {
    open_three();
    app->market().refresh_positions();
    in.update();
    select(tickets_[1]);
    // The real height in pixels, known only after the update above has laid out the window. The
    // table has room for 12 rows and holds three, which leaves free space near its lower edge.
    const int height =
        static_cast<int>(in.call("winfo", "height", app->market().positions_tree().path()).as_int());
    for (int y : {3, height - 4}) {  // the heading, below the last row
        SCOPED_TRACE(y);
        right_click(y);
        EXPECT_THAT(selected_tickets(), ElementsAre(ticket_text(1)));
        EXPECT_EQ(app->market().selected_ticket(), tickets_[1]);
        EXPECT_FALSE(menu_shown());
    }
    // An empty table.
    sim::close_position(tickets_[0]);
    sim::close_position(tickets_[1]);
    sim::close_position(tickets_[2]);
    // Rebuilds the table without rows, so the click below meets an empty one.
    app->market().refresh_positions_manual();
    in.update();
    right_click(height / 2);
    EXPECT_FALSE(menu_shown());
}

}  // namespace
