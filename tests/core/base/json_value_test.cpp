// The JSON reader: number kinds, repeated keys, escapes, packed byte arrays and refusals; the shared field
// conversions.
#include "base/json_value.hpp"

#include <gtest/gtest.h>

#include "base/json_fields.hpp"

using namespace korvane::base;

using namespace korvane::base::json;

namespace {
// Parses a text that must be valid. On failure it records the error and returns a default value,
// so the caller goes on without reading an empty optional; ASSERT is no choice here, as it can
// only leave functions that return void.
Value ok(std::string_view text) {
    auto r = parse(text);
    EXPECT_TRUE(r.value.has_value()) << text << ": " << r.error;
    return r.value ? *r.value : Value{};
}
}  // namespace

// The kind follows from how the number is written: a point or an exponent makes a Float even for
// whole values such as 1.0, and a minus sign makes an Int except for -0.
TEST(JsonReader, NumberKinds) {
    EXPECT_EQ(ok("25").kind, Kind::UInt);
    EXPECT_EQ(ok("-3").kind, Kind::Int);
    EXPECT_EQ(ok("-3").i, -3);
    EXPECT_EQ(ok("-0").kind, Kind::UInt);
    EXPECT_EQ(ok("1.0").kind, Kind::Float);
    EXPECT_EQ(ok("1e2").kind, Kind::Float);
    EXPECT_EQ(ok("18446744073709551615").u, 18446744073709551615ull);
    // One above the largest 64-bit unsigned value turns into a Float instead of wrapping or
    // failing. As a power of two, 2^64 is held exactly by a double, so the comparison can be
    // exact.
    const Value big = ok("18446744073709551616");
    EXPECT_EQ(big.kind, Kind::Float);
    EXPECT_EQ(big.f, 18446744073709551616.0);
    EXPECT_EQ(ok("0.1").f, 0.1);
    EXPECT_EQ(ok("-2.5E-3").f, -2.5e-3);
}

// Members are a list in text order, not a map: both entries for "a" stay, and find returns the
// first.
TEST(JsonReader, ObjectsKeepRepeatedKeysInOrder) {
    const Value v = ok(R"({"a":1,"b":{"c":[true,false,null]},"a":"x"})");
    ASSERT_EQ(v.members.size(), 3u);
    EXPECT_EQ(v.members[0].first, "a");
    EXPECT_EQ(v.members[2].second.s, "x");
    EXPECT_EQ(v.find("a")->u, 1u);
    EXPECT_EQ(v.find("b")->find("c")->array_size(), 3u);
}

// The surrogate pair d83d, de00 joins into one character, 0x10000 + (0x3d << 10) + 0x200 =
// 0x1F600, which takes four bytes in UTF-8. Characters written directly pass through unchanged.
TEST(JsonReader, StringEscapes) {
    EXPECT_EQ(ok(R"("a\"b\\c\/d\n\t")").s, "a\"b\\c/d\n\t");
    EXPECT_EQ(ok(R"("\u67ef\u68b5")").s, "柯梵");
    EXPECT_EQ(ok(R"("\ud83d\ude00")").s, "\xF0\x9F\x98\x80");
    EXPECT_EQ(ok("\"柯梵图片\"").s, "柯梵图片");
}

// Arrays of whole numbers from 0 to 255 are held as plain bytes. Callers should read through
// element() and array_size(), which give the same answers in either form.
TEST(JsonReader, ByteArraysArePackedUntilAnotherValueArrives) {
    const Value bytes = ok("[0, 255,7 ,12]");
    EXPECT_TRUE(bytes.packed);
    EXPECT_EQ(bytes.bytes, (std::vector<uint8_t>{0, 255, 7, 12}));
    EXPECT_EQ(bytes.element(1).u, 255u);
    // 256 does not fit a byte and ends the packed form, yet the elements before it stay readable
    // at their old positions. The nested array decides about packing for itself.
    const Value mixed = ok("[1,2,256,3.5,\"x\",[4]]");
    EXPECT_FALSE(mixed.packed);
    ASSERT_EQ(mixed.array_size(), 6u);
    EXPECT_EQ(mixed.element(0).u, 1u);
    EXPECT_EQ(mixed.element(2).u, 256u);
    EXPECT_EQ(mixed.element(3).kind, Kind::Float);
    EXPECT_TRUE(mixed.element(5).packed);
    EXPECT_FALSE(ok("[1.0]").packed);
    EXPECT_FALSE(ok("[1e1]").packed);
    EXPECT_EQ(ok("[]").array_size(), 0u);
}

