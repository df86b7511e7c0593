/*
 * Checks the JSON reader, the copier and the Python-style printer on values nested far deeper than
 * a recursive walk could bear. The reader is held to a bound of 64 levels and to the parser
 * library's own error texts. Deep inputs come from two helpers, one writing text and one building
 * values without any parsing. Copies are compared through their printed form.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/json_read.hpp"
#include "base/pytext.hpp"

namespace {

using json = nlohmann::ordered_json;
using Fault = base::JsonRead::Fault;

// `levels` arrays, or objects {"a": …}, around 1.
std::string nested_text(int levels, bool objects = false) {
    std::string open = objects ? "{\"a\":" : "[";
    std::string out;
    for (int i = 0; i < levels; ++i) out += open;
    out += "1";
    out.append(static_cast<std::size_t>(levels), objects ? '}' : ']');
    return out;
}

// The same value built without the parser.
json nested_value(int levels) {
    // Wraps from the inside out, an array on even steps and an object on odd ones: 3 levels give
    // [{"k": [1]}].
    json v = 1;
    for (int i = 0; i < levels; ++i) {
        json outer = i % 2 ? json::object() : json::array();
        if (outer.is_object())
            outer["k"] = std::move(v);
        else
            outer.push_back(std::move(v));
        v = std::move(outer);
    }
    return v;
}

TEST(ReadJson, RefusesNestingDeeperThanTheBound) {
    struct Case {
        const char* name;
        std::string text;
        Fault fault;
        std::size_t position;  // where the 65th level opens, counted from 1
    };
    // An object level opens with 5 characters, so the 65th brace stands at 64 * 5 + 1 = 321. In
    // the last case the outer bracket is level 1 and 6 characters come before the nested text, so
    // level 65 opens at 6 + 64 = 70.
    const Case cases[] = {
        {"64 arrays", nested_text(64), Fault::none, 0},
        {"64 objects", nested_text(64, true), Fault::none, 0},
        {"65 arrays", nested_text(65), Fault::too_deep, 65},
        {"65 objects", nested_text(65, true), Fault::too_deep, 64 * 5 + 1},
        {"20,000 arrays", nested_text(20'000), Fault::too_deep, 65},
        {"200,000 arrays", nested_text(200'000), Fault::too_deep, 65},
        {"200,000 unclosed", std::string(200'000, '['), Fault::too_deep, 65},
        // Brackets inside texts are no levels.
        {"brackets in a text", "[\"" + std::string(100, '[') + "\\\"{\"]", Fault::none, 0},
        {"65 after a text", "[\"]]\"," + nested_text(64) + "]", Fault::too_deep, 70},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const base::JsonRead r = base::read_json(c.text);
        EXPECT_EQ(r.fault, c.fault);
        if (c.fault == Fault::none) {
            EXPECT_FALSE(r.value.is_discarded());
        } else {
            EXPECT_TRUE(r.value.is_discarded());
            EXPECT_EQ(r.position, c.position);
        }
    }
}

TEST(ReadJson, SyntaxFaultsKeepTheParsersText) {
    struct Case {
        const char* text;
        int id;
    };
    // The ids are the library's: 101 is a syntax error, 406 a number too large for a double.
    const Case cases[] = {{"{action: BUY}", 101}, {"[1e400]", 406}, {"{} {}", 101}, {"", 101}, {"[1,", 101}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const base::JsonRead r = base::read_json(c.text);
        EXPECT_EQ(r.fault, Fault::syntax);
        EXPECT_EQ(r.error_id, c.id);
        // As the library's own parse throws it.
        try {
            const json parsed = json::parse(c.text);
            ADD_FAILURE() << "parsed as " << parsed.dump();
        } catch (const json::exception& e) {
            EXPECT_EQ(r.error_text, e.what());
        }
    }
    const base::JsonRead ok = base::read_json(R"({"z": 1, "a": [true, null, "x"]})");
    ASSERT_TRUE(ok.ok());
    // The ordered type keeps z before a, as written.
    EXPECT_EQ(ok.value.dump(), R"({"z":1,"a":[true,null,"x"]})");
}

TEST(CopyJson, CopiesDeepValuesWithoutRecursion) {
    const json plain = json::parse(R"({"z": 1, "a": {"n": [1, {"k": "v"}, [], {}]}, "s": "突破", "f": 2.5})");
    EXPECT_EQ(base::copy_json(plain), plain);
    EXPECT_EQ(base::copy_json(json("text")), json("text"));
    EXPECT_EQ(base::copy_json(json::array()), json::array());

    // A deep member before others: the copy's object must not grow under it.
    json deep = json::object();
    // An ordered object keeps its members in a vector. Without this room, adding the later members
    // could relocate the deep one by copying it, and the library's own copy recurses.
    deep.get_ref<json::object_t&>().reserve(3);
    deep["deep"] = nested_value(200'000);
    deep["next"] = 1;
    deep["last"] = json::array({1, 2});
    const json copy = base::copy_json(deep);
    // Compared through the text form: == would recurse.
    EXPECT_EQ(base::py_text(copy), base::py_text(deep));
}

TEST(PyText, DeepValuesNeedNoRecursion) {
    EXPECT_EQ(base::py_text(nested_value(3)), "[{'k': [1]}]");
    // The second argument raises the level bound above 200,000; under the default this text would
    // be refused.
    const std::string text = base::py_text(base::read_json(nested_text(200'000), 1'000'000).value);
    EXPECT_EQ(text, std::string(200'000, '[') + "1" + std::string(200'000, ']'));
}

}  // namespace
