// The engine's pure logic: indicators, market data, prompt, reply span,
// signal reading, notes, records and lot sizing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "autotrade/indicators.hpp"
#include "autotrade/signal.hpp"
#include "autotrade/trade.hpp"
#include "base/pytext.hpp"
#include "support/golden.hpp"
#include "support/json_text.hpp"

namespace {

using Json = nlohmann::ordered_json;

// Returns the start value followed by its running sums, one element more than there are deltas, so
// 19 deltas make 20 closes. With no deltas it returns just the start.
std::vector<double> steps(double start, const std::vector<double>& deltas) {
    std::vector<double> v{start};
    for (double d : deltas) v.push_back(v.back() + d);
    return v;
}

// ---- indicators ----

TEST(Atr, HandComputedCases) {
    struct Case {
        const char* name;
        std::vector<double> highs, lows, closes;
        int period;
        double expected;
    };
    // Bars without a matching low or close, and a period of 0, are expected to give 0 instead of
    // an error. In the "last period" row the ranges are 1, 1 and 5, so the last two average 3,
    // while a mean over all three would give 7 / 3.
    const Case cases[] = {
        // One true range: the largest of 2, |12 - 9.5| = 2.5 and |10 - 9.5| = 0.5.
        {"one range", {10, 12}, {9, 10}, {9.5, 11}, 14, 2.5},
        {"one bar", {10}, {9}, {9.5}, 14, 0},
        {"no bars", {}, {}, {}, 14, 0},
        // Ranges 2.5 (|12-9.5|) and 3 (|14-11|): mean of both with fewer than 14.
        {"three bars", {10, 12, 14}, {9, 10, 13}, {9.5, 11, 13.5}, 14, 2.75},
        // High and low equal to the previous close: a range of 0.
        {"zero range", {10, 10}, {9, 10}, {10, 10}, 14, 0},
        // Only the last two ranges (1 and 5) count with period 2.
        {"last period", {10, 11, 12, 17}, {9, 10, 11, 12}, {10, 11, 12, 12}, 2, 3},
        {"short lows", {10, 12}, {9}, {9.5, 11}, 14, 0},
        {"short closes", {10, 12}, {9, 10}, {9.5}, 14, 0},
        {"period 0", {10, 12}, {9, 10}, {9.5, 11}, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(autotrade::calculate_atr(c.highs, c.lows, c.closes, c.period), c.expected) << c.name;
}

TEST(Rsi, HandComputedCases) {
    // Swings between 100 and 101: 14 changes, 7 up and 7 down. Equal gains and losses make rs 1,
    // and 100 - 100 / (1 + 1) = 50.
    std::vector<double> alternating{100};
    for (int i = 0; i < 14; ++i) alternating.push_back(alternating.back() + (i % 2 == 0 ? 1 : -1));
    struct Case {
        const char* name;
        std::vector<double> closes;
        int period;
        double expected;
    };
    // A window without losses reads 100, even a flat one that has no gains either. Too few closes
    // read as the neutral 50: dropping the last alternating close leaves 7 gains and 6 losses,
    // which the formula would turn into about 53.8. In the period 2 row, rs 3 gives 100 - 100 / 4
    // = 75, and counting the earlier fall of 9 would pull that down to about 23.
    const Case cases[] = {
        {"flat", std::vector<double>(20, 5.0), 14, 100},
        {"all up", steps(1, std::vector<double>(19, 0.5)), 14, 100},
        {"all down", steps(100, std::vector<double>(19, -0.5)), 14, 0},
        {"alternating 15 closes", alternating, 14, 50},
        {"14 closes is too short", std::vector<double>(alternating.begin(), alternating.end() - 1), 14, 50},
        {"empty", {}, 14, 50},
        // Last 2 changes +3 and -1: mean gain 1.5, mean loss 0.5, rs 3.
        {"older changes ignored", {10, 1, 4, 3}, 2, 75},
        {"period 0", {1, 2, 3}, 0, 50},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(autotrade::calculate_rsi(c.closes, c.period), c.expected) << c.name;
}

TEST(Trend, StrictOrderOrSideways) {
    struct Case {
        double ma5, ma10, ma20;
        const char* expected;
    };
    // A tie in either pair is enough to lose the trend: {2, 2, 1} ties the first pair and {3, 2,
    // 2} the second. {1, 3, 2} has no ties but runs in neither direction.
    const Case cases[] = {
        {3, 2, 1, "UP"},       {1, 2, 3, "DOWN"},     {2, 2, 1, "SIDEWAYS"}, {3, 2, 2, "SIDEWAYS"},
        {2, 2, 2, "SIDEWAYS"}, {1, 3, 2, "SIDEWAYS"}, {2, 1, 1, "SIDEWAYS"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(autotrade::trend_word(c.ma5, c.ma10, c.ma20), c.expected)
            << c.ma5 << " " << c.ma10 << " " << c.ma20;
}

// Bars with close i + 1 (1, 2, ...), high close + 1, low close - 2, tick volume i.
std::vector<mt5::Rate> ramp(int n) {
    std::vector<mt5::Rate> bars;
    for (int i = 0; i < n; ++i) {
        mt5::Rate r;
        r.time = 3600 * i;
        r.close = i + 1;
        r.open = r.close;
        r.high = r.close + 1;
        // Keeps high - low the largest part of the true range: it is 3, while the previous close
        // lies 2 below the high and 1 above the low.
        r.low = r.close - 2;
        r.tick_volume = static_cast<std::uint64_t>(i);
        bars.push_back(r);
    }
    return bars;
}

// One bar short of the 20 that the longest average needs, so the result is an empty optional and
// not averages over fewer bars.
TEST(MarketData, NineteenBarsGiveNone) {
    EXPECT_FALSE(autotrade::build_market_data("XAUUSD", ramp(19), mt5::Tick{}, mt5::SymbolInfo{}));
}

TEST(MarketData, FromBarsTickAndSymbol) {
    mt5::Tick tick;
    tick.bid = 2345.1;
    tick.ask = 2345.6;
    mt5::SymbolInfo info;
    // Agrees with the quote above: (2345.6 - 2345.1) / 0.01 = 50 points.
    info.spread = 50;
    info.point = 0.01;
    info.digits = 2;
    // The 50-bar row shows that older bars are left out. Its last 20 closes are 31 to 50, so the
    // lowest low is 31 - 2 = 29, while the whole series would give -1. The volume is the sum over
    // the last five bars only.
    struct Case {
        int bars;
        double ma5, ma10, ma20, high_20, low_20;
        std::uint64_t volume;
    };
    // Closes 1..n: the last k closes average n - (k - 1) / 2.
    const Case cases[] = {
        {20, 18, 15.5, 10.5, 21, -1, 15 + 16 + 17 + 18 + 19},
        {50, 48, 45.5, 40.5, 51, 29, 45 + 46 + 47 + 48 + 49},
    };
    for (const auto& c : cases) {
        const auto m = autotrade::build_market_data("XAUUSD", ramp(c.bars), tick, info);
        // Must be an ASSERT: it leaves the test when the optional is empty, where an EXPECT would
        // carry on and dereference it below.
        ASSERT_TRUE(m) << c.bars;
        EXPECT_DOUBLE_EQ(m->ma5, c.ma5) << c.bars;
        EXPECT_DOUBLE_EQ(m->ma10, c.ma10) << c.bars;
        EXPECT_DOUBLE_EQ(m->ma20, c.ma20) << c.bars;
        EXPECT_DOUBLE_EQ(m->high_20, c.high_20) << c.bars;
        EXPECT_DOUBLE_EQ(m->low_20, c.low_20) << c.bars;
        EXPECT_EQ(m->volume, c.volume) << c.bars;
        // Every true range is 3 (high - low) and the closes only rise.
        EXPECT_DOUBLE_EQ(m->atr, 3) << c.bars;
        EXPECT_DOUBLE_EQ(m->rsi, 100) << c.bars;
        EXPECT_EQ(m->trend, "UP") << c.bars;
        EXPECT_DOUBLE_EQ(m->current_price, 2345.6) << "the ask, not the bid";
        EXPECT_DOUBLE_EQ(m->point, 0.01);
    }
    const Json d = autotrade::build_market_data("XAUUSD", ramp(20), tick, info)->dict();
    std::vector<std::string> keys;
    // The ordered JSON type iterates in insertion order, so this checks the order of the keys as
    // well as their names. The point is held in the struct but is not among the keys.
    for (const auto& [k, v] : d.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"symbol", "current_price", "bid", "ask", "spread", "ma5", "ma10",
                                        "ma20", "atr", "rsi", "trend", "high_20", "low_20", "volume"}));
    EXPECT_EQ(d["spread"], 50);
    EXPECT_EQ(d["bid"], 2345.1);
}

// ---- prompt and reply ----

using testsupport::golden;

TEST(Prompt, MatchesGolden) {
    autotrade::MarketData m;
    m.current_price = 2345.6;
    m.trend = "UP";
    m.ma5 = 2344.123456;
    m.ma10 = 2340;
    m.ma20 = 2335.5;
    m.rsi = 50;
    m.atr = 2.5;
    m.high_20 = 2350.25;
    // Lies just under 2320, and ma5 has six decimals while ma10 is whole, so a change in the
    // rounding or printing of numbers can show against the golden text.
    m.low_20 = 2319.999996;
    const std::string prompt = autotrade::signal_prompt("XAUUSD", m);
    EXPECT_EQ(prompt, golden("prompt.txt"));
    // Counted apart from the golden file, so adding or removing a line in both the prompt and that
    // file still fails until this number is changed too.
    EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 22);

    const Json messages = autotrade::signal_messages(prompt);
    // The nested braces build an array holding one object. Comparing the dumped text also fixes
    // the key order, role before content.
    EXPECT_EQ(messages.dump(), Json::array({{{"role", "user"}, {"content", prompt}}}).dump());
}

TEST(ReplySpan, FirstOpenToLastClose) {
    struct Case {
        const char* reply;
        std::optional<std::string> span;
    };
    // The span is purely positional. Braces inside strings count like any others, a closing brace
    // ahead of the first opening one is skipped, and two objects in a row come back as one span
    // even though together they are not a single JSON value.
    const Case cases[] = {
        {"no braces here", std::nullopt},
        {"} before {", std::nullopt},
        {"only { open", std::nullopt},
        {"only } close", std::nullopt},
        {"{}", "{}"},
        {"```json\n{\"action\": \"BUY\"}\n```", "{\"action\": \"BUY\"}"},
        {"Here: {\"a\": 1} hope it helps", "{\"a\": 1}"},
        {"{\"a\": 1}\n{\"b\": 2}", "{\"a\": 1}\n{\"b\": 2}"},
        {"{\"reason\": \"区间 {2300} 到 {2350}\"}", "{\"reason\": \"区间 {2300} 到 {2350}\"}"},
        {"} x {\"a\": {\"b\": 1}} y", "{\"a\": {\"b\": 1}}"},
    };
    for (const auto& c : cases) {
        const auto got = autotrade::json_span(c.reply);
        // Copies the span into a string so that both sides are the same optional type and an
        // absent span compares as nullopt.
        EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.span) << c.reply;
    }
}

// ---- reading the signal ----

TEST(SignalFields, ConfidenceActionAndLevels) {
    const Json s =
        Json::parse(R"({"action": "BUY", "confidence": 69.9, "suggested_sl": 0, "suggested_tp": 2400})");
    EXPECT_DOUBLE_EQ(autotrade::signal_confidence(s), 69.9);
    EXPECT_EQ(autotrade::signal_action(s), "BUY");
    // A level of 0 is a value that was given, distinct from the empty optional that a missing key
    // yields below.
    EXPECT_EQ(autotrade::signal_level(s, "suggested_sl"), 0.0);
    EXPECT_EQ(autotrade::signal_level(s, "suggested_tp"), 2400.0);

    EXPECT_DOUBLE_EQ(autotrade::signal_confidence(Json::object()), 0) << "missing confidence counts as 0";
    EXPECT_FALSE(autotrade::signal_level(Json::object(), "suggested_sl"));

    // The match is exact: lower case, a leading space or a value of another type gives an empty
    // optional, not an exception.
    for (const char* action : {R"("buy")", R"("NONE")", "1", "null", R"(" BUY")", R"(["BUY"])"})
        EXPECT_FALSE(autotrade::signal_action(Json::parse(std::string("{\"action\": ") + action + "}")))
            << action;
    EXPECT_FALSE(autotrade::signal_action(Json::object()));
    EXPECT_EQ(autotrade::signal_action(Json::parse(R"({"action": "SELL"})")), "SELL");

    // Unlike the action, a confidence of the wrong type throws; only a missing one falls back to
    // 0. The type matters, since the JSON library's own exceptions do not derive from
    // std::runtime_error and would fail this check if they came through.
    for (const char* c : {R"("high")", "null", "true", "[70]"})
        EXPECT_THROW(autotrade::signal_confidence(Json::parse(std::string("{\"confidence\": ") + c + "}")),
                     std::runtime_error)
            << c;
}

TEST(SignalFields, BadLevelsThrowWithTheValue) {
    Json inf = Json::object();
    // Set in code because JSON text has no way to write infinity.
    inf["suggested_sl"] = std::numeric_limits<double>::infinity();
    struct Case {
        Json signal;
        const char* shown;
    };
    const Case cases[] = {
        {Json::parse(R"({"suggested_sl": "abc"})"), "'abc'"},
        {Json::parse(R"({"suggested_sl": -1})"), "-1"},
        {Json::parse(R"({"suggested_sl": null})"), "None"},
        {Json::parse(R"({"suggested_sl": true})"), "True"},
        {Json::parse(R"({"suggested_sl": "2345.5"})"), "'2345.5'"},
        {inf, "inf"},
    };
    // The message has to name the field and show the value in Python spelling, such as None, True
    // or a quoted string. A number inside a string is refused, not converted.
    for (const auto& c : cases) {
        try {
            autotrade::signal_level(c.signal, "suggested_sl");
            ADD_FAILURE() << c.signal.dump() << " accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("suggested_sl"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.shown), std::string::npos) << e.what();
        }
    }
}

// ---- execution pieces ----

TEST(FallbackLevel, DistancesInPointsFromThePrice) {
    struct Case {
        bool buy, stop_loss;
        double price, distance;
        double expected;
    };
    // The offset is distance times point: 200 * 0.01 = 2.00 and 400 * 0.01 = 4.00. It is
    // subtracted when both flags are equal and added when they differ, since a SELL swaps the
    // sides of stop and target. A distance of zero or less gives 0, meaning no level is derived.
    const Case cases[] = {
        {true, true, 2345.60, 200, 2343.60},    // BUY stop below the ask
        {true, false, 2345.60, 400, 2349.60},   // BUY target above it
        {false, true, 2345.10, 200, 2347.10},   // SELL stop above the bid
        {false, false, 2345.10, 400, 2341.10},  // SELL target below it
        {true, true, 2345.60, 0, 0},           {false, false, 2345.10, -5, 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(autotrade::fallback_level(c.buy, c.stop_loss, c.price, c.distance, 0.01, 2),
                         c.expected)
            << c.buy << c.stop_loss << " " << c.distance;
    // Five digits: 200 * 0.00001 = 0.002 below the price. Rounding to two digits would lose the
    // level.
    EXPECT_DOUBLE_EQ(autotrade::fallback_level(true, true, 1.08512, 200, 0.00001, 5), 1.08312);
}

TEST(TradeNote, FourLines) {
    // Has no reason, so the note falls back to its default text. The confidence keeps the form it
    // had in the signal: 80 here, 75.0 in the second signal.
    const Json signal = Json::parse(R"({"action": "BUY", "confidence": 80})");
    EXPECT_EQ(
        autotrade::trade_note("BUY", 0.1, "XAUUSD", signal, Json(2343.6), Json(2349.6)),
        "🤖 自动交易: BUY 0.1手 XAUUSD\n📊 理由: AI信号\n🎯 置信度: 80%\n📈 止损: "
        "2343.6, "
        "止盈: "
        "2349.6");
    // Braces in the reason have to reach the note unchanged, not be taken as format placeholders.
    // The volume is passed as 1 but shown as 1.0, while the whole-number levels stay without
    // decimals.
    const Json full = Json::parse(R"({"action": "SELL", "reason": "阻力 {2350}", "confidence": 75.0})");
    EXPECT_EQ(
        autotrade::trade_note("SELL", 1, "EURUSD", full, Json(0), Json(2300)),
        "🤖 自动交易: SELL 1.0手 EURUSD\n📊 理由: 阻力 {2350}\n🎯 置信度: 75.0%\n📈 "
        "止损: "
        "0, "
        "止盈: "
        "2300");
}

TEST(RefusalNote, CountOrNone) {
    autotrade::AutoOrderResult open;
    open.Total_positions = "2";
    EXPECT_EQ(autotrade::refusal_note(open), "Total_positions=2");
    // Leaves the count unset, which is shown as None; the error text does not appear in the note.
    autotrade::AutoOrderResult not_connected;
    not_connected.error = "MT5未连接";
    EXPECT_EQ(autotrade::refusal_note(not_connected), "Total_positions=None");
}

TEST(TradeRecord, SignalsOwnValuesOrDefaults) {
    autotrade::AutoOrderResult done;
    done.success = true;
    done.price = 2345.62;
    // The record takes its levels from the signal and its price from the order result. Numbers
    // keep their JSON kind, so 2340 stays an integer beside 2360.5.
    const Json full = Json::parse(
        R"({"action": "BUY", "confidence": 80, "reason": "r", "suggested_sl": 2340, "suggested_tp": 2360.5})");
    EXPECT_EQ(
        autotrade::trade_record("2026-03-02 10:15:00", full, "XAUUSD", 0.1, done).dump(),
        R"({"timestamp":"2026-03-02 10:15:00","symbol":"XAUUSD","action":"BUY","volume":0.1,"price":2345.62,)"
        R"("confidence":80,"reason":"r","sl":2340,"tp":2360.5})");
    // With nothing to copy, the action becomes null, the reason an empty string and the numbers an
    // integer 0, but every key is still written.
    autotrade::AutoOrderResult no_price;
    no_price.success = true;
    EXPECT_EQ(autotrade::trade_record("t", Json::object(), "X", 1, no_price).dump(),
              R"({"timestamp":"t","symbol":"X","action":null,"volume":1.0,"price":0,)"
              R"("confidence":0,"reason":"","sl":0,"tp":0})");
}

// A reason `levels` arrays deep around one text.
Json deep_reason(int levels) {
    Json v = "r";
    // Wraps from the inside out, so 2 levels give [["r"]] and 0 levels the bare text. The moves
    // matter: copying the value at each step would recurse through all the levels built so far.
    for (int i = 0; i < levels; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(v));
        v = std::move(outer);
    }
    return v;
}

// Signals reach the notes and records already bounded; the walks over them
// hold anyway, without the stack.
TEST(TradeRecord, DeepValuesAreCopiedAndShownWithoutRecursion) {
    autotrade::AutoOrderResult done;
    done.success = true;
    Json signal = Json::object();
    signal["reason"] = deep_reason(200'000);
    // One bracket pair per level, with the inner text quoted as Python shows a string inside a
    // list.
    const std::string shown = std::string(200'000, '[') + "'r'" + std::string(200'000, ']');
    const Json record = autotrade::trade_record("t", signal, "X", 1, done);
    EXPECT_EQ(base::py_text(record.at("reason")), shown);
    const std::string note = autotrade::trade_note("BUY", 1, "X", signal, Json(0), Json(0));
    EXPECT_NE(note.find("📊 理由: " + shown + "\n"), std::string::npos);
}

TEST(ParseSignal, NestingDeeperThan64LevelsIsRefused) {
    const auto nested = [](int levels) { return testsupport::nested_object(R"("action": "BUY", )", levels); };
    EXPECT_EQ(autotrade::parse_signal(nested(64)).at("action"), "BUY");
    // 65 is the first depth past the limit. The far larger depths show that the refusal arrives as
    // an exception and not as an exhausted stack.
    for (const int levels : {65, 20'000, 200'000}) {
        SCOPED_TRACE(levels);
        try {
            const Json signal = autotrade::parse_signal(nested(levels));
            ADD_FAILURE() << "read as a signal";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "信号的嵌套超过 64 层");
        }
    }
    // Other faults keep the parser's own text.
    try {
        const Json signal = autotrade::parse_signal("{action: BUY}");
        ADD_FAILURE() << "read as a signal";
    } catch (const std::runtime_error& e) {
        // rfind from position 0 tests for a prefix. Catching std::runtime_error also shows that
        // the library's parse error was passed on under that type with its text kept.
        EXPECT_EQ(std::string(e.what()).rfind("[json.exception.parse_error.101]", 0), 0u) << e.what();
    }
}

TEST(LotSize, RiskBasedWithGuards) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double equity, risk, confidence, distance, contract, point, volume_max;
        double expected;
    };
    // Lots are equity * risk * confidence / 100, divided by distance * contract * point. The
    // example gives 10000 * 0.02 * 0.8 = 160 over 200 * 100 * 0.01 = 200, so 0.8. The raised row
    // computes 1 / 200 = 0.005 and is lifted to 0.01. Inputs that cannot give a usable quotient,
    // infinite equity included, end at the minimum of 0.01 and not at the cap.
    const Case cases[] = {
        {"example", 10000, 0.02, 80, 200, 100, 0.01, 100, 0.8},
        {"capped by volume_max", 1e7, 0.02, 100, 200, 100, 0.01, 5, 5},
        {"volume_max 0 caps at 1.0", 1e7, 0.02, 100, 200, 100, 0.01, 0, 1.0},
        {"raised to 0.01", 100, 0.02, 50, 200, 100, 0.01, 100, 0.01},
        {"stop distance 0", 10000, 0.02, 80, 0, 100, 0.01, 100, 0.01},
        {"negative stop distance", 10000, 0.02, 80, -10, 100, 0.01, 100, 0.01},
        {"point value 0", 10000, 0.02, 80, 200, 0, 0.01, 100, 0.01},
        {"negative point", 10000, 0.02, 80, 200, 100, -0.01, 100, 0.01},
        {"infinite equity", inf, 0.02, 80, 200, 100, 0.01, 100, 0.01},
        {"nan confidence", 10000, 0.02, std::nan(""), 200, 100, 0.01, 100, 0.01},
        // 0.125 lots: ties go to the even hundredth.
        {"ties to even", 100, 0.25, 100, 200, 1, 1, 100, 0.12},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(autotrade::lot_size(c.equity, c.risk, c.confidence, c.distance, c.contract, c.point,
                                             c.volume_max),
                         c.expected)
            << c.name;
}

}  // namespace