// Among these are trailing commas, leading zeros, a raw control byte inside a string, half a
// surrogate pair, content after the value and a number too large for a double.
TEST(JsonReader, Refusals) {
    for (const char* bad : {"",      "[1,]",  "{\"a\":1,}", "01",    "[01]",      "1.",      ".5",
                            "-",     "tru",   "nul",        "\"abc", "\"a\x01\"", "\"\\x\"", "\"\\ud800\"",
                            "[1] 2", "{a:1}", "[1 2]",      "+1",    "NaN",       "1e999"}) {
        EXPECT_FALSE(parse(bad).value.has_value()) << bad;
    }
    // Nesting is limited: 600 levels are refused and 500 accepted, so the limit lies somewhere
    // between.
    std::string deep(600, '[');
    deep += std::string(600, ']');
    EXPECT_FALSE(parse(deep).value.has_value());
    std::string fine(500, '[');
    fine += std::string(500, ']');
    EXPECT_TRUE(parse(fine).value.has_value());
}

TEST(JsonReader, LoneSurrogatesMarkTheTopLevelMemberThatHoldsThem) {
    // The column where each lone half ends.
    auto column_after = [](const std::string& text, const std::string& escape, size_t from = 0) {
        return "lone surrogate at line 1 column " +
               std::to_string(text.find(escape, from) + escape.size() + 1);
    };
    const std::string text =
        R"({"a":"x\ud800\u0041","b":{"c":["\udc00","\ud800"]},"d":"\ud83d\ude00","e":"\ud800"})";
    const ParseResult r = parse(text, LoneSurrogates::PerMember);
    ASSERT_TRUE(r.value.has_value()) << r.error;
    // Each entry pairs the index of a top-level member with its first fault. Member 1 holds two
    // lone halves but gets one entry, and member 2 has a whole pair and gets none. The search for
    // member 3 starts at its key, as the same escape occurs earlier in the text.
    const std::vector<std::pair<size_t, std::string>> want = {
        {0, column_after(text, "\\ud800")},
        {1, column_after(text, "\\udc00")},
        {3, column_after(text, "\\ud800", text.find("\"e\""))},
    };
    EXPECT_EQ(r.member_faults, want);
    // The lone half reads as U+FFFD and the escape after it as itself; a whole pair is one character.
    EXPECT_EQ(r.value->find("a")->s,
              "x\xEF\xBF\xBD"
              "A");
    EXPECT_EQ(r.value->find("d")->s, "\xF0\x9F\x98\x80");
    // By default, in a key or outside a top-level object's member the whole text fails.
    EXPECT_EQ(parse(text).error, column_after(text, "\\ud800\\u0041"));
    // In these texts no top-level member's value holds the lone half, so there is nothing to mark
    // and the parse fails even in this mode.
    for (const char* bad : {R"({"\ud800":1})", R"("\ud800")", R"(["\udc00"])"}) {
        EXPECT_FALSE(parse(bad, LoneSurrogates::PerMember).value.has_value()) << bad;
    }
    EXPECT_EQ(parse(R"(["a","\udc00"])", LoneSurrogates::PerMember).error,
              "lone surrogate at line 1 column 13");
}

// Too small a number is rounded to zero, while one too large, such as 1e999, is refused.
TEST(JsonReader, TinyNumbersReadAsZero) {
    EXPECT_EQ(ok("1e-999").f, 0.0);
    EXPECT_EQ(ok("0.000e-400").f, 0.0);
}

// Bytes and other elements are stored apart, and item_pos records where the others stood. For
// element(3) two of those positions, 0 and 2, come before it, so it is bytes[3 - 2], which is 8.
// item() gives null for a position held as a byte, and -0 is kept as an item although its value
// would fit.
TEST(JsonReader, BytesStayPackedAroundOtherElements) {
    const Value v = ok("[1.5,7,300,8,-0]");
    EXPECT_FALSE(v.packed);
    EXPECT_EQ(v.bytes, (std::vector<uint8_t>{7, 8}));
    ASSERT_EQ(v.array_size(), 5u);
    EXPECT_EQ(v.item_pos, (std::vector<size_t>{0, 2, 4}));
    EXPECT_EQ(v.element(1).u, 7u);
    EXPECT_EQ(v.element(2).u, 300u);
    EXPECT_EQ(v.element(3).u, 8u);
    EXPECT_EQ(v.item(0)->f, 1.5);
    EXPECT_EQ(v.item(1), nullptr);
}

