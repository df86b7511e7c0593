// One analysis pass on the simulated terminal: its order of steps, the
// model's reply, and the execution of the signal.
#include <cmath>
#include <limits>

#include "autotrade/engine_fixture.hpp"
#include "base/pytext.hpp"

namespace enginetest {
namespace {

namespace sim = mt5::sim;

// First line of the note a pass writes about the model's answer, whether or not an order follows.
const std::string kSignalNote = "🤖 自动交易信号\n";

std::size_t count_notes(const FakeHost& host, const std::string& prefix) {
    std::size_t n = 0;
    // rfind with position 0 can match at the start alone, so this is a plain "starts with" test.
    for (const auto& t : host.note_texts()) n += t.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

using PassTest = EngineTest;

// Pins the defaults the other tests build on: the floor of 70, five trades a day, and stop and
// target distances of 200 and 400 points.
TEST_F(PassTest, StatisticsAndSettingsOfANewEngine) {
    auto& e = make_engine();
    // Compared as text, so the order of the keys and the form of the numbers count too.
    // last_analysis is null until a pass has run.
    EXPECT_EQ(e.get_statistics().dump(),
              R"({"running":false,"enabled":false,"daily_trades":0,"max_daily_trades":5,"total_signals":0,)"
              R"("last_analysis":null})");
    EXPECT_EQ(
        e.get_config().dump(),
        R"({"enabled":false,"interval":60,"min_confidence":70,"max_daily_trades":5,"risk_per_trade":0.02,)"
        R"("use_atr":false,"atr_multiplier":1.5,"enable_sl_tp":true,"fixed_sl":200,"fixed_tp":400})");
    EXPECT_TRUE(host.notes().empty());
}

// Walks one engine through a row of updates, each building on the last: a key that an update lacks
// must keep its value, and that includes "enabled".
TEST_F(PassTest, UpdateConfigMergesAndTakesEnabled) {
    auto& e = make_engine();
    e.update_config(Json{{"interval", 120}, {"extra", "x"}});
    EXPECT_FALSE(e.auto_trade_enabled());
    e.update_config(Json{{"enabled", true}});
    EXPECT_TRUE(e.auto_trade_enabled());
    const Json c = e.get_config();
    EXPECT_EQ(c["interval"], 120);
    EXPECT_EQ(c["extra"], "x");
    EXPECT_EQ(c["min_confidence"], 70) << "keys the update lacks keep their values";
    e.update_config(Json{{"max_daily_trades", 7}});
    EXPECT_TRUE(e.auto_trade_enabled()) << "a merge that leaves enabled true keeps analysis on";
    EXPECT_EQ(e.get_statistics()["max_daily_trades"], 7);
    e.update_config(Json{{"enabled", false}});
    EXPECT_FALSE(e.auto_trade_enabled());
    // Only an object can be merged; an array is refused with an exception.
    EXPECT_THROW(e.update_config(Json::array()), std::invalid_argument);
}

// Follows one good signal all the way: position on the terminal, daily count, history record, both
// notes, console line and the request that began it.
TEST_F(PassTest, FilledBuyIsCountedRecordedAndNoted) {
    auto& e = make_engine();
    e._analyze_and_trade();
    ASSERT_EQ(positions().size(), 1u);
    const auto p = positions()[0];
    EXPECT_EQ(p.type, mt5::POSITION_TYPE_BUY);
    EXPECT_DOUBLE_EQ(p.sl, 2330.5);
    EXPECT_DOUBLE_EQ(p.tp, 2370);
    EXPECT_EQ(p.magic, 999888u);
    EXPECT_EQ(e.daily_trades(), 1);
    ASSERT_EQ(e.signal_history().size(), 1u);
    Json record = e.signal_history()[0];
    // The time of day is formatted from the test's clock, not the real one, so the text can be
    // matched exactly.
    EXPECT_EQ(record["timestamp"], "2026-03-02 " + base::format_local(clock_->now(), "%H:%M:%S"));
    // The timestamp was checked above; it and the price are taken out so that the rest can be
    // compared as one string.
    record.erase("timestamp");
    record.erase("price");
    // The record renames the signal's suggested_sl and suggested_tp to sl and tp. The volume is
    // the window's lot size, 0.1.
    EXPECT_EQ(
        record.dump(),
        R"({"symbol":"XAUUSD","action":"BUY","volume":0.1,"confidence":80,"reason":"突破","sl":2330.5,"tp":2370})");
    // The order matters: the signal is noted before the trade is tried, the trade once it is
    // filled.
    EXPECT_EQ(host.note_texts(),
              (std::vector<std::string>{
                  kSignalNote + "{'action': 'BUY', 'confidence': 80, 'reason': '突破', "
                                "'suggested_sl': 2330.5, 'suggested_tp': 2370}",
                  "🤖 自动交易: BUY 0.1手 XAUUSD\n📊 理由: 突破\n🎯 置信度: 80%\n📈 "
                  "止损: 2330.5, 止盈: 2370"}));
    for (const auto& n : host.notes()) EXPECT_EQ(n.sender, "system");
    EXPECT_EQ(console.count("{'action': 'BUY'"), 1u) << "the parsed signal once on the console";

    // The same pass seen from the model's side: one user message, whose text carries the symbol,
    // price and trend.
    const Json request = model.last_request();
    EXPECT_EQ(request["model"], "qwen-turbo");
    EXPECT_EQ(request["result_format"], "message");
    ASSERT_EQ(request["messages"].size(), 1u);
    EXPECT_EQ(request["messages"][0]["role"], "user");
    const std::string prompt = request["messages"][0]["content"];
    EXPECT_NE(prompt.find("品种: XAUUSD\n当前价格: 2345.60000\n趋势: UP\n"), std::string::npos) << prompt;
}

// Levels sent for each side, with the signal's own and with the settings'
// distances (200 and 400 points of 0.01 from the quote the order takes).
TEST_F(PassTest, LevelsForEachSide) {
    struct Case {
        const char* signal;
        int type;
        double sl, tp;
        const char* levels_note;
        Json record_sl, record_tp;
    };
    // Without levels a buy counts from the ask: 2345.60 - 200 x 0.01 = 2343.60 and 2345.60 + 400 x
    // 0.01 = 2349.60. A sell counts from the bid: 2345.10 + 2 = 2347.10 and 2345.10 - 4 = 2341.10.
    // An explicit target of 0 is sent as 0, while a missing one gets the settings' distance. The
    // record keeps the signal's own levels, so it shows 0 where the settings supplied them.
    const Case cases[] = {
        {R"({"action": "BUY", "confidence": 75, "suggested_sl": 2330, "suggested_tp": 2370.25})",
         mt5::POSITION_TYPE_BUY, 2330, 2370.25, "📈 止损: 2330, 止盈: 2370.25", 2330, 2370.25},
        {R"({"action": "BUY", "confidence": 75})", mt5::POSITION_TYPE_BUY, 2343.60, 2349.60,
         "📈 止损: 2343.6, 止盈: 2349.6", 0, 0},
        {R"({"action": "SELL", "confidence": 75, "suggested_sl": 2360.5, "suggested_tp": 2320})",
         mt5::POSITION_TYPE_SELL, 2360.5, 2320, "📈 止损: 2360.5, 止盈: 2320", 2360.5, 2320},
        {R"({"action": "SELL", "confidence": 75})", mt5::POSITION_TYPE_SELL, 2347.10, 2341.10,
         "📈 止损: 2347.1, 止盈: 2341.1", 0, 0},
        {R"({"action": "SELL", "confidence": 75, "suggested_tp": 0})", mt5::POSITION_TYPE_SELL, 2347.10, 0,
         "📈 止损: 2347.1, 止盈: 0", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        // A new engine for each case, so that its history holds this case's record alone.
        make_engine();
        host.clear_notes();
        // The order entry refuses while any position is open, so the last case's position has to
        // go first.
        for (const auto& p : positions()) sim::close_position(p.ticket);
        sim::set_tick("XAUUSD", 2345.10, 2345.60);
        engine->_execute_trade(Json::parse(c.signal), market());
        ASSERT_EQ(positions().size(), 1u);
        EXPECT_EQ(positions()[0].type, c.type);
        // The levels come from decimal arithmetic on doubles, so they are compared with a
        // tolerance.
        EXPECT_NEAR(positions()[0].sl, c.sl, 1e-9);
        EXPECT_NEAR(positions()[0].tp, c.tp, 1e-9);
        ASSERT_EQ(host.notes().size(), 1u);
        const std::string note = host.notes()[0].text;
        // Takes the text after the last line break, which is the line with the levels.
        EXPECT_EQ(note.substr(note.rfind('\n') + 1), c.levels_note);
        ASSERT_EQ(engine->signal_history().size(), 1u);
        EXPECT_EQ(engine->signal_history()[0]["sl"], c.record_sl);
        EXPECT_EQ(engine->signal_history()[0]["tp"], c.record_tp);
    }
}

// A refused order leaves one short note and no other trace: no count, no record, no position.
TEST_F(PassTest, RefusalsNoteTheOpenPositionsOrNone) {
    struct Case {
        int outside_positions;
        bool connected;
        const char* note;
    };
    // The disconnected case gives None because the entry returns before it counts the positions.
    const Case cases[] = {
        {2, true, "Total_positions=2"}, {1, true, "Total_positions=1"}, {0, false, "Total_positions=None"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        for (const auto& p : positions()) sim::close_position(p.ticket);
        // Positions in EURUSD block an order for XAUUSD: the entry counts them all, whatever the
        // symbol.
        for (int i = 0; i < c.outside_positions; ++i) sim::add_position({.symbol = "EURUSD", .volume = 0.01});
        host.connected = c.connected;
        make_engine();
        host.clear_notes();
        engine->_execute_trade(Json::parse(kBuy), market());
        EXPECT_EQ(host.note_texts(), std::vector<std::string>{c.note});
        EXPECT_EQ(engine->daily_trades(), 0);
        EXPECT_TRUE(engine->signal_history().empty());
        EXPECT_EQ(static_cast<int>(positions().size()), c.outside_positions);
    }
}

// Here the order does reach the terminal and is turned down there. The result has an error but no
// position count, so the note says None and does not show the terminal's "No money".
TEST_F(PassTest, TerminalRefusalIsNotedAndNotCounted) {
    auto& e = make_engine();
    sim::force_send(sim::SendOutcome::result(mt5::TRADE_RETCODE_NO_MONEY, "No money"));
    e._execute_trade(Json::parse(kBuy), market());
    EXPECT_EQ(host.note_texts(), std::vector<std::string>{"Total_positions=None"});
    EXPECT_EQ(e.daily_trades(), 0);
    EXPECT_TRUE(e.signal_history().empty());
}

// Signals that must place nothing. `error` says whether the step throws
// (the loop's console line) or ends quietly.
TEST_F(PassTest, SignalsThatPlaceNothing) {
    struct Case {
        const char* signal;
        bool error;
    };
    // The action must be exactly "BUY" or "SELL"; lower case, a number or a missing key ends
    // quietly. A valid action with a bad level throws instead: text, a negative number, null and
    // false are all refused, although the number 0 is accepted as a target.
    const Case cases[] = {
        {R"({"action": "buy", "confidence": 90})", false},
        {R"({"action": "NONE", "confidence": 90})", false},
        {R"({"action": 1, "confidence": 90})", false},
        {R"({"confidence": 90})", false},
        {R"({"action": "BUY", "confidence": 90, "suggested_sl": "abc"})", true},
        {R"({"action": "BUY", "confidence": 90, "suggested_sl": -1})", true},
        {R"({"action": "BUY", "confidence": 90, "suggested_sl": null})", true},
        {R"({"action": "SELL", "confidence": 90, "suggested_tp": false})", true},
    };
    // One engine serves all the cases, since none of them may leave anything behind.
    auto& e = make_engine();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        host.clear_notes();
        const Json signal = Json::parse(c.signal);
        if (c.error)
            EXPECT_THROW(e._execute_trade(signal, market()), std::runtime_error);
        else
            EXPECT_NO_THROW(e._execute_trade(signal, market()));
        EXPECT_TRUE(host.notes().empty());
    }
    // The window lists even refused orders, so an empty list proves that the order entry was not
    // called.
    EXPECT_TRUE(host.orders().empty());
    EXPECT_TRUE(positions().empty());
}

// A lot size that was read but cannot be traded ends the step quietly; one that cannot be read
// throws. NaN has its own case because every ordered comparison with it is false, so a test such
// as `lots <= 0` would let it through.
TEST_F(PassTest, LotSizeFromTheWindow) {
    auto& e = make_engine();
    for (std::optional<double> lots : {std::optional<double>(0), std::optional<double>(-0.1),
                                       std::optional<double>(std::nan("")), std::optional<double>()}) {
        host.set_volume(lots);
        if (lots)
            EXPECT_NO_THROW(e._execute_trade(Json::parse(kBuy), market()));
        else
            EXPECT_THROW(e._execute_trade(Json::parse(kBuy), market()), std::runtime_error)
                << "unreadable lot size";
    }
    // The lot size is still unreadable from the last round of the loop. The window reports that it
    // is closing before it looks at the lot size, so this call must not throw.
    host.set_closing();
    EXPECT_NO_THROW(e._execute_trade(Json::parse(kBuy), market())) << "the window is closing";
    EXPECT_TRUE(host.orders().empty());
    EXPECT_TRUE(host.notes().empty());
}

// The history is capped at 100 records and runs from newest to oldest.
TEST_F(PassTest, RecordsKeepTheNewestHundred) {
    auto& e = make_engine();
    const auto m = market();
    autotrade::AutoOrderResult done;
    // A hand-made fill, so records can be added without going through the terminal or the daily
    // limit.
    done.success = true;
    // The prices run from 2000 to 2100. The 101st record pushes out the one at 2000, which leaves
    // 2100 in front and 2001 at the back.
    for (int i = 0; i < 101; ++i) {
        done.price = 2000.0 + i;
        e._record_trade(Json::parse(kBuy), m, 0.1, done);
    }
    const auto history = e.signal_history();
    ASSERT_EQ(history.size(), 100u);
    EXPECT_EQ(history.front()["price"], 2100.0);
    EXPECT_EQ(history.back()["price"], 2001.0) << "the oldest record went";
    // This figure follows the capped history, so it stays at 100 after 101 records.
    EXPECT_EQ(e.get_statistics()["total_signals"], 100);
}

// ---- the pass ----

TEST_F(PassTest, DailyLimitAndNewDay) {
    auto& e = make_engine();
    e.update_config(Json{{"max_daily_trades", 1}});
    // Uses up the day's one trade.
    e._analyze_and_trade();
    EXPECT_EQ(e.daily_trades(), 1);
    // With the position closed, an open position cannot be what stops the next pass, so the limit
    // is tested alone.
    for (const auto& p : positions()) sim::close_position(p.ticket);

    const int reads = host.symbol_reads();
    e._analyze_and_trade();
    EXPECT_EQ(model.calls(), 1) << "at the limit: no model request";
    EXPECT_EQ(host.symbol_reads(), reads) << "at the limit: nothing read";
    EXPECT_TRUE(positions().empty());

    // Moves the test's clock to the next day; no real time passes.
    clock_->advance(std::chrono::hours(24));
    sim::set_tick("XAUUSD", 2345.10, 2345.60);
    e._analyze_and_trade();
    EXPECT_EQ(model.calls(), 2) << "a new day resets the count before the limit test";
    // The count went back to 0 and the new trade made it 1. Without the reset the pass would have
    // stopped at the limit.
    EXPECT_EQ(e.daily_trades(), 1);
    EXPECT_EQ(positions().size(), 1u);
}

// Zero is a real limit, not a sign for "no limit": the count of 0 has already reached it, so the
// pass stops before it reads the symbol.
TEST_F(PassTest, LimitZeroDoesNothing) {
    auto& e = make_engine();
    e.update_config(Json{{"max_daily_trades", 0}});
    e._analyze_and_trade();
    EXPECT_EQ(model.calls(), 0);
    EXPECT_EQ(host.symbol_reads(), 0);
    EXPECT_TRUE(host.notes().empty());
}

// Without market data the pass must end before the model is asked and without a note. Missing data
// leaves no console line; a throwing terminal leaves one for each attempt.
TEST_F(PassTest, NoMarketDataEndsQuietly) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool console_line;
    };
    const Case cases[] = {
        {"no bars", [] { sim::set_bars_missing("XAUUSD", true); }, false},
        {"19 bars",
         [] {
             sim::set_bars("XAUUSD", mt5::TIMEFRAME_H1,
                           sim::bar_series(sim::BarShape::flat, 19, 2300.0, 0, mt5test::kStartSeconds));
         },
         false},
        {"no tick", [] { sim::set_tick_missing("XAUUSD", true); }, false},
        {"no symbol record", [] { sim::fail("symbol_info", mt5::RES_E_NOT_FOUND); }, false},
        {"terminal throws", [] { sim::throw_from("copy_rates_from_pos", "IPC broken"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the fault set by the case before. The reset is followed by a new initialize and
        // by 50 good bars, so the fault arranged next is the only thing wrong.
        sim::reset(options());
        ASSERT_TRUE(mt5::initialize());
        sim::set_bars("XAUUSD", mt5::TIMEFRAME_H1,
                      sim::bar_series(sim::BarShape::rising, 50, 2300.0, 1.0, mt5test::kStartSeconds));
        c.arrange();
        console.clear();
        auto& e = make_engine();
        host.clear_notes();
        // The exception of the last case is caught inside this call too: it returns empty rather
        // than throwing.
        EXPECT_FALSE(e._get_market_data("XAUUSD"));
        e._analyze_and_trade();
        EXPECT_EQ(model.calls(), 0);
        EXPECT_TRUE(host.notes().empty());
        // Two lines, because the data is fetched twice: by the direct call and by the pass.
        EXPECT_EQ(console.count("获取市场数据错误: "), c.console_line ? 2u : 0u);
        if (c.console_line) {
            EXPECT_TRUE(console.contains("IPC broken"));
        }
    }
}

// The signal is noted before its confidence is looked at, so even a signal that is dropped, or one
// that makes the pass throw, leaves its note.
TEST_F(PassTest, SignalNoteThenConfidenceFloor) {
    struct Case {
        const char* name;
        std::function<void(FakeModel&)> script;
        std::string note;  // after the signal note's first line
        bool ordered;
        bool error;
    };
    // The floor is inclusive: 70 trades and 69.9 does not. A missing confidence is treated as too
    // low and ends quietly, while one that is text throws.
    const Case cases[] = {
        {"no signal", [](FakeModel& m) { m.answer("", 500); }, "None", false, false},
        {"empty object", [](FakeModel& m) { m.answer("{}"); }, "{}", false, false},
        {"confidence 69.9", [](FakeModel& m) { m.answer(R"({"action": "BUY", "confidence": 69.9})"); },
         "{'action': 'BUY', 'confidence': 69.9}", false, false},
        {"confidence 70", [](FakeModel& m) { m.answer(R"({"action": "BUY", "confidence": 70})"); },
         "{'action': 'BUY', 'confidence': 70}", true, false},
        {"confidence missing", [](FakeModel& m) { m.answer(R"({"action": "BUY"})"); }, "{'action': 'BUY'}",
         false, false},
        {"confidence high", [](FakeModel& m) { m.answer(R"({"action": "BUY", "confidence": "high"})"); },
         "{'action': 'BUY', 'confidence': 'high'}", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A position left by the "confidence 70" case would block orders in later cases and spoil
        // their count.
        for (const auto& p : positions()) sim::close_position(p.ticket);
        // Drops earlier answers, which would otherwise be served before this case's own.
        model.reset();
        c.script(model);
        auto& e = make_engine();
        host.clear_notes();
        if (c.error)
            EXPECT_THROW(e._analyze_and_trade(), std::runtime_error);
        else
            EXPECT_NO_THROW(e._analyze_and_trade());
        ASSERT_FALSE(host.notes().empty());
        EXPECT_EQ(host.notes()[0].text, kSignalNote + c.note);
        EXPECT_EQ(positions().size(), c.ordered ? 1u : 0u);
        // The colon in the prefix sets the trade note apart from the signal note, which begins
        // with the same words.
        EXPECT_EQ(count_notes(host, "🤖 自动交易: "), c.ordered ? 1u : 0u);
    }
}

// The symbol read at the start must hold for the whole pass; reading it again for the order would
// trade EURUSD on an analysis of XAUUSD.
TEST_F(PassTest, SymbolReadOncePerPass) {
    auto& e = make_engine();
    // The trader picks another symbol while the model thinks.
    model.on_next_call([this] { host.set_symbol("EURUSD"); });
    e._analyze_and_trade();
    EXPECT_EQ(host.symbol_reads(), 1);
    ASSERT_EQ(host.orders().size(), 1u);
    EXPECT_EQ(host.orders()[0].symbol, "XAUUSD");
    EXPECT_EQ(positions().at(0).symbol, "XAUUSD");
}

// A closing window gives no symbol, so the pass has nothing to analyse and ends without an error.
TEST_F(PassTest, WindowClosingEndsThePass) {
    auto& e = make_engine();
    host.set_closing();
    e._analyze_and_trade();
    EXPECT_EQ(model.calls(), 0);
    EXPECT_TRUE(host.notes().empty());
}

// ---- the model's reply ----

TEST_F(PassTest, ReplyTable) {
    // 2 << 20 is 2,097,152 characters. The case below holds it by reference, so it has to live as
    // long as the table.
    const std::string big_prose(2 << 20, 'x');
    struct Case {
        const char* name;
        std::function<dashscope::Response()> answer;
        std::optional<std::string> signal;  // plain text form
        bool console_error;
    };
    // The rows fit one rule: what lies between the first "{" and the last "}" is parsed. Two
    // objects in a row are thus taken as one text and fail, while braces inside a reason do no
    // harm. With no such span there is quietly no signal, as with an error status; text that does
    // not parse and a request that throws each leave a console line.
    const Case cases[] = {
        {"no braces", [] { return reply("I cannot decide."); }, std::nullopt, false},
        {"} before {", [] { return reply("} oops {"); }, std::nullopt, false},
        {"two objects", [] { return reply(R"({"action": "BUY"} {"action": "SELL"})"); }, std::nullopt, true},
        {"fenced", [] { return reply("```json\n{\"action\": \"SELL\", \"confidence\": 75}\n```"); },
         "{'action': 'SELL', 'confidence': 75}", false},
        {"prose around", [] { return reply("好的：{\"action\": \"NONE\"} 以上。"); }, "{'action': 'NONE'}",
         false},
        {"braces in reason", [] { return reply(R"({"reason": "区间 {2300, 2350}", "confidence": 75.0})"); },
         "{'reason': '区间 {2300, 2350}', 'confidence': 75.0}", false},
        {"empty object", [] { return reply("{}"); }, "{}", false},
        // Beyond the range of a double: the reader refuses it, so no order can follow.
        {"suggested_sl 1e400",
         [] { return reply(R"({"action": "BUY", "confidence": 90, "suggested_sl": 1e400})"); }, std::nullopt,
         true},
        {"not json inside", [] { return reply("{action: BUY}"); }, std::nullopt, true},
        {"2 MiB of prose", [&] { return reply(big_prose + R"({"action": "BUY"})" + big_prose); },
         "{'action': 'BUY'}", false},
        {"status 500", [] { return reply("", 500); }, std::nullopt, false},
        {"status 401", [] { return reply("", 401); }, std::nullopt, false},
        {"time-out", []() -> dashscope::Response { throw dashscope::Error("Timeout was reached"); },
         std::nullopt, true},
    };
    auto& e = make_engine();
    const auto m = market();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.reset();
        // Takes a function rather than a text, since the time-out case has to throw from inside
        // the call.
        model.answer_with(c.answer);
        console.clear();
        const auto signal = e._get_ai_signal("XAUUSD", m);
        // Both sides are optional, so "no signal" stays distinct from an empty object, whose text
        // is "{}".
        EXPECT_EQ(signal ? std::optional<std::string>(base::py_text(*signal)) : std::nullopt, c.signal);
        EXPECT_EQ(console.count("获取AI信号错误: "), c.console_error ? 1u : 0u);
        if (signal) {
            // A good reply prints the signal and nothing else.
            EXPECT_EQ(console.lines(), std::vector<std::string>{base::py_text(*signal)});
        }
    }
}

// Whatever goes wrong in the sizing, the answer is the smallest lot, 0.01, and not an exception.
TEST_F(PassTest, CalculateVolumeGuards) {
    auto& e = make_engine();
    const auto m = market();
    const double equity = mt5::account_info()->equity;
    // XAUUSD: contract 100, point 0.01, so one point of one lot is worth 1.
    const double expected = std::min(std::nearbyint(equity * 0.02 / 200 * 0.8 * 100) / 100,
                                     mt5::symbol_info("XAUUSD")->volume_max);
    EXPECT_DOUBLE_EQ(e._calculate_volume(m, Json::parse(R"({"confidence": 80})")), std::max(0.01, expected));
    // Stop 20 points from the price: ten times the lots of 200 points.
    const Json near_stop{{"confidence", 80}, {"suggested_sl", m.current_price - 0.2}};
    // Tests for "more" and not for exactly ten times, because the cap on the volume may cut the
    // larger result.
    EXPECT_GT(e._calculate_volume(m, near_stop),
              e._calculate_volume(m, Json::parse(R"({"confidence": 80})")));
    EXPECT_DOUBLE_EQ(e._calculate_volume(m, Json{{"confidence", 80}, {"suggested_sl", m.current_price}}),
                     0.01)
        << "no stop distance";
    // Text as a stop gives the smallest lot here, whereas _execute_trade throws on it.
    EXPECT_DOUBLE_EQ(e._calculate_volume(m, Json{{"suggested_sl", "abc"}}), 0.01);
    // With no stop in the signal the distance comes from the settings; 0 would mean dividing by
    // zero.
    e.update_config(Json{{"fixed_sl", 0}});
    EXPECT_DOUBLE_EQ(e._calculate_volume(m, Json::object()), 0.01);
    // Back to a usable distance, so that the missing account alone explains the next 0.01.
    e.update_config(Json{{"fixed_sl", 200}});
    sim::fail("account_info", mt5::RES_E_INTERNAL_FAIL);
    EXPECT_DOUBLE_EQ(e._calculate_volume(m, Json::object()), 0.01) << "no account";
    // Lifts the account fault before the next one is set, so each is tested by itself.
    sim::clear_faults();
    sim::throw_from("symbol_info", "boom");
    EXPECT_DOUBLE_EQ(e._calculate_volume(m, Json::object()), 0.01) << "a throwing terminal";
}

}  // namespace
}  // namespace enginetest
