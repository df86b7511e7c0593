// Text forms and positional access of the library's records.
#include <gtest/gtest.h>

#include <stdexcept>

#include "mt5/mt5.hpp"

namespace {

using namespace mt5;

// The expected strings follow Python's repr: single quotes by default, double quotes when the text
// holds a single quote but no double quote, and single quotes with the inner one escaped when it
// holds both. A default-constructed Error is the success value, code 1.
TEST(RecordText, ErrorPrintsLikeTheLibrarysTuple) {
    const std::pair<Error, const char*> table[] = {
        {Error{}, "(1, 'Success')"},
        {Error{-6, "Terminal: Authorization failed"}, "(-6, 'Terminal: Authorization failed')"},
        {Error{-2, "Invalid \"comment\" argument"}, "(-2, 'Invalid \"comment\" argument')"},
        {Error{-1, "it's"}, "(-1, \"it's\")"},
        {Error{-1, "a'b\"c"}, "(-1, 'a\\'b\"c')"},
        {Error{-1, "back\\slash\nline"}, "(-1, 'back\\\\slash\\nline')"},
    };
    for (const auto& [e, text] : table) EXPECT_EQ(e.str(), text);
    EXPECT_EQ((Version{500, 4755, "13 Feb 2025"}.str()), "(500, 4755, '13 Feb 2025')");
}

TEST(RecordText, RequestKeepsTheOrderFieldsWereFirstSet) {
    TradeRequest r;
    // The second sl() call replaces the value but keeps the field's place, so the name is listed
    // once and 1.08 is what prints.
    r.action(TRADE_ACTION_SLTP).position(1000001).sl(1.0825).sl(1.08);
    EXPECT_EQ(r.field_names(), (std::vector<std::string>{"action", "position", "sl"}));
    EXPECT_TRUE(r.has(TradeRequest::Field::sl));
    EXPECT_FALSE(r.has(TradeRequest::Field::tp));
    EXPECT_FALSE(r.tp().has_value());
    EXPECT_EQ(r.sl(), 1.08);
    EXPECT_EQ(r.str(), "{'action': 6, 'position': 1000001, 'sl': 1.08}");

    // Numbers print as Python floats: the integer 1 passed as volume comes out as 1.0, and 0.00001
    // as 1e-05.
    const TradeRequest deal = TradeRequest{}
                                  .action(TRADE_ACTION_DEAL)
                                  .symbol("XAUUSD")
                                  .volume(1)
                                  .type(ORDER_TYPE_SELL)
                                  .price(0.00001)
                                  .comment("it's")
                                  .type_filling(ORDER_FILLING_IOC);
    EXPECT_EQ(
        deal.str(),
        "{'action': 1, 'symbol': 'XAUUSD', 'volume': 1.0, 'type': 1, 'price': 1e-05, 'comment': \"it's\", "
        "'type_filling': 1}");
    EXPECT_EQ(TradeRequest{}.str(), "{}");
}

TEST(RecordText, RateReadsByPositionAndByName) {
    const Rate r{1578484800, 1.11382, 1.11385, 1.1111, 1.11199, 9354, 1, 0};
    // Positional access is compared as double for every field, so the integer time and counts
    // appear here as doubles too; values this small convert exactly.
    const double expected[] = {1578484800.0, 1.11382, 1.11385, 1.1111, 1.11199, 9354.0, 1.0, 0.0};
    const char* names[] = {"time", "open", "high", "low", "close", "tick_volume", "spread", "real_volume"};
    ASSERT_EQ(Rate::size(), 8u);
    for (std::size_t i = 0; i < Rate::size(); ++i) {
        EXPECT_EQ(r.at(i), expected[i]) << i;
        EXPECT_STREQ(Rate::field_name(i), names[i]);
    }
    // The last valid index is 7, so 8 is the first one that must throw.
    EXPECT_THROW(r.at(8), std::out_of_range);
    EXPECT_EQ(get<0>(r), 1578484800);
    EXPECT_EQ(get<2>(r), 1.11385);
    EXPECT_EQ(get<3>(r), 1.1111);
    EXPECT_EQ(get<4>(r), 1.11199);
    EXPECT_EQ(get<5>(r), 9354u);
    const auto [time, open, high, low, close, ticks, spread, real] = r;
    EXPECT_EQ(close, 1.11199);
    EXPECT_EQ(ticks, 9354u);
}

}  // namespace
