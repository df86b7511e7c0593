// The quote panel: the shared symbol box and the quote line.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "terminal/terminal_fixture.hpp"

namespace {

namespace sim = mt5::sim;

// The text the quote line starts with; it stays until a refresh has a quote to show.
constexpr const char* kPrompt = "选择品种查看报价...";

class Quote : public termtest::TerminalTest {
protected:
    // Setting a combobox from code does not raise <<ComboboxSelected>>, so the event is generated
    // separately, as a choice from the list would do.
    void pick(const std::string& symbol) {
        app->market().symbol_combo().call("set", symbol);
        in.call("event", "generate", app->market().symbol_combo().path(), "<<ComboboxSelected>>");
    }
};

TEST_F(Quote, BeforeConnectingTheLineKeepsItsPrompt) {
    open();
    EXPECT_EQ(quote(), kPrompt);
    EXPECT_EQ(state_of(app->market().quote_text()), "disabled");
    // Tries each trigger in turn: a pick, the button, and the timer's refresh with a symbol set.
    // Without a connection none may reach the library, so the call list stays empty.
    pick("USDJPY");
    app->market().refresh_quote_btn().call("invoke");
    app->market().set_current_symbol("GBPUSD");
    app->safe_refresh_quote();
    EXPECT_EQ(quote(), kPrompt);
    EXPECT_TRUE(sim::calls().empty());
}

TEST_F(Quote, PickingASymbolShowsItsQuoteAtOnce) {
    open();
    connect();
    sim::set_tick("USDJPY", 147.108, 147.123);
    // Forgets the calls made while connecting, so the list compared below holds only those of the
    // pick.
    sim::clear_calls();
    pick("USDJPY");
    // The buy price is the ask and the sell price the bid. Prices show five decimals even for
    // USDJPY, while the spread is in points of 0.001: (147.123 - 147.108) / 0.001 = 15.
    EXPECT_EQ(quote(), "买价: 147.12300    卖价: 147.10800    点差: 15 ");
    EXPECT_EQ(state_of(app->market().quote_text()), "disabled");
    EXPECT_EQ(app->market().current_symbol(), "USDJPY");
    std::vector<std::string> texts;
    for (const auto& c : sim::calls()) texts.push_back(c.text());
    // The order matters: the symbol is selected first, then its record is read, then its tick.
    EXPECT_EQ(texts, (std::vector<std::string>{"symbol_select('USDJPY', True)", "symbol_info('USDJPY')",
                                               "symbol_info_tick('USDJPY')"}));
}

TEST_F(Quote, TimerTickAndButtonShowTheNewestPrices) {
    open();
    connect();
    app->market().set_current_symbol("EURUSD");
    sim::set_tick("EURUSD", 1.08504, 1.08512);
    app->safe_refresh_quote();
    // For EURUSD a point is 0.00001, so 1.08512 - 1.08504 gives 8.
    EXPECT_EQ(quote(), "买价: 1.08512    卖价: 1.08504    点差: 8 ");
    sim::set_tick("EURUSD", 1.09, 1.0901);
    app->market().refresh_quote_btn().call("invoke");
    EXPECT_EQ(quote(), "买价: 1.09010    卖价: 1.09000    点差: 10 ");
}

// The symbol box and the shared variable are one value.
TEST_F(Quote, SymbolBoxSharesTheCurrentSymbol) {
    open();
    EXPECT_EQ(app->market().symbol_combo().cget("-textvariable").str(),
              app->market().current_symbol_variable());
    EXPECT_EQ(app->market().symbol_combo().cget("-values").as_strings(),
              (std::vector<std::string>{"XAUUSD", "EURUSD", "GBPUSD", "USDJPY", "AUDUSD", "XAGUSD"}));
    // Written once from each side and read from the other; no event is generated, so the shared
    // variable alone must carry the value.
    app->market().symbol_combo().call("set", "AUDUSD");
    EXPECT_EQ(app->market().current_symbol(), "AUDUSD");
    app->market().set_current_symbol("XAGUSD");
    EXPECT_EQ(app->market().symbol_combo().call("get").str(), "XAGUSD");
}

// One reason for a refresh to show nothing new. `arrange` runs after a good quote is on display
// and must make the next refresh fail or come back empty.
struct Kept {
    const char* name;
    std::function<void(MT5TradingApp&)> arrange;
    const char* console_line;  // "" when nothing is printed
};

class QuoteKept : public termtest::TerminalTest, public ::testing::WithParamInterface<Kept> {};

// A refresh that has nothing to show leaves the last line as it was.
TEST_P(QuoteKept, LastLineStays) {
    open();
    connect();
    app->market().set_current_symbol("EURUSD");
    sim::set_tick("EURUSD", 1.08504, 1.08512);
    app->market().refresh_quote();
    const std::string line = quote();
    ASSERT_EQ(line, "买价: 1.08512    卖价: 1.08504    点差: 8 ");
    // The price moves well away, so a refresh that did rewrite the line could not leave the same
    // text by chance.
    sim::set_tick("EURUSD", 1.2, 1.2002);
    // Drops earlier output, so only the second refresh can account for what is printed.
    console->clear();

    GetParam().arrange(*app);
    app->market().refresh_quote();
    EXPECT_EQ(quote(), line);
    EXPECT_EQ(state_of(app->market().quote_text()), "disabled");
    if (*GetParam().console_line)
        EXPECT_EQ(console->lines(), std::vector<std::string>{GetParam().console_line});
    else
        EXPECT_TRUE(console->lines().empty());
}

// The symbol is used exactly as typed: "eurusd " is neither trimmed nor put in upper case, so it
// finds no quote. Missing data stays silent in these cases; only the exception prints a line.
const Kept kKept[] = {
    {"typed_unknown_symbol", [](MT5TradingApp& a) { a.market().symbol_combo().call("set", "NOSUCH"); }, ""},
    {"symbol_used_unchanged", [](MT5TradingApp& a) { a.market().set_current_symbol("eurusd "); }, ""},
    {"no_tick", [](MT5TradingApp&) { sim::set_tick_missing("EURUSD", true); }, ""},
    {"symbol_record_refused",
     [](MT5TradingApp&) { sim::fail("symbol_info", mt5::RES_E_INTERNAL_FAIL_TIMEOUT); }, ""},
    {"library_throws", [](MT5TradingApp&) { sim::throw_from("symbol_info_tick", "feed stalled"); },
     "刷新报价错误: feed stalled"},
};

INSTANTIATE_TEST_SUITE_P(Refreshes, QuoteKept, ::testing::ValuesIn(kKept),
                         [](const auto& info) { return std::string(info.param.name); });

// A rewrite that fails half-way is reported and leaves the line read-only.
TEST_F(Quote, FailedRewriteIsReportedAndStaysReadOnly) {
    open();
    connect();
    app->market().set_current_symbol("EURUSD");
    // Only the insert is refused, so the old text is already deleted when the rewrite fails and
    // the line ends up empty.
    termtest::CommandSpy spy(in, app->market().quote_text().path(), [](const std::vector<std::string>& w) {
        if (!w.empty() && w[0] == "insert") throw std::runtime_error("text widget full");
    });
    app->market().refresh_quote();
    EXPECT_EQ(console->lines(), std::vector<std::string>{"刷新报价错误: text widget full"});
    EXPECT_EQ(quote(), "");
    // The widget must be writable for a rewrite, so this shows that it is disabled again even when
    // an exception cuts the rewrite short.
    EXPECT_EQ(state_of(app->market().quote_text()), "disabled");
}

}  // namespace