TEST(JsonReader, WhatAValueHoldsIsBoundedByItsText) {
    // 300000 empty arrays (3 bytes of text each, a full value each) pass the fixed allowance and the
    // text's share: refused rather than held at fifty times the text's size.
    std::string many = "[";
    for (int k = 0; k < 300000; ++k) many += "[],";
    many += "[]]";
    const auto r = parse(many);
    EXPECT_FALSE(r.value.has_value());
    // A result of 0 from rfind with start 0 means that the error begins with this text; what
    // follows it is left open.
    EXPECT_EQ(r.error.rfind("JSON value too large for its text", 0), 0u) << r.error;
    // The same count of bytes is packed and costs one byte each.
    std::string bytes = "[";
    // Each "12," is three characters, just like "[],", so both texts are about equally long and
    // only the way the elements are stored decides the outcome.
    for (int k = 0; k < 300000; ++k) bytes += "12,";
    bytes += "0]";
    EXPECT_TRUE(parse(bytes).value.has_value());
}

// The two lookups differ only when a key is repeated. A missing key gives null, so callers must
// test the pointer before using it.
TEST(JsonReader, RepeatedKeysFirstAndLast) {
    const Value v = ok(R"({"a":1,"a":2})");
    EXPECT_EQ(v.find("a")->u, 1u);
    EXPECT_EQ(v.find_last("a")->u, 2u);
    EXPECT_EQ(v.find_last("b"), nullptr);
}

// The literals are split because a hex escape would otherwise swallow the b that follows. A lead
// byte with nothing after it, as in the second case, also becomes one replacement character.
TEST(JsonQuote, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    EXPECT_EQ(quote("a\xff"
                    "b"),
              "\"a\xEF\xBF\xBD"
              "b\"");
    EXPECT_EQ(quote("\xc3"), "\"\xEF\xBF\xBD\"");
    EXPECT_EQ(quote("柯\n"), "\"柯\\n\"");
}

// read_field returns an error text, or nothing on success, so EXPECT_FALSE means that the field
// was read. A whole-valued float is refused for an integer field, but an integer is accepted for a
// float.
TEST(JsonFields, IntegersWithinTheirTypeAndNothingElse) {
    uint8_t u8 = 0;
    EXPECT_EQ(read_field(ok("256"), u8), "invalid value: integer `256`, expected u8");
    EXPECT_EQ(read_field(ok("-1"), u8), "invalid value: integer `-1`, expected u8");
    EXPECT_EQ(read_field(ok("1.0"), u8), "invalid type: floating point `1.0`, expected u8");
    int32_t i32 = 0;
    EXPECT_EQ(read_field(ok("-2147483649"), i32), "invalid value: integer `-2147483649`, expected i32");
    EXPECT_FALSE(read_field(ok("-2147483648"), i32));
    EXPECT_EQ(i32, INT32_MIN);
    int64_t i64 = 0;
    // 2^63 is one more than the largest signed 64-bit value. It parses as an unsigned number, so
    // the range has to be checked again when the field is read.
    EXPECT_EQ(read_field(ok("9223372036854775808"), i64),
              "invalid value: integer `9223372036854775808`, expected i64");
    bool b = false;
    EXPECT_EQ(read_field(ok("1"), b), "invalid type: integer `1`, expected a boolean");
    float f = 0;
    EXPECT_FALSE(read_field(ok("3"), f));
    EXPECT_EQ(f, 3.0f);
    std::vector<uint8_t> bytes;
    // The reader keeps -0 outside the packed bytes, so this array is stored in two parts and must
    // come back in its written order.
    EXPECT_FALSE(read_field(ok("[-0,7,-0]"), bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 7, 0}));
    EXPECT_EQ(read_field(ok("[1,2,300]"), bytes), "invalid value: integer `300`, expected u8");
}
